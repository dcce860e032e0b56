"""PDF out from Python: pages drawn upright by MuPDF, the command's object layout, and the G4
stream of a CALS Type 1 input carried as it is."""

import re
import shutil
import subprocess

import numpy as np
import pytest

import pavocals

from conftest import pattern, read_pbm

needs_mutool = pytest.mark.skipif(shutil.which("mutool") is None, reason="mutool is not installed")


def drawn(pdf, dpi, out):
    subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", str(out), str(pdf)],
                   check=True, capture_output=True)
    return read_pbm(out)


def without_id(data):
    return re.sub(rb"/ID \[<[0-9a-f]+> <[0-9a-f]+>\]", b"/ID []", data)


@needs_mutool
@pytest.mark.parametrize("perspective", range(1, 9))
def test_save_shows_every_view_perspective_upright(perspective, tmp_path):
    pixels = pattern(45, 30)
    pavocals.save(tmp_path / "out.pdf", pixels, dpi=300, view_perspective=perspective)
    upright = pavocals.upright_pixels(pixels, perspective)
    np.testing.assert_array_equal(drawn(tmp_path / "out.pdf", 300, tmp_path / "mu.pbm"),
                                  upright)


@pytest.mark.parametrize("source_kind", ["pbm", "cals1"])
def test_the_command_and_the_package_write_the_same_document(source_kind, tmp_path, command,
                                                              monkeypatch):
    """A coded page (from PBM) and a copied one (from CALS Type 1): the same bytes but the
    document's identifier, which each host derives its own way."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    pavocals.save(tmp_path / "in.cal", pattern(70, 33), "cals1", dpi=200, view_perspective=7)
    source = tmp_path / ("in.pbm" if source_kind == "pbm" else "in.cal")
    if source_kind == "pbm":
        command("convert", tmp_path / "in.cal", source)
    command("convert", source, tmp_path / "c.pdf")
    pavocals.convert(source, tmp_path / "p.pdf")
    ours, theirs = (tmp_path / "p.pdf").read_bytes(), (tmp_path / "c.pdf").read_bytes()
    assert without_id(ours) == without_id(theirs)
    if source_kind == "cals1":
        assert (tmp_path / "in.cal").read_bytes()[2048:] in ours


def test_save_to_a_stream_and_refusals(tmp_path):
    import io
    stream = io.BytesIO()
    pavocals.save(stream, pattern(16, 8), "pdf")
    assert stream.getvalue().startswith(b"%PDF-1.7\n") and stream.getvalue().endswith(b"%%EOF\n")
    with pytest.raises(ValueError):
        pavocals.save(tmp_path / "bad.pdf", pattern(16, 8), view_perspective=9)
    (tmp_path / "kept.pdf").write_bytes(b"old")
    with pytest.raises(FileExistsError):
        pavocals.save(tmp_path / "kept.pdf", pattern(16, 8), overwrite=False)
    assert (tmp_path / "kept.pdf").read_bytes() == b"old"
