#include "pdf_write.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pdf_syntax.h"
#include "write_all.h"

namespace pavo {

namespace pdf {

std::string number(double value)
{
    if (!std::isfinite(value)) value = 0;
    char text[64];
    snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
}

namespace {

// UTF-8 to code points; a byte that starts no valid sequence stands for itself (Latin-1).
std::u32string codePoints(std::string_view utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = (unsigned char)utf8[i];
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t point = more ? c & (0x3F >> more) : c;
        bool valid = true;
        for (int k = 1; valid && k <= more; ++k) {
            if (i + k >= utf8.size() || ((unsigned char)utf8[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                point = point << 6 | ((unsigned char)utf8[i + k] & 0x3F);
        }
        if (!valid || (c >= 0x80 && !more) || point > 0x10FFFF) {
            out += (char32_t)c;
            ++i;
            continue;
        }
        out += point;
        i += (size_t)more + 1;
    }
    return out;
}

} // namespace

std::string textString(std::string_view utf8)
{
    bool plain = true;
    for (unsigned char c : utf8)
        if (c < 0x20 || c >= 0x7F) plain = false;
    if (plain) {
        std::string out = "(";
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        return out + ")";
    }
    std::string out = "<FEFF";
    char hex[8];
    auto unit = [&](unsigned value) {
        snprintf(hex, sizeof hex, "%04X", value);
        out += hex;
    };
    for (char32_t point : codePoints(utf8)) {
        if (point >= 0x10000) {
            point -= 0x10000;
            unit(0xD800 | (unsigned)(point >> 10));
            unit(0xDC00 | (unsigned)(point & 0x3FF));
        } else {
            unit((unsigned)point);
        }
    }
    return out + ">";
}

std::string xmlText(std::string_view utf8)
{
    std::string out;
    for (char32_t point : codePoints(utf8)) {
        switch (point) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        default: break;
        }
        // XML 1.0 has no control characters but tab and the line ends.
        if (point < 0x20 && point != '\t' && point != '\n' && point != '\r') continue;
        appendUtf8(out, point);
    }
    return out;
}

} // namespace pdf

namespace {

// Small pieces gather here and go out in one write; a stream's bytes go out as they come.
constexpr size_t FLUSH_AT = 64 * 1024;
// The two halves of the /ID: two multiplicative hashes over every byte written, taken eight
// bytes at a time so that a copied image costs little more than its copy.
constexpr uint64_t ID_PRIMES[2] = {0x100000001b3ULL, 0x9e3779b97f4a7c15ULL};
constexpr uint64_t ID_SEEDS[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
constexpr int ID_ROTATION = 29;

void hashBytes(PdfWriter &w, const uint8_t *data, size_t size)
{
    uint64_t a = w.hash[0], b = w.hash[1];
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        a = (a ^ word) * ID_PRIMES[0];
        b = ((b + word) << ID_ROTATION | (b + word) >> (64 - ID_ROTATION)) * ID_PRIMES[1];
    }
    for (; at < size; ++at) {
        a = (a ^ data[at]) * ID_PRIMES[0];
        b = (b + data[at]) * ID_PRIMES[1];
    }
    w.hash[0] = a;
    w.hash[1] = b;
}

bool writeOut(PdfWriter &w, const uint8_t *data, size_t size)
{
    if (w.failed) return false;
    hashBytes(w, data, size);
    iovec piece{const_cast<uint8_t *>(data), size};
    bool written = w.sink ? w.sink(data, size) : writeAll(w.fd, &piece, 1);
    if (!written) {
        w.failed = true;
        w.error = w.sink ? ENOSPC : errno;
        return false;
    }
    w.offset += size;
    return true;
}

bool flush(PdfWriter &w)
{
    std::string out;
    out.swap(w.pending);
    return writeOut(w, reinterpret_cast<const uint8_t *>(out.data()), out.size());
}

void emit(PdfWriter &w, std::string_view text)
{
    w.pending.append(text);
    if (w.pending.size() >= FLUSH_AT) flush(w);
}

uint64_t position(const PdfWriter &w) { return w.offset + w.pending.size(); }

uint32_t newObject(PdfWriter &w)
{
    w.objectOffsets.push_back(0);
    return (uint32_t)w.objectOffsets.size() - 1;
}

void beginObject(PdfWriter &w, uint32_t number)
{
    w.objectOffsets[number] = position(w);
    emit(w, std::to_string(number) + " 0 obj\n");
}

std::string ref(uint32_t number) { return std::to_string(number) + " 0 R"; }

// An object of a dictionary and no stream.
void writeDictionary(PdfWriter &w, uint32_t number, const std::string &dictionary)
{
    beginObject(w, number);
    emit(w, dictionary);
    emit(w, "\n");
    emit(w, pdf::END_OBJECT);
}

// A stream whose bytes are in hand.
void writeStream(PdfWriter &w, uint32_t number, const std::string &entries, std::string_view data)
{
    beginObject(w, number);
    emit(w, "<<" + (entries.empty() ? "" : " " + entries) + " /Length " +
                std::to_string(data.size()) + " >>\n");
    emit(w, pdf::STREAM_BEGIN);
    emit(w, data);
    emit(w, pdf::STREAM_END);
}

Problem writeProblem(const PdfWriter &w)
{
    return "could not write the file (" + std::string(std::strerror(w.error)) + ")";
}

// D:YYYYMMDDHHmmSSZ for Info, YYYY-MM-DDTHH:mm:SSZ for XMP: the same instant, in UTC.
std::string dateText(time_t when, bool xmp)
{
    struct tm t;
    gmtime_r(&when, &t);
    char text[32];
    strftime(text, sizeof text, xmp ? "%Y-%m-%dT%H:%M:%SZ" : "D:%Y%m%d%H%M%SZ", &t);
    return text;
}

std::string infoDictionary(const PdfOptions &o)
{
    std::string d = "<< /Producer " + pdf::textString(o.producer);
    if (!o.info.title.empty()) d += " /Title " + pdf::textString(o.info.title);
    if (!o.info.subject.empty()) d += " /Subject " + pdf::textString(o.info.subject);
    if (!o.info.keywords.empty()) d += " /Keywords " + pdf::textString(o.info.keywords);
    std::string date = pdf::textString(dateText(o.created, false));
    return d + " /CreationDate " + date + " /ModDate " + date + " >>";
}

bool carriesRecords(const PdfWriter &w)
{
    for (const std::string &header : w.calsHeaders)
        if (!header.empty()) return true;
    return false;
}

// PDF/A admits a property of a namespace of its own only with the namespace described.
std::string calsSchemaDescription()
{
    return "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
           "<pdfaSchema:schema>CALS raster header records</pdfaSchema:schema>\n"
           "<pdfaSchema:namespaceURI>" +
           std::string(pdf::XMP_CALS_NAMESPACE) +
           "</pdfaSchema:namespaceURI>\n"
           "<pdfaSchema:prefix>" +
           std::string(pdf::XMP_CALS_PREFIX) +
           "</pdfaSchema:prefix>\n"
           "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
           "<pdfaProperty:name>CALSHeaders</pdfaProperty:name>\n"
           "<pdfaProperty:valueType>Seq Text</pdfaProperty:valueType>\n"
           "<pdfaProperty:category>external</pdfaProperty:category>\n"
           "<pdfaProperty:description>Each page's CALS header records, one a line"
           "</pdfaProperty:description>\n"
           "</rdf:li></rdf:Seq></pdfaSchema:property>\n"
           "</rdf:li></rdf:Bag></pdfaExtension:schemas>\n";
}

// The CALS header's records of every page, an item a page.
std::string calsHeadersProperty(const PdfWriter &w)
{
    std::string x = "<" + std::string(pdf::XMP_CALS_PROPERTY) + "><rdf:Seq>\n";
    for (const std::string &header : w.calsHeaders)
        x += header.empty() ? "<rdf:li/>\n" : "<rdf:li>" + pdf::xmlText(header) + "</rdf:li>\n";
    return x + "</rdf:Seq></" + std::string(pdf::XMP_CALS_PROPERTY) + ">\n";
}

// The XMP packet: the PDF/A identification, the same facts as Info, in Info's words, and the
// pages' CALS header records.
std::string xmpPacket(const PdfWriter &w)
{
    const PdfOptions &o = w.options;
    bool records = carriesRecords(w);
    std::string date = dateText(o.created, true);
    auto alt = [](const std::string &text) {
        return "<rdf:Alt><rdf:li xml:lang=\"x-default\">" + pdf::xmlText(text) +
               "</rdf:li></rdf:Alt>";
    };
    std::string x = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                    "<rdf:Description rdf:about=\"\"\n";
    if (o.pdfa) x += " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n";
    if (o.pdfa && records)
        x += " xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\"\n"
             " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\"\n"
             " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\"\n";
    if (records)
        x += " xmlns:" + std::string(pdf::XMP_CALS_PREFIX) + "=\"" +
             std::string(pdf::XMP_CALS_NAMESPACE) + "\"\n";
    x += " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    if (o.pdfa)
        x += "<pdfaid:part>2</pdfaid:part>\n"
             "<pdfaid:conformance>B</pdfaid:conformance>\n";
    if (o.pdfa && records) x += calsSchemaDescription();
    x += "<pdf:Producer>" + pdf::xmlText(o.producer) + "</pdf:Producer>\n";
    if (!o.info.keywords.empty())
        x += "<pdf:Keywords>" + pdf::xmlText(o.info.keywords) + "</pdf:Keywords>\n";
    x += "<xmp:CreateDate>" + date + "</xmp:CreateDate>\n";
    x += "<xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n";
    x += "<xmp:MetadataDate>" + date + "</xmp:MetadataDate>\n";
    x += "<dc:format>application/pdf</dc:format>\n";
    if (!o.info.title.empty()) x += "<dc:title>" + alt(o.info.title) + "</dc:title>\n";
    if (!o.info.subject.empty())
        x += "<dc:description>" + alt(o.info.subject) + "</dc:description>\n";
    if (!o.info.identifier.empty())
        x += "<dc:identifier>" + pdf::xmlText(o.info.identifier) + "</dc:identifier>\n";
    if (records) x += calsHeadersProperty(w);
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"r\"?>";
    return x;
}

} // namespace

void pdfImageMatrix(int32_t viewPerspective, double w, double h, double m[6])
{
    // The image fills the unit square, its first row at the top; each row below maps it onto
    // the page so that what the perspective names as top-left lands at the top left.
    const double rows[8][6] = {
        {w, 0, 0, h, 0, 0},   {-w, 0, 0, h, w, 0}, {-w, 0, 0, -h, w, h}, {w, 0, 0, -h, 0, h},
        {0, -h, -w, 0, w, h}, {0, -h, w, 0, 0, h}, {0, h, w, 0, 0, 0},   {0, h, -w, 0, w, 0},
    };
    int32_t at = viewPerspective >= 1 && viewPerspective <= 8 ? viewPerspective - 1 : 0;
    std::memcpy(m, rows[at], sizeof rows[at]);
}

Problem pdfBegin(PdfWriter &w, int fd, const PdfOptions &options)
{
    Problem problem = pdfBegin(w, PdfPut{}, options);
    w.fd = fd; // nothing is written before the first page
    return problem;
}

Problem pdfBegin(PdfWriter &w, PdfPut sink, const PdfOptions &options)
{
    w = PdfWriter{};
    w.sink = std::move(sink);
    w.options = options;
    std::memcpy(w.hash, ID_SEEDS, sizeof w.hash);
    w.objectOffsets.assign(pdf::FIRST_FREE_OBJECT, 0);
    emit(w, pdf::HEADER);
    return {};
}

Problem pdfAddPage(PdfWriter &w, const PdfImage &image, uint64_t length, const PdfCoding &coding,
                   const std::string &calsHeader)
{
    bool turned = image.viewPerspective >= 5 && image.viewPerspective <= 8;
    // Each side from its own resolution: a fax's rows are twice as far apart as its columns.
    const Resolution r = image.resolution.known() ? image.resolution
                                                  : Resolution::square(pdf::DEFAULT_DPI);
    const double across = pdf::POINTS_PER_INCH * image.width / r.x;
    const double down = pdf::POINTS_PER_INCH * image.height / r.y;
    double pageWidth = turned ? down : across;
    double pageHeight = turned ? across : down;
    // A whole number of points per unit keeps the page's size exact in the larger unit.
    double unit = std::ceil(std::max(pageWidth, pageHeight) / pdf::MAX_PAGE_UNITS);
    if (unit > 1) {
        pageWidth /= unit;
        pageHeight /= unit;
    }

    uint32_t imageObject = newObject(w);
    uint32_t lengthObject = length ? 0 : newObject(w);
    beginObject(w, imageObject);
    std::string entries =
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
        std::to_string(image.height) +
        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
        " /DecodeParms << /K -1 /Columns " +
        std::to_string(image.width) + " /Rows " + std::to_string(image.height) + " /BlackIs1 " +
        (image.blackIs1 ? "true" : "false") + " >> /Length " +
        (length ? std::to_string(length) : ref(lengthObject)) + " >>\n";
    emit(w, entries);
    emit(w, pdf::STREAM_BEGIN);
    if (!flush(w)) return writeProblem(w);
    uint64_t start = w.offset;
    PdfPut put = [&](const uint8_t *data, size_t size) { return writeOut(w, data, size); };
    if (Problem problem = coding(put); !problem.empty())
        return w.failed ? writeProblem(w) : problem;
    if (w.failed) return writeProblem(w);
    uint64_t written = w.offset - start;
    if (length && written != length) return "the image's coded bytes changed while being copied";
    emit(w, pdf::STREAM_END);
    if (!length) writeDictionary(w, lengthObject, std::to_string(written));

    double m[6];
    pdfImageMatrix(image.viewPerspective, pageWidth, pageHeight, m);
    std::string content = "q";
    for (double value : m)
        content += " " + pdf::number(value);
    content += " cm /Im0 Do Q\n";
    uint32_t contentObject = newObject(w);
    writeStream(w, contentObject, "", content);

    uint32_t pageObject = newObject(w);
    std::string page = "<< /Type /Page /Parent " + ref(pdf::PAGES_OBJECT) + " /MediaBox [0 0 " +
                       pdf::number(pageWidth) + " " + pdf::number(pageHeight) + "]";
    if (unit > 1) page += " /UserUnit " + pdf::number(unit);
    page += " /Resources << /XObject << /Im0 " + ref(imageObject) + " >> >> /Contents " +
            ref(contentObject) + " >>";
    writeDictionary(w, pageObject, page);
    w.pages.push_back(pageObject);
    w.calsHeaders.push_back(calsHeader);
    if (w.failed) return writeProblem(w);
    return {};
}

Problem pdfFinish(PdfWriter &w)
{
    std::string kids;
    for (uint32_t page : w.pages)
        kids += (kids.empty() ? "" : " ") + ref(page);
    writeDictionary(w, pdf::PAGES_OBJECT,
                    "<< /Type /Pages /Kids [" + kids + "] /Count " +
                        std::to_string(w.pages.size()) + " >>");
    uint32_t infoObject = newObject(w);
    writeDictionary(w, infoObject, infoDictionary(w.options));
    std::string catalog = "<< /Type /Catalog /Pages " + ref(pdf::PAGES_OBJECT);
    if (w.options.pdfa || carriesRecords(w)) {
        uint32_t metadata = newObject(w);
        writeStream(w, metadata, "/Type /Metadata /Subtype /XML", xmpPacket(w));
        catalog += " /Metadata " + ref(metadata);
    }
    if (w.options.pdfa) {
        const std::string &profile = w.options.outputProfile;
        if (profile.empty()) return "could not make the grey ICC profile for PDF/A";
        uint32_t icc = newObject(w);
        writeStream(w, icc, "/N 1", profile);
        uint32_t intent = newObject(w);
        writeDictionary(w, intent,
                        "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier "
                        "(Grey, gamma 2.2) /Info (Grey, gamma 2.2, D50) /DestOutputProfile " +
                            ref(icc) + " >>");
        catalog += " /OutputIntents [" + ref(intent) + "]";
    }
    writeDictionary(w, pdf::CATALOG_OBJECT, catalog + " >>");

    uint64_t xref = position(w);
    if (xref > pdf::XREF_MAX_OFFSET) return "the document is too large for PDF's offsets";
    emit(w, "xref\n0 " + std::to_string(w.objectOffsets.size()) + "\n");
    emit(w, pdf::XREF_FREE_HEAD);
    for (size_t k = 1; k < w.objectOffsets.size(); ++k) {
        char row[pdf::XREF_ROW_BYTES + 1];
        snprintf(row, sizeof row, "%010llu 00000 n \n", (unsigned long long)w.objectOffsets[k]);
        emit(w, std::string_view(row, pdf::XREF_ROW_BYTES));
    }
    // The identifier: a digest of everything before the trailer, both halves the same for a
    // document that has not been revised.
    if (!flush(w)) return writeProblem(w);
    char id[40];
    snprintf(id, sizeof id, "%016llx%016llx", (unsigned long long)w.hash[0],
             (unsigned long long)w.hash[1]);
    emit(w, "trailer\n<< /Size " + std::to_string(w.objectOffsets.size()) + " /Root " +
                ref(pdf::CATALOG_OBJECT) + " /Info " + ref(infoObject) + " /ID [<" + id + "> <" +
                id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n");
    emit(w, pdf::END_OF_FILE);
    if (!flush(w)) return writeProblem(w);
    return {};
}

} // namespace pavo
