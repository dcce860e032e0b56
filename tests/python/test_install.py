"""The README's Python steps as a user takes them right after scripts/demo.sh: the demo builds
every library the package carries, and the steps work word for word."""

import ast
import os
import re
import shutil
import subprocess

import pytest

from conftest import SOURCE_DIR, command_path

README = os.path.join(SOURCE_DIR, "README.md")


def build_dir():
    folder = os.path.dirname(os.path.dirname(os.path.abspath(command_path())))
    if not os.path.exists(os.path.join(folder, "build.ninja")) or not shutil.which("ninja"):
        pytest.skip(f"no Ninja build tree at {folder} (set PAVOCALS_COMMAND)")
    return folder


def demo_targets():
    with open(os.path.join(SOURCE_DIR, "scripts", "demo.sh")) as script:
        found = re.search(r"^cmake --build build .*--target (.+)$", script.read(), re.M)
    assert found, "scripts/demo.sh builds no named targets"
    return found.group(1).split()


def carried_libraries():
    with open(os.path.join(SOURCE_DIR, "python", "setup.py")) as setup:
        tree = ast.parse(setup.read())
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "SONAMES":
            return ast.literal_eval(node.value)
    raise AssertionError("python/setup.py names no SONAMES")


def test_the_demo_builds_every_library_the_package_carries():
    build = build_dir()
    # What building the demo's targets runs, from nothing: each library is linked by it.
    commands = subprocess.run(["ninja", "-C", build, "-t", "commands", *demo_targets()],
                              capture_output=True, text=True, check=True).stdout
    for soname in carried_libraries():
        made = os.path.basename(os.path.realpath(os.path.join(build, "lib", soname)))
        assert f"-o lib/{made}" in commands, f"scripts/demo.sh does not build {soname}"


def readme_python_steps():
    with open(README) as readme:
        text = readme.read()
    # The Python host's part of the README, a heading or a list item of its own.
    section = text[re.search(r"^(### Python|- \*\*Python\*\*)", text, re.M).start():]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    return [line.strip() for line in block.splitlines() if line.strip()]


def test_the_readmes_python_steps_work_word_for_word(tmp_path):
    build = build_dir()
    # The project as the user has it after the demo: its python and examples folders, and the
    # build beside them; a home of its own for ~/pavocals-env.
    tree = tmp_path / "pavocals"
    tree.mkdir()
    shutil.copytree(os.path.join(SOURCE_DIR, "python"), tree / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    shutil.copytree(os.path.join(SOURCE_DIR, "examples"), tree / "examples")
    os.symlink(build, tree / "build")
    home = tmp_path / "home"
    home.mkdir()
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("PAVOCALS_", "PYTHON", "VIRTUAL_ENV"))}
    env.update(HOME=str(home), PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    said = []
    for step in readme_python_steps():
        done = subprocess.run(["bash", "-c", step], cwd=tree, env=env, capture_output=True,
                              text=True, timeout=600)
        assert done.returncode == 0, f"{step}\n{done.stdout}\n{done.stderr}"
        said.append(done.stdout)
    assert "Info(kind='cals1', format_code=50, format_name='CALS Raster', width=1200" in "".join(said)
    assert sorted(os.listdir(tree / "png")) == ["drawing-type2.png", "drawing.png"]
