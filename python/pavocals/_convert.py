"""One conversion, as the command does it: the input read by its content (the module's kinds
through fltLoad, anything else through Pillow), the output written under a temporary name in
its folder and renamed when complete."""

import dataclasses
import math
import os
import re
import warnings

import numpy as np

from . import _abi, _pdf
from ._checks import DEFAULT_MAX_PIXELS, check_size
from ._errors import IncompleteImageWarning, PavocalsError
from ._files import output_exists, rename_into_place, temporary_beside
from ._image import clear_beyond_width, from_pillow, packed_row_bytes
from ._kinds import KINDS
from ._module_calls import info, load, save
from ._sources import is_stream
from ._orientation import EXIF_ORIENTATION, UPRIGHT, upright_pixels, view_perspective_or_upright

# The output kinds and the extension of each; both CALS kinds are .cal.
OUTPUT_KINDS = {
    "cals1": ".cal",
    "cals2": ".cal",
    "tiledg4": ".tg4",
    "pbm": ".pbm",
    "png": ".png",
    "tiff": ".tif",
    "pdf": ".pdf",
    "jpeg": ".jpg",
}

# The kinds that hold a preview's grey; the others take it thresholded.
GREY_KINDS = ("png", "jpeg")
DEFAULT_QUALITY = 90

KIND_OF_EXTENSION = {
    ".cal": "cals1", ".cals": "cals1", ".tg4": "tiledg4", ".pbm": "pbm", ".png": "png",
    ".tif": "tiff", ".tiff": "tiff", ".pdf": "pdf",
    ".tif": "tiff", ".tiff": "tiff", ".jpg": "jpeg", ".jpeg": "jpeg",
}

MID_GREY = 128

# The PBM header comment of the command and of this package, and the form this package once
# wrote when it knew no resolution: "# 300 dpi, view perspective 6", "# view perspective 6".
_PBM_COMMENT = re.compile(rb"#[ \t]*(?:(\d+) dpi, )?view perspective[ \t]*(\d+)")
# A PBM header, its comments included, is read no further than this.
_PBM_HEADER_LIMIT = 4096
_PBM_MAGIC = (b"P1", b"P4")


def output_kind(path, to=None):
    """The output's kind: ``to``, or what the extension of ``path`` names."""
    kind = to or KIND_OF_EXTENSION.get(os.path.splitext(os.fspath(path))[1].lower())
    if kind not in OUTPUT_KINDS:
        raise ValueError(f"{os.fsdecode(path)}: the output's kind is one of "
                         f"{', '.join(OUTPUT_KINDS)}, not {kind!r}" if kind else
                         f"{os.fsdecode(path)}: name the output's kind (to=...): the extension "
                         f"does not tell it")
    return kind


def _threshold(picture):
    """Mode "1" by the command's rule: grey below mid-grey is black, transparent is white."""
    from PIL import Image as PILImage

    if picture.mode == "1":
        return picture
    if picture.mode == "P":
        picture = picture.convert("RGBA")
    if "A" in picture.getbands():
        white = PILImage.new("RGBA", picture.size, (255, 255, 255, 255))
        picture = PILImage.alpha_composite(white, picture.convert("RGBA"))
    grey = picture.convert("L")
    return grey.point(lambda v: 255 if v >= MID_GREY else 0, mode="1")


def pbm_header_values(path):
    """The resolution and view perspective a PBM header's comments carry, as (dpi, view
    perspective), each None when no comment says it; (None, None) for any other file."""
    with open(path, "rb") as file:
        head = file.read(_PBM_HEADER_LIMIT)
    if head[:2] not in _PBM_MAGIC:
        return None, None
    dpi = perspective = None
    at, numbers = 2, 0
    # Comments stand among the magic, the width and the height; the raster follows the height.
    while at < len(head) and numbers < 2:
        if head[at:at + 1].isspace():
            at += 1
        elif head[at:at + 1] == b"#":
            end = head.find(b"\n", at)
            end = len(head) if end < 0 else end
            found = _PBM_COMMENT.match(head, at, end)
            if found:
                if found.group(1) and int(found.group(1)) > 0:
                    dpi = int(found.group(1))
                if 1 <= int(found.group(2)) <= 8:
                    perspective = int(found.group(2))
            at = end
        elif head[at:at + 1].isdigit():
            while at < len(head) and head[at:at + 1].isdigit():
                at += 1
            numbers += 1
        else:
            break
    return dpi, perspective


def read_image(path, threads=0, strict=False, max_pixels=DEFAULT_MAX_PIXELS):
    """An input of any kind as a pavocals.Image: the module's kinds decoded by the module,
    other images (PNG, TIFF, PBM, ...) read by Pillow and thresholded at mid-grey."""
    try:
        return load(path, threads=threads, strict=strict, max_pixels=max_pixels)
    except PavocalsError as refused:
        # Not the module's: maybe an image Pillow reads. Otherwise the module's reason stands.
        if refused.code not in (_abi.FLT_ERR_FORMAT, _abi.FLT_ERR_READ):
            raise
        module_reason = refused
    from PIL import Image as PILImage

    try:
        picture = PILImage.open(path)
    except (PILImage.UnidentifiedImageError, OSError, SyntaxError):
        raise module_reason from None
    with picture:
        width, height = picture.size
        check_size(path, width, height, max_pixels)
        try:
            picture.load()
        except OSError as error:
            raise PavocalsError(path, reason=f"cannot read the image ({error})") from None
        orientation = picture.getexif().get(EXIF_ORIENTATION, 1)
        dpi = picture.info.get("dpi", (0, 0))[0]
        image = from_pillow(_threshold(picture))
    if picture.format == "PPM":
        # Pillow passes over a PBM's comments, which carry what the command keeps.
        comment_dpi, comment_perspective = pbm_header_values(path)
        dpi = comment_dpi or dpi
        orientation = comment_perspective or orientation
    image.dpi = round(dpi or 0)
    image.view_perspective = view_perspective_or_upright(orientation)
    image.kind = (picture.format or "image").lower()
    return image


def pbm_comment(dpi, view_perspective):
    """The command's header comment, which other readers pass over, for what PBM has no field
    for: "# D dpi, view perspective V", D 0 for no resolution; none when there is nothing to
    say (no resolution, upright)."""
    if dpi > 0 or view_perspective != UPRIGHT:
        return f"# {dpi} dpi, view perspective {view_perspective}\n"
    return ""


def _pbm_bytes(image):
    width = image.width
    rows = image.bits[:, :packed_row_bytes(width)].copy()
    clear_beyond_width(rows, width)
    header = f"P4\n{pbm_comment(image.dpi, image.view_perspective)}{width} {image.height}\n"
    return header.encode("ascii") + rows.tobytes()


def _write_outside(path, image, kind):
    """PBM, PNG or TIFF under the given (temporary) name."""
    if kind == "pbm":
        with open(path, "wb") as out:
            out.write(_pbm_bytes(image))
        return
    from PIL import Image as PILImage

    picture = image.to_pillow()
    exif = PILImage.Exif()
    exif[EXIF_ORIENTATION] = image.view_perspective
    options = {"dpi": (image.dpi, image.dpi)} if image.dpi > 0 else {}
    if kind == "png":
        picture.save(path, format="PNG", exif=exif.tobytes(), **options)
    else:
        picture.save(path, format="TIFF", compression="group4",
                     tiffinfo={EXIF_ORIENTATION: image.view_perspective}, **options)


def write_image(path, image, kind, force=False, threads=0):
    """Writes the image as the kind, under a temporary name beside ``path`` that is renamed to
    it when complete. Without ``force`` an existing output is kept (FileExistsError)."""
    if not force and os.path.lexists(path):
        raise output_exists(path)
    if kind in KINDS or kind == "pdf":
        save(path, image, kind, threads=threads, overwrite=force)
        return
    temporary = temporary_beside(path)
    try:
        try:
            _write_outside(temporary, image, kind)
        except OSError as error:
            raise PavocalsError(path, reason=f"cannot write the file ({error})") from None
        rename_into_place(temporary, path, force)
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)


def _copied_pdf_page(source, dpi):
    """A CALS Type 1 input's page with its G4 stream as it is; None for any other input."""
    if is_stream(source):
        return None
    try:
        about = info(source)
    except (PavocalsError, OSError):
        return None
    if about.format_code != _abi.FMT_CALS_TYPE1:
        return None
    page_dpi = int(dpi) if dpi is not None else max(about.dpi, 0)
    return _pdf.Page(_pdf.g4_of_cals1(source), about.width, about.height, page_dpi,
                     about.view_perspective)


@dataclasses.dataclass
class GreyPreview:
    """A preview as it was written: ``pixels`` a height x width uint8 array, 0 black."""

    pixels: np.ndarray
    dpi: int
    view_perspective: int
    incomplete: bool


def _check_preview(kind, fit, scale, threshold, quality):
    """The preview's size asked for, as (fit, scale); raises ValueError for what cannot be."""
    if quality is not None and kind != "jpeg":
        raise ValueError("quality is for JPEG output")
    if fit is not None and scale is not None:
        raise ValueError("give one of fit and scale")
    if threshold and fit is None and scale is None:
        raise ValueError("threshold makes a preview bilevel: give fit or scale")
    if threshold and kind == "jpeg":
        raise ValueError("threshold makes a bilevel preview, which JPEG does not hold")
    if kind == "jpeg" and fit is None and scale is None:
        scale = 1
    if (fit is not None or scale is not None) and kind not in GREY_KINDS and not threshold:
        raise ValueError(f"a preview is grey, which {kind} does not hold: write png or jpeg, "
                         f"or give threshold=True for a bilevel one")
    return fit, scale


def read_preview(source, fit=None, scale=None, threads=0, strict=False,
                 max_pixels=DEFAULT_MAX_PIXELS):
    """An input of any kind as its grey preview: the module's kinds reduced by the codec as
    they decode, other images read whole by Pillow, thresholded and reduced."""
    from ._preview import plan, reduce_bits, reduce_module_file, resample

    planned = {}

    def choose(described):
        planned["plan"] = plan(described.width, described.height, fit, scale)
        return planned["plan"][0]

    try:
        grey, described, incomplete = reduce_module_file(source, choose, threads, strict,
                                                         max_pixels)
        dpi, perspective, width = described.dpi, described.view_perspective, described.width
        if incomplete:
            warnings.warn(IncompleteImageWarning(
                f"{source}: {_abi.fax_result_text(_abi.FAX_INCOMPLETE)}; the rest of the "
                f"image is white"), stacklevel=3)
    except PavocalsError as refused:
        if refused.code not in (_abi.FLT_ERR_FORMAT, _abi.FLT_ERR_READ):
            raise
        image = read_image(source, threads=threads, strict=strict, max_pixels=max_pixels)
        factor, _, _ = choose(image)
        grey = reduce_bits(image.bits, image.width, image.height, factor)
        dpi, perspective, width = image.dpi, image.view_perspective, image.width
        incomplete = image.incomplete
    _, out_width, out_height = planned["plan"]
    grey = resample(grey, out_width, out_height)
    # The printed size kept: the resolution scaled with the width.
    dpi = max(1, math.floor(dpi * out_width / width + 0.5)) if dpi > 0 else 0
    return GreyPreview(grey, dpi, perspective, incomplete)


def _write_grey(path, preview, kind, quality):
    from PIL import Image as PILImage

    picture = PILImage.fromarray(preview.pixels, mode="L")
    exif = PILImage.Exif()
    exif[EXIF_ORIENTATION] = preview.view_perspective
    options = {"dpi": (preview.dpi, preview.dpi)} if preview.dpi > 0 else {}
    if kind == "png":
        picture.save(path, format="PNG", exif=exif.tobytes(), **options)
    else:
        picture.save(path, format="JPEG", quality=quality or DEFAULT_QUALITY,
                     exif=exif.tobytes(), **options)


def _convert_preview(source, output, kind, fit, scale, threshold, quality, force, auto_orient,
                     dpi, strict, threads, max_pixels):
    preview = read_preview(source, fit, scale, threads, strict, max_pixels)
    if auto_orient and preview.view_perspective != UPRIGHT:
        preview.pixels = upright_pixels(preview.pixels, preview.view_perspective)
        preview.view_perspective = UPRIGHT
    if dpi is not None:
        preview.dpi = int(dpi)
    if threshold or kind not in GREY_KINDS:
        black = preview.pixels < MID_GREY
        image = from_pillow(_pillow_bilevel(black))
        image.dpi, image.view_perspective = preview.dpi, preview.view_perspective
        image.incomplete = preview.incomplete
        write_image(output, image, kind, force=force, threads=threads)
        return image
    temporary = temporary_beside(output)
    try:
        try:
            _write_grey(temporary, preview, kind, quality)
        except OSError as error:
            raise PavocalsError(output, reason=f"cannot write the file ({error})") from None
        rename_into_place(temporary, output, force)
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)
    return preview


def _pillow_bilevel(black):
    from PIL import Image as PILImage

    return PILImage.fromarray(np.where(black, 0, 255).astype(np.uint8), mode="L").convert(
        "1", dither=PILImage.Dither.NONE)


def convert(source, output, to=None, force=False, auto_orient=False, dpi=None, strict=False,
            threads=0, max_pixels=DEFAULT_MAX_PIXELS, fit=None, scale=None, threshold=False,
            quality=None):
    """Converts one file, as ``pavocals convert`` does; returns the Image that was written (a
    GreyPreview for a grey preview).

    The input is read by its content. ``to`` names the output's kind (cals1, cals2, tiledg4,
    pbm, png, tiff, pdf, jpeg); without it the extension decides. A PDF takes a CALS Type 1
    input's G4 stream as it is and codes any other once. An incomplete input is written with an
    IncompleteImageWarning (``image.incomplete`` is True), or refused with ``strict=True`` and
    nothing written. ``auto_orient`` turns the pixels upright and writes view perspective 1.
    ``fit=N`` (the larger side N) or ``scale=N`` (boxes of N x N) write a grey preview, as
    ``--fit`` and ``--scale``; PNG and JPEG (``quality``, default 90) hold it, the other kinds
    take it with ``threshold=True``, below mid-grey black. JPEG output is always a preview, at
    scale 1 when no size is given."""
    kind = output_kind(output, to)
    fit, scale = _check_preview(kind, fit, scale, threshold, quality)
    if not force and os.path.lexists(output):
        raise output_exists(output)
    if fit is not None or scale is not None:
        return _convert_preview(source, output, kind, fit, scale, threshold, quality, force,
                                auto_orient, dpi, strict, threads, max_pixels)
    image = read_image(source, threads=threads, strict=strict, max_pixels=max_pixels)
    if kind == "pdf" and not auto_orient:
        # Decoded all the same, for the Image returned and its incompleteness.
        page = _copied_pdf_page(source, dpi)
        if page:
            _pdf.write_document(output, [page], overwrite=force)
            if dpi is not None:
                image.dpi = int(dpi)
            return image
    incomplete = image.incomplete
    if auto_orient and image.view_perspective != 1:
        image = image.upright()
        image.incomplete = incomplete
    if dpi is not None:
        image.dpi = int(dpi)
    write_image(output, image, kind, force=force, threads=threads)
    return image
