"""The installed gdk-pixbuf loader, through GdkPixbuf as GTK programs call it (python3-gi).

Usage: check_loader.py FOLDER LARGE
FOLDER holds, for each kind (drawing.cal, drawing-type2.cal, drawing.tg4), the command's own
decode of it as <file>.pbm and its preview in boxes of 4 as <file>.q4.png, made by the test
before. LARGE is an E-size drawing: its load at 1024 pixels must hold less than half its 1-bit
raster (its size in LARGE.size); the memory of a load at 4096 is shown beside it. Prints one
line per check; exits 1 when one fails.
"""

import os
import subprocess
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

KINDS = ("drawing.cal", "drawing-type2.cal", "drawing.tg4")
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def grey_rows(pixbuf):
    """The first channel of every pixel, row by row: the grey the loader made (R = G = B)."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    return [bytes(data[y * stride:y * stride + width * channels:channels]) for y in range(height)]


def same_pixels(got, want):
    return (got.get_width(), got.get_height()) == (want.get_width(), want.get_height()) and \
        grey_rows(got) == grey_rows(want)


folder, large = sys.argv[1], sys.argv[2]
loader = next((f for f in GdkPixbuf.Pixbuf.get_formats() if f.get_name() == "pavocals"), None)
check(loader is not None and "image/x-cals" in loader.get_mime_types(),
      "gdk-pixbuf lists the pavocals loader with its MIME types")

for kind in KINDS:
    path = os.path.join(folder, kind)
    # The command's decode, read by gdk-pixbuf's own PNM loader.
    full = GdkPixbuf.Pixbuf.new_from_file(path)
    check(same_pixels(full, GdkPixbuf.Pixbuf.new_from_file(path + ".pbm")),
          f"{kind}: every pixel of a full load is the command's decode")
    check(full.get_option("orientation") == "1", f"{kind}: orientation option 1")
    width, height = full.get_width(), full.get_height()
    reduced = GdkPixbuf.Pixbuf.new_from_file_at_size(path, -(-width // 4), -(-height // 4))
    check(same_pixels(reduced, GdkPixbuf.Pixbuf.new_from_file(path + ".q4.png")),
          f"{kind}: a load at a quarter is the command's --scale 1/4")
    # A file with no name to go by: the loader is chosen by the bytes.
    with open(path, "rb") as f:
        stream = GdkPixbuf.PixbufLoader()
        stream.write(f.read())
        stream.close()
    check(same_pixels(stream.get_pixbuf(), full), f"{kind}: a stream with no name loads alike")

# Damaged files: a CALS header whose image is cut off, and the bytes of a tiled G4 header with
# nothing after it, fail with gdk-pixbuf's error, naming what the module found.
with open(os.path.join(folder, "drawing.cal"), "rb") as f:
    header = f.read(2048)
with open(os.path.join(folder, "drawing.tg4"), "rb") as f:
    tiled_head = f.read(60)
for name, data in (("header-only.cal", header[:1500]), ("index-cut.tg4", tiled_head)):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    try:
        GdkPixbuf.Pixbuf.new_from_file(path)
        check(False, f"{name}: a damaged file is refused")
    except gi.repository.GLib.Error as error:
        check(error.domain == "gdk-pixbuf-error-quark" and bool(error.message),
              f"{name}: a damaged file is refused ({error.message})")
# A viewer's GdkPixbufLoader keeps what was decoded of an image cut short, as for PNG or JPEG.
stream = GdkPixbuf.PixbufLoader()
stream.write(header[:1500])
try:
    stream.close()
except gi.repository.GLib.Error:
    pass
kept = stream.get_pixbuf()
check(kept is not None and (kept.get_width(), kept.get_height()) == (1200, 800),
      "header-only.cal: a PixbufLoader keeps the image, white where nothing was decoded")

# Each view perspective as the orientation option, turned upright by gdk-pixbuf as the command's
# --auto-orient turns it.
for perspective in range(1, 9):
    path = os.path.join(folder, f"perspective{perspective}.cal")
    if not os.path.exists(path):
        continue
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    upright = pixbuf.apply_embedded_orientation()
    check(pixbuf.get_option("orientation") == str(perspective) and
          same_pixels(upright, GdkPixbuf.Pixbuf.new_from_file(path + ".upright.pbm")),
          f"view perspective {perspective}: the orientation option, upright as --auto-orient")

# The reduced load of the E-size drawing, in a process of its own whose peak resident memory is
# set back to what it holds just before the load (clear_refs), so that only the load counts.
probe = r"""
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
GdkPixbuf.Pixbuf.get_formats()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
p = GdkPixbuf.Pixbuf.new_from_file_at_size(sys.argv[1], int(sys.argv[2]), int(sys.argv[2]))
print(p.get_width(), p.get_height(), status("VmHWM") - before)
"""
with open(large + ".size") as f:
    large_width, large_height = map(int, f.read().split())
raster_kib = (large_width + 7) // 8 * large_height // 1024
for side in (1024, 4096):
    width_px, height_px, grown = map(int, subprocess.check_output(
        [sys.executable, "-c", probe, large, str(side)]).split())
    print(f"     E-size {large_width} x {large_height} at {side}: {width_px} x {height_px}, "
          f"{grown} KiB held at the peak of the load; its 1-bit raster is {raster_kib} KiB")
    check(max(width_px, height_px) == side, f"the E-size drawing loads at {side} pixels")
    if side == 1024:
        # The page in RGB, as gdk-pixbuf holds it, would be 24 times the 1-bit raster.
        check(grown < raster_kib // 2,
              "a load at 1024 pixels holds less than half of the 1-bit raster")

print(f"{len(failures)} loader checks failed" if failures else "every loader check passed")
sys.exit(1 if failures else 0)
