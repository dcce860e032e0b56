"""Conversion of a folder as Dask tasks on a LocalCluster of two worker processes."""

import csv
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import pavocals
import pavocals.dask
from pavocals import _errors

from conftest import EXAMPLE_FILES, pattern

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        with distributed.Client(local) as client:
            yield client


@pytest.fixture
def archive(tmp_path, damaged_cals):
    """A folder of good, damaged and foreign files, and an output folder where one is done."""
    inputs = tmp_path / "in"
    inputs.mkdir()
    shutil.copy(EXAMPLE_FILES["cals1"], inputs / "plan.cal")
    shutil.copy(EXAMPLE_FILES["cals2"], inputs / "plan2.cal")
    shutil.copy(EXAMPLE_FILES["tiledg4"], inputs / "sheet.tg4")
    shutil.copy(EXAMPLE_FILES["tiledg4"], inputs / "plan.tg4")  # the same output as plan.cal
    shutil.copy(damaged_cals, inputs / "cut.cal")
    (inputs / "notes.cal").write_text("not a drawing\n" * 200)
    (inputs / "empty.cal").write_bytes(b"")
    scan = pattern(90, 70)
    Image.fromarray(~scan).save(inputs / "scan.png", dpi=(300, 300))
    shutil.copy(EXAMPLE_FILES["cals1"], inputs / "done.cal")
    (inputs / ".hidden.cal").write_bytes(b"skipped by the folder listing")
    out = tmp_path / "out"
    out.mkdir()
    Image.new("1", (3, 3)).save(out / "done.png")
    return inputs, out, scan


def read_png(path):
    with Image.open(path) as picture:
        assert picture.format == "PNG"
        return ~np.array(picture.convert("1")), picture.info.get("dpi")


def test_a_folder_converts_with_a_result_per_file(archive, cluster, drawing, tmp_path):
    inputs, out, scan = archive
    before = (out / "done.png").read_bytes()
    seen = []
    summary = pavocals.dask.convert([inputs], out, to="png", client=cluster,
                                    csv=tmp_path / "summary.csv",
                                    progress=lambda done, total, r: seen.append((done, total)))
    status = {os.path.basename(r.input): (r.status, r.reason) for r in summary.results}
    assert status == {
        "cut.cal": ("incomplete", "the image is incomplete: the coded data ends or breaks early"),
        "done.cal": ("skipped", "the output exists"),
        "empty.cal": ("failed", "the file is truncated or a header record is incomplete"),
        "notes.cal": ("failed", "not a CALS or tiled G4 file"),
        "plan.cal": ("done", ""),
        "plan.tg4": ("failed", f"its output is also that of {inputs / 'plan.cal'}"),
        "plan2.cal": ("done", ""),
        "scan.png": ("done", ""),
        "sheet.tg4": ("done", ""),
    }
    assert [os.path.basename(r.input) for r in summary.results] == sorted(status)
    assert summary.counts == {"done": 4, "incomplete": 1, "skipped": 1, "failed": 3}
    assert not summary.ok and str(summary).startswith("9 files: 4 done, 1 incomplete")
    assert sorted(seen) == [(k, 9) for k in range(1, 10)]

    for name in ("plan", "plan2", "sheet"):
        pixels, dpi = read_png(out / f"{name}.png")
        np.testing.assert_array_equal(pixels, drawing)
        assert dpi and round(dpi[0]) == 200
    pixels, dpi = read_png(out / "scan.png")
    np.testing.assert_array_equal(pixels, scan)
    assert round(dpi[0]) == 300
    cut, _ = read_png(out / "cut.png")
    assert cut.any() and (cut <= drawing).all()
    assert (out / "done.png").read_bytes() == before
    assert sorted(os.listdir(out)) == ["cut.png", "done.png", "plan.png", "plan2.png",
                                       "scan.png", "sheet.png"]

    with open(tmp_path / "summary.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert [(os.path.basename(r["input"]), r["status"]) for r in rows] == [
        (os.path.basename(r.input), r.status) for r in summary.results]
    assert rows[0].keys() >= {"input", "output", "status", "reason", "seconds"}

    # A rerun, through the scheduler's address, resumes: what was written is skipped.
    again = pavocals.dask.convert(inputs, out, to="png", client=cluster.scheduler.address)
    assert again.counts == {"done": 0, "incomplete": 0, "skipped": 6, "failed": 3}


def test_strict_and_module_kinds(archive, cluster, drawing):
    inputs, out, _ = archive
    files = [inputs / "cut.cal", inputs / "plan.cal", inputs / "scan.png"]
    summary = pavocals.dask.convert(files, out / "cals", to="cals2", client=cluster,
                                    strict=True, dpi=400)
    assert [r.status for r in summary.results] == ["failed", "done", "done"]
    assert "incomplete" in summary.results[0].reason
    assert sorted(os.listdir(out / "cals")) == ["plan.cal", "scan.cal"]
    described = pavocals.info(out / "cals" / "plan.cal")
    assert (described.kind, described.dpi) == ("cals2", 400)
    np.testing.assert_array_equal(pavocals.load(out / "cals" / "plan.cal").to_numpy(), drawing)


@pytest.mark.skipif(shutil.which("mutool") is None, reason="mutool is not installed")
def test_pdf_outputs(archive, cluster, drawing, tmp_path):
    inputs, out, _ = archive
    summary = pavocals.dask.convert([inputs / "plan.cal"], out / "pdf", to="pdf", client=cluster)
    assert [r.status for r in summary.results] == ["done"]
    dpi = pavocals.info(inputs / "plan.cal").dpi
    subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", str(tmp_path / "page.pbm"),
                    str(out / "pdf" / "plan.pdf")], check=True, capture_output=True)
    with Image.open(tmp_path / "page.pbm") as page:
        np.testing.assert_array_equal(~np.array(page.convert("1")), drawing)
    # A CALS input's records go into the PDF as pavocals.convert puts them.
    pavocals.save(inputs / "tagged.cal", pattern(40, 20), header={"srcdocid": "DOC-5"})
    pavocals.dask.convert([inputs / "tagged.cal"], out / "pdf", to="pdf", client=cluster)
    pavocals.convert(inputs / "tagged.cal", tmp_path / "tagged.pdf")
    metadata = re.compile(rb"<dc:format>.*</rdf:Description>", re.S)  # after the dates
    assert metadata.search((out / "pdf" / "tagged.pdf").read_bytes()).group(0) == \
        metadata.search((tmp_path / "tagged.pdf").read_bytes()).group(0)


def test_the_command_line_runs_a_local_cluster(archive, tmp_path):
    inputs, out, _ = archive
    report = tmp_path / "report.csv"
    run = subprocess.run(
        [sys.executable, "-m", "pavocals.dask", str(inputs / "plan.cal"),
         str(inputs / "notes.cal"), "-o", str(tmp_path / "tg4"), "--to", "tiledg4",
         "--workers", "2", "--csv", str(report), "-q"],
        capture_output=True, text=True, timeout=240, cwd=str(tmp_path))
    assert run.returncode == 1, run.stderr
    assert f"pavocals: {inputs / 'notes.cal'}: not a CALS or tiled G4 file" in run.stderr
    assert "2 files: 1 done, 0 incomplete, 0 skipped, 1 failed" in run.stderr
    assert pavocals.info(tmp_path / "tg4" / "plan.tg4").kind == "tiledg4"
    assert report.read_text().count("\n") == 3
    usage = subprocess.run([sys.executable, "-m", "pavocals.dask", "x", "--to", "gif", "-o",
                            str(tmp_path)], capture_output=True, text=True, timeout=60)
    assert usage.returncode == 2 and "invalid choice: 'gif'" in usage.stderr


def test_a_task_reports_instead_of_raising(tmp_path):
    result = pavocals.dask.convert_one(str(tmp_path / "missing.cal"), str(tmp_path / "m.png"),
                                       "png")
    assert result.status == "failed"
    assert result.reason == "cannot open the file (No such file or directory)"
    assert not os.path.exists(tmp_path / "m.png")


def test_an_error_travels_between_processes_with_its_code():
    import pickle

    error = pickle.loads(pickle.dumps(_errors.PavocalsError("a.cal", -9)))
    assert (error.code, error.filename, str(error)) == (-9, "a.cal",
                                                        "a.cal: not a CALS or tiled G4 file")
