"""Grey previews through the real libraries: the codec's reduction against a NumPy reference,
pixel for pixel, for every kind; the command's --fit, --scale, JPEG, --threshold and
--auto-orient; Pillow's draft and thumbnail; the Dask conversion's options."""

import shutil
import subprocess

import numpy as np
import pytest
from PIL import Image

import pavocals
import pavocals.dask
import pavocals.pillow  # noqa: F401  (registers the formats)

from conftest import pattern

# Whole bytes wide, as tiled G4 stores rows; 7 x 144 by 7 x 111.
WIDTH, HEIGHT = 1008, 777
FACTORS = (1, 2, 3, 4, 8, 16, 17, 64)
MODULE_KINDS = {"cals1": "sheet.cal", "cals2": "sheet2.cal", "tiledg4": "sheet.tg4"}


def box_reference(black, n):
    """Each box's share of white, round(255 x white / area), over the pixels it holds."""
    height, width = black.shape
    rows, columns = -(-height // n), -(-width // n)
    out = np.zeros((rows, columns), dtype=np.uint8)
    for r in range(rows):
        for c in range(columns):
            box = black[r * n:(r + 1) * n, c * n:(c + 1) * n]
            white = box.size - int(box.sum())
            out[r, c] = (2 * 255 * white + box.size) // (2 * box.size)
    return out


def sheet_pixels():
    """Noise and a solid block, and lines one pixel thin, which a preview must keep."""
    black = pattern(WIDTH, HEIGHT, seed=4)
    black[300:, :] = False
    black[400, 10:990] = True
    black[450:760, 700] = True
    return black


@pytest.fixture(scope="module")
def sheet(tmp_path_factory, command):
    folder = tmp_path_factory.mktemp("sheet")
    black = sheet_pixels()
    files = {}
    for kind, name in MODULE_KINDS.items():
        files[kind] = folder / name
        pavocals.save(files[kind], black, kind, dpi=300)
    Image.fromarray(~black).save(folder / "scan.pbm")
    files["pbm"] = folder / "scan.pbm"
    files["tiff"] = folder / "scan.tif"
    command("convert", files["pbm"], files["tiff"])
    if shutil.which("tiffcp"):
        files["tiff strips"] = folder / "strips.tif"
        subprocess.run(["tiffcp", "-c", "g4", "-r", "100", files["tiff"], files["tiff strips"]],
                       check=True)
    turned = folder / "turned.cal"
    pavocals.save(turned, black, "cals1", dpi=300, view_perspective=6)
    files["turned"] = turned
    return black, files


def read_grey(path):
    with Image.open(path) as picture:
        return np.asarray(picture), picture


@pytest.mark.parametrize("kind", list(MODULE_KINDS))
def test_preview_is_the_box_mean_of_every_pixel(sheet, kind):
    black, files = sheet
    for n in FACTORS:
        assert np.array_equal(pavocals.preview(files[kind], scale=n), box_reference(black, n)), n


def test_fit_keeps_the_aspect_and_the_thin_lines(sheet):
    black, files = sheet
    for fit, shape in ((256, (197, 256)), (300, (231, 300)), (5000, (HEIGHT, WIDTH))):
        assert pavocals.preview(files["cals1"], fit=fit).shape == shape
    # A fit that is a whole box needs no resample.
    assert np.array_equal(pavocals.preview(files["cals1"], fit=144), box_reference(black, 7))
    small = pavocals.preview(files["cals1"], fit=100)
    line_row = round(400 * small.shape[0] / HEIGHT)
    # A line one pixel thin, at about a tenth, shades every column it runs through, where
    # dropping pixels would lose it in most.
    assert small[line_row - 1:line_row + 2, 5:95].min(axis=0).max() < 250
    assert small[line_row + 5, 5:60].min() == 255


def test_a_damaged_file_previews_what_it_keeps(damaged_cals):
    with pytest.warns(pavocals.IncompleteImageWarning):
        loaded = pavocals.load(damaged_cals)
    with pytest.warns(pavocals.IncompleteImageWarning):
        grey = pavocals.preview(damaged_cals, scale=5)
    pixels = np.unpackbits(loaded.bits, axis=1)[:, :loaded.width].astype(bool)
    assert np.array_equal(grey, box_reference(pixels, 5))
    with pytest.raises(pavocals.PavocalsError):
        pavocals.preview(damaged_cals, scale=5, strict=True)


def test_command_scale_reduces_every_kind_as_the_reference(sheet, command, tmp_path):
    black, files = sheet
    for name, path in files.items():
        if name == "turned":
            continue
        out = tmp_path / f"{name.replace(' ', '-')}.png"
        command("convert", path, out, "--scale", "1/6")
        grey, picture = read_grey(out)
        assert picture.mode == "L"
        assert np.array_equal(grey, box_reference(black, 6)), name


def test_command_fit_is_the_packages_and_keeps_the_printed_size(sheet, command, tmp_path):
    black, files = sheet
    for kind in MODULE_KINDS:
        out = tmp_path / f"{kind}.png"
        command("convert", files[kind], out, "--fit", "256")
        grey, picture = read_grey(out)
        assert np.array_equal(grey, pavocals.preview(files[kind], fit=256))
        assert round(picture.info["dpi"][0]) == round(300 * 256 / WIDTH)


def test_command_fit_in_bands_is_the_packages(sheet, command, tmp_path):
    """A resample large enough to be dealt out in bands of rows: on one worker and on several,
    the same as the package's."""
    black, files = sheet
    expected = pavocals.preview(files["cals1"], fit=1000)
    for threads in ("1", "3"):
        out = tmp_path / f"fit-{threads}.png"
        command("convert", files["cals1"], out, "--fit", "1000", "--threads", threads)
        assert np.array_equal(read_grey(out)[0], expected), threads


def test_jpeg_holds_the_grey_at_its_quality(sheet, command, tmp_path):
    black, files = sheet
    command("convert", files["cals1"], tmp_path / "ref.png", "--fit", "500")
    reference, _ = read_grey(tmp_path / "ref.png")
    sizes = {}
    for quality in ("30", "95"):
        out = tmp_path / f"q{quality}.jpeg"
        command("convert", files["cals1"], out, "--fit", "500", "--quality", quality)
        grey, picture = read_grey(out)
        assert picture.format == "JPEG" and picture.mode == "L"
        assert grey.shape == reference.shape
        sizes[quality] = out.stat().st_size
    assert np.abs(grey.astype(int) - reference).mean() < 2
    assert sizes["30"] < sizes["95"]
    # JPEG without a size is the preview at 1/1.
    command("convert", files["tiledg4"], tmp_path / "full.jpg")
    assert read_grey(tmp_path / "full.jpg")[0].shape == (HEIGHT, WIDTH)


def test_auto_orient_turns_the_preview(sheet, command, tmp_path):
    black, files = sheet
    stored = box_reference(black, 4)
    command("convert", files["turned"], tmp_path / "kept.png", "--scale", "1/4")
    grey, picture = read_grey(tmp_path / "kept.png")
    assert np.array_equal(grey, stored)
    assert picture.getexif().get(0x0112) == 6
    for out in ("up.png", "up.jpg"):
        command("convert", files["turned"], tmp_path / out, "--scale", "1/4", "--auto-orient")
        grey, picture = read_grey(tmp_path / out)
        assert grey.shape == stored.T.shape
        assert picture.getexif().get(0x0112, 1) == 1
    assert np.array_equal(read_grey(tmp_path / "up.png")[0],
                          pavocals.upright_pixels(stored, 6))
    assert np.array_equal(pavocals.preview(files["turned"], scale=4, upright=True),
                          pavocals.upright_pixels(stored, 6))


def test_threshold_makes_the_preview_bilevel(sheet, command, tmp_path):
    black, files = sheet
    expected = box_reference(black, 3) < 128
    for out in ("small.tif", "small.png"):
        command("convert", files["cals1"], tmp_path / out, "--scale", "1/3", "--threshold")
        with Image.open(tmp_path / out) as picture:
            assert picture.mode == "1", out
            assert np.array_equal(~np.asarray(picture), expected), out
    pavocals.convert(files["cals1"], tmp_path / "py.png", scale=3, threshold=True)
    with Image.open(tmp_path / "py.png") as picture:
        assert picture.mode == "1"
        assert np.array_equal(~np.asarray(picture), expected)


@pytest.mark.parametrize("args, said", [
    (["--fit", "64", "--scale", "1/2"], "give one"),
    (["--scale", "2"], "--scale takes 1/N"),
    (["--scale", "1/0"], "--scale takes 1/N"),
    (["--fit", "0"], "--fit takes"),
    (["--threshold"], "--threshold makes a preview bilevel"),
    (["--quality", "80", "--fit", "64"], "--quality is for JPEG"),
    (["--quality", "101", "--to", "jpeg"], "--quality takes"),
    (["--fit", "64", "--to", "tiff"], "a preview is grey"),
    (["--fit", "64", "--to", "cals1"], "a preview is grey"),
    (["--fit", "64", "--threshold", "--to", "jpeg"], "JPEG does not hold"),
])
def test_usage_errors(sheet, command, tmp_path, args, said):
    black, files = sheet
    done = command("convert", files["cals1"], tmp_path / "out.png", *args, check=False)
    assert done.returncode == 2
    assert said in done.stderr
    assert not any(tmp_path.iterdir())


def test_batch_writes_thumbnails(sheet, command, tmp_path):
    black, files = sheet
    out = tmp_path / "thumbs"
    inputs = [files[kind] for kind in ("cals1", "cals2", "pbm")]
    command("convert", *inputs, "-o", out, "--to", "jpeg", "--fit", "64", "-j", "3")
    outputs = sorted(out.iterdir())
    assert [p.name for p in outputs] == ["scan.jpg", "sheet.jpg", "sheet2.jpg"]
    for path in outputs:
        grey, picture = read_grey(path)
        assert picture.format == "JPEG" and max(grey.shape) == 64


def test_pillow_draft_gives_the_preview_at_load(sheet):
    black, files = sheet
    for kind in MODULE_KINDS:
        with Image.open(files[kind]) as picture:
            mode, box = picture.draft("L", (200, 150))
            factor = min((WIDTH - 1) // 199, (HEIGHT - 1) // 149)
            assert mode == "L" and picture.size == (-(-WIDTH // factor), -(-HEIGHT // factor))
            assert box == (0, 0, WIDTH / factor, HEIGHT / factor)
            picture.load()
            assert np.array_equal(np.asarray(picture), box_reference(black, factor))
        with Image.open(files[kind]) as picture:
            picture.thumbnail((128, 128))
            assert picture.mode == "L" and max(picture.size) == 128
    with Image.open(files["cals1"]) as picture:
        assert picture.draft("1", (100, 100)) is None
        picture.load()
        assert picture.mode == "1" and picture.size == (WIDTH, HEIGHT)


def test_dask_tasks_write_previews(sheet, tmp_path):
    black, files = sheet
    result = pavocals.dask.convert_one(str(files["cals2"]), str(tmp_path / "a.jpg"), "jpeg",
                                       fit=100, quality=80)
    assert result.status == "done", result.reason
    assert max(read_grey(tmp_path / "a.jpg")[0].shape) == 100
    result = pavocals.dask.convert_one(str(files["cals1"]), str(tmp_path / "a.pbm"), "pbm",
                                       scale=2, threshold=True)
    assert result.status == "done", result.reason
    with pytest.raises(ValueError, match="a preview is grey"):
        pavocals.dask.convert([files["cals1"]], tmp_path / "out", to="tiff", fit=100)
