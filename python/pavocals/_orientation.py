"""View perspectives: TIFF's Orientation codes, which EXIF shares, and the turns of a stored
array that show it as it is to be seen."""

import numpy as np

# The EXIF (and TIFF) tag of the Orientation, which holds the view perspective as it is.
EXIF_ORIENTATION = 0x0112

VIEW_PERSPECTIVES = range(1, 9)
UPRIGHT = 1

# The places of row 0 and column 0 as the image is to be seen: 1 top-left, 2 top-right,
# 3 bottom-right, 4 bottom-left, 5 left-top, 6 right-top, 7 right-bottom, 8 left-bottom.
_TURNS = {
    1: lambda p: p,
    2: lambda p: p[:, ::-1],
    3: lambda p: p[::-1, ::-1],
    4: lambda p: p[::-1, :],
    5: lambda p: p.T,
    6: lambda p: p[::-1, :].T,
    7: lambda p: p[::-1, ::-1].T,
    8: lambda p: p[:, ::-1].T,
}


def check_view_perspective(view_perspective):
    if view_perspective not in VIEW_PERSPECTIVES:
        raise ValueError(f"a view perspective is 1 to 8, not {view_perspective}")


def view_perspective_or_upright(code):
    """A code read from a file or an EXIF block as a view perspective: 1 when it is none."""
    return code if code in VIEW_PERSPECTIVES else UPRIGHT


def upright_pixels(pixels, view_perspective):
    """A stored ``height x width`` array turned as the view perspective says it is seen.

    The view perspectives are TIFF's (and so EXIF's) Orientation codes: 1 top-left, 2 top-right,
    3 bottom-right, 4 bottom-left, 5 left-top, 6 right-top, 7 right-bottom, 8 left-bottom,
    the places of row 0 and column 0 as the image is to be seen."""
    check_view_perspective(view_perspective)
    return np.ascontiguousarray(_TURNS[view_perspective](pixels))
