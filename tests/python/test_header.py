"""The CALS header's records in Python: info().header in the records' order, save(header=...),
a loaded image's records carried, and Pillow's info["cals_header"] carried by Image.save."""

import io

import numpy as np
import pytest
from PIL import Image as PILImage

import pavocals
import pavocals.pillow  # noqa: F401  (registers the plugin)

RECORD = 128
PIXELS = np.eye(40, 64, dtype=bool)


def header_bytes(path):
    with open(path, "rb") as file:
        return file.read(16 * RECORD)


def patch_record(path, index, text):
    with open(path, "r+b") as file:
        file.seek(index * RECORD)
        file.write(text.ljust(RECORD, b" ")[:RECORD])


def test_info_gives_every_record_in_order_and_none_without_a_header(tmp_path, command):
    cals = tmp_path / "in.cal"
    pavocals.save(cals, PIXELS)
    patch_record(cals, 12, b"docls: NONE")
    patch_record(cals, 13, b"figid: second, ignored")
    patch_record(cals, 14, b"odd caf\xe9 bytes")
    header = pavocals.info(cals).header
    assert list(header.items()) == [
        ("srcdocid", "NONE"), ("dstdocid", "NONE"), ("txtfilid", "NONE"), ("figid", "NONE"),
        ("srcgph", "NONE"), ("doccls", "UNCLASS"), ("rtype", "1"), ("rorient", "000,270"),
        ("rpelcnt", "000064,000040"), ("rdensty", "0200"), ("notes", "NONE"),
        ("docls", "NONE"), ("odd", "caf\xe9 bytes")]
    with pytest.raises(TypeError):
        header["srcdocid"] = "changed"  # read-only

    tiled = tmp_path / "t.tg4"
    pavocals.save(tiled, PIXELS)
    assert pavocals.info(tiled).header is None
    type2 = tmp_path / "t2.cal"
    pavocals.save(type2, PIXELS, "cals2")
    bare = tmp_path / "bare.oda"
    bare.write_bytes(type2.read_bytes()[16 * RECORD:])
    assert pavocals.info(bare).header is None
    # The command reads the same records.
    assert ('{"keyword":"figid","value":"second, ignored"},{"text":"odd caf\\u00e9 bytes"}'
            in command("info", "--json", cals).stdout)


def test_save_sets_records_over_the_images_own(tmp_path):
    first = tmp_path / "first.cal"
    pavocals.save(first, PIXELS, header={"srcdocid": "DOC-1", "specvers": "28002C"})
    assert header_bytes(first)[:RECORD] == b"srcdocid: DOC-1".ljust(RECORD)
    assert header_bytes(first)[11 * RECORD:12 * RECORD] == b"specvers: 28002C".ljust(RECORD)

    # A loaded image carries its records into a CALS save of either kind; header= wins.
    loaded = pavocals.load(first)
    for kind in ("cals1", "cals2"):
        again = tmp_path / f"again-{kind}.cal"
        pavocals.save(again, loaded, kind, header={"notes": "second pass"})
        header = pavocals.info(again).header
        assert (header["srcdocid"], header["specvers"], header["notes"]) == (
            "DOC-1", "28002C", "second pass")
        assert header["rtype"] == kind[-1]

    stream = io.BytesIO()
    pavocals.save(stream, PIXELS, "cals2", header={"figid": "F-7"})
    assert b"figid: F-7".ljust(RECORD) in stream.getvalue()[:16 * RECORD]


@pytest.mark.parametrize("header, words", [
    ({"rtype": "2"}, "'rtype' cannot be set"),
    ({"rdensty": "0300"}, "'rdensty' cannot be set"),
    ({"figid": "x" * (RECORD - 6)}, "'figid' does not fit a record"),
    ({"figid": "caf\xe9"}, "'figid' does not fit a record"),
    ({"two words": "x"}, "'two words' is no keyword"),
    ({f"k{n}": "v" for n in range(6)}, "'k5' finds no blank record left"),
])
def test_save_refuses_a_record_no_header_holds_and_leaves_no_file(tmp_path, header, words):
    out = tmp_path / "out.cal"
    with pytest.raises(ValueError, match=words):
        pavocals.save(out, PIXELS, header=header)
    assert list(tmp_path.iterdir()) == []


def test_a_header_for_a_tiled_file_is_refused(tmp_path):
    with pytest.raises(ValueError, match="no CALS header"):
        pavocals.save(tmp_path / "t.tg4", PIXELS, header={"figid": "1"})


def test_a_hostile_record_of_a_loaded_image_is_left_behind(tmp_path):
    cals = tmp_path / "in.cal"
    pavocals.save(cals, PIXELS, header={"figid": "kept"})
    patch_record(cals, 0, b"srcdocid: caf\xe9")
    out = tmp_path / "out.cal"
    pavocals.save(out, pavocals.load(cals))
    header = pavocals.info(out).header
    assert (header["srcdocid"], header["figid"]) == ("NONE", "kept")


def test_pillow_carries_the_records_through_open_and_save(tmp_path):
    cals = tmp_path / "in.cal"
    pavocals.save(cals, PIXELS, header={"srcdocid": "DOC-9", "moduleid": "M"})
    with PILImage.open(cals) as opened:
        assert opened.info["cals_header"]["srcdocid"] == "DOC-9"
        opened.load()
        opened.save(tmp_path / "copy.cal", kind="type2")
        opened.save(tmp_path / "other.cal", cals_header={"srcdocid": "DOC-10"})
    copied = pavocals.info(tmp_path / "copy.cal")
    assert copied.kind == "cals2"
    assert (copied.header["srcdocid"], copied.header["moduleid"]) == ("DOC-9", "M")
    assert pavocals.info(tmp_path / "other.cal").header["srcdocid"] == "DOC-10"
    # A picture of another format has no records to carry.
    PILImage.fromarray(~PIXELS).save(tmp_path / "plain.cal")
    assert pavocals.info(tmp_path / "plain.cal").header["srcdocid"] == "NONE"


def test_pillows_cals_header_sets_records_over_those_carried(tmp_path, command):
    cals = tmp_path / "in.cal"
    pavocals.save(cals, PIXELS, header={"srcdocid": "DOC-9", "figid": "F-3"})
    with PILImage.open(cals) as opened:
        opened.save(tmp_path / "set.cal", cals_header={"moduleid": "M-2"})
    command("convert", cals, tmp_path / "command.cal", "--header", "moduleid=M-2")
    header = pavocals.info(tmp_path / "set.cal").header
    assert (header["srcdocid"], header["figid"], header["moduleid"]) == ("DOC-9", "F-3", "M-2")
    assert header_bytes(tmp_path / "set.cal") == header_bytes(tmp_path / "command.cal")
