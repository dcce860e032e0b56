"""The Pillow plugin: opening by content, pixels and fields both ways, EXIF Orientation."""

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
    real = pavocals._module_calls.load

    def counting(*args, **kwargs):
        calls.append(args)
        return real(*args, **kwargs)

    monkeypatch.setattr(pavocals._module_calls, "load", counting)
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


def test_a_stream_leaves_no_temporary_file(tmp_path, monkeypatch, drawing):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    data = open(EXAMPLE_FILES["cals1"], "rb").read()
    with Image.open(io.BytesIO(data)) as img:
        assert os.listdir(tmp_path) == []  # between fltInfo and load, nothing on disk
        np.testing.assert_array_equal(~np.array(img), drawing)
    stream = io.BytesIO(data)
    img = Image.open(stream)
    stream.close()
    with pytest.raises(ValueError):
        img.load()
    assert os.listdir(tmp_path) == []


def test_other_files_are_left_to_other_plugins(tmp_path):
    Image.new("L", (20, 10), 100).save(tmp_path / "grey.png")
    with Image.open(tmp_path / "grey.png") as img:
        assert img.format == "PNG"
    (tmp_path / "notes.cal").write_text("not a drawing at all\n" * 100)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(tmp_path / "notes.cal")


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
