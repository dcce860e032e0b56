// The header reader's branch for a bare ODA/ODIF document: size, resolution and orientation from
// the document itself.
#include <algorithm>

#include "cals_document.h"
#include "document_bytes.h"

namespace {

using doc::Bytes;
using doc::cat;
using doc::Document;
using doc::el;

struct Read {
    int32_t result = 0;
    CalsHeader desc{};
};

Read readBare(const Bytes &document)
{
    memkern::setFile("bare.oda", document);
    doc::OpenFile f("bare.oda");
    Read r;
    r.result = calsIdentify(f.handle, &r.desc);
    return r;
}

// A document whose fourth layout object holds the payload right after the first 8 bytes that the
// walk reads (and does not scan).
Bytes withFourthObject(const Bytes &payload)
{
    Document d;
    d.layouts.push_back(el(0xA2, {0x02, 0x01, 0x02}));
    bool longForm = payload.size() > 100;
    Bytes unscanned =
        longForm ? Bytes{0x02, 0x01, 0x03, 0x31} : Bytes{0x02, 0x01, 0x03, 0x31, 0, 0};
    d.layouts.push_back(
        el(0xA2, cat({unscanned, payload}), longForm ? doc::Form::Long2 : doc::Form::Short));
    return d.build();
}

class Bare : public doc::Test {};

TEST_F(Bare, FourthLayoutObjectSetsOrientationAndDensity)
{
    const Bytes a6{0xA6, 0x0A};
    const struct {
        const char *name;
        Bytes payload;
        uint32_t flags;
        int32_t resolution;
    } cases[] = {
        {"both angles", cat({a6, {0x80, 0x01, 0x01, 0x81, 0x01, 0x03}}), FAX_ORIENT_90_270, 200},
        {"second angle alone", cat({a6, {0x81, 0x01, 0x03}}), FAX_ORIENT_0_270, 200},
        {"first angle alone", cat({a6, {0x80, 0x01, 0x02}}), FAX_ORIENT_180_90, 200},
        {"angles without A6", {0x80, 0x01, 0x02, 0x81, 0x01, 0x03}, FAX_ORIENT_90_270, 200},
        {"A6 without angles", a6, 0, 200},
        {"angle before A6 ignored", cat({{0x80, 0x01, 0x02}, a6, {0x81, 0x01, 0x01}}), 0, 200},
        {"270 and 90", cat({a6, {0xA1, 0x06, 0x80, 0x01, 0x03, 0x81, 0x01, 0x01}}),
         FAX_ORIENT_270_90, 200},
        {"other first code is 270", cat({a6, {0x80, 0x01, 0x07, 0x81, 0x01, 0x03}}),
         FAX_ORIENT_270_270, 200},
        {"last pair decides",
         cat({a6, {0x80, 0x01, 0x01, 0x81, 0x01, 0x01, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03}}),
         FAX_ORIENT_0_270, 200},
        {"density 3", cat({a6, {0xA0, 0x06, 0x02, 0x01, 0x03, 0x02, 0x01, 0x01}}), 0, 400},
        {"density 6", cat({a6, {0xA0, 0x06, 0x02, 0x01, 0x06}}), 0, 200},
        {"density 0", cat({a6, {0xA0, 0x06, 0x02, 0x01, 0x00}}), 0, 200},
        {"first density decides",
         cat({a6, {0xA0, 0x06, 0x02, 0x01, 0x05, 0xA0, 0x06, 0x02, 0x01, 0x02}}), 0, 240},
        {"density after one that says nothing",
         cat({a6, {0xA0, 0x06, 0x02, 0x01, 0x00, 0xA0, 0x06, 0x02, 0x01, 0x04}}), 0, 300},
        {"density without A6", {0xA0, 0x06, 0x02, 0x01, 0x03}, FAX_ORIENT_90_270, 200},
        {"density 1 among angles",
         cat({a6, {0x80, 0x01, 0x01, 0xA0, 0x06, 0x02, 0x01, 0x01, 0x81, 0x01, 0x03}}),
         FAX_ORIENT_90_270, 1200},
        {"at the end of a 256-byte content",
         cat({Bytes(243, 0x00),
              a6,
              {0x80, 0x01, 0x02, 0x81, 0x01, 0x01, 0xA0, 0x06, 0x02, 0x01, 0x02}}),
         FAX_ORIENT_180_90, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readBare(withFourthObject(c.payload));
        ASSERT_EQ(r.result, FLT_SUCCESS);
        EXPECT_EQ(r.desc.kind, CALS_KIND_BARE_ODA);
        EXPECT_EQ(r.desc.orientationFlags, c.flags);
        EXPECT_EQ(r.desc.resolution, c.resolution);
        EXPECT_EQ(r.desc.width, 900);
        EXPECT_EQ(r.desc.height, 700);
    }
}

TEST_F(Bare, SizeElementsOfTwoAndFourBytes)
{
    Document d;
    d.width = 0x1234;
    d.widthBytes = 2;
    d.height = 0x00012345;
    Read r = readBare(d.build());
    ASSERT_EQ(r.result, FLT_SUCCESS);
    EXPECT_EQ(r.desc.width, 0x1234);
    EXPECT_EQ(r.desc.height, 0x12345);
}

TEST_F(Bare, SizesWhoseBytesLookLikeElements)
{
    // 0x8002 and 0x8004 hold "80 02" and "80 04": bytes inside a size are not read as a width.
    for (uint32_t size : {0x8002u, 0x8004u, 0x00808004u}) {
        for (bool across : {true, false}) {
            Document d;
            (across ? d.width : d.height) = size;
            Read r = readBare(d.build());
            ASSERT_EQ(r.result, FLT_SUCCESS) << size;
            EXPECT_EQ(r.desc.width, (int32_t)d.width);
            EXPECT_EQ(r.desc.height, (int32_t)d.height);
        }
    }
}

TEST_F(Bare, DocumentsTheBranchRefuses)
{
    Bytes good = Document().build();
    Bytes notLong1 = good;
    notLong1[1] = 0x82;
    Bytes widthAlone = good;
    // The content attributes' width [0] and height [1]: turn the height's tag into [2].
    const Bytes width{0x80, 0x04, 0x00, 0x00, 0x03, 0x84, 0x81};
    auto at = std::search(widthAlone.begin(), widthAlone.end(), width.begin(), width.end());
    ASSERT_NE(at, widthAlone.end());
    at[6] = 0x82;
    Document noSize;
    noSize.width = 0;
    Document fourthNegative;
    fourthNegative.layouts.resize(4, el(0xA2, {0x02, 0x01, 0x00}));

    const struct {
        const char *name;
        Bytes document;
        int32_t result;
    } cases[] = {
        {"profile length not of form 81", notLong1, FLT_ERR_FORMAT},
        {"width not followed by the height", widthAlone, FLT_ERR_FORMAT},
        {"no width", noSize.build(), FLT_ERR_FORMAT},
        {"fourth object of 257 bytes to scan", withFourthObject(Bytes(257, 0x00)), FLT_ERR_FORMAT},
        {"fourth object ending within its first 8 bytes", fourthNegative.build(), FLT_ERR_FORMAT},
        {"cut within the layout objects", Bytes(good.begin(), good.begin() + 20), FLT_ERR_READ},
        {"element after the profile not a layout object", cat({{0xA0, 0x81, 0x00}, good}),
         FLT_ERR_FORMAT},
        {"window without the tiling marker, cut short",
         Bytes(good.begin(), good.begin() + (good.size() - 70)), FLT_ERR_READ},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(readBare(c.document).result, c.result) << c.name;
    }
    EXPECT_EQ(readBare(withFourthObject(Bytes(256, 0x00))).result, FLT_SUCCESS);
}

} // namespace
