"""pavocals for Python: CALS raster Type 1, CALS raster Type 2 and tiled G4 files.

    import pavocals
    info = pavocals.info("plan.cal")         # kind, size, dpi, view perspective; no pixels read
    info.header["srcdocid"]                  # the CALS header's records, in order
    image = pavocals.load("plan.cal")        # decoded; image.bits, image.to_numpy()
    pavocals.save("plan.tg4", image, "tiledg4")
    pavocals.convert("plan.cal", "plan.pdf")  # as `pavocals convert` does, through its engine
    thumb = pavocals.preview("plan.cal", fit=256)   # grey uint8 array; the page never held

``import pavocals.pillow`` lets Pillow open and save these files; ``pavocals.dask.convert``
converts many files on a Dask cluster.
"""

from ._abi import (FAX_INCOMPLETE, FAX_OK, FLT_ERR_BITS, FLT_ERR_CREATE, FLT_ERR_FORMAT,
                   FLT_ERR_NO_MEMORY, FLT_ERR_NO_NAME, FLT_ERR_OPEN, FLT_ERR_PARAMETER,
                   FLT_ERR_READ, FLT_ERR_UNSUPPORTED, FLT_ERR_WRITE, FLT_SUCCESS, FMT_CALS_TYPE1,
                   FMT_CALS_TYPE2, FMT_TILED_G4, fax_result_text, flt_result_text, result_text)
from ._errors import IncompleteImageWarning, PavocalsError
from ._image import Image, Info
from ._kinds import KINDS, OUTPUT_KINDS
from ._module_calls import info, load
from ._convert import Conversion, PageRead, convert, save
from ._records import is_fixed as is_fixed_record
from ._preview import preview
from ._orientation import upright_pixels
from ._library import library_dir

__version__ = "0.1.0"

__all__ = [
    "KINDS", "OUTPUT_KINDS", "Conversion", "Image", "IncompleteImageWarning", "Info", "PageRead",
    "PavocalsError", "info", "load", "save", "preview", "convert", "is_fixed_record",
    "upright_pixels", "library_dir", "result_text",
    "flt_result_text", "fax_result_text", "FLT_SUCCESS", "FLT_ERR_NO_MEMORY", "FLT_ERR_WRITE",
    "FLT_ERR_READ", "FLT_ERR_NO_NAME", "FLT_ERR_FORMAT", "FLT_ERR_OPEN", "FLT_ERR_PARAMETER",
    "FLT_ERR_CREATE", "FLT_ERR_UNSUPPORTED", "FLT_ERR_BITS", "FAX_OK", "FAX_INCOMPLETE",
    "FMT_CALS_TYPE1", "FMT_CALS_TYPE2", "FMT_TILED_G4",
]
