// The migration's record through the engine: SHA-256 against the standard's vectors and the
// system's sha256sum, a verify that catches one changed pixel between the write and the read
// back, a line read back as written, and a rerun that writes nothing that still holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "convert.h"
#include "manifest.h"
#include "real_module.h"
#include "sha256.h"
#include "test_images.h"

namespace {

using namespace pavo;

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A PBM of a drawing: the raster after its header, which a test can change by one pixel.
std::string writeDrawing(const std::string &folder, int32_t width, int32_t height)
{
    testimg::Image image = testimg::lineDrawing(width, height);
    std::string path = folder + "/in.pbm";
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << width << " " << height << "\n";
    for (int32_t y = 0; y < height; ++y)
        out.write((const char *)image.bits.data() + (size_t)y * image.bytesPerLine,
                  (width + 7) / 8);
    return path;
}

TEST(Sha256, GivesTheStandardsDigestsAndSha256sums)
{
    EXPECT_EQ(sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc", 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256Hex(two.data(), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Lengths about the block and its padding, and a large random file hashed in uneven pieces,
    // against the system's tool.
    std::string folder = realmod::tempDir();
    std::mt19937 random(7);
    for (size_t size : {55, 56, 63, 64, 65, 119, 120, 3 * 1024 * 1024 + 17}) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t &b : bytes) b = (uint8_t)random();
        realmod::writeFile(folder + "/bytes", bytes);
        FILE *tool = popen(("sha256sum '" + folder + "/bytes'").c_str(), "r");
        ASSERT_NE(tool, nullptr);
        char digest[65] = {};
        ASSERT_EQ(fread(digest, 1, 64, tool), 64u);
        pclose(tool);
        Sha256 pieces;
        for (size_t at = 0; at < size;) {
            size_t take = std::min(size - at, (size_t)(random() % 200));
            pieces.update(bytes.data() + at, take);
            at += take;
        }
        EXPECT_EQ(pieces.finishHex(), digest) << size;
        std::string whole;
        uint64_t read = 0;
        ASSERT_EQ(sha256Path(folder + "/bytes", whole, read), "");
        EXPECT_EQ(whole, digest);
        EXPECT_EQ(read, size);
    }
}

// The pixels' digest is the PBM raster's, whatever the rows' padding and the bits past the width.
TEST(Sha256, OfABitmapIsItsRasterAsPbmHoldsIt)
{
    std::string folder = realmod::tempDir();
    std::string pbm = writeDrawing(folder, 203, 37);
    std::string bytes = fileText(pbm);
    std::string raster = bytes.substr(bytes.find("\n", 3) + 1);
    Bitmap image;
    ASSERT_EQ(allocateBitmap(image, 203, 37), "");
    for (int32_t y = 0; y < 37; ++y) {
        std::memcpy(image.row(y), raster.data() + (size_t)y * 26, 26);
        image.row(y)[25] |= 0x1f; // past the width
        image.row(y)[26] = 0xff;  // the row's padding
    }
    EXPECT_EQ(pixelsSha256(image), sha256Hex(raster.data(), raster.size()));
}

std::string tamperedPath;

// Between the write and the read back: one pixel of the raster turned.
void turnOnePixel(const std::string &temporary)
{
    tamperedPath = temporary;
    std::fstream file(temporary, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    char last = 0;
    file.get(last);
    file.seekp(-1, std::ios::end);
    file.put((char)(last ^ 0x80));
}

// A TIFF written again over the one made, its pages as they were but one pixel of the last.
void recodeTheLastPage(const std::string &temporary)
{
    tamperedPath = temporary;
    struct Read {
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rows;
    };
    std::vector<Read> pages;
    TIFF *in = TIFFOpen(temporary.c_str(), "r");
    ASSERT_NE(in, nullptr);
    do {
        Read page;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &page.height);
        const size_t row = (page.width + 7) / 8;
        page.rows.resize(row * page.height);
        for (uint32_t y = 0; y < page.height; ++y)
            TIFFReadScanline(in, page.rows.data() + y * row, y, 0);
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    pages.back().rows[0] ^= 0x80;
    TIFF *out = TIFFOpen(temporary.c_str(), "w");
    ASSERT_NE(out, nullptr);
    for (const Read &page : pages) {
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.height);
        const size_t row = (page.width + 7) / 8;
        for (uint32_t y = 0; y < page.height; ++y)
            TIFFWriteScanline(out, const_cast<uint8_t *>(page.rows.data() + y * row), y, 0);
        TIFFWriteDirectory(out);
    }
    TIFFClose(out);
}

// Against the page kept in memory, and with a record against its pixels' SHA-256; for one
// page and for a document, whose pages are let go as they are added.
TEST(Verify, CatchesAPixelChangedBetweenTheWriteAndTheReadBack)
{
    struct Case {
        const char *label;
        bool record;
        Kind to;
        const char *output;
    } cases[] = {
        {"one page", false, Kind::Pbm, "out.pbm"},
        {"one page, recorded", true, Kind::Pbm, "out.pbm"},
        {"a document", false, Kind::Tiff, "out.tif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        std::string input = writeDrawing(folder, 120, 40);
        const std::string output = folder + "/" + c.output;
        std::vector<std::string> inputs = {input};
        if (c.to == Kind::Tiff) inputs.push_back(input); // two pages: the second is changed
        ConvertOptions options;
        options.verify = true;
        Problem problem;
        if (c.record) options.manifest = openManifest(folder + "/record.jsonl", problem);
        setWrittenHook(c.to == Kind::Pbm ? turnOnePixel : recodeTheLastPage);
        Outcome outcome = convert(inputs, Destination{output}, c.to, options);
        setWrittenHook(nullptr);
        ASSERT_EQ(outcome.status, Outcome::Failed);
        EXPECT_EQ(outcome.failure.file, output);
        EXPECT_EQ(outcome.failure.reason.rfind("verify: the pixels read back differ", 0), 0u)
            << outcome.failure.reason;
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_FALSE(std::filesystem::exists(tamperedPath));
        if (c.record) {
            EXPECT_EQ(fileText(folder + "/record.jsonl"), "") << "no line for it";
        }

        // Left alone, the same conversion verifies.
        outcome = convert(inputs, Destination{output}, c.to, options);
        ASSERT_EQ(outcome.status, Outcome::Done) << outcome.failure.reason;
        if (c.record) {
            EXPECT_NE(fileText(folder + "/record.jsonl").find("\"verified\":true"),
                      std::string::npos);
        }
    }
}

TEST(Manifest, ALineReadsBackAsItWasWritten)
{
    ManifestEntry entry;
    entry.inputPath = std::string("in \"odd\"\\\n\x01name\xe9.cal");
    entry.inputPage = 3;
    entry.inputBytes = 123456789012;
    entry.inputSha256 = std::string(64, 'a');
    entry.outputPath = "out/set.pdf";
    entry.outputPage = 2;
    entry.outputKind = Kind::Pdf;
    entry.outputBytes = 42;
    entry.outputSha256 = std::string(64, 'b');
    entry.pixelsRead = std::string(64, 'c');
    entry.pixelsWritten = std::string(64, 'd');
    entry.verified = true;
    entry.warnings = {"a \"quoted\" warning"};
    const std::string line = manifestLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    ManifestEntry back;
    ASSERT_TRUE(readManifestLine(line, back)) << line;
    EXPECT_EQ(back.inputPath, entry.inputPath);
    EXPECT_EQ(back.inputPage, 3);
    EXPECT_EQ(back.inputBytes, entry.inputBytes);
    EXPECT_EQ(back.outputPath, entry.outputPath);
    EXPECT_EQ(back.outputPage, 2);
    EXPECT_EQ(back.outputKind, Kind::Pdf);
    EXPECT_EQ(back.outputSha256, entry.outputSha256);
    EXPECT_EQ(back.pixelsWritten, entry.pixelsWritten);
    EXPECT_TRUE(back.verified);
    for (const char *broken : {"", "{", "{\"input\":{}}", "[1,2]", "not json"})
        EXPECT_FALSE(readManifestLine(broken, back)) << broken;
    EXPECT_FALSE(readManifestLine(line.substr(0, line.size() / 2), back));
}

// A second run writes nothing whose lines still hold; a changed output or input is written again.
TEST(Manifest, ARerunSkipsWhatItsLinesStillHold)
{
    std::string folder = realmod::tempDir();
    std::string input = writeDrawing(folder, 64, 20);
    std::string output = folder + "/out.tif";
    const std::string record = folder + "/record.jsonl";
    auto run = [&](bool force) {
        ConvertOptions options;
        options.force = force;
        Problem problem;
        options.manifest = openManifest(record, problem);
        return convert({input}, Destination{output}, Kind::Tiff, options);
    };
    Outcome first = run(false);
    ASSERT_EQ(first.status, Outcome::Done) << first.failure.reason;
    EXPECT_EQ(first.written, std::vector<std::string>{output});
    auto written = std::filesystem::last_write_time(output);

    Outcome again = run(false);
    EXPECT_EQ(again.status, Outcome::Done) << again.failure.reason;
    EXPECT_EQ(again.skipped, std::vector<std::string>{output});
    EXPECT_TRUE(again.written.empty());
    EXPECT_EQ(std::filesystem::last_write_time(output), written);

    // An output that no longer matches its line is not skipped (and without force, kept).
    std::vector<uint8_t> bytes = realmod::readFile(output);
    bytes.push_back(0);
    realmod::writeFile(output, bytes);
    Outcome changed = run(false);
    EXPECT_EQ(changed.status, Outcome::Failed);
    EXPECT_TRUE(changed.skipped.empty());
    Outcome forced = run(true);
    EXPECT_EQ(forced.status, Outcome::Done) << forced.failure.reason;
    EXPECT_TRUE(run(false).skipped.size() == 1);

    // Nor is one whose input changed.
    writeDrawing(folder, 64, 21);
    Outcome newInput = run(true);
    EXPECT_TRUE(newInput.skipped.empty());
    EXPECT_EQ(newInput.written, std::vector<std::string>{output});
}

} // namespace
