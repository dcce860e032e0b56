"""A Pillow plugin for CALS raster Type 1, CALS raster Type 2 and tiled G4 files.

    import pavocals.pillow
    from PIL import Image, ImageOps
    img = Image.open("plan.cal")       # fltInfo only: mode "1", size, info["dpi"], EXIF Orientation
    upright = ImageOps.exif_transpose(img)
    img.save("plan.tg4")               # or img.save("x", format="CALS", kind="type2")

Files are recognised by the module (fltInfo), not by their names. Opening reads no pixels;
``load()`` decodes the whole image. The view perspective is the EXIF Orientation, so
``ImageOps.exif_transpose`` turns the image upright.

Saving converts an image of another mode to "1" by Pillow's own rule (``convert("1")``:
grey and colour are dithered with Floyd-Steinberg); threshold it first to avoid that.
Save options: ``kind`` ("type1" or "type2" for CALS), ``dpi``, ``view_perspective`` (or an
``exif`` with an Orientation; otherwise the image's own EXIF Orientation) and ``threads``.

When the codec finds the coded data damaged, ``load()`` raises OSError as Pillow does for
truncated images, unless ``PIL.ImageFile.LOAD_TRUNCATED_IMAGES`` is True: the image is then
loaded with the rest white, an IncompleteImageWarning is given and ``info["incomplete"]`` is
True.
"""

import contextlib
import os
import shutil
import tempfile
import warnings

from PIL import Image, ImageFile

from . import _abi, _checks, _errors, _image, _kinds, _module_calls, _orientation

CALS_FORMAT = "CALS"
TILEDG4_FORMAT = "TILEDG4"

CALS_KINDS = {"type1": "cals1", "type2": "cals2", "cals1": "cals1", "cals2": "cals2",
              1: "cals1", 2: "cals2"}


def _accept(prefix):
    # The module decides in _open; any prefix may be the start of a file it takes.
    return True


class PavocalsImageFile(ImageFile.ImageFile):
    format = CALS_FORMAT
    format_description = "CALS raster or tiled G4 (CCITT Group 4)"

    def _open(self):
        name = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else ""
        self._pavocals_path = os.fspath(name) if name and os.path.isfile(name) else None
        try:
            with self._pavocals_source() as path:
                described = _module_calls.info(path)
        except _errors.PavocalsError as refused:
            if refused.code in (_abi.FLT_ERR_FORMAT, _abi.FLT_ERR_READ):
                raise SyntaxError(str(refused)) from None
            raise
        if described.kind == "tiledg4":
            self.format = TILEDG4_FORMAT
            self.format_description = "tiled G4"
        elif described.kind == "cals2":
            self.format_description = "CALS raster Type 2"
        else:
            self.format_description = "CALS raster Type 1"
        self._pavocals_info = described
        self.mode = "1"
        self._size = (described.width, described.height)
        if described.dpi > 0:
            self.info["dpi"] = (described.dpi, described.dpi)
        self.info["pavocals_kind"] = described.kind
        self.info["view_perspective"] = described.view_perspective
        exif = Image.Exif()
        exif[_orientation.EXIF_ORIENTATION] = described.view_perspective
        self.info["exif"] = exif.tobytes()
        # Pillow's loader needs no tiles: load() below decodes through the module.
        self.tile = []
        self._pavocals_pending = True

    @contextlib.contextmanager
    def _pavocals_source(self):
        """A file name the module can open: the file's own, or a copy of the stream's bytes
        for the length of one call, so that no temporary file outlives it."""
        if self._pavocals_path is not None:
            yield self._pavocals_path
            return
        fd, copy = tempfile.mkstemp(prefix="pavocals-", suffix=".in")
        try:
            with os.fdopen(fd, "wb") as out:
                self.fp.seek(0)
                shutil.copyfileobj(self.fp, out)
            yield copy
        finally:
            os.unlink(copy)

    def load(self):
        if getattr(self, "_pavocals_pending", False):
            if self.fp is None and self._pavocals_path is None:
                raise ValueError("the image's stream was closed before its pixels were read")
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", _errors.IncompleteImageWarning)
                with self._pavocals_source() as path:
                    decoded = _module_calls.load(path)
            if decoded.incomplete:
                if not ImageFile.LOAD_TRUNCATED_IMAGES:
                    raise OSError(f"image file is truncated: {caught[0].message}" if caught
                                  else "image file is truncated")
                self.info["incomplete"] = True
                for warning in caught:
                    warnings.warn(warning.message, stacklevel=2)
            picture = Image.frombuffer("1", decoded.size, decoded.bits, "raw", "1;I",
                                       decoded.bytes_per_line, 1)
            picture.load()
            self.im = picture.im
            self.readonly = 0
            self._pavocals_pending = False
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
                self.fp = None
        return Image.Image.load(self)


def _orientation_for_save(im, options):
    if options.get("view_perspective") is not None:
        return int(options["view_perspective"])
    exif = options.get("exif")
    if exif is not None:
        if isinstance(exif, bytes):
            loaded = Image.Exif()
            loaded.load(exif)
            exif = loaded
        return exif.get(_orientation.EXIF_ORIENTATION, 1)
    return im.getexif().get(_orientation.EXIF_ORIENTATION, 1)


def _dpi_for_save(im, options):
    dpi = options.get("dpi", im.info.get("dpi"))
    if dpi is None:
        return None
    if isinstance(dpi, (tuple, list)):
        dpi = dpi[0]
    return round(dpi)


def _save_as(kind):
    def save(im, fp, filename):
        options = im.encoderinfo
        chosen = kind
        if kind == "cals1":
            wanted = options.get("kind", "type1")
            if wanted not in CALS_KINDS:
                raise ValueError(f"a CALS kind is 'type1' or 'type2', not {wanted!r}")
            chosen = CALS_KINDS[wanted]
        orientation = _orientation_for_save(im, options)
        dpi = _dpi_for_save(im, options)
        image = _image.from_pillow(im)
        name = os.fsdecode(filename) if filename else "image"
        # The module writes by name; the finished file is copied into Pillow's stream.
        fd, temporary = tempfile.mkstemp(prefix="pavocals-", suffix=".out")
        os.close(fd)
        try:
            _, bits, width, height, dpi, orientation = _module_calls.prepare_save(
                name, image, chosen, dpi, orientation)
            threads = int(options.get("threads", 0))
            _checks.check_threads(threads)
            result = _module_calls.save_raster(temporary, bits, width, height, dpi, orientation,
                                        _kinds.KINDS[chosen], threads)
            if result != _abi.FLT_SUCCESS:
                raise _errors.PavocalsError(name, result)
            with open(temporary, "rb") as written:
                shutil.copyfileobj(written, fp)
        finally:
            os.unlink(temporary)

    return save


def register():
    """Registers the formats with Pillow; done on import."""
    Image.register_open(CALS_FORMAT, PavocalsImageFile, _accept)
    Image.register_save(CALS_FORMAT, _save_as("cals1"))
    Image.register_save(TILEDG4_FORMAT, _save_as("tiledg4"))
    Image.register_extensions(CALS_FORMAT, [".cal", ".cals"])
    Image.register_extension(TILEDG4_FORMAT, ".tg4")
    Image.register_mime(CALS_FORMAT, "image/x-cals")


# Pillow's common formats first, so that opening a PNG or a JPEG never asks the module.
Image.preinit()
register()
