"""The CALS header's records carried by Python into TIFF, PNG and PDF as the command carries
them, and from a TIFF or PNG back into CALS: the command reads the same records in Python's
files, and either host's file comes back to the header it left."""

import json

import pytest
from PIL import Image as PILImage
from PIL import PngImagePlugin

import pavocals

from conftest import pattern

RECORD = 128
HEADER = 16 * RECORD
KINDS = ["tif", "png", "pdf"]


def patch_record(path, index, text):
    with open(path, "r+b") as file:
        file.seek(index * RECORD)
        file.write(text.ljust(RECORD, b" ")[:RECORD])


def header_of(path):
    with open(path, "rb") as file:
        return file.read(HEADER)


def records_read(command, path):
    return json.loads(command("info", "--json", path).stdout)["header"]


@pytest.fixture
def cals(tmp_path):
    """A Type 1 file that says more than the module's own header: records set, a new keyword in
    the first blank record, one standing alone after blank ones, and text XML escapes."""
    path = tmp_path / "in.cal"
    pavocals.save(path, pattern(64, 40), dpi=300, view_perspective=6,
                  header={"srcdocid": "DOC-7", "notes": 'a & <b> "c"', "moduleid": "M-1"})
    patch_record(path, 14, b"extra: in its own place")
    return path


@pytest.mark.parametrize("kind", KINDS)
def test_records_go_round_through_either_host_byte_for_byte(kind, cals, tmp_path, command):
    ours, theirs = tmp_path / f"ours.{kind}", tmp_path / f"theirs.{kind}"
    pavocals.convert(cals, ours)
    command("convert", cals, theirs)
    assert records_read(command, ours) == records_read(command, theirs) == records_read(
        command, cals)

    # Python reads no PDF: the command takes Python's PDF back; Python takes back the TIFF and
    # the PNG of both hosts.
    if kind == "pdf":
        command("convert", ours, tmp_path / "back.cal")
        assert header_of(tmp_path / "back.cal") == header_of(cals)
        return
    for made in (ours, theirs):
        back = tmp_path / f"back-{made.stem}.cal"
        pavocals.convert(made, back)
        assert header_of(back) == header_of(cals)
        assert pavocals.info(back).view_perspective == 6


def test_where_tiff_and_png_keep_the_records(cals, tmp_path):
    pavocals.convert(cals, tmp_path / "out.tif")
    lines = header_of(cals).decode("ascii")
    lines = [lines[at:at + RECORD].rstrip() for at in range(0, HEADER, RECORD)]
    with PILImage.open(tmp_path / "out.tif") as tiff:
        assert tiff.tag_v2[270] == "\n".join(lines[:15])  # the last, blank, left out
        assert tiff.tag_v2[269] == "DOC-7"
    pavocals.convert(cals, tmp_path / "out.png")
    with PILImage.open(tmp_path / "out.png") as png:
        assert {key: text for key, text in png.text.items() if key.startswith("CALS")} == {
            f"CALS record {n + 1:02d}": line for n, line in enumerate(lines) if line}


@pytest.mark.parametrize("kind", KINDS)
def test_the_modules_own_header_adds_nothing(kind, tmp_path):
    source = tmp_path / "plain.cal"
    pavocals.save(source, pattern(32, 16))
    out = tmp_path / f"out.{kind}"
    pavocals.convert(source, out)
    data = out.read_bytes()
    assert b"CALS record" not in data and b"srcdocid" not in data and b"/Metadata" not in data
    if kind == "tif":
        with PILImage.open(out) as tiff:
            assert 270 not in tiff.tag_v2 and 269 not in tiff.tag_v2


def _tiff(path, description=None, name=None):
    tags = {}
    if description is not None:
        tags[270] = description
    if name is not None:
        tags[269] = name
    PILImage.fromarray(~pattern(24, 10)).save(path, tiffinfo=tags)


def _png(path, texts, international=()):
    info = PngImagePlugin.PngInfo()
    for key, text in texts.items():
        info.add_text(key, text)
    for key, text in international:
        info.add_itxt(key, text)
    PILImage.fromarray(~pattern(24, 10)).save(path, pnginfo=info)


TYPED = "srcdocid: D-2\nrtype: 1\nfigid: F-4"
# Files of other programs: what each host takes as records, and what it passes over.
OUTSIDE_FILES = {
    "lines": ("tif", lambda p: _tiff(p, TYPED + "\n\n\nnotes: after two blanks", "ignored")),
    "no rtype, the name": ("tif", lambda p: _tiff(p, "srcdocid: D-2\nfigid: F-4", "DOC-3")),
    "a line too long": ("tif", lambda p: _tiff(p, TYPED + "\nnotes: " + "x" * RECORD, "D-3")),
    "seventeen lines": ("tif", lambda p: _tiff(p, TYPED + "\n" * 15)),
    "a name no record holds": ("tif", lambda p: _tiff(p, "scanned", "two\tparts")),
    "png places": ("png", lambda p: _png(
        p, {"CALS record 03": "figid: F-9", "CALS record 07": "rtype: 1",
            "CALS record 15": "extra: x", "CALS record 17": "beyond: x",
            "CALS record 4": "no: x", "CALS record 05": "y" * (RECORD + 1)},
        [("CALS record 01", "srcdocid: iTXt")])),
}


@pytest.mark.parametrize("suffix, made", OUTSIDE_FILES.values(), ids=OUTSIDE_FILES.keys())
def test_both_hosts_read_a_tiff_or_png_into_the_same_header(suffix, made, tmp_path, command):
    source = tmp_path / f"in.{suffix}"
    made(source)
    pavocals.convert(source, tmp_path / "ours.cal")
    command("convert", source, tmp_path / "theirs.cal")
    assert header_of(tmp_path / "ours.cal") == header_of(tmp_path / "theirs.cal")


@pytest.mark.parametrize("kind", KINDS)
def test_a_record_of_other_bytes_is_left_out_alike(kind, cals, tmp_path, command):
    patch_record(cals, 12, b"odd caf\xe9")
    pavocals.convert(cals, tmp_path / f"ours.{kind}")
    command("convert", cals, tmp_path / f"theirs.{kind}")
    ours = records_read(command, tmp_path / f"ours.{kind}")
    assert ours == records_read(command, tmp_path / f"theirs.{kind}")
    assert ours[12] == {"text": ""} and ours[14] == {"text": "extra: in its own place"}


def test_header_sets_records_of_every_output_that_keeps_them(cals, tmp_path, command):
    pavocals.convert(cals, tmp_path / "set.cal", header={"figid": "F-1", "srcdocid": "D-9"})
    header = pavocals.info(tmp_path / "set.cal").header
    assert (header["figid"], header["srcdocid"], header["moduleid"]) == ("F-1", "D-9", "M-1")
    pavocals.convert(cals, tmp_path / "set.pdf", header={"srcdocid": "D-9"})
    command("convert", tmp_path / "set.pdf", tmp_path / "back.cal")
    assert pavocals.info(tmp_path / "back.cal").header["srcdocid"] == "D-9"
    for kind in ("tif", "png"):
        pavocals.convert(cals, tmp_path / f"set.{kind}", header={"figid": "F-1"})
        command("convert", "-f", tmp_path / f"set.{kind}", tmp_path / "back.cal")
        assert pavocals.info(tmp_path / "back.cal").header["figid"] == "F-1"
    for kind in ("pbm", "tg4"):
        with pytest.raises(ValueError, match="header sets records"):
            pavocals.convert(cals, tmp_path / f"set.{kind}", header={"figid": "F-1"})
    with pytest.raises(ValueError, match="'rtype' cannot be set"):
        pavocals.convert(cals, tmp_path / "bad.pdf", header={"rtype": "2"})
    assert not (tmp_path / "bad.pdf").exists()
