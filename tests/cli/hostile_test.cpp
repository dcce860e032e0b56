// The command under hostile files and a full machine: every input below is small, claims far
// more than it holds, and must fail on its own line with nothing left behind and the memory the
// command takes bounded, under an address-space limit (or, with AddressSanitizer, an explicit
// budget) set for the command alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <zlib.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

void put16(std::vector<uint8_t> &bytes, uint16_t v)
{
    bytes.push_back((uint8_t)v);
    bytes.push_back((uint8_t)(v >> 8));
}
void put32(std::vector<uint8_t> &bytes, uint32_t v)
{
    put16(bytes, (uint16_t)v);
    put16(bytes, (uint16_t)(v >> 16));
}
void putBE32(std::vector<uint8_t> &bytes, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back((uint8_t)(v >> shift));
}

// A little-endian TIFF of one directory whose entries each hold one value; DATA as a value
// stands for the offset of the bytes that follow the directory.
constexpr uint32_t DATA = 0xffffffff;
struct Entry {
    uint16_t tag;
    uint32_t value;
};
std::vector<uint8_t> tiffFile(std::vector<Entry> entries, size_t dataBytes)
{
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    std::vector<uint8_t> bytes{'I', 'I', 42, 0};
    put32(bytes, 8);
    auto dataAt = (uint32_t)(8 + 2 + 12 * entries.size() + 4);
    put16(bytes, (uint16_t)entries.size());
    for (const Entry &e : entries) {
        put16(bytes, e.tag);
        put16(bytes, 4); // LONG, which libtiff takes for SHORT fields too
        put32(bytes, 1);
        put32(bytes, e.value == DATA ? dataAt : e.value);
    }
    put32(bytes, 0);
    bytes.resize(bytes.size() + dataBytes, 0);
    return bytes;
}

void pngChunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data)
{
    putBE32(png, (uint32_t)data.size());
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBE32(png, (uint32_t)crc32(0, png.data() + start, (uInt)(png.size() - start)));
}

// A PNG header and the start of its pixels, cut short.
std::vector<uint8_t> pngStart(uint32_t width, uint32_t height, uint8_t colour, bool interlaced)
{
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    putBE32(header, width);
    putBE32(header, height);
    header.insert(header.end(), {8, colour, 0, 0, (uint8_t)(interlaced ? 1 : 0)});
    pngChunk(png, "IHDR", header);
    std::vector<uint8_t> rows(1 << 16, 0), packed(compressBound(rows.size()));
    uLongf size = packed.size();
    compress2(packed.data(), &size, rows.data(), rows.size(), 9);
    packed.resize(size);
    pngChunk(png, "IDAT", packed);
    return png;
}

std::vector<uint8_t> calsClaiming(int width, int height)
{
    std::string header;
    auto record = [&](const std::string &text) {
        header += text;
        header.append(128 - text.size(), ' ');
    };
    record("srcdocid: NONE");
    record("dstdocid: NONE");
    record("txtfilid: NONE");
    record("figid: NONE");
    record("srcgph: NONE");
    record("doccls: UNCLASS");
    record("rtype: 1");
    record("rorient: 000,270");
    char size[64];
    snprintf(size, sizeof size, "rpelcnt: %06d,%06d", width, height);
    record(size);
    record("rdensty: 0200");
    record("notes: NONE");
    for (int k = 0; k < 5; ++k)
        record("");
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.push_back(0x00); // one byte of coded data
    return bytes;
}

// The budget every case runs under: derived from the address-space limit where one can be set,
// given explicitly under AddressSanitizer, which reserves terabytes of address space.
constexpr uint64_t ADDRESS_SPACE = uint64_t(1) << 30;

std::vector<std::string> boundedArgs(std::vector<std::string> args)
{
    if (cli::sanitized()) {
        args.push_back("--max-memory");
        args.push_back("512M");
    }
    return args;
}

cli::Control boundedControl()
{
    cli::Control control;
    if (!cli::sanitized()) control.addressSpace = ADDRESS_SPACE;
    return control;
}

// What the sanitizer's shadow and its allocator add to a run's resident size.
long ceilingKiB(long mebibytes) { return (mebibytes + (cli::sanitized() ? 256 : 0)) * 1024; }

TEST(Hostile, SmallFilesClaimingHugeImagesFailAloneWithBoundedMemory)
{
    enum : uint16_t {
        WIDTH = 256,
        HEIGHT = 257,
        BITS = 258,
        COMPRESSION = 259,
        PHOTOMETRIC = 262,
        STRIP_OFFSETS = 273,
        SAMPLES = 277,
        ROWS_PER_STRIP = 278,
        STRIP_BYTES = 279,
        EXTRA_SAMPLES = 338,
        TILE_WIDTH = 322,
        TILE_LENGTH = 323,
        TILE_OFFSETS = 324,
        TILE_BYTES = 325,
    };
    struct Case {
        const char *label;
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason;
        long peakMiB;
    };
    const Case cases[] = {
        {"a tile far beyond its 8 x 8 image", "tile.tif",
         tiffFile({{WIDTH, 8},
                   {HEIGHT, 8},
                   {BITS, 1},
                   {SAMPLES, 1},
                   {COMPRESSION, 1},
                   {PHOTOMETRIC, 0},
                   {TILE_WIDTH, 1 << 20},
                   {TILE_LENGTH, 1 << 20},
                   {TILE_OFFSETS, DATA},
                   {TILE_BYTES, 16}},
                  16),
         "damaged TIFF: a tile of 1048576 x 1048576 pixels for an image of 8 x 8", 64},
        {"a strip beyond its file", "strip.tif",
         tiffFile({{WIDTH, 64},
                   {HEIGHT, 64},
                   {BITS, 1},
                   {SAMPLES, 1},
                   {COMPRESSION, 1},
                   {PHOTOMETRIC, 0},
                   {ROWS_PER_STRIP, 64},
                   {STRIP_OFFSETS, DATA},
                   {STRIP_BYTES, 0x7fffffff}},
                  16),
         "damaged TIFF: strip 0 claims", 64},
        {"16-bit grey and alpha rows of 8 GiB", "wide.tif",
         tiffFile({{WIDTH, 0x7fffffff},
                   {HEIGHT, 2},
                   {BITS, 16},
                   {SAMPLES, 2},
                   {EXTRA_SAMPLES, 2},
                   {COMPRESSION, 8},
                   {PHOTOMETRIC, 1},
                   {ROWS_PER_STRIP, 2},
                   {STRIP_OFFSETS, DATA},
                   {STRIP_BYTES, 16}},
                  16),
         "above the memory budget of 512 MiB", 64},
        {"an interlaced 32768 x 32768 grey PNG", "interlaced.png", pngStart(32768, 32768, 0, true),
         "damaged PNG", 200},
        {"grey and alpha PNG rows of 400 MB", "wide.png", pngStart(200000000, 2, 4, false),
         "above the memory budget of 512 MiB", 64},
        {"a CALS header claiming 65536 x 65536", "huge.cal", calsClaiming(65536, 65536),
         "MiB, above the memory budget of 512 MiB", 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        std::string input = folder + "/" + c.name;
        cli::writeBytes(input, c.bytes);
        for (const char *output : {"out.pbm", "out.cal"}) {
            cli::Run run =
                pavocals(boundedArgs({"convert", input, folder + "/" + output}), boundedControl());
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err.rfind("pavocals: " + input + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_LT(run.peakKiB, ceilingKiB(c.peakMiB));
            EXPECT_EQ(cli::listFolder(folder), std::vector<std::string>{c.name});
        }
    }
}

} // namespace

namespace {

std::vector<std::string> claimingBatch(const std::string &in, int files, int side)
{
    std::vector<std::string> names;
    for (int k = 0; k < files; ++k) {
        names.push_back(in + "/claim" + std::to_string(k) + ".cal");
        cli::writeBytes(names.back(), calsClaiming(side, side));
    }
    return names;
}

TEST(Hostile, TheJobsOfABatchShareOneMemoryBudget)
{
    // Each file takes a 32 MiB raster; fifteen at once would hold 480 MiB.
    std::string in = realmod::tempDir(), out = realmod::tempDir();
    std::vector<std::string> args{"convert"};
    for (const std::string &name : claimingBatch(in, 15, 16384))
        args.push_back(name);
    for (const char *arg :
         {"-o", out.c_str(), "--to", "tiledg4", "-j", "15", "--max-memory", "100M"})
        args.push_back(arg);
    cli::Run run = pavocals(args, cli::Control{});
    // Each claims far more than its one byte of coded data: incomplete, and written.
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("converted 15 of 15 files into " + out + ", 15 incomplete"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(cli::listFolder(out).size(), 15u);
    EXPECT_LT(run.peakKiB, ceilingKiB(100 + 40));
}

TEST(Hostile, ABatchGoesOnWithTheThreadsThatCouldStart)
{
    if (cli::sanitized()) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    // A job per file, up to -j: 300 thread stacks do not fit in 512 MiB of address space.
    std::string in = realmod::tempDir(), out = realmod::tempDir();
    std::vector<std::string> args{"convert"};
    for (int k = 0; k < 300; ++k) {
        args.push_back(in + "/p" + std::to_string(k) + ".pbm");
        cli::writePbm(args.back(), Picture{testimg::lineDrawing(64, 32, k + 1), 0, 1});
    }
    for (const char *arg : {"-o", out.c_str(), "--to", "png", "-j", "1024", "--max-memory", "128M"})
        args.push_back(arg);
    cli::Control control;
    control.addressSpace = ADDRESS_SPACE / 2; // short of 300 stacks of 2 MiB too
    cli::Run run = pavocals(args, control);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("jobs (Resource temporarily unavailable); going on with those"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("converted 300 of 300 files"), std::string::npos) << run.err;
    EXPECT_EQ(cli::listFolder(out).size(), 300u);
}

TEST(Hostile, AClosedStandardErrorDoesNotStopABatch)
{
    std::string in = realmod::tempDir(), out = realmod::tempDir();
    std::vector<std::string> args{"convert"};
    for (int k = 0; k < 20; ++k) {
        args.push_back(in + "/p" + std::to_string(k) + ".pbm");
        // Every other one is broken, so that there are messages to write.
        if (k % 2)
            cli::writeBytes(args.back(), {'P', '4', '\n', '9', ' ', '9', '\n'});
        else
            cli::writePbm(args.back(), Picture{testimg::lineDrawing(64, 32, k + 1), 0, 1});
    }
    for (const char *arg : {"-o", out.c_str(), "--to", "png", "-j", "4"})
        args.push_back(arg);
    cli::Control control;
    control.errorClosed = true;
    cli::Run run = pavocals(args, control);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(cli::listFolder(out).size(), 10u);
}

bool anyTemporary(const std::vector<std::string> &names)
{
    return std::any_of(names.begin(), names.end(),
                       [](const std::string &name) { return name.rfind(".pavocals-", 0) == 0; });
}

TEST(Interrupted, ABatchStopsRemovingItsTemporaryFilesAndSaysWhatWasDone)
{
    std::string in = realmod::tempDir();
    std::vector<std::string> inputs;
    for (int k = 0; k < 60; ++k) {
        inputs.push_back(in + "/page" + std::to_string(k) + ".pbm");
        cli::writePbm(inputs.back(), Picture{testimg::textPage(2400, 3000, k + 1), 300, 1});
    }
    // The moments: as the first temporary file appears, and after some files are done.
    for (int signal : {SIGINT, SIGTERM}) {
        for (size_t after : {0, 1, 5, 20}) {
            SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(after) + " files");
            std::string out = realmod::tempDir();
            std::vector<std::string> args{"convert"};
            args.insert(args.end(), inputs.begin(), inputs.end());
            for (const char *arg : {"-o", out.c_str(), "--to", "tiff", "-j", "6"})
                args.push_back(arg);
            cli::Control control;
            control.signal = signal;
            control.signalWhen = [&] {
                std::vector<std::string> names = cli::listFolder(out);
                return after == 0 ? anyTemporary(names)
                                  : names.size() >= after + (anyTemporary(names) ? 1 : 0);
            };
            cli::Run run = pavocals(args, control);
            std::vector<std::string> left = cli::listFolder(out);
            EXPECT_FALSE(anyTemporary(left));
            EXPECT_EQ(run.status, 128 + signal) << run.err;
            EXPECT_NE(run.err.find("files into " + out), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("interrupted: "), std::string::npos) << run.err;
            EXPECT_LT(left.size(), inputs.size());
            // What is there is whole.
            for (const std::string &name : left)
                EXPECT_EQ(cli::readTiff(out + "/" + name).image.width, 2400) << name;
        }
    }
}

} // namespace
