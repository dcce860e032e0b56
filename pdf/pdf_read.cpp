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

#include "pdf_syntax.h"
#include "shown_bytes.h"

namespace pavo::pdf {

namespace {

constexpr double POINTS_PER_INCH = 72;
constexpr int32_t MAX_DPI = 65535;
// CCITT's defaults when the parameters leave a value out.
constexpr int64_t CCITT_DEFAULT_COLUMNS = 1728;
// A content stream of one image needs a handful of operands at a time; many more is not one.
constexpr size_t MAX_OPERANDS = 64;
// A q with no Q is harmless, but the stack of saved states it builds is bounded all the same;
// so is the nesting of marked content.
constexpr size_t MAX_SAVED_STATES = 256;
// Forms drawn inside forms: deeper than any writer nests, and each form drawn is walked, so
// that a form drawing another twice, at every level, is bounded too.
constexpr size_t MAX_FORM_DEPTH = 16;
constexpr int MAX_FORMS_DRAWN = 1000;
// The optional content groups the default view lists as off, at most.
constexpr size_t MAX_OPTIONAL_GROUPS = 10000;
// Text render modes: drawn invisible (an OCR layer), and added to the clipping path alone.
constexpr int INVISIBLE_TEXT = 3;
// Annotation flags of those a viewer does not show.
constexpr int64_t ANNOTATION_HIDDEN = 2, ANNOTATION_NO_VIEW = 32;
// A page's annotations looked at, at most.
constexpr int MAX_ANNOTATIONS = 10000;
constexpr int CLIPPING_TEXT = 7;
// Below this, a component of a placement's vector counts as none (rounding of its writer).
constexpr double AXIS_TOLERANCE = 1e-6;
// The luminance that divides an indexed image's two colours into dark and light, of 0 to 1.
constexpr double MIDDLE_LUMINANCE = 0.5;
// A page's content is held to be parsed (qpdf parses from memory, and copies it twice on the
// way): a page of one image needs a few dozen bytes, a page of scanned text with its words
// hidden behind it some hundreds of KiB. More is refused, so that a stream of a few KiB that
// inflates to GiB of blanks never takes more than this, three times over, of the memory
// every conversion's admission reserves for its libraries.
constexpr uint64_t MAX_CONTENT_BYTES = 4 << 20;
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

// Gives what qpdf decodes to the sink, counting it against the limit.
class Bounded : public Pipeline {
  public:
    Bounded(uint64_t limit, const ByteSink &sink)
        : Pipeline("bounded", nullptr), limit_(limit), sink_(sink)
    {
    }
    void write(unsigned char const *data, size_t size) override
    {
        if (size > limit_ - seen_) {
            // What fits is given first: a reader of a table's first bytes has them.
            size_t fits = (size_t)(limit_ - seen_);
            seen_ = limit_;
            tooMuch = true;
            if (fits > 0) sink_(data, fits);
            throw std::length_error("too much data");
        }
        seen_ += size;
        if (!sink_(data, size)) {
            stopped = true;
            throw std::runtime_error("stopped");
        }
    }
    void finish() override {}
    bool tooMuch = false;
    bool stopped = false;

  private:
    uint64_t limit_;
    uint64_t seen_ = 0;
    const ByteSink &sink_;
};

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

const std::string TOO_MUCH_CONTENT = "more than " + std::to_string(MAX_CONTENT_BYTES >> 20) +
                                     " MiB of content, which the command does not read";

// Content streams through `callbacks`, as qpdf parses them, held at most `budget` bytes, which
// they take from it; false when they are longer, none of them parsed. A page's streams and the
// forms it draws share one budget.
bool parseBoundedStreams(QPDF &qpdf, std::vector<QPDFObjectHandle> streams, uint64_t &budget,
                         QPDFObjectHandle::ParserCallbacks &callbacks)
{
    std::string content;
    ByteSink gather = [&](const uint8_t *data, size_t size) {
        content.append((const char *)data, size);
        return true;
    };
    Bounded bounded(budget, gather);
    bool warnedBefore = qpdf.anyWarnings();
    try {
        for (QPDFObjectHandle &stream : streams) {
            if (!stream.isStream()) continue;
            // Streams are joined as qpdf joins them: a line's end between two.
            if (!content.empty() && content.back() != '\n')
                bounded.write((const unsigned char *)"\n", 1);
            if (!stream.pipeStreamData(&bounded, 0, qpdf_dl_specialized, true) && !bounded.tooMuch)
                throw std::runtime_error("errors while decoding content stream");
        }
    } catch (const std::length_error &) {
        if (!bounded.tooMuch) throw;
    }
    if (bounded.tooMuch) {
        if (!warnedBefore) qpdf.getWarnings();
        return false;
    }
    budget -= content.size();
    auto buffer = std::make_shared<Buffer>(content.size());
    if (!content.empty()) std::memcpy(buffer->getBuffer(), content.data(), content.size());
    std::string().swap(content);
    // A stream of the document's own for qpdf's parser, dropped again at once, so that a
    // document of many pages does not keep every page's content.
    QPDFObjectHandle held = qpdf.newStream(buffer);
    struct Drop {
        QPDF &qpdf;
        QPDFObjGen made;
        ~Drop() { qpdf.replaceObject(made, QPDFObjectHandle::newNull()); }
    } drop{qpdf, held.getObjGen()};
    QPDFObjectHandle::parseContentStream(held, &callbacks);
    return true;
}

// The page's content, as parseBoundedStreams parses it.
bool parseBoundedContents(QPDF &qpdf, QPDFPageObjectHelper &page,
                          QPDFObjectHandle::ParserCallbacks &callbacks, uint64_t &budget)
{
    // Each stream piped on its own, not through qpdf's own joining of a page's streams, which
    // holds them all whole before the first byte is passed on.
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray())
        streams = contents.getArrayAsVector();
    else
        streams.push_back(contents);
    return parseBoundedStreams(qpdf, streams, budget, callbacks);
}

// The placement of image space on the page: the current transformation matrix at Do.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m applied first, then n (PDF's "m x n").
Matrix times(const Matrix &m, const Matrix &n)
{
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// The operators of a page that shows one image and draws nothing: graphics state, marked
// content, clipping paths that are never painted, and colour (which only an image mask uses).
const std::set<std::string> &harmlessOperators()
{
    static const std::set<std::string> names{
        "q",  "Q",   "cm",  "w",   "J", "j", "M", "d", "ri", "i", "gs", "BX", "EX", "MP",
        "DP", "BMC", "BDC", "EMC", "m", "l", "c", "v", "y",  "h", "re", "W",  "W*", "n"};
    return names;
}
const std::set<std::string> &colourOperators()
{
    static const std::set<std::string> names{"CS", "cs", "SC", "SCN", "sc", "scn",
                                             "G",  "g",  "RG", "rg",  "K",  "k"};
    return names;
}
const std::set<std::string> &textOperators()
{
    static const std::set<std::string> names{"BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf",
                                             "Tr", "Ts", "Td", "TD", "Tm", "T*", "Tj",
                                             "TJ", "'",  "\"", "d0", "d1"};
    return names;
}
const std::set<std::string> &paintOperators()
{
    static const std::set<std::string> names{"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"};
    return names;
}

// The two screen directions, y growing downwards.
enum Direction { RIGHT, LEFT, DOWN, UP, SKEWED };

Direction directionOf(double x, double y)
{
    double size = std::max(std::fabs(x), std::fabs(y));
    if (size == 0) return SKEWED;
    if (std::fabs(y) <= size * AXIS_TOLERANCE) return x > 0 ? RIGHT : LEFT;
    if (std::fabs(x) <= size * AXIS_TOLERANCE) return y > 0 ? DOWN : UP;
    return SKEWED;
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

// How dark a colour of an indexed image's table is, of 0 (black) to 1 (white).
bool luminanceOf(const std::string &base, const unsigned char *c, double &luminance)
{
    if (base == "/DeviceGray" || base == "/CalGray") {
        luminance = c[0] / 255.0;
    } else if (base == "/DeviceRGB" || base == "/CalRGB") {
        luminance = (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255.0;
    } else if (base == "/DeviceCMYK") {
        double k = c[3] / 255.0;
        luminance = (1 - std::min(1.0, (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255.0 + k));
    } else {
        return false;
    }
    return true;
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

std::string longName(const std::string &family)
{
    if (family == "/G") return "/DeviceGray";
    if (family == "/RGB") return "/DeviceRGB";
    if (family == "/CMYK") return "/DeviceCMYK";
    return family;
}

// A rectangle of the page, in default user space; empty when low > high on either axis.
struct Box {
    double x0 = -HUGE_VAL, y0 = -HUGE_VAL, x1 = HUGE_VAL, y1 = HUGE_VAL;

    bool empty() const { return !(x0 < x1 && y0 < y1); }
    Box meet(const Box &o) const
    {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool overlaps(const Box &o) const { return !meet(o).empty(); }
};

// Whole pixels of an image: columns x0 to x1 and rows y0 to y1, the ends excluded.
struct Pixels {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Pixels &o) const
    {
        return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
};

Box boxOf(const QPDFObjectHandle::Rectangle &r)
{
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
            std::max(r.lly, r.ury)};
}

// The smallest box around points.
struct Bounds {
    Box box{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    void add(double x, double y)
    {
        box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
    }
};

// Where a point of user space falls on the page.
void apply(const Matrix &m, double x, double y, double &px, double &py)
{
    px = m.a * x + m.c * y + m.e;
    py = m.b * x + m.d * y + m.f;
}

// A rectangle of user space on the page: the box around it, and whether it is that box (the
// placement turns it by quarter turns only).
Box placedBox(const Matrix &m, double x0, double y0, double x1, double y1, bool &upright)
{
    Bounds bounds;
    double px, py;
    for (double x : {x0, x1})
        for (double y : {y0, y1}) {
            apply(m, x, y, px, py);
            bounds.add(px, py);
        }
    upright = directionOf(m.a, m.b) != SKEWED && directionOf(m.c, m.d) != SKEWED;
    return bounds.box;
}

// How a fill or an image mask paints: in black, in the page's white, or in anything else.
enum class Paint { Black, White, Other };

// A colour of DeviceGray, DeviceRGB or DeviceCMYK, by its components.
Paint paintOf(const std::vector<double> &c)
{
    auto all = [&](double v) {
        return std::all_of(c.begin(), c.end(), [&](double x) { return std::fabs(x - v) < 1e-6; });
    };
    if (c.size() == 1 || c.size() == 3)
        return all(0) ? Paint::Black : all(1) ? Paint::White : Paint::Other;
    if (c.size() == 4) {
        bool inkless =
            std::all_of(c.begin(), c.begin() + 3, [](double x) { return std::fabs(x) < 1e-6; });
        if (inkless && std::fabs(c[3] - 1) < 1e-6) return Paint::Black;
        if (inkless && std::fabs(c[3]) < 1e-6) return Paint::White;
    }
    return Paint::Other;
}

// The graphics state the check follows; q saves it and Q restores it.
struct State {
    Matrix ctm;
    Box clip;              // the clipping path's box on the page
    bool clipExact = true; // the clipping path is that box (every path clipped by was a box)
    Paint fill = Paint::Black;
    int fillComponents = 1; // of the fill's colour space; 0 for one the check does not follow
    int textMode = 0;
    // What graphics state dictionaries set that changes how an image shows.
    bool translucent = false, softMask = false, blended = false, transferred = false;

    // Those in words; empty for none.
    std::string altered() const
    {
        return translucent   ? "transparency"
               : softMask    ? "a soft mask"
               : blended     ? "a blend mode"
               : transferred ? "a transfer function"
                             : "";
    }
};

// The path being built, in page space: its box and whether it is one upright rectangle.
struct Path {
    Bounds bounds;
    std::vector<std::pair<double, double>> corners; // of its first subpath, up to six
    int subpaths = 0;
    bool curved = false;
    bool clips = false; // W or W* came: the path clips once painted or ended

    bool isBox() const
    {
        if (subpaths != 1 || curved) return false;
        std::vector<std::pair<double, double>> c = corners;
        if (c.size() == 5 && c[4] == c[0]) c.pop_back();
        if (c.size() != 4) return false;
        const Box &b = bounds.box;
        double tolerance = 1e-6 * std::max({1.0, std::fabs(b.x0), std::fabs(b.x1), std::fabs(b.y0),
                                            std::fabs(b.y1)});
        auto near = [&](double u, double v) { return std::fabs(u - v) <= tolerance; };
        int seen = 0;
        for (auto &[x, y] : c) {
            if (!(near(x, b.x0) || near(x, b.x1)) || !(near(y, b.y0) || near(y, b.y1)))
                return false;
            seen |= 1 << ((near(x, b.x1) ? 1 : 0) | (near(y, b.y1) ? 2 : 0));
        }
        return seen == 15;
    }
};

// The optional content the document's default view hides: its groups, by object.
std::set<QPDFObjGen> hiddenGroups(QPDF &qpdf)
{
    std::set<QPDFObjGen> hidden;
    // qpdf warns of a key asked of anything but a dictionary: each step is looked at first.
    QPDFObjectHandle properties = qpdf.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary()) return hidden;
    QPDFObjectHandle view = properties.getKey("/D");
    if (!view.isDictionary()) return hidden;
    auto listed = [&](const char *key) {
        std::set<QPDFObjGen> groups;
        QPDFObjectHandle list = view.getKey(key);
        if (list.isArray())
            for (int k = 0; k < list.getArrayNItems() && k < (int)MAX_OPTIONAL_GROUPS; ++k)
                groups.insert(list.getArrayItem(k).getObjGen());
        return groups;
    };
    QPDFObjectHandle base = view.getKey("/BaseState");
    if (base.isName() && base.getName() == "/OFF") {
        std::set<QPDFObjGen> on = listed("/ON");
        QPDFObjectHandle all = properties.getKey("/OCGs");
        if (all.isArray())
            for (int k = 0; k < all.getArrayNItems() && k < (int)MAX_OPTIONAL_GROUPS; ++k)
                if (!on.count(all.getArrayItem(k).getObjGen()))
                    hidden.insert(all.getArrayItem(k).getObjGen());
        return hidden;
    }
    return listed("/OFF");
}

// Walks a page's content and the forms it draws: the one image it shows, and the first thing it
// shows beside it. What optional content hides, text drawn invisible (render mode 3), marked
// content, fills of the page's white under the image and clipping paths around it show nothing.
struct ContentCheck : QPDFObjectHandle::ParserCallbacks {
    QPDF *qpdf = nullptr;
    uint64_t contentBudget = MAX_CONTENT_BYTES; // what the page's streams and forms may hold
    std::set<QPDFObjGen> hidden;                // optional content groups that are off
    std::vector<QPDFObjectHandle> resources{QPDFObjectHandle::newNull()}; // innermost last
    std::vector<QPDFObjGen> forms; // being drawn, innermost last
    int formsDrawn = 0;
    std::vector<QPDFObjectHandle> operands;
    State state;
    std::vector<State> saved;
    size_t savedFloor = 0;    // a form's Q never restores what its caller saved
    std::vector<bool> marked; // each open marked content: whether it hides what it holds
    size_t markedFloor = 0;
    int hiddenDepth = 0; // open marked content that hides
    Path path;
    int images = 0;
    QPDFObjectHandle image;
    State atImage;     // the state the image was drawn in
    Box imageBox;      // where it lies on the page
    std::string holds; // what the page shows that is not one image, in words

    void refuse(const std::string &what)
    {
        if (holds.empty()) holds = what;
        terminateParsing();
    }
    void unreadable() { refuse("a content stream it cannot read"); }

    QPDFObjectHandle resource(const char *kind, const std::string &name)
    {
        QPDFObjectHandle dict = resources.back().isDictionary() ? resources.back().getKey(kind)
                                                                : QPDFObjectHandle::newNull();
        return dict.isDictionary() ? dict.getKey(name) : QPDFObjectHandle::newNull();
    }

    bool numbers(size_t count, std::vector<double> &v)
    {
        if (operands.size() != count) return false;
        v.resize(count);
        for (size_t k = 0; k < count; ++k)
            if (!operands[k].getValueAsNumber(v[k])) return false;
        return true;
    }

    // Optional content that the default view turns off.
    bool hides(QPDFObjectHandle group)
    {
        return group.isIndirect() && hidden.count(group.getObjGen());
    }

    void endPath()
    {
        if (path.clips) {
            state.clip = state.clip.meet(path.bounds.box);
            state.clipExact = state.clipExact && path.isBox();
        }
        path = Path();
    }

    void addPoint(double x, double y, bool starts)
    {
        double px, py;
        apply(state.ctm, x, y, px, py);
        if (starts) ++path.subpaths;
        if (path.subpaths == 0) path.subpaths = 1; // a segment without m: unreadable, but bounded
        path.bounds.add(px, py);
        if (path.subpaths == 1 && path.corners.size() < 6) path.corners.emplace_back(px, py);
    }

    // A fill shows nothing when it paints the page's white where the image is not yet drawn.
    void fill()
    {
        if (hiddenDepth) return;
        Box painted = path.bounds.box.meet(state.clip);
        if (painted.empty()) return;
        if (state.fill != Paint::White) return refuse("vector drawing");
        if (images > 0 && painted.overlaps(imageBox)) return refuse("a fill over the image");
    }

    void setFill(const std::vector<double> &components, int family)
    {
        state.fillComponents = family;
        state.fill =
            family && (int)components.size() == family ? paintOf(components) : Paint::Other;
    }

    void drawXObject(const std::string &name)
    {
        QPDFObjectHandle x = resource("/XObject", name);
        if (!x.isStream()) return refuse("a drawing it cannot find");
        QPDFObjectHandle dict = x.getDict();
        if (hiddenDepth || hides(dict.getKey("/OC"))) return;
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        std::string kind = subtype.isName() ? subtype.getName() : "";
        if (kind == "/Image") {
            if (++images > 1) return refuse("several images");
            if (!state.altered().empty()) return refuse("an image drawn with " + state.altered());
            image = x;
            atImage = state;
            bool upright;
            imageBox = placedBox(state.ctm, 0, 0, 1, 1, upright);
            return;
        }
        if (kind != "/Form") return refuse("a drawing of a kind it does not know");
        drawForm(x);
    }

    void drawForm(QPDFObjectHandle form)
    {
        if (forms.size() >= MAX_FORM_DEPTH) return refuse("forms nested too deep");
        if (++formsDrawn > MAX_FORMS_DRAWN) return refuse("too many forms");
        if (std::find(forms.begin(), forms.end(), form.getObjGen()) != forms.end())
            return refuse("a form that draws itself");
        QPDFObjectHandle dict = form.getDict();
        State caller = state;
        QPDFObjectHandle m = dict.getKey("/Matrix");
        if (m.isArray()) {
            if (!m.isMatrix()) return unreadable();
            QPDFObjectHandle::Matrix fm = m.getArrayAsMatrix();
            state.ctm = times(Matrix{fm.a, fm.b, fm.c, fm.d, fm.e, fm.f}, state.ctm);
        }
        QPDFObjectHandle bbox = dict.getKey("/BBox");
        if (!bbox.isRectangle()) return unreadable();
        Box b = boxOf(bbox.getArrayAsRectangle());
        bool upright;
        state.clip = state.clip.meet(placedBox(state.ctm, b.x0, b.y0, b.x1, b.y1, upright));
        state.clipExact = state.clipExact && upright;
        QPDFObjectHandle own = dict.getKey("/Resources");
        // A form without resources of its own uses its caller's, as old writers expect.
        resources.push_back(own.isDictionary() ? own : resources.back());
        forms.push_back(form.getObjGen());
        std::vector<QPDFObjectHandle> callerOperands;
        callerOperands.swap(operands);
        size_t callerSavedFloor = savedFloor, callerMarkedFloor = markedFloor;
        savedFloor = saved.size();
        markedFloor = marked.size();
        Path callerPath;
        std::swap(callerPath, path);
        if (!parseBoundedStreams(*qpdf, {form}, contentBudget, *this))
            return refuse(TOO_MUCH_CONTENT);
        // What the form left saved or open ends with it.
        saved.resize(savedFloor);
        while (marked.size() > markedFloor) {
            if (marked.back()) --hiddenDepth;
            marked.pop_back();
        }
        savedFloor = callerSavedFloor, markedFloor = callerMarkedFloor;
        std::swap(callerPath, path);
        operands.swap(callerOperands);
        forms.pop_back();
        resources.pop_back();
        state = caller;
        if (!holds.empty()) terminateParsing();
    }

    // The entries of a graphics state dictionary that change how an image shows; each stays
    // until a later dictionary sets it back (an opacity of 1, /SMask /None, /BM /Normal).
    void setGraphicsState(QPDFObjectHandle dict)
    {
        if (!dict.isDictionary()) return;
        auto is = [](QPDFObjectHandle value, std::initializer_list<const char *> names) {
            if (value.isArray() && value.getArrayNItems() > 0) value = value.getArrayItem(0);
            if (!value.isName()) return false;
            for (const char *name : names)
                if (value.getName() == name) return true;
            return false;
        };
        double opacity = 1;
        if (dict.hasKey("/ca"))
            state.translucent = !dict.getKey("/ca").getValueAsNumber(opacity) || opacity < 1;
        if (dict.hasKey("/SMask")) state.softMask = !is(dict.getKey("/SMask"), {"/None"});
        if (dict.hasKey("/BM")) state.blended = !is(dict.getKey("/BM"), {"/Normal", "/Compatible"});
        for (const char *key : {"/TR", "/TR2"})
            if (dict.hasKey(key))
                state.transferred = !is(dict.getKey(key), {"/Identity", "/Default"});
    }

    void beginMarked(bool properties)
    {
        if (marked.size() >= MAX_SAVED_STATES) return unreadable();
        bool hide = false;
        if (properties && operands.size() == 2 && operands[0].isName() &&
            operands[0].getName() == "/OC") {
            QPDFObjectHandle group =
                operands[1].isName() ? resource("/Properties", operands[1].getName()) : operands[1];
            hide = hides(group);
        }
        marked.push_back(hide);
        if (hide) ++hiddenDepth;
    }

    void handleObject(QPDFObjectHandle object) override
    {
        if (object.isInlineImage()) {
            if (hiddenDepth) return;
            return refuse("an inline image");
        }
        if (!object.isOperator()) {
            if (operands.size() >= MAX_OPERANDS) return unreadable();
            operands.push_back(object);
            return;
        }
        std::string op = object.getOperatorValue();
        std::vector<double> v;
        if (op == "q") {
            if (saved.size() >= MAX_SAVED_STATES) return unreadable();
            saved.push_back(state);
        } else if (op == "Q") {
            if (saved.size() > savedFloor) {
                state = saved.back();
                saved.pop_back();
            }
        } else if (op == "cm") {
            if (!numbers(6, v)) return unreadable();
            state.ctm = times(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, state.ctm);
        } else if (op == "m" || op == "l") {
            if (!numbers(2, v)) return unreadable();
            addPoint(v[0], v[1], op == "m");
        } else if (op == "c" || op == "v" || op == "y") {
            if (!numbers(op == "c" ? 6 : 4, v)) return unreadable();
            for (size_t k = 0; k < v.size(); k += 2)
                addPoint(v[k], v[k + 1], false);
            path.curved = true;
        } else if (op == "re") {
            if (!numbers(4, v)) return unreadable();
            addPoint(v[0], v[1], true);
            addPoint(v[0] + v[2], v[1], false);
            addPoint(v[0] + v[2], v[1] + v[3], false);
            addPoint(v[0], v[1] + v[3], false);
        } else if (op == "h") {
        } else if (op == "W" || op == "W*") {
            path.clips = true;
        } else if (op == "n") {
            endPath();
        } else if (op == "f" || op == "F" || op == "f*") {
            fill();
            endPath();
        } else if (paintOperators().count(op)) {
            // Strokes, and fills that stroke too.
            if (!hiddenDepth) return refuse("vector drawing");
            endPath();
        } else if (op == "Do") {
            if (operands.size() != 1 || !operands[0].isName()) return unreadable();
            drawXObject(operands[0].getName());
            if (!holds.empty()) return;
        } else if (op == "gs") {
            if (operands.size() != 1 || !operands[0].isName()) return unreadable();
            setGraphicsState(resource("/ExtGState", operands[0].getName()));
        } else if (op == "Tr") {
            if (!numbers(1, v)) return unreadable();
            state.textMode = (int)v[0];
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            if (!hiddenDepth && state.textMode != INVISIBLE_TEXT)
                return refuse(state.textMode == CLIPPING_TEXT ? "text that clips" : "text");
        } else if (op == "BMC" || op == "BDC") {
            beginMarked(op == "BDC");
        } else if (op == "EMC") {
            if (marked.size() > markedFloor) {
                if (marked.back()) --hiddenDepth;
                marked.pop_back();
            }
        } else if (op == "g") {
            if (!numbers(1, v)) return unreadable();
            setFill(v, 1);
        } else if (op == "rg") {
            if (!numbers(3, v)) return unreadable();
            setFill(v, 3);
        } else if (op == "k") {
            if (!numbers(4, v)) return unreadable();
            setFill(v, 4);
        } else if (op == "cs") {
            if (operands.size() != 1 || !operands[0].isName()) return unreadable();
            QPDFObjectHandle space = operands[0];
            if (!resource("/ColorSpace", space.getName()).isNull())
                space = resource("/ColorSpace", space.getName());
            std::string family;
            int components = componentsOf(space, family);
            // A colour space starts at its black; one the check does not follow, at a colour.
            std::vector<double> black(components, 0);
            if (components == 4) black[3] = 1;
            setFill(black, components);
        } else if (op == "sc" || op == "scn") {
            v.clear();
            for (QPDFObjectHandle &o : operands) {
                double x;
                if (!o.getValueAsNumber(x)) {
                    v.clear();
                    state.fillComponents = 0;
                    break;
                }
                v.push_back(x);
            }
            setFill(v, state.fillComponents);
        } else if (op == "BI" || op == "ID" || op == "EI") {
            if (!hiddenDepth) return refuse("an inline image");
        } else if (op == "sh") {
            if (!hiddenDepth) return refuse("a shading");
        } else if (!textOperators().count(op) && !harmlessOperators().count(op) &&
                   !colourOperators().count(op)) {
            return refuse("an operator it does not know (" + op + ")");
        }
        operands.clear();
    }

    void handleEOF() override {}
};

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

// An annotation a viewer shows on the page over its content, in words: any but a link and a
// pop-up's window, unless its flags or its optional content hide it.
std::string annotationShown(QPDFObjectHandle page, const std::set<QPDFObjGen> &hidden)
{
    QPDFObjectHandle annotations = page.getKey("/Annots");
    if (!annotations.isArray()) return {};
    for (int k = 0; k < annotations.getArrayNItems() && k < MAX_ANNOTATIONS; ++k) {
        QPDFObjectHandle annotation = annotations.getArrayItem(k);
        if (!annotation.isDictionary()) continue;
        QPDFObjectHandle subtype = annotation.getKey("/Subtype");
        std::string kind = subtype.isName() ? subtype.getName() : "";
        if (kind == "/Link" || kind == "/Popup") continue;
        if (integerOr(annotation, "/F", 0) & (ANNOTATION_HIDDEN | ANNOTATION_NO_VIEW)) continue;
        QPDFObjectHandle group = annotation.getKey("/OC");
        if (group.isIndirect() && hidden.count(group.getObjGen())) continue;
        return kind.size() > 1 ? "an annotation (" + shownBytes(kind.substr(1)) + ")"
                               : "an annotation";
    }
    return {};
}

int rotationOf(QPDFPageObjectHelper &page)
{
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger()) return 0;
    int64_t degrees = rotate.getIntValue() % 360;
    if (degrees < 0) degrees += 360;
    return degrees % 90 ? 0 : (int)degrees;
}

} // namespace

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

namespace {

// The columns and rows of an image placed by m that fall inside a box of the page, to the
// nearest pixel edge; false when none do.
bool pixelsInside(const Matrix &m, int64_t width, int64_t height, const Box &box, Pixels &inside)
{
    double det = m.a * m.d - m.b * m.c;
    if (!(std::fabs(det) > 0) || box.empty()) return false;
    Bounds bounds;
    for (double x : {box.x0, box.x1})
        for (double y : {box.y0, box.y1}) {
            // Image space: the unit square, its first row at the top.
            double u = (m.d * (x - m.e) - m.c * (y - m.f)) / det;
            double v = (m.a * (y - m.f) - m.b * (x - m.e)) / det;
            bounds.add(u * (double)width, (1 - v) * (double)height);
        }
    auto edge = [](double at, int64_t most) {
        return (int64_t)std::llround(std::clamp(at, 0.0, (double)most));
    };
    inside = {edge(bounds.box.x0, width), edge(bounds.box.y0, height), edge(bounds.box.x1, width),
              edge(bounds.box.y1, height)};
    return inside.x0 < inside.x1 && inside.y0 < inside.y1;
}

Box rectangleOr(QPDFObjectHandle array, const Box &otherwise)
{
    return array.isRectangle() ? boxOf(array.getArrayAsRectangle()) : otherwise;
}

// What of the image the page shows: all of it, or the part its crop box (within its media box)
// leaves, which is what a viewer shows. A clipping path may not cut it: it is drawn content.
std::string shownPart(QPDFPageObjectHelper &page, const ContentCheck &check, PageImage &image)
{
    const Matrix &m = check.atImage.ctm;
    const Pixels whole{0, 0, image.width, image.height};
    Pixels clipped;
    if (!pixelsInside(m, image.width, image.height, check.atImage.clip.meet(check.imageBox),
                      clipped))
        return "an image its clipping path hides";
    if (!(clipped == whole)) return "a clipping path that cuts the image";
    if (!check.atImage.clipExact) return "a clipping path other than a rectangle around the image";
    QPDFObjectHandle crop = page.getAttribute("/CropBox", false);
    Box visible = rectangleOr(page.getAttribute("/MediaBox", false), Box());
    visible = visible.meet(rectangleOr(crop, Box()));
    std::string box = crop.isRectangle() ? "CropBox" : "MediaBox";
    Pixels shown;
    if (!pixelsInside(m, image.width, image.height, visible.meet(check.imageBox), shown))
        return "an image outside its " + box;
    image.shownX = shown.x0;
    image.shownY = shown.y0;
    image.shownWidth = shown.x1 - shown.x0;
    image.shownHeight = shown.y1 - shown.y0;
    if (!(shown == whole)) image.box = box;
    return {};
}

} // namespace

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
        ContentCheck check;
        QPDFObjectHandle resources = helper.getAttribute("/Resources", false);
        check.resources.back() = resources;
        check.hidden = document.hiddenGroups;
        check.qpdf = &document.qpdf;
        if (!parseBoundedContents(document.qpdf, helper, check, check.contentBudget))
            check.holds = TOO_MUCH_CONTENT;
        holds = check.holds;
        if (std::string damage = warned(document.qpdf); !damage.empty())
            return pageName(page) + ": " + damage;
        if (holds.empty())
            holds = annotationShown(document.pages[(size_t)page], document.hiddenGroups);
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
                holds = sampleOneShows(dict, imageMask, check.atImage.fill != Paint::Black,
                                       oneIsBlack, bitsPerSample);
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
                const Matrix &m = check.atImage.ctm;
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
