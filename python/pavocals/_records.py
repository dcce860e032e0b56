"""The CALS header's records, read and presented through the header records library
(libpavocalsheader), the one parser the module and the engine read a header with; the records
a save or a conversion carries and sets are the engine's to write.

A header is an ordered mapping of keyword to value, one entry a record that is not blank, in
the records' order; of two records of one keyword the first is kept. A keyword is the record's
first token and its value the rest of the record's text (up to a NUL, without the trailing
spaces). Bytes are decoded as Latin-1, so that every byte of a hostile record comes through.
"""

import collections.abc
import ctypes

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
    library.calsKeywordRole.argtypes = [ctypes.c_char_p, ctypes.c_int32]
    library.calsKeywordRole.restype = ctypes.c_int32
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
