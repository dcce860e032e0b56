"""Grey previews in memory, made by the engine as the command's ``--fit`` and ``--scale`` make
them: each pixel the share of white in the part of the page it stands for, the module's kinds
and G4 strips reduced by the codec as it decodes, so that the page is never held."""

import os

import numpy as np

from . import _engine
from ._checks import DEFAULT_MAX_PIXELS, check_threads
from ._convert import _positive
from ._sources import display_name, readable_name


def preview(source, fit=None, scale=None, upright=False, threads=0, strict=False,
            max_pixels=DEFAULT_MAX_PIXELS, page=None, password=None):
    """The grey preview of a file of any kind the engine reads, given by name or as a binary
    stream, as a ``height x width`` uint8 array (0 black, 255 white).

    ``scale=N``: each pixel the share of white in its N x N box, rounded (the boxes at the
    right and bottom edges averaged over the pixels they hold). ``fit=N``: the larger side N
    pixels, the aspect kept: the largest boxes whose result still covers that size, then an
    area resample to it. ``upright=True`` turns the preview as the view perspective says.
    ``page`` picks a page of a PDF or TIFF (from 1; the first without it). A damaged file gives
    an IncompleteImageWarning (the rest is white), or PavocalsError with ``strict=True``.
    ``password`` (str or bytes) opens an encrypted PDF, and is named in no message."""
    if (fit is None) == (scale is None):
        raise ValueError("give one of fit=N (the larger side) or scale=N (boxes of N x N)")
    check_threads(threads)
    chosen = _engine.Options(page=_positive("page", page), auto_orient=upright, strict=strict,
                             max_pixels=max_pixels, threads=threads,
                             fit=_positive("fit", fit), scale=_positive("scale", scale),
                             password=password)
    with readable_name(source) as name:
        outcome = _engine.preview(name, chosen)
    _engine.tell(outcome, {os.fsdecode(os.fspath(name)): display_name(source)})
    pixels, width, height = outcome.grey[:3]
    return np.frombuffer(pixels, dtype=np.uint8).reshape(height, width).copy()
