"""The CALS header's records, read and set through the header records library
(libpavocalsheader), the one parser the module and the command read a header with.

A header is an ordered mapping of keyword to value, one entry a record that is not blank, in
the records' order; of two records of one keyword the first is kept. A keyword is the record's
first token and its value the rest of the record's text (up to a NUL, without the trailing
spaces). Bytes are decoded as Latin-1, so that every byte of a hostile record comes through.
"""

import collections.abc
import ctypes
import os

from ._library import header_library

RECORD_BYTES = 128
HEADER_RECORDS = 16
HEADER_BYTES = RECORD_BYTES * HEADER_RECORDS
BARE_DOCUMENT_BYTE = 0xA0
TEXT_ENCODING = "latin-1"

RECORDS_OK = 1
RECORDS_BAD_KEYWORD = -1
RECORDS_FIXED = -2
RECORDS_BAD_VALUE = -3
RECORDS_FULL = -4

# calsIdentifyBytes: a format code, 0 for none of the module's kinds, or one of these when the
# bytes leave it open; IDENTIFY_BYTES of them always suffice.
IDENTIFY_BYTES = 1408
IDENTIFY_MORE = -1
IDENTIFY_TYPE_MORE = -2

PAD_BYTE = b" "
KEYWORD_SEPARATOR = ": "
VALUE_NONE = "NONE"
SOURCE_DOCUMENT = "srcdocid"
FIGURE = "figid"
# TIFF's ImageDescription and a PDF's XMP hold the records one a line, joined by this.
LINE_BREAK = "\n"
# A PNG holds each record that is not blank in a tEXt chunk of this keyword and its place.
PNG_RECORD_KEYWORD = "CALS record {:02d}"
PRINTABLE = range(0x20, 0x7F)

# The records the image's size, resolution and view perspective and the output's kind write.
KEY_TYPE, KEY_ORIENT, KEY_PELCOUNT, KEY_DENSITY = 2, 3, 4, 5
FIXED_ROLES = (KEY_TYPE, KEY_ORIENT, KEY_PELCOUNT, KEY_DENSITY)

PROBLEMS = {
    RECORDS_BAD_KEYWORD: "is no keyword: one word of printable ASCII, without spaces, commas, "
                         "colons or semicolons",
    RECORDS_FIXED: "cannot be set: the image's size, resolution and view perspective and the "
                   "kind write it",
    RECORDS_BAD_VALUE: "does not fit a record: the keyword, ': ' and the value must be at most "
                       "128 printable ASCII characters",
    RECORDS_FULL: "finds no blank record left in the header",
}


class RecordParts(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "textLength", "keywordStart", "keywordLength", "valueStart", "valueLength", "role",
        "printable")]


def _declare(library):
    library.calsSplitRecord.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32,
                                        ctypes.POINTER(RecordParts)]
    library.calsSplitRecord.restype = ctypes.c_int32
    library.calsCheckRecord.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    library.calsCheckRecord.restype = ctypes.c_int32
    library.calsSetRecord.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    library.calsSetRecord.restype = ctypes.c_int32
    library.calsKeywordRole.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    library.calsKeywordRole.restype = ctypes.c_int32
    library.calsRecordsAreDefault.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    library.calsRecordsAreDefault.restype = ctypes.c_int32
    library.calsCarryRecords.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32,
                                         ctypes.POINTER(ctypes.c_int32)]
    library.calsCarryRecords.restype = ctypes.c_int32
    library.calsFormatHeader.argtypes = [ctypes.c_char_p] + [ctypes.c_int32] * 5
    library.calsFormatHeader.restype = ctypes.c_int32
    library.calsIdentifyBytes.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    library.calsIdentifyBytes.restype = ctypes.c_int32


def _library():
    return header_library(_declare)


class Header(collections.abc.Mapping):
    """The records of a header: an ordered read-only mapping of keyword to value, and
    ``records``, the records as they stood (each 128 bytes, in their places), which a save
    carries byte for byte."""

    def __init__(self, records):
        self.records = tuple(records)
        library = _library()
        found = {}
        for record in self.records:
            parts = _parts_of(record, library)
            if parts.keywordLength == 0:
                continue
            keyword = record[parts.keywordStart: parts.keywordStart + parts.keywordLength]
            value = record[parts.valueStart: parts.valueStart + parts.valueLength]
            found.setdefault(keyword.decode(TEXT_ENCODING), value.decode(TEXT_ENCODING))
        self._found = found

    def __getitem__(self, keyword):
        return self._found[keyword]

    def __iter__(self):
        return iter(self._found)

    def __len__(self):
        return len(self._found)

    def __repr__(self):
        return f"Header({self._found!r})"


def _parts_of(record, library=None):
    parts = RecordParts()
    (library or _library()).calsSplitRecord(record, len(record), 0, ctypes.byref(parts))
    return parts


def _padded(text):
    return bytes(text).ljust(RECORD_BYTES, PAD_BYTE)


def split_header(header):
    """A header's bytes as its sixteen records, each padded to 128 bytes where the bytes end."""
    header = bytes(header[:HEADER_BYTES])
    return tuple(_padded(header[at:at + RECORD_BYTES])
                 for at in range(0, HEADER_BYTES, RECORD_BYTES))


def records_of(header):
    """The Header of a header's bytes (the first 2048 bytes of a file), or None when they are
    no CALS header: a bare document, or a first record of no keyword the reader knows."""
    header = bytes(header[:HEADER_BYTES])
    if not header or header[0] == BARE_DOCUMENT_BYTE:
        return None
    records = split_header(header)
    if _parts_of(records[0]).role < 0:
        return None
    return Header(records)


def _text(record, parts):
    return record[:parts.textLength]


def _fits_record(text):
    return len(text) <= RECORD_BYTES and all(byte in PRINTABLE for byte in text)


def _latin1(text):
    try:
        return text.encode(TEXT_ENCODING)
    except UnicodeEncodeError:
        return None


def records_are_default(records):
    """Whether the records say no more than the module writes of its own."""
    library = _library()
    return all(library.calsRecordsAreDefault(record, 1) for record in records)


def unprintable_records(records):
    """How many records that are not blank hold a byte outside printable ASCII."""
    library = _library()
    return sum(1 for record in records
               if (parts := _parts_of(record, library)).keywordLength > 0 and not parts.printable)


def records_as_lines(records):
    """The records one a line, as TIFF's ImageDescription and a PDF's XMP hold them: each
    without its trailing spaces, a record of bytes outside printable ASCII as an empty line,
    the blank records at the end left out; "" for records without an rtype (or dtype)."""
    library = _library()
    split = [(record, _parts_of(record, library)) for record in records]
    if not any(parts.role == KEY_TYPE for _, parts in split):
        return ""
    while split and split[-1][1].textLength == 0:
        split.pop()
    return LINE_BREAK.join(_text(record, parts).decode("ascii") if parts.printable else ""
                           for record, parts in split)


def records_from_lines(text):
    """The sixteen records of lines as records_as_lines gives them, or None for text that is
    no such header: more than sixteen lines, a line no record holds, or no rtype."""
    raw = _latin1(text) if isinstance(text, str) else bytes(text)
    if raw is None:
        return None
    lines = raw.split(LINE_BREAK.encode("ascii"))
    if len(lines) > HEADER_RECORDS or not all(_fits_record(line) for line in lines):
        return None
    records = [_padded(line) for line in lines]
    library = _library()
    if not any(_parts_of(record, library).role == KEY_TYPE for record in records):
        return None
    return tuple(records + [_padded(b"")] * (HEADER_RECORDS - len(records)))


def records_from_document_name(name):
    """A DocumentName that fits the srcdocid record, as that one record; else None."""
    if _encoded(name) is None or not fits_record(SOURCE_DOCUMENT, name):
        return None
    return (_padded(f"{SOURCE_DOCUMENT}{KEYWORD_SEPARATOR}{name}".encode("ascii")),)


def png_record_keyword(number):
    """The tEXt keyword of the record in place ``number`` (0 to 15)."""
    return PNG_RECORD_KEYWORD.format(number + 1)


def png_texts(records):
    """The (keyword, text) of each PNG tEXt chunk the records take: one a record that is not
    blank and is printable ASCII, in place order; none when the records say no more than the
    module writes."""
    if records_are_default(records):
        return []
    library = _library()
    texts = []
    for number, record in enumerate(records[:HEADER_RECORDS]):
        parts = _parts_of(record, library)
        if parts.textLength and parts.printable:
            texts.append((png_record_keyword(number), _text(record, parts).decode("ascii")))
    return texts


def records_from_png_texts(texts):
    """The sixteen records of a PNG's text chunks (a mapping of keyword to text), or None when
    none of them is a record."""
    places = {png_record_keyword(number): number for number in range(HEADER_RECORDS)}
    records = [_padded(b"")] * HEADER_RECORDS
    found = False
    for keyword, text in texts.items():
        raw = _latin1(text) if isinstance(text, str) else None
        if keyword in places and raw is not None and _fits_record(raw):
            records[places[keyword]] = _padded(raw)
            found = True
    return tuple(records) if found else None


def record_value(records, keyword):
    """The value of the first record of the keyword, or None."""
    library = _library()
    wanted = keyword.encode("ascii")
    for record in records:
        parts = _parts_of(record, library)
        if record[parts.keywordStart: parts.keywordStart + parts.keywordLength] == wanted \
                and parts.keywordLength:
            return record[parts.valueStart: parts.valueStart + parts.valueLength].decode(
                TEXT_ENCODING)
    return None


def without_keywords(records, keywords):
    """The records with those of the named keywords blank."""
    library = _library()
    kept = []
    for record in records:
        parts = _parts_of(record, library)
        keyword = record[parts.keywordStart: parts.keywordStart + parts.keywordLength]
        named = parts.keywordLength and keyword.decode(TEXT_ENCODING) in keywords
        kept.append(_padded(b"") if named else record)
    return tuple(kept)


def tiff_tags(records):
    """The ImageDescription and DocumentName (None when not written) the records take."""
    if records_are_default(records):
        return None, None
    name = record_value(records, SOURCE_DOCUMENT)
    if not name or not fits_record(SOURCE_DOCUMENT, name):
        name = None
    return records_as_lines(records) or None, name


def records_from_tiff_tags(description, name):
    """The records of a TIFF's ImageDescription, failing that of its DocumentName; or None."""
    if isinstance(description, (str, bytes)):
        records = records_from_lines(description)
        if records:
            return records
    if isinstance(name, str):
        return records_from_document_name(name)
    return None


def document_facts(lines):
    """The title and identifier of a document whose first page with records has these lines:
    srcdocid's value for both, or for the title figid's when srcdocid says NONE."""
    records = records_from_lines(lines) or ()

    def said(keyword):
        value = record_value(records, keyword)
        return value if value and value != VALUE_NONE else ""

    identifier = said(SOURCE_DOCUMENT)
    return identifier or said(FIGURE), identifier


def module_header(width, height, view_perspective, dpi, rtype=1):
    """The sixteen records the module writes for an image, or None for a size no header holds."""
    header = ctypes.create_string_buffer(HEADER_BYTES)
    if _library().calsFormatHeader(header, rtype, width, height, view_perspective,
                                   dpi) != RECORDS_OK:
        return None
    return split_header(header.raw)


def own_records(header):
    """The records an image's header gives as they stood: a Header's own, else None (a plain
    mapping, whose records a save sets one by one)."""
    return header.records if isinstance(header, Header) else None


def carried_records(header, facts, given=(), shown=""):
    """The records an output of another kind carries for an image's ``header`` with the
    checked (keyword, value) items ``given`` set over them: a Header's records as they stood,
    else the module's header for ``facts`` (width, height, view perspective, dpi) with a plain
    mapping's records set into it as given. A given record that finds no room is a
    ValueError; () when there is nothing to carry."""
    own = own_records(header)
    given = list(given)
    named = {key for key, _ in given}
    plain = [(key, value) for key, value in (header or {}).items()
             if key not in named and not is_fixed(key) and fits_record(key, value)] \
        if own is None else []
    if not given and not plain:
        return own or ()
    if own is not None:
        base = split_header(b"".join(own))
    else:
        base = module_header(*facts)
        if base is None:
            raise ValueError(f"{os.fsdecode(shown)}: the image is larger than a CALS header "
                             f"can say")
    buffer = ctypes.create_string_buffer(b"".join(base), HEADER_BYTES)
    library = _library()
    for number, (keyword, value) in enumerate(given + plain):
        result = library.calsSetRecord(buffer, keyword.encode("ascii"), value.encode("ascii"))
        if result != RECORDS_OK and number < len(given):
            raise ValueError(f"{os.fsdecode(shown)}: header record {keyword!r} "
                             f"{PROBLEMS[result]}")
    return split_header(buffer.raw)


def read_records(path):
    """The ordered mapping of the header at the start of the named file, or None."""
    with open(path, "rb") as file:
        return records_of(file.read(HEADER_BYTES))


def identify_bytes(head):
    """Which of the module's kinds a file's first bytes begin, by fltInfo's rules: a format
    code, 0 for none of them, IDENTIFY_MORE or IDENTIFY_TYPE_MORE when more bytes tell."""
    head = bytes(head)
    return _library().calsIdentifyBytes(head, len(head))


def is_fixed(keyword):
    """Whether a keyword is one of the image's own records, which no caller sets."""
    raw = keyword.encode(TEXT_ENCODING, "replace")
    return _library().calsKeywordRole(raw, len(raw)) in FIXED_ROLES


def _encoded(text):
    if not isinstance(text, str):
        raise TypeError(f"a header record's keyword and value are str, not "
                        f"{type(text).__name__}")
    if "\0" in text:
        return None
    try:
        return text.encode("ascii")
    except UnicodeEncodeError:
        return None


def check_records(header):
    """The mapping given to a save, checked: a ValueError naming the first key no record can
    hold. The items, as (keyword, value) strings, in order."""
    items = list(dict(header).items())
    library = _library()
    for keyword, value in items:
        raw_keyword, raw_value = _encoded(keyword), _encoded(str(value)
                                                             if not isinstance(value, str)
                                                             else value)
        if raw_keyword is None:
            result = RECORDS_BAD_KEYWORD
        elif raw_value is None:
            result = RECORDS_BAD_VALUE
        else:
            result = library.calsCheckRecord(raw_keyword, raw_value)
        if result != RECORDS_OK:
            raise ValueError(f"header record {keyword!r} {PROBLEMS[result]}")
    return [(keyword, value if isinstance(value, str) else str(value))
            for keyword, value in items]


def fits_record(keyword, value):
    """Whether "keyword: value" can stand as a record."""
    try:
        check_records({keyword: value})
    except (ValueError, TypeError):
        return False
    return True


def set_records(path, items, shown, carried=()):
    """Sets checked (keyword, value, given) items over the records of the CALS file the module
    has just written under ``path``, then carries the records ``carried`` (as they stood in
    another header) into it as the command does: each over the record of its keyword, else in
    its own place, else in a blank one. A given item that finds no room is a ValueError; an
    item or record that came with the image and finds none is left out."""
    if not items and not carried:
        return
    library = _library()
    with open(path, "r+b") as file:
        header = ctypes.create_string_buffer(file.read(HEADER_BYTES), HEADER_BYTES)
        for keyword, value, given in items:
            result = library.calsSetRecord(header, keyword.encode("ascii"),
                                           value.encode("ascii"))
            if result != RECORDS_OK and given:
                raise ValueError(f"{os.fsdecode(shown)}: header record {keyword!r} "
                                 f"{PROBLEMS[result]}")
        if carried:
            dropped = ctypes.c_int32(0)
            library.calsCarryRecords(header, b"".join(carried), len(carried),
                                     ctypes.byref(dropped))
        file.seek(0)
        file.write(header.raw)
