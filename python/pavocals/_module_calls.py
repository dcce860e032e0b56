"""The module as this package hosts it for info and load: fltInfo and fltLoad through ctypes,
the file of fltInfo opened with the kernel's KernOpen, the raster in this process's memory. A
file is given by name or as a binary stream. Everything written goes through the engine
(_convert)."""

import ctypes
import os
import warnings

from . import _abi
from ._checks import DEFAULT_MAX_PIXELS, check_readable, check_size, check_threads, encoded_name
from ._errors import IncompleteImageWarning, PavocalsError
from ._image import Image, Info, allocate_raster
from ._kinds import kind_of_format
from ._library import libraries
from ._records import read_records
from ._orientation import view_perspective_or_upright
from ._sources import display_name, is_stream, readable_name


def _raster_of(bits, width, height, dpi, view_perspective):
    return _abi.RasterDesc(
        width=width,
        height=height,
        rasterParam=0,
        viewPerspective=view_perspective,
        resolution=dpi,
        bits=ctypes.cast(bits.ctypes.data, ctypes.POINTER(ctypes.c_uint8)),
        bytesPerLine=bits.shape[1],
        codecResult=0,
    )


def _info_record(path, shown):
    """fltInfo on the named file, as the records the module filled; errors name ``shown``."""
    libs = libraries()
    file = libs.kernel.KernOpen(encoded_name(path), _abi.KERN_OPEN_READ, _abi.KERN_PERM_READ)
    if file == _abi.KERN_NO_FILE:
        cause = ctypes.get_errno()
        reason = _abi.result_text(_abi.FLT_ERR_OPEN)
        if cause:
            reason += f" ({os.strerror(cause)})"
        raise PavocalsError(shown, _abi.FLT_ERR_OPEN, reason)
    record = _abi.ImageInfo()
    request = _abi.InfoRequest(file, ctypes.pointer(record))
    try:
        result = libs.module.fltInfo(ctypes.byref(request))
    finally:
        libs.kernel.KernClose(file)
    if result != _abi.FLT_SUCCESS:
        raise PavocalsError(shown, result)
    return record


def _info_of(record, path):
    kind = kind_of_format(record.formatCode)
    return Info(
        kind=kind,
        format_code=record.formatCode,
        format_name=_abi.format_name_text(record),
        width=record.width,
        height=record.height,
        dpi=record.xResolution,
        view_perspective=view_perspective_or_upright(record.viewPerspective),
        header=None if kind == "tiledg4" else read_records(path),
    )


def _checked_info(path, shown, max_pixels):
    """The module's ImageInfo record of the file and its Info, the size refused above
    ``max_pixels`` before any memory is taken."""
    record = _info_record(path, shown)
    described = _info_of(record, path)
    check_size(shown, described.width, described.height, max_pixels)
    return record, described


def _check_source(source):
    if not is_stream(source):
        check_readable(source)


def info(source):
    """What the module tells of a CALS Type 1, CALS Type 2 or tiled G4 file, given by name or
    as a binary stream, without reading its pixels. Raises PavocalsError for a file it does
    not take."""
    _check_source(source)
    with readable_name(source) as path:
        return _info_of(_info_record(path, display_name(source)), path)


def load(source, threads=0, strict=False, max_pixels=DEFAULT_MAX_PIXELS):
    """Decodes a CALS Type 1, CALS Type 2 or tiled G4 file, given by name or as a binary
    stream, into a new Image.

    ``threads`` is the codec's number of workers (0: one per core). When the codec found the
    coded data damaged, the image is loaded with the rest white, ``incomplete`` is True and an
    IncompleteImageWarning is given; with ``strict=True`` that raises PavocalsError instead.
    Images of more than ``max_pixels`` pixels are refused before any memory is taken."""
    libs = libraries()
    check_threads(threads)
    _check_source(source)
    shown = display_name(source)
    with readable_name(source) as path:
        record, described = _checked_info(path, shown, max_pixels)
        try:
            bits = allocate_raster(described.width, described.height)
        except (OSError, MemoryError, ValueError, OverflowError) as error:
            raise PavocalsError(shown, _abi.FLT_ERR_NO_MEMORY,
                                f"out of memory for an image of {described.width} x "
                                f"{described.height} pixels ({error})") from None
        raster = _raster_of(bits, described.width, described.height, described.dpi,
                            described.view_perspective)
        request = _abi.LoadRequest(encoded_name(path), ctypes.pointer(raster), threads, 0,
                                   ctypes.pointer(record))
        result = libs.module.fltLoad(ctypes.byref(request))
    # A Type 1 decode reports a damaged stream only in the raster; a tiled one returns it too.
    incomplete = result == _abi.FAX_INCOMPLETE or raster.codecResult == _abi.FAX_INCOMPLETE
    if not incomplete and result != _abi.FLT_SUCCESS:
        raise PavocalsError(shown, result)
    if incomplete:
        if strict:
            raise PavocalsError(shown, _abi.FAX_INCOMPLETE)
        warnings.warn(IncompleteImageWarning(
            f"{shown}: {_abi.fax_result_text(_abi.FAX_INCOMPLETE)}; the rest of the image is "
            f"white"), stacklevel=2)
    return Image(bits, described.width, described.height, dpi=described.dpi,
                 view_perspective=described.view_perspective, kind=described.kind,
                 format_code=described.format_code, format_name=described.format_name,
                 incomplete=incomplete,
                 codec_result=_abi.FAX_INCOMPLETE if incomplete else _abi.FAX_OK,
                 header=described.header)
