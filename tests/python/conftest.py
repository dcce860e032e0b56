"""Shared by the Python tests: where the project's files are, the command as a second host,
and small images whose every turn and flip is different."""

import os
import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image as PILImage

SOURCE_DIR = os.environ.get("PAVOCALS_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
EXAMPLE_FILES = {
    "cals1": os.path.join(EXAMPLES, "drawing.cal"),
    "cals2": os.path.join(EXAMPLES, "drawing-type2.cal"),
    "tiledg4": os.path.join(EXAMPLES, "drawing.tg4"),
}


def command_path():
    named = os.environ.get("PAVOCALS_COMMAND")
    return named or os.path.join(SOURCE_DIR, "build", "bin", "pavocals")


@pytest.fixture(scope="session")
def command():
    """Runs the pavocals command (the project's other host) and returns its result."""
    path = command_path()
    if not os.access(path, os.X_OK):
        pytest.skip(f"no pavocals command at {path} (set PAVOCALS_COMMAND)")

    def run(*args, check=True):
        return subprocess.run([path, *map(str, args)], capture_output=True, text=True,
                              check=check, timeout=120)

    return run


def read_pbm(path):
    """A PBM as a bool array, True for black."""
    with PILImage.open(path) as picture:
        return ~np.array(picture.convert("1"))


@pytest.fixture(scope="session")
def drawing(command, tmp_path_factory):
    """The examples' drawing as the command decodes it."""
    out = tmp_path_factory.mktemp("reference") / "drawing.pbm"
    command("convert", EXAMPLE_FILES["cals1"], out)
    return read_pbm(out)


def pattern(width, height, seed=0):
    """Noise with a solid block in one corner: no turn or flip of it equals another."""
    rng = np.random.default_rng(seed)
    pixels = rng.random((height, width)) < 0.3
    pixels[: height // 3, : width // 4] = True
    pixels[-1, :] = False
    return pixels


@pytest.fixture
def damaged_cals(tmp_path):
    """The example CALS Type 1 drawing cut in the middle of its coded data."""
    with open(EXAMPLE_FILES["cals1"], "rb") as whole:
        data = whole.read()
    path = tmp_path / "cut.cal"
    path.write_bytes(data[: 2048 + (len(data) - 2048) // 2])
    return path


def have_compiler():
    return shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
