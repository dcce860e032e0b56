// The document's save and load with the real G4 codec over the in-memory kernel: the tiles the
// loader locates are the ones the codec wrote, with the ASCII header and as a bare document.
#include "cals_document.h"
#include "document_bytes.h"
#include "test_images.h"

namespace {

using doc::Bytes;

class CodecRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override { memkern::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(memkern::openHandles(), 0);
        EXPECT_EQ(memkern::liveAllocations(), 0);
        EXPECT_EQ(memkern::counts().badFrees, 0);
        EXPECT_EQ(memkern::counts().badHandles, 0);
    }

    int32_t save(testimg::Image &image, int32_t resolution)
    {
        RasterDesc r = image.raster(4, resolution);
        SaveRequest request{"rt.cal", &r, 1, FMT_CALS_TYPE2, 1, 0, 0};
        memkern::removeFile("rt.cal");
        doc::OpenFile f("rt.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE);
        int32_t result = calsSaveType2(&request, f.handle);
        EXPECT_EQ(r.viewPerspective, 4);
        return result;
    }
    // Decodes the saved file: kind CALS_KIND_TYPE2 with the size the header gives, or the
    // document alone through the bare-document reader.
    testimg::Image load(int32_t width, int32_t height, bool bare, int32_t *result)
    {
        if (bare) {
            Bytes file = memkern::file("rt.cal");
            memkern::setFile("rt.oda", Bytes(file.begin() + CALS_HEADER_SIZE, file.end()));
        }
        doc::OpenFile f(bare ? "rt.oda" : "rt.cal");
        CalsHeader desc{};
        desc.kind = CALS_KIND_TYPE2;
        desc.width = width;
        desc.height = height;
        if (bare) {
            *result = calsIdentify(f.handle, &desc);
            if (*result != FLT_SUCCESS) return testimg::blank(1, 1);
            EXPECT_EQ(desc.width, width);
            EXPECT_EQ(desc.height, height);
        }
        testimg::Image out = testimg::blank(width, height);
        RasterDesc r = out.raster(1, 200);
        ImageInfo info{};
        LoadRequest request{"rt.cal", &r, 1, 0, &info};
        *result = calsLoadType2(&request, f.handle, &desc);
        return out;
    }
};

TEST_F(CodecRoundTrip, PixelsComeBackWithAndWithoutTheHeader)
{
    const struct {
        const char *what;
        testimg::Image image;
    } cases[] = {
        {"blank page", testimg::blank(512, 512)},
        {"one row past a tile", testimg::textPage(513, 1)},
        {"text page", testimg::textPage(1728, 2200)},
        {"drawing", testimg::lineDrawing(2000, 1500, 7)},
        {"noise", testimg::noise(700, 900)},
        {"black", testimg::allBlack(1030, 520)},
        {"hundreds of tiles", testimg::lineDrawing(10000, 8000, 11)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testimg::Image image = c.image;
        ASSERT_EQ(save(image, 300), FLT_SUCCESS);
        for (bool bare : {false, true}) {
            int32_t result = 0;
            testimg::Image back = load(image.width, image.height, bare, &result);
            ASSERT_EQ(result, FAX_OK) << (bare ? "bare" : "with header");
            EXPECT_TRUE(back.samePixels(image)) << (bare ? "bare" : "with header");
        }
    }
}

} // namespace
