"""The module's records and codes as ctypes sees them, for its four exports, and the result
codes' texts as the C side says them.

These mirror include/pavocals/pavocals.h, pavofax.h and pavokern.h field for field; the tests
compile a C program against those headers and compare every size, offset and text.
"""

import ctypes

# Result codes of the module.
FLT_SUCCESS = 1
FLT_ERR_NO_MEMORY = -1
FLT_ERR_WRITE = -5
FLT_ERR_READ = -7
FLT_ERR_NO_NAME = -8
FLT_ERR_FORMAT = -9
FLT_ERR_OPEN = -10
FLT_ERR_PARAMETER = -13
FLT_ERR_CREATE = -14
FLT_ERR_UNSUPPORTED = -16
FLT_ERR_BITS = -27

# Results of the codec, passed up unchanged by the module.
FAX_OK = 1
FAX_INCOMPLETE = 2
FAX_ERR_RASTER = -101
FAX_ERR_NO_MEMORY = -102
FAX_ERR_READ = -103
FAX_ERR_WRITE = -104
FAX_ERR_UNAVAILABLE = -105
FAX_ERR_LAYOUT = -106

# Format codes.
FMT_CALS_TYPE1 = 50
FMT_FAX_G4 = 70
FMT_TILED_G4 = 129
FMT_CALS_TYPE2 = 130

# Kernel services: open flags, permissions, the handle of no file.
KERN_NO_FILE = -1
KERN_OPEN_READ = 0x000
KERN_OPEN_READ_WRITE = 0x002
KERN_OPEN_CREATE = 0x100
KERN_PERM_READ = 0x100
KERN_PERM_WRITE = 0x080


def flt_result_text(code):
    """The module's sentence for a result code, or None for a code it does not know: the
    header's fltResultText, through the engine's C face."""
    from ._engine import module_result_text

    return module_result_text(code)


def fax_result_text(code):
    """The codec's sentence for a result code, or None for a code it does not know: the
    header's faxResultText, through the engine's C face."""
    from ._engine import codec_result_text

    return codec_result_text(code)


def result_text(code):
    """The reason for a result of the module or of the codec, in words, as the command says it."""
    from ._engine import result_text as engine_result_text

    return engine_result_text(code)


class RasterDesc(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("rasterParam", ctypes.c_uint32),
        ("viewPerspective", ctypes.c_int32),
        ("resolution", ctypes.c_int32),
        ("bits", ctypes.POINTER(ctypes.c_uint8)),
        ("bytesPerLine", ctypes.c_int32),
        ("codecResult", ctypes.c_int32),
    ]


FORMAT_NAME_CHARS = 16


class ImageInfo(ctypes.Structure):
    _fields_ = [
        ("formatCode", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bitsPerPixel", ctypes.c_int32),
        ("imageSize", ctypes.c_uint32),
        ("formatName", ctypes.c_uint16 * FORMAT_NAME_CHARS),
        ("viewPerspective", ctypes.c_int32),
        ("auxValue", ctypes.c_int32),
        ("xResolution", ctypes.c_int32),
        ("yResolution", ctypes.c_int32),
    ]


class InfoRequest(ctypes.Structure):
    _fields_ = [
        ("file", ctypes.c_int32),
        ("info", ctypes.POINTER(ImageInfo)),
    ]


class LoadRequest(ctypes.Structure):
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("raster", ctypes.POINTER(RasterDesc)),
        ("loadParam1", ctypes.c_uint32),
        ("loadParam2", ctypes.c_uint32),
        ("info", ctypes.POINTER(ImageInfo)),
    ]


class SaveRequest(ctypes.Structure):
    _fields_ = [
        ("fileName", ctypes.c_char_p),
        ("raster", ctypes.POINTER(RasterDesc)),
        ("bitsPerPixel", ctypes.c_int32),
        ("formatCode", ctypes.c_int32),
        ("saveParam1", ctypes.c_uint32),
        ("saveParam2", ctypes.c_uint32),
        ("saveParam3", ctypes.c_uint32),
    ]


RECORDS = (RasterDesc, ImageInfo, InfoRequest, LoadRequest, SaveRequest)


def format_name_text(info):
    """The format name of an ImageInfo: 16-bit characters up to the first zero."""
    chars = []
    for c in info.formatName:
        if c == 0:
            break
        chars.append(chr(c) if c < 0x80 else "?")
    return "".join(chars)


def declare_module(module):
    for name, request in (("fltInfo", InfoRequest), ("fltLoad", LoadRequest),
                          ("fltSave", SaveRequest)):
        function = getattr(module, name)
        function.argtypes = [ctypes.POINTER(request)]
        function.restype = ctypes.c_int32
    module.DllMain.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    module.DllMain.restype = ctypes.c_int32


def declare_kernel(kernel):
    kernel.KernOpen.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
    kernel.KernOpen.restype = ctypes.c_int32
    kernel.KernClose.argtypes = [ctypes.c_int32]
    kernel.KernClose.restype = ctypes.c_int32
