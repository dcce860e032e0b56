"""Grey previews: each pixel the share of white in the part of the page it stands for.

The module's kinds are reduced by the codec as it decodes (FaxReduceInto), so that a preview
never holds the page: boxes of a whole number of pixels, then, for a ``fit``, an area resample
to the size, as the command's ``--fit`` and ``--scale`` do."""

import ctypes
import math
import warnings

import numpy as np

from . import _abi
from ._checks import DEFAULT_MAX_PIXELS, check_threads, encoded_name
from ._errors import IncompleteImageWarning, PavocalsError
from ._library import libraries
from ._orientation import upright_pixels
from ._sources import display_name, readable_name

WHITE = 255


def reduced_size(size, factor):
    """Pixels along a side of ``size`` in boxes of ``factor``: rounded up."""
    return -(-size // factor)


def _largest_covering_box(size, target):
    return (size - 1) // (target - 1) if target > 1 else size


def plan(width, height, fit=None, scale=None):
    """(factor, out_width, out_height): boxes of ``factor``, then an area resample to the output
    size. ``scale`` N: boxes of N, nothing resampled. ``fit`` N: the larger side N (an image
    within N keeps its size), the other in proportion, rounded, at least 1; the boxes the
    largest whose result still covers that size."""
    if (fit is None) == (scale is None):
        raise ValueError("give one of fit=N (the larger side) or scale=N (boxes of N x N)")
    if scale is not None:
        scale = int(scale)
        if scale < 1:
            raise ValueError(f"scale is a whole number of at least 1, not {scale}")
        return scale, reduced_size(width, scale), reduced_size(height, scale)
    fit = int(fit)
    if fit < 1:
        raise ValueError(f"fit is a number of pixels of at least 1, not {fit}")
    longer = max(width, height)
    out_width, out_height = width, height
    if longer > fit:
        def across(side):
            # Half away from zero, as the command rounds.
            return max(1, math.floor(side * fit / longer + 0.5))
        out_width = fit if width >= height else across(width)
        out_height = across(height) if width >= height else fit
    factor = max(1, min(_largest_covering_box(width, out_width),
                        _largest_covering_box(height, out_height)))
    return factor, out_width, out_height


def reduce_bits(bits, width, height, factor):
    """The box reduction of packed rows (1 black) in NumPy: what the codec's reduction gives."""
    pixels = np.unpackbits(bits, axis=1)[:height, :width].astype(np.int64)
    rows, columns = reduced_size(height, factor), reduced_size(width, factor)
    padded = np.zeros((rows * factor, columns * factor), dtype=np.int64)
    padded[:height, :width] = pixels
    black = padded.reshape(rows, factor, columns, factor).sum(axis=(1, 3))
    inside = np.zeros_like(padded)
    inside[:height, :width] = 1
    area = inside.reshape(rows, factor, columns, factor).sum(axis=(1, 3))
    white = area - black
    return ((2 * WHITE * white + area) // (2 * area)).astype(np.uint8)


def _area_weights(size, target):
    """For each output pixel along a side, the first input pixel it covers and its shares of
    that one and the next ones (``target x most`` arrays, zero shares past the last)."""
    step = size / target
    most = math.ceil(step) + 1
    first = np.zeros(target, dtype=np.int64)
    shares = np.zeros((target, most))
    for k in range(target):
        low, high = k * step, (size if k == target - 1 else (k + 1) * step)
        first[k] = math.floor(low)
        for j, i in enumerate(range(first[k], min(size, math.ceil(high)))):
            shares[k, j] = (min(high, i + 1) - max(low, i)) / (high - low)
    return first, shares


def _resample_axis(values, out_size, axis):
    size = values.shape[axis]
    first, shares = _area_weights(size, out_size)
    total = 0.0
    for j in range(shares.shape[1]):
        taken = np.take(values, np.minimum(first + j, size - 1), axis=axis)
        weight = shares[:, j].reshape((-1, 1) if axis == 0 else (1, -1))
        total = total + weight * taken
    return total


def resample(grey, out_width, out_height):
    """An area resample: each output pixel the mean of what it covers, fractions weighted."""
    height, width = grey.shape
    if (width, height) == (out_width, out_height):
        return grey
    across = _resample_axis(grey.astype(np.float64), out_width, axis=1)
    values = _resample_axis(across, out_height, axis=0)
    return np.minimum(values + 0.5, WHITE).astype(np.uint8)


def reduce_module_file(source, factor, threads=0, strict=False, max_pixels=DEFAULT_MAX_PIXELS):
    """Reduces a CALS Type 1, CALS Type 2 or tiled G4 file in boxes of ``factor`` (a number,
    or a function of the Info that gives it) as the codec decodes it; returns (grey, info,
    incomplete). The raster the module loads into has no bits: the codec gathers its rows into
    the grey array instead."""
    from ._module_calls import _check_source, _checked_info

    libs = libraries()
    check_threads(threads)
    _check_source(source)
    shown = display_name(source)
    with readable_name(source) as path:
        record, described = _checked_info(path, shown, max_pixels)
        if callable(factor):
            factor = factor(described)
        grey = np.full((reduced_size(described.height, factor),
                        reduced_size(described.width, factor)), WHITE, dtype=np.uint8)
        raster = _abi.RasterDesc(width=described.width, height=described.height,
                                 viewPerspective=described.view_perspective,
                                 resolution=described.dpi, bytesPerLine=grey.shape[1])
        registered = libs.codec.FaxReduceInto(
            ctypes.byref(raster), factor,
            ctypes.cast(grey.ctypes.data, ctypes.POINTER(ctypes.c_uint8)), grey.shape[1])
        if registered != _abi.FAX_OK:
            raise PavocalsError(shown, registered)
        try:
            request = _abi.LoadRequest(encoded_name(path), ctypes.pointer(raster), threads, 0,
                                       ctypes.pointer(record))
            result = libs.module.fltLoad(ctypes.byref(request))
        finally:
            libs.codec.FaxReduceInto(ctypes.byref(raster), 0, None, 0)
    incomplete = result == _abi.FAX_INCOMPLETE or raster.codecResult == _abi.FAX_INCOMPLETE
    if not incomplete and result != _abi.FLT_SUCCESS:
        raise PavocalsError(shown, result)
    if incomplete and strict:
        raise PavocalsError(shown, _abi.FAX_INCOMPLETE)
    return grey, described, incomplete


def preview(source, fit=None, scale=None, upright=False, threads=0, strict=False,
            max_pixels=DEFAULT_MAX_PIXELS):
    """The grey preview of a CALS Type 1, CALS Type 2 or tiled G4 file, given by name or as a
    binary stream, as a ``height x width`` uint8 array (0 black, 255 white); the page is never
    held in memory.

    ``scale=N``: each pixel the share of white in its N x N box, rounded (the boxes at the
    right and bottom edges averaged over the pixels they hold). ``fit=N``: the larger side N
    pixels, the aspect kept: the largest boxes whose result still covers that size, then an
    area resample to it. ``upright=True`` turns the preview as the view perspective says.
    A damaged file gives an IncompleteImageWarning (the rest is white), or PavocalsError with
    ``strict=True``."""
    planned = {}

    def choose(described):
        planned["plan"] = plan(described.width, described.height, fit, scale)
        return planned["plan"][0]

    # The size is checked before the file is opened.
    plan(1, 1, fit, scale)
    grey, described, incomplete = reduce_module_file(source, choose, threads, strict,
                                                     max_pixels)
    _, out_width, out_height = planned["plan"]
    if incomplete:
        warnings.warn(IncompleteImageWarning(
            f"{display_name(source)}: {_abi.fax_result_text(_abi.FAX_INCOMPLETE)}; the rest of "
            f"the image is white"), stacklevel=2)
    grey = resample(grey, out_width, out_height)
    if upright:
        grey = upright_pixels(grey, described.view_perspective)
    return grey
