// Type 2 files through the entry points, with the module's own ASCII header reader and writer,
// the in-memory kernel and the recording codec.
#include <string>

#include "cals_document.h"
#include "document_bytes.h"

namespace {

using doc::Bytes;

class Module : public doc::Test {
  protected:
    uint8_t bits[8] = {};
    RasterDesc raster{900, 700, 0, 3, 400, bits, 1, 0};
};

std::u16string formatName(const ImageInfo &info)
{
    return std::u16string(reinterpret_cast<const char16_t *>(info.formatName));
}

ImageInfo identify(const std::string &name, int32_t *result)
{
    ImageInfo info{};
    doc::OpenFile f(name);
    InfoRequest request{f.handle, &info};
    *result = fltInfo(&request);
    return info;
}

TEST_F(Module, SavedFileIsIdentifiedAndLoadedWithAndWithoutItsHeader)
{
    recfax::setTileBytes({{1, 2, 3}, {4}});
    SaveRequest save{"t2.cal", &raster, 1, FMT_CALS_TYPE2, 0, 0, 0};
    ASSERT_EQ(fltSave(&save), FLT_SUCCESS);
    EXPECT_EQ(raster.viewPerspective, 3);
    Bytes file = memkern::file("t2.cal");
    memkern::setFile("t2.oda", Bytes(file.begin() + CALS_HEADER_SIZE, file.end()));

    const struct {
        const char *name;
        int32_t resolution, viewPerspective, dataOffset;
    } cases[] = {
        // The ASCII header carries the resolution and the orientation.
        {"t2.cal", 400, 3, CALS_HEADER_SIZE + 379},
        // A bare document says 200 and 0x020 (view perspective 8).
        {"t2.oda", 200, 8, 379},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 0;
        ImageInfo info = identify(c.name, &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        EXPECT_EQ(info.formatCode, FMT_CALS_TYPE2);
        EXPECT_EQ(formatName(info), u"CCITT G4,Tiled");
        EXPECT_EQ(info.width, 900);
        EXPECT_EQ(info.height, 700);
        EXPECT_EQ(info.xResolution, c.resolution);
        EXPECT_EQ(info.yResolution, c.resolution);
        EXPECT_EQ(info.viewPerspective, c.viewPerspective);

        recfax::reset();
        LoadRequest load{c.name, &raster, 0, 0, &info};
        ASSERT_EQ(fltLoad(&load), FLT_SUCCESS);
        const recfax::Call &call = recfax::calls().back();
        EXPECT_EQ(call.desc.dataOffset, c.dataOffset);
        EXPECT_EQ(call.desc.yResolution, c.resolution);
        EXPECT_EQ(call.tileSizes, (std::vector<uint32_t>{3, 1, 1, 1}));
        EXPECT_EQ(call.tileOffsets, (std::vector<uint32_t>{6, 15, 22, 29}));
    }
}

TEST_F(Module, HeaderFailureComesBeforeTheDocument)
{
    raster.viewPerspective = 9;
    SaveRequest save{"bad.cal", &raster, 1, FMT_CALS_TYPE2, 0, 0, 0};
    EXPECT_EQ(fltSave(&save), FLT_ERR_PARAMETER);
    EXPECT_TRUE(recfax::calls().empty());
    EXPECT_EQ(raster.viewPerspective, 9);
}

} // namespace
