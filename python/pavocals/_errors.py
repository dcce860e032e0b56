"""The package's error and warning: a file the module or the codec refused, and an image the
codec decoded only in part."""

import os

from . import _abi


class PavocalsError(OSError):
    __module__ = "pavocals"

    """A file the module or the codec refused, or that could not be read or written.

    ``code`` is the module's (``FLT_ERR_*``) or the codec's (``FAX_*``) result code, or None
    when the failure came before the module was called; ``reason`` says it in words and
    ``filename`` names the file."""

    def __init__(self, filename, code=None, reason=None):
        self.code = code
        self.reason = reason if reason is not None else _abi.result_text(code)
        super().__init__(f"{filename}: {self.reason}")
        self.filename = os.fsdecode(filename)

    def __str__(self):
        return f"{self.filename}: {self.reason}"

    def __reduce__(self):
        # Travels between processes (Dask workers) with its code and reason.
        return (type(self), (self.filename, self.code, self.reason))


class IncompleteImageWarning(UserWarning):
    """The codec decoded only part of the image; the rest of it is white."""

    __module__ = "pavocals"
