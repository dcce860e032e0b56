"""The Pillow plugin: opening by content, pixels and fields both ways, EXIF Orientation."""

import gzip
import io
import os
import shutil
import tempfile

import numpy as np
import pytest
from PIL import Image, ImageFile, ImageOps

import pavocals
import pavocals.pillow  # noqa: F401  registers the formats

from conftest import EXAMPLE_FILES, pattern, read_pbm

OPENED_AS = {"cals1": ("CALS", "CALS raster Type 1"), "cals2": ("CALS", "CALS raster Type 2"),
             "tiledg4": ("TILEDG4", "tiled G4")}


@pytest.fixture
def count_loads(monkeypatch):
    calls = []
    real = pavocals.load

    def counting(*args, **kwargs):
        calls.append(args)
        return real(*args, **kwargs)

    monkeypatch.setattr(pavocals, "load", counting)
    return calls


@pytest.mark.parametrize("kind", ["cals1", "cals2", "tiledg4", "bare"])
def test_opens_by_content_with_fltinfo_alone(kind, tmp_path, drawing, count_loads):
    path = tmp_path / "no-extension"
    if kind == "bare":  # a Type 2 document without its ASCII header
        path.write_bytes(open(EXAMPLE_FILES["cals2"], "rb").read()[2048:])
    else:
        shutil.copy(EXAMPLE_FILES[kind], path)
    with Image.open(path) as img:
        assert (img.format, img.format_description) == OPENED_AS.get(kind, OPENED_AS["cals2"])
        assert (img.mode, img.size, img.info["dpi"]) == ("1", (1200, 800), (200, 200))
        # A bare document has no rorient record; the module reads its angles as perspective 8.
        assert img.getexif()[0x0112] == (8 if kind == "bare" else 1)
        assert count_loads == []  # opening decoded nothing
        pixels = np.array(img)  # mode "1": True is white
        assert len(count_loads) == 1
    np.testing.assert_array_equal(~pixels, drawing)


def test_opens_streams_and_saves_into_them(drawing):
    with open(EXAMPLE_FILES["tiledg4"], "rb") as f:
        stream = io.BytesIO(f.read())
    with Image.open(stream) as img:
        assert img.format == "TILEDG4"
        out = io.BytesIO()
        img.save(out, format="CALS", kind="type2")
    with Image.open(io.BytesIO(out.getvalue())) as again:
        assert again.format_description == "CALS raster Type 2"
        np.testing.assert_array_equal(~np.array(again), drawing)


@pytest.mark.parametrize("memfd", [True, False], ids=["memfd", "no-memfd"])
def test_a_stream_leaves_no_temporary_file(memfd, tmp_path, monkeypatch, drawing):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    made = []
    real_mkstemp = tempfile.mkstemp

    def mkstemp(*args, **kwargs):
        made.append(args)
        return real_mkstemp(*args, **kwargs)

    monkeypatch.setattr(tempfile, "mkstemp", mkstemp)
    if not memfd:  # a platform without it: a temporary file for each call, then gone
        monkeypatch.delattr(os, "memfd_create", raising=False)
    data = open(EXAMPLE_FILES["cals1"], "rb").read()
    with Image.open(io.BytesIO(data)) as img:
        assert os.listdir(tmp_path) == []  # between fltInfo and load, nothing on disk
        np.testing.assert_array_equal(~np.array(img), drawing)
    assert bool(made) == (not memfd)
    stream = io.BytesIO(data)
    img = Image.open(stream)
    stream.close()
    with pytest.raises(ValueError):
        img.load()
    assert os.listdir(tmp_path) == []


@pytest.fixture
def copies(monkeypatch):
    """The copies of a stream's bytes made for the module: into memory, counted; to a file on
    disk, refused."""
    made = []
    real = os.memfd_create

    def memfd_create(*args, **kwargs):
        made.append(args)
        return real(*args, **kwargs)

    def mkstemp(*args, **kwargs):
        raise AssertionError("a stream was copied to a file on disk")

    monkeypatch.setattr(os, "memfd_create", memfd_create)
    monkeypatch.setattr(tempfile, "mkstemp", mkstemp)
    return made


@pytest.mark.parametrize("source,copied", [
    ("name", False),
    ("file", False),  # read by its descriptor's name
    ("bytes", True),  # copied into memory for fltInfo and for the decode
    ("gzip", True),  # its fileno() is the compressed file's: not read by it
])
def test_files_go_to_the_module_by_descriptor_and_streams_through_memory(
        source, copied, tmp_path, drawing, copies):
    with open(EXAMPLE_FILES["tiledg4"], "rb") as f:
        data = f.read()
    with gzip.open(tmp_path / "drawing.tg4.gz", "wb") as packed:
        packed.write(data)
    opened = {
        "name": lambda: EXAMPLE_FILES["tiledg4"],
        "file": lambda: open(EXAMPLE_FILES["tiledg4"], "rb"),
        "bytes": lambda: io.BytesIO(data),
        "gzip": lambda: gzip.open(tmp_path / "drawing.tg4.gz", "rb"),
    }[source]()
    with Image.open(opened) as img:
        assert img.format == "TILEDG4"
        np.testing.assert_array_equal(~np.array(img), drawing)
    assert len(copies) == (2 if copied else 0)
    if hasattr(opened, "close"):
        opened.close()


def test_saves_into_a_new_file_directly_and_into_a_stream_through_memory(tmp_path, copies):
    pixels = pattern(120, 90)
    img = Image.fromarray(~pixels)
    img.save(tmp_path / "a.tg4")
    assert copies == []  # the module wrote the file Pillow made
    out = io.BytesIO(b"kept ")
    out.seek(0, io.SEEK_END)
    img.save(out, format="TILEDG4")
    assert len(copies) == 1
    assert out.getvalue()[:5] == b"kept "
    assert out.getvalue()[5:] == (tmp_path / "a.tg4").read_bytes()
    np.testing.assert_array_equal(pavocals.load(tmp_path / "a.tg4").to_numpy(), pixels)


class ModeAsFromPillow101(pavocals.pillow.PavocalsImageFile):
    """``mode`` as Pillow 10.1 and later have it: a property over ``_mode`` that a plugin cannot
    set. The setter is only for Pillow 9's own initialisation, which sets it empty."""

    @property
    def mode(self):
        return self._mode

    @mode.setter
    def mode(self, value):
        if value:
            raise AttributeError("property 'mode' has no setter")
        self._mode = value


def test_opens_where_mode_is_read_only(drawing):
    with ModeAsFromPillow101(EXAMPLE_FILES["cals2"]) as img:
        assert (img.mode, img.size, img.format) == ("1", (1200, 800), "CALS")
        np.testing.assert_array_equal(~np.array(img), drawing)


def _prefix(kind):
    data = open(EXAMPLE_FILES["cals2" if kind == "bare" else kind], "rb").read()
    return (data[2048:] if kind == "bare" else data)[:PILLOW_PREFIX]


def _png_prefix():
    out = io.BytesIO()
    Image.new("L", (4, 4)).save(out, format="PNG")
    return out.getvalue()[:PILLOW_PREFIX]


PILLOW_PREFIX = 16  # what Pillow reads before it asks the plugins
TILEDG4_LAYOUT_CODE = 26  # the tiled G4 header's byte at most 6


@pytest.mark.parametrize("prefix,accepted", [
    (lambda: _prefix("cals1"), True),
    (lambda: _prefix("cals2"), True),
    (lambda: _prefix("tiledg4"), True),
    (lambda: _prefix("bare"), True),
    (lambda: b"\t  ; rpelcnt: 00", True),  # separators before the keyword
    (lambda: b"      srcdoc", True),  # a keyword Pillow's prefix cuts short
    (lambda: b"\x01\0\0\0" + _prefix("tiledg4")[4:], True),  # the other byte order's tag
    (_png_prefix, False),
    (lambda: b"II*\0\x08\0\0\0\x10\0\0\x01\x03\0\x01\0", False),  # TIFF
    (lambda: b"MM\0*\0\0\0\x08\0\x10\x01\0\0\x03\0\0", False),
    (lambda: b"not a drawing at", False),
    (lambda: b"srcdocidx: NONE ", False),  # no keyword, though one begins it
    (lambda: b"Rtype: 1        ", False),  # keywords match with their case
    (lambda: b"   \0" + b" " * 12, False),  # a blank first record
    (lambda: b"", False),
    (lambda: _prefix("tiledg4")[:6] + b"\0\0" + _prefix("tiledg4")[8:], False),  # no width
    (lambda: _prefix("tiledg4")[:13] + b"\x01" + _prefix("tiledg4")[14:], False),  # reserved
    (lambda: b"\xa0\x30" + _prefix("bare")[2:], False),  # not the long length form
])
def test_accepts_by_the_first_bytes_as_the_module_identifies(prefix, accepted):
    accept = Image.OPEN[pavocals.pillow.CALS_FORMAT][1]
    assert bool(accept(prefix())) is accepted


def test_other_files_are_left_to_other_plugins(tmp_path, monkeypatch):
    Image.new("L", (20, 10), 100).save(tmp_path / "grey.png")
    with Image.open(tmp_path / "grey.png") as img:
        assert img.format == "PNG"
    (tmp_path / "notes.cal").write_text("not a drawing at all\n" * 100)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "notes.cal")

    def refuse(*args, **kwargs):
        raise AssertionError("the module was asked")

    monkeypatch.setattr(pavocals, "info", refuse)
    monkeypatch.setattr(pavocals, "load", refuse)
    header = bytearray(open(EXAMPLE_FILES["tiledg4"], "rb").read(128))
    header[TILEDG4_LAYOUT_CODE] = 9  # past the 16 bytes Pillow's prefix holds
    for stream in (b"Dear reader,\n" * 50, bytes(header)):
        with pytest.raises(Image.UnidentifiedImageError):
            Image.open(io.BytesIO(stream))


@pytest.mark.parametrize("name,options,kind", [
    ("a.cal", {}, "cals1"),
    ("a.cals", {"kind": "type2"}, "cals2"),
    ("a.tg4", {}, "tiledg4"),
    ("a", {"format": "CALS"}, "cals1"),
    ("a", {"format": "CALS", "kind": "type2"}, "cals2"),
    ("a", {"format": "TILEDG4"}, "tiledg4"),
])
def test_saves_each_kind_with_pixels_dpi_and_orientation(name, options, kind, tmp_path):
    pixels = pattern(600, 530)
    img = Image.fromarray(~pixels)  # bool -> mode "1", True white
    exif = Image.Exif()
    exif[0x0112] = 1 if kind == "tiledg4" else 7
    img.save(tmp_path / name, dpi=(300, 300), exif=exif, **options)
    described = pavocals.info(tmp_path / name)
    assert (described.kind, described.dpi, described.view_perspective) == (kind, 300, exif[0x0112])
    np.testing.assert_array_equal(pavocals.load(tmp_path / name).to_numpy(), pixels)


def test_save_converts_other_modes_by_pillows_rule_and_takes_the_images_exif(tmp_path):
    rng = np.random.default_rng(5)
    grey = Image.fromarray(rng.integers(0, 256, (40, 64), dtype=np.uint8), "L")
    grey.info["dpi"] = (400, 400)
    exif = grey.getexif()
    exif[0x0112] = 6
    grey.info["exif"] = exif.tobytes()
    grey.save(tmp_path / "g.cal")
    loaded = pavocals.load(tmp_path / "g.cal")
    assert (loaded.dpi, loaded.view_perspective) == (400, 6)
    np.testing.assert_array_equal(loaded.to_numpy(), ~np.array(grey.convert("1")))


def test_save_refuses_an_unknown_cals_kind(tmp_path):
    with pytest.raises(ValueError, match="'type1' or 'type2'"):
        Image.new("1", (8, 8)).save(tmp_path / "x.cal", kind="type3")


@pytest.mark.parametrize("view_perspective", range(1, 9))
def test_exif_transpose_turns_each_view_perspective_upright(view_perspective, tmp_path,
                                                            command):
    pixels = pattern(37, 23, seed=view_perspective)
    pavocals.save(tmp_path / "v.cal", pixels, "cals1", view_perspective=view_perspective)
    expected = pavocals.upright_pixels(pixels, view_perspective)
    # The other host turns it the same way.
    command("convert", tmp_path / "v.cal", tmp_path / "v.pbm", "--auto-orient")
    np.testing.assert_array_equal(read_pbm(tmp_path / "v.pbm"), expected)
    with Image.open(tmp_path / "v.cal") as img:
        assert img.getexif()[0x0112] == view_perspective
        upright = ImageOps.exif_transpose(img)
    assert upright.size == (expected.shape[1], expected.shape[0])
    np.testing.assert_array_equal(~np.array(upright), expected)
    np.testing.assert_array_equal(pavocals.load(tmp_path / "v.cal").upright().to_numpy(),
                                  expected)


def test_a_damaged_file_is_truncated_for_pillow_unless_allowed(damaged_cals, monkeypatch):
    with Image.open(damaged_cals) as img:
        with pytest.raises(OSError, match="image file is truncated"):
            img.load()
    monkeypatch.setattr(ImageFile, "LOAD_TRUNCATED_IMAGES", True)
    with Image.open(damaged_cals) as img:
        with pytest.warns(pavocals.IncompleteImageWarning):
            img.load()
        assert img.info["incomplete"] is True
        assert img.size == (1200, 800)
