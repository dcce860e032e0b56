"""The image model: what fltInfo tells of a file (Info), and an image as the module stores it
(Image), in a raster of its own memory, to and from NumPy and Pillow."""

import dataclasses
import mmap
import os

import numpy as np

from ._orientation import EXIF_ORIENTATION, upright_pixels, view_perspective_or_upright

# Rows of the rasters the module and the command use are whole 32-bit words.
RASTER_ROW_ALIGNMENT = 4
PIXELS_PER_BYTE = 8


@dataclasses.dataclass(frozen=True)
class Info:
    """What fltInfo tells of a file: its kind and the image's size, resolution and view
    perspective. ``dpi`` is 0 when the file gives none. ``header`` is the CALS header's
    records, an ordered read-only mapping of keyword to value, or None for a file without one
    (tiled G4, a bare Type 2 document)."""

    kind: str
    format_code: int
    format_name: str
    width: int
    height: int
    dpi: int
    view_perspective: int
    header: object = dataclasses.field(default=None, compare=False)


def packed_row_bytes(width):
    """The bytes of a row of ``width`` pixels, 8 to a byte, with no padding."""
    return (width + PIXELS_PER_BYTE - 1) // PIXELS_PER_BYTE


def clear_beyond_width(rows, width):
    """Clears, in place, the bits of each row's last byte that lie beyond ``width``: white."""
    spare = width % PIXELS_PER_BYTE
    if spare:
        rows[:, width // PIXELS_PER_BYTE] &= (0xFF00 >> spare) & 0xFF


def padded_bytes_per_line(width):
    return (packed_row_bytes(width) + RASTER_ROW_ALIGNMENT - 1) // RASTER_ROW_ALIGNMENT * \
        RASTER_ROW_ALIGNMENT


def allocate_raster(width, height):
    """A white raster: page-aligned, zero-filled memory of its own, shaped rows x bytes."""
    bytes_per_line = padded_bytes_per_line(width)
    memory = mmap.mmap(-1, bytes_per_line * height)
    return np.frombuffer(memory, dtype=np.uint8).reshape(height, bytes_per_line)


class Image:
    """An image as the module stores it: packed rows, most significant bit first, 1 black.

    ``bits`` is a ``height x bytes_per_line`` array of uint8 over the raster the codec decoded
    into (no copy); the bits of a row beyond ``width`` mean nothing. ``view_perspective``
    (1 to 8, TIFF's Orientation codes) says how the stored rows are to be seen. ``header``
    holds the CALS header's records of the file it was loaded from (see Info), which a save
    as CALS carries."""

    def __init__(self, bits, width, height, dpi=0, view_perspective=1, kind=None,
                 format_code=None, format_name=None, incomplete=False, codec_result=None,
                 header=None):
        bits = np.asarray(bits)
        if bits.dtype != np.uint8 or bits.ndim != 2 or bits.shape[0] != height:
            raise ValueError("bits must be a 2-dimensional uint8 array of one row per line")
        if width < 1 or height < 1 or bits.shape[1] < packed_row_bytes(width):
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
        self.header = header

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
        bits = allocate_raster(width, height)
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


def from_pillow(picture):
    """A Pillow image as stored rows, converted to mode "1" by Pillow's own rules (grey and
    colour are dithered), with its dpi and EXIF Orientation."""
    orientation = picture.getexif().get(EXIF_ORIENTATION, 1)
    dpi = picture.info.get("dpi", (0, 0))[0]
    if picture.mode != "1":
        picture = picture.convert("1")
    width, height = picture.size
    packed = np.frombuffer(picture.tobytes("raw", "1;I"), dtype=np.uint8)
    packed = packed.reshape(height, packed_row_bytes(width))
    bits = allocate_raster(width, height)
    bits[:, :packed.shape[1]] = packed
    return Image(bits, width, height, dpi=round(dpi or 0),
                 view_perspective=view_perspective_or_upright(orientation))


def as_image(path, image):
    """What a save was given, as an Image: an Image itself, an array or a Pillow image."""
    if isinstance(image, Image):
        return image
    if isinstance(image, np.ndarray):
        return Image.from_numpy(image)
    try:
        from PIL import Image as PILImage
    except ImportError:  # pragma: no cover - Pillow is a dependency
        PILImage = None
    if PILImage is not None and isinstance(image, PILImage.Image):
        return from_pillow(image)
    raise TypeError(f"{os.fsdecode(path)}: cannot save a {type(image).__name__}; give a "
                    f"pavocals.Image, a 2-dimensional array or a Pillow image")
