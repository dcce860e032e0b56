// The kernel services over registered byte buffers: the module opens a buffer by name and loads
// it as it would a file, and the services behave as a read-only file does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kern_memory.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check for
// emptiness before using the bytes.
std::vector<uint8_t> example(const char *name)
{
    std::ifstream in(std::string(PAVOCALS_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Result holds the code of the last step reached: the failed open, fltInfo or fltLoad. The
// codecResult field stays 0 unless fltLoad was called.
struct Loaded {
    int32_t result;
    int32_t codecResult;
    ImageInfo info;
    std::vector<uint8_t> bits;
};

// Takes the two steps a host takes: identify through an open handle to learn the size, then load
// by name into a raster of that size. The first handle is closed before fltLoad, which is given
// the name and not the handle.
Loaded load(const char *name)
{
    Loaded l{};
    int32_t file = KernOpen(name, KERN_OPEN_READ, KERN_PERM_READ);
    if (file == KERN_NO_FILE) {
        l.result = FLT_ERR_OPEN;
        return l;
    }
    InfoRequest info{file, &l.info};
    l.result = fltInfo(&info);
    KernClose(file);
    if (l.result != FLT_SUCCESS) return l;
    RasterDesc raster{};
    raster.width = l.info.width;
    raster.height = l.info.height;
    raster.viewPerspective = 1;
    // One bit per pixel, rounded up to whole bytes: a width of 12 gives 19 / 8 = 2 bytes.
    raster.bytesPerLine = (l.info.width + 7) / 8;
    l.bits.assign((size_t)raster.bytesPerLine * raster.height, 0);
    raster.bits = l.bits.data();
    LoadRequest request{name, &raster, 1, 0, &l.info};
    l.result = fltLoad(&request);
    l.codecResult = raster.codecResult;
    return l;
}

TEST(KernMemory, TheModuleLoadsEachKindFromARegisteredBuffer)
{
    // The three examples hold the same drawing.
    std::vector<std::vector<uint8_t>> files;
    std::vector<Loaded> loads;
    for (const char *name : {"drawing.cal", "drawing-type2.cal", "drawing.tg4"}) {
        files.push_back(example(name));
        ASSERT_FALSE(files.back().empty()) << name;
        // When files grows, its inner vectors are moved and keep their heap blocks, so the
        // addresses registered in earlier rounds stay valid.
        ASSERT_EQ(KernMemoryRegister(name, files.back().data(), (uint32_t)files.back().size()), 1);
        loads.push_back(load(name));
        EXPECT_EQ(loads.back().result, FLT_SUCCESS) << name;
        EXPECT_EQ(loads.back().codecResult, FAX_OK) << name;
    }
    EXPECT_EQ(loads[0].info.formatCode, FMT_CALS_TYPE1);
    EXPECT_EQ(loads[1].info.formatCode, FMT_CALS_TYPE2);
    EXPECT_EQ(loads[2].info.formatCode, FMT_TILED_G4);
    // At least one byte must be nonzero; otherwise three blank rasters would pass the comparisons
    // below.
    EXPECT_NE(std::count(loads[0].bits.begin(), loads[0].bits.end(), 0), (long)loads[0].bits.size());
    EXPECT_EQ(loads[0].bits, loads[1].bits);
    EXPECT_EQ(loads[0].bits, loads[2].bits);

    // Cut in its coded data, a buffer loads what comes before the cut.
    ASSERT_EQ(KernMemoryRegister("cut", files[0].data(), 2048 + 600), 1);
    Loaded cut = load("cut");
    EXPECT_EQ(cut.result, FLT_SUCCESS);
    // For a Type 1 stream a partial decode still counts as success, so the codec's own result is
    // what tells the cut file from a whole one.
    EXPECT_EQ(cut.codecResult, FAX_INCOMPLETE);
    // Registrations outlive a test, and RefusesWhatItCannotHold needs the whole table free when
    // both run in one process.
    for (const char *name : {"drawing.cal", "drawing-type2.cal", "drawing.tg4", "cut"})
        EXPECT_EQ(KernMemoryForget(name), 1);
    EXPECT_EQ(load("drawing.cal").result, FLT_ERR_OPEN) << "a forgotten buffer is no file";
}

TEST(KernMemory, ReadsAndSeeksAsAReadOnlyFile)
{
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(KernMemoryRegister("ten", bytes, sizeof bytes), 1);
    EXPECT_EQ(KernOpen(nullptr, KERN_OPEN_READ, 0), KERN_NO_FILE);
    EXPECT_EQ(KernOpen("missing", KERN_OPEN_READ, 0), KERN_NO_FILE);
    EXPECT_EQ(KernOpen("ten", KERN_OPEN_READ_WRITE, KERN_PERM_WRITE), KERN_NO_FILE);
    EXPECT_EQ(KernOpen("new", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE),
              KERN_NO_FILE);

    int32_t f = KernOpen("ten", KERN_OPEN_READ, 0);
    ASSERT_NE(f, KERN_NO_FILE);
    uint8_t got[16] = {};
    EXPECT_EQ(KernRead(f, got, 4), 4);
    EXPECT_EQ(got[3], 4);
    // Two before the end of ten bytes is position 8, so the next read gets the bytes 9 and 10.
    EXPECT_EQ(KernSeek(f, -2, KERN_SEEK_END), 8);
    EXPECT_EQ(KernRead(f, got, 16), 2) << "a read past the end is short";
    EXPECT_EQ(got[1], 10);
    EXPECT_EQ(KernRead(f, got, 16), 0);
    EXPECT_EQ(KernSeek(f, 5, KERN_SEEK_END), 15) << "a position past the end may be sought";
    EXPECT_EQ(KernRead(f, got, 1), 0);
    // The empty read left the position at 15, so going back 16 would land at -1, before the start.
    EXPECT_EQ(KernSeek(f, -16, KERN_SEEK_CUR), -1);
    EXPECT_EQ(KernSeek(f, 0, 7), -1);
    EXPECT_EQ(KernWrite(f, bytes, 1), -1);

    // A buffer replaced or forgotten under an open handle is gone for it.
    const uint8_t other[3] = {7, 7, 7};
    ASSERT_EQ(KernMemoryRegister("ten", other, sizeof other), 1);
    EXPECT_EQ(KernSeek(f, 0, KERN_SEEK_SET), -1);
    EXPECT_EQ(KernRead(f, got, 1), -1);
    // The stale handle still occupies its slot: it can be closed once, and a second close fails.
    EXPECT_EQ(KernClose(f), 0);
    EXPECT_EQ(KernClose(f), -1);
    EXPECT_EQ(KernMemoryForget("ten"), 1);
    EXPECT_EQ(KernMemoryForget("ten"), 0);
}

TEST(KernMemory, RefusesWhatItCannotHold)
{
    const uint8_t byte = 0;
    std::string longName(KERN_MEMORY_MAX_NAME + 1, 'n');
    EXPECT_EQ(KernMemoryRegister(nullptr, &byte, 1), 0);
    EXPECT_EQ(KernMemoryRegister(longName.c_str(), &byte, 1), 0);
    // A null pointer is refused with a nonzero size but accepted for an empty buffer.
    EXPECT_EQ(KernMemoryRegister("null", nullptr, 1), 0);
    EXPECT_EQ(KernMemoryRegister("empty", nullptr, 0), 1);
    EXPECT_EQ(KernMemoryForget("empty"), 1);

    std::vector<std::string> names;
    for (int i = 0; i < KERN_MEMORY_MAX_FILES; ++i) {
        names.push_back("file" + std::to_string(i));
        ASSERT_EQ(KernMemoryRegister(names.back().c_str(), &byte, 1), 1);
    }
    EXPECT_EQ(KernMemoryRegister("one more", &byte, 1), 0);
    std::vector<int32_t> open;
    // One name is opened repeatedly, so the limit reached here is that of handles, not of files.
    for (int i = 0; i < KERN_MEMORY_MAX_OPEN; ++i)
        open.push_back(KernOpen(names[0].c_str(), KERN_OPEN_READ, 0));
    EXPECT_EQ(std::count(open.begin(), open.end(), KERN_NO_FILE), 0);
    EXPECT_EQ(KernOpen(names[0].c_str(), KERN_OPEN_READ, 0), KERN_NO_FILE);
    for (int32_t f : open)
        KernClose(f);
    for (const std::string &n : names)
        KernMemoryForget(n.c_str());
}

} // namespace
