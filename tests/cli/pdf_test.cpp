// PDF and multi-page TIFF as inputs: pages of one bilevel image in every coding a writer uses,
// made here with qpdf's library around bytes libtiff and zlib code, and by img2pdf and GDAL;
// pages that are anything else refused by name; documents of pages out one file a page.
#include <gtest/gtest.h>

// Builds small PDFs and multi-page TIFFs in temporary folders, runs the pavocals command on them
// and compares its exit status, messages and output pixels with what went in. A picture goes
// through packedRows and a coder to stored bytes, then into a PageSpec, and writePdf turns a list
// of those into a file through qpdf. rawPdf, onePage and g4Dict write PDF syntax as plain text
// instead, so a size, count or offset can disagree with the data. The define has to stand before
// qpdf's headers, which read it to hand out std::shared_ptr in place of PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

// The picture every page shows: odd width, so that the row tails matter.
Picture sample(int32_t dpi = 300)
{
    Picture picture;
    picture.image = testimg::lineDrawing(301, 203, 7);
    picture.dpi = dpi;
    return picture;
}

// The copy serves only to get an image of the same size, as every pixel is then overwritten. It
// gives the expected picture where a PDF's entries turn black and white over.
testimg::Image inverted(const testimg::Image &image)
{
    testimg::Image out = image;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            out.set(x, y, !image.pixel(x, y));
    return out;
}

// Rows packed MSB first, 1 for black (or for white when `whiteIsOne`), no padding.
std::string packedRows(const testimg::Image &image, bool whiteIsOne = false)
{
    // The width is rounded up to whole bytes: 301 pixels take (301 + 7) / 8 = 38 bytes, the last
    // of which holds 5 pixels and 3 spare bits. For 203 rows that makes 7714 bytes.
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    std::string rows(rowBytes * (size_t)image.height, '\0');
    // A bit is set where the pixel differs from whiteIsOne, so the one test serves both
    // polarities: black pixels give 1 by default, white pixels give 1 when the flag is set. The
    // loop ends at the width, so the spare bits at a row's end stay 0 either way, and the
    // white-is-one rows are not a plain complement of the others.
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.pixel(x, y) != whiteIsOne)
                rows[(size_t)y * rowBytes + (size_t)x / 8] |= (char)(0x80 >> (x % 8));
    return rows;
}

// The one strip libtiff codes for the picture with the compression and its options.
std::string codedByLibtiff(const testimg::Image &image, uint16_t compression,
                           uint32_t g3Options = 0)
{
    // A fresh folder for each call keeps strips of different codings apart. The file is only a way
    // to reach libtiff's coder: it is written, closed, and opened again to take the coded bytes
    // out.
    std::string path = realmod::tempDir() + "/strip.tif";
    {
        TIFF *t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // One strip holds all rows, so strip 0 read below is the whole coded picture. With more
        // strips the bytes returned would cover only the top of it.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
        // The option tag belongs to libtiff's Group 3 codec, so it is set only for that
        // compression and after the compression tag, which is what makes the codec known. Its bits
        // choose two-dimensional coding and fill bits that bring each EOL to a byte boundary.
        if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3Options);
        std::string rows = packedRows(image);
        size_t rowBytes = ((size_t)image.width + 7) / 8;
        for (int32_t y = 0; y < image.height; ++y)
            TIFFWriteScanline(t, rows.data() + (size_t)y * rowBytes, (uint32_t)y, 0);
        // Closing flushes the strip and writes the directory. The file must be closed before it is
        // opened for reading, or the byte count and the data would not be there yet.
        TIFFClose(t);
    }
    TIFF *t = TIFFOpen(path.c_str(), "r");
    // The byte count is that of the stored, still coded strip, and TIFFReadRawStrip copies it
    // without decoding. That is what a PDF stream with the matching filter has to hold.
    std::string strip((size_t)TIFFGetStrileByteCount(t, 0), '\0');
    TIFFReadRawStrip(t, 0, strip.data(), (tmsize_t)strip.size());
    TIFFClose(t);
    return strip;
}

std::string deflated(const std::string &bytes)
{
    // compress2 takes the room available in size and leaves the length used there. compressBound
    // gives the worst case, so the output fits, and the resize below cuts the string to the real
    // length. The result has zlib's header and checksum, the form that FlateDecode reads.
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    compress2((Bytef *)out.data(), &size, (const Bytef *)bytes.data(), bytes.size(), 9);
    out.resize(size);
    return out;
}

// PDF's RunLength: literal runs of up to 128 bytes, then the end marker.
std::string runLength(const std::string &bytes)
{
    // Each run is a length byte of n - 1 followed by n bytes as they are. The 7714 bytes of a 301
    // x 203 picture give 60 runs of 128 with length byte 127, then one of 34 with length byte 33.
    // Byte 128 ends the data, so empty input gives that byte alone. Nothing is packed: repeat runs
    // are never written.
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 128) {
        size_t n = std::min<size_t>(128, bytes.size() - at);
        out += (char)(n - 1);
        out += bytes.substr(at, n);
    }
    return out + (char)128;
}

// One page: the image's dictionary entries (PDF syntax), its stored bytes, and the content
// stream that draws it as /Im0 (defaults to the picture at 300 dpi).
struct PageSpec {
    std::string imageEntries;
    // Already coded to match the /Filter named in imageEntries. writePdf stores these bytes
    // unchanged and does not check that the two agree.
    std::string data;
    // Has to invoke /Im0, the only name writePdf puts into the page's resources.
    std::string content;
    // Goes into the page's /Rotate: degrees clockwise, in multiples of 90.
    int rotate = 0;
};

std::string placement(const testimg::Image &image, int32_t dpi)
{
    return "q " + std::to_string(image.width * 72.0 / dpi) + " 0 0 " +
           std::to_string(image.height * 72.0 / dpi) + " 0 0 cm /Im0 Do Q";
}

void writePdf(const std::string &path, const std::vector<PageSpec> &pages)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper document(pdf);
    for (const PageSpec &spec : pages) {
        QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
        // The entries are parsed into a dictionary of their own first, because a stream's filter
        // has to be handed over together with its data. The remaining keys are copied one by one
        // afterwards.
        QPDFObjectHandle dict = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image " +
                                                        spec.imageEntries + " >>");
        // Tells qpdf that the data is already coded this way; it also sets /Length. A key that is
        // absent comes back as a null object, which leaves the stream without that entry, as for
        // the uncoded image.
        image.replaceStreamData(spec.data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        for (const std::string &key : dict.getKeys())
            if (key != "/Filter" && key != "/DecodeParms")
                image.getDict().replaceKey(key, dict.getKey(key));
        QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, spec.content);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        resources.replaceKey("/XObject", xobjects);
        // Made indirect because the page tree refers to its pages by reference. Resources and
        // contents are attached afterwards as objects, since they hold handles that cannot be
        // written into the parsed text.
        QPDFObjectHandle page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Rotate " +
                                    std::to_string(spec.rotate) + " >>"));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", content);
        document.addPage(page, false);
    }
    QPDFWriter writer(pdf, path.c_str());
    // With this and the next setting the writer keeps each stream as it was given. By its defaults
    // qpdf would decode LZW and RunLength data and write it again as Flate, and the cases for
    // those filters would no longer test them.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    // A fixed /ID makes the same pages give the same file on each run.
    writer.setStaticID(true);
    writer.write();
}

// In DeviceGray a 1-bit sample of 0 is black and 1 is white. The size is fixed at 301 x 203, so a
// page built on these entries needs a picture of that size. The space at the end lets further
// entries be appended directly.
const std::string GREY = "/Width 301 /Height 203 /BitsPerComponent 1 /ColorSpace /DeviceGray ";

// The text in `more` lands inside /DecodeParms, so it can carry /BlackIs1 but not an entry of the
// image itself, such as /Decode. Without /BlackIs1 the decoder gives 0 for black, which DeviceGray
// shows as black, so the page looks like the picture passed in.
PageSpec g4Page(const testimg::Image &image, const std::string &more = "")
{
    return {GREY + "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 301 /Rows 203 " + more +
                " >>",
            codedByLibtiff(image, COMPRESSION_CCITTFAX4), placement(image, 300)};
}

testimg::Image pbmOf(const std::string &path) { return cli::readPbm(path).image; }

TEST(PdfInput, EveryCodingOfABilevelImageReadsPixelExact)
{
    Picture picture = sample();
    const testimg::Image &image = picture.image;
    std::string rows = packedRows(image);         // 1 black
    std::string white1 = packedRows(image, true); // DeviceGray: 1 white
    std::string place = placement(image, 300);
    struct Case {
        const char *name;
        PageSpec page;
        // True where the entries make the page show the negative of the picture, so that the
        // expected pixels are turned over as well.
        bool showsInverted;
    };
    const std::string eol = "/EndOfLine true ";
    // Each case pairs its data with entries that bring out black as black. Direct grey samples use
    // white1, or the opposite rows with /Decode [1 0]. The palettes follow the same rule: with
    // <fffff0101010>, index 1 is the dark 101010, so `rows` fits, and with <20e0>, index 0 is the
    // dark one, so white1 fits. An image mask paints where a sample is 0, so it also takes white1.
    std::vector<Case> cases = {
        {"G4", g4Page(image), false},
        {"G4, BlackIs1 and /Decode [1 0]", g4Page(image, "/BlackIs1 true"), false},
        {"G3 1-D",
         {GREY + "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 301 " + eol + ">>",
          codedByLibtiff(image, COMPRESSION_CCITTFAX3), place},
         false},
        {"G3 2-D, byte-aligned EOLs",
         {GREY +
              "/Filter /CCITTFaxDecode /DecodeParms << /K 4 /Columns 301 /EncodedByteAlign true " +
              eol + ">>",
          codedByLibtiff(image, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS),
          place},
         false},
        {"G3 1-D, byte-aligned rows without EOLs",
         {GREY +
              "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 301 /EncodedByteAlign true >>",
          codedByLibtiff(image, COMPRESSION_CCITTRLE), place},
         false},
        {"Flate", {GREY + "/Filter /FlateDecode", deflated(white1), place}, false},
        {"Flate, /Decode [1 0]",
         {GREY + "/Filter /FlateDecode /Decode [1 0]", deflated(rows), place},
         false},
        {"LZW",
         {GREY + "/Filter /LZWDecode /Decode [1 0]", codedByLibtiff(image, COMPRESSION_LZW), place},
         false},
        {"RunLength", {GREY + "/Filter /RunLengthDecode", runLength(white1), place}, false},
        {"none", {GREY, white1, place}, false},
        {"Indexed, black second",
         {"/Width 301 /Height 203 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 "
          "<fffff0101010>]",
          rows, place},
         false},
        // A green that the palette rule of every reader weighs light (PNG's and TIFF's too).
        {"Indexed, mid green and black",
         {"/Width 301 /Height 203 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 "
          "<3caa3c000000>]",
          rows, place},
         false},
        {"Indexed, black first",
         {"/Width 301 /Height 203 /BitsPerComponent 1 /ColorSpace [/Indexed [/DeviceGray] 1 "
          "<20e0>]",
          white1, place},
         false},
        {"image mask", {"/Width 301 /Height 203 /ImageMask true", white1, place}, false},
    };
    // /Decode is an entry of the image, not of its decode parameters, so it is added here rather
    // than through g4Page. It swaps 0 and 1 after /BlackIs1 has swapped them, and the two together
    // show the picture as it was. The index relies on this case staying second in the list.
    cases[1].page.imageEntries += " /Decode [1 0]";
    // BlackIs1 alone turns coded black to 1, which DeviceGray shows white.
    cases.push_back({"G4, BlackIs1", g4Page(image, "/BlackIs1 true"), true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = realmod::tempDir();
        writePdf(folder + "/in.pdf", {c.page});
        // One input is written in three formats, so a wrong polarity or row tail in a single
        // output path still shows up.
        for (const char *to : {"pbm", "tiff", "cals1"}) {
            SCOPED_TRACE(to);
            std::string out = folder + "/out." + to;
            cli::Run run = pavocals({"convert", folder + "/in.pdf", out, "--to", to});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            std::string pbm = folder + "/check.pbm";
            // A PBM can be compared directly; the other formats go through the command once more
            // to become one. The -f is needed because the tiff pass leaves a check.pbm that the
            // cals1 pass writes again.
            if (std::string(to) != "pbm")
                ASSERT_EQ(pavocals({"convert", out, pbm, "-f"}).status, 0);
            else
                pbm = out;
            Picture back = cli::readPbm(pbm);
            EXPECT_TRUE(back.image.samePixels(c.showsInverted ? inverted(image) : image));
            if (std::string(to) != "cals1") {
                EXPECT_EQ(back.dpi, 300);
            }
        }
    }
}

// G4 goes into a TIFF as the strip it is, which a reader of the TIFF decodes as the page.
TEST(PdfInput, G4PassesIntoTiffUntouched)
{
    Picture picture = sample();
    // /BlackIs1 leaves the coded bytes alone and changes only what they mean. The TIFF therefore
    // holds the same strip in both passes, and its photometric tag has to carry the difference.
    for (bool blackIs1 : {false, true}) {
        SCOPED_TRACE(blackIs1);
        std::string folder = realmod::tempDir();
        PageSpec page = g4Page(picture.image, blackIs1 ? "/BlackIs1 true" : "");
        writePdf(folder + "/in.pdf", {page});
        ASSERT_EQ(pavocals({"convert", folder + "/in.pdf", folder + "/out.tif"}).status, 0);
        TIFF *t = TIFFOpen((folder + "/out.tif").c_str(), "r");
        ASSERT_NE(t, nullptr);
        // Read raw, so the comparison is of coded bytes. Decoding and coding again could give the
        // same pixels from different bytes, which a comparison of pixels would not notice.
        std::string strip((size_t)TIFFGetStrileByteCount(t, 0), '\0');
        TIFFReadRawStrip(t, 0, strip.data(), (tmsize_t)strip.size());
        TIFFClose(t);
        EXPECT_EQ(strip, page.data);
        cli::TiffFacts facts;
        Picture back = cli::readTiff(folder + "/out.tif", &facts);
        // The coded black runs are black under min-is-white and white under min-is-black. The
        // negative is thus stored without touching the strip, and the pixel check below confirms
        // that a reader of the TIFF sees it so.
        EXPECT_EQ(facts.photometric, blackIs1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        EXPECT_TRUE(back.image.samePixels(blackIs1 ? inverted(picture.image) : picture.image));
        EXPECT_EQ(back.dpi, 300);
    }
}

// Asks the shell to look the name up on the PATH without running the tool, with its output thrown
// away. Only an exit status of 0 counts as found.
bool haveTool(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What other writers make of a bilevel image reads back as that image.
TEST(PdfInput, PagesOfOtherWritersReadBack)
{
    // 200 dpi differs from the default of the other tests and matches the DPI=200 given to
    // gdal_translate below, so the resolution checked at the end must have come through the file.
    Picture picture = sample(200);
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", picture);
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/in.tif"}).status, 0);
    struct Writer {
        const char *tool, *command;
    };
    // Each @ stands for the temporary folder and is replaced before the command runs. The quotes
    // around the paths keep the folder's name one word for the shell.
    const Writer writers[] = {
        {"img2pdf", "img2pdf '@/in.tif' -o '@/made.pdf' 2>/dev/null"},
        {"gdal_translate", "gdal_translate -q -of PDF -co DPI=200 '@/in.tif' '@/made.pdf'"},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.tool);
        if (!haveTool(w.tool)) {
            // A missing tool fails the test rather than passing unnoticed, and the loop goes on so
            // that the other writer is still tried.
            ADD_FAILURE() << w.tool << " is missing (see scripts/common.sh)";
            continue;
        }
        std::string command = w.command;
        for (size_t at; (at = command.find('@')) != std::string::npos;)
            command.replace(at, 1, folder);
        // Both writers use the same name. Without the removal, a tool that reported success but
        // wrote nothing would be judged by the file of the writer before it.
        std::filesystem::remove(folder + "/made.pdf");
        ASSERT_EQ(std::system(command.c_str()), 0);
        if (std::string(w.tool) == "img2pdf") {
            // Its G4 page goes into the TIFF's strip byte for byte.
            QPDF pdf;
            pdf.processFile((folder + "/made.pdf").c_str());
            // The images come as a map from resource name to stream. Asking for exactly one entry
            // makes begin() below the image of the page, whatever name the writer gave it.
            auto images = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getImages();
            ASSERT_EQ(images.size(), 1u);
            // The stream's bytes before any filter is applied, which is the form in which they
            // should reappear in the TIFF's strip.
            std::shared_ptr<Buffer> raw = images.begin()->second.getRawStreamData();
            ASSERT_EQ(pavocals({"convert", folder + "/made.pdf", folder + "/raw.tif"}).status, 0);
            TIFF *t = TIFFOpen((folder + "/raw.tif").c_str(), "r");
            ASSERT_NE(t, nullptr);
            std::string strip((size_t)TIFFGetStrileByteCount(t, 0), '\0');
            TIFFReadRawStrip(t, 0, strip.data(), (tmsize_t)strip.size());
            TIFFClose(t);
            EXPECT_EQ(strip, std::string((const char *)raw->getBuffer(), raw->getSize()));
        }
        for (const char *to : {"pbm", "tiff", "cals1"}) {
            std::string out = folder + "/out." + to;
            ASSERT_EQ(pavocals({"convert", folder + "/made.pdf", out, "--to", to, "-f"}).status, 0);
            ASSERT_EQ(pavocals({"convert", out, folder + "/check.pbm", "-f"}).status, 0);
            Picture back = cli::readPbm(folder + "/check.pbm");
            EXPECT_TRUE(back.image.samePixels(picture.image)) << to;
            EXPECT_EQ(back.dpi, 200) << to;
        }
    }
}

// Anything on a page beside its one image, or an image that is not black and white, is named.
TEST(PdfInput, PagesThatAreNotOneBilevelImageAreRefusedByName)
{
    Picture picture = sample();
    PageSpec good = g4Page(picture.image);
    std::string place = placement(picture.image, 300);
    struct Case {
        const char *holds;
        PageSpec page;
    };
    // Changes the good page in one respect. With only a content given, the G4 image stays and the
    // drawing is the reason for the refusal; with entries given, the image's dictionary and data
    // are replaced together, as the old data would not fit the new entries.
    auto with = [&](std::string content, std::string entries = "", std::string data = "") {
        PageSpec page = good;
        page.content = std::move(content);
        if (!entries.empty()) page.imageEntries = entries, page.data = data;
        return page;
    };
    // One byte for each pixel at 8 bits, all of the mid grey 0x80, so the samples are neither
    // black nor white.
    std::string grey8(301 * 203, '\x80');
    const Case cases[] = {
        {"text", with(place + " BT /F1 12 Tf 72 72 Td (note) Tj ET")},
        {"vector drawing", with(place + " 0 0 m 100 100 l S")},
        {"several images", with(place + " " + place)},
        {"no image", with("q Q")},
        {"an inline image", with("BI /W 1 /H 1 /BPC 1 /CS /G ID \x80 EI")},
        {"a grey image",
         with(place, "/Width 301 /Height 203 /BitsPerComponent 8 /ColorSpace /DeviceGray", grey8)},
        // Named by their coding, whatever their colours.
        {"a JPEG image",
         with(place, "/Width 301 /Height 203 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                     "/Filter /DCTDecode",
              "\xff\xd8\xff")},
        {"a JPEG 2000 image",
         with(place, "/Width 301 /Height 203 /Filter /JPXDecode", "\xff\x4f\xff\x51")},
        {"a colour image",
         with(place, "/Width 301 /Height 203 /BitsPerComponent 1 /ColorSpace /DeviceRGB",
              std::string(38 * 203 * 3, '\0'))},
        {"an image with a mask", with(place, GREY + "/Mask [0 0]", packedRows(picture.image))},
        {"an image mask painted in a colour",
         with("1 0 0 rg " + place, "/Width 301 /Height 203 /ImageMask true",
              packedRows(picture.image))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.holds);
        std::string folder = realmod::tempDir();
        // The refused page is the second: the reason names it.
        writePdf(folder + "/set.pdf", {good, c.page});
        // The whole set is converted, so the good first page does not hide the bad one: the exit
        // status is still 1. info has to name the same page and reason without writing anything.
        cli::Run run =
            pavocals({"convert", folder + "/set.pdf", "-o", folder + "/out", "--to", "cals1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("set.pdf: page 2: holds " + std::string(c.holds) +
                               ", not one bilevel image"),
                  std::string::npos)
            << run.err;
        cli::Run info = pavocals({"info", folder + "/set.pdf"});
        EXPECT_EQ(info.status, 1);
        EXPECT_NE(info.err.find("page 2: holds " + std::string(c.holds)), std::string::npos);
    }
}

// Resolution and view perspective from the image's placement and the page's rotation.
TEST(PdfInput, PlacementAndRotationGiveResolutionAndViewPerspective)
{
    Picture picture = sample();
    // The picture's sides in points, 72.24 and 48.72. From (300, 300) it reaches at most 72.24
    // points either way, between 227.76 and 372.24, well within the 612 x 792 page.
    double w = 301 * 72.0 / 300, h = 203 * 72.0 / 300;
    // Placed in the middle of the page, so that no placement puts a part of it off the page.
    auto cm = [](double a, double b, double c, double d) {
        return "q " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
               std::to_string(d) + " 300 300 cm /Im0 Do Q";
    };
    struct Case {
        std::string content;
        int rotate;
        int32_t viewPerspective;
    };
    // The first eight cases are the four turns, each plain and mirrored, by placement alone. The
    // next three give the picture upright and let /Rotate turn it clockwise: 90 sends its x axis
    // down the page as cm(0, -w, h, 0) does, hence 6 for both. In the case after those, a quarter
    // turn to the left is undone by /Rotate 90, hence 1. In the last, a scale of 2 times w / 2
    // gives w again, so the nested matrices must be multiplied.
    const Case cases[] = {
        {cm(w, 0, 0, h), 0, 1},
        {cm(-w, 0, 0, h), 0, 2},
        {cm(-w, 0, 0, -h), 0, 3},
        {cm(w, 0, 0, -h), 0, 4},
        {cm(0, -w, -h, 0), 0, 5},
        {cm(0, -w, h, 0), 0, 6},
        {cm(0, w, h, 0), 0, 7},
        {cm(0, w, -h, 0), 0, 8},
        {cm(w, 0, 0, h), 90, 6},
        {cm(w, 0, 0, h), 180, 3},
        {cm(w, 0, 0, h), 270, 8},
        {cm(0, w, -h, 0), 90, 1},
        // The placement built in steps, inside saved states.
        {"q 2 0 0 2 0 0 cm q " + std::to_string(w / 2) + " 0 0 " + std::to_string(h / 2) +
             " 0 0 cm /Im0 Do Q Q",
         0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content + " /Rotate " + std::to_string(c.rotate));
        std::string folder = realmod::tempDir();
        PageSpec page = g4Page(picture.image);
        page.content = c.content;
        page.rotate = c.rotate;
        writePdf(folder + "/in.pdf", {page});
        cli::Run run = pavocals({"info", folder + "/in.pdf"});
        ASSERT_EQ(run.status, 0) << run.err;
        // The size stays 301 x 203 in every case, even where the page shows the picture on its
        // side: it is the stored image's, and the view perspective alone tells the turn. The line
        // end closes the match right after the number.
        EXPECT_NE(run.out.find("301 x 203, 300 dpi, view perspective " +
                               std::to_string(c.viewPerspective) + "\n"),
                  std::string::npos)
            << run.out;
    }
}

// A document of pages: info tells each, -o DIR writes each, --page picks one.
TEST(PdfInput, DocumentsOfPagesGiveAFileForEachPage)
{
    // Three different pictures, so that a page read in the wrong order fails the pixel comparison.
    // All are 301 x 203, the size g4Page writes into its entries.
    std::vector<testimg::Image> images = {testimg::lineDrawing(301, 203, 1),
                                          testimg::textPage(301, 203, 2),
                                          testimg::noise(301, 203, 3)};
    std::string folder = realmod::tempDir();
    std::vector<PageSpec> pages;
    for (const testimg::Image &image : images)
        pages.push_back(g4Page(image));
    writePdf(folder + "/set.pdf", pages);
    // The same pages as a TIFF of three directories.
    {
        // Each TIFFWriteDirectory finishes one page and starts an empty directory, so the tags are
        // set again for every image inside the loop.
        TIFF *t = TIFFOpen((folder + "/set.tif").c_str(), "w");
        for (const testimg::Image &image : images) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            std::string rows = packedRows(image);
            // 38 is the row length packedRows gives for 301 pixels, (301 + 7) / 8.
            for (int32_t y = 0; y < image.height; ++y)
                TIFFWriteScanline(t, rows.data() + (size_t)y * 38, (uint32_t)y, 0);
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
    }
    for (const char *name : {"set.pdf", "set.tif"}) {
        SCOPED_TRACE(name);
        std::string in = folder + "/" + name;
        std::string format = std::string(name) == "set.pdf" ? "PDF" : "TIFF";
        cli::Run info = pavocals({"info", in});
        ASSERT_EQ(info.status, 0) << info.err;
        // info prints the path it was given, so the folder is cut out of every line. What is left
        // can be compared whole, and a line too many or too few fails as well as a wrong one.
        std::string shown = info.out;
        for (size_t at; (at = shown.find(folder + "/")) != std::string::npos;)
            shown.erase(at, folder.size() + 1);
        EXPECT_EQ(shown,
                  std::string(name) + ": page 1 of 3: " + format +
                      ", 301 x 203, 300 dpi, view perspective 1\n" + name + ": page 2 of 3: " +
                      format + ", 301 x 203, 300 dpi, view perspective 1\n" + name +
                      ": page 3 of 3: " + format + ", 301 x 203, 300 dpi, view perspective 1\n");
        cli::Run json = pavocals({"info", "--json", in});
        EXPECT_NE(json.out.find("\"page\":3,\"pages\":3,\"kind\":\"" +
                                std::string(format == "PDF" ? "pdf" : "tiff") + "\""),
                  std::string::npos)
            << json.out;

        // The two inputs share the stem "set" and would give outputs of the same names, so each
        // format gets its own folder.
        std::string out = folder + "/out-" + format;
        cli::Run all = pavocals({"convert", in, "-o", out, "--to", "pbm"});
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(cli::listFolder(out),
                  (std::vector<std::string>{"set-p001.pbm", "set-p002.pbm", "set-p003.pbm"}));
        for (size_t k = 0; k < images.size(); ++k)
            EXPECT_TRUE(
                pbmOf(out + "/set-p00" + std::to_string(k + 1) + ".pbm").samePixels(images[k]));

        // Choosing a page leaves stderr empty: the word about further pages belongs to the case
        // where none is chosen. The -f lets the second input write over the file left by the
        // first.
        cli::Run two = pavocals({"convert", in, folder + "/two.pbm", "--page", "2", "-f"});
        ASSERT_EQ(two.status, 0) << two.err;
        EXPECT_EQ(two.err, "");
        EXPECT_TRUE(pbmOf(folder + "/two.pbm").samePixels(images[1]));

        // Without --page the first, and a word that there are more.
        cli::Run first = pavocals({"convert", in, folder + "/first.pbm", "-f"});
        ASSERT_EQ(first.status, 0);
        EXPECT_NE(first.err.find("has 3 pages; page 1 written"), std::string::npos);
        EXPECT_TRUE(pbmOf(folder + "/first.pbm").samePixels(images[0]));

        // Whether page 4 exists is known only once the document is open, so this is a failure of
        // that input, status 1, and no output file is left.
        cli::Run beyond = pavocals({"convert", in, folder + "/none.pbm", "--page", "4"});
        EXPECT_EQ(beyond.status, 1);
        EXPECT_NE(beyond.err.find("has no page 4 (it has 3 pages)"), std::string::npos)
            << beyond.err;
        EXPECT_FALSE(cli::exists(folder + "/none.pbm"));
    }
    // No document has a page 0, so this is an error in the arguments, status 2, unlike a page
    // beyond the end.
    EXPECT_EQ(pavocals({"convert", folder + "/set.pdf", "x.pbm", "--page", "0"}).status, 2);
}

// A PDF written byte by byte: objects 1 to N, a cross-reference table and a trailer with
// `trailerExtra`; `prevSelf` points the table's /Prev at itself.
std::string rawPdf(const std::vector<std::string> &objects, bool prevSelf = false)
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        // An object's offset is the length of the file so far, taken before its text is added. The
        // table is built from these, so every edit to an object must be made before this function
        // is called.
        offsets.push_back(pdf.size());
        pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // The count and /Size are one more than the number of objects, because entry 0 heads the list
    // of free objects. Objects take their numbers from their place in the vector, and the first
    // must be the catalog, as the trailer names it as /Root.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // An entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a
        // space and the line end. Readers find an entry by multiplying, so a shorter or longer
        // line would shift all that follow.
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
    // The table then names itself as the one before it, so a reader that follows /Prev without
    // remembering where it has been would never finish.
    if (prevSelf) pdf += " /Prev " + std::to_string(xref);
    pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Catalog, pages, one page drawing image 5 with the content of object 4.
std::vector<std::string> onePage(const std::string &imageDict, const std::string &data,
                                 const std::string &pagesExtra = "/Count 1")
{
    std::string content = "q 72 0 0 72 0 0 cm /Im0 Do Q";
    // The order gives the object numbers that the references rely on: catalog 1, pages 2, page 3,
    // content 4, image 5. pagesExtra takes the place of /Count, so a caller that passes its own
    // must state the count too. The image's /Length comes from imageDict and is not checked
    // against the data.
    return {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] " + pagesExtra + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
        "/Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        imageDict + "\nstream\n" + data + "\nendstream"};
}

// Width, height and length are written as given, with no look at the data, which lets a file of a
// few hundred bytes claim any size. There is no /Rows, so the height stands only in the image's
// own entry.
std::string g4Dict(int64_t width, int64_t height, size_t length)
{
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
           std::to_string(height) +
           " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << "
           "/K -1 /Columns " +
           std::to_string(width) + " >> /Length " + std::to_string(length) + " >>";
}

// Small files that claim far more than they hold, or are not whole: each fails on one line,
// within its memory, and leaves nothing behind.
TEST(PdfInput, HostileFilesFailAloneWithBoundedMemory)
{
    std::string coded = codedByLibtiff(testimg::lineDrawing(64, 64, 1), COMPRESSION_CCITTFAX4);
    std::string good = rawPdf(onePage(g4Dict(64, 64, coded.size()), coded));
    std::vector<std::string> manyKids = onePage(g4Dict(64, 64, coded.size()), coded);
    std::string kids;
    // The same page is listed 100000 times, about 600 KB of references, while /Count says 1. The
    // limit must therefore hold for the pages found as well as for the number claimed; a reader
    // that trusted /Count would miss this.
    for (int k = 0; k < 100000; ++k)
        kids += "3 0 R ";
    manyKids[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 1 >>";
    struct Case {
        const char *label;
        std::string bytes;
        const char *reason;
    };
    // Each case is the good file with one thing changed. The claims are far beyond the data: 10^6
    // x 10^6 pixels would take 125 GB at one bit each, and 1u << 30 is a stream of 1 GiB in a file
    // with a few coded bytes.
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() / 2), "damaged PDF"},
        {"an image of 10^6 x 10^6", rawPdf(onePage(g4Dict(1000000, 1000000, coded.size()), coded)),
         "1000000 x 1000000"},
        {"a stream longer than its file", rawPdf(onePage(g4Dict(64, 64, 1u << 30), coded)),
         "damaged PDF"},
        {"a cross-reference chain that loops",
         rawPdf(onePage(g4Dict(64, 64, coded.size()), coded), true), "damaged PDF"},
        {"100000 pages counted",
         rawPdf(onePage(g4Dict(64, 64, coded.size()), coded, "/Count 100000")),
         "has 100000 pages; at most 10000 are read"},
        {"100000 pages listed", rawPdf(manyKids), "pages; at most 10000 are read"},
    };
    // The unchanged file must convert first. Otherwise the cases below could all fail because of a
    // mistake in the builder rather than the change each one makes. The lambda is called on the
    // spot to prepare the input for the run.
    ASSERT_EQ(pavocals({"convert", "-", "-", "--to", "pbm"},
                       [&] {
                           cli::Control control;
                           std::string folder = realmod::tempDir();
                           cli::writeBytes(folder + "/good.pdf",
                                           std::vector<uint8_t>(good.begin(), good.end()));
                           control.input = folder + "/good.pdf";
                           return control;
                       }())
                  .status,
              0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        std::string input = folder + "/in.pdf";
        cli::writeBytes(input, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        // The three formats are written from the same input, so the refusal and the absence of a
        // partial output are checked for each.
        for (const char *output : {"out.pbm", "out.tif", "out.cal"}) {
            std::vector<std::string> args{"convert", input, folder + "/" + output};
            cli::Control control;
            // Sanitizers reserve huge ranges of addresses for themselves, so a limit on the
            // address space would stop the program before it read the file. Those builds use the
            // command's own limit of 512M; the others run with at most 1 GiB of address space,
            // which a large allocation by any library also counts against.
            if (cli::sanitized()) {
                args.push_back("--max-memory");
                args.push_back("512M");
            } else {
                control.addressSpace = uint64_t(1) << 30;
            }
            cli::Run run = pavocals(args, control);
            EXPECT_EQ(run.status, 1) << run.err;
            // rfind with position 0 matches only at the very start, so this is a test of the
            // prefix: the message has to begin with the program's name and the input's path.
            EXPECT_EQ(run.err.rfind("pavocals: " + input + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            // One line end means one message: no library adds warnings of its own, and the failure
            // is not reported twice.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            // Only the input remains, so neither the output nor a temporary file beside it was
            // left. The folder is shared by the three formats, so this also covers what an earlier
            // pass left.
            EXPECT_EQ(cli::listFolder(folder), std::vector<std::string>{"in.pdf"});
        }
    }
}

} // namespace
