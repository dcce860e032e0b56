"""The conversion engine through its C face (libpavoengine, include/pavocals/pavoengine.h):
its records as ctypes sees them, its calls, and what a call's outcome tells, said the Python
way: warnings as warnings, a failure as an exception.

The records mirror pavoengine.h field for field; the tests compile a C program against it and
compare every size, offset and constant.
"""

import ctypes
import dataclasses
import errno
import os
import warnings

from . import _abi
from ._errors import IncompleteImageWarning, PavocalsError
from ._library import engine_library
from ._records import PROBLEMS

# What a call returns, and an outcome's status.
PAVO_DONE = 1
PAVO_INCOMPLETE = 2
PAVO_FAILED = -1000
PAVO_ERR_REQUEST = -1001
PAVO_ERR_EXISTS = -1002
PAVO_ERR_NO_MEMORY = -1003

PAVO_MAX_DPI = 65535
PAVO_DEFAULT_QUALITY = 90
PAVO_HEADER_BYTES = 2048

# How messages name the limit of max_pixels.
MAX_PIXELS_NAME = b"max_pixels"
TEXT_ENCODING = "utf-8"


class PavoRecord(ctypes.Structure):
    _fields_ = [("keyword", ctypes.c_char_p), ("value", ctypes.c_char_p)]


class PavoOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kind", ctypes.c_char_p),
        ("page", ctypes.c_int32),
        ("dpi", ctypes.c_double),
        ("autoOrient", ctypes.c_int32),
        ("force", ctypes.c_int32),
        ("strict", ctypes.c_int32),
        ("pdfa", ctypes.c_int32),
        ("maxPixels", ctypes.c_uint64),
        ("maxPixelsName", ctypes.c_char_p),
        ("threads", ctypes.c_uint32),
        ("header", ctypes.POINTER(PavoRecord)),
        ("headerCount", ctypes.c_int32),
        ("fit", ctypes.c_int32),
        ("scale", ctypes.c_int32),
        ("threshold", ctypes.c_int32),
        ("quality", ctypes.c_int32),
        ("password", ctypes.c_char_p),
        ("manifest", ctypes.c_char_p),
        ("verify", ctypes.c_int32),
    ]


class PavoOutput(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("path", ctypes.c_char_p),
        ("fd", ctypes.c_int32),
        ("name", ctypes.c_char_p),
    ]


class PavoImage(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bytesPerLine", ctypes.c_int32),
        ("bits", ctypes.POINTER(ctypes.c_uint8)),
        ("xDpi", ctypes.c_double),
        ("yDpi", ctypes.c_double),
        ("viewPerspective", ctypes.c_int32),
        ("records", ctypes.c_char_p),
        ("recordPairs", ctypes.POINTER(PavoRecord)),
        ("recordPairCount", ctypes.c_int32),
        ("name", ctypes.c_char_p),
    ]


class PavoFailure(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("file", ctypes.c_char_p),
        ("page", ctypes.c_int32),
        ("text", ctypes.c_char_p),
        ("code", ctypes.c_int32),
        ("headerSet", ctypes.c_int32),
        ("recordsResult", ctypes.c_int32),
    ]


class PavoWarning(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("file", ctypes.c_char_p),
        ("text", ctypes.c_char_p),
        ("code", ctypes.c_int32),
    ]


class PavoPage(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kind", ctypes.c_char_p),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("xDpi", ctypes.c_double),
        ("yDpi", ctypes.c_double),
        ("viewPerspective", ctypes.c_int32),
        ("incomplete", ctypes.c_int32),
        ("pages", ctypes.c_int32),
    ]


class PavoGrey(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("pixels", ctypes.POINTER(ctypes.c_uint8)),
        ("xDpi", ctypes.c_double),
        ("yDpi", ctypes.c_double),
        ("viewPerspective", ctypes.c_int32),
        ("incomplete", ctypes.c_int32),
    ]


class PavoKind(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("name", ctypes.c_char_p),
        ("extension", ctypes.c_char_p),
        ("extensions", ctypes.c_char_p * 2),
        ("formatName", ctypes.c_char_p),
        ("formatCode", ctypes.c_int32),
        ("maxWidth", ctypes.c_int32),
        ("maxHeight", ctypes.c_int32),
        ("lowDpi", ctypes.c_double),
        ("highDpi", ctypes.c_double),
        ("leastDpi", ctypes.c_double),
        ("unknownDpi", ctypes.c_int32),
        ("reads", ctypes.c_int32),
        ("writesBilevel", ctypes.c_int32),
        ("holdsGrey", ctypes.c_int32),
        ("document", ctypes.c_int32),
        ("setsHeader", ctypes.c_int32),
        ("carriesRecords", ctypes.c_int32),
        ("oneResolution", ctypes.c_int32),
        ("wholeBytes", ctypes.c_int32),
        ("keepsViewPerspective", ctypes.c_int32),
        ("copiesG4", ctypes.c_int32),
    ]


RECORDS = (PavoRecord, PavoOptions, PavoOutput, PavoImage, PavoFailure, PavoWarning, PavoPage,
           PavoGrey, PavoKind)

_Outcome = ctypes.c_void_p
_OutcomeOut = ctypes.POINTER(ctypes.c_void_p)


def declare(library):
    """Gives the C face's calls their types."""
    calls = {
        "pavoKindCount": ([], ctypes.c_int32),
        "pavoKindAt": ([ctypes.c_int32, ctypes.POINTER(PavoKind)], ctypes.c_int32),
        "pavoKindNamed": ([ctypes.c_char_p], ctypes.c_int32),
        "pavoKindOfPath": ([ctypes.c_char_p], ctypes.c_int32),
        "pavoKindOfFormat": ([ctypes.c_int32], ctypes.c_int32),
        "pavoCoveringBox": ([ctypes.c_int64] * 4, ctypes.c_int32),
        "pavoModuleResultText": ([ctypes.c_int32], ctypes.c_char_p),
        "pavoCodecResultText": ([ctypes.c_int32], ctypes.c_char_p),
        "pavoResultText": ([ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32], ctypes.c_int32),
        "pavoDefaultOptions": ([ctypes.POINTER(PavoOptions)], ctypes.c_int32),
        "pavoCheck": ([ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(PavoOptions),
                       _OutcomeOut], ctypes.c_int32),
        "pavoConvert": ([ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32,
                         ctypes.POINTER(PavoOutput), ctypes.POINTER(PavoOptions), _OutcomeOut],
                        ctypes.c_int32),
        "pavoConvertImage": ([ctypes.POINTER(PavoImage), ctypes.POINTER(PavoOutput),
                              ctypes.POINTER(PavoOptions), _OutcomeOut], ctypes.c_int32),
        "pavoConvertIntoFolder": ([ctypes.c_char_p, ctypes.c_char_p,
                                   ctypes.POINTER(PavoOptions), _OutcomeOut], ctypes.c_int32),
        "pavoPreview": ([ctypes.c_char_p, ctypes.POINTER(PavoOptions), _OutcomeOut],
                        ctypes.c_int32),
        "pavoOutcomeStatus": ([_Outcome], ctypes.c_int32),
        "pavoOutcomeFailure": ([_Outcome, ctypes.POINTER(PavoFailure)], ctypes.c_int32),
        "pavoOutcomeWarningCount": ([_Outcome], ctypes.c_int32),
        "pavoOutcomeWarning": ([_Outcome, ctypes.c_int32, ctypes.POINTER(PavoWarning)],
                               ctypes.c_int32),
        "pavoOutcomePageCount": ([_Outcome], ctypes.c_int32),
        "pavoOutcomePage": ([_Outcome, ctypes.c_int32, ctypes.POINTER(PavoPage)],
                            ctypes.c_int32),
        "pavoOutcomeWrittenCount": ([_Outcome], ctypes.c_int32),
        "pavoOutcomeWritten": ([_Outcome, ctypes.c_int32], ctypes.c_char_p),
        "pavoOutcomeSkippedCount": ([_Outcome], ctypes.c_int32),
        "pavoOutcomeSkipped": ([_Outcome, ctypes.c_int32], ctypes.c_char_p),
        "pavoOutcomeGrey": ([_Outcome, ctypes.POINTER(PavoGrey)], ctypes.c_int32),
        "pavoOutcomeNext": ([_Outcome], _Outcome),
        "pavoOutcomeFree": ([_Outcome], None),
    }
    for name, (arguments, result) in calls.items():
        call = getattr(library, name)
        call.argtypes = arguments
        call.restype = result


def _engine():
    return engine_library(declare)


def _text(raw):
    return os.fsdecode(raw) if raw is not None else ""


def _sized(record_type):
    record = record_type()
    record.size = ctypes.sizeof(record_type)
    return record


# --- Texts and kinds ------------------------------------------------------------------------

def module_result_text(code):
    """The module's sentence for a result code (fltResultText), or None."""
    text = _engine().pavoModuleResultText(code)
    return text.decode("ascii") if text is not None else None


def codec_result_text(code):
    """The codec's sentence for a result code (faxResultText), or None."""
    text = _engine().pavoCodecResultText(code)
    return text.decode("ascii") if text is not None else None


def result_text(code):
    """The sentence a host shows for any result code: the module's, the codec's, or the number."""
    engine = _engine()
    needed = engine.pavoResultText(code, None, 0)
    buffer = ctypes.create_string_buffer(needed + 1)
    engine.pavoResultText(code, buffer, len(buffer))
    return buffer.value.decode("ascii")


def _flag(value):
    return bool(value)


@dataclasses.dataclass(frozen=True)
class Kind:
    """A kind of file, a row of the engine's one table of kinds."""

    name: str
    extension: str  # a converted file's in a folder
    extensions: tuple  # the output extensions that ask for it
    format_name: object  # what info calls it; None for the module's kinds
    format_code: int  # the module's FMT_* for its kinds; 0 for the others
    max_width: int  # 0: no limit of its own
    max_height: int
    dpi_range: object  # (low, high, least) it stores, or None: rounded to its bands
    unknown_dpi: int
    reads: bool
    writes_bilevel: bool
    holds_grey: bool
    document: bool
    sets_header: bool
    carries_records: bool
    one_resolution: bool
    whole_bytes: bool
    keeps_view_perspective: bool
    copies_g4: bool


def kinds():
    """The engine's kinds, in the table's order."""
    engine = _engine()
    table = []
    for index in range(engine.pavoKindCount()):
        row = _sized(PavoKind)
        if engine.pavoKindAt(index, ctypes.byref(row)) != PAVO_DONE:
            raise ImportError("pavocals: the engine's kind table cannot be read")
        table.append(Kind(
            name=_text(row.name), extension=_text(row.extension),
            extensions=tuple(_text(e) for e in row.extensions if e is not None),
            format_name=_text(row.formatName) if row.formatName is not None else None,
            format_code=row.formatCode, max_width=row.maxWidth, max_height=row.maxHeight,
            dpi_range=(row.lowDpi, row.highDpi, row.leastDpi) if row.highDpi else None,
            unknown_dpi=row.unknownDpi, reads=_flag(row.reads),
            writes_bilevel=_flag(row.writesBilevel), holds_grey=_flag(row.holdsGrey),
            document=_flag(row.document), sets_header=_flag(row.setsHeader),
            carries_records=_flag(row.carriesRecords), one_resolution=_flag(row.oneResolution),
            whole_bytes=_flag(row.wholeBytes),
            keeps_view_perspective=_flag(row.keepsViewPerspective),
            copies_g4=_flag(row.copiesG4)))
    return table


def covering_box(width, height, wanted_width, wanted_height):
    """The largest whole box whose reduction of the image still covers the wanted size, as the
    engine chooses a preview's boxes."""
    return _engine().pavoCoveringBox(width, height, wanted_width, wanted_height)


def kind_of_format(format_code):
    """The module's kind of a format code fltInfo reported, by name."""
    engine = _engine()
    row = _sized(PavoKind)
    engine.pavoKindAt(engine.pavoKindOfFormat(format_code), ctypes.byref(row))
    return _text(row.name)


# --- Requests -------------------------------------------------------------------------------

def _encoded(text):
    return os.fsencode(text) if text is not None else None


class Options:
    """A PavoOptions record and what its pointers point to, kept alive together."""

    def __init__(self, kind=None, page=None, dpi=None, auto_orient=False, force=False,
                 strict=False, pdfa=False, max_pixels=None, threads=0, header=(), fit=None,
                 scale=None, threshold=False, quality=None, password=None, manifest=None,
                 verify=False):
        record = _sized(PavoOptions)
        _engine().pavoDefaultOptions(ctypes.byref(record))
        self._kind = kind.encode("ascii") if kind else None
        record.kind = self._kind
        record.page = page or 0
        record.dpi = float(dpi) if dpi is not None else 0.0
        record.autoOrient, record.force = int(bool(auto_orient)), int(bool(force))
        record.strict, record.pdfa = int(bool(strict)), int(bool(pdfa))
        record.maxPixels = max_pixels or 0
        record.maxPixelsName = MAX_PIXELS_NAME
        record.threads = threads
        self.header = list(header)
        self._records, self._keep = record_array(self.header)
        record.header = self._records
        record.headerCount = len(self.header)
        record.fit, record.scale = fit or 0, scale or 0
        record.threshold = int(bool(threshold))
        record.quality = quality or 0
        # Bytes as given, or text in UTF-8: a PDF's password is its bytes.
        self._password = password.encode("utf-8") if isinstance(password, str) else password
        record.password = self._password
        self._manifest = _encoded(os.fspath(manifest)) if manifest is not None else None
        record.manifest = self._manifest
        record.verify = int(bool(verify))
        self.record = record


def record_array(pairs):
    """(keyword, value) pairs of str as a PavoRecord array, and the bytes it points to."""
    keep = [(keyword.encode("latin-1"), value.encode("latin-1")) for keyword, value in pairs]
    array = (PavoRecord * max(1, len(keep)))()
    for k, (keyword, value) in enumerate(keep):
        array[k].keyword, array[k].value = keyword, value
    return array, keep


def output_record(path=None, fd=-1, name=None):
    record = _sized(PavoOutput)
    record.path = _encoded(path)
    record.fd = fd
    record.name = _encoded(name)
    return record


# --- Outcomes -------------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Said:
    file: str
    text: str
    code: int


@dataclasses.dataclass(frozen=True)
class Failure:
    file: str
    page: int  # from 1; 0: none named
    text: str
    code: int
    header_set: int  # the index of the header record it is about, or -1
    records_result: int


@dataclasses.dataclass(frozen=True)
class PageFacts:
    kind: str
    width: int
    height: int
    x_dpi: float
    y_dpi: float
    view_perspective: int
    incomplete: bool
    pages: int


@dataclasses.dataclass
class Outcome:
    """What one call said, read from the C face's outcome."""

    status: int
    failure: object
    warnings: list
    pages: list
    written: list
    grey: object = None
    skipped: list = dataclasses.field(default_factory=list)  # (pixels bytes, width, height, x_dpi, y_dpi, view perspective)


def _read(engine, handle):
    status = engine.pavoOutcomeStatus(handle)
    failure = None
    said = _sized(PavoFailure)
    if engine.pavoOutcomeFailure(handle, ctypes.byref(said)) == PAVO_DONE:
        failure = Failure(_text(said.file), said.page, _text(said.text), said.code,
                          said.headerSet, said.recordsResult)
    notices = []
    for index in range(engine.pavoOutcomeWarningCount(handle)):
        notice = _sized(PavoWarning)
        engine.pavoOutcomeWarning(handle, index, ctypes.byref(notice))
        notices.append(Said(_text(notice.file), _text(notice.text), notice.code))
    pages = []
    for index in range(engine.pavoOutcomePageCount(handle)):
        page = _sized(PavoPage)
        engine.pavoOutcomePage(handle, index, ctypes.byref(page))
        pages.append(PageFacts(_text(page.kind), page.width, page.height, page.xDpi, page.yDpi,
                               page.viewPerspective, bool(page.incomplete), page.pages))
    written = [_text(engine.pavoOutcomeWritten(handle, index))
               for index in range(engine.pavoOutcomeWrittenCount(handle))]
    skipped = [_text(engine.pavoOutcomeSkipped(handle, index))
               for index in range(engine.pavoOutcomeSkippedCount(handle))]
    grey = None
    image = _sized(PavoGrey)
    if engine.pavoOutcomeGrey(handle, ctypes.byref(image)) == PAVO_DONE:
        size = image.width * image.height
        grey = (ctypes.string_at(image.pixels, size) if size else b"", image.width,
                image.height, image.xDpi, image.yDpi, image.viewPerspective)
    return Outcome(status, failure, notices, pages, written, grey, skipped)


def _outcomes(call):
    """Runs a call of the C face that makes outcomes; the outcomes it made, each read, then
    freed."""
    engine = _engine()
    handle = ctypes.c_void_p()
    status = call(engine, ctypes.byref(handle))
    if not handle.value:
        raise MemoryError(f"pavocals: no memory for a conversion's outcome ({status})")
    try:
        read, at = [], handle.value
        while at:
            read.append(_read(engine, at))
            at = engine.pavoOutcomeNext(at)
        return read
    finally:
        engine.pavoOutcomeFree(handle)


def check(output, inputs, options):
    return _outcomes(lambda engine, handle: engine.pavoCheck(
        _encoded(output), inputs, ctypes.byref(options.record), handle))[0]


def convert(inputs, output, options):
    names = [os.fsencode(name) for name in inputs]
    array = (ctypes.c_char_p * max(1, len(names)))(*names)
    return _outcomes(lambda engine, handle: engine.pavoConvert(
        array, len(names), ctypes.byref(output), ctypes.byref(options.record), handle))[0]


def convert_image(image, output, options):
    return _outcomes(lambda engine, handle: engine.pavoConvertImage(
        ctypes.byref(image), ctypes.byref(output), ctypes.byref(options.record), handle))[0]


def convert_into_folder(source, folder, options):
    return _outcomes(lambda engine, handle: engine.pavoConvertIntoFolder(
        os.fsencode(source), os.fsencode(folder), ctypes.byref(options.record), handle))


def preview(source, options):
    return _outcomes(lambda engine, handle: engine.pavoPreview(
        os.fsencode(source), ctypes.byref(options.record), handle))[0]


# --- What an outcome says, the Python way ---------------------------------------------------

def _shown(file, names):
    return names.get(file, file)


def tell(outcome, names=None, header=(), stacklevel=3):
    """Gives the outcome's warnings as warnings (an incomplete image as IncompleteImageWarning)
    and raises for its failure: ValueError for a request that cannot be done (a header record
    that cannot be set names its key), FileExistsError for an output kept, PavocalsError for
    anything else, with its code, reason, file and page. ``names`` gives the names the host
    knows for files the engine was given under others (a stream's)."""
    names = names or {}
    for notice in outcome.warnings:
        category = IncompleteImageWarning if notice.code == _abi.FAX_INCOMPLETE else UserWarning
        warnings.warn(category(f"{_shown(notice.file, names)}: {notice.text}"),
                      stacklevel=stacklevel)
    failure = outcome.failure
    if failure is None:
        return
    file = _shown(failure.file, names)
    if 0 <= failure.header_set < len(header):
        keyword = header[failure.header_set][0]
        problem = PROBLEMS.get(failure.records_result, failure.text)
        raise ValueError(f"{file}: header record {keyword!r} {problem}")
    if failure.code == PAVO_ERR_REQUEST:
        raise ValueError(f"{file}: {failure.text}" if file else failure.text)
    if failure.code == PAVO_ERR_EXISTS:
        raise FileExistsError(errno.EEXIST, "the output exists", file)
    raise PavocalsError(file, failure.code or None, failure.text,
                        page=failure.page or None)
