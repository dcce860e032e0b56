"""The same conversions through the command and through the package give the same bytes: both
call the one engine. Every input kind into every output kind, and the options that change what
is written (--page, --auto-orient, --header, --fit with and without --threshold), PDFs dated
alike by SOURCE_DATE_EPOCH, so that even their /ID is the same."""

import io
import warnings

import pytest

import pavocals

from conftest import pattern

INPUT_KINDS = ["cals1", "cals2", "tiledg4", "pbm", "png", "tiff", "pdf"]
OUTPUT_KINDS = ["cals1", "cals2", "tiledg4", "pbm", "png", "tiff", "pdf", "jpeg"]
EXTENSION = {"cals1": "cal", "cals2": "cal", "tiledg4": "tg4", "pbm": "pbm", "png": "png",
             "tiff": "tif", "pdf": "pdf", "jpeg": "jpg"}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, command):
    """A drawing in each kind the engine reads, with records and a view perspective to carry,
    and a TIFF and a PDF of two pages."""
    folder = tmp_path_factory.mktemp("parity")
    base = folder / "in.cal"
    pavocals.save(base, pattern(72, 40), "cals1", dpi=300, view_perspective=6,
                  header={"srcdocid": "DOC-4", "figid": "F-2"})
    made = {"cals1": base}
    for kind in INPUT_KINDS[1:]:
        made[kind] = folder / f"in-{kind}.{EXTENSION[kind]}"
        command("convert", base, made[kind], "--to", kind)
    second = folder / "second.cal"
    pavocals.save(second, pattern(40, 24, seed=3), "cals1", dpi=200)
    for kind in ("tiff", "pdf"):
        made[f"two {kind}"] = folder / f"two.{EXTENSION[kind]}"
        command("convert", base, second, made[f"two {kind}"])
    return made


# (input, output kind, the command's options, convert's keyword arguments)
OPTIONS = [
    ("two tiff", "png", ["--page", "2"], {"page": 2}),
    ("two pdf", "cals1", ["--page", "2"], {"page": 2}),
    ("two tiff", "pdf", [], {}),
    ("two pdf", "tiff", [], {}),
    ("cals1", "tiff", ["--auto-orient"], {"auto_orient": True}),
    ("png", "cals2", ["--auto-orient"], {"auto_orient": True}),
    ("cals1", "cals1", ["--header", "moduleid=M-1"], {"header": {"moduleid": "M-1"}}),
    ("tiff", "pdf", ["--header", "srcdocid=D-2"], {"header": {"srcdocid": "D-2"}}),
    ("cals2", "png", ["--fit", "30"], {"fit": 30}),
    ("tiledg4", "jpeg", ["--fit", "30", "--quality", "70"], {"fit": 30, "quality": 70}),
    ("pdf", "tiff", ["--fit", "30", "--threshold"], {"fit": 30, "threshold": True}),
    ("pbm", "cals1", ["--scale", "1/3", "--threshold"], {"scale": 3, "threshold": True}),
    ("cals1", "pbm", ["--dpi", "150"], {"dpi": 150}),
]
CASES = [(source, to, [], {}) for source in INPUT_KINDS for to in OUTPUT_KINDS] + OPTIONS


def _name(case):
    source, to, args, _ = case
    return "-".join([source.replace(" ", ""), to] + [a.lstrip("-") for a in args])


@pytest.mark.parametrize("case", CASES, ids=[_name(case) for case in CASES])
def test_the_command_and_the_package_write_the_same_bytes(case, inputs, tmp_path, command,
                                                          monkeypatch):
    source, to, args, asked = case
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    theirs, ours = tmp_path / f"c.{EXTENSION[to]}", tmp_path / f"p.{EXTENSION[to]}"
    command("convert", inputs[source], theirs, "--to", to, *args)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pavocals.convert(inputs[source], ours, to=to, **asked)
    assert ours.read_bytes() == theirs.read_bytes()


@pytest.mark.parametrize("to", ["cals2", "tiff", "pdf"])
def test_a_stream_gets_the_bytes_a_file_gets(to, inputs, tmp_path, command, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    theirs = tmp_path / f"c.{EXTENSION[to]}"
    command("convert", inputs["cals1"], theirs, "--to", to)
    stream = io.BytesIO()
    pavocals.convert(inputs["cals1"], stream, to=to)
    assert stream.getvalue() == theirs.read_bytes()
