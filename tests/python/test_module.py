"""info, load and save of each kind through the real module, kernel and codec."""

import os
import warnings

import numpy as np
import pytest

import pavocals

from conftest import EXAMPLE_FILES, pattern

KINDS = ["cals1", "cals2", "tiledg4"]
FORMAT = {"cals1": (50, "CALS Raster"), "cals2": (130, "CCITT G4,Tiled"),
          "tiledg4": (129, "CCITT G4")}


@pytest.mark.parametrize("kind", KINDS)
def test_examples_give_their_fields_and_the_commands_pixels(kind, drawing):
    path = EXAMPLE_FILES[kind]
    described = pavocals.info(path)
    assert described == pavocals.Info(kind, *FORMAT[kind], 1200, 800, 200, 1)
    image = pavocals.load(path)
    assert (image.kind, image.format_code, image.format_name) == (kind, *FORMAT[kind])
    assert (image.width, image.height, image.dpi, image.view_perspective) == (1200, 800, 200, 1)
    assert not image.incomplete and image.codec_result == pavocals.FAX_OK
    assert image.bits.dtype == np.uint8 and image.bits.shape == (800, 152)
    pixels = image.to_numpy()
    assert pixels.dtype == bool and pixels.shape == (800, 1200)
    np.testing.assert_array_equal(pixels, drawing)


def test_bits_are_the_raster_itself_page_aligned():
    image = pavocals.load(EXAMPLE_FILES["cals1"])
    assert image.bits.ctypes.data % 4096 == 0
    assert image.bits.base is not None  # a view over the raster, not a copy
    # Packed as the module stores them: most significant bit first, 1 black.
    first_row = image.bits[0, : 1200 // 8]
    assert (first_row == 0xFF).all()  # the drawing's border


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("width,height", [(1, 1), (8, 3), (513, 700), (1031, 37)])
def test_saves_read_back_pixel_for_pixel(kind, width, height, tmp_path):
    pixels = pattern(width, height, seed=width)
    path = tmp_path / f"out.{kind}"
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a width not a multiple of 8 is padded, with a warning
        if kind == "tiledg4" and width % 8:
            warnings.simplefilter("ignore")
        pavocals.save(path, pixels, kind, dpi=300)
    described = pavocals.info(path)
    assert described.kind == kind and described.dpi == 300
    back = pavocals.load(path).to_numpy()
    if kind == "tiledg4" and width % 8:
        assert back.shape == (height, (width + 7) // 8 * 8)
        assert not back[:, width:].any()  # the padding is white
        back = back[:, :width]
    np.testing.assert_array_equal(back, pixels)


def test_save_takes_fields_from_the_image_and_lets_the_caller_override(tmp_path):
    image = pavocals.load(EXAMPLE_FILES["cals2"])
    image.view_perspective, image.dpi = 6, 400
    pavocals.save(tmp_path / "a.cal", image)  # the extension: Type 1
    assert pavocals.info(tmp_path / "a.cal") == pavocals.Info(
        "cals1", 50, "CALS Raster", 1200, 800, 400, 6)
    pavocals.save(tmp_path / "b", image, "cals2", dpi=250, view_perspective=3)
    described = pavocals.info(tmp_path / "b")
    # CALS keeps resolution bands: 250 dpi is the 240 band.
    assert (described.kind, described.dpi, described.view_perspective) == ("cals2", 240, 3)
    image = pavocals.Image.from_numpy(pattern(64, 64))
    pavocals.save(tmp_path / "c.tg4", image)
    assert pavocals.info(tmp_path / "c.tg4").dpi == 200  # the default without one


def test_odd_width_tiled_save_pads_with_white_and_warns(tmp_path):
    pixels = pattern(13, 5)
    image = pavocals.Image.from_numpy(pixels)
    image.bits[:, 1] |= 0x07  # bits beyond the width, which must not reach the file
    with pytest.warns(UserWarning, match="padded with white to 16"):
        pavocals.save(tmp_path / "x.tg4", image)
    back = pavocals.load(tmp_path / "x.tg4").to_numpy()
    np.testing.assert_array_equal(back[:, :13], pixels)
    assert not back[:, 13:].any()
    with pytest.warns(UserWarning, match="keeps no view perspective"):
        pavocals.save(tmp_path / "y.tg4", pattern(16, 4), view_perspective=5)


def test_save_is_atomic_and_leaves_no_temporary(tmp_path):
    target = tmp_path / "plan.cal"
    target.write_bytes(b"old contents " * 1000)
    pavocals.save(target, pattern(40, 30), "cals1")
    # Replaced, not written over: no tail of the longer old file survives.
    assert pavocals.load(target).width == 40
    assert os.listdir(tmp_path) == ["plan.cal"]
    umask = os.umask(0o022)
    os.umask(umask)
    assert os.stat(target).st_mode & 0o777 == 0o666 & ~umask  # as open() would make it
    with pytest.raises(FileExistsError):
        pavocals.save(target, pattern(8, 8), "cals1", overwrite=False)
    assert pavocals.load(target).width == 40
    # A refused save leaves the old file and no temporary.
    with pytest.raises(pavocals.PavocalsError) as refused:
        pavocals.save(target, np.ones((2, 100000), bool), "cals1")
    assert refused.value.code == pavocals.FLT_ERR_PARAMETER
    assert "at most 99999" in str(refused.value)
    assert pavocals.load(target).width == 40
    assert os.listdir(tmp_path) == ["plan.cal"]


@pytest.mark.parametrize("arguments,message", [
    (dict(kind="gif"), "is one of cals1, cals2, tiledg4"),  # a kind the engine does not write
    (dict(), "extension does not tell"),
    (dict(kind="cals1", view_perspective=9), "1 to 8"),
    (dict(kind="cals1", dpi=0), "1 to 65535"),
])
def test_save_refuses_bad_arguments_before_writing(arguments, message, tmp_path):
    with pytest.raises(ValueError, match=message):
        pavocals.save(tmp_path / "out", pattern(8, 8), **arguments)
    assert os.listdir(tmp_path) == []


def test_save_refuses_what_is_not_an_image(tmp_path):
    with pytest.raises(TypeError, match="cannot save a str"):
        pavocals.save(tmp_path / "a.cal", "pixels")
    with pytest.raises(ValueError, match="2-dimensional"):
        pavocals.save(tmp_path / "a.cal", np.zeros(10))


@pytest.mark.parametrize("contents,code,text", [
    (b"P4\n8 1\n\xff" + b"\0" * 2000, pavocals.FLT_ERR_FORMAT, "not a CALS or tiled G4 file"),
    (b"srcdocid: NONE", pavocals.FLT_ERR_READ,
     "the file is truncated or a header record is incomplete"),
    (b"", pavocals.FLT_ERR_READ, "the file is truncated or a header record is incomplete"),
    (open(EXAMPLE_FILES["cals1"], "rb").read()[:1000], pavocals.FLT_ERR_READ,
     "the file is truncated"),
])
def test_bad_files_raise_the_code_and_text_with_the_name(contents, code, text, tmp_path):
    path = tmp_path / "bad.cal"
    path.write_bytes(contents)
    for call in (pavocals.info, pavocals.load):
        with pytest.raises(pavocals.PavocalsError) as raised:
            call(path)
        assert raised.value.code == code
        assert raised.value.reason.startswith(text)
        assert raised.value.filename == str(path)
        assert str(raised.value) == f"{path}: {raised.value.reason}"
        assert isinstance(raised.value, OSError)


def test_missing_files_and_folders_name_the_reason(tmp_path):
    with pytest.raises(pavocals.PavocalsError) as raised:
        pavocals.load(tmp_path / "none.cal")
    assert raised.value.code == pavocals.FLT_ERR_OPEN
    assert str(raised.value).endswith("cannot open the file (No such file or directory)")
    with pytest.raises(pavocals.PavocalsError, match="is a folder"):
        pavocals.info(tmp_path)


def test_incomplete_image_warns_or_with_strict_raises(damaged_cals, drawing):
    with pytest.warns(pavocals.IncompleteImageWarning, match="incomplete") as said:
        image = pavocals.load(damaged_cals)
    assert str(damaged_cals) in str(said[0].message)
    assert image.incomplete and image.codec_result == pavocals.FAX_INCOMPLETE
    pixels = image.to_numpy()
    # The rows before the break are the drawing's; after it, the rest is white.
    first_wrong = np.nonzero((pixels != drawing).any(axis=1))[0][0]
    assert 0 < first_wrong < 799
    assert not pixels[first_wrong + 1:].any()
    with pytest.raises(pavocals.PavocalsError) as raised:
        pavocals.load(damaged_cals, strict=True)
    assert raised.value.code == pavocals.FAX_INCOMPLETE
    assert "the coded data ends or breaks early" in str(raised.value)


def test_damaged_tiles_load_incomplete(tmp_path):
    data = open(EXAMPLE_FILES["tiledg4"], "rb").read()
    # The last tiles' coded data cut short.
    cut = tmp_path / "cut.tg4"
    cut.write_bytes(data[: len(data) * 3 // 4])
    with pytest.warns(pavocals.IncompleteImageWarning):
        image = pavocals.load(cut)
    assert image.incomplete
    with pytest.raises(pavocals.PavocalsError) as raised:
        pavocals.load(cut, strict=True)
    assert raised.value.code == pavocals.FAX_INCOMPLETE


@pytest.mark.parametrize("call", [
    lambda: pavocals.info(EXAMPLE_FILES["cals1"] + "\0.png"),
    lambda: pavocals.load(EXAMPLE_FILES["cals1"], threads=-1),
    lambda: pavocals.save("x.cal", np.ones((8, 8)), threads=-1),
])
def test_names_and_counts_the_module_would_misread_are_refused(call):
    with pytest.raises(ValueError):
        call()


def test_max_pixels_refuses_before_allocating():
    with pytest.raises(pavocals.PavocalsError, match="above the limit of 1000 pixels"):
        pavocals.load(EXAMPLE_FILES["tiledg4"], max_pixels=1000)


def test_threads_give_the_same_pixels():
    one = pavocals.load(EXAMPLE_FILES["cals2"], threads=1).to_numpy()
    many = pavocals.load(EXAMPLE_FILES["cals2"], threads=4).to_numpy()
    np.testing.assert_array_equal(one, many)
