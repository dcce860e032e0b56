"""The migration's record from Python and the Dask runner: the same lines as the command's, a
rerun that skips what still holds, and a verify that reads every output back."""

import json
import shutil

import pytest

import pavocals
import pavocals.dask

from conftest import EXAMPLE_FILES

distributed = pytest.importorskip("distributed")


def lines(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def without_paths(line):
    """A line with its output's and input's folders left out, to compare hosts."""
    line = dict(line)
    line["input"] = dict(line["input"], path=line["input"]["path"].rsplit("/", 1)[-1])
    line["output"] = dict(line["output"], path=line["output"]["path"].rsplit("/", 1)[-1])
    return line


@pytest.fixture
def archive(tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    for kind in ("cals1", "cals2", "tiledg4"):
        shutil.copy(EXAMPLE_FILES[kind], inputs / f"{kind}.in")
    return inputs


def test_python_writes_the_commands_lines_and_skips_what_still_holds(archive, tmp_path, command):
    ours, theirs = tmp_path / "python.jsonl", tmp_path / "command.jsonl"
    sources = sorted(archive.iterdir())
    (tmp_path / "py").mkdir()
    (tmp_path / "cmd").mkdir()
    for source in sources:
        done = pavocals.convert(source, tmp_path / "py" / f"{source.stem}.tif", manifest=ours,
                                verify=True, header={"figid": "F-1"})
        assert done.outputs and not done.skipped
        command("convert", source, tmp_path / "cmd" / f"{source.stem}.tif", "--manifest",
                theirs, "--verify", "--header", "figid=F-1")
    assert [without_paths(line) for line in lines(ours)] == \
        [without_paths(line) for line in lines(theirs)]
    assert all(line["verified"] for line in lines(ours))

    again = pavocals.convert(sources[0], tmp_path / "py" / f"{sources[0].stem}.tif",
                             manifest=ours, verify=True, header={"figid": "F-1"})
    assert again.skipped == (str(tmp_path / "py" / f"{sources[0].stem}.tif"),)
    assert again.outputs == ()
    assert len(lines(ours)) == len(sources)


def test_a_stream_output_cannot_be_read_back(tmp_path):
    with open(tmp_path / "out.png", "wb") as stream, pytest.raises(ValueError, match="a file"):
        pavocals.convert(EXAMPLE_FILES["cals1"], stream, to="png", verify=True)


def test_the_dask_runner_writes_the_same_lines_and_resumes(archive, tmp_path, command):
    record, out = tmp_path / "dask.jsonl", tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        with distributed.Client(local) as client:
            first = pavocals.dask.convert([archive], out, to="png", client=client,
                                          manifest=record, verify=True)
            assert first.counts["done"] == 3, first.results
            again = pavocals.dask.convert([archive], out, to="png", client=client,
                                          manifest=record, verify=True)
    assert again.counts["skipped"] == 3
    assert {r.reason for r in again.results} == {"its manifest lines still hold"}
    theirs = tmp_path / "command.jsonl"
    command("convert", *sorted(archive.iterdir()), "-o", tmp_path / "cmd", "--to", "png",
            "--manifest", theirs, "--verify")
    key = lambda line: line["input"]["path"]  # noqa: E731 - tasks finish in any order
    assert sorted(map(without_paths, lines(record)), key=key) == \
        sorted(map(without_paths, lines(theirs)), key=key)
