"""The module as this package hosts it: fltInfo, fltLoad and fltSave through ctypes, the file
of fltInfo opened with the kernel's KernOpen, the raster in this process's memory. A file is
given by name or as a binary stream."""

import ctypes
import os
import warnings

from . import _abi, _pdf
from ._checks import (DEFAULT_MAX_PIXELS, check_readable, check_size, check_threads,
                      encoded_name)
from ._errors import IncompleteImageWarning, PavocalsError
from ._files import output_exists, rename_into_place, temporary_beside
from ._image import Image, Info, allocate_raster, as_image
from ._kinds import (DEFAULT_DPI, KINDS, check_dpi, check_kind, fit_for_kind, kind_of_format,
                     kind_of_path)
from ._library import libraries
from ._records import (check_records, fits_record, is_fixed, own_records, read_records,
                       set_records, without_keywords)
from ._orientation import check_view_perspective, view_perspective_or_upright
from ._sources import display_name, is_stream, readable_name, writable_name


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
        kind=kind_of_format(record.formatCode),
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


def save_raster(path, bits, width, height, dpi, view_perspective, format_code, threads):
    """fltSave of a raster to the named file as it is; the module writes over an existing file
    without truncating it, so this is only for a fresh file."""
    raster = _raster_of(bits, width, height, dpi, view_perspective)
    request = _abi.SaveRequest(encoded_name(path), ctypes.pointer(raster), 1, format_code,
                               threads, 0, 0)
    return libraries().module.fltSave(ctypes.byref(request))


def prepare_save(path, image, kind=None, dpi=None, view_perspective=None):
    """The checks and the raster of a save, before any file is touched."""
    name = os.fsdecode(path)
    kind = kind or kind_of_path(path)
    check_kind(name, kind)
    image = as_image(path, image)
    if view_perspective is None:
        view_perspective = image.view_perspective
    check_view_perspective(view_perspective)
    if dpi is None:
        dpi = image.dpi if image.dpi > 0 else DEFAULT_DPI
    dpi = int(dpi)
    check_dpi(dpi)
    bits, width, height = fit_for_kind(name, image, kind, view_perspective)
    return kind, bits, width, height, dpi, view_perspective


def _save_checked(name, target, bits, width, height, dpi, view_perspective, kind, threads,
                  records=([], ())):
    result = save_raster(target, bits, width, height, dpi, view_perspective, KINDS[kind],
                         threads)
    if result != _abi.FLT_SUCCESS:
        raise PavocalsError(name, result)
    items, carried = records
    set_records(target, items, name, carried)


def save_pdf(target, image, dpi=None, view_perspective=None, threads=0, overwrite=True,
             header=None):
    """A one-page PDF of the image, its G4 stream coded by the module; the page shows the view
    perspective upright and is sized from the resolution (200 dpi when there is none). The
    image's CALS header records, with ``header``'s set over them, go into its XMP metadata."""
    shown = display_name(target)
    image = as_image(shown, image)
    if view_perspective is None:
        view_perspective = image.view_perspective
    check_view_perspective(view_perspective)
    dpi = int(image.dpi if dpi is None else dpi)
    if dpi:
        check_dpi(dpi)
    bits, width, height = fit_for_kind(shown, image, "cals1", 1)
    records = _pdf.page_records(getattr(image, "header", None),
                                (width, height, view_perspective, dpi),
                                check_records(header or {}), shown)
    page = _pdf.coded_page(bits, width, height, dpi, view_perspective, threads, save_raster,
                           KINDS["cals1"], records)
    if not isinstance(page, _pdf.Page):
        raise PavocalsError(shown, page)
    _pdf.write_document(target, [page], overwrite)


CALS_KINDS = ("cals1", "cals2")


def header_for_save(name, image, kind, header):
    """The records a save sets, checked: those of the image's own header (but the image's
    size, resolution, view perspective and kind, which the save writes) and over them
    ``header``'s, as (items set, records carried as they stood). A header for a tiled G4
    file, or a record no header can hold, is a ValueError."""
    if header is not None and kind not in CALS_KINDS:
        raise ValueError(f"{os.fsdecode(name)}: a {kind} file has no CALS header to set")
    if kind not in CALS_KINDS:
        return [], ()
    given = check_records(header or {})
    own = getattr(image, "header", None) or {}
    named = dict(given)
    # Those given first, so that the image's own never take the room they need.
    items = [(key, value, True) for key, value in given]
    as_they_stood = own_records(own)
    if as_they_stood is not None:
        # Records read from a file go in as the command carries them, in their places; those
        # of a keyword given are the given ones' to write.
        return items, without_keywords(as_they_stood, named)
    # The image's own records go where they fit; a hostile one that cannot is left behind.
    return items + [(key, value, False) for key, value in own.items()
                    if key not in named and not is_fixed(key) and fits_record(key, value)], ()


def save(target, image, kind=None, dpi=None, view_perspective=None, threads=0, overwrite=True,
         header=None):
    """Writes an image as CALS Type 1 (``"cals1"``), CALS Type 2 (``"cals2"``), tiled G4
    (``"tiledg4"``) or a one-page PDF of its G4 stream (``"pdf"``); without ``kind`` the
    extension decides (.cal, .cals: Type 1; .tg4; .pdf).

    ``image`` is a pavocals.Image, a 2-dimensional array (any true value black) or a Pillow
    image. ``dpi`` and ``view_perspective`` default to the image's own (200 dpi when it has
    none). A file is written under a temporary name in its folder and renamed when complete,
    so there is never a half-written file under ``target``; with ``overwrite=False`` an
    existing file is kept and FileExistsError raised. ``target`` may also be a binary stream,
    which gets the file's bytes (``kind`` then comes from its name, if it has one).

    ``header`` sets records of a CALS file's header, a mapping of keyword to value such as
    ``{"srcdocid": "DOC-1"}``, over the records of the image's own ``header`` (a loaded image
    carries its file's): a keyword's record is written over, a new keyword takes a blank
    record. rtype, rorient, rpelcnt and rdensty cannot be set; a record must fit in 128
    printable ASCII characters as "keyword: value". A PDF keeps the records, the image's own
    with ``header``'s set over them (over the module's own header for the image when it has
    none), in its XMP metadata as the command does."""
    check_threads(threads)
    shown = display_name(target)
    if kind == "pdf" or (kind is None and not is_stream(target) and
                         os.path.splitext(os.fspath(target))[1].lower() == ".pdf"):
        save_pdf(target, image, dpi, view_perspective, threads, overwrite, header)
        return
    kind, bits, width, height, dpi, view_perspective = prepare_save(
        shown, image, kind, dpi, view_perspective)
    records = header_for_save(shown, image, kind, header)
    if is_stream(target):
        with writable_name(target) as name:
            _save_checked(shown, name, bits, width, height, dpi, view_perspective, kind,
                          threads, records)
        return
    if not overwrite and os.path.exists(target):
        raise output_exists(target)
    temporary = temporary_beside(target)
    try:
        _save_checked(target, temporary, bits, width, height, dpi, view_perspective, kind,
                      threads, records)
        rename_into_place(temporary, target, overwrite)
    finally:
        # Gone after a rename; after a link, the extra name goes.
        if os.path.lexists(temporary):
            os.unlink(temporary)
