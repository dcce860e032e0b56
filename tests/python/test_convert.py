"""One conversion, as the command does it, to each of the six kinds."""

import os

import numpy as np
import pytest
from PIL import Image

import pavocals

from conftest import pattern


@pytest.mark.parametrize("to,name", [("cals1", "o.cal"), ("cals2", "o.cal"),
                                     ("tiledg4", "o.tg4"), ("pbm", "o.pbm"), ("png", "o.png"),
                                     ("tiff", "o.tif")])
def test_converts_to_each_kind_with_pixels_dpi_and_orientation(to, name, tmp_path, command):
    pixels = pattern(64, 48)
    perspective = 1 if to == "tiledg4" else 6
    pavocals.save(tmp_path / "in.cal", pixels, "cals2", dpi=300, view_perspective=perspective)
    pavocals.convert(tmp_path / "in.cal", tmp_path / name, to=to)
    # The command, the other host, reads every kind back.
    command("convert", tmp_path / name, tmp_path / "back.pbm")
    info = command("info", "--json", tmp_path / name).stdout
    assert '"dpi":300' in info.replace(" ", "")
    assert f'"viewPerspective":{perspective}' in info.replace(" ", "")
    with Image.open(tmp_path / "back.pbm") as back:
        np.testing.assert_array_equal(~np.array(back.convert("1")), pixels)
    assert sorted(os.listdir(tmp_path)) == sorted(["in.cal", name, "back.pbm"])


def test_inputs_pillow_reads_are_thresholded_and_outputs_are_kept(tmp_path):
    grey = np.full((10, 20), 200, np.uint8)
    grey[:, :5] = 127  # below mid-grey: black
    rgba = Image.fromarray(grey, "L").convert("RGBA")
    rgba.putpixel((0, 0), (0, 0, 0, 0))  # transparent: white
    rgba.save(tmp_path / "scan.png", dpi=(240, 240))
    image = pavocals.convert(tmp_path / "scan.png", tmp_path / "scan.cal")
    assert image.kind == "png"
    loaded = pavocals.load(tmp_path / "scan.cal")
    expected = grey < 128
    expected[0, 0] = False
    np.testing.assert_array_equal(loaded.to_numpy(), expected)
    assert loaded.dpi == 240
    with pytest.raises(FileExistsError):
        pavocals.convert(tmp_path / "scan.png", tmp_path / "scan.cal")
    pavocals.convert(tmp_path / "scan.png", tmp_path / "scan.cal", force=True, dpi=400)
    assert pavocals.info(tmp_path / "scan.cal").dpi == 400


def test_auto_orient_writes_upright_pixels(tmp_path):
    pixels = pattern(30, 20)
    pavocals.save(tmp_path / "in.cal", pixels, "cals1", view_perspective=8)
    with pytest.warns(UserWarning, match="padded with white to 24"):
        pavocals.convert(tmp_path / "in.cal", tmp_path / "up.tg4", auto_orient=True)
    np.testing.assert_array_equal(pavocals.load(tmp_path / "up.tg4").to_numpy()[:, :20],
                                  pavocals.upright_pixels(pixels, 8))


def test_a_file_nobody_reads_keeps_the_modules_reason(tmp_path):
    (tmp_path / "notes.txt").write_text("words " * 1000)
    with pytest.raises(pavocals.PavocalsError, match="not a CALS or tiled G4 file"):
        pavocals.convert(tmp_path / "notes.txt", tmp_path / "x.png")
    assert not os.path.exists(tmp_path / "x.png")


@pytest.mark.parametrize("dpi,view_perspective,comment", [
    (0, 6, b"# 0 dpi, view perspective 6\n"),  # no resolution: 0, in the one format
    (300, 6, b"# 300 dpi, view perspective 6\n"),
    (300, 1, b"# 300 dpi, view perspective 1\n"),
    (0, 1, b""),  # nothing to say: no comment
])
def test_pbm_comment_is_the_commands_byte_for_byte(dpi, view_perspective, comment, tmp_path,
                                                     command):
    pixels = pattern(21, 5)
    image = pavocals.Image.from_numpy(pixels, dpi=dpi, view_perspective=view_perspective)
    image.bits[:, 2] |= 0x07  # bits beyond the width, which must not reach the file
    pavocals.save(tmp_path / "python.pbm", image, "pbm")
    written = (tmp_path / "python.pbm").read_bytes()
    assert written.startswith(b"P4\n" + comment + b"21 5\n")
    # The command reads the comment back and writes the same image in its own format.
    command("convert", tmp_path / "python.pbm", tmp_path / "command.pbm")
    assert (tmp_path / "command.pbm").read_bytes() == written


@pytest.mark.parametrize("header,dpi,view_perspective", [
    (b"P4\n# 300 dpi, view perspective 6\n21 5\n", 300, 6),
    (b"P4\n# 0 dpi, view perspective 6\n21 5\n", 0, 6),
    (b"P4\n# view perspective 3\n21 5\n", 0, 3),  # the form this package once wrote
    (b"P4 21\n# 150 dpi, view perspective 2\n5\n", 150, 2),  # between width and height
    (b"P4\n# a scanner's note\n21 5\n", 0, 1),
    (b"P4\n# 300 dpi, view perspective 9\n21 5\n", 300, 1),  # no such view perspective
])
def test_pbm_comment_is_read_in_both_forms(header, dpi, view_perspective, tmp_path):
    # The raster's bytes hold a '#' and a newline, which are pixels, not comments.
    raster = bytes([0x23, 0x0A, 0x00]) * 5
    (tmp_path / "in.pbm").write_bytes(header + raster)
    image = pavocals.convert(tmp_path / "in.pbm", tmp_path / "out.pbm")
    assert (image.dpi, image.view_perspective) == (dpi, view_perspective)


def test_a_pbm_from_the_command_keeps_its_view_perspective(tmp_path, command):
    pavocals.save(tmp_path / "in.cal", pattern(40, 30), "cals1", dpi=300, view_perspective=6)
    command("convert", tmp_path / "in.cal", tmp_path / "command.pbm")
    image = pavocals.convert(tmp_path / "command.pbm", tmp_path / "again.pbm")
    assert (image.dpi, image.view_perspective) == (300, 6)


@pytest.mark.parametrize("perspective", range(1, 9))
def test_a_tiff_of_either_host_reads_back_as_stored(perspective, tmp_path, command):
    """Pillow turns a TIFF upright as it loads it; the rows come back as stored all the same,
    with the view perspective that shows them."""
    pixels = pattern(40, 24)
    pavocals.save(tmp_path / "in.cal", pixels, dpi=300, view_perspective=perspective)
    command("convert", tmp_path / "in.cal", tmp_path / "theirs.tif")
    pavocals.convert(tmp_path / "in.cal", tmp_path / "ours.tif")
    for made in ("theirs", "ours"):
        image = pavocals.convert(tmp_path / f"{made}.tif", tmp_path / f"{made}.cal")
        assert image.view_perspective == perspective
        np.testing.assert_array_equal(pavocals.load(tmp_path / f"{made}.cal").to_numpy(),
                                      pixels)


def test_a_link_is_written_through_with_the_files_mode_as_the_command_does(tmp_path, command):
    pavocals.save(tmp_path / "in.cal", pattern(40, 30), dpi=300)
    made = {}
    for host in ("command", "python"):
        target = tmp_path / f"{host}-target.cal"
        target.write_bytes(b"old")
        os.chmod(target, 0o600)
        link = tmp_path / f"{host}-link.cal"
        link.symlink_to(target.name)
        if host == "command":
            command("convert", tmp_path / "in.cal", link, "--force")
        else:
            pavocals.convert(tmp_path / "in.cal", link, force=True)
        assert link.is_symlink() and os.readlink(link) == target.name
        assert os.stat(target).st_mode & 0o777 == 0o600
        made[host] = target.read_bytes()
    assert made["python"] == made["command"] == (tmp_path / "in.cal").read_bytes()


def test_a_document_takes_every_page_and_page_picks_one(tmp_path, command):
    pavocals.save(tmp_path / "a.cal", pattern(40, 30, seed=1), dpi=300)
    pavocals.save(tmp_path / "b.cal", pattern(24, 16, seed=2), dpi=200)
    command("convert", tmp_path / "a.cal", tmp_path / "b.cal", tmp_path / "two.tif")
    done = pavocals.convert(tmp_path / "two.tif", tmp_path / "x.pdf")
    assert [(p.width, p.pages) for p in done.read] == [(40, 2), (24, 2)]
    assert done.outputs == (str(tmp_path / "x.pdf"),)
    described = command("info", tmp_path / "x.pdf").stdout.splitlines()
    assert len(described) == 2 and "24 x 16" in described[1]
    second = pavocals.convert(tmp_path / "two.tif", tmp_path / "second.cal", page=2)
    assert (second.width, second.height, second.dpi) == (24, 16, 200)
    np.testing.assert_array_equal(pavocals.load(tmp_path / "second.cal").to_numpy(),
                                  pattern(24, 16, seed=2))
    with pytest.raises(pavocals.PavocalsError, match="has no page 3 \\(it has 2 pages\\)"):
        pavocals.convert(tmp_path / "two.tif", tmp_path / "third.png", page=3)
    assert not (tmp_path / "third.png").exists()
