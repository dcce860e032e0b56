"""Conversions and saves, each one call of the engine as the command makes it: the inputs read
by their content, the stages, the G4 copies, documents of pages, and every output written under
a temporary name in its folder and renamed when complete (links followed, a replaced file's
mode and owner kept, never a file that is not regular)."""

import contextlib
import ctypes
import dataclasses
import os

import numpy as np

from . import _engine
from ._checks import DEFAULT_MAX_PIXELS, check_threads
from ._image import as_image
from ._kinds import OUTPUT_KINDS
from ._records import Header, check_records
from ._sources import display_name, is_stream, readable_name, writable_descriptor

__all__ = ["OUTPUT_KINDS", "Conversion", "PageRead", "convert", "save"]


def _number(value):
    """A resolution as Python shows it: a whole number as an int."""
    return int(value) if float(value).is_integer() else value


@dataclasses.dataclass(frozen=True)
class PageRead:
    """What a conversion read of one page, before it changed anything: its kind, size,
    resolution (``dpi`` across, ``dpi_y`` down; 0 for none), view perspective, whether the
    codec decoded only part of it, and the pages of its input."""

    kind: str
    width: int
    height: int
    dpi: float
    dpi_y: float
    view_perspective: int
    incomplete: bool
    pages: int


@dataclasses.dataclass(frozen=True)
class Conversion:
    """What a conversion did: ``read``, each page read in order (a document's every page);
    ``outputs``, the files written; ``incomplete``, whether an image was incomplete (written,
    the rest of it white); ``skipped``, the outputs not written again because their manifest
    lines still hold. ``kind``, ``width``, ``height``, ``dpi``, ``view_perspective`` and
    ``pages`` are the first page's."""

    read: tuple
    outputs: tuple
    incomplete: bool
    skipped: tuple = ()

    def _first(self, name):
        return getattr(self.read[0], name) if self.read else None

    kind = property(lambda self: self._first("kind"))
    width = property(lambda self: self._first("width"))
    height = property(lambda self: self._first("height"))
    dpi = property(lambda self: self._first("dpi"))
    view_perspective = property(lambda self: self._first("view_perspective"))
    pages = property(lambda self: self._first("pages"))

    def __repr__(self):
        if not self.read:
            return f"<pavocals.Conversion to {', '.join(self.outputs) or 'a stream'}>"
        first = self.read[0]
        more = f" and {len(self.read) - 1} more" if len(self.read) > 1 else ""
        incomplete = ", incomplete" if self.incomplete else ""
        written = ", ".join(self.outputs) or "a stream"
        dpi = _shown_dpi(first.dpi) if first.dpi == first.dpi_y else \
            f"{_shown_dpi(first.dpi)} x {_shown_dpi(first.dpi_y)}"
        return (f"<pavocals.Conversion {first.kind} {first.width} x {first.height}, "
                f"{dpi} dpi, view perspective {first.view_perspective}{more}"
                f"{incomplete} -> {written}>")


def _shown_dpi(dpi):
    """A resolution as the engine writes it in text: a fraction to four decimals."""
    return f"{dpi:.4f}".rstrip("0").rstrip(".")


def conversion_of(outcome):
    read = tuple(PageRead(page.kind, page.width, page.height, _number(page.x_dpi),
                          _number(page.y_dpi), page.view_perspective, page.incomplete,
                          page.pages) for page in outcome.pages)
    return Conversion(read, tuple(outcome.written), outcome.status == _engine.PAVO_INCOMPLETE,
                      tuple(outcome.skipped))


def _positive(name, value):
    if value is not None and (int(value) != value or value < 1):
        raise ValueError(f"{name} is a whole number of at least 1, not {value}")
    return int(value) if value is not None else None


def check_dpi(dpi):
    if dpi is not None and not 0 < dpi <= _engine.PAVO_MAX_DPI:
        raise ValueError(f"a resolution is 1 to {_engine.PAVO_MAX_DPI} dpi, not {dpi}")


def options(to=None, force=False, auto_orient=False, dpi=None, strict=False, threads=0,
            max_pixels=DEFAULT_MAX_PIXELS, fit=None, scale=None, threshold=False, quality=None,
            header=None, page=None, pdfa=False, password=None, manifest=None, verify=False):
    """The engine's options for the keyword arguments of convert, checked as Python sees them;
    the engine checks what they ask for."""
    if password is not None and not isinstance(password, (str, bytes)):
        raise TypeError("password is str or bytes")
    check_threads(threads)
    check_dpi(dpi)
    if max_pixels is not None and max_pixels < 1:
        raise ValueError(f"max_pixels is a number of pixels of at least 1, not {max_pixels}")
    return _engine.Options(
        kind=to, page=_positive("page", page), dpi=dpi, auto_orient=auto_orient, force=force,
        strict=strict, pdfa=pdfa, max_pixels=max_pixels, threads=threads,
        header=check_records(header or {}), fit=_positive("fit", fit),
        scale=_positive("scale", scale), threshold=threshold,
        quality=_positive("quality", quality), password=password, manifest=manifest,
        verify=verify)


def check(output, to=None, inputs=1, **asked):
    """Raises ValueError when a conversion cannot be asked for so, before any file is touched."""
    chosen = options(to=to, **asked)
    _engine.tell(_engine.check(output, inputs, chosen), header=chosen.header)


def _inputs(source):
    """The inputs given: one file or stream, or a list of them."""
    if isinstance(source, (list, tuple)):
        if not source:
            raise ValueError("no input given")
        return list(source)
    return [source]


@contextlib.contextmanager
def _output(target):
    """The engine's output record for a name or a binary stream, and the name it says."""
    if is_stream(target):
        shown = display_name(target)
        name = getattr(target, "name", None)
        with writable_descriptor(target) as fd:
            yield _engine.output_record(
                fd=fd, name=os.fsdecode(name) if isinstance(name, (str, bytes)) else shown)
        return
    path = os.fspath(target)
    yield _engine.output_record(path=path)


def convert(source, output, to=None, force=False, auto_orient=False, dpi=None, strict=False,
            threads=0, max_pixels=DEFAULT_MAX_PIXELS, fit=None, scale=None, threshold=False,
            quality=None, header=None, page=None, pdfa=False, password=None, manifest=None,
            verify=False):
    """Converts as ``pavocals convert`` does, through the same engine, and returns a Conversion:
    what was read, what was written.

    ``source`` is a file's name or a binary stream, or a list of them for one PDF or TIFF of
    their pages; inputs are read by their content. ``output`` is a name or a binary stream;
    ``to`` names its kind (cals1, cals2, tiledg4, pbm, png, tiff, pdf, jpeg), else the extension
    decides. A PDF or TIFF output takes every page of a document input; ``page=N`` (from 1)
    picks one for any kind, and a page beyond the count is an error with nothing written. An
    existing output is kept (FileExistsError) unless ``force``. An incomplete input is written
    with an IncompleteImageWarning (``incomplete`` is True), or refused with ``strict=True`` and
    nothing written. ``auto_orient`` turns the pixels upright. ``fit=N`` (the larger side N) or
    ``scale=N`` (boxes of N x N) write a grey preview; PNG and JPEG (``quality``, default 90)
    hold it, the other kinds take it with ``threshold=True``. ``header`` sets records of a CALS,
    TIFF, PNG or PDF output over the input's, which those outputs carry.
    ``pdfa=True`` makes a PDF PDF/A-2b. ``password`` (str or bytes) opens encrypted PDF inputs;
    it is named in no message. ``manifest`` names the migration's record, a file of JSON Lines
    to which a line is appended for each page written, the same lines the command's
    ``--manifest`` writes; an output whose lines still hold is not written again (it is in
    ``skipped``). ``verify=True`` reads each output back before it is named and fails, keeping
    nothing, when its pixels are not those it should hold. Warnings are Python warnings; a failure raises
    PavocalsError naming its file and page, and a request that cannot be done ValueError."""
    chosen = options(to=to, force=force, auto_orient=auto_orient, dpi=dpi, strict=strict,
                     threads=threads, max_pixels=max_pixels, fit=fit, scale=scale,
                     threshold=threshold, quality=quality, header=header, page=page, pdfa=pdfa,
                     password=password, manifest=manifest, verify=verify)
    sources = _inputs(source)
    with contextlib.ExitStack() as opened:
        names, shown = [], {}
        for given in sources:
            name = os.fspath(opened.enter_context(readable_name(given))) \
                if is_stream(given) else os.fspath(given)
            shown[os.fsdecode(name)] = display_name(given)
            names.append(name)
        with _output(output) as target:
            outcome = _engine.convert(names, target, chosen)
            _engine.tell(outcome, shown, chosen.header)
    return conversion_of(outcome)


def _image_record(image, shown):
    """The engine's record of an Image, and what its pointers point to."""
    bits = image.bits
    if not (bits.flags.c_contiguous and bits.flags.writeable):
        bits = np.ascontiguousarray(bits).copy()
    record = _engine._sized(_engine.PavoImage)
    record.width, record.height = image.width, image.height
    record.bytesPerLine = bits.shape[1]
    record.bits = ctypes.cast(bits.ctypes.data, ctypes.POINTER(ctypes.c_uint8))
    record.xDpi = record.yDpi = float(image.dpi)
    record.viewPerspective = int(image.view_perspective)
    keep = [bits]
    own = getattr(image, "header", None)
    if isinstance(own, Header):
        # Records read from a file go in as they stood, as the command carries them.
        raw = b"".join(own.records)
        keep.append(raw)
        record.records = raw
    elif own:
        pairs = [(str(key), str(value)) for key, value in dict(own).items()
                 if _latin1(key) and _latin1(value)]
        array, encoded = _engine.record_array(pairs)
        keep += [array, encoded]
        record.recordPairs, record.recordPairCount = array, len(pairs)
    name = os.fsencode(shown)
    keep.append(name)
    record.name = name
    return record, keep


def _latin1(text):
    try:
        str(text).encode("latin-1")
    except UnicodeEncodeError:
        return False
    return True


def save(target, image, kind=None, dpi=None, view_perspective=None, threads=0, overwrite=True,
         header=None):
    """Writes an image as any kind the engine writes: CALS Type 1 (``"cals1"``), CALS Type 2
    (``"cals2"``), tiled G4 (``"tiledg4"``), ``"pbm"``, ``"png"``, ``"tiff"``, a one-page
    ``"pdf"`` or a ``"jpeg"`` of it; without ``kind`` the extension decides (.cal, .cals: Type 1;
    .tg4, .pbm, .png, .tif, .pdf, .jpg).

    ``image`` is a pavocals.Image, a 2-dimensional array (any true value black) or a Pillow
    image. ``dpi`` and ``view_perspective`` default to the image's own (CALS, tiled G4 and PDF
    write 200 dpi when it has none). A file is written under a temporary name in its folder and
    renamed when complete, so there is never a half-written file under ``target``; with
    ``overwrite=False`` an existing file is kept and FileExistsError raised. ``target`` may also
    be a binary stream, which gets the file's bytes (``kind`` then comes from its name, if it
    has one).

    ``header`` sets records of a CALS or PDF output, a mapping of keyword to value such as
    ``{"srcdocid": "DOC-1"}``, over the records of the image's own ``header`` (a loaded image
    carries its file's): a keyword's record is written over, a new keyword takes a blank
    record. rtype, rorient, rpelcnt and rdensty cannot be set; a record must fit in 128
    printable ASCII characters as "keyword: value". TIFF, PNG and PDF keep the image's records
    as a conversion carries them."""
    check_threads(threads)
    check_dpi(dpi)
    shown = display_name(target)
    image = as_image(shown, image)
    if dpi is not None or view_perspective is not None:
        image = _with_facts(image, dpi, view_perspective)
    chosen = _engine.Options(kind=kind, force=overwrite, threads=threads,
                             header=check_records(header or {}))
    record, keep = _image_record(image, shown)
    with _output(target) as output:
        outcome = _engine.convert_image(record, output, chosen)
        del keep
        _engine.tell(outcome, header=chosen.header)


def _with_facts(image, dpi, view_perspective):
    """The image with the resolution and view perspective a save gives it (no pixel copied)."""
    import copy

    given = copy.copy(image)
    if dpi is not None:
        given.dpi = dpi
    if view_perspective is not None:
        given.view_perspective = view_perspective
    return given
