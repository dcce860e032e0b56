"""A Pillow plugin for CALS raster Type 1, CALS raster Type 2 and tiled G4 files.

    import pavocals.pillow
    from PIL import Image, ImageOps
    img = Image.open("plan.cal")       # fltInfo only: mode "1", size, info["dpi"], EXIF Orientation
    upright = ImageOps.exif_transpose(img)
    img.save("plan.tg4")               # or img.save("x", format="CALS", kind="type2")

Files are recognised by their first bytes, through the header records library's identification
from bytes (the module's own checks, by which fltInfo identifies a file), and then by the module
(fltInfo), never by their names. Opening reads no pixels; ``load()`` decodes the
whole image. The view perspective is the EXIF Orientation, so ``ImageOps.exif_transpose``
turns the image upright.

Saving converts an image of another mode to "1" by Pillow's own rule (``convert("1")``:
grey and colour are dithered with Floyd-Steinberg); threshold it first to avoid that.
Save options: ``kind`` ("type1" or "type2" for CALS), ``dpi``, ``view_perspective`` (or an
``exif`` with an Orientation; otherwise the image's own EXIF Orientation), ``threads`` and
``cals_header``.

The CALS header's records are ``info["cals_header"]``, a dict of keyword to value in the
records' order (and ``info["cals_records"]``, the records as they stood); a save carries them as
``pavocals.save`` carries a loaded image's (as they stood while the dict still says what they
say), and the ``cals_header`` option sets records over them, as ``header=`` does (rtype,
rorient, rpelcnt and rdensty aside, which the save writes).

``draft("L", size)``, as for Pillow's JPEG files, makes ``load()`` give the grey preview
instead: each pixel the share of white in its box of N x N pixels, N the largest whole number
whose result still covers ``size``, reduced by the codec as it decodes, without the page in
memory. ``Image.thumbnail()`` asks for a draft (of mode None, taken as "L"), so that a thumbnail
is grey, fast, and keeps its thin lines.

When the codec finds the coded data damaged, ``load()`` raises OSError as Pillow does for
truncated images, unless ``PIL.ImageFile.LOAD_TRUNCATED_IMAGES`` is True: the image is then
loaded with the rest white, an IncompleteImageWarning is given and ``info["incomplete"]`` is
True.
"""

import warnings

from PIL import ExifTags, Image, ImageFile

import pavocals
from pavocals._engine import covering_box
from pavocals._image import from_pillow
from pavocals._records import IDENTIFY_BYTES, Header, identify_bytes

CALS_FORMAT = "CALS"
TILEDG4_FORMAT = "TILEDG4"
DECODER_NAME = "PAVOCALS"

CALS_KINDS = {"type1": "cals1", "type2": "cals2", "cals1": "cals1", "cals2": "cals2",
              1: "cals1", 2: "cals2"}

EXIF_ORIENTATION = ExifTags.Base.Orientation
PIXELS_PER_BYTE = 8  # in a packed row

def could_be_module_file(head):
    """Whether a file whose first bytes are ``head`` may be one the module reads: the header
    records library's calsIdentifyBytes, by fltInfo's rules, names a kind or needs more bytes to
    tell. An empty file is none."""
    head = bytes(head)
    return bool(head) and identify_bytes(head) != 0


def _accept(prefix):
    return could_be_module_file(prefix)


def _set_mode(image, mode):
    # From Pillow 10.1 on, mode is a read-only property over _mode; before, a plain attribute.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class PavocalsImageFile(ImageFile.ImageFile):
    format = CALS_FORMAT
    format_description = "CALS raster or tiled G4 (CCITT Group 4)"

    def _open(self):
        if not could_be_module_file(self.fp.read(IDENTIFY_BYTES)):
            raise SyntaxError("not a CALS or tiled G4 file")
        try:
            described = pavocals.info(self.fp)
        except pavocals.PavocalsError as refused:
            if refused.code in (pavocals.FLT_ERR_FORMAT, pavocals.FLT_ERR_READ):
                raise SyntaxError(str(refused)) from None
            raise
        if described.kind == "tiledg4":
            self.format = TILEDG4_FORMAT
            self.format_description = "tiled G4"
        elif described.kind == "cals2":
            self.format_description = "CALS raster Type 2"
        else:
            self.format_description = "CALS raster Type 1"
        _set_mode(self, "1")
        self._size = (described.width, described.height)
        if described.dpi > 0:
            self.info["dpi"] = (described.dpi, described.dpi)
        self.info["pavocals_kind"] = described.kind
        self.info["view_perspective"] = described.view_perspective
        if described.header is not None:
            self.info["cals_header"] = dict(described.header)
            # As they stood, for a save that carries them in their places.
            self.info["cals_records"] = described.header.records
        exif = Image.Exif()
        exif[EXIF_ORIENTATION] = described.view_perspective
        self.info["exif"] = exif.tobytes()
        # One tile, the whole image, decoded by the module from the stream; the decoder tells
        # of an incomplete image in this image's info. A draft sets the tile's box factor.
        self._pavocals_factor = 0
        self.tile = [(DECODER_NAME, (0, 0) + self.size, 0, (self.info, 0))]

    def draft(self, mode, size):
        """The grey preview at load(), in boxes of the largest whole number N whose result
        still covers ``size``; returns the new mode and the box of the original image in the
        reduced one's pixels, as Pillow's JPEG plugin does. None when nothing changes: another
        mode, no size, a draft made already, or a thumbnail's draft (mode None) of an image
        no larger than its size."""
        if mode not in (None, "L") or not size or len(self.tile) != 1 or self._pavocals_factor:
            return None
        width, height = self.size
        # Image.thumbnail asks with a size of floats.
        wanted = (max(1, int(size[0])), max(1, int(size[1])))
        factor = covering_box(width, height, wanted[0], wanted[1])
        if mode is None and factor == 1:
            return None
        self._pavocals_factor = factor
        _set_mode(self, "L")
        self._size = (-(-width // factor), -(-height // factor))
        self.tile = [(DECODER_NAME, (0, 0) + self.size, 0, (self.info, factor))]
        return self.mode, (0, 0, width / factor, height / factor)


class PavocalsDecoder(ImageFile.PyDecoder):
    """The module's decode of the whole file, from the image's stream."""

    _pulls_fd = True

    def decode(self, buffer):
        info, factor = self.args[0], self.args[1]
        if factor:
            return self._decode_reduced(info, factor)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", pavocals.IncompleteImageWarning)
            decoded = pavocals.load(self.fd)
        if decoded.incomplete and not ImageFile.LOAD_TRUNCATED_IMAGES:
            said = [str(w.message) for w in caught
                    if issubclass(w.category, pavocals.IncompleteImageWarning)]
            raise OSError(f"image file is truncated: {said[0]}" if said
                          else "image file is truncated")
        if decoded.incomplete:
            info["incomplete"] = True
        for warning in caught:
            warnings.warn(warning.message, stacklevel=2)
        # Pillow's raw decoder takes the rows without the raster's padding to whole words.
        rows = decoded.bits[:, :-(-decoded.width // PIXELS_PER_BYTE)]
        self.set_as_raw(rows.tobytes(), "1;I")
        return -1, 0


    def _decode_reduced(self, info, factor):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", pavocals.IncompleteImageWarning)
            grey = pavocals.preview(self.fd, scale=factor)
        said = [str(w.message) for w in caught
                if issubclass(w.category, pavocals.IncompleteImageWarning)]
        if said and not ImageFile.LOAD_TRUNCATED_IMAGES:
            raise OSError(f"image file is truncated: {said[0]}")
        if said:
            info["incomplete"] = True
        for warning in caught:
            warnings.warn(warning.message, stacklevel=2)
        self.set_as_raw(grey.tobytes(), "L")
        return -1, 0


def _orientation_for_save(im, options):
    if options.get("view_perspective") is not None:
        return int(options["view_perspective"])
    exif = options.get("exif")
    if exif is not None:
        if isinstance(exif, bytes):
            loaded = Image.Exif()
            loaded.load(exif)
            exif = loaded
        return exif.get(EXIF_ORIENTATION, 1)
    return im.getexif().get(EXIF_ORIENTATION, 1)


def _dpi_for_save(im, options):
    dpi = options.get("dpi", im.info.get("dpi"))
    if dpi is None:
        return None
    if isinstance(dpi, (tuple, list)):
        dpi = dpi[0]
    return round(dpi)


def _image_for_save(im):
    """The image with the CALS header's records it carries: those of the file it was opened
    from, as they stood, while its info["cals_header"] still says what they say; else that
    mapping's records, each where it fits."""
    image = from_pillow(im)
    header = im.info.get("cals_header")
    records = im.info.get("cals_records")
    if records is not None and header is not None and dict(Header(records)) == dict(header):
        image.header = Header(records)
    elif header is not None:
        image.header = dict(header)
    return image


def _records_set(options, kind):
    """The records the cals_header option sets; those the image's size, resolution and view
    perspective and the kind write (a whole info["cals_header"] has them) are the save's own."""
    given = options.get("cals_header")
    if given is None or kind == "tiledg4":
        return None
    return {key: value for key, value in dict(given).items()
            if not pavocals.is_fixed_record(key)}


def _save_as(kind):
    def save(im, fp, filename):
        options = im.encoderinfo
        chosen = kind
        if kind == "cals1":
            wanted = options.get("kind", "type1")
            if wanted not in CALS_KINDS:
                raise ValueError(f"a CALS kind is 'type1' or 'type2', not {wanted!r}")
            chosen = CALS_KINDS[wanted]
        # Into Pillow's stream: the engine's file goes into the empty file behind it, or into
        # an anonymous file in memory whose bytes are copied in. The cals_header option sets
        # its records over those the image carries, as pavocals.save's header= does.
        pavocals.save(fp, _image_for_save(im), chosen, dpi=_dpi_for_save(im, options),
                      view_perspective=_orientation_for_save(im, options),
                      threads=int(options.get("threads", 0)),
                      header=_records_set(options, chosen))

    return save


def register():
    """Registers the formats with Pillow; done on import."""
    Image.register_open(CALS_FORMAT, PavocalsImageFile, _accept)
    Image.register_decoder(DECODER_NAME, PavocalsDecoder)
    Image.register_save(CALS_FORMAT, _save_as("cals1"))
    Image.register_save(TILEDG4_FORMAT, _save_as("tiledg4"))
    Image.register_extensions(CALS_FORMAT, [".cal", ".cals"])
    Image.register_extension(TILEDG4_FORMAT, ".tg4")
    Image.register_mime(CALS_FORMAT, "image/x-cals")


# Pillow's common formats first, so that opening a PNG or a JPEG never asks the module.
Image.preinit()
register()
