"""The ctypes records and texts against what a C compiler makes of the installed headers, and
the libraries the package loads."""

import ctypes
import os
import subprocess

import pytest

import pavocals
from pavocals import _abi, _engine, _library

from conftest import SOURCE_DIR, have_compiler

RECORD_FIELDS = {
    "RasterDesc": ["width", "height", "rasterParam", "viewPerspective", "resolution", "bits",
                   "bytesPerLine", "codecResult"],
    "ImageInfo": ["formatCode", "width", "height", "bitsPerPixel", "imageSize", "formatName",
                  "viewPerspective", "auxValue", "xResolution", "yResolution"],
    "InfoRequest": ["file", "info"],
    "LoadRequest": ["fileName", "raster", "loadParam1", "loadParam2", "info"],
    "SaveRequest": ["fileName", "raster", "bitsPerPixel", "formatCode", "saveParam1",
                    "saveParam2", "saveParam3"],
}

CODES = [name for name in dir(_abi) if name.startswith(("FLT_", "FAX_", "FMT_", "KERN_"))
         and isinstance(getattr(_abi, name), int)]

# The engine's C face: its records as ctypes has them, and its constants.
ENGINE_RECORDS = {record.__name__: [field[0] for field in record._fields_]
                  for record in _engine.RECORDS}
ENGINE_CODES = [name for name in dir(_engine) if name.startswith("PAVO_")]


@pytest.fixture(scope="module")
def c_facts(tmp_path_factory):
    """name -> value printed by a C program compiled against include/pavocals."""
    compiler = have_compiler()
    include = os.path.join(SOURCE_DIR, "include", "pavocals")
    if not compiler or not os.path.isdir(include):
        pytest.skip("needs a C compiler and the project's headers (PAVOCALS_SOURCE_DIR)")
    lines = ['#include <stddef.h>', '#include <stdio.h>', '#include "pavocals.h"',
             '#include "pavofax.h"', '#include "pavokern.h"', '#include "pavoengine.h"',
             "int main(void) {"]
    for record, fields in {**RECORD_FIELDS, **ENGINE_RECORDS}.items():
        lines.append(f'printf("sizeof {record} %zu\\n", sizeof({record}));')
        for field in fields:
            lines.append(f'printf("offsetof {record}.{field} %zu\\n", '
                         f'offsetof({record}, {field}));')
    for name in CODES + ENGINE_CODES:
        lines.append(f'printf("value {name} %ld\\n", (long)({name}));')
    result_codes = {getattr(_abi, name) for name in CODES if name.startswith(("FLT_", "FAX_"))}
    for code in sorted(result_codes | {0, -2, 3}):
        for function in ("fltResultText", "faxResultText"):
            lines.append(f'{{ const char *t = {function}({code}); '
                         f'printf("text {function}:{code} %s\\n", t ? t : "(none)"); }}')
    lines.append("return 0; }")
    work = tmp_path_factory.mktemp("abi")
    (work / "facts.c").write_text("\n".join(lines))
    subprocess.run([compiler, "-std=c11", "-I", include, "-o", str(work / "facts"),
                    str(work / "facts.c")], check=True, capture_output=True)
    output = subprocess.run([str(work / "facts")], check=True, capture_output=True, text=True)
    facts = {}
    for line in output.stdout.splitlines():
        kind, name, value = line.split(" ", 2)
        facts[f"{kind} {name}"] = value
    return facts


def test_records_have_the_sizes_and_offsets_of_the_c_headers(c_facts):
    for record, fields in RECORD_FIELDS.items():
        structure = getattr(_abi, record)
        assert [f[0] for f in structure._fields_] == fields
        assert ctypes.sizeof(structure) == int(c_facts[f"sizeof {record}"]), record
        for field in fields:
            offset = getattr(structure, field).offset
            assert offset == int(c_facts[f"offsetof {record}.{field}"]), f"{record}.{field}"


def test_the_engines_records_and_constants_are_those_of_its_header(c_facts):
    for record, fields in ENGINE_RECORDS.items():
        structure = getattr(_engine, record)
        assert ctypes.sizeof(structure) == int(c_facts[f"sizeof {record}"]), record
        for field in fields:
            offset = getattr(structure, field).offset
            assert offset == int(c_facts[f"offsetof {record}.{field}"]), f"{record}.{field}"
    for name in ENGINE_CODES:
        assert getattr(_engine, name) == int(c_facts[f"value {name}"]), name


def test_codes_and_texts_are_those_of_the_headers(c_facts):
    for name in CODES:
        assert getattr(_abi, name) == int(c_facts[f"value {name}"]), name
    for key, text in c_facts.items():
        if not key.startswith("text "):
            continue
        function, code = key.split(" ")[1].split(":")
        ours = (_abi.flt_result_text if function == "fltResultText"
                else _abi.fax_result_text)(int(code))
        assert (ours if ours is not None else "(none)") == text, key


def test_result_text_says_the_module_first_then_the_codec_then_the_number():
    assert pavocals.result_text(-9) == "not a CALS or tiled G4 file"
    assert pavocals.result_text(-103) == "could not read the coded data"
    assert pavocals.result_text(-4242) == "failed with result code -4242"


def test_the_package_loads_its_own_copies_of_the_three_libraries():
    libs = _library.libraries()
    assert libs.module.DllMain(None, 1, None) == 1
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps if ".so" in line}
    for soname in _library.SONAMES:
        paths = {p for p in loaded if os.path.basename(p).startswith(soname.split(".")[0])}
        # One copy of each, the one in the folder the package chose: the module's kernel is
        # the one this host opens files with.
        assert paths == {os.path.join(os.path.realpath(libs.folder), soname)}, paths
    if not os.environ.get(_library.LIBRARY_DIR_VARIABLE):
        assert libs.folder == _library.PACKAGE_LIBRARY_DIR
    if os.environ.get("PAVOCALS_EXPECT_INSTALLED"):
        # The installed copy is under test, not the source folder.
        assert not os.path.realpath(pavocals.__file__).startswith(
            os.path.join(os.path.realpath(SOURCE_DIR), "python") + os.sep)


def test_a_folder_without_the_libraries_is_named_in_the_error(tmp_path):
    script = ("import pavocals\n"
              "try:\n    pavocals.info('x')\n"
              "except ImportError as e:\n    print(e)\n")
    env = dict(os.environ, PAVOCALS_LIBRARY_DIR=str(tmp_path))
    out = subprocess.run([__import__("sys").executable, "-c", script], env=env,
                         capture_output=True, text=True, check=True, cwd=str(tmp_path))
    assert "libpavokern.so.0" in out.stdout and str(tmp_path) in out.stdout
