"""The package's error and warning: a file the module, the codec or the engine refused, and an
image the codec decoded only in part."""

import os

from . import _abi


class PavocalsError(OSError):
    __module__ = "pavocals"

    """A file the module, the codec or the engine refused, or that could not be read or written.

    ``code`` is the module's (``FLT_ERR_*``) or the codec's (``FAX_*``) result code whose words
    the reason gives, or None when it is none of theirs; ``reason`` says it in words (naming the
    page of a document of several), ``filename`` names the file and ``page`` the page, from 1,
    or None."""

    def __init__(self, filename, code=None, reason=None, page=None):
        self.code = code
        self.reason = reason if reason is not None else _abi.result_text(code)
        self.page = page
        super().__init__(f"{filename}: {self.reason}")
        self.filename = os.fsdecode(filename)

    def __str__(self):
        return f"{self.filename}: {self.reason}"

    def __reduce__(self):
        # Travels between processes (Dask workers) with its code, reason and page.
        return (type(self), (self.filename, self.code, self.reason, self.page))


class IncompleteImageWarning(UserWarning):
    """The codec decoded only part of the image; the rest of it is white."""

    __module__ = "pavocals"
