// Every save, load, grey preview and identification of each kind, run once per allocation, read, write and
// seek it makes, with that one failing (a null block, half the bytes, or a seek refused). Each
// run must fail with the code for that kind of fault, or end exactly as the clean run did; and
// whatever it returns, it must free what it allocated, close what it opened and leave the
// raster's view perspective as it was. The points are counted from a clean run, so new code
// paths join the sweep by themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "grey_reduce.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"
#include "test_images.h"

namespace {

enum class Fault { Allocation, Read, Write, Seek };
enum class Act { Save, Load, Preview, Identify };

struct Operation {
    const char *name;
    Act act;
    int32_t formatCode;
    bool bare = false; // a Type 2 file without its ASCII header
};

struct Case {
    Operation op;
    Fault fault;
};

const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::Allocation: return "Allocation";
    case Fault::Read: return "Read";
    case Fault::Write: return "Write";
    case Fault::Seek: return "Seek";
    }
    return "";
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.op.name << " " << faultName(c.fault); }

constexpr const char *FILE_NAME = "swept";
constexpr int32_t VIEW = 5;
constexpr int32_t NOT_DECODED = -12345;
// A preview's boxes: 3 x 3, so that boxes straddle the tiles' edges.
constexpr int32_t PREVIEW_FACTOR = 3;

// A picture of several tiles with edges on both sides, one tile of noise (which the tiled G4
// save stores raw) and one tile blank.
testimg::Image &picture()
{
    static testimg::Image image = [] {
        testimg::Image img = testimg::lineDrawing(1100, 700);
        testimg::Image noise = testimg::noise(512, 512);
        for (int32_t y = 0; y < 512; ++y)
            for (int32_t x = 0; x < 512; ++x)
                img.set(x, y, noise.pixel(x, y));
        for (int32_t y = 0; y < 188; ++y)
            for (int32_t x = 512; x < 1024; ++x)
                img.set(x, 512 + y, false);
        return img;
    }();
    return image;
}

struct Outcome {
    int32_t result = 0;
    int32_t codecResult = NOT_DECODED;
    std::vector<uint8_t> file;   // a save's file
    std::vector<uint8_t> pixels; // a load's raster, or a preview's grey image
    ImageInfo info{};            // what fltInfo or fltLoad left there
    std::string leftovers;
    memkern::Counts counts;
};

void inject(Fault fault, int k)
{
    switch (fault) {
    case Fault::Allocation: memkern::failAllocation(k); break;
    case Fault::Read: memkern::shortRead(k); break;
    case Fault::Write: memkern::shortWrite(k); break;
    case Fault::Seek: memkern::failSeek(k); break;
    }
}

int points(Fault fault, const memkern::Counts &c)
{
    switch (fault) {
    case Fault::Allocation: return c.allocations;
    case Fault::Read: return c.reads;
    case Fault::Write: return c.writes;
    case Fault::Seek: return c.seeks;
    }
    return 0;
}

std::string leftovers()
{
    memkern::Counts c = memkern::counts();
    std::string found;
    if (int n = memkern::liveAllocations()) found += std::to_string(n) + " blocks left; ";
    if (int n = memkern::openHandles()) found += std::to_string(n) + " files left open; ";
    if (c.badFrees) found += std::to_string(c.badFrees) + " bad frees; ";
    if (c.badHandles) found += std::to_string(c.badHandles) + " bad handles; ";
    return found;
}

// The file each load and identification works on: the kind saved cleanly.
const std::vector<uint8_t> &fixture(int32_t formatCode, bool bare)
{
    static std::map<std::pair<int32_t, bool>, std::vector<uint8_t>> files;
    auto key = std::make_pair(formatCode, bare);
    auto found = files.find(key);
    if (found != files.end()) return found->second;
    memkern::reset();
    testimg::Image image = picture();
    RasterDesc raster = image.raster(VIEW, 300);
    SaveRequest save{FILE_NAME, &raster, 1, formatCode, 1, 0, 0};
    EXPECT_EQ(fltSave(&save), FLT_SUCCESS) << "the fixture cannot be saved";
    std::vector<uint8_t> bytes = memkern::file(FILE_NAME);
    if (bare && bytes.size() > 2048) bytes.erase(bytes.begin(), bytes.begin() + 2048);
    memkern::reset();
    return files[key] = bytes;
}

// Runs the operation once with fault k (0 for none) and notes what it returned and left.
Outcome run(const Operation &op, Fault fault, int k, int32_t *viewAfter)
{
    Outcome out;
    memkern::reset();
    if (op.act != Act::Save) memkern::setFile(FILE_NAME, fixture(op.formatCode, op.bare));

    if (op.act == Act::Save) {
        testimg::Image image = picture();
        RasterDesc raster = image.raster(VIEW, 300);
        SaveRequest save{FILE_NAME, &raster, 1, op.formatCode, 1, 0, 0};
        inject(fault, k);
        out.result = fltSave(&save);
        *viewAfter = raster.viewPerspective;
        out.file = memkern::file(FILE_NAME);
    } else if (op.act == Act::Identify) {
        int32_t file = KernOpen(FILE_NAME, KERN_OPEN_READ, KERN_PERM_READ);
        InfoRequest identify{file, &out.info};
        inject(fault, k);
        out.result = fltInfo(&identify);
        KernClose(file);
        *viewAfter = VIEW;
    } else {
        // A preview's raster describes its grey image (loadParam2 the factor): the grey
        // pixels, their stride, the image's size.
        testimg::Image &image = picture();
        const bool preview = op.act == Act::Preview;
        int32_t bytesPerLine = preview ? greyReducedSize(image.width, PREVIEW_FACTOR)
                                       : (image.width + 31) / 32 * 4;
        int32_t rows = preview ? greyReducedSize(image.height, PREVIEW_FACTOR) : image.height;
        out.pixels.assign((size_t)bytesPerLine * rows, 0x5A);
        RasterDesc raster{image.width,       image.height, 0,          VIEW, 300,
                          out.pixels.data(), bytesPerLine, NOT_DECODED};
        LoadRequest load{FILE_NAME, &raster, 1, preview ? (uint32_t)PREVIEW_FACTOR : 0,
                         &out.info};
        inject(fault, k);
        out.result = fltLoad(&load);
        out.codecResult = raster.codecResult;
        *viewAfter = raster.viewPerspective;
    }
    out.counts = memkern::counts();
    inject(fault, 0);
    out.leftovers = leftovers();
    return out;
}

// The codes a run may fail with for each fault: the module's own, or the codec's when the
// fault struck inside it. A tiled decode passes up the codec's "incomplete" unchanged.
std::set<int32_t> expectedFailures(const Operation &op, Fault fault)
{
    switch (fault) {
    case Fault::Allocation: return {FLT_ERR_NO_MEMORY, FAX_ERR_NO_MEMORY};
    case Fault::Write: return {FLT_ERR_WRITE, FAX_ERR_WRITE};
    case Fault::Seek:
        // A save seeks to patch what it wrote; a load or an identification seeks to read.
        if (op.act == Act::Save) return {FLT_ERR_WRITE, FAX_ERR_WRITE};
        [[fallthrough]];
    case Fault::Read:
        if ((op.act == Act::Load || op.act == Act::Preview) && op.formatCode != FMT_CALS_TYPE1)
            return {FLT_ERR_READ, FAX_ERR_READ, FAX_INCOMPLETE};
        return {FLT_ERR_READ, FAX_ERR_READ};
    }
    return {};
}

bool sameEnd(const Outcome &a, const Outcome &b)
{
    return a.result == b.result && a.file == b.file && a.pixels == b.pixels &&
           memcmp(&a.info, &b.info, sizeof a.info) == 0;
}

class FaultSweep : public ::testing::TestWithParam<Case> {};

TEST_P(FaultSweep, EveryPointFailsCleanly)
{
    const Operation &op = GetParam().op;
    Fault fault = GetParam().fault;
    int32_t view = 0;
    Outcome clean = run(op, fault, 0, &view);
    ASSERT_EQ(clean.result, FLT_SUCCESS);
    ASSERT_EQ(clean.leftovers, "");

    std::set<int32_t> failures = expectedFailures(op, fault);
    int count = points(fault, clean.counts);
    int failed = 0, harmless = 0;
    for (int k = 1; k <= count; ++k) {
        Outcome out = run(op, fault, k, &view);
        SCOPED_TRACE("point " + std::to_string(k) + " of " + std::to_string(count) + ", result " +
                     std::to_string(out.result));
        EXPECT_EQ(out.leftovers, "");
        EXPECT_EQ(view, VIEW) << "the raster's view perspective changed";
        if (out.result == FLT_SUCCESS) {
            // A Type 1 stream cut short is still a picture; the codec says so in the raster.
            bool cutShort = op.act != Act::Save && op.act != Act::Identify &&
                            op.formatCode == FMT_CALS_TYPE1 &&
                            out.codecResult == FAX_INCOMPLETE;
            EXPECT_TRUE(sameEnd(out, clean) || cutShort)
                << "a fault reported as success with a different outcome";
            ++harmless;
        } else {
            EXPECT_TRUE(failures.count(out.result)) << "not the code for this fault";
            ++failed;
        }
    }
    RecordProperty("points", count);
    RecordProperty("failed", failed);
    RecordProperty("harmless", harmless);
    printf("%-24s %d points: %d failed, %d ended as the clean run\n",
           ::testing::UnitTest::GetInstance()->current_test_info()->name(), count, failed,
           harmless);
}

std::vector<Case> cases()
{
    const Operation ops[] = {
        {"SaveType1", Act::Save, FMT_CALS_TYPE1},
        {"SaveTiled", Act::Save, FMT_TILED_G4},
        {"SaveType2", Act::Save, FMT_CALS_TYPE2},
        {"LoadType1", Act::Load, FMT_CALS_TYPE1},
        {"LoadTiled", Act::Load, FMT_TILED_G4},
        {"LoadType2", Act::Load, FMT_CALS_TYPE2},
        {"LoadBareDocument", Act::Load, FMT_CALS_TYPE2, true},
        {"PreviewType1", Act::Preview, FMT_CALS_TYPE1},
        {"PreviewTiled", Act::Preview, FMT_TILED_G4},
        {"PreviewType2", Act::Preview, FMT_CALS_TYPE2},
        {"IdentifyType1", Act::Identify, FMT_CALS_TYPE1},
        {"IdentifyTiled", Act::Identify, FMT_TILED_G4},
        {"IdentifyType2", Act::Identify, FMT_CALS_TYPE2},
        {"IdentifyBareDocument", Act::Identify, FMT_CALS_TYPE2, true},
    };
    std::vector<Case> all;
    for (const Operation &op : ops) {
        // A save reads nothing and an identification writes and allocates nothing, but they
        // are swept all the same: a new read, write or seek joins the sweep by itself.
        for (Fault fault : {Fault::Allocation, Fault::Read, Fault::Write, Fault::Seek})
            all.push_back({op, fault});
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return std::string(info.param.op.name) + "_" + faultName(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(Module, FaultSweep, ::testing::ValuesIn(cases()), caseName);

// A clean preview through the module is the reducer's grey over the clean load's pixels, for
// each kind: the module hands the grey image's raster and loadParam2 to the codec untouched.
TEST(Preview, IsTheGreyOfTheLoadsPixels)
{
    for (int32_t formatCode : {FMT_CALS_TYPE1, FMT_TILED_G4, FMT_CALS_TYPE2}) {
        int32_t view = 0;
        Outcome load = run({"Load", Act::Load, formatCode}, Fault::Allocation, 0, &view);
        Outcome preview = run({"Preview", Act::Preview, formatCode}, Fault::Allocation, 0, &view);
        ASSERT_EQ(load.result, FLT_SUCCESS) << formatCode;
        EXPECT_EQ(preview.result, FLT_SUCCESS) << formatCode;
        EXPECT_EQ(preview.codecResult, FAX_OK) << formatCode;
        EXPECT_EQ(preview.leftovers, "") << formatCode;

        // The image's size as the file holds it (tiled G4 rows are whole bytes).
        memkern::reset();
        memkern::setFile(FILE_NAME, fixture(formatCode, false));
        ImageInfo info{};
        int32_t file = KernOpen(FILE_NAME, KERN_OPEN_READ, KERN_PERM_READ);
        InfoRequest identify{file, &info};
        ASSERT_EQ(fltInfo(&identify), FLT_SUCCESS);
        KernClose(file);
        const testimg::Image &image = picture();
        const int32_t loadStride = (image.width + 31) / 32 * 4;
        const int32_t greyStride = greyReducedSize(image.width, PREVIEW_FACTOR);
        GreyReducer reducer;
        std::vector<uint32_t> counts((size_t)greyReducedSize(info.width, PREVIEW_FACTOR));
        greyBegin(&reducer, info.width, PREVIEW_FACTOR, counts.data());
        std::vector<uint8_t> expected(preview.pixels.size(), 0x5A);
        int32_t out = 0;
        for (int32_t y = 0; y < info.height; ++y) {
            greyAddRow(&reducer, load.pixels.data() + (size_t)y * loadStride);
            if (reducer.rowsAdded == PREVIEW_FACTOR || y == info.height - 1)
                greyEmitRow(&reducer, expected.data() + (size_t)out++ * greyStride);
        }
        EXPECT_EQ(preview.pixels, expected) << formatCode;
    }
}

} // namespace
