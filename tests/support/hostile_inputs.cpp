#include "hostile_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

#include "test_images.h"
#include "tiff_memory.h"

namespace hostile {

namespace {

void append(Bytes &bytes, const std::string &text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

void put16(Bytes &bytes, uint16_t v)
{
    bytes.push_back((uint8_t)v);
    bytes.push_back((uint8_t)(v >> 8));
}
void put32(Bytes &bytes, uint32_t v)
{
    put16(bytes, (uint16_t)v);
    put16(bytes, (uint16_t)(v >> 16));
}

Bytes whiteG4(int32_t width, int32_t height)
{
    return tiffmem::g4Strip(testimg::blank(width, height));
}

std::string streamDictionary(const std::string &entries, size_t length)
{
    return "<< " + entries + " /Length " + std::to_string(length) + " >>";
}

// The catalog and pages objects around one page's objects (3 onwards).
std::vector<PdfObject> documentOf(std::vector<PdfObject> page, const std::string &catalogExtra = {},
                                  const std::string &kids = "[3 0 R]", int count = 1)
{
    std::vector<PdfObject> objects{
        {"<< /Type /Catalog /Pages 2 0 R " + catalogExtra + ">>"},
        {"<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(count) + " >>"}};
    for (PdfObject &object : page)
        objects.push_back(std::move(object));
    return objects;
}

const std::string DRAW = "q 72 0 0 72 0 0 cm /Im0 Do Q";

} // namespace

Bytes deflated(uint64_t size, uint8_t fill, const std::string &prefix, const std::string &suffix)
{
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
    Bytes out;
    std::vector<uint8_t> piece(1 << 20, fill), room(1 << 16);
    auto run = [&](const uint8_t *data, size_t n, int flush) {
        z.next_in = const_cast<uint8_t *>(data);
        z.avail_in = (uInt)n;
        do {
            z.next_out = room.data();
            z.avail_out = (uInt)room.size();
            deflate(&z, flush);
            out.insert(out.end(), room.data(), room.data() + (room.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    run((const uint8_t *)prefix.data(), prefix.size(), Z_NO_FLUSH);
    for (uint64_t left = size; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(left, piece.size());
        run(piece.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    run((const uint8_t *)suffix.data(), suffix.size(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

Bytes pdfFile(const std::vector<PdfObject> &objects)
{
    Bytes bytes;
    append(bytes, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        offsets.push_back(bytes.size());
        append(bytes, std::to_string(k + 1) + " 0 obj\n" + objects[k].text + "\n");
        if (objects[k].isStream) {
            append(bytes, "stream\n");
            bytes.insert(bytes.end(), objects[k].stream.begin(), objects[k].stream.end());
            append(bytes, "\nendstream\n");
        }
        append(bytes, "endobj\n");
    }
    size_t xref = bytes.size();
    append(bytes, "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n");
    for (size_t offset : offsets) {
        char row[24];
        snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        append(bytes, row);
    }
    append(bytes, "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
                      " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return bytes;
}

std::vector<PdfObject> oneImagePage(const Bytes &content, const std::string &contentFilter)
{
    Bytes g4 = whiteG4(8, 8);
    return {
        {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 5 0 R "
         ">> >> /Contents 4 0 R >>"},
        {streamDictionary(contentFilter, content.size()), content, true},
        {streamDictionary("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                          "/DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms "
                          "<< /K -1 /Columns 8 /Rows 8 >>",
                          g4.size()),
         g4, true},
    };
}

Bytes contentBombPdf(uint64_t blanks)
{
    return pdfFile(documentOf(oneImagePage(deflated(blanks, ' ', DRAW + " "), "/Filter /FlateDecode")));
}

Bytes lookupBombPdf(uint64_t lookupBytes)
{
    Bytes content(DRAW.begin(), DRAW.end());
    Bytes lookup = deflated(lookupBytes, 0);
    Bytes samples = deflated(8, 0);
    return pdfFile(documentOf({
        {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 5 0 R "
         ">> >> /Contents 4 0 R >>"},
        {streamDictionary("", content.size()), content, true},
        {streamDictionary("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                          "[/Indexed /DeviceRGB 1 6 0 R] /BitsPerComponent 1 /Filter /FlateDecode",
                          samples.size()),
         samples, true},
        {streamDictionary("/Filter /FlateDecode", lookup.size()), lookup, true},
    }));
}

Bytes widePreviewPdf(int64_t width, int64_t height)
{
    Bytes content(DRAW.begin(), DRAW.end());
    Bytes samples = deflated(64, 0);
    return pdfFile(documentOf({
        {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 5 0 R "
         ">> >> /Contents 4 0 R >>"},
        {streamDictionary("", content.size()), content, true},
        {streamDictionary("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                              " /Height " + std::to_string(height) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                          samples.size()),
         samples, true},
    }));
}

Bytes largeXmpPdf(uint64_t xmpBytes)
{
    Bytes content(DRAW.begin(), DRAW.end());
    std::vector<PdfObject> page = oneImagePage(content, "");
    const std::string head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- ";
    // Blanks in a comment, then the records of the page, where a reader meets them last.
    std::string tail = " --><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description rdf:about=\"\" xmlns:pavocals=\"http://pavocals.org/ns/cals/1.0/\">"
                       "<pavocals:CALSHeaders><rdf:Seq><rdf:li>rtype: 1\nsrcdocid: LARGE-XMP"
                       "</rdf:li></rdf:Seq></pavocals:CALSHeaders></rdf:Description></rdf:RDF>"
                       "</x:xmpmeta><?xpacket end=\"w\"?>";
    const Bytes packed = deflated(xmpBytes, ' ', head, tail);
    page.push_back({streamDictionary("/Type /Metadata /Subtype /XML /Filter /FlateDecode",
                                     packed.size()),
                    packed, true});
    return pdfFile(documentOf(page, "/Metadata 6 0 R "));
}

Bytes pageTwicePdf()
{
    Bytes content(DRAW.begin(), DRAW.end());
    return pdfFile(documentOf(oneImagePage(content, ""), "", "[3 0 R 3 0 R]", 2));
}

Bytes wideHeaderPbm()
{
    const std::string text = "P4 2147483647 1\n";
    return Bytes(text.begin(), text.end());
}

Bytes escapingFilterPdf()
{
    Bytes content(DRAW.begin(), DRAW.end());
    std::vector<PdfObject> page = oneImagePage(content, "");
    page[2].text = streamDictionary("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                                    "/DeviceGray /BitsPerComponent 1 /Filter /X#1b#5b2J#1b#5d0;PWNED#07",
                                    page[2].stream.size());
    return pdfFile(documentOf(page));
}

Bytes escapingOperatorPdf()
{
    const std::string text = DRAW + " \x1b" "c";
    Bytes content(text.begin(), text.end());
    return pdfFile(documentOf(oneImagePage(content, "")));
}

Bytes g4Tiff(uint32_t width, uint32_t height, uint32_t declaredHeight, double keepShare)
{
    Bytes strip = tiffmem::g4Strip(testimg::lineDrawing((int32_t)width, (int32_t)height));
    if (keepShare < 1) strip.resize((size_t)((double)strip.size() * keepShare));
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    constexpr uint32_t DATA = 8 + 2 + 10 * 12 + 4;
    const Entry entries[] = {
        {256, 4, width},        {257, 4, declaredHeight}, {258, 3, 1},
        {259, 3, 4},            {262, 3, 0},              {273, 4, DATA},
        {277, 3, 1},            {278, 4, declaredHeight}, {279, 4, (uint32_t)strip.size()},
        {284, 3, 1},
    };
    Bytes bytes{'I', 'I', 42, 0};
    put32(bytes, 8);
    put16(bytes, (uint16_t)std::size(entries));
    for (const Entry &e : entries) {
        put16(bytes, e.tag);
        put16(bytes, e.type);
        put32(bytes, 1);
        if (e.type == 3) {
            put16(bytes, (uint16_t)e.value);
            put16(bytes, 0);
        } else {
            put32(bytes, e.value);
        }
    }
    put32(bytes, 0);
    bytes.insert(bytes.end(), strip.begin(), strip.end());
    return bytes;
}

Bytes manyPageTiff(uint32_t pages, bool loop)
{
    // Each directory: 8 entries, its next pointer, then its 8 bytes of pixels.
    constexpr uint32_t ENTRIES = 8, DIRECTORY = 2 + ENTRIES * 12 + 4, PIXELS = 8;
    Bytes bytes{'I', 'I', 42, 0};
    put32(bytes, 8);
    for (uint32_t k = 0; k < pages; ++k) {
        uint32_t at = (uint32_t)bytes.size(), data = at + DIRECTORY;
        uint32_t next = k + 1 < pages ? data + PIXELS : loop ? 8 : 0;
        put16(bytes, ENTRIES);
        const uint32_t entries[ENTRIES][3] = {{256, 3, 8}, {257, 3, 8},     {258, 3, 1},
                                              {259, 3, 1}, {262, 3, 0},     {273, 4, data},
                                              {278, 3, 8}, {279, 4, PIXELS}};
        for (const auto &e : entries) {
            put16(bytes, (uint16_t)e[0]);
            put16(bytes, (uint16_t)e[1]);
            put32(bytes, 1);
            if (e[1] == 3) {
                put16(bytes, (uint16_t)e[2]);
                put16(bytes, 0);
            } else {
                put32(bytes, e[2]);
            }
        }
        put32(bytes, next);
        bytes.insert(bytes.end(), PIXELS, (uint8_t)(k & 0xff));
    }
    return bytes;
}

Bytes manyPagePdf(uint32_t pages)
{
    Bytes content(DRAW.begin(), DRAW.end());
    std::string kids = "[";
    std::vector<PdfObject> objects;
    for (uint32_t k = 0; k < pages; ++k) {
        uint32_t first = 3 + 3 * k;
        kids += std::to_string(first) + " 0 R ";
        std::vector<PdfObject> page = oneImagePage(content, "");
        page[0].text = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject "
                       "<< /Im0 " + std::to_string(first + 2) + " 0 R >> >> /Contents " +
                       std::to_string(first + 1) + " 0 R >>";
        for (PdfObject &object : page)
            objects.push_back(std::move(object));
    }
    return pdfFile(documentOf(std::move(objects), "", kids + "]", (int)pages));
}

namespace {

std::vector<std::string> writeCases(const std::string &folder,
                                    const std::vector<std::pair<const char *, Bytes>> &cases)
{
    std::vector<std::string> names;
    for (const auto &[name, bytes] : cases) {
        std::string path = folder + "/" + name;
        FILE *file = fopen(path.c_str(), "wb");
        if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
            throw std::runtime_error("cannot write " + path);
        fclose(file);
        names.push_back(path);
    }
    return names;
}

} // namespace

std::vector<std::string> writeDocuments(const std::string &folder, uint32_t tiffPages,
                                        uint32_t pdfPages)
{
    return writeCases(folder, {{"pages.tif", manyPageTiff(tiffPages, false)},
                               {"pages.pdf", manyPagePdf(pdfPages)}});
}

std::vector<std::string> writeAll(const std::string &folder)
{
    return writeCases(folder, {
        {"content-bomb.pdf", contentBombPdf(uint64_t(2) << 30)},
        {"lookup-bomb.pdf", lookupBombPdf(uint64_t(2) << 30)},
        {"wide-preview.pdf", widePreviewPdf(2147483647, 2)},
        {"large-xmp.pdf", largeXmpPdf(5 << 20)},
        {"page-twice.pdf", pageTwicePdf()},
        {"wide-header.pbm", wideHeaderPbm()},
        {"escaping-filter.pdf", escapingFilterPdf()},
        {"escaping-operator.pdf", escapingOperatorPdf()},
        {"strip-cut.tif", g4Tiff(1200, 800, 800, 0.5)},
        {"rows-short.tif", g4Tiff(1200, 800, 5000, 1)},
        {"ifd-loop.tif", manyPageTiff(3, true)},
    });
}

} // namespace hostile
