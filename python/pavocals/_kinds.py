"""The module's kinds of file: their names, format codes and extensions, and what each can
hold, copied from the C side so that a save too large for its kind is refused with a clear
reason before any byte is written (the module refuses it too, with only a result code)."""

import os
import warnings

from . import _abi
from ._errors import PavocalsError
from ._image import (PIXELS_PER_BYTE, RASTER_ROW_ALIGNMENT, allocate_raster,
                     clear_beyond_width, packed_row_bytes)
from ._orientation import UPRIGHT

KINDS = {
    "cals1": _abi.FMT_CALS_TYPE1,
    "cals2": _abi.FMT_CALS_TYPE2,
    "tiledg4": _abi.FMT_TILED_G4,
}
KIND_OF_FORMAT = {code: kind for kind, code in KINDS.items()}
CALS_KINDS = ("cals1", "cals2")

# An extension alone means Type 1: Type 2 files carry the same ones.
KIND_OF_EXTENSION = {".cal": "cals1", ".cals": "cals1", ".tg4": "tiledg4"}

DEFAULT_DPI = 200
MIN_DPI = 1
MAX_DPI = 65535  # the 16-bit resolution field

CALS_MAX_SIDE = 99999  # five digits in the pel count
TILEDG4_MAX_ROWS = 65535  # the 16-bit height
TILEDG4_MAX_WIDTH = 65528  # the 16-bit count of bytes per row, in whole bytes of pixels


def kind_of_path(path):
    """The module's kind an output's extension names, or None."""
    return KIND_OF_EXTENSION.get(os.path.splitext(os.fspath(path))[1].lower())


def kind_of_format(format_code):
    """The kind of a format code fltInfo gave; a bare ODA/ODIF document reads as Type 2."""
    return KIND_OF_FORMAT.get(format_code, "cals2")


def check_kind(name, kind):
    if kind not in KINDS:
        raise ValueError(f"{name}: the kind to save is one of {', '.join(KINDS)}, not {kind!r}"
                         if kind else f"{name}: name the kind to save ({', '.join(KINDS)}): "
                         f"the extension does not tell it")


def check_dpi(dpi):
    if not MIN_DPI <= dpi <= MAX_DPI:
        raise ValueError(f"a resolution is {MIN_DPI} to {MAX_DPI} dpi, not {dpi}")


def fit_for_kind(name, image, kind, view_perspective):
    """The raster the kind can hold, or a refusal before anything is written."""
    width, height, bits = image.width, image.height, image.bits
    if kind in CALS_KINDS and (width > CALS_MAX_SIDE or height > CALS_MAX_SIDE):
        raise PavocalsError(name, _abi.FLT_ERR_PARAMETER,
                            f"CALS holds at most {CALS_MAX_SIDE} x {CALS_MAX_SIDE} pixels")
    if kind == "tiledg4":
        if width > TILEDG4_MAX_WIDTH or height > TILEDG4_MAX_ROWS:
            raise PavocalsError(name, _abi.FLT_ERR_PARAMETER,
                                f"tiled G4 holds at most {TILEDG4_MAX_WIDTH} x "
                                f"{TILEDG4_MAX_ROWS} pixels")
        if width % PIXELS_PER_BYTE:
            # The header counts whole bytes per row; the bits beyond the width may hold
            # anything, and become white columns.
            padded = packed_row_bytes(width) * PIXELS_PER_BYTE
            copy = allocate_raster(padded, height)
            copy[:, :bits.shape[1]] = bits[:, :copy.shape[1]]
            clear_beyond_width(copy, width)
            warnings.warn(f"{name}: the width {width} is padded with white to {padded}: "
                          f"tiled G4 stores whole bytes per row", stacklevel=4)
            bits, width = copy, padded
        if view_perspective != UPRIGHT:
            warnings.warn(f"{name}: tiled G4 keeps no view perspective; the image is written "
                          f"as stored (Image.upright() turns it upright)", stacklevel=4)
    if not bits.flags.c_contiguous or bits.shape[1] % RASTER_ROW_ALIGNMENT:
        copy = allocate_raster(width, height)
        copy[:, :min(bits.shape[1], copy.shape[1])] = bits[:, :copy.shape[1]]
        bits = copy
    return bits, width, height
