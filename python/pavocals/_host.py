"""The module as this package hosts it: fltInfo, fltLoad and fltSave through ctypes, the file
of fltInfo opened with the kernel's KernOpen, the raster in this process's memory."""

import ctypes
import dataclasses
import errno
import mmap
import os
import tempfile
import warnings

import numpy as np

from . import _abi
from ._library import libraries

KINDS = {
    "cals1": _abi.FMT_CALS_TYPE1,
    "cals2": _abi.FMT_CALS_TYPE2,
    "tiledg4": _abi.FMT_TILED_G4,
}
KIND_OF_FORMAT = {code: kind for kind, code in KINDS.items()}

# An extension alone means Type 1: Type 2 files carry the same ones.
KIND_OF_EXTENSION = {".cal": "cals1", ".cals": "cals1", ".tg4": "tiledg4"}

DEFAULT_MAX_PIXELS = 1 << 32
DEFAULT_DPI = 200

# What each kind can hold; the module refuses more, and a clear reason before any byte is
# written is worth more than its result code.
CALS_MAX_SIDE = 99999  # five digits in the pel count
TILEDG4_MAX_ROWS = 65535
TILEDG4_MAX_WIDTH = 65528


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


@dataclasses.dataclass(frozen=True)
class Info:
    """What fltInfo tells of a file: its kind and the image's size, resolution and view
    perspective. ``dpi`` is 0 when the file gives none."""

    kind: str
    format_code: int
    format_name: str
    width: int
    height: int
    dpi: int
    view_perspective: int


def _padded_bytes_per_line(width):
    # The rows the module and the command use: whole 32-bit words.
    return (width + 31) // 32 * 4


def _allocate_raster(width, height):
    """A white raster: page-aligned, zero-filled memory of its own, shaped rows x bytes."""
    bytes_per_line = _padded_bytes_per_line(width)
    memory = mmap.mmap(-1, bytes_per_line * height)
    return np.frombuffer(memory, dtype=np.uint8).reshape(height, bytes_per_line)


class Image:
    """An image as the module stores it: packed rows, most significant bit first, 1 black.

    ``bits`` is a ``height x bytes_per_line`` array of uint8 over the raster the codec decoded
    into (no copy); the bits of a row beyond ``width`` mean nothing. ``view_perspective``
    (1 to 8, TIFF's Orientation codes) says how the stored rows are to be seen."""

    def __init__(self, bits, width, height, dpi=0, view_perspective=1, kind=None,
                 format_code=None, format_name=None, incomplete=False, codec_result=None):
        bits = np.asarray(bits)
        if bits.dtype != np.uint8 or bits.ndim != 2 or bits.shape[0] != height:
            raise ValueError("bits must be a 2-dimensional uint8 array of one row per line")
        if width < 1 or height < 1 or bits.shape[1] < (width + 7) // 8:
            raise ValueError(f"bits of {bits.shape[1]} bytes per row cannot hold {width} "
                             f"pixels")
        self.bits = bits
        self.width = int(width)
        self.height = int(height)
        self.dpi = int(dpi)
        self.view_perspective = int(view_perspective)
        self.kind = kind
        self.format_code = format_code
        self.format_name = format_name
        self.incomplete = bool(incomplete)
        self.codec_result = codec_result

    @property
    def bytes_per_line(self):
        return self.bits.shape[1]

    @property
    def size(self):
        return (self.width, self.height)

    def __repr__(self):
        kind = f" {self.kind}" if self.kind else ""
        incomplete = ", incomplete" if self.incomplete else ""
        return (f"<pavocals.Image{kind} {self.width} x {self.height}, {self.dpi} dpi, "
                f"view perspective {self.view_perspective}{incomplete}>")

    def to_numpy(self):
        """The pixels as a ``height x width`` bool array, True for black, as stored."""
        return np.unpackbits(self.bits, axis=1, count=self.width).view(bool)

    @classmethod
    def from_numpy(cls, array, dpi=0, view_perspective=1):
        """An image of a 2-dimensional array, any true value black."""
        array = np.asarray(array)
        if array.ndim != 2 or array.shape[0] < 1 or array.shape[1] < 1:
            raise ValueError(f"an image needs a 2-dimensional array of pixels, not one of "
                             f"shape {array.shape}")
        height, width = array.shape
        bits = _allocate_raster(width, height)
        packed = np.packbits(array.astype(bool, copy=False), axis=1)
        bits[:, :packed.shape[1]] = packed
        return cls(bits, width, height, dpi=dpi, view_perspective=view_perspective)

    def upright(self):
        """The image turned as its view perspective says it is seen, with view perspective 1."""
        return Image.from_numpy(upright_pixels(self.to_numpy(), self.view_perspective),
                                dpi=self.dpi, view_perspective=1)

    def to_pillow(self):
        """A Pillow image of mode "1", with the dpi and the view perspective as the EXIF
        Orientation, so that ``PIL.ImageOps.exif_transpose`` turns it upright."""
        from PIL import Image as PILImage

        picture = PILImage.frombuffer("1", self.size, self.bits, "raw", "1;I",
                                      self.bytes_per_line, 1)
        picture = picture.copy()  # owns its pixels, and is writable
        if self.dpi > 0:
            picture.info["dpi"] = (self.dpi, self.dpi)
        exif = PILImage.Exif()
        exif[EXIF_ORIENTATION] = self.view_perspective
        picture.info["exif"] = exif.tobytes()
        return picture


EXIF_ORIENTATION = 0x0112


def upright_pixels(pixels, view_perspective):
    """A stored ``height x width`` array turned as the view perspective says it is seen.

    The view perspectives are TIFF's (and so EXIF's) Orientation codes: 1 top-left, 2 top-right,
    3 bottom-right, 4 bottom-left, 5 left-top, 6 right-top, 7 right-bottom, 8 left-bottom,
    the places of row 0 and column 0 as the image is to be seen."""
    turns = {
        1: lambda p: p,
        2: lambda p: p[:, ::-1],
        3: lambda p: p[::-1, ::-1],
        4: lambda p: p[::-1, :],
        5: lambda p: p.T,
        6: lambda p: p[::-1, :].T,
        7: lambda p: p[::-1, ::-1].T,
        8: lambda p: p[:, ::-1].T,
    }
    if view_perspective not in turns:
        raise ValueError(f"a view perspective is 1 to 8, not {view_perspective}")
    return np.ascontiguousarray(turns[view_perspective](pixels))


def _encoded(path):
    name = os.fsencode(path)
    if b"\0" in name:
        # The module would see the name only up to the NUL: another file.
        raise ValueError(f"{os.fsdecode(path)!r}: embedded null byte")
    return name


def _check_threads(threads):
    if not 0 <= threads <= 0xFFFFFFFF:
        raise ValueError(f"threads is a count of the codec's workers (0: one per core), not "
                         f"{threads}")


def _check_readable(path):
    if os.path.isdir(path):
        raise PavocalsError(path, reason="is a folder")


def _info_record(path):
    """fltInfo on the named file, as the records the module filled."""
    libs = libraries()
    _check_readable(path)
    file = libs.kernel.KernOpen(_encoded(path), _abi.KERN_OPEN_READ, _abi.KERN_PERM_READ)
    if file == _abi.KERN_NO_FILE:
        cause = ctypes.get_errno()
        reason = _abi.result_text(_abi.FLT_ERR_OPEN)
        if cause:
            reason += f" ({os.strerror(cause)})"
        raise PavocalsError(path, _abi.FLT_ERR_OPEN, reason)
    record = _abi.ImageInfo()
    request = _abi.InfoRequest(file, ctypes.pointer(record))
    try:
        result = libs.module.fltInfo(ctypes.byref(request))
    finally:
        libs.kernel.KernClose(file)
    if result != _abi.FLT_SUCCESS:
        raise PavocalsError(path, result)
    return record


def _info_of(record):
    return Info(
        kind=KIND_OF_FORMAT.get(record.formatCode, "cals2"),
        format_code=record.formatCode,
        format_name=_abi.format_name_text(record),
        width=record.width,
        height=record.height,
        dpi=record.xResolution,
        view_perspective=(record.viewPerspective if 1 <= record.viewPerspective <= 8 else 1),
    )


def info(path):
    """What the module tells of a CALS Type 1, CALS Type 2 or tiled G4 file, without reading
    its pixels. Raises PavocalsError for a file it does not take."""
    return _info_of(_info_record(path))


def _check_size(path, width, height, max_pixels):
    if width <= 0 or height <= 0:
        raise PavocalsError(path, reason=f"the image has no pixels ({width} x {height})")
    if width * height > max_pixels:
        raise PavocalsError(path, reason=f"the image of {width} x {height} pixels is above "
                                         f"the limit of {max_pixels} pixels (max_pixels)")


def load(path, threads=0, strict=False, max_pixels=DEFAULT_MAX_PIXELS):
    """Decodes a CALS Type 1, CALS Type 2 or tiled G4 file into a new Image.

    ``threads`` is the codec's number of workers (0: one per core). When the codec found the
    coded data damaged, the image is loaded with the rest white, ``incomplete`` is True and an
    IncompleteImageWarning is given; with ``strict=True`` that raises PavocalsError instead.
    Images of more than ``max_pixels`` pixels are refused before any memory is taken."""
    libs = libraries()
    _check_threads(threads)
    record = _info_record(path)
    described = _info_of(record)
    _check_size(path, described.width, described.height, max_pixels)
    try:
        bits = _allocate_raster(described.width, described.height)
    except (OSError, MemoryError, ValueError, OverflowError) as error:
        raise PavocalsError(path, _abi.FLT_ERR_NO_MEMORY,
                            f"out of memory for an image of {described.width} x "
                            f"{described.height} pixels ({error})") from None
    raster = _abi.RasterDesc(
        width=described.width,
        height=described.height,
        rasterParam=0,
        viewPerspective=described.view_perspective,
        resolution=described.dpi,
        bits=ctypes.cast(bits.ctypes.data, ctypes.POINTER(ctypes.c_uint8)),
        bytesPerLine=bits.shape[1],
        codecResult=0,
    )
    request = _abi.LoadRequest(_encoded(path), ctypes.pointer(raster), threads, 0,
                               ctypes.pointer(record))
    result = libs.module.fltLoad(ctypes.byref(request))
    # A Type 1 decode reports a damaged stream only in the raster; a tiled one returns it too.
    incomplete = result == _abi.FAX_INCOMPLETE or raster.codecResult == _abi.FAX_INCOMPLETE
    if not incomplete and result != _abi.FLT_SUCCESS:
        raise PavocalsError(path, result)
    if incomplete:
        if strict:
            raise PavocalsError(path, _abi.FAX_INCOMPLETE)
        warnings.warn(IncompleteImageWarning(
            f"{os.fsdecode(path)}: {_abi.fax_result_text(_abi.FAX_INCOMPLETE)}; the rest of "
            f"the image is white"), stacklevel=2)
    return Image(bits, described.width, described.height, dpi=described.dpi,
                 view_perspective=described.view_perspective, kind=described.kind,
                 format_code=described.format_code, format_name=described.format_name,
                 incomplete=incomplete,
                 codec_result=_abi.FAX_INCOMPLETE if incomplete else _abi.FAX_OK)


def kind_of_path(path):
    """The module's kind an output's extension names, or None."""
    return KIND_OF_EXTENSION.get(os.path.splitext(os.fspath(path))[1].lower())


def _as_image(path, image):
    if isinstance(image, Image):
        return image
    if isinstance(image, np.ndarray):
        return Image.from_numpy(image)
    try:
        from PIL import Image as PILImage
    except ImportError:  # pragma: no cover - Pillow is a dependency
        PILImage = None
    if PILImage is not None and isinstance(image, PILImage.Image):
        return _from_pillow(image)
    raise TypeError(f"{os.fsdecode(path)}: cannot save a {type(image).__name__}; give a "
                    f"pavocals.Image, a 2-dimensional array or a Pillow image")


def _from_pillow(picture):
    """A Pillow image as stored rows, converted to mode "1" by Pillow's own rules (grey and
    colour are dithered), with its dpi and EXIF Orientation."""
    orientation = picture.getexif().get(EXIF_ORIENTATION, 1)
    dpi = picture.info.get("dpi", (0, 0))[0]
    if picture.mode != "1":
        picture = picture.convert("1")
    width, height = picture.size
    packed = np.frombuffer(picture.tobytes("raw", "1;I"), dtype=np.uint8)
    packed = packed.reshape(height, (width + 7) // 8)
    bits = _allocate_raster(width, height)
    bits[:, :packed.shape[1]] = packed
    return Image(bits, width, height, dpi=round(dpi or 0),
                 view_perspective=orientation if 1 <= orientation <= 8 else 1)


def _fit_for_kind(path, image, kind, view_perspective):
    """The raster the kind can hold, or a refusal before anything is written."""
    width, height, bits = image.width, image.height, image.bits
    name = os.fsdecode(path)
    if kind in ("cals1", "cals2") and (width > CALS_MAX_SIDE or height > CALS_MAX_SIDE):
        raise PavocalsError(path, _abi.FLT_ERR_PARAMETER,
                            f"CALS holds at most {CALS_MAX_SIDE} x {CALS_MAX_SIDE} pixels")
    if kind == "tiledg4":
        if width > TILEDG4_MAX_WIDTH or height > TILEDG4_MAX_ROWS:
            raise PavocalsError(path, _abi.FLT_ERR_PARAMETER,
                                f"tiled G4 holds at most {TILEDG4_MAX_WIDTH} x "
                                f"{TILEDG4_MAX_ROWS} pixels")
        if width % 8:
            # The header counts whole bytes per row; the bits beyond the width may hold
            # anything, and become white columns.
            padded = (width + 7) // 8 * 8
            copy = _allocate_raster(padded, height)
            copy[:, :bits.shape[1]] = bits[:, :copy.shape[1]]
            copy[:, width // 8] &= (0xFF00 >> (width % 8)) & 0xFF
            warnings.warn(f"{name}: the width {width} is padded with white to {padded}: "
                          f"tiled G4 stores whole bytes per row", stacklevel=4)
            bits, width = copy, padded
        if view_perspective != 1:
            warnings.warn(f"{name}: tiled G4 keeps no view perspective; the image is written "
                          f"as stored (Image.upright() turns it upright)", stacklevel=4)
    if not bits.flags.c_contiguous or bits.shape[1] % 4:
        copy = _allocate_raster(width, height)
        copy[:, :min(bits.shape[1], copy.shape[1])] = bits[:, :copy.shape[1]]
        bits = copy
    return bits, width, height


_CREATE_MODE = None


def _create_mode():
    """The mode a new file gets from open(): 0666 less the umask, as the command gives it."""
    global _CREATE_MODE
    if _CREATE_MODE is None:
        mask = None
        try:
            # Read, not set: setting the umask to read it races with other threads' files.
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("Umask:"):
                        mask = int(line.split()[1], 8)
        except OSError:
            pass
        if mask is None:
            mask = os.umask(0o022)
            os.umask(mask)
        _CREATE_MODE = 0o666 & ~mask
    return _CREATE_MODE


def _save_raster(path, bits, width, height, dpi, view_perspective, format_code, threads):
    """fltSave of a raster to the named file as it is; the module writes over an existing file
    without truncating it, so this is only for a fresh file."""
    libs = libraries()
    raster = _abi.RasterDesc(
        width=width,
        height=height,
        rasterParam=0,
        viewPerspective=view_perspective,
        resolution=dpi,
        bits=ctypes.cast(bits.ctypes.data, ctypes.POINTER(ctypes.c_uint8)),
        bytesPerLine=bits.shape[1],
        codecResult=0,
    )
    request = _abi.SaveRequest(_encoded(path), ctypes.pointer(raster), 1, format_code, threads,
                               0, 0)
    return libs.module.fltSave(ctypes.byref(request))


def _temporary_beside(path):
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    except OSError as error:
        raise PavocalsError(folder, reason=f"cannot create a file in this folder "
                                           f"({os.strerror(error.errno or 0)})") from None
    os.fchmod(fd, _create_mode())
    os.close(fd)
    return temporary


def _rename_into_place(temporary, path, overwrite):
    if overwrite:
        os.replace(temporary, path)
        return
    try:
        # A hard link fails when the name is taken, so an output that appeared meanwhile is
        # kept; the temporary name then goes.
        os.link(temporary, path)
    except FileExistsError:
        raise FileExistsError(errno.EEXIST, "the output exists", os.fsdecode(path)) from None
    except OSError:
        # A file system without hard links.
        if os.path.exists(path):
            raise FileExistsError(errno.EEXIST, "the output exists",
                                  os.fsdecode(path)) from None
        os.replace(temporary, path)


def prepare_save(path, image, kind=None, dpi=None, view_perspective=None):
    """The checks and the raster of a save, before any file is touched."""
    kind = kind or kind_of_path(path)
    if kind not in KINDS:
        raise ValueError(f"{os.fsdecode(path)}: the kind to save is one of "
                         f"{', '.join(KINDS)}, not {kind!r}"
                         if kind else f"{os.fsdecode(path)}: name the kind to save "
                         f"({', '.join(KINDS)}): the extension does not tell it")
    image = _as_image(path, image)
    if view_perspective is None:
        view_perspective = image.view_perspective
    if view_perspective not in range(1, 9):
        raise ValueError(f"a view perspective is 1 to 8, not {view_perspective}")
    if dpi is None:
        dpi = image.dpi if image.dpi > 0 else DEFAULT_DPI
    dpi = int(dpi)
    if not 1 <= dpi <= 65535:
        raise ValueError(f"a resolution is 1 to 65535 dpi, not {dpi}")
    bits, width, height = _fit_for_kind(path, image, kind, view_perspective)
    return kind, bits, width, height, dpi, view_perspective


def save(path, image, kind=None, dpi=None, view_perspective=None, threads=0, overwrite=True):
    """Writes an image as CALS Type 1 (``"cals1"``), CALS Type 2 (``"cals2"``) or tiled G4
    (``"tiledg4"``); without ``kind`` the extension decides (.cal, .cals: Type 1; .tg4).

    ``image`` is a pavocals.Image, a 2-dimensional array (any true value black) or a Pillow
    image. ``dpi`` and ``view_perspective`` default to the image's own (200 dpi when it has
    none). The file is written under a temporary name in its folder and renamed when complete,
    so there is never a half-written file under ``path``; with ``overwrite=False`` an existing
    file is kept and FileExistsError raised."""
    _check_threads(threads)
    kind, bits, width, height, dpi, view_perspective = prepare_save(
        path, image, kind, dpi, view_perspective)
    if not overwrite and os.path.exists(path):
        raise FileExistsError(errno.EEXIST, "the output exists", os.fsdecode(path))
    temporary = _temporary_beside(path)
    try:
        result = _save_raster(temporary, bits, width, height, dpi, view_perspective,
                              KINDS[kind], threads)
        if result != _abi.FLT_SUCCESS:
            raise PavocalsError(path, result)
        _rename_into_place(temporary, path, overwrite)
    finally:
        # Gone after a rename; after a link, the extra name goes.
        if os.path.lexists(temporary):
            os.unlink(temporary)
