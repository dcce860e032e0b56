#!/usr/bin/python3
"""The GDAL driver plugin end to end: GDAL's own programs and osgeo.gdal load
build/lib/gdalplugins/gdal_PAVOCALS.so through GDAL_DRIVER_PATH, and every image is checked
pixel for pixel against the module's load by another host, the pavocals command (to PBM).

Usage: gdal_driver_test.py BUILD_DIR [unittest arguments]
"""

import http.server
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest
import zipfile

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE, "examples")
COMMAND = os.path.join(BUILD, "bin", "pavocals")
ENV = dict(os.environ, GDAL_DRIVER_PATH=os.path.join(BUILD, "lib", "gdalplugins"))
ENV.pop("PAVOCALS_MODULE", None)
# Set before osgeo.gdal registers its drivers on import.
os.environ.update(ENV)

import numpy as np  # noqa: E402
from osgeo import gdal  # noqa: E402

# The angles GDAL's CALS driver shows for each view perspective (none for 1).
ANGLES = {1: None, 2: ("180", "90"), 3: ("180", "270"), 4: ("0", "90"), 5: ("90", "90"),
          6: ("270", "270"), 7: ("270", "90"), 8: ("90", "270")}
KINDS = {"cals1": ".cal", "cals2": ".cal", "tiledg4": ".tg4"}
CALS_RECORD = 128
CALS_HEADER = 16 * CALS_RECORD  # what precedes the document of a Type 2 file
# GDAL's virtual files never reach a server or proxy elsewhere, nor wait long for this one.
LOCAL_HTTP = {"GDAL_HTTP_TIMEOUT": "20", "GDAL_HTTP_MAX_RETRY": "0", "http_proxy": "",
              "HTTP_PROXY": "", "no_proxy": "*", "GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR"}


def run(*args, check=True, env=None):
    done = subprocess.run(list(args), env=dict(ENV, **(env or {})), capture_output=True,
                          text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{args} failed ({done.returncode}): {done.stderr}")
    return done


def read_pbm(path):
    """A raw PBM as a 0/1 array, 1 black, with the command's resolution comment."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at, comment = [], 0, ""
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            end = data.index(b"\n", at)
            comment += data[at:end].decode()
            at = end + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end].decode())
        at = end
    assert fields[0] == "P4", fields
    width, height = int(fields[1]), int(fields[2])
    rows = np.frombuffer(data, np.uint8, count=(width + 7) // 8 * height, offset=at + 1)
    bits = np.unpackbits(rows.reshape(height, -1), axis=1)[:, :width]
    return bits, comment


def write_pbm(path, bits, dpi=200, view_perspective=1):
    height, width = bits.shape
    with open(path, "wb") as out:
        out.write(f"P4\n# {dpi} dpi, view perspective {view_perspective}\n{width} {height}\n"
                  .encode())
        out.write(np.packbits(bits.astype(np.uint8), axis=1).tobytes())


def module_load(path, work, incomplete=False):
    """The image as the module loads it, through the command."""
    pbm = os.path.join(work, "module-load-%d.pbm" % len(os.listdir(work)))
    done = run(COMMAND, "convert", path, pbm, check=False)
    if done.returncode != (3 if incomplete else 0):
        raise AssertionError(f"pavocals convert {path} gave {done.returncode}: {done.stderr}")
    return read_pbm(pbm)[0]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def command_save(bits, path, kind, work, dpi=200, view_perspective=1):
    """A file of the given kind written by the command from bits."""
    pbm = os.path.join(work, "source-%d.pbm" % len(os.listdir(work)))
    write_pbm(pbm, bits, dpi, view_perspective)
    run(COMMAND, "convert", pbm, path, "--to", kind, "--force")


def drawing(width, height):
    """A test picture: lines, a disc, noise, and a black edge pixel in each corner."""
    y, x = np.mgrid[0:height, 0:width]
    bits = ((x + y) % 37 < 3) | ((x - 3 * y) % 101 == 0)
    bits |= (x - width / 2) ** 2 + (y - height / 3) ** 2 < (min(width, height) / 5) ** 2
    bits |= np.random.default_rng(7).random((height, width)) < 0.02
    bits[0, 0] = bits[0, -1] = bits[-1, 0] = bits[-1, -1] = True
    return bits.astype(np.uint8)


def vsi_bytes(path):
    """The whole of a file of GDAL's virtual file systems."""
    f = gdal.VSIFOpenL(path, "rb")
    try:
        return gdal.VSIFReadL(1, gdal.VSIStatL(path).size, f)
    finally:
        gdal.VSIFCloseL(f)


def serve_folder(folder):
    """An HTTP server on 127.0.0.1 for the files of folder, with the byte ranges /vsicurl/
    asks for."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self.answer(False)

        def do_GET(self):
            self.answer(True)

        def answer(self, body):
            path = os.path.join(folder, os.path.basename(self.path))
            if not os.path.isfile(path):
                self.send_error(404)
                return
            data = read_bytes(path)
            start, end = 0, len(data) - 1
            asked = self.headers.get("Range", "")
            if asked.startswith("bytes="):
                first, last = asked[len("bytes="):].split("-")
                start, end = int(first), min(int(last) if last else end, end)
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
            else:
                self.send_response(200)
            self.send_header("Content-Length", str(end - start + 1))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()
            if body:
                self.wfile.write(data[start:end + 1])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def open_ours(path):
    return gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["PAVOCALS"])


class Errors:
    """The messages GDAL reports while the block runs, as (class, number, text); with debug,
    GDAL's debug messages too."""

    def __init__(self, debug=False):
        self.debug = debug

    def __enter__(self):
        self.seen = []
        if self.debug:
            gdal.SetConfigOption("CPL_DEBUG", "ON")
        gdal.PushErrorHandler(lambda cls, number, text: self.seen.append((cls, number, text)))
        return self

    def __exit__(self, *exc):
        gdal.PopErrorHandler()
        if self.debug:
            gdal.SetConfigOption("CPL_DEBUG", None)

    def module_calls(self):
        """How many times the plugin asked the module what a file is."""
        return sum(1 for c, _, t in self.seen if c == gdal.CE_Debug and "fltInfo on" in t)

    def texts(self, cls=None):
        return [t for c, _, t in self.seen if cls is None or c == cls]


class GdalDriverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.work = cls.tmp.name
        cls.picture = drawing(1304, 700)  # tiles of 512 x 512 cut it into 3 x 2, none whole
        cls.files = {}
        for kind, ext in KINDS.items():
            path = os.path.join(cls.work, "picture-" + kind + ext)
            command_save(cls.picture, path, kind, cls.work, dpi=300)
            cls.files[kind] = path

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.work, name)

    def test_driver_is_listed(self):
        formats = run("gdalinfo", "--formats").stdout
        line = next((l for l in formats.splitlines() if l.strip().startswith("PAVOCALS ")), "")
        self.assertIn("(rw)", line)
        for words in ("CALS Type 1", "CALS Type 2", "tiled G4"):
            self.assertIn(words, line)

    def test_gdalinfo_of_each_kind(self):
        cases = [  # file, what gdalinfo needs to pick our driver, the format name shown
            (self.files["cals2"], [], "CCITT G4,Tiled"),
            (os.path.join(EXAMPLES, "drawing-type2.cal"), [], "CCITT G4,Tiled"),
            (self.files["tiledg4"], [], "CCITT G4"),
            (self.files["cals1"], ["-if", "PAVOCALS"], "CALS Raster"),
        ]
        for path, choose, format_name in cases:
            with self.subTest(path=os.path.basename(path)):
                info = json.loads(run("gdalinfo", "-json", *choose, path).stdout)
                self.assertEqual(info["driverShortName"], "PAVOCALS")
                self.assertEqual(info["metadata"]["IMAGE_STRUCTURE"]["FORMAT"], format_name)
                band = info["bands"][0]
                self.assertEqual(band["type"], "Byte")
                self.assertEqual(band["metadata"]["IMAGE_STRUCTURE"]["NBITS"], "1")
                self.assertEqual([e[:3] for e in band["colorTable"]["entries"]],
                                 [[255, 255, 255], [0, 0, 0]])
                tiled = format_name != "CALS Raster"
                if "drawing" not in path:
                    self.assertEqual(info["size"], [1304, 700])
                    self.assertEqual(info["metadata"][""]["TIFFTAG_XRESOLUTION"], "300")
                    self.assertEqual(info["metadata"][""]["TIFFTAG_YRESOLUTION"], "300")
                    self.assertEqual(info["metadata"][""]["TIFFTAG_RESOLUTIONUNIT"],
                                     "2 (pixels/inch)")
                    self.assertEqual(band["block"], [512, 512] if tiled else [1304, 1])
                self.assertNotIn("PIXEL_PATH", info["metadata"][""])

    def test_who_reads_type1(self):
        """GDAL's CALS driver keeps Type 1 files unless ours is asked for."""
        cases = [([], {}, "CALS"),
                 (["-if", "PAVOCALS"], {}, "PAVOCALS"),
                 ([], {"GDAL_SKIP": "CALS"}, "PAVOCALS"),
                 (["-if", "CALS", "-if", "PAVOCALS"], {}, "CALS")]
        for choose, env, driver in cases:
            with self.subTest(choose=choose, env=env):
                info = run("gdalinfo", "-json", *choose, self.files["cals1"], env=env).stdout
                self.assertEqual(json.loads(info)["driverShortName"], driver)

    def test_type1_reads_as_gdal_cals_driver_reads_it(self):
        """Ours and GDAL's CALS driver give a Type 1 file the same metadata and pixels."""
        for vp in range(1, 9):
            with self.subTest(view_perspective=vp):
                path = self.path("oriented-%d.cal" % vp)
                command_save(self.picture[:300, :500], path, "cals1", self.work, 240, vp)
                theirs = gdal.OpenEx(path, allowed_drivers=["CALS"])
                ours = open_ours(path)
                self.assertEqual(theirs.GetDriver().ShortName, "CALS")
                self.assertEqual(ours.GetMetadata(), theirs.GetMetadata())
                angles = ANGLES[vp]
                self.assertEqual(ours.GetMetadataItem("PIXEL_PATH"), angles and angles[0])
                self.assertEqual(ours.GetMetadataItem("LINE_PROGRESSION"), angles and angles[1])
                np.testing.assert_array_equal(ours.ReadAsArray(), theirs.ReadAsArray())

    def test_orientation_of_the_tiled_kinds(self):
        for vp in (1, 3, 6, 8):
            with self.subTest(view_perspective=vp):
                path = self.path("oriented-%d-type2.cal" % vp)
                command_save(self.picture[:300, :500], path, "cals2", self.work, 200, vp)
                md = json.loads(run("gdalinfo", "-json", path).stdout)["metadata"][""]
                angles = ANGLES[vp]
                self.assertEqual(md.get("PIXEL_PATH"), angles and angles[0])
                self.assertEqual(md.get("LINE_PROGRESSION"), angles and angles[1])
                # Written back, the orientation survives: the command reports it again.
                again = self.path("oriented-%d-again.cal" % vp)
                run("gdal_translate", "-q", "-of", "PAVOCALS", path, again)
                self.assertIn("view perspective %d" % vp, run(COMMAND, "info", again).stdout)

    def test_translate_to_gtiff_and_back_is_exact(self):
        for kind, path in self.files.items():
            with self.subTest(kind=kind):
                expected = module_load(path, self.work)
                np.testing.assert_array_equal(expected, self.picture)
                tif = self.path("via-" + kind + ".tif")
                run("gdal_translate", "-q", "-if", "PAVOCALS", path, tif)
                tiff = gdal.Open(tif)
                self.assertEqual(tiff.GetDriver().ShortName, "GTiff")
                # GTiff keeps the colour table: values stay 1 for black.
                np.testing.assert_array_equal(tiff.ReadAsArray(), expected)
                back = self.path("back-" + kind + KINDS[kind])
                run("gdal_translate", "-q", "-of", "PAVOCALS", "-co", "KIND=" + kind, tif, back)
                np.testing.assert_array_equal(module_load(back, self.work), expected)
                self.assertIn("300 dpi", run(COMMAND, "info", back).stdout)

    def test_written_from_gtiff_loads_exactly(self):
        """A min-is-white G4 TIFF such as scanners write, in each kind."""
        tif = self.path("scan.tif")
        scan = drawing(1000, 900)
        out = gdal.GetDriverByName("GTiff").Create(
            tif, 1000, 900, 1, gdal.GDT_Byte, ["NBITS=1", "COMPRESS=CCITTFAX4",
                                                "PHOTOMETRIC=MINISWHITE"])
        out.GetRasterBand(1).WriteArray(scan)
        out.SetMetadata({"TIFFTAG_XRESOLUTION": "400", "TIFFTAG_YRESOLUTION": "400",
                         "TIFFTAG_RESOLUTIONUNIT": "2"})
        out = None
        for kind in KINDS:
            with self.subTest(kind=kind):
                path = self.path("from-tiff-" + kind)
                run("gdal_translate", "-q", "-of", "PAVOCALS", "-co", "KIND=" + kind, tif, path)
                np.testing.assert_array_equal(module_load(path, self.work), scan)
                self.assertIn("400 dpi", run(COMMAND, "info", path).stdout)
        default = self.path("default-kind")
        run("gdal_translate", "-q", "-of", "PAVOCALS", "-co", "DPI=250", tif, default)
        self.assertRegex(run(COMMAND, "info", default).stdout, r"\(130\).* 240 dpi")

    def test_read_as_array_of_type2(self):
        ds = gdal.Open(self.files["cals2"])
        self.assertEqual(ds.GetDriver().ShortName, "PAVOCALS")
        np.testing.assert_array_equal(ds.ReadAsArray(), self.picture)
        band = ds.GetRasterBand(1)
        # Windows across tile edges, one row, one column, and blocks at the edges.
        np.testing.assert_array_equal(band.ReadAsArray(500, 300, 30, 400),
                                      self.picture[300:700, 500:530])
        np.testing.assert_array_equal(band.ReadAsArray(3, 699, 1300, 1), self.picture[699:, 3:1303])
        block = np.frombuffer(band.ReadBlock(2, 1), np.uint8).reshape(512, 512)
        np.testing.assert_array_equal(block[:188, :280],
                                      self.picture[512:, 1024:])
        # A reduced read goes through GDAL's resampling of our blocks.
        small = band.ReadAsArray(buf_xsize=326, buf_ysize=175)
        self.assertEqual(small.shape, (175, 326))
        np.testing.assert_array_equal(small, self.picture[2::4, 2::4])  # nearest: the centres

    def test_damaged_streams_open_with_a_warning(self):
        whole = read_bytes(self.files["cals1"])
        cut = self.path("cut.cal")
        write_bytes(cut, whole[:2048 + (len(whole) - 2048) // 3])
        tiled = bytearray(read_bytes(self.files["cals2"]))
        middle = len(tiled) // 2
        tiled[middle:middle + 64] = bytes(64)  # zeros are no G4 code: a tile breaks there
        broken = self.path("broken-type2.cal")
        write_bytes(broken, bytes(tiled))
        for path in (cut, broken):
            with self.subTest(path=os.path.basename(path)):
                expected = module_load(path, self.work, incomplete=True)
                with Errors() as errors:
                    ds = open_ours(path)
                    self.assertIsNotNone(ds)
                    image = ds.ReadAsArray()
                    ds.ReadAsArray()  # decoded once: a second read warns no more
                np.testing.assert_array_equal(image, expected)
                warnings = errors.texts(gdal.CE_Warning)
                self.assertEqual(len(warnings), 1, errors.seen)
                self.assertIn(path, warnings[0])
                self.assertIn("incomplete", warnings[0])
                self.assertTrue(all(n == gdal.CPLE_AppDefined for _, n, _ in errors.seen))

    def test_a_file_that_fails_to_decode(self):
        """Its header reads, its document does not: the open succeeds, every read fails."""
        cut = self.path("cut-document.cal")
        write_bytes(cut, read_bytes(os.path.join(EXAMPLES, "drawing-type2.cal"))[:3000])
        ds = gdal.Open(cut)
        self.assertEqual(ds.GetDriver().ShortName, "PAVOCALS")
        for attempt in range(2):
            with Errors() as errors:
                self.assertIsNone(ds.ReadAsArray())
            self.assertIn(cut + ": the file is truncated", " ".join(errors.texts(gdal.CE_Failure)))
        done = run("gdal_translate", cut, self.path("cut.tif"), check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("truncated", done.stderr)

    def test_output_names(self):
        """A .tg4 name chooses our driver and tiled G4; a .cal name stays GDAL's CALS."""
        tif = self.path("named.tif")
        run("gdal_translate", "-q", "-if", "PAVOCALS", self.files["cals1"], tif)
        run("gdal_translate", "-q", tif, self.path("named.tg4"))
        self.assertIn("(129)", run(COMMAND, "info", self.path("named.tg4")).stdout)
        run("gdal_translate", "-q", tif, self.path("named.cal"))
        self.assertIn("(50)", run(COMMAND, "info", self.path("named.cal")).stdout)
        self.assertEqual(gdal.Open(self.path("named.cal")).GetDriver().ShortName, "CALS")

    def test_files_it_refuses(self):
        not_cals = self.path("notes.txt")
        write_bytes(not_cals, b"srcdocid: NONE\n" + b"just text\n" * 300)
        short = self.path("short.cal")
        write_bytes(short, read_bytes(self.files["cals2"])[:1000])
        cases = [(not_cals, "not a CALS or tiled G4 file"),
                 (short, "truncated"),
                 (self.path("missing.cal"), None)]
        for path, reason in cases:
            with self.subTest(path=os.path.basename(path)):
                with Errors() as errors:
                    self.assertIsNone(open_ours(path))
                failures = errors.texts(gdal.CE_Failure)
                self.assertTrue(failures)
                if reason:
                    self.assertIn(path + ": " , failures[0])
                    self.assertIn(reason, failures[0])
                # Left to the other drivers, it is simply not ours.
                with Errors():
                    ds = gdal.Open(path)
                self.assertTrue(ds is None or ds.GetDriver().ShortName != "PAVOCALS")
        done = run("gdalinfo", "-if", "PAVOCALS", not_cals, check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("not a CALS or tiled G4 file", done.stderr)

    def test_thresholding_of_sources(self):
        """What counts as black in each kind of source band, as the command decides."""
        mem = gdal.GetDriverByName("MEM")
        ramp = np.tile(np.arange(256, dtype=np.uint8), (8, 1))  # 8 rows of 0..255
        palette = gdal.ColorTable()
        for i, colour in enumerate([(255, 255, 255, 255), (0, 0, 0, 255), (200, 20, 20, 255),
                                    (20, 200, 20, 255), (0, 0, 0, 0), (30, 30, 30, 200)]):
            palette.SetColorEntry(i, colour)
        cases = [  # name, data type, values, colour table, NBITS, the expected black
            ("grey", gdal.GDT_Byte, ramp, None, None, ramp < 128),
            ("grey16", gdal.GDT_UInt16, ramp.astype(np.uint16) * 257, None, None, ramp < 128),
            ("palette", gdal.GDT_Byte, np.tile(np.arange(8, dtype=np.uint8), (4, 1)), palette,
             None, np.tile(np.array([0, 1, 1, 0, 0, 1, 0, 0], dtype=bool), (4, 1))),
            ("one bit", gdal.GDT_Byte, (ramp % 2).astype(np.uint8), None, "1", ramp % 2 == 0),
        ]
        for name, data_type, values, colours, nbits, black in cases:
            with self.subTest(source=name):
                src = mem.Create("", values.shape[1], values.shape[0], 1, data_type)
                band = src.GetRasterBand(1)
                band.WriteArray(values)
                if colours:
                    band.SetColorTable(colours)
                if nbits:
                    band.SetMetadataItem("NBITS", nbits, "IMAGE_STRUCTURE")
                path = self.path("threshold-%s.cal" % name.replace(" ", "-"))
                ds = gdal.GetDriverByName("PAVOCALS").CreateCopy(path, src)
                self.assertIsNotNone(ds)
                np.testing.assert_array_equal(ds.ReadAsArray(), black.astype(np.uint8))
                np.testing.assert_array_equal(module_load(path, self.work), black)

    def test_creation_choices(self):
        mem = gdal.GetDriverByName("MEM")
        src = mem.Create("", 100, 20, 1, gdal.GDT_Byte)
        src.GetRasterBand(1).Fill(255)
        src.SetMetadata({"PIXEL_PATH": "270", "LINE_PROGRESSION": "270"})
        driver = gdal.GetDriverByName("PAVOCALS")
        # Orientation carried from the source's CALS metadata.
        ds = driver.CreateCopy(self.path("turned.cal"), src, options=["KIND=cals1"])
        self.assertEqual(ds.GetMetadataItem("PIXEL_PATH"), "270")
        self.assertIn("view perspective 6", run(COMMAND, "info", self.path("turned.cal")).stdout)
        # Tiled G4 keeps neither orientation nor a width that is not whole bytes: both warned.
        with Errors() as errors:
            ds = driver.CreateCopy(self.path("padded.tg4"), src, options=["KIND=tiledg4"])
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (104, 20))
        self.assertIsNone(ds.GetMetadataItem("PIXEL_PATH"))
        warned = " ".join(errors.texts(gdal.CE_Warning))
        self.assertIn("padded with white to 104", warned)
        self.assertIn("keeps no orientation", warned)
        refusals = [  # options, source, words of the reason
            (["KIND=cals3"], src, "KIND=cals3 is none of cals1, cals2, tiledg4"),
            (["DPI=0"], src, "DPI=0 is not a number"),
            (["DPI=300dpi"], src, "DPI=300dpi is not a number"),
            (["KIND=tiledg4"], mem.Create("", 65536, 1, 1), "tiled G4 holds at most"),
            (["KIND=cals2"], mem.Create("", 100000, 1, 1), "CALS holds at most"),
        ]
        for options, source, reason in refusals:
            with self.subTest(options=options):
                path = self.path("refused")
                with Errors() as errors:
                    self.assertIsNone(driver.CreateCopy(path, source, options=options))
                self.assertIn(reason, " ".join(errors.texts(gdal.CE_Failure)))
                self.assertFalse(os.path.exists(path))
        rgb = mem.Create("", 10, 10, 3)
        with Errors() as errors:
            self.assertIsNone(driver.CreateCopy(self.path("rgb.cal"), rgb, strict=1))
        self.assertIn("the source has 3", " ".join(errors.texts()))

    def test_cals_header_records(self):
        """The header's records in the CALS domain, and written on CreateCopy from that domain
        and from HEADER_ options."""
        source = self.path("records.cal")
        run(COMMAND, "convert", "-f", self.files["cals2"], source, "--to", "cals2", "--header",
            "srcdocid=DOC-5", "--header", "specvers=28002C")
        with open(source, "r+b") as f:  # a byte no record of ours holds, shown as Latin-1
            f.seek(13 * CALS_RECORD)
            f.write(b"odd: caf\xe9")
        records = open_ours(source).GetMetadata("CALS")
        self.assertEqual((records["srcdocid"], records["specvers"], records["rtype"],
                          records["odd"]), ("DOC-5", "28002C", "2", "caf\u00e9"))
        shown = run("gdalinfo", "-mdd", "CALS", source).stdout
        self.assertIn("Metadata (CALS):", shown)
        self.assertIn("  srcdocid=DOC-5", shown)
        for path in (self.files["tiledg4"],):
            self.assertEqual(open_ours(path).GetMetadata("CALS"), {})

        driver = gdal.GetDriverByName("PAVOCALS")
        for kind in ("cals1", "cals2"):
            with self.subTest(kind=kind):
                out = self.path(f"records-{kind}.cal")
                with Errors() as errors:
                    ds = driver.CreateCopy(out, open_ours(source), options=[
                        f"KIND={kind}", "HEADER_FIGID=FIG 3", "HEADER_MODULEID=M"])
                header = open(out, "rb").read(16 * CALS_RECORD)
                record = lambda n: header[n * CALS_RECORD:(n + 1) * CALS_RECORD].rstrip()
                self.assertEqual((record(0), record(3), record(6)),
                                 (b"srcdocid: DOC-5", b"figid: FIG 3", b"rtype: " + kind[-1:]
                                  .encode()))
                self.assertIn(b"specvers: 28002C".ljust(CALS_RECORD), header)
                self.assertIn(b"moduleid: M".ljust(CALS_RECORD), header)
                self.assertEqual(ds.GetMetadata("CALS")["figid"], "FIG 3")
                # The odd byte is no record a file of ours holds: told, and left out.
                self.assertIn("odd does not fit a record", " ".join(errors.texts(gdal.CE_Warning)))
                self.assertNotIn(b"odd:", header)
        refusals = [
            (["HEADER_RTYPE=1"], "HEADER_RTYPE cannot be set"),
            (["HEADER_FIGID=" + "x" * 128], "HEADER_FIGID does not fit a record"),
            ([f"HEADER_K{n}=v" for n in range(6)], "HEADER_K5 finds no blank record left"),
            (["KIND=tiledg4", "HEADER_FIGID=1"], "a tiled G4 file has no CALS header"),
        ]
        for options, reason in refusals:
            with self.subTest(options=options):
                path = self.path("refused.cal")
                with Errors() as errors:
                    self.assertIsNone(driver.CreateCopy(path, open_ours(self.files["cals2"]),
                                                        options=options))
                self.assertIn(reason, " ".join(errors.texts(gdal.CE_Failure)))
                self.assertFalse(os.path.exists(path))

    def test_cancelled_and_replacing_writes(self):
        folder = self.path("writes")
        os.mkdir(folder)
        out = os.path.join(folder, "out.cal")
        src = gdal.Open(self.files["cals1"])
        driver = gdal.GetDriverByName("PAVOCALS")
        seen = []

        def stop_halfway(done, message, data):
            seen.append(done)
            return 1 if done < 0.5 else 0

        with Errors() as errors:
            self.assertIsNone(driver.CreateCopy(out, src, callback=stop_halfway))
        self.assertIn("User terminated", " ".join(errors.texts()))
        self.assertEqual(os.listdir(folder), [])  # neither the output nor a temporary file
        self.assertGreater(len(seen), 2)

        # An existing longer file is replaced whole, not overwritten in place.
        write_bytes(out, b"\xaa" * 1_000_000)
        steps = []
        ds = driver.CreateCopy(out, src, callback=lambda d, m, x: steps.append(d) or 1)
        self.assertIsNotNone(ds)
        ds = None
        self.assertEqual(steps[0], 0.0)
        self.assertEqual(steps[-1], 1.0)
        self.assertEqual(steps, sorted(steps))
        self.assertEqual(os.listdir(folder), ["out.cal"])
        self.assertLess(os.path.getsize(out), 100_000)
        np.testing.assert_array_equal(module_load(out, self.work), self.picture)

        # Replaced, a file keeps its mode; a symbolic link keeps pointing at the file it leads
        # to, which is what is replaced; a folder is never replaced. (GDAL itself deletes an
        # output that a driver recognises before the copy, so these are files none does.)
        target = os.path.join(folder, "target.cal")
        write_bytes(target, b"\xaa" * 1000)
        os.chmod(target, 0o640)
        link = os.path.join(folder, "link.cal")
        os.symlink("target.cal", link)
        ds = driver.CreateCopy(link, gdal.Open(self.files["tiledg4"]))
        self.assertIsNotNone(ds)
        ds = None
        self.assertEqual(os.readlink(link), "target.cal")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        self.assertIn("(130)", run(COMMAND, "info", target).stdout)
        with Errors() as errors:
            self.assertIsNone(driver.CreateCopy(folder, src))
        self.assertIn(folder + ": is a folder, not a regular file",
                      " ".join(errors.texts(gdal.CE_Failure)))
        self.assertEqual(sorted(os.listdir(folder)), ["link.cal", "out.cal", "target.cal"])

    def test_identified_from_the_first_bytes(self):
        """Only files whose first bytes begin one of the module's kinds reach the module, and
        those reach it once."""
        type2 = read_bytes(self.files["cals2"])
        tiled = read_bytes(self.files["tiledg4"])
        records = [type2[i:i + CALS_RECORD] for i in range(0, CALS_HEADER, CALS_RECORD)]
        document = type2[CALS_HEADER:]
        # The record type (record 7) moved to record 10, past the bytes GDAL reads first.
        late_type = b"".join(records[:6] + records[7:10] + [records[6]] + records[10:])
        reserved_set = bytearray(tiled)
        reserved_set[13] = 1

        def first_record(text):
            return text.encode().ljust(CALS_RECORD, b" ") + b"".join(records[1:]) + document

        png, tif = self.path("picture.png"), self.path("picture.tif")
        gdal.Translate(png, self.files["cals2"], format="PNG")
        gdal.Translate(tif, self.files["cals2"], format="GTiff", creationOptions=["NBITS=1"])
        cases = [  # name, bytes, reaches the module, the driver that opens it
            ("CALS Type 2", type2, True, "PAVOCALS"),
            ("record type in record 10", late_type + document, True, "PAVOCALS"),
            ("bare document", document, True, "PAVOCALS"),
            ("tiled G4", tiled, True, "PAVOCALS"),
            ("CALS Type 1, left to GDAL", read_bytes(self.files["cals1"]), False, "CALS"),
            ("a CALS header cut short", type2[:1000], True, None),
            ("a first record that reads, then text", first_record("srcdocid: NONE")[:1024] +
             b"just text\n" * 100, True, None),
            ("tiled G4 with a reserved byte set", bytes(reserved_set), False, None),
            ("tiled G4 cut inside its header", tiled[:40], False, None),
            ("an unknown first keyword", first_record("title: plan"), False, None),
            ("record type 3", first_record("rtype: 3"), False, None),
            ("record type without a value", first_record("rtype:"), False, None),
            ("pel count with one value", first_record("rpelcnt: 001200"), False, None),
            ("a blank first record", first_record(""), False, None),
            ("a first record cut short", first_record("srcdocid: NONE")[:100], False, None),
            ("a bare document's other length form", b"\xa0\x82" + document[2:], False, None),
            ("a bare document's profile alone", document[:8], False, None),
            ("PNG", read_bytes(png), False, "PNG"),
            ("TIFF", read_bytes(tif), False, "GTiff"),
            ("text", b"srcdocid is a word of CALS headers\n" * 40, False, None),
            ("empty", b"", False, None),
        ]
        for number, (name, data, reaches, driver) in enumerate(cases):
            with self.subTest(name):
                path = self.path("sniffed-%d" % number)
                write_bytes(path, data)
                with Errors(debug=True) as errors:
                    ds = gdal.OpenEx(path, gdal.OF_RASTER)
                self.assertEqual(errors.module_calls(), 1 if reaches else 0, errors.seen)
                self.assertEqual(ds and ds.GetDriver().ShortName, driver)
        # Named, ours reads Type 1 too, with one look into the file.
        with Errors(debug=True) as errors:
            self.assertIsNotNone(open_ours(self.files["cals1"]))
        self.assertEqual(errors.module_calls(), 1)

    def test_other_files_need_no_module(self):
        """A module that cannot be loaded costs other files nothing, and is told for ours."""
        png = self.path("needs-no-module.png")
        gdal.Translate(png, self.files["tiledg4"], format="PNG")
        env = {"PAVOCALS_MODULE": self.path("no-such-libpavocals.so")}
        done = run("gdalinfo", png, env=env)
        self.assertIn("Driver: PNG", done.stdout)
        self.assertNotIn("pavocals", done.stderr)
        done = run("gdalinfo", self.files["tiledg4"], env=env, check=False)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("cannot load the module", done.stderr)
        self.assertIn("set PAVOCALS_MODULE", done.stderr)

    def virtual_copies(self, path):
        """The file at path in /vsimem/, in a zip and in a tar, as the names GDAL opens them by."""
        data, name = read_bytes(path), os.path.basename(path)
        in_memory = "/vsimem/" + name
        gdal.FileFromMemBuffer(in_memory, data)
        self.addCleanup(gdal.Unlink, in_memory)
        zipped, tarred = self.path(name + ".zip"), self.path(name + ".tar")
        with zipfile.ZipFile(zipped, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("plans/" + name, data)
        with tarfile.open(tarred, "w") as archive:
            archive.add(path, arcname="plans/" + name)
        return [in_memory, "/vsizip/%s/plans/%s" % (zipped, name),
                "/vsitar/%s/plans/%s" % (tarred, name)]

    def test_read_through_virtual_file_systems(self):
        for kind, path in self.files.items():
            for name in self.virtual_copies(path):
                with self.subTest(name=name):
                    with Errors(debug=True) as errors:
                        ds = open_ours(name)
                        image = ds.ReadAsArray()
                    self.assertEqual(ds.GetDescription(), name)
                    self.assertEqual(ds.GetMetadataItem("KIND", "IMAGE_STRUCTURE"), kind)
                    np.testing.assert_array_equal(image, self.picture)
                    # The module reads the bytes from memory, once identified.
                    self.assertEqual(errors.module_calls(), 1)
                    self.assertRegex(" ".join(errors.texts(gdal.CE_Debug)),
                                     r"fltInfo on /proc/self/fd/\d+")
        # GDAL's own programs too, with no driver named.
        zipped = self.virtual_copies(self.files["cals2"])[1]
        self.assertIn("Driver: PAVOCALS", run("gdalinfo", zipped).stdout)

    def test_a_virtual_file_too_large_for_memory(self):
        """Refused by its size before a byte is copied: a sparse file of 3 GB whose first bytes
        are a Type 2 file's."""
        sparse = self.path("sparse.xml")
        write_bytes(sparse, (
            "<VSISparseFile><Length>3000000000</Length><SubfileRegion>"
            "<Filename relative='0'>%s</Filename><DestinationOffset>0</DestinationOffset>"
            "<SourceOffset>0</SourceOffset><RegionLength>4096</RegionLength></SubfileRegion>"
            "</VSISparseFile>" % self.files["cals2"]).encode())
        name = "/vsisparse/" + sparse
        with Errors() as errors:
            self.assertIsNone(gdal.Open(name))
        self.assertEqual(errors.texts(gdal.CE_Failure),
                         [name + ": the file is 3000000000 bytes, more than the 1024 MB read "
                          "into memory from a virtual file system"])

    def test_read_over_http(self):
        """/vsicurl/ from a server on this machine, through GDAL's own program."""
        server = serve_folder(self.work)
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        for kind in ("cals2", "tiledg4"):
            with self.subTest(kind=kind):
                url = "/vsicurl/http://127.0.0.1:%d/%s" % (
                    server.server_address[1], os.path.basename(self.files[kind]))
                tif = self.path("over-http-%s.tif" % kind)
                done = subprocess.run(["gdal_translate", "-q", url, tif],
                                      env=dict(ENV, **LOCAL_HTTP), capture_output=True,
                                      text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                np.testing.assert_array_equal(gdal.Open(tif).ReadAsArray(), self.picture)

    def test_write_to_virtual_file_systems(self):
        src = gdal.Open(self.files["cals2"])
        driver = gdal.GetDriverByName("PAVOCALS")
        zipped = self.path("written.zip")
        # An existing longer file is replaced whole here too.
        gdal.FileFromMemBuffer("/vsimem/written.cal", b"\xaa" * 1_000_000)
        for name, kind in (("/vsimem/written.cal", "cals1"),
                           ("/vsizip/%s/plans/written.tg4" % zipped, "tiledg4")):
            with self.subTest(name=name):
                ds = driver.CreateCopy(name, src, options=["KIND=" + kind])
                self.assertIsNotNone(ds)
                np.testing.assert_array_equal(ds.ReadAsArray(), self.picture)
                ds = None
                np.testing.assert_array_equal(open_ours(name).ReadAsArray(), self.picture)
                # The bytes under the name are the module's whole file.
                plain = self.path("written-" + kind)
                write_bytes(plain, vsi_bytes(name))
                np.testing.assert_array_equal(module_load(plain, self.work), self.picture)
                self.assertIn("(%d)" % {"cals1": 50, "tiledg4": 129}[kind],
                              run(COMMAND, "info", plain).stdout)
        gdal.Unlink("/vsimem/written.cal")
        with zipfile.ZipFile(zipped) as archive:
            self.assertEqual(archive.namelist(), ["plans/written.tg4"])
        # A cancelled copy writes nothing under the name.
        with Errors():
            self.assertIsNone(driver.CreateCopy("/vsimem/cancelled.cal", src,
                                                callback=lambda done, *_: done < 0.5))
        self.assertIsNone(gdal.VSIStatL("/vsimem/cancelled.cal"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
