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


# The records a source carries, and those set over them (as --header sets them).
RECORDS = {"srcdocid": "DOC-(7)", "notes": 'a & <b> "c"', "moduleid": "M-1"}
FIGURE_ONLY = {"figid": "F-2"}


@pytest.mark.parametrize("source_kind, records, given", [
    ("pbm", None, None), ("cals1", None, None),
    ("cals1", RECORDS, None), ("png", RECORDS, None), ("png", FIGURE_ONLY, None),
    ("cals1", RECORDS, {"srcdocid": "NONE", "figid": "F-3"}), ("pbm", None, FIGURE_ONLY)])
def test_the_command_and_the_package_write_the_same_document(source_kind, records, given,
                                                              tmp_path, command, monkeypatch):
    """A coded page (from PBM, PNG) and a copied one (from CALS Type 1), with and without
    CALS records carried and set: the same bytes but the document's identifier, which each
    host derives its own way."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    pavocals.save(tmp_path / "in.cal", pattern(70, 33), "cals1", dpi=200, view_perspective=7,
                  header=records)
    source = tmp_path / f"in.{'cal' if source_kind == 'cals1' else source_kind}"
    if source_kind != "cals1":
        command("convert", tmp_path / "in.cal", source)
    sets = [arg for key, value in (given or {}).items() for arg in ("--header", f"{key}={value}")]
    command("convert", source, tmp_path / "c.pdf", *sets)
    pavocals.convert(source, tmp_path / "p.pdf", header=given)
    ours, theirs = (tmp_path / "p.pdf").read_bytes(), (tmp_path / "c.pdf").read_bytes()
    assert without_id(ours) == without_id(theirs)
    assert (b"/Metadata" in ours) == bool(records or given)
    if source_kind == "cals1":
        assert (tmp_path / "in.cal").read_bytes()[2048:] in ours


def test_save_keeps_an_images_records_and_those_given(tmp_path, command):
    pavocals.save(tmp_path / "in.cal", pattern(40, 20), header=RECORDS)
    loaded = pavocals.load(tmp_path / "in.cal")
    pavocals.save(tmp_path / "own.pdf", loaded)
    pavocals.save(tmp_path / "set.pdf", pattern(40, 20), header=FIGURE_ONLY)
    for name, expected in (("own", RECORDS), ("set", FIGURE_ONLY)):
        command("convert", tmp_path / f"{name}.pdf", tmp_path / f"{name}.cal")
        header = pavocals.info(tmp_path / f"{name}.cal").header
        assert {key: header[key] for key in expected} == expected
    with pytest.raises(ValueError, match="'rorient' cannot be set"):
        pavocals.save(tmp_path / "bad.pdf", loaded, header={"rorient": "0,0"})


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


@pytest.mark.skipif(shutil.which("qpdf") is None, reason="qpdf is not installed")
def test_an_encrypted_pdf_opens_with_its_password_which_no_message_names(tmp_path):
    """password= goes the command's way: without it the file says it is encrypted, never
    damaged; with it the page reads as it was."""
    pixels = pattern(61, 40)
    pavocals.save(tmp_path / "plain.pdf", pixels, dpi=200)
    subprocess.run(["qpdf", "--encrypt", "Geheim-42", "owner", "256", "--",
                    str(tmp_path / "plain.pdf"), str(tmp_path / "locked.pdf")], check=True)
    with pytest.raises(pavocals.PavocalsError) as refused:
        pavocals.convert(tmp_path / "locked.pdf", tmp_path / "out.pbm")
    assert "encrypted: give its password" in str(refused.value)
    with pytest.raises(pavocals.PavocalsError) as wrong:
        pavocals.convert(tmp_path / "locked.pdf", tmp_path / "out.pbm", password="Geheim-41")
    assert "does not open it" in str(wrong.value) and "Geheim" not in str(wrong.value)
    for given in ("Geheim-42", b"Geheim-42"):
        pavocals.convert(tmp_path / "locked.pdf", tmp_path / "out.pbm", password=given,
                         force=True)
        np.testing.assert_array_equal(read_pbm(tmp_path / "out.pbm"), pixels)
    grey = pavocals.preview(tmp_path / "locked.pdf", scale=1, password="Geheim-42")
    np.testing.assert_array_equal(grey == 0, pixels.astype(bool))
