#include "page_content.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <qpdf/Buffer.hh>

#include "shown_bytes.h"

namespace pavo::pdf {

namespace {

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
constexpr int CLIPPING_TEXT = 7;
// Annotation flags of those a viewer does not show.
constexpr int64_t ANNOTATION_HIDDEN = 2, ANNOTATION_NO_VIEW = 32;
// A page's annotations looked at, at most.
constexpr int MAX_ANNOTATIONS = 10000;
// A page's content is held to be parsed (qpdf parses from memory, and copies it twice on the
// way): a page of one image needs a few dozen bytes, a page of scanned text with its words
// hidden behind it some hundreds of KiB. More is refused, so that a stream of a few KiB that
// inflates to GiB of blanks never takes more than this, three times over, of the memory
// every conversion's admission reserves for its libraries.
constexpr uint64_t MAX_CONTENT_BYTES = 4 << 20;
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

// The operators that show nothing by themselves: graphics state, marked content, the building
// of paths, colour, and text's state; those the check follows are looked at first.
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
    int hiddenDepth = 0;   // open marked content that hides
    int compatibility = 0; // open BX ... EX sections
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
        } else if (op == "BX" || op == "EX") {
            compatibility += op == "BX" ? 1 : compatibility > 0 ? -1 : 0;
        } else if (!textOperators().count(op) && !harmlessOperators().count(op) &&
                   !colourOperators().count(op)) {
            // Between BX and EX an operator a reader does not know is passed over, as PDF says.
            if (!compatibility)
                return refuse("an operator it does not know (" + shownBytes(op) + ")");
        }
        operands.clear();
    }

    void handleEOF() override {}
};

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

} // namespace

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

PageContent examineContent(QPDF &qpdf, QPDFPageObjectHelper &page,
                           const std::set<QPDFObjGen> &hidden)
{
    ContentCheck check;
    check.resources.back() = page.getAttribute("/Resources", false);
    check.hidden = hidden;
    check.qpdf = &qpdf;
    if (!parseBoundedContents(qpdf, page, check, check.contentBudget))
        check.holds = TOO_MUCH_CONTENT;
    PageContent content;
    content.holds = check.holds;
    if (content.holds.empty()) content.holds = annotationShown(page.getObjectHandle(), hidden);
    content.images = check.images;
    content.image = check.image;
    content.placement = check.atImage.ctm;
    content.maskPaintedInColour = check.atImage.fill != Paint::Black;
    content.clip = check.atImage.clip;
    content.clipExact = check.atImage.clipExact;
    content.imageBox = check.imageBox;
    return content;
}

// What of the image the page shows: all of it, or the part its crop box (within its media box)
// leaves, which is what a viewer shows. A clipping path may not cut it: it is drawn content.
std::string shownPart(QPDFPageObjectHelper &page, const PageContent &check, PageImage &image)
{
    const Matrix &m = check.placement;
    const Pixels whole{0, 0, image.width, image.height};
    Pixels clipped;
    if (!pixelsInside(m, image.width, image.height, check.clip.meet(check.imageBox), clipped))
        return "an image its clipping path hides";
    if (!(clipped == whole)) return "a clipping path that cuts the image";
    if (!check.clipExact) return "a clipping path other than a rectangle around the image";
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

} // namespace pavo::pdf
