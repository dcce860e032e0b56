"""PDF out: one page per image, each image its G4 stream under /CCITTFaxDecode, shown upright
for its view perspective by the page's matrix, in the command's object layout (catalog 1, page
tree 2, then image, content and page for each page, the document information last). The G4
stream is the module's: the body of a CALS Type 1 file, taken as it is or saved for the
purpose. A page's CALS header records go into the catalog's XMP metadata as the command keeps
them: one item a page of the property below, each the page's records one a line."""

import hashlib
import os
import tempfile
import time

from ._files import output_exists, rename_into_place, temporary_beside
from . import _records
from ._errors import PavocalsError
from ._sources import is_stream

HEADER = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
# The sixteen 128-byte records of a CALS header; a Type 1 file's G4 stream follows to its end.
CALS_HEADER_BYTES = 2048
DEFAULT_DPI = 200
POINTS_PER_INCH = 72
MAX_PAGE_UNITS = 14400
CATALOG, PAGES, FIRST_FREE = 1, 2, 3
STREAM_END = b"\nendstream\nendobj\n"

XMP_CALS_NAMESPACE = "http://pavocals.org/ns/cals/1.0/"
XMP_CALS_PREFIX = "pavocals"
XMP_CALS_PROPERTY = XMP_CALS_PREFIX + ":CALSHeaders"
XMP_PACKET_ID = "W5M0MpCehiHzreSzNTczkc9d"

# The content matrix of each view perspective, for the upright page's width w and height h:
# the image fills the unit square with its first row at the top.
_MATRICES = {
    1: lambda w, h: (w, 0, 0, h, 0, 0),
    2: lambda w, h: (-w, 0, 0, h, w, 0),
    3: lambda w, h: (-w, 0, 0, -h, w, h),
    4: lambda w, h: (w, 0, 0, -h, 0, h),
    5: lambda w, h: (0, -h, -w, 0, w, h),
    6: lambda w, h: (0, -h, w, 0, 0, h),
    7: lambda w, h: (0, h, w, 0, 0, 0),
    8: lambda w, h: (0, h, -w, 0, w, 0),
}


class Page:
    """One page's image as stored: its G4 bytes and how it is to be seen."""

    def __init__(self, g4, width, height, dpi=0, view_perspective=1, black_is_1=False,
                 copied=True, records=""):
        self.g4, self.width, self.height = g4, width, height
        # The page's CALS header records one a line, "" for a page without.
        self.records = records
        self.dpi, self.view_perspective, self.black_is_1 = dpi, view_perspective, black_is_1
        # The command gives a copied stream's length in its dictionary and a coded one's in
        # an object after it, as it learns it only at the end; the layout is kept the same.
        self.copied = copied


def number(value):
    """A real as PDF writes it: at most six decimals, no trailing zeros."""
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def _created():
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    return int(epoch) if epoch.isdigit() else int(time.time())


def _version():
    from . import __version__
    return __version__


def text_string(text):
    """A PDF text string of printable ASCII, as the document information's values are here."""
    escaped = text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    return f"({escaped})"


def xml_text(text):
    """Text as XML character data or an attribute's value."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def page_records(header, facts, given=(), shown=""):
    """The lines a page keeps of an image's ``header`` with the checked (keyword, value) items
    ``given`` set over them; "" when they say no more than the module writes itself. ``facts``
    (width, height, view perspective, dpi) make the module's header under a plain mapping."""
    records = _records.carried_records(header, facts, given, shown)
    if _records.records_are_default(records):
        return ""
    return _records.records_as_lines(records)


def _xmp_packet(producer, date, title, identifier, pages):
    """The XMP packet of a document with records: the document information in XMP's words and
    every page's records, an item a page."""
    x = (f'<?xpacket begin="\ufeff" id="{XMP_PACKET_ID}"?>\n'
         '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
         '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
         '<rdf:Description rdf:about=""\n'
         f' xmlns:{XMP_CALS_PREFIX}="{XMP_CALS_NAMESPACE}"\n'
         ' xmlns:xmp="http://ns.adobe.com/xap/1.0/"\n'
         ' xmlns:pdf="http://ns.adobe.com/pdf/1.3/"\n'
         ' xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
         f'<pdf:Producer>{xml_text(producer)}</pdf:Producer>\n'
         f'<xmp:CreateDate>{date}</xmp:CreateDate>\n'
         f'<xmp:ModifyDate>{date}</xmp:ModifyDate>\n'
         f'<xmp:MetadataDate>{date}</xmp:MetadataDate>\n'
         '<dc:format>application/pdf</dc:format>\n')
    if title:
        x += (f'<dc:title><rdf:Alt><rdf:li xml:lang="x-default">{xml_text(title)}</rdf:li>'
              f'</rdf:Alt></dc:title>\n')
    if identifier:
        x += f"<dc:identifier>{xml_text(identifier)}</dc:identifier>\n"
    x += f"<{XMP_CALS_PROPERTY}><rdf:Seq>\n"
    for page in pages:
        x += f"<rdf:li>{xml_text(page.records)}</rdf:li>\n" if page.records else "<rdf:li/>\n"
    x += (f"</rdf:Seq></{XMP_CALS_PROPERTY}>\n"
          '</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end="r"?>')
    return x.encode("utf-8")


def document_bytes(pages):
    """The whole PDF of the pages."""
    out = bytearray(HEADER)
    offsets = [0] * FIRST_FREE
    page_objects = []

    def begin(number_):
        offsets[number_] = len(out)
        out.extend(f"{number_} 0 obj\n".encode())

    def new():
        offsets.append(0)
        return len(offsets) - 1

    for page in pages:
        turned = page.view_perspective >= 5
        dpi = page.dpi if page.dpi > 0 else DEFAULT_DPI
        width = POINTS_PER_INCH * (page.height if turned else page.width) / dpi
        height = POINTS_PER_INCH * (page.width if turned else page.height) / dpi
        unit = -(-max(width, height) // MAX_PAGE_UNITS)
        if unit > 1:
            width, height = width / unit, height / unit
        image = new()
        length = None if page.copied else new()
        begin(image)
        length_entry = f"{length} 0 R" if length else str(len(page.g4))
        out.extend((f"<< /Type /XObject /Subtype /Image /Width {page.width} /Height "
                    f"{page.height} /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                    f"/CCITTFaxDecode /DecodeParms << /K -1 /Columns {page.width} /Rows "
                    f"{page.height} /BlackIs1 {'true' if page.black_is_1 else 'false'} >> "
                    f"/Length {length_entry} >>\nstream\n").encode())
        out.extend(page.g4)
        out.extend(b"\nendstream\nendobj\n")
        if length:
            begin(length)
            out.extend(f"{len(page.g4)}\nendobj\n".encode())
        matrix = _MATRICES.get(page.view_perspective, _MATRICES[1])(width, height)
        content_text = ("q " + " ".join(number(v) for v in matrix) + " cm /Im0 Do Q\n").encode()
        content = new()
        begin(content)
        out.extend(f"<< /Length {len(content_text)} >>\nstream\n".encode() + content_text +
                   b"\nendstream\nendobj\n")
        page_object = new()
        begin(page_object)
        unit_entry = f" /UserUnit {number(unit)}" if unit > 1 else ""
        out.extend((f"<< /Type /Page /Parent {PAGES} 0 R /MediaBox [0 0 {number(width)} "
                    f"{number(height)}]{unit_entry} /Resources << /XObject << /Im0 {image} 0 R "
                    f">> >> /Contents {content} 0 R >>\nendobj\n").encode())
        page_objects.append(page_object)

    begin(PAGES)
    kids = " ".join(f"{k} 0 R" for k in page_objects)
    out.extend(f"<< /Type /Pages /Kids [{kids}] /Count {len(page_objects)} >>\nendobj\n"
               .encode())
    info = new()
    begin(info)
    created = time.gmtime(_created())
    date = time.strftime("D:%Y%m%d%H%M%SZ", created)
    producer = f"pavocals {_version()}"
    # The document's title and identifier come from the first page with records.
    with_records = next((page.records for page in pages if page.records), "")
    title, identifier = _records.document_facts(with_records) if with_records else ("", "")
    title_entry = f" /Title {text_string(title)}" if title else ""
    out.extend((f"<< /Producer {text_string(producer)}{title_entry} /CreationDate ({date}) "
                f"/ModDate ({date}) >>\nendobj\n").encode())
    metadata_entry = ""
    if with_records:
        metadata = new()
        begin(metadata)
        packet = _xmp_packet(producer, time.strftime("%Y-%m-%dT%H:%M:%SZ", created), title,
                             identifier, pages)
        out.extend(f"<< /Type /Metadata /Subtype /XML /Length {len(packet)} >>\nstream\n"
                   .encode() + packet + STREAM_END)
        metadata_entry = f" /Metadata {metadata} 0 R"
    begin(CATALOG)
    out.extend(f"<< /Type /Catalog /Pages {PAGES} 0 R{metadata_entry} >>\nendobj\n".encode())
    xref = len(out)
    out.extend(f"xref\n0 {len(offsets)}\n0000000000 65535 f \n".encode())
    for offset in offsets[1:]:
        out.extend(f"{offset:010d} 00000 n \n".encode())
    digest = hashlib.md5(out).hexdigest()
    out.extend((f"trailer\n<< /Size {len(offsets)} /Root {CATALOG} 0 R /Info {info} 0 R /ID "
                f"[<{digest}> <{digest}>] >>\nstartxref\n{xref}\n%%EOF\n").encode())
    return bytes(out)


def g4_of_cals1(path):
    """The G4 stream of a CALS Type 1 file, as it is."""
    with open(path, "rb") as file:
        file.seek(CALS_HEADER_BYTES)
        return file.read()


def coded_page(bits, width, height, dpi, view_perspective, threads, save_raster, type1_code,
               records=""):
    """A page of a raster, its G4 stream coded by the module into a scratch CALS Type 1 file
    (saved upright: the page's matrix shows the perspective)."""
    with tempfile.TemporaryDirectory(prefix="pavocals-pdf-") as folder:
        scratch = os.path.join(folder, "page.cal")
        result = save_raster(scratch, bits, width, height, dpi if dpi > 0 else DEFAULT_DPI, 1,
                             type1_code, threads)
        if result != 1:
            return result
        return Page(g4_of_cals1(scratch), width, height, dpi, view_perspective, copied=False,
                    records=records)


def write_document(target, pages, overwrite=True):
    """The PDF of the pages to a name (under a temporary name, renamed when complete) or to a
    binary stream."""
    data = document_bytes(pages)
    if is_stream(target):
        target.write(data)
        return
    if not overwrite and os.path.lexists(target):
        raise output_exists(target)
    temporary = temporary_beside(target)
    try:
        try:
            with open(temporary, "wb") as out:
                out.write(data)
        except OSError as error:
            raise PavocalsError(target, reason=f"cannot write the file ({error})") from None
        rename_into_place(temporary, target, overwrite)
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)
