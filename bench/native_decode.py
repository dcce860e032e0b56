#!/usr/bin/env python3
"""The native module's decode of one file on one worker, timed as the viewer's decode is: the
file opened through the kernel, fltInfo, a raster of whole 32-bit words per row, fltLoad.

    bench/native_decode.py BUILD_DIR FILE [RUNS]   prints the best time in milliseconds
"""
import ctypes
import sys
import time

build, path = sys.argv[1], sys.argv[2].encode()
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
kern = ctypes.CDLL(f"{build}/lib/libpavokern.so")
module = ctypes.CDLL(f"{build}/lib/libpavocals.so")


class ImageInfo(ctypes.Structure):
    _fields_ = [("formatCode", ctypes.c_int32), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("bitsPerPixel", ctypes.c_int32),
                ("imageSize", ctypes.c_uint32), ("formatName", ctypes.c_uint16 * 16),
                ("viewPerspective", ctypes.c_int32), ("auxValue", ctypes.c_int32),
                ("xResolution", ctypes.c_int32), ("yResolution", ctypes.c_int32)]


class RasterDesc(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("rasterParam", ctypes.c_uint32), ("viewPerspective", ctypes.c_int32),
                ("resolution", ctypes.c_int32), ("bits", ctypes.c_void_p),
                ("bytesPerLine", ctypes.c_int32), ("codecResult", ctypes.c_int32)]


class InfoRequest(ctypes.Structure):
    _fields_ = [("file", ctypes.c_int32), ("info", ctypes.POINTER(ImageInfo))]


class LoadRequest(ctypes.Structure):
    _fields_ = [("fileName", ctypes.c_char_p), ("raster", ctypes.POINTER(RasterDesc)),
                ("loadParam1", ctypes.c_uint32), ("loadParam2", ctypes.c_uint32),
                ("info", ctypes.POINTER(ImageInfo))]


best = None
for _ in range(runs):
    started = time.perf_counter()
    info = ImageInfo()
    f = kern.KernOpen(path, 0, 0x100)
    assert module.fltInfo(ctypes.byref(InfoRequest(f, ctypes.pointer(info)))) == 1
    kern.KernClose(f)
    stride = (info.width + 31) // 32 * 4
    bits = ctypes.create_string_buffer(stride * info.height)
    raster = RasterDesc(info.width, info.height, 0, 1, info.xResolution,
                        ctypes.cast(bits, ctypes.c_void_p), stride, 0)
    result = module.fltLoad(ctypes.byref(LoadRequest(path, ctypes.pointer(raster), 1, 0,
                                                     ctypes.pointer(info))))
    elapsed = (time.perf_counter() - started) * 1000
    assert result == 1 and raster.codecResult == 1, (result, raster.codecResult)
    best = elapsed if best is None else min(best, elapsed)
print(f"{best:.1f}")
