// PDF pages read by what they show: one bilevel image, with beside it only what shows nothing
// (invisible text, marked and hidden optional content, forms around the image, white fills under
// it, clipping paths around it); the part of the image the crop box leaves; encrypted files
// opened with their password. Fixtures are written here byte by byte, or made by the tools
// archives use (ocrmypdf, qpdf, Ghostscript, img2pdf).
#include <gtest/gtest.h>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;

// The picture every page shows, 301 x 203 (odd, so that row tails and bit shifts matter).
const testimg::Image &picture()
{
    static const testimg::Image image = testimg::lineDrawing(301, 203, 5);
    return image;
}

std::string stripOf(const std::string &tiff)
{
    TIFF *t = TIFFOpen(tiff.c_str(), "r");
    if (!t) return {};
    std::string strip((size_t)TIFFGetStrileByteCount(t, 0), '\0');
    TIFFReadRawStrip(t, 0, strip.data(), (tmsize_t)strip.size());
    TIFFClose(t);
    return strip;
}

// The picture as one G4 strip coded by libtiff, the reader's oracle.
const std::string &pictureG4()
{
    static const std::string coded = [] {
        const testimg::Image &image = picture();
        std::string path = realmod::tempDir() + "/strip.tif";
        TIFF *t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
        std::vector<uint8_t> row((size_t)(image.width + 7) / 8);
        for (int32_t y = 0; y < image.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < image.width; ++x)
                if (image.pixel(x, y)) row[(size_t)x / 8] |= (uint8_t)(0x80 >> (x % 8));
            TIFFWriteScanline(t, row.data(), (uint32_t)y, 0);
        }
        TIFFClose(t);
        return stripOf(path);
    }();
    return coded;
}

testimg::Image part(const testimg::Image &image, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    testimg::Image out = testimg::blank(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.set(x, y, image.pixel(x0 + x, y0 + y));
    return out;
}

// The picture at 300 dpi with its lower left corner at (x, y) of the page.
std::string place(double x = 100, double y = 100)
{
    return "q 72.24 0 0 48.72 " + std::to_string(x) + " " + std::to_string(y) + " cm /Im0 Do Q";
}

// One page written byte by byte: object 1 the catalog, 2 the pages, 3 the page (612 x 792
// points), 4 the picture as G4, 5 the content, then `more` from 6 on. `xobjects` and
// `resources` go into the page's resources, `pageEntries` and `catalogEntries` into theirs.
struct OnePage {
    std::string content = {};
    std::string xobjects = {};
    std::string resources = {};
    std::string pageEntries = {};
    std::string catalogEntries = {};
    std::vector<std::string> more = {};
};

std::string stream(const std::string &entries, const std::string &data)
{
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A form drawing `content` with the entries given (a /BBox is needed).
std::string form(const std::string &content, const std::string &entries = "/BBox [0 0 612 792]")
{
    return stream("/Type /XObject /Subtype /Form " + entries, content);
}

std::string pdfOf(const OnePage &page)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + page.catalogEntries + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page.pageEntries +
            " /Resources << /XObject << /Im0 4 0 R " + page.xobjects + " >> " + page.resources +
            " >> /Contents 5 0 R >>",
        stream("/Type /XObject /Subtype /Image /Width 301 /Height 203 /BitsPerComponent 1 "
               "/ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns "
               "301 /Rows 203 >>",
               pictureG4()),
        stream("", page.content)};
    objects.insert(objects.end(), page.more.begin(), page.more.end());
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

testimg::Image pbmOf(const std::string &path) { return cli::readPbm(path).image; }

// Optional content: group 6 shown, group 7 hidden by the default view.
const std::string GROUPS = "/OCProperties << /OCGs [6 0 R 7 0 R] /D << /OFF [7 0 R] >> >>";
const std::string GROUP_NAMES = "/Properties << /On 6 0 R /Off 7 0 R >>";
const std::vector<std::string> GROUP_OBJECTS = {"<< /Type /OCG /Name (OCR) >>",
                                                "<< /Type /OCG /Name (Notes) >>"};
const std::string INVISIBLE_TEXT = "BT /F1 12 Tf 3 Tr 72 700 Td (words found) Tj ET";
// Graphics states: one that changes nothing an image shows, and ones that do.
const std::string STATES = "/ExtGState << /Plain << /Type /ExtGState /LW 2 /ca 1 /CA 1 /BM /Normal "
                           "/SMask /None >> /Half << /ca 0.5 >> /Soft << /SMask << /S /Luminosity "
                           "/G 4 0 R >> >> /Multiply << /BM /Multiply >> /Curve << /TR 4 0 R >> >>";

TEST(PdfShown, PagesThatShowOnlyTheImageReadExactlyAndKeepTheirG4)
{
    struct Case {
        const char *label;
        OnePage page;
    };
    OnePage groups{"", "", GROUP_NAMES, "", GROUPS, GROUP_OBJECTS};
    auto withGroups = [&](std::string content) {
        OnePage p = groups;
        p.content = std::move(content);
        return p;
    };
    const Case cases[] = {
        {"invisible text before and after",
         {INVISIBLE_TEXT + " " + place() + " " + INVISIBLE_TEXT}},
        {"invisible text, its mode saved and restored", {"3 Tr q 0 Tr Q BT (a) Tj ET " + place()}},
        {"marked content", {"/Artifact BMC " + place() + " EMC /Span << /MCID 0 >> BDC EMC"}},
        {"the image in optional content that shows", withGroups("/OC /On BDC " + place() + " EMC")},
        {"visible text in hidden optional content",
         withGroups("/OC /Off BDC BT (note) Tj ET 0 0 m 9 9 l S EMC " + place())},
        {"a form holding the image",
         {"/Fm0 Do",
          "/Fm0 6 0 R",
          "",
          "",
          "",
          {form(place(), "/BBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >>")}}},
        {"forms nested, each with its matrix, the innermost using its caller's resources",
         {"q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q",
          "/Fm0 6 0 R /Fm1 7 0 R",
          "",
          "",
          "",
          {form("/Fm1 Do", "/BBox [0 0 1224 1584] /Matrix [2 0 0 2 0 0]"),
           form(place(90, 90), "/BBox [0 0 612 792] /Matrix [1 0 0 1 10 10]")}}},
        {"the OCR layer in a form of invisible text",
         {place() + " /Fm0 Do", "/Fm0 6 0 R", "", "", "", {form(INVISIBLE_TEXT)}}},
        {"white fills under the image in grey, RGB and CMYK",
         {"1 g 0 0 612 792 re f 1 1 1 rg 10 10 50 50 re f 0 0 0 0 k 0 0 612 792 re f* " + place()}},
        {"a white fill beside the image after it", {place() + " 1 g 500 500 50 50 re f"}},
        {"a clip around the image", {"0 0 612 792 re W n " + place()}},
        {"an operator of a later PDF inside BX ... EX", {"BX 1 2 zz EX " + place()}},
        {"annotations a viewer does not show: a link, a pop-up, a hidden stamp",
         {place(), "", "",
          "/Annots [<< /Subtype /Link /Rect [0 0 9 9] >> << /Subtype /Popup /Rect [0 0 9 9] >> "
          "<< /Subtype /Stamp /F 2 /Rect [0 0 9 9] >>]"}},
        {"graphics states that change nothing the image shows, or are undone before it",
         {"/Plain gs /Half gs /Multiply gs /Plain gs " + place(), "", STATES}},
        {"a clip drawn as lines, turned a quarter",
         {"0 1 -1 0 612 0 cm 0 0 m 792 0 l 792 612 l 0 612 l h W n 0 -1 1 0 0 612 cm " + place()}},
        {"a form's box around the image",
         {"/Fm0 Do", "/Fm0 6 0 R", "", "", "", {form(place(), "/BBox [90 90 180 160]")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        writeText(folder + "/in.pdf", pdfOf(c.page));
        cli::Run run = pavocals({"convert", folder + "/in.pdf", folder + "/out.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(stripOf(folder + "/out.tif"), pictureG4());
        cli::Picture back = cli::readTiff(folder + "/out.tif");
        EXPECT_TRUE(back.image.samePixels(picture()));
        EXPECT_EQ(back.dpi, 300);
    }
}

TEST(PdfShown, AnythingElseThatShowsIsRefusedByName)
{
    struct Case {
        const char *holds;
        OnePage page;
    };
    OnePage groups{"", "", GROUP_NAMES, "", GROUPS, GROUP_OBJECTS};
    groups.content = "/OC /Off BDC " + place() + " EMC";
    const Case cases[] = {
        {"text", {place() + " BT (seen) Tj ET"}},
        {"text", {place() + " /Fm0 Do", "/Fm0 6 0 R", "", "", "", {form("BT 1 Tr (seen) Tj ET")}}},
        {"text that clips", {"BT 7 Tr (x) Tj ET " + place()}},
        {"vector drawing", {"0 0 612 792 re f " + place()}},
        {"vector drawing", {"0.5 g 0 0 9 9 re f " + place()}},
        {"vector drawing", {"/Pattern cs /P0 scn 0 0 9 9 re f " + place()}},
        {"vector drawing", {"1 G 0 0 9 9 re S " + place()}},
        {"a fill over the image", {place() + " 1 g 0 0 612 792 re f"}},
        {"a clipping path that cuts the image", {"0 0 150 792 re W n " + place()}},
        {"a clipping path that cuts the image",
         {"/Fm0 Do", "/Fm0 6 0 R", "", "", "", {form(place(), "/BBox [0 0 150 792]")}}},
        {"a clipping path other than a rectangle around the image",
         {"0 0 m 612 0 l 0 792 l h 612 792 m 0 792 l 612 0 l h W n " + place()}},
        {"an image drawn with transparency", {"/Half gs " + place(), "", STATES}},
        {"an image drawn with a soft mask", {"/Soft gs " + place(), "", STATES}},
        {"an image drawn with a blend mode",
         {"/Fm0 Do", "/Fm0 6 0 R", STATES, "", "", {form("/Multiply gs " + place())}}},
        {"an image drawn with a transfer function", {"/Curve gs " + place(), "", STATES}},
        {"an operator it does not know (zz)", {"1 2 zz " + place()}},
        {"an operator it does not know (\\x01)", {"\001 " + place()}},
        {"an annotation (Stamp)",
         {place(), "", "",
          "/Annots [<< /Subtype /Link /Rect [0 0 9 9] >> << /Subtype /Stamp "
          "/Rect [0 0 9 9] >>]"}},
        {"a form that draws itself",
         {"/Fm0 Do",
          "/Fm0 6 0 R",
          "",
          "",
          "",
          {form("/Fm0 Do", "/BBox [0 0 1 1] /Resources << /XObject << /Fm0 6 0 R >> >>")}}},
        {"several images", {"/Fm0 Do /Fm0 Do", "/Fm0 6 0 R", "", "", "", {form(place())}}},
        {"no image", groups},
        {"an image outside its CropBox", {place(), "", "", "/CropBox [0 0 50 50]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.holds) + ": " + c.page.content);
        std::string folder = realmod::tempDir();
        writeText(folder + "/in.pdf", pdfOf(c.page));
        cli::Run run = pavocals({"convert", folder + "/in.pdf", folder + "/out.pbm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("in.pdf: page 1: holds " + std::string(c.holds) +
                               ", not one bilevel image"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(cli::exists(folder + "/out.pbm"));
    }
}

// What a viewer shows is what is read: the crop box within the media box, to the nearest pixel
// edge of the image's placement; the G4 data of a cut page is coded again.
TEST(PdfShown, TheCropBoxIsTheImageThatIsRead)
{
    // The picture at 300 dpi from (100, 100): a pixel is 0.24 points.
    struct Case {
        const char *label;
        std::string content, pageEntries;
        int32_t x, y, width, height; // of the picture, rows from its top
        const char *box;
    };
    const Case cases[] = {
        // Columns from (130 - 100) / 0.24 = 125 to 300; rows from the top, the box's
        // top at 140: (148.72 - 140) / 0.24 = 36.3 -> 36, to (148.72 - 120) / 0.24 = 119.7 -> 120.
        {"a crop box", place(), "/CropBox [130 120 172 140]", 125, 36, 175, 84, "CropBox"},
        {"a crop box beyond the media box, which cuts", place(-24, 0), "/CropBox [-50 -50 400 400]",
         100, 0, 201, 203, "CropBox"},
        {"the media box", place(0, -24), "", 0, 0, 301, 103, "MediaBox"},
        // Turned a quarter on the page: the picture's columns go down the page and its rows to
        // the left, its first row at the right edge, x = 24.48. The page's edge leaves the rows
        // from the first to 24.48 / 0.24 = 102.
        {"a crop box of a turned image", "q 0 -72.24 48.72 0 -24.24 300 cm /Im0 Do Q",
         "/CropBox [0 0 612 792]", 0, 0, 301, 102, "CropBox"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        writeText(folder + "/in.pdf", pdfOf({c.content, "", "", c.pageEntries}));
        cli::Run info = pavocals({"info", folder + "/in.pdf"});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(std::to_string(c.width) + " x " + std::to_string(c.height) +
                                " (its " + c.box + ", of an image of 301 x 203), 300 dpi"),
                  std::string::npos)
            << info.out;
        cli::Run json = pavocals({"info", "--json", folder + "/in.pdf"});
        EXPECT_NE(json.out.find("\"box\":\"" + std::string(c.box) +
                                "\",\"imageWidth\":301,\"imageHeight\":203"),
                  std::string::npos)
            << json.out;
        ASSERT_EQ(pavocals({"convert", folder + "/in.pdf", folder + "/out.tif"}).status, 0);
        cli::TiffFacts facts;
        cli::Picture back = cli::readTiff(folder + "/out.tif", &facts);
        EXPECT_EQ(facts.compression, COMPRESSION_CCITTFAX4);
        EXPECT_TRUE(back.image.samePixels(part(picture(), c.x, c.y, c.width, c.height)));
        EXPECT_EQ(back.dpi, 300);
    }
    // A crop box around the whole image cuts nothing: its G4 data is kept.
    std::string folder = realmod::tempDir();
    writeText(folder + "/in.pdf", pdfOf({place(), "", "", "/CropBox [99.9 99.9 172.3 148.8]"}));
    ASSERT_EQ(pavocals({"convert", folder + "/in.pdf", folder + "/out.tif"}).status, 0);
    EXPECT_EQ(stripOf(folder + "/out.tif"), pictureG4());
    EXPECT_EQ(pavocals({"info", folder + "/in.pdf"}).out.find("(its"), std::string::npos);
}

bool toolThere(const char *tool)
{
    if (cli::installed(tool)) return true;
    ADD_FAILURE() << tool << " is missing (see scripts/common.sh)";
    return false;
}

// An encrypted PDF (qpdf's AES-256) says what it needs, opens with its password given in any of
// three ways, and never shows the password.
TEST(PdfShown, EncryptedFilesOpenWithTheirPasswordAndNeverShowIt)
{
    if (!toolThere("qpdf")) return;
    const std::string secret = "s3cret-Pass";
    std::string folder = realmod::tempDir();
    writeText(folder + "/plain.pdf", pdfOf({place()}));
    ASSERT_EQ(cli::shell("qpdf --encrypt " + secret + " owner-" + secret + " 256 -- '" + folder +
                         "/plain.pdf' '" + folder + "/locked.pdf'")
                  .status,
              0);
    ASSERT_EQ(cli::shell("qpdf --encrypt '' owner-only 256 -- '" + folder + "/plain.pdf' '" +
                         folder + "/owner.pdf'")
                  .status,
              0);
    std::string in = folder + "/locked.pdf";
    writeText(folder + "/secret.txt", secret + "\n");
    writeText(folder + "/wrong.txt", "nope\r\n");
    struct Case {
        const char *label;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char *refusal; // null: opens
    };
    const Case cases[] = {
        {"no password", {}, {}, "locked.pdf: encrypted: give its password with --password"},
        {"a wrong password",
         {"--password", "nope"},
         {},
         "encrypted: the password given does not open it"},
        {"a wrong password in a file",
         {"--password-file", folder + "/wrong.txt"},
         {},
         "encrypted: the password given does not open it"},
        {"--password", {"--password", secret}, {}, nullptr},
        {"the owner's password", {"--password=owner-" + secret}, {}, nullptr},
        {"--password-file", {"--password-file", folder + "/secret.txt"}, {}, nullptr},
        {"the environment", {}, {"PAVOCALS_PDF_PASSWORD=" + secret}, nullptr},
        {"the option over the environment",
         {"--password", secret},
         {"PAVOCALS_PDF_PASSWORD=x"},
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> convert = {"convert", in, folder + "/out.pbm", "-f"};
        std::vector<std::string> info = {"info", "--json", in};
        convert.insert(convert.end(), c.args.begin(), c.args.end());
        info.insert(info.end(), c.args.begin(), c.args.end());
        for (const cli::Run &run : {pavocals(convert, c.env), pavocals(info, c.env)}) {
            EXPECT_EQ(run.status, c.refusal ? 1 : 0) << run.err;
            if (c.refusal) {
                EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
            }
            EXPECT_EQ(run.err.find("damaged"), std::string::npos) << run.err;
            EXPECT_EQ((run.out + run.err).find(secret), std::string::npos);
        }
        if (!c.refusal) {
            EXPECT_TRUE(pbmOf(folder + "/out.pbm").samePixels(picture()));
        }
        std::filesystem::remove(folder + "/out.pbm");
    }
    // Its G4 data is copied as it was before it was encrypted.
    ASSERT_EQ(pavocals({"convert", in, folder + "/out.tif", "--password", secret}).status, 0);
    EXPECT_EQ(stripOf(folder + "/out.tif"), pictureG4());
    // Encrypted by a security handler qpdf does not know, which is still no damage.
    std::vector<uint8_t> bytes = cli::fileBytes(in);
    std::string text(bytes.begin(), bytes.end());
    size_t handler = text.find("/Standard");
    ASSERT_NE(handler, std::string::npos);
    text.replace(handler, 9, "/Adobe.PS"); // as long, so that every offset stays
    writeText(folder + "/unknown.pdf", text);
    cli::Run unknown = pavocals({"info", folder + "/unknown.pdf", "--password", secret});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown.pdf: encrypted in a way the command cannot open"),
              std::string::npos)
        << unknown.err;
    // Encrypted for its owner alone: it opens without a password.
    ASSERT_EQ(pavocals({"convert", folder + "/owner.pdf", folder + "/out.pbm"}).status, 0);
    EXPECT_TRUE(pbmOf(folder + "/out.pbm").samePixels(picture()));
    // A folder of outputs, every page opened with the one password.
    cli::Run batch = pavocals({"convert", in, "-o", folder + "/all", "--to", "cals1",
                               "--password-file", folder + "/secret.txt"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ((batch.out + batch.err).find(secret), std::string::npos);
    EXPECT_EQ(pavocals({"convert", in, "x.pbm", "--password", "a", "--password-file", "f"}).status,
              2);
    cli::Run missing = pavocals({"info", in, "--password-file", folder + "/none.txt"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the password file"), std::string::npos);
}

// The round trips of the tools that archives put scans through: our CALS -> our PDF -> the tool
// -> our CALS gives the file it started from, the G4 data untouched on the way.
TEST(PdfShown, ScansThroughOcrAndOtherWritersComeBackAsTheyWere)
{
    std::string folder = realmod::tempDir();
    // Words tesseract reads, so that the OCR layer is there: netpbm's text at four times.
    ASSERT_EQ(cli::shell("cd '" + folder +
                         "' && pbmtext -builtin fixed 'THE QUICK BROWN FOX "
                         "JUMPS' | pnmenlarge 4 > words.pbm && pbmmake -white 1000 600 > "
                         "white.pbm && pnmpaste words.pbm 60 200 white.pbm > page.pbm")
                  .status,
              0);
    ASSERT_EQ(
        pavocals({"convert", folder + "/page.pbm", folder + "/page.cal", "--dpi", "200"}).status,
        0);
    ASSERT_EQ(pavocals({"convert", folder + "/page.cal", folder + "/page.pdf"}).status, 0);
    ASSERT_EQ(pavocals({"convert", folder + "/page.pdf", folder + "/page.tif"}).status, 0);
    const std::vector<uint8_t> calsFile = cli::fileBytes(folder + "/page.cal");
    const std::string g4 = stripOf(folder + "/page.tif");
    struct Writer {
        const char *tool, *command;
        bool ocr;
        bool keepsG4; // false: it codes the image again, and the pixels are what come back
    };
    const Writer writers[] = {
        {"ocrmypdf", "ocrmypdf -q page.pdf made.pdf", true, true},
        {"ocrmypdf", "ocrmypdf -q --output-type pdf page.pdf made.pdf", true, true},
        {"gs", "gs -q -sDEVICE=pdfwrite -o made.pdf page.pdf", false, true},
        {"img2pdf", "img2pdf page.tif -o made.pdf", false, true},
        // pikepdf lays a page over a new one as a form, as page-layout tools do.
        {"/usr/bin/python3",
         "/usr/bin/python3 -c 'import pikepdf; source = pikepdf.open(\"page.pdf\"); "
         "made = pikepdf.new(); made.add_blank_page(page_size=(360, 216)); "
         "made.pages[0].add_overlay(source.pages[0]); made.save(\"made.pdf\")'",
         false, true},
        // Leptonica, under Tesseract, codes the G4 data again (with a byte more at its end).
        {"tesseract", "tesseract page.tif made pdf", true, false},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.command);
        if (!toolThere(w.tool)) continue;
        std::filesystem::remove(folder + "/made.pdf");
        cli::Shell made = cli::shell("cd '" + folder + "' && " + w.command + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        if (w.ocr) {
            cli::Shell text = cli::shell("pdftotext '" + folder + "/made.pdf' -");
            EXPECT_NE(text.out.find("QUICK"), std::string::npos) << "no text layer";
        }
        QPDF pdf;
        pdf.processFile((folder + "/made.pdf").c_str());
        // The one image of the file, wherever the page draws it from.
        std::vector<QPDFObjectHandle> images;
        for (QPDFObjectHandle &object : pdf.getAllObjects())
            if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
                images.push_back(object);
        ASSERT_EQ(images.size(), 1u);
        std::shared_ptr<Buffer> raw = images[0].getRawStreamData();
        if (w.keepsG4) {
            EXPECT_EQ(std::string((const char *)raw->getBuffer(), raw->getSize()), g4);
        }
        cli::Run back = pavocals({"convert", folder + "/made.pdf", folder + "/back.cal", "-f"});
        ASSERT_EQ(back.status, 0) << back.err;
        if (w.keepsG4) {
            EXPECT_EQ(cli::fileBytes(folder + "/back.cal"), calsFile);
        }
        ASSERT_EQ(pavocals({"convert", folder + "/back.cal", folder + "/back.pbm", "-f"}).status,
                  0);
        EXPECT_TRUE(pbmOf(folder + "/back.pbm").samePixels(pbmOf(folder + "/page.pbm")));
    }
}

} // namespace
