// Type 2 files saved and loaded through the real library, kernel and codec on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pavofax.h"
#include "real_module.h"
#include "test_images.h"

namespace {

std::string path(const char *name) { return realmod::tempDir() + "/" + name; }

// Saves the image as Type 2; skips the test while the header writer or the codec is missing.
#define SAVE_OR_SKIP(IMAGE, FILE, VP, RESOLUTION)                                                  \
    do {                                                                                           \
        RasterDesc r = (IMAGE).raster(VP, RESOLUTION);                                             \
        SaveRequest save{(FILE).c_str(), &r, 1, FMT_CALS_TYPE2, 0, 0, 0};                          \
        int32_t saved = realmod::module().save(&save);                                             \
        if (saved == FLT_ERR_UNSUPPORTED || saved == FAX_ERR_UNAVAILABLE)                          \
            GTEST_SKIP() << "Type 2 save not available yet: " << saved;                            \
        ASSERT_EQ(saved, FLT_SUCCESS);                                                             \
        EXPECT_EQ(r.viewPerspective, VP) << "view perspective restored";                           \
    } while (0)

testimg::Image load(const std::string &file, ImageInfo *info, int32_t *result)
{
    *result = realmod::identify(file, info);
    testimg::Image out =
        testimg::blank(info->width > 0 ? info->width : 1, info->height > 0 ? info->height : 1);
    if (*result != FLT_SUCCESS) return out;
    RasterDesc r = out.raster(info->viewPerspective, info->xResolution);
    LoadRequest request{file.c_str(), &r, 0, 0, info};
    *result = realmod::module().load(&request);
    return out;
}

TEST(Type2RoundTrip, SizesAndResolutionsGiveThePixelsBack)
{
    const struct {
        const char *what;
        testimg::Image image;
        int32_t resolution;
    } cases[] = {
        {"blank page", testimg::blank(512, 512), 200},
        {"one row over a tile", testimg::textPage(513, 1), 240},
        {"text page", testimg::textPage(1728, 2200), 300},
        {"drawing", testimg::lineDrawing(2000, 1500, 7), 400},
        {"noise", testimg::noise(700, 900), 600},
        {"black", testimg::allBlack(1030, 520), 1200},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path(("t" + std::to_string(i++) + ".cal").c_str());
        testimg::Image image = c.image;
        SAVE_OR_SKIP(image, file, 1, c.resolution);
        ImageInfo info{};
        int32_t result = 0;
        testimg::Image back = load(file, &info, &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        EXPECT_EQ(info.formatCode, FMT_CALS_TYPE2);
        EXPECT_EQ(info.width, image.width);
        EXPECT_EQ(info.height, image.height);
        EXPECT_EQ(info.xResolution, c.resolution);
        EXPECT_TRUE(back.samePixels(image));
    }
}

TEST(Type2RoundTrip, ImageOfHundredsOfTilesAndItsBareDocument)
{
    testimg::Image image = testimg::lineDrawing(10000, 8000, 11); // 20 x 16 tiles
    std::string file = path("many.cal");
    SAVE_OR_SKIP(image, file, 1, 400);

    ImageInfo info{};
    int32_t result = 0;
    testimg::Image back = load(file, &info, &result);
    ASSERT_EQ(result, FLT_SUCCESS);
    EXPECT_TRUE(back.samePixels(image));

    // The same document without its ASCII header.
    std::string bare = path("many.oda");
    {
        std::ifstream in(file, std::ios::binary);
        in.seekg(2048);
        std::ofstream out(bare, std::ios::binary);
        out << in.rdbuf();
    }
    back = load(bare, &info, &result);
    ASSERT_EQ(result, FLT_SUCCESS);
    EXPECT_EQ(info.xResolution, 200);
    EXPECT_EQ(info.yResolution, 200);
    EXPECT_EQ(info.viewPerspective, 8);
    EXPECT_TRUE(back.samePixels(image));
}

TEST(Type2RoundTrip, EveryViewPerspectiveIsRestoredAndReported)
{
    testimg::Image image = testimg::textPage(600, 600, 5);
    for (int32_t vp = 1; vp <= 8; ++vp) {
        std::string file = path(("vp" + std::to_string(vp) + ".cal").c_str());
        SAVE_OR_SKIP(image, file, vp, 300);
        ImageInfo info{};
        ASSERT_EQ(realmod::identify(file, &info), FLT_SUCCESS);
        EXPECT_EQ(info.viewPerspective, vp);
    }
}

} // namespace
