"""Arguments the module would misread or that would fail it late, refused before it is
called: names it would cut short, folders, counts beyond its 32-bit fields, sizes beyond the
caller's limit."""

import os

from ._errors import PavocalsError

DEFAULT_MAX_PIXELS = 1 << 32
MAX_THREADS = 0xFFFFFFFF  # the request's 32-bit count of the codec's workers


def encoded_name(path):
    """The name as the bytes the module is given."""
    name = os.fsencode(path)
    if b"\0" in name:
        # The module would see the name only up to the NUL: another file.
        raise ValueError(f"{os.fsdecode(path)!r}: embedded null byte")
    return name


def check_threads(threads):
    if not 0 <= threads <= MAX_THREADS:
        raise ValueError(f"threads is a count of the codec's workers (0: one per core), not "
                         f"{threads}")


def check_readable(path):
    if os.path.isdir(path):
        raise PavocalsError(path, reason="is a folder")


def check_size(name, width, height, max_pixels):
    if width <= 0 or height <= 0:
        raise PavocalsError(name, reason=f"the image has no pixels ({width} x {height})")
    if width * height > max_pixels:
        raise PavocalsError(name, reason=f"the image of {width} x {height} pixels is above "
                                         f"the limit of {max_pixels} pixels (max_pixels)")
