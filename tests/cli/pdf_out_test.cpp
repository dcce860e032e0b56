// PDF out, and several inputs into one PDF or TIFF, judged by independent readers: qpdf checks
// the syntax, Ghostscript and MuPDF render each page at the image's resolution, poppler extracts
// the images, libtiff and tiffsplit read the pages of a TIFF.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <tiffio.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

using cli::installed;
using cli::shell;
using cli::Shell;

// A drawing with a mark in its top-left corner, so that every turn and mirror shows.
Picture markedDrawing(int32_t width, int32_t height, int32_t dpi, int32_t viewPerspective)
{
    Picture picture{testimg::lineDrawing(width, height), dpi, viewPerspective};
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 4; ++x)
            picture.image.set(x, y, true);
    for (int32_t x = 0; x < 24; ++x)
        picture.image.set(x, 0, true);
    return picture;
}

void expectSame(const testimg::Image &expected, const testimg::Image &actual, const char *who)
{
    ASSERT_EQ(actual.width, expected.width) << who;
    ASSERT_EQ(actual.height, expected.height) << who;
    EXPECT_TRUE(actual.samePixels(expected)) << who;
}

void expectCheckClean(const std::string &pdf)
{
    Shell check = shell("qpdf --check '" + pdf + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
}

// Page `page` (from 1) as Ghostscript and MuPDF draw it at `dpi`, against the upright picture.
void expectRendered(const std::string &pdf, int page, int dpi, const testimg::Image &upright)
{
    std::string folder = realmod::tempDir();
    std::string n = std::to_string(page), r = std::to_string(dpi);
    Shell gs = shell("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r" + r + " -dFirstPage=" +
                     n + " -dLastPage=" + n + " -sOutputFile=" + folder + "/gs.pbm '" + pdf + "'");
    ASSERT_EQ(gs.status, 0) << gs.out;
    expectSame(upright, cli::readPbm(folder + "/gs.pbm").image, "Ghostscript");
    Shell mu = shell("mutool draw -q -r " + r + " -o " + folder + "/mu.pbm '" + pdf + "' " + n);
    ASSERT_EQ(mu.status, 0) << mu.out;
    expectSame(upright, cli::readPbm(folder + "/mu.pbm").image, "MuPDF");
}

// pdfimages -list's rows: page, num, type, width, height, color, comp, bpc, enc, ...
std::vector<std::vector<std::string>> imageList(const std::string &pdf)
{
    Shell list = shell("pdfimages -list '" + pdf + "'");
    EXPECT_EQ(list.status, 0) << list.out;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(list.out);
    std::string line;
    for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {}
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string word; words >> word;)
            row.push_back(word);
        if (row.size() >= 9) rows.push_back(row);
    }
    return rows;
}

struct SourceCase {
    const char *kind;      // given to --to
    const char *extension; // of the source file
    bool copied;           // its G4 data goes into the PDF as it is
};

void PrintTo(const SourceCase &c, std::ostream *out) { *out << c.kind; }

const SourceCase SOURCES[] = {
    {"cals1", ".cal", true}, {"tiff", ".tif", true}, {"cals2", ".cal", false}};

class PdfPage : public ::testing::TestWithParam<std::tuple<SourceCase, int>> {};

// Every view perspective shown upright by the renderers, the stored pixels extracted as they
// are, and the G4 data of a CALS Type 1 file or a one-strip TIFF carried byte for byte.
TEST_P(PdfPage, ShowsEveryViewPerspectiveUprightAndKeepsTheImageAsStored)
{
    NEEDS("qpdf");
    NEEDS("gs");
    NEEDS("mutool");
    NEEDS("pdfimages");
    auto [source, view] = GetParam();
    std::string folder = realmod::tempDir();
    // A width that is not a whole number of bytes, at a resolution other than the default.
    cli::writePbm(folder + "/in.pbm", markedDrawing(203, 131, 300, view));
    std::string input = folder + "/in" + source.extension;
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", input, "--to", source.kind}).status, 0);
    ASSERT_EQ(pavocals({"convert", input, folder + "/upright.pbm", "--auto-orient"}).status, 0);
    ASSERT_EQ(pavocals({"convert", input, folder + "/stored.pbm"}).status, 0);
    Picture stored = cli::readPbm(folder + "/stored.pbm");
    ASSERT_EQ(stored.viewPerspective, view);
    ASSERT_EQ(stored.dpi, 300);

    std::string pdf = folder + "/out.pdf";
    cli::Run run = pavocals({"convert", input, pdf});
    ASSERT_EQ(run.status, 0) << run.err;
    expectCheckClean(pdf);
    expectRendered(pdf, 1, 300, cli::readPbm(folder + "/upright.pbm").image);

    auto images = imageList(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0][3], "203");
    EXPECT_EQ(images[0][4], "131");
    EXPECT_EQ(images[0][6], "1"); // one component
    EXPECT_EQ(images[0][7], "1"); // one bit
    EXPECT_EQ(images[0][8], "ccitt");
    ASSERT_EQ(shell("pdfimages -png '" + pdf + "' " + folder + "/x").status, 0);
    expectSame(stored.image, cli::readPng(folder + "/x-000.png").image, "pdfimages");

    if (!source.copied) return;
    ASSERT_EQ(shell("pdfimages -ccitt '" + pdf + "' " + folder + "/raw").status, 0);
    std::vector<uint8_t> coded = cli::fileBytes(folder + "/raw-000.ccitt");
    std::vector<uint8_t> file = cli::fileBytes(input);
    std::vector<uint8_t> original;
    if (std::string(source.kind) == "cals1") {
        original.assign(file.begin() + 2048, file.end());
    } else {
        TIFF *tiff = TIFFOpen(input.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        uint64_t offset = TIFFGetStrileOffset(tiff, 0), size = TIFFGetStrileByteCount(tiff, 0);
        TIFFClose(tiff);
        original.assign(file.begin() + offset, file.begin() + offset + size);
    }
    EXPECT_EQ(coded, original);
}

INSTANTIATE_TEST_SUITE_P(Sources, PdfPage,
                         ::testing::Combine(::testing::ValuesIn(SOURCES), ::testing::Range(1, 9)));

// A strip in min-is-black is copied too, as /BlackIs1 true; a TIFF of several strips is coded
// once as one stream. Either way the page shows the image, and --dpi sizes it.
TEST(PdfOutput, TiffsOfOtherLayoutsAndAResolutionGiven)
{
    NEEDS("qpdf");
    NEEDS("gs");
    NEEDS("mutool");
    NEEDS("pdfimages");
    NEEDS("pnmtotiff");
    std::string folder = realmod::tempDir();
    Picture picture = markedDrawing(203, 131, 0, 1);
    cli::writePbm(folder + "/in.pbm", picture);
    ASSERT_EQ(shell("pnmtotiff -g4 -minisblack -rowsperstrip 100000 " + folder + "/in.pbm > " +
                    folder + "/black.tif")
                  .status,
              0);
    cli::writeTiff(folder + "/strips.tif", picture, COMPRESSION_CCITTFAX4);
    for (const char *name : {"black.tif", "strips.tif"}) {
        SCOPED_TRACE(name);
        std::string input = folder + "/" + name, pdf = input + ".pdf";
        cli::Run run = pavocals({"convert", input, pdf, "--dpi", "150"});
        ASSERT_EQ(run.status, 0) << run.err;
        expectCheckClean(pdf);
        expectRendered(pdf, 1, 150, picture.image);
        ASSERT_EQ(shell("pdfimages -ccitt '" + pdf + "' " + input + "-raw").status, 0);
        std::vector<uint8_t> coded = cli::fileBytes(input + "-raw-000.ccitt");
        std::vector<uint8_t> file = cli::fileBytes(input);
        TIFF *tiff = TIFFOpen(input.c_str(), "r");
        ASSERT_NE(tiff, nullptr);
        bool oneStrip = TIFFNumberOfStrips(tiff) == 1;
        uint64_t offset = TIFFGetStrileOffset(tiff, 0), size = TIFFGetStrileByteCount(tiff, 0);
        TIFFClose(tiff);
        EXPECT_EQ(oneStrip, std::string(name) == "black.tif");
        EXPECT_EQ(coded == std::vector<uint8_t>(file.begin() + offset,
                                                file.begin() + offset + size),
                  oneStrip);
    }
}

// A page is as large as the image at its resolution, at 200 dpi without one, and beyond 200
// inches its unit grows so that the renderers still draw it at its full size.
TEST(PdfOutput, SizesThePageFromTheResolution)
{
    NEEDS("qpdf");
    NEEDS("gs");
    NEEDS("mutool");
    struct Case {
        int32_t width, height, dpi, renderDpi;
        bool userUnit;
    };
    const Case cases[] = {
        {300, 100, 0, 200, false},  // no resolution
        {150, 70, 72, 72, false},   // a point per pixel
        {2100, 40, 10, 10, true},   // 210 inches wide
        {30, 1500, 7, 7, true},     // 214 inches tall, at a resolution 72 does not divide
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::string folder = realmod::tempDir();
        Picture picture = markedDrawing(c.width, c.height, c.dpi, 1);
        cli::writePbm(folder + "/in.pbm", picture);
        ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/out.pdf"}).status, 0);
        expectCheckClean(folder + "/out.pdf");
        expectRendered(folder + "/out.pdf", 1, c.renderDpi, picture.image);
        Shell unit = shell("mutool show '" + folder + "/out.pdf' trailer/Root/Pages/Kids/1/UserUnit");
        EXPECT_EQ(unit.out.find("null") == std::string::npos, c.userUnit) << unit.out;
    }
}

// Inputs of several kinds, sizes and view perspectives: one page each, in order.
class Document : public ::testing::Test {
  protected:
    void SetUp() override
    {
        folder = realmod::tempDir();
        const struct {
            const char *name, *kind;
            int32_t width, height, view;
        } parts[] = {{"a.cal", "cals1", 203, 131, 6},
                     {"b.tif", "tiff", 120, 64, 1},
                     {"c.tg4", "tiledg4", 600, 520, 1},
                     {"d.png", "png", 50, 77, 3}};
        for (const auto &part : parts) {
            std::string pbm = folder + "/" + part.name + ".pbm";
            cli::writePbm(pbm, markedDrawing(part.width, part.height, 300, part.view));
            inputs.push_back(folder + "/" + part.name);
            ASSERT_EQ(pavocals({"convert", pbm, inputs.back(), "--to", part.kind}).status, 0);
            uprights.push_back(folder + "/" + part.name + ".upright.pbm");
            ASSERT_EQ(pavocals({"convert", inputs.back(), uprights.back(), "--auto-orient"}).status,
                      0);
        }
    }

    std::string folder;
    std::vector<std::string> inputs, uprights;
};

TEST_F(Document, SeveralInputsMakeOnePdfOfAPageEach)
{
    NEEDS("qpdf");
    NEEDS("gs");
    NEEDS("mutool");
    std::string pdf = folder + "/set.pdf";
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back(pdf);
    cli::Run run = pavocals(args);
    ASSERT_EQ(run.status, 0) << run.err;
    expectCheckClean(pdf);
    EXPECT_EQ(shell("qpdf --show-npages '" + pdf + "'").out, "4\n");
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(inputs[k]);
        expectRendered(pdf, (int)k + 1, 300, cli::readPbm(uprights[k]).image);
    }
}

// Standard input is read once, whether its image is copied (a TIFF strip) or coded (PNG).
TEST_F(Document, StandardInputIsOneOfThePages)
{
    NEEDS("gs");
    NEEDS("mutool");
    for (size_t k : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(inputs[k]);
        cli::Control control;
        control.input = inputs[k];
        std::string pdf = folder + "/in" + std::to_string(k) + ".pdf";
        cli::Run run = pavocals({"convert", "-", inputs[0], pdf}, control);
        ASSERT_EQ(run.status, 0) << run.err;
        expectRendered(pdf, 1, 300, cli::readPbm(uprights[k]).image);
        expectRendered(pdf, 2, 300, cli::readPbm(uprights[0]).image);
    }
}

TEST_F(Document, SeveralInputsMakeOneTiffOfAG4DirectoryEach)
{
    NEEDS("tiffsplit");
    std::string tif = folder + "/set.tif";
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back(tif);
    cli::Run run = pavocals(args);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(shell("cd '" + folder + "' && tiffsplit set.tif page-").status, 0);
    const char *pages[] = {"page-aaa.tif", "page-aab.tif", "page-aac.tif", "page-aad.tif"};
    EXPECT_FALSE(cli::exists(folder + "/page-aae.tif"));
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(inputs[k]);
        ASSERT_EQ(pavocals({"convert", inputs[k], folder + "/stored.pbm", "-f"}).status, 0);
        Picture stored = cli::readPbm(folder + "/stored.pbm");
        cli::TiffFacts facts;
        Picture page = cli::readTiff(folder + "/" + pages[k], &facts);
        expectSame(stored.image, page.image, "libtiff");
        EXPECT_EQ(facts.compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(facts.orientation, stored.viewPerspective);
        EXPECT_EQ(facts.xResolution, 300);
    }
}

TEST_F(Document, AFailingInputLeavesNoOutputAndNamesTheInput)
{
    std::string missing = folder + "/missing.cal";
    for (const char *output : {"set.pdf", "set.tif"}) {
        SCOPED_TRACE(output);
        cli::Run run = pavocals({"convert", inputs[0], missing, inputs[1], folder + "/" + output});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("missing.cal"), std::string::npos) << run.err;
        EXPECT_FALSE(cli::exists(folder + "/" + output));
    }
    std::vector<std::string> before = cli::listFolder(folder);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case usage[] = {
        {{"convert", inputs[0], inputs[1], folder + "/set.png"}, "convert takes IN and OUT"},
        {{"convert", "-", "-", folder + "/set.pdf"}, "can be read only once"},
    };
    for (const Case &c : usage) {
        cli::Run run = pavocals(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(cli::listFolder(folder), before);
}

// A copied body is not decoded, so only a decode can tell that it is cut short: --strict, which
// promises nothing written for an incomplete image, decodes a page it would otherwise copy.
TEST_F(Document, StrictDecodesWhatItWouldCopyAndRefusesACutImage)
{
    std::vector<uint8_t> bytes = cli::fileBytes(inputs[0]);
    ASSERT_GT(bytes.size(), 2048u + 64u);
    bytes.resize(2048 + (bytes.size() - 2048) / 2);
    std::string cut = folder + "/cut.cal";
    cli::writeBytes(cut, bytes);
    for (const char *output : {"cut.pdf", "set.pdf"}) {
        SCOPED_TRACE(output);
        std::vector<std::string> args{"convert", "--strict", cut};
        if (std::string(output) == "set.pdf") args.push_back(inputs[1]);
        args.push_back(folder + "/" + output);
        cli::Run run = pavocals(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("cut.cal"), std::string::npos) << run.err;
        EXPECT_FALSE(cli::exists(folder + "/" + output));
    }
    EXPECT_EQ(pavocals({"convert", cut, folder + "/copied.pdf"}).status, 0);
}

// PDF/A-2b: the XMP packet parses and says so, mirrors Info, and the grey output intent
// carries a one-channel ICC profile; the trailer has an /ID.
TEST(PdfOutput, PdfaCarriesMetadataAnOutputIntentAndAnIdentifier)
{
    NEEDS("qpdf");
    NEEDS("mutool");
    NEEDS("xmllint");
    NEEDS("pdfinfo");
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", markedDrawing(100, 60, 200, 1));
    std::string pdf = folder + "/out.pdf";
    cli::Run run = pavocals({"convert", folder + "/in.pbm", pdf, "--pdfa"},
                            {"SOURCE_DATE_EPOCH=1700000000"});
    ASSERT_EQ(run.status, 0) << run.err;
    expectCheckClean(pdf);

    ASSERT_EQ(shell("mutool show -b '" + pdf + "' trailer/Root/Metadata > " + folder + "/xmp.xml")
                  .status,
              0);
    auto xpath = [&](const std::string &path) {
        std::string text =
            shell("xmllint --xpath 'string(" + path + ")' " + folder + "/xmp.xml").out;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    EXPECT_EQ(shell("xmllint --noout " + folder + "/xmp.xml").status, 0);
    EXPECT_EQ(xpath("//*[local-name()=\"part\"]"), "2");
    EXPECT_EQ(xpath("//*[local-name()=\"conformance\"]"), "B");
    EXPECT_EQ(xpath("//*[local-name()=\"CreateDate\"]"), "2023-11-14T22:13:20Z");
    std::string producer = xpath("//*[local-name()=\"Producer\"]");
    EXPECT_EQ(producer.rfind("pavocals ", 0), 0u) << producer;
    std::string info = shell("pdfinfo -isodates '" + pdf + "'").out;
    EXPECT_NE(info.find("Producer:        " + producer + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("CreationDate:    2023-11-14T22:13:20Z"), std::string::npos) << info;

    std::string intent = "trailer/Root/OutputIntents/1";
    EXPECT_EQ(shell("mutool show '" + pdf + "' " + intent + "/S").out, "/GTS_PDFA1\n");
    EXPECT_EQ(shell("mutool show '" + pdf + "' " + intent + "/DestOutputProfile/N").out, "1\n");
    ASSERT_EQ(shell("mutool show -b '" + pdf + "' " + intent + "/DestOutputProfile > " + folder +
                    "/grey.icc")
                  .status,
              0);
    std::vector<uint8_t> icc = cli::fileBytes(folder + "/grey.icc");
    ASSERT_GE(icc.size(), 128u);
    EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");
    EXPECT_EQ(std::string(icc.begin() + 16, icc.begin() + 20), "GRAY");
    EXPECT_NE(shell("mutool show '" + pdf + "' trailer/ID").out.find("<"), std::string::npos);
    std::string all = shell("qpdf --qdf --object-streams=disable '" + pdf + "' -").out;
    EXPECT_EQ(all.find("/Interpolate"), std::string::npos);
    EXPECT_EQ(all.find("/Encrypt"), std::string::npos);
}

// The CALS header's records through a PDF and back: the PDF keeps every record as it stood, and
// a CALS made from it, whether its G4 is copied or decoded, has the header a CALS made straight
// from the source has. Our own file comes back byte for byte; a file of another writer keeps its
// coded bytes when copied.
struct RecordSource {
    const char *name;
    std::string title; // pdfinfo's, from srcdocid (or figid)
};

TEST(PdfRecords, CalsThroughPdfAndBackKeepsEveryRecord)
{
    NEEDS("pdfinfo");
    NEEDS("xmllint");
    NEEDS("mutool");
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/in.pbm", tif = folder + "/in.tif";
    cli::writePbm(pbm, markedDrawing(300, 200, 300, 1));
    ASSERT_EQ(pavocals({"convert", pbm, tif}).status, 0);
    const RecordSource sources[] = {{"ours", "DWG-0042"}, {"imagemagick", ""}, {"gdal", ""}};
    for (const RecordSource &source : sources) {
        SCOPED_TRACE(source.name);
        std::string cal = folder + "/" + source.name + ".cal";
        if (std::string(source.name) == "ours") {
            // Every record set: the document records, notes and new ones in the blank five.
            std::vector<std::string> args{"convert", pbm, cal};
            for (const char *set :
                 {"srcdocid=DWG-0042", "dstdocid=D <2> & \"3\"", "txtfilid=T 1", "figid=FIG 7",
                  "srcgph=G", "doccls=RESTRICTED", "notes=rev B; sheet 1 of 1", "extra1=one",
                  "extra2=two", "extra3=three", "extra4=four", "extra5=five"}) {
                args.push_back("--header");
                args.push_back(set);
            }
            ASSERT_EQ(pavocals(args).status, 0);
        } else if (std::string(source.name) == "imagemagick") {
            if (!installed("/usr/bin/convert-im6.q16")) continue;
            ASSERT_EQ(shell("/usr/bin/convert-im6.q16 '" + pbm + "' '" + cal + "'").status, 0);
            // Its coding is our codec's, bit for bit: padding after it, as some writers leave,
            // shows whether a conversion copied the coded bytes or coded the image afresh.
            ASSERT_EQ(shell("printf '\\0\\0\\0\\0' >> '" + cal + "'").status, 0);
        } else {
            if (!installed("gdal_translate")) continue;
            ASSERT_EQ(shell("gdal_translate -q -of CALS '" + tif + "' '" + cal + "'").status, 0);
        }
        std::vector<uint8_t> original = cli::fileBytes(cal);
        ASSERT_GT(original.size(), 2048u);
        std::string straight = folder + "/" + source.name + ".straight.cal";
        ASSERT_EQ(pavocals({"convert", cal, straight, "--to", "cals1"}).status, 0);
        std::vector<uint8_t> expected = cli::fileBytes(straight);

        std::string pdf = folder + "/" + source.name + ".pdf";
        cli::Run run = pavocals({"convert", cal, pdf});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string info = shell("pdfinfo '" + pdf + "'").out;
        if (!source.title.empty()) {
            EXPECT_NE(info.find("Title:           " + source.title + "\n"), std::string::npos)
                << info;
        }
        std::string xmp = folder + "/" + source.name + ".xmp";
        ASSERT_EQ(
            shell("mutool show -b '" + pdf + "' trailer/Root/Metadata > '" + xmp + "'").status, 0);
        EXPECT_EQ(shell("xmllint --noout '" + xmp + "'").status, 0);

        for (bool decoded : {false, true}) {
            SCOPED_TRACE(decoded ? "decoded" : "copied");
            std::string back =
                folder + "/" + source.name + (decoded ? ".decoded" : ".copied") + ".cal";
            std::vector<std::string> args{"convert", pdf, back, "--to", "cals1"};
            if (decoded) args.push_back("--strict"); // the decode alone tells an image is whole
            cli::Run again = pavocals(args);
            ASSERT_EQ(again.status, 0) << again.err;
            std::vector<uint8_t> got = cli::fileBytes(back);
            ASSERT_GE(got.size(), 2048u);
            EXPECT_EQ(std::string(got.begin(), got.begin() + 2048),
                      std::string(expected.begin(), expected.begin() + 2048));
            // The document records are the source's as they stood, byte for byte.
            for (int record = 0; record < 6; ++record)
                EXPECT_EQ(std::string(got.begin() + record * 128, got.begin() + record * 128 + 128),
                          std::string(original.begin() + record * 128,
                                      original.begin() + record * 128 + 128))
                    << "record " << record + 1;
            // Copied, the coded bytes are the source's; decoded, they are our codec's.
            const std::vector<uint8_t> &body = decoded ? expected : original;
            EXPECT_TRUE(std::equal(got.begin() + 2048, got.end(), body.begin() + 2048, body.end()));
            if (std::string(source.name) == "ours") {
                EXPECT_EQ(got, original);
            }
        }
    }
}

// A header that says only what the module writes of its own adds nothing to a PDF; --header
// makes one carry records; a PDF of a PDF's page copies its G4 and its records, byte for byte
// the same file.
TEST(PdfRecords, DefaultsAddNothingAndHeaderSetsWhatAPdfKeeps)
{
    NEEDS("pdfinfo");
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/in.pbm", cal = folder + "/in.cal";
    cli::writePbm(pbm, markedDrawing(120, 80, 200, 6));
    ASSERT_EQ(pavocals({"convert", pbm, cal}).status, 0);
    std::vector<std::string> env{"SOURCE_DATE_EPOCH=1700000000"};
    ASSERT_EQ(pavocals({"convert", cal, folder + "/plain.pdf"}, env).status, 0);
    std::string plain = shell("qpdf --qdf '" + folder + "/plain.pdf' -").out;
    EXPECT_EQ(plain.find("/Metadata"), std::string::npos);
    EXPECT_EQ(plain.find("/Title"), std::string::npos);

    cli::Run run = pavocals({"convert", cal, folder + "/set.pdf", "--header", "figid=F-9"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(shell("pdfinfo '" + folder + "/set.pdf'").out.find("Title:           F-9\n"),
              std::string::npos);
    ASSERT_EQ(pavocals({"convert", folder + "/set.pdf", folder + "/copy.pdf"}, env).status, 0);
    EXPECT_EQ(cli::fileBytes(folder + "/copy.pdf"), cli::fileBytes(folder + "/set.pdf"));
    ASSERT_EQ(pavocals({"convert", folder + "/set.pdf", folder + "/back.cal"}).status, 0);
    ASSERT_EQ(pavocals({"convert", cal, folder + "/want.cal", "--header", "figid=F-9"}).status, 0);
    EXPECT_EQ(cli::fileBytes(folder + "/back.cal"), cli::fileBytes(folder + "/want.cal"));

    // Still refused where no record goes.
    cli::Run refused = pavocals({"convert", pbm, folder + "/x.tg4", "--header", "figid=F"});
    EXPECT_EQ(refused.status, 2) << refused.err;
}

} // namespace
