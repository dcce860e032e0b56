// Type 2 files saved and loaded through the real library, kernel and codec on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "real_module.h"
#include "test_images.h"

namespace {

std::string path(const char *name) { return realmod::tempDir() + "/" + name; }

// Saves the image as Type 2; the raster's view perspective is given back as it was.
int32_t saveType2(const std::string &file, testimg::Image &image, int32_t viewPerspective,
                  int32_t resolution)
{
    RasterDesc r = image.raster(viewPerspective, resolution);
    SaveRequest save{file.c_str(), &r, 1, FMT_CALS_TYPE2, 0, 0, 0};
    int32_t saved = realmod::module().save(&save);
    EXPECT_EQ(r.viewPerspective, viewPerspective) << "view perspective restored";
    return saved;
}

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
        ASSERT_EQ(saveType2(file, image, 1, c.resolution), FLT_SUCCESS);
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
    ASSERT_EQ(saveType2(file, image, 1, 400), FLT_SUCCESS);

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
        ASSERT_EQ(saveType2(file, image, vp, 300), FLT_SUCCESS);
        ImageInfo info{};
        ASSERT_EQ(realmod::identify(file, &info), FLT_SUCCESS);
        EXPECT_EQ(info.viewPerspective, vp);
    }
}

} // namespace
