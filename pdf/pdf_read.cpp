#include "pdf_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <stdexcept>
#include <vector>

// qpdf's new interfaces only (std::shared_ptr, not its old PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "page_content.h"
#include "reading.h"
#include "pdf_read_parts.h"
#include "pdf_syntax.h"
#include "shown_bytes.h"

namespace pavo::pdf {

namespace {

constexpr double POINTS_PER_INCH = 72;
constexpr int32_t MAX_DPI = 65535;
// CCITT's defaults when the parameters leave a value out.
constexpr int64_t CCITT_DEFAULT_COLUMNS = 1728;
// Below this, a component of a placement's vector counts as none (rounding of its writer).
constexpr double AXIS_TOLERANCE = 1e-6;
// The luminance that divides an indexed image's two colours into dark and light, of 0 to 1.
constexpr double MIDDLE_LUMINANCE = 0.5;
// An indexed colour space's lookup for its two colours: at most 2 x 4 bytes are read of it.
constexpr uint64_t MAX_LOOKUP_BYTES = 1024;
// How much of the catalog's metadata stream is inflated in search of the CALS records.
constexpr uint64_t XMP_SCAN_BYTES = uint64_t(64) << 20;

std::string pageName(int32_t page) { return "page " + std::to_string(page + 1); }

// What qpdf had to warn about while reading: an object it could not read (which it reads as
// null), a stream it could not decode. A damaged file is refused, whatever qpdf made of it.
std::string warned(QPDF &qpdf)
{
    if (!qpdf.anyWarnings()) return {};
    std::vector<QPDFExc> warnings = qpdf.getWarnings();
    return "damaged PDF (" + shownBytes(warnings.front().getMessageDetail()) + ")";
}

// What qpdf says, without the file name and offset it puts in front.
std::string qpdfReason(const std::exception &e)
{
    if (auto *qe = dynamic_cast<const QPDFExc *>(&e)) return shownBytes(qe->getMessageDetail());
    return shownBytes(e.what());
}

// The bytes of a stream as qpdf decodes them (`level`), at most `limit` of them into `bytes`:
// false when there were more, the rest never decoded. A read stopped here is no damage of the
// file: what qpdf warned of it is let go, after the warnings of before have been looked at.
bool boundedStreamData(QPDF &qpdf, QPDFObjectHandle stream, qpdf_stream_decode_level_e level,
                       uint64_t limit, std::string &bytes)
{
    ByteSink gather = [&](const uint8_t *data, size_t size) {
        bytes.append((const char *)data, size);
        return true;
    };
    Bounded bounded(limit, gather);
    bool warnedBefore = qpdf.anyWarnings();
    try {
        stream.pipeStreamData(&bounded, 0, level, true);
    } catch (const std::length_error &) {
        if (!bounded.tooMuch) throw;
    }
    if (!bounded.tooMuch) return true;
    if (!warnedBefore) qpdf.getWarnings();
    return false;
}

// The TIFF orientation code the placement and the page's rotation give: where the image's first
// row and first column are seen. 1 where it is not one of the eight upright cases.
int32_t viewPerspectiveOf(const Matrix &m, int rotate)
{
    // Image space: columns along +x; rows go down the image, along -y.
    double cx = m.a, cy = m.b, rx = -m.c, ry = -m.d;
    // The page is shown turned clockwise by /Rotate.
    for (int turn = 0; turn < rotate / 90; ++turn) {
        std::swap(cx, cy), cy = -cy;
        std::swap(rx, ry), ry = -ry;
    }
    Direction column = directionOf(cx, -cy), row = directionOf(rx, -ry);
    struct Case {
        Direction column, row;
        int32_t code;
    };
    static const Case cases[] = {{RIGHT, DOWN, 1}, {LEFT, DOWN, 2}, {LEFT, UP, 3}, {RIGHT, UP, 4},
                                 {DOWN, RIGHT, 5}, {DOWN, LEFT, 6}, {UP, LEFT, 7}, {UP, RIGHT, 8}};
    for (const Case &c : cases)
        if (c.column == column && c.row == row) return c.code;
    return 1;
}

// Pixels per inch along a side of the image: its pixels over the length the side is drawn at.
double resolutionOf(double dx, double dy, int64_t pixels)
{
    double points = std::hypot(dx, dy);
    if (!(points > 0)) return 0;
    double dpi = (double)pixels * POINTS_PER_INCH / points;
    if (!(dpi >= 1) || dpi > MAX_DPI) return 0;
    return dpi;
}

// The one filter's name, "" for none; false for a chain of several, which no bilevel writer
// makes.
bool filterOf(QPDFObjectHandle dict, std::string &name, QPDFObjectHandle &parameters)
{
    QPDFObjectHandle filter = dict.getKey("/Filter"), parms = dict.getKey("/DecodeParms");
    if (filter.isArray()) {
        if (filter.getArrayNItems() > 1) return false;
        filter = filter.getArrayNItems() ? filter.getArrayItem(0) : QPDFObjectHandle::newNull();
        if (parms.isArray())
            parms = parms.getArrayNItems() ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
    }
    name = filter.isName() ? filter.getName() : "";
    if (!filter.isNull() && !filter.isName()) return false;
    parameters = parms;
    return true;
}

// How dark a colour of an indexed image's table is, of 0 (black) to 1 (white), by the palette
// rule of every reader (reading.h): the same colour is black in a PDF as in a PNG or a TIFF.
bool luminanceOf(const std::string &base, const unsigned char *c, double &luminance)
{
    if (base == "/DeviceGray" || base == "/CalGray") {
        luminance = c[0] / 255.0;
    } else if (base == "/DeviceRGB" || base == "/CalRGB") {
        luminance = colourLevel(c[0], c[1], c[2]) / 255.0;
    } else if (base == "/DeviceCMYK") {
        // Cyan, magenta and yellow take away red, green and blue; black takes away all three.
        const unsigned k = c[3];
        auto left = [&](unsigned ink) { return 255 - std::min(255u, ink + k); };
        luminance = colourLevel(left(c[0]), left(c[1]), left(c[2])) / 255.0;
    } else {
        return false;
    }
    return true;
}

std::string longName(const std::string &family)
{
    if (family == "/G") return "/DeviceGray";
    if (family == "/RGB") return "/DeviceRGB";
    if (family == "/CMYK") return "/DeviceCMYK";
    return family;
}

int rotationOf(QPDFPageObjectHelper &page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger()) return 0;
    int64_t degrees = rotate.getIntValue() % 360;
    if (degrees < 0) degrees += 360;
    return degrees % 90 ? 0 : (int)degrees;
}

// Whether a sample of 1 shows black, from the colour space and /Decode; a problem when the
// image is not black and white.
Problem sampleOneShows(QPDFObjectHandle dict, bool imageMask, bool colourSet, bool &oneIsBlack,
                       int32_t &bitsPerSample)
{
    QPDFObjectHandle decode = dict.getKey("/Decode");
    bool inverted = false;
    if (decode.isArray() && decode.getArrayNItems() == 2) {
        double low = 0, high = 1;
        decode.getArrayItem(0).getValueAsNumber(low);
        decode.getArrayItem(1).getValueAsNumber(high);
        inverted = low > high;
    }
    if (imageMask) {
        // Samples of 0 paint the fill colour, black unless the page sets one.
        if (colourSet) return "an image mask painted in a colour";
        oneIsBlack = inverted;
        return {};
    }
    int64_t bits = integerOr(dict, "/BitsPerComponent", 0);
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    if (space.isName() && (space.getName() == "/Indexed" || space.getName() == "/I"))
        return "a colour image";
    if (space.isArray() && space.getArrayNItems() == 4 && space.getArrayItem(0).isName() &&
        (space.getArrayItem(0).getName() == "/Indexed" ||
         space.getArrayItem(0).getName() == "/I")) {
        std::string base;
        int components = componentsOf(space.getArrayItem(1), base);
        base = longName(base);
        int64_t highest =
            space.getArrayItem(2).isInteger() ? space.getArrayItem(2).getIntValue() : -1;
        if ((bits != 1 && bits != 8) || highest != 1 || components == 0) return "a colour image";
        bitsPerSample = (int32_t)bits;
        if (bits != 1) inverted = false; // /Decode of a byte's range: not the writers' way
        QPDFObjectHandle lookup = space.getArrayItem(3);
        std::string table;
        if (lookup.isString()) {
            table = lookup.getStringValue();
        } else if (lookup.isStream() && lookup.getOwningQPDF()) {
            // Two colours need the table's first bytes alone; a longer table is never inflated.
            boundedStreamData(*lookup.getOwningQPDF(), lookup, qpdf_dl_generalized,
                              MAX_LOOKUP_BYTES, table);
        }
        if (table.size() < 2 * (size_t)components) return "a colour image it cannot read";
        double first = 0, second = 0;
        auto *bytes = (const unsigned char *)table.data();
        if (!luminanceOf(base, bytes, first) || !luminanceOf(base, bytes + components, second))
            return "a colour image";
        bool firstDark = first < MIDDLE_LUMINANCE, secondDark = second < MIDDLE_LUMINANCE;
        if (firstDark == secondDark) return "an image of one colour";
        oneIsBlack = secondDark != inverted;
        return {};
    }
    std::string family;
    int components = componentsOf(space, family);
    if (components != 1) return "a colour image";
    if (bits != 1) return "a grey image";
    // DeviceGray: 0 is black, 1 white.
    oneIsBlack = inverted;
    return {};
}

} // namespace

Direction directionOf(double x, double y)
{
    double size = std::max(std::fabs(x), std::fabs(y));
    if (size == 0) return SKEWED;
    if (std::fabs(y) <= size * AXIS_TOLERANCE) return x > 0 ? RIGHT : LEFT;
    if (std::fabs(x) <= size * AXIS_TOLERANCE) return y > 0 ? DOWN : UP;
    return SKEWED;
}

int64_t integerOr(QPDFObjectHandle dict, const char *key, int64_t otherwise)
{
    QPDFObjectHandle value = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
    return value.isInteger() ? value.getIntValue() : otherwise;
}

bool boolOr(QPDFObjectHandle dict, const char *key, bool otherwise)
{
    QPDFObjectHandle value = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
    return value.isBool() ? value.getBoolValue() : otherwise;
}

int componentsOf(QPDFObjectHandle space, std::string &family)
{
    if (space.isName()) {
        family = space.getName();
    } else if (space.isArray() && space.getArrayNItems() > 0 && space.getArrayItem(0).isName()) {
        family = space.getArrayItem(0).getName();
        if (family == "/ICCBased" && space.getArrayNItems() > 1 &&
            space.getArrayItem(1).isStream()) {
            int64_t n = integerOr(space.getArrayItem(1).getDict(), "/N", 0);
            family = n == 1 ? "/DeviceGray" : n == 3 ? "/DeviceRGB" : n == 4 ? "/DeviceCMYK" : "";
        }
    } else {
        family = "";
    }
    if (family == "/DeviceGray" || family == "/CalGray" || family == "/G") return 1;
    if (family == "/DeviceRGB" || family == "/CalRGB" || family == "/RGB") return 3;
    if (family == "/DeviceCMYK" || family == "/CMYK") return 4;
    return 0;
}

struct Document {
    QPDF qpdf;
    std::set<QPDFObjGen> hiddenGroups; // optional content the default view turns off
    std::vector<QPDFObjectHandle> pages;
    std::vector<QPDFObjectHandle> images; // each page's, once examined and found fit
    bool calsRead = false;
    std::vector<std::string> calsItems; // the metadata's CALS records, page by page
    std::vector<std::string> notes;     // what the document was read in spite of
    // Each page's examination, once made: a document is kept open for all its pages and a page
    // may be examined more than once (for a copy, then for a read), but qpdf warns of damage
    // only the first time it meets it.
    std::vector<std::optional<Problem>> examined;
    std::vector<PageImage> examinedImages;
};

void DocumentCloser::operator()(Document *document) const { delete document; }

namespace {

// Whether a document that failed to open says it is encrypted: its trailer is read before its
// encryption is set up, and an encryption qpdf does not know is no damage of the file.
bool encrypted(QPDF &qpdf)
{
    try {
        QPDFObjectHandle trailer = qpdf.getTrailer();
        return trailer.isDictionary() && trailer.hasKey("/Encrypt");
    } catch (const std::exception &) {
        return false;
    }
}

template <typename Open> Problem openWith(Open open, bool passwordGiven, DocumentHandle &document)
{
    auto made = std::unique_ptr<Document>(new (std::nothrow) Document);
    if (!made) return "out of memory";
    try {
        made->qpdf.setSuppressWarnings(true);
        // A damaged file is refused rather than guessed at; its repair could read any bytes as
        // anything, and scan the whole file for objects.
        made->qpdf.setAttemptRecovery(false);
        open(made->qpdf);
        made->hiddenGroups = hiddenGroups(made->qpdf);
        QPDFObjectHandle count = made->qpdf.getRoot().getKey("/Pages").getKey("/Count");
        if (count.isInteger() && count.getIntValue() > MAX_PAGES)
            return "has " + std::to_string(count.getIntValue()) + " pages; at most " +
                   std::to_string(MAX_PAGES) + " are read";
        made->pages = made->qpdf.getAllPages();
        if (made->pages.size() > (size_t)MAX_PAGES)
            return "has " + std::to_string(made->pages.size()) + " pages; at most " +
                   std::to_string(MAX_PAGES) + " are read";
        // A page listed twice in the page tree is read twice, as other readers read it (qpdf
        // makes the second a copy), and said; any other warning is damage.
        for (QPDFExc &warning : made->qpdf.getWarnings()) {
            const std::string detail = warning.getMessageDetail();
            if (detail.find("appears more than once in the pages tree") == std::string::npos)
                return "damaged PDF (" + shownBytes(detail) + ")";
            if (made->notes.empty())
                made->notes.push_back("a page is listed more than once in the page tree; it is "
                                      "read each time it is listed");
        }
        if (made->pages.empty()) return "a PDF without pages";
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const QPDFExc &e) {
        // qpdf's words for a wrong password carry no password, but ours say what to do.
        if (e.getErrorCode() == qpdf_e_password)
            return passwordGiven ? WRONG_PASSWORD : NEEDS_PASSWORD;
        if (encrypted(made->qpdf))
            return "encrypted in a way the command cannot open (" + qpdfReason(e) + ")";
        return "damaged PDF (" + qpdfReason(e) + ")";
    } catch (const std::exception &e) {
        if (encrypted(made->qpdf))
            return "encrypted in a way the command cannot open (" + qpdfReason(e) + ")";
        return "damaged PDF (" + qpdfReason(e) + ")";
    }
    document.reset(made.release());
    return {};
}

} // namespace

Problem openDocument(FILE *stream, const std::string &name, const std::string &password,
                     DocumentHandle &document)
{
    return openWith(
        [&](QPDF &qpdf) { qpdf.processFile(name.c_str(), stream, true, password.c_str()); },
        !password.empty(), document);
}

Problem openDocument(const uint8_t *bytes, size_t size, const std::string &name,
                     const std::string &password, DocumentHandle &document)
{
    return openWith(
        [&](QPDF &qpdf) {
            qpdf.processMemoryFile(name.c_str(), (const char *)bytes, size, password.c_str());
        },
        !password.empty(), document);
}

int32_t pageCount(const Document &document) { return (int32_t)document.pages.size(); }

std::vector<std::string> documentNotes(const Document &document) { return document.notes; }

Problem examineOnce(Document &document, int32_t page, PageImage &image);

Problem examinePage(Document &document, int32_t page, PageImage &image)
{
    if (page < 0 || page >= pageCount(document)) return examineOnce(document, page, image);
    const auto k = (size_t)page;
    if (document.examined.size() < document.pages.size()) {
        document.examined.resize(document.pages.size());
        document.examinedImages.resize(document.pages.size());
    }
    if (!document.examined[k]) {
        PageImage found;
        document.examined[k] = examineOnce(document, page, found);
        document.examinedImages[k] = found;
    }
    image = document.examinedImages[k];
    return *document.examined[k];
}

Problem examineOnce(Document &document, int32_t page, PageImage &image)
{
    if (page < 0 || page >= pageCount(document))
        return "has no " + pageName(page) + " (it has " + std::to_string(pageCount(document)) +
               (pageCount(document) == 1 ? " page)" : " pages)");
    std::string holds;
    try {
        QPDFPageObjectHelper helper(document.pages[(size_t)page]);
        PageContent check = examineContent(document.qpdf, helper, document.hiddenGroups);
        holds = check.holds;
        if (std::string damage = warned(document.qpdf); !damage.empty())
            return pageName(page) + ": " + damage;
        if (holds.empty() && check.images == 0) holds = "no image";
        if (holds.empty()) {
            QPDFObjectHandle dict = check.image.getDict();
            bool imageMask = boolOr(dict, "/ImageMask", false);
            if (!dict.getKey("/SMask").isNull() || !dict.getKey("/Mask").isNull())
                holds = "an image with a mask";
            std::string filter;
            QPDFObjectHandle parameters;
            if (holds.empty() && !filterOf(dict, filter, parameters))
                holds = "an image coded in a way the command does not read";
            // Named by its coding before its colours: no JPEG is a bilevel image it reads.
            if (holds.empty() && (filter == "/DCTDecode" || filter == "/DCT"))
                holds = "a JPEG image";
            if (holds.empty() && filter == "/JPXDecode") holds = "a JPEG 2000 image";
            if (holds.empty() && imageMask) {
                int64_t bits = integerOr(dict, "/BitsPerComponent", 1);
                if (bits != 1) holds = "a grey image";
            }
            bool oneIsBlack = true;
            int32_t bitsPerSample = 1;
            if (holds.empty())
                holds = sampleOneShows(dict, imageMask, check.maskPaintedInColour, oneIsBlack,
                                       bitsPerSample);
            if (holds.empty()) {
                image.width = integerOr(dict, "/Width", 0);
                image.height = integerOr(dict, "/Height", 0);
                image.oneIsBlack = oneIsBlack;
                image.bitsPerSample = bitsPerSample;
                image.storedBytes = (uint64_t)std::max<int64_t>(0, integerOr(dict, "/Length", 0));
                if (filter == "/CCITTFaxDecode" || filter == "/CCF") {
                    image.k =
                        (int32_t)std::clamp<int64_t>(integerOr(parameters, "/K", 0), -1, 1 << 16);
                    image.coding = image.k < 0 ? Coding::G4 : Coding::G3;
                    if (bitsPerSample != 1)
                        holds = "an image coded in a way the command does not read";
                    image.encodedByteAlign = boolOr(parameters, "/EncodedByteAlign", false);
                    image.endOfLine = boolOr(parameters, "/EndOfLine", false);
                    // The filter gives a coded black run as 0 unless BlackIs1; 0 is black in
                    // DeviceGray before /Decode.
                    bool codedBlackGivesOne = boolOr(parameters, "/BlackIs1", false);
                    image.blackIsCodedBlack = codedBlackGivesOne == oneIsBlack;
                    int64_t columns = integerOr(parameters, "/Columns", CCITT_DEFAULT_COLUMNS);
                    if (columns != image.width)
                        holds = "an image whose coded rows (" + std::to_string(columns) +
                                " pixels) are not its width (" + std::to_string(image.width) + ")";
                } else if (filter.empty() || filter == "/FlateDecode" || filter == "/Fl" ||
                           filter == "/LZWDecode" || filter == "/LZW" ||
                           filter == "/RunLengthDecode" || filter == "/RL") {
                    image.coding = Coding::Samples;
                } else if (filter == "/JBIG2Decode") {
                    holds = "a JBIG2 image, which the command does not read";
                } else {
                    holds = "an image coded in a way the command does not read (" +
                            shownBytes(filter) + ")";
                }
                if (holds.empty() && (image.width <= 0 || image.height <= 0))
                    holds = "an image of " + std::to_string(image.width) + " x " +
                            std::to_string(image.height) + " pixels";
            }
            if (std::string damage = warned(document.qpdf); !damage.empty())
                return pageName(page) + ": " + damage;
            if (holds.empty()) {
                document.images.resize(document.pages.size());
                document.images[(size_t)page] = check.image;
                const Matrix &m = check.placement;
                image.dpiAcross = resolutionOf(m.a, m.b, image.width);
                image.dpiDown = resolutionOf(m.c, m.d, image.height);
                if (image.dpiAcross == 0 || image.dpiDown == 0) image.dpiAcross = image.dpiDown = 0;
                image.viewPerspective = viewPerspectiveOf(m, rotationOf(helper));
                holds = shownPart(helper, check, image);
            }
        }
    } catch (const std::bad_alloc &) {
        return pageName(page) + ": out of memory";
    } catch (const std::exception &e) {
        return pageName(page) + ": damaged PDF (" + qpdfReason(e) + ")";
    }
    if (!holds.empty()) return pageName(page) + ": holds " + holds + ", not one bilevel image";
    return {};
}

Problem pageImageBytes(Document &document, int32_t page, const PageImage &image, uint64_t limit,
                       const ByteSink &sink)
{
    Bounded bounded(limit, sink);
    try {
        if ((size_t)page >= document.images.size() || !document.images[(size_t)page].isStream())
            return pageName(page) + ": not examined";
        QPDFObjectHandle stream = document.images[(size_t)page];
        bool coded = image.coding != Coding::Samples;
        bool filtered = false;
        bool done = stream.pipeStreamData(&bounded, &filtered, 0,
                                          coded ? qpdf_dl_none : qpdf_dl_specialized, true);
        if (bounded.tooMuch) return pageName(page) + ": the image's data is longer than its size";
        if (bounded.stopped) return pageName(page) + ": stopped";
        if (std::string damage = warned(document.qpdf); !damage.empty())
            return pageName(page) + ": " + damage;
        if (!done || (!coded && !filtered && !stream.getDict().getKey("/Filter").isNull()))
            return pageName(page) + ": damaged PDF (the image's data cannot be decoded)";
    } catch (const std::bad_alloc &) {
        return pageName(page) + ": out of memory";
    } catch (const std::exception &e) {
        if (bounded.tooMuch) return pageName(page) + ": the image's data is longer than its size";
        if (bounded.stopped) return pageName(page) + ": stopped";
        return pageName(page) + ": damaged PDF (" + qpdfReason(e) + ")";
    }
    return {};
}

std::string xmlUnescaped(std::string_view xml)
{
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
        size_t end = xml[i] == '&' ? xml.find(';', i) : std::string_view::npos;
        if (end == std::string_view::npos) {
            out += xml[i];
            continue;
        }
        std::string_view name = xml.substr(i + 1, end - i - 1);
        static const std::pair<std::string_view, char> NAMED[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto &[entity, c] : NAMED)
            if (name == entity) {
                out += c;
                done = true;
            }
        if (!done && name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x';
            std::string digits(name.substr(hex ? 2 : 1));
            char *stop = nullptr;
            unsigned long point = strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            if (!digits.empty() && stop && *stop == '\0' && point > 0 && point <= 0x10FFFF) {
                appendUtf8(out, (char32_t)point);
                done = true;
            }
        }
        if (!done) {
            out += xml[i];
            continue;
        }
        i = end;
    }
    return out;
}

namespace {

// The items of the CALS property's array in order: <rdf:li>text</rdf:li>, or <rdf:li/> for a
// page without; the list ends at the first item that cannot be read.
std::vector<std::string> calsItemsFromProperty(std::string_view xmp)
{
    std::vector<std::string> items;
    const std::string open = "<" + std::string(XMP_CALS_PROPERTY) + ">";
    const std::string close = "</" + std::string(XMP_CALS_PROPERTY) + ">";
    size_t start = xmp.find(open);
    if (start == std::string::npos) return items;
    start += open.size();
    size_t end = xmp.find(close, start);
    if (end == std::string::npos) return items;
    constexpr std::string_view ITEM = "<rdf:li", ITEM_END = "</rdf:li>";
    for (size_t at = start;;) {
        at = xmp.find(ITEM, at);
        if (at == std::string::npos || at >= end) return items;
        size_t tagEnd = xmp.find('>', at);
        if (tagEnd == std::string::npos || tagEnd >= end) return items;
        bool empty = xmp[tagEnd - 1] == '/';
        size_t textEnd = empty ? tagEnd + 1 : xmp.find(ITEM_END, tagEnd);
        if (textEnd == std::string::npos || textEnd > end) return items;
        items.push_back(empty ? std::string()
                              : xmlUnescaped(xmp.substr(tagEnd + 1, textEnd - tagEnd - 1)));
        at = textEnd;
    }
}

// The catalog's metadata, inflated as far as XMP_SCAN_BYTES in search of the CALS property, of
// which at most XMP_MAX_BYTES are kept: a packet may be far larger than its records (a
// thumbnail, an edit history) and is never held whole.
std::vector<std::string> readCalsItems(QPDF &qpdf)
{
    QPDFObjectHandle metadata = qpdf.getRoot().getKey("/Metadata");
    if (!metadata.isStream()) return {};
    const std::string open = "<" + std::string(XMP_CALS_PROPERTY) + ">";
    const std::string close = "</" + std::string(XMP_CALS_PROPERTY) + ">";
    std::string kept;
    bool inside = false, whole = false;
    ByteSink gather = [&](const uint8_t *data, size_t size) {
        size_t searched = kept.size();
        kept.append((const char *)data, size);
        if (!inside) {
            size_t at = kept.find(open);
            if (at == std::string::npos) {
                // Only what could begin the property is kept.
                kept.erase(0, kept.size() - std::min(kept.size(), open.size() - 1));
                return true;
            }
            kept.erase(0, at);
            inside = true;
            searched = 0;
        }
        if (kept.find(close, searched > close.size() ? searched - close.size() : 0) !=
            std::string::npos) {
            whole = true;
            return false; // the rest is not needed
        }
        return kept.size() <= XMP_MAX_BYTES;
    };
    Bounded bounded(XMP_SCAN_BYTES, gather);
    bool warnedBefore = qpdf.anyWarnings();
    try {
        bool filtered = false;
        metadata.pipeStreamData(&bounded, &filtered, 0, qpdf_dl_generalized, true);
    } catch (const std::exception &) {
        // Stopped here, or a damaged packet: either way the records are left out.
    }
    // The metadata are facts beside the images: what qpdf warned of them is no damage of a
    // page, and a stop of ours none at all.
    if (!warnedBefore) qpdf.getWarnings();
    if (!whole) return {};
    return calsItemsFromProperty(kept);
}

} // namespace

std::string calsHeaderFromXmp(const std::string &xmp, int32_t page)
{
    std::vector<std::string> items = calsItemsFromProperty(xmp);
    return page >= 0 && (size_t)page < items.size() ? items[(size_t)page] : std::string();
}

std::string pageCalsHeader(Document &document, int32_t page)
{
    try {
        // Read once for all the pages.
        if (!document.calsRead) {
            document.calsItems = readCalsItems(document.qpdf);
            document.calsRead = true;
        }
    } catch (const std::exception &) {
        document.calsRead = true;
    }
    const std::vector<std::string> &items = document.calsItems;
    return page >= 0 && (size_t)page < items.size() ? items[(size_t)page] : std::string();
}

} // namespace pavo::pdf
