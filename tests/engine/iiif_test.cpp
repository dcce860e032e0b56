// The IIIF requests of level 2 against each kind of file, for stored and turned pages: the size
// of every answer, its pixels against the box means of the page decoded to PBM (turned upright),
// and the statuses of what is malformed, not done, or about no such page.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <png.h>
#include <sstream>
#include <thread>

#include "convert.h"
#include "iiif.h"
#include "real_module.h"
#include "test_images.h"

namespace {

using namespace pavo;

// A decoded answer: grey levels, 0 black to 255 white.
struct Grey {
    // One byte for each pixel, rows without padding. 0 x 0 stands for an answer that could not be
    // decoded.
    int32_t width = 0, height = 0;
    std::vector<uint8_t> levels;
    uint8_t at(int32_t x, int32_t y) const { return levels[(size_t)y * width + x]; }
};

Grey decodePng(const std::string &bytes)
{
    png_image image{};
    // libpng refuses the struct unless the version is set first.
    image.version = PNG_IMAGE_VERSION;
    Grey grey;
    // The empty result makes the callers' size checks fail, so a broken answer cannot pass for a
    // picture.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return grey;
    // Asks for 8-bit grey whatever the file holds, so answers of 1 bit come out as 0 and 255.
    // PNG_IMAGE_SIZE below depends on this format and has to come after it.
    image.format = PNG_FORMAT_GRAY;
    grey.levels.resize(PNG_IMAGE_SIZE(image));
    // The 0 asks for rows packed tightly, as at() expects them; no background is given, as there
    // is no alpha to remove.
    if (!png_image_finish_read(&image, nullptr, grey.levels.data(), 0, nullptr)) return {};
    grey.width = (int32_t)image.width;
    grey.height = (int32_t)image.height;
    return grey;
}

// The bit depth of a PNG, from its header.
int pngDepth(const std::string &bytes) { return bytes.size() > 24 ? (uint8_t)bytes[24] : 0; }

// A JPEG's size, from its first frame header.
std::pair<int32_t, int32_t> jpegSize(const std::string &bytes)
{
    // Starts after the two bytes of the start marker. The bound keeps the reads up to i + 8 inside
    // the data.
    for (size_t i = 2; i + 9 < bytes.size();) {
        // Not at a marker, so the segments cannot be followed any further; 0 x 0 fails the
        // caller's comparison.
        if ((uint8_t)bytes[i] != 0xFF) return {0, 0};
        const uint8_t marker = (uint8_t)bytes[i + 1];
        const size_t length = (uint8_t)bytes[i + 2] << 8 | (uint8_t)bytes[i + 3];
        // The baseline and the progressive frame header. The height comes first in it, at i + 5,
        // and the width after it, so the pair is built in the opposite order.
        if (marker == 0xC0 || marker == 0xC2)
            return {(uint8_t)bytes[i + 7] << 8 | (uint8_t)bytes[i + 8],
                    (uint8_t)bytes[i + 5] << 8 | (uint8_t)bytes[i + 6]};
        // The length counts its own two bytes but not the two of the marker, hence the 2 added.
        i += 2 + length;
    }
    return {0, 0};
}

// A raw PBM (P4), read by hand: true for black.
struct Pixels {
    // One entry for each pixel and no padding between rows, unlike the file.
    int32_t width = 0, height = 0;
    std::vector<bool> black;
    bool at(int32_t x, int32_t y) const { return black[(size_t)y * width + x]; }
};

Pixels readPbm(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    Pixels pixels;
    // Reads the next number of the header, passing over blanks and any comment lines, such as the
    // one the converter writes with the resolution.
    auto number = [&] {
        for (;;) {
            in >> std::ws;
            if (in.peek() != '#') break;
            std::string comment;
            std::getline(in, comment);
        }
        int32_t value = 0;
        in >> value;
        return value;
    };
    pixels.width = number();
    pixels.height = number();
    // Exactly one blank separates the height from the pixels. Skipping blanks in general could
    // swallow pixel bytes that happen to look like them, such as 0x20.
    in.get();
    // Rows end on a whole byte: 1300 pixels take 163 bytes, and the last 4 bits are no pixels, so
    // the inner loop stops at the width.
    const size_t rowBytes = ((size_t)pixels.width + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < pixels.height; ++y) {
        in.read(reinterpret_cast<char *>(row.data()), (std::streamsize)rowBytes);
        for (int32_t x = 0; x < pixels.width; ++x)
            pixels.black.push_back(row[(size_t)x / 8] & (0x80 >> (x % 8)));
    }
    return pixels;
}

// The share of white in the box of s x s at (bx, by) of the region, as a level rounded to
// nearest; boxes at the region's right and bottom edges hold fewer pixels.
uint8_t boxMean(const Pixels &page, int32_t rx, int32_t ry, int32_t rw, int32_t rh, int32_t s,
                int32_t bx, int32_t by)
{
    int64_t white = 0, count = 0;
    // The limits are the region's own, so a box at its edge does not take in pixels of the page
    // beyond it.
    for (int32_t y = by * s; y < std::min(rh, (by + 1) * s); ++y)
        for (int32_t x = bx * s; x < std::min(rw, (bx + 1) * s); ++x) {
            ++count;
            // at() is true for black, so black adds nothing.
            white += page.at(rx + x, ry + y) ? 0 : 1;
        }
    // Adding half the divisor rounds to nearest, halves upwards: of 4 pixels with 2 white, (2 *
    // 510 + 4) / 8 is 128; with 3 white, 1534 / 8 is 191.
    return (uint8_t)((white * 255 * 2 + count) / (2 * count));
}

struct Fixture {
    std::string path;
    Pixels upright; // the page decoded to PBM, turned upright
};

// A drawing of 1300 x 1100 (three tile columns and rows, the last ones partial) or another size
// in `kind`, stored in `perspective`.
Fixture makeFixture(const std::string &folder, Kind kind, int32_t perspective,
                    int32_t width = 1300, int32_t height = 1100)
{
    testimg::Image drawing = testimg::lineDrawing(width, height, 7);
    Bitmap image;
    // An empty text means that the bitmap was allocated.
    EXPECT_TRUE(allocateBitmap(image, drawing.width, drawing.height).empty());
    // Row by row, since the two images may pad their rows to different lengths; only the bytes
    // that hold pixels are copied.
    for (int32_t y = 0; y < drawing.height; ++y)
        std::memcpy(image.row(y), &drawing.bits[(size_t)y * drawing.bytesPerLine],
                    (size_t)(drawing.width + 7) / 8);
    image.resolution = Resolution::square(200);
    // The pixels stay as drawn; the perspective just records how they are to be turned to stand
    // upright.
    image.viewPerspective = perspective;
    Fixture fixture;
    // Kind and perspective are both in the name, so fixtures in one folder do not meet.
    fixture.path = folder + "/" + std::string(kindName(kind)) + "-" + std::to_string(perspective) +
                   std::string(kindInfo(kind).batchExtension);
    ConvertOptions options;
    EXPECT_EQ(convertImage(std::move(image), "drawing", {fixture.path}, kind, options).status,
              Outcome::Done);
    ConvertOptions upright;
    // The reference is turned by the converter on its way to PBM, and its box means are computed
    // here, pixel by pixel, apart from the service's answer.
    upright.autoOrient = true;
    const std::string pbm = fixture.path + ".pbm";
    EXPECT_EQ(convert({fixture.path}, {pbm}, Kind::Pbm, upright).status, Outcome::Done);
    fixture.upright = readPbm(pbm);
    return fixture;
}

// What the request should give in pixels: box means of s over the region, then mirrored and
// turned clockwise.
Grey expected(const Pixels &page, int32_t rx, int32_t ry, int32_t rw, int32_t rh, int32_t s,
              int32_t rotation, bool mirror)
{
    Grey boxes;
    // Rounded up, since the pixels left over at the right and bottom make a smaller box: 333
    // pixels at s = 2 give 167 boxes.
    boxes.width = (rw + s - 1) / s;
    boxes.height = (rh + s - 1) / s;
    for (int32_t y = 0; y < boxes.height; ++y)
        for (int32_t x = 0; x < boxes.width; ++x)
            boxes.levels.push_back(boxMean(page, rx, ry, rw, rh, s, x, y));
    // Mirrored before it is turned, the order IIIF sets for a rotation with "!". The other way
    // round, a quarter turn would give a different picture.
    if (mirror)
        for (int32_t y = 0; y < boxes.height; ++y)
            std::reverse(boxes.levels.begin() + (size_t)y * boxes.width,
                         boxes.levels.begin() + (size_t)(y + 1) * boxes.width);
    // One quarter turn at a time: 270 is three rounds, 0 is none.
    for (int32_t turn = 0; turn < rotation / 90; ++turn) {
        Grey turned;
        // A quarter turn swaps the sides. In the loop below, the pixel in the bottom left corner,
        // x = 0 and y = height - 1, lands in row 0 and column 0, the top left.
        turned.width = boxes.height;
        turned.height = boxes.width;
        turned.levels.resize(boxes.levels.size());
        // Clockwise: the left column becomes the top row.
        for (int32_t y = 0; y < boxes.height; ++y)
            for (int32_t x = 0; x < boxes.width; ++x)
                turned.levels[(size_t)x * turned.width + (boxes.height - 1 - y)] = boxes.at(x, y);
        boxes = std::move(turned);
    }
    return boxes;
}

class IiifKinds : public ::testing::TestWithParam<std::tuple<Kind, int32_t>> {};

// Requests whose pixels are box means of a whole s: the region, s, and what the request says.
struct BoxCase {
    std::string request;
    int32_t x, y, w, h; // the region, in the upright page
    int32_t s;
    int32_t rotation;
    bool mirror;
};

TEST_P(IiifKinds, AnswersGiveTheBoxMeansOfTheUprightPage)
{
    // The kind of file and the view perspective it is stored in.
    const auto [kind, perspective] = GetParam();
    const Fixture fixture = makeFixture(realmod::tempDir(), kind, perspective);
    // One service answers all the requests for this file, so later ones may draw on what earlier
    // ones left in its cache.
    auto service = iiif::makeService();
    const iiif::ImageFacts facts = iiif::describeImage(*service, fixture.path, 0);
    ASSERT_EQ(facts.status, 200) << facts.reason;
    // The facts are those of the upright page, so a page stored on its side shows its sides
    // swapped. The regions below are built from W and H for that reason, and not from 1300 and
    // 1100.
    ASSERT_EQ(facts.width, fixture.upright.width);
    ASSERT_EQ(facts.height, fixture.upright.height);
    const int32_t W = facts.width, H = facts.height;

    auto n = [](int64_t value) { return std::to_string(value); };
    // Rounded up as in expected(), so that the size asked for is that of whole boxes with a
    // smaller one at the edge.
    auto up = [](int32_t size, int32_t s) { return (size + s - 1) / s; };
    // The square region has the shorter side, 1100, and is centred on the longer one; 1100 / 100
    // gives the s of 11 in its row.
    const int32_t side = std::min(W, H);
    // s is the region's size over the size asked for: 300 x 200 at a height of 50 is s = 4, and
    // 333 wide to 167 is s = 2. A region reaching past the page is cut at its edge first, so the
    // tile at 1024 is W - 1024 wide.
    const BoxCase cases[] = {
        {"full/max/0/default.png", 0, 0, W, H, 1, 0, false},
        {"0,0,512,512/512,/0/default.png", 0, 0, 512, 512, 1, 0, false},
        {"512,512,512,512/512,512/0/gray.png", 512, 512, 512, 512, 1, 0, false},
        // The tiles at the right and bottom edges, at scale factors 1 and 2.
        {"1024,0,512,512/" + n(W - 1024) + ",/0/default.png", 1024, 0, W - 1024, 512, 1, 0, false},
        {"1024,1024,1024,1024/" + n(up(W - 1024, 2)) + ",/0/default.png", 1024, 1024, W - 1024,
         H - 1024, 2, 0, false},
        {"0,0,1024,1024/512,/0/default.png", 0, 0, 1024, 1024, 2, 0, false},
        {"full/pct:25/0/default.png", 0, 0, W, H, 4, 0, false},
        {"full/!" + n(up(W, 4)) + "," + n(up(H, 4)) + "/0/default.png", 0, 0, W, H, 4, 0, false},
        {"10,20,300,200/,50/0/default.png", 10, 20, 300, 200, 4, 0, false},
        {"square/100,100/0/default.png", (W - side) / 2, (H - side) / 2, side, side, 11, 0, false},
        {"pct:50,50,50,50/max/0/default.png", W / 2, H / 2, W - W / 2, H - H / 2, 1, 0, false},
        {"7,9,333,222/max/90/default.png", 7, 9, 333, 222, 1, 90, false},
        {"7,9,333,222/max/!0/default.png", 7, 9, 333, 222, 1, 0, true},
        {"7,9,333,222/167,/!270/default.png", 7, 9, 333, 222, 2, 270, true},
        {"full/pct:50/180/default.png", 0, 0, W, H, 2, 180, false},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.request);
        const iiif::Response response = iiif::answer(*service, fixture.path, 0, c.request);
        ASSERT_EQ(response.status, 200) << response.reason;
        EXPECT_EQ(response.contentType, "image/png");
        // A whole file must answer without a word about damage.
        EXPECT_TRUE(response.warnings.empty());
        const Grey got = decodePng(response.body);
        const Grey want = expected(fixture.upright, c.x, c.y, c.w, c.h, c.s, c.rotation, c.mirror);
        // The sizes are asserted before the levels are compared, so that the loop below cannot run
        // past the end of got.
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        // Even at s = 1, where the pixels are just black and white, default and gray answer with 8
        // bits. The depth is byte 24 of a PNG: 8 of signature, 8 of length and name, 4 each of
        // width and height.
        EXPECT_EQ(pngDepth(response.body), 8);
        // Counted and checked once, since a failure for each pixel would bury the request it
        // belongs to.
        int32_t wrong = 0;
        for (size_t i = 0; i < want.levels.size(); ++i)
            wrong += got.levels[i] != want.levels[i];
        EXPECT_EQ(wrong, 0);
    }

    // bitonal: 1 bit, black where the box mean is below mid-grey.
    const iiif::Response bitonal =
        iiif::answer(*service, fixture.path, 0, "0,0,1024,1024/512,/0/bitonal.png");
    ASSERT_EQ(bitonal.status, 200);
    EXPECT_EQ(pngDepth(bitonal.body), 1);
    const Grey levels = decodePng(bitonal.body);
    const Grey means = expected(fixture.upright, 0, 0, 1024, 1024, 2, 0, false);
    ASSERT_EQ(levels.levels.size(), means.levels.size());
    // A box half white has a mean of 128 after rounding and so comes out white; 127 is the
    // greatest level that turns black.
    for (size_t i = 0; i < means.levels.size(); ++i)
        ASSERT_EQ(levels.levels[i], means.levels[i] < 128 ? 0 : 255) << i;

    const iiif::Response jpeg = iiif::answer(*service, fixture.path, 0, "full/300,/90/default.jpg");
    ASSERT_EQ(jpeg.status, 200);
    EXPECT_EQ(jpeg.contentType, "image/jpeg");
    // Scaled first and turned after: 1300 x 1100 becomes 300 x 254, and the quarter turn makes
    // that 254 x 300. Only the size is compared, as JPEG does not keep the levels exactly.
    EXPECT_EQ(jpegSize(jpeg.body),
              std::make_pair((int32_t)std::lround(300.0 * H / W), 300));
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, IiifKinds,
    ::testing::Values(std::make_tuple(Kind::Cals1, 1), std::make_tuple(Kind::Cals2, 1),
                      std::make_tuple(Kind::TiledG4, 1), std::make_tuple(Kind::Cals1, 6),
                      std::make_tuple(Kind::Cals2, 8), std::make_tuple(Kind::Pbm, 1)),
    [](const auto &info) {
        // Test names may hold letters, digits and underscores, hence the underscore between the
        // kind and the perspective.
        return std::string(kindName(std::get<0>(info.param))) + "_" +
               std::to_string(std::get<1>(info.param));
    });

// The sizes of the forms that are no whole box: the width and height asked for, in proportion
// where one is left out, and within the bounds.
TEST(Iiif, SizesOfEveryForm)
{
    const std::string drawing = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";
    iiif::ServiceOptions options;
    // Greatest width, height and area, chosen a little above the drawing's 1200 x 800 so that
    // enlarging runs into them.
    options.bounds = {1500, 1000, 1200000};
    auto service = iiif::makeService(options);
    // The side left out follows the proportion, rounded to nearest: 500 wide gives 333.3, so 333,
    // and 333 high gives 499.5, so 500. With "!" the tighter side decides: 640,480 allows 0.533
    // across and 0.6 down, so 640 x 427. Under the area bound, ^max gives 1341 x 894, which is
    // 1198854 pixels.
    const struct {
        const char *request;
        int32_t width, height;
    } cases[] = {
        {"full/max/0/default.png", 1200, 800},
        {"full/^max/0/default.png", 1341, 894}, // the area bound
        {"full/500,/0/default.png", 500, 333},
        {"full/,333/0/default.png", 500, 333},
        {"full/640,480/0/default.png", 640, 480},
        {"full/!640,480/0/default.png", 640, 427},
        {"full/!6400,4800/0/default.png", 1200, 800},
        {"full/^!1400,850/0/default.png", 1275, 850},
        {"full/^1300,/0/default.png", 1300, 867},
        {"full/^pct:110/0/default.png", 1320, 880},
        {"full/pct:33.3/0/default.png", 400, 266},
        {"100,100,2000,2000/max/0/default.png", 1100, 700},
        {"full/max/90/default.png", 800, 1200},
        {"1199,799,1,1/max/0/default.png", 1, 1},
        {"square/max/270/default.png", 800, 800},
    };
    // Regions are cut at the page before they are scaled, so 2000 x 2000 from 100,100 is 1100 x
    // 700. Without "^" a larger box does not enlarge: !6400,4800 stays at 1200 x 800.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const iiif::Response response = iiif::answer(*service, drawing, 0, c.request);
        ASSERT_EQ(response.status, 200) << response.reason;
        const Grey got = decodePng(response.body);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
    }
}

TEST(Iiif, StatusesOfWhatCannotBeAnswered)
{
    const std::string drawing = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";
    iiif::ServiceOptions options;
    options.bounds = {1500, 1000, 1200000};
    auto service = iiif::makeService(options);
    // 400 is for what is malformed or out of range, 501 for what IIIF knows but this service does
    // not do, such as a turn by 45 degrees, color or tif. In the last row both apply, and the
    // malformed quality wins.
    const struct {
        const char *request;
        int32_t status;
    } cases[] = {
        {"full/max/0/default", 400},
        {"full/max/0/default.png/more", 400},
        {"full/max/0", 400},
        {"", 400},
        {"whole/max/0/default.png", 400},
        {"0,0,0,10/max/0/default.png", 400},
        {"0,0,-5,10/max/0/default.png", 400},
        {"0,0,10/max/0/default.png", 400},
        {"1200,0,10,10/max/0/default.png", 400},
        {"0,800,10,10/max/0/default.png", 400},
        {"pct:100,0,10,10/max/0/default.png", 400},
        {"pct:0,0,0.01,0.01/max/0/default.png", 400},
        {"pct:x,0,10,10/max/0/default.png", 400},
        {"full/full/0/default.png", 400},
        {"full/0,/0/default.png", 400},
        {"full/,0/0/default.png", 400},
        {"full/,/0/default.png", 400},
        {"full/pct:0/0/default.png", 400},
        {"full/!100,/0/default.png", 400},
        {"full/1201,/0/default.png", 400},
        {"full/,801/0/default.png", 400},
        {"full/1300,700/0/default.png", 400},
        {"full/pct:101/0/default.png", 400},
        {"full/^1600,/0/default.png", 400},  // above maxWidth
        {"full/^1400,1000/0/default.png", 400}, // above maxArea
        {"full/max/45/default.png", 501},
        {"full/max/22.5/default.png", 501},
        {"full/max/361/default.png", 400},
        {"full/max/-90/default.png", 400},
        {"full/max/x/default.png", 400},
        {"full/max/0/color.png", 501},
        {"full/max/0/grey.png", 400},
        {"full/max/0/default.tif", 501},
        {"full/max/0/default.webp", 501},
        {"full/max/0/default.bmp", 400},
        {"full/max/0/default.", 400},
        {"full%2Fmax/0/default.png", 400},
        {"full/max/0/default%2.png", 400},
        {"full/max/45/grey.png", 400},
    };
    // Some rows sit right at a limit: columns end at 1199, so a region from 1200 is empty; 1201
    // wide needs "^"; and ^1400,1000 is within both sides but has 1400000 pixels, above the area
    // of 1200000. In full%2Fmax the encoded slash separates nothing, which leaves a part too few.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const iiif::Response response = iiif::answer(*service, drawing, 0, c.request);
        EXPECT_EQ(response.status, c.status) << response.reason;
        // A refusal carries its reason apart from the body, which stays empty.
        EXPECT_TRUE(response.body.empty());
        EXPECT_FALSE(response.reason.empty());
    }
    // Percent-encoded parameters are decoded once.
    EXPECT_EQ(iiif::answer(*service, drawing, 0, "full/%21640%2C480/%210/default.png").status, 200);
    // Decoded once, %2521 becomes %21 and not "!", so the size is malformed. A second decoding
    // would accept it.
    EXPECT_EQ(iiif::answer(*service, drawing, 0, "full/%2521640,480/0/default.png").status, 400);

    // Pages count from 0 here and the drawing has one, so 1 is already past the end.
    EXPECT_EQ(iiif::answer(*service, drawing, 1, "full/max/0/default.png").status, 404);
    EXPECT_EQ(iiif::answer(*service, drawing, -1, "full/max/0/default.png").status, 404);
    EXPECT_EQ(iiif::answer(*service, drawing + ".none", 0, "full/max/0/default.png").status, 404);
    EXPECT_EQ(iiif::answerInfo(*service, drawing, 3, "http://x/y").status, 404);
    // A folder exists under this path but is no image, and it is answered like a missing file.
    EXPECT_EQ(iiif::answer(*service, std::string(PAVOCALS_SOURCE_DIR), 0, "full/max/0/default.png")
                  .status,
              404);
}

TEST(Iiif, InfoJsonSaysTheServiceAndItsTiles)
{
    const std::string drawing = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";
    auto service = iiif::makeService();
    // The id holds a quote, which must be escaped in the JSON, and an encoded slash, which must
    // stay encoded.
    const iiif::Response info = iiif::answerInfo(*service, drawing, 0, "https://h/i%2Fd\"x");
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(info.contentType, "application/ld+json");
    // Looks for parts of the text, so their order is left open. The sizes listed are the page at
    // factors 4 and 2: 1200 / 4 by 800 / 4, and 1200 / 2 by 800 / 2.
    for (const char *part :
         {"\"@context\": \"http://iiif.io/api/image/3/context.json\"", "\"id\": \"https://h/i%2Fd\\\"x\"",
          "\"type\": \"ImageService3\"", "\"profile\": \"level2\"", "\"width\": 1200",
          "\"height\": 800", "\"maxWidth\": ", "\"maxHeight\": ", "\"maxArea\": ",
          "{\"width\": 300, \"height\": 200}", "{\"width\": 600, \"height\": 400}",
          "\"scaleFactors\": [1, 2, 4]", "\"extraFeatures\": [\"mirroring\", \"sizeUpscaling\"]",
          "\"extraQualities\": [\"gray\", \"bitonal\"]"})
        EXPECT_NE(info.body.find(part), std::string::npos) << part << "\n" << info.body;
    // The factors double until one tile of 512 * s covers both sides. 512 fits at 1, while 513
    // needs 2; 8800 is more than 512 * 16 = 8192 and so needs 32.
    EXPECT_EQ(iiif::scaleFactors(512, 512), std::vector<int32_t>({1}));
    EXPECT_EQ(iiif::scaleFactors(513, 10), std::vector<int32_t>({1, 2}));
    EXPECT_EQ(iiif::scaleFactors(8800, 6800), std::vector<int32_t>({1, 2, 4, 8, 16, 32}));
}

// A stream cut short gives the rows it holds, white below, and a warning.
TEST(Iiif, ADamagedFileGivesItsRowsAndAWarning)
{
    const std::string folder = realmod::tempDir();
    const Fixture whole = makeFixture(folder, Kind::Cals1, 1);
    std::vector<uint8_t> bytes = realmod::readFile(whole.path);
    // The CALS header of 2048 bytes is kept whole; half of the coded data after it goes.
    bytes.resize(2048 + (bytes.size() - 2048) / 2);
    const std::string cut = folder + "/cut.cal";
    realmod::writeFile(cut, bytes);
    auto service = iiif::makeService();
    const iiif::Response response = iiif::answer(*service, cut, 0, "full/max/0/default.png");
    // Damage is no error for the service: the status is still 200, and the warning tells of the
    // loss.
    ASSERT_EQ(response.status, 200) << response.reason;
    ASSERT_EQ(response.warnings.size(), 1u);
    const Grey got = decodePng(response.body);
    ASSERT_EQ(got.width, whole.upright.width);
    // The first rows are the page's, the last white.
    for (int32_t x = 0; x < got.width; ++x) {
        // The first row was decoded before the cut and has to match the page; at full size a pixel
        // is just 0 or 255.
        ASSERT_EQ(got.at(x, 0), whole.upright.at(x, 0) ? 0 : 255);
        ASSERT_EQ(got.at(x, got.height - 1), 255);
    }
}

// Many callers at once on one service get what one caller alone gets.
TEST(Iiif, CallersAtOnceGetWhatOneGets)
{
    const std::string folder = realmod::tempDir();
    const Fixture fixture = makeFixture(folder, Kind::Cals2, 1);
    // Tiles that lie side by side, a corner, reduced ones and whole pages, so that the callers
    // share some of the file's pieces and compete for room with others.
    const std::vector<std::string> requests = {
        "0,0,512,512/512,/0/default.png", "512,0,512,512/512,/0/default.png",
        "1024,1024,276,76/276,/0/default.png", "0,0,1024,1024/512,/0/default.png",
        "full/325,/0/default.png", "full/max/90/bitonal.png"};
    std::vector<std::string> alone;
    {
        // A service of its own with the default cache gives the reference, and is gone before the
        // small one is made.
        auto service = iiif::makeService();
        for (const std::string &request : requests)
            alone.push_back(iiif::answer(*service, fixture.path, 0, request).body);
    }
    iiif::ServiceOptions small;
    small.cacheBytes = 200 << 10; // a few pieces: entries leave while others still use them
    auto service = iiif::makeService(small);
    std::vector<std::thread> callers;
    // One count for each thread, so they need no lock; the vector keeps its size while they run.
    std::vector<int32_t> wrong(8, 0);
    for (size_t t = 0; t < wrong.size(); ++t)
        callers.emplace_back([&, t] {
            // t is captured by value, as the loop moves on while the thread runs.
            for (size_t round = 0; round < 6; ++round) {
                // The callers start at different requests and go round: six rounds take each of
                // them through all six. Callers 0 and 6 ask for the same one at the same time, as
                // do 1 and 7.
                const size_t k = (t + round) % requests.size();
                // Counted here and checked by the main thread after the join, when no thread
                // writes any more.
                wrong[t] += iiif::answer(*service, fixture.path, 0, requests[k]).body != alone[k];
            }
        });
    for (std::thread &caller : callers)
        caller.join();
    for (int32_t count : wrong)
        EXPECT_EQ(count, 0);
}

} // namespace

namespace {

// A file that cannot be opened gives an empty text, which the callers notice through their own
// checks.
std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The static export: every tile of every scale factor where vips dzsave --layout iiif3 puts
// it, each the box means of the page upright, and the same pixels the service answers for its
// URL; the level in one tile also at full/w,h; info.json of level 0.
TEST(IiifExport, TilesAreTheBoxMeansOfThePageWhereTheLayoutPutsThem)
{
    // Sides odd at every scale factor (4101 x 1031: factors 1 to 16), and a page turned.
    for (auto [kind, perspective, width, height] :
         {std::make_tuple(Kind::Cals1, 1, 4101, 1031), std::make_tuple(Kind::Cals2, 8, 1300, 1100)}) {
        SCOPED_TRACE(std::string(kindName(kind)));
        const std::string folder = realmod::tempDir();
        const Fixture fixture = makeFixture(folder, kind, perspective, width, height);
        ConvertOptions options;
        // The folder's name is put straight after this, so the slash at the end belongs to it.
        options.baseUrl = "https://example.org/tiles/";
        const std::vector<Outcome> outcomes =
            convertIntoFolder(fixture.path, folder + "/site", Kind::Iiif, options);
        // The file has one page, so there is one outcome, and its first written path is the folder
        // of that page.
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_EQ(outcomes[0].status, Outcome::Done) << failureText(outcomes[0].failure);
        const std::string site = outcomes[0].written.at(0);
        const std::string name = std::filesystem::path(site).filename().string();
        const int32_t W = fixture.upright.width, H = fixture.upright.height;
        const std::vector<int32_t> factors = iiif::scaleFactors(W, H);
        std::string listed;
        for (int32_t s : factors)
            listed += (listed.empty() ? "" : ", ") + std::to_string(s);
        // The factor at which the page fits one tile: 16 for 4101 x 1031, since 512 * 8 = 4096 is
        // just short of the width. The one entry under sizes is the page at this factor, 257 x 65.
        const int32_t top = factors.back();

        const std::string info = fileText(site + "/info.json");
        const std::string parts[] = {
            "\"id\": \"https://example.org/tiles/" + name + "\"", "\"profile\": \"level0\"",
            "\"width\": " + std::to_string(W), "\"scaleFactors\": [" + listed + "]",
            "\"sizes\": [\n    {\"width\": " + std::to_string((W + top - 1) / top) +
                ", \"height\": " + std::to_string((H + top - 1) / top) + "}\n  ]"};
        // Checked as plain text, so the spacing and line breaks inside the parts must match the
        // writer's.
        for (const std::string &part : parts)
            EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;

        auto service = iiif::makeService();
        size_t files = 0, tiles = 0;
        // Tiles across times tiles down, both rounded up. For 4101 x 1031 that is 9 * 3, 5 * 2, 3
        // * 1, 2 * 1 and 1, so 43 in all.
        for (int32_t s : factors)
            tiles += (size_t)((W + 512 * s - 1) / (512 * s)) * (size_t)((H + 512 * s - 1) / (512 * s));
        for (int32_t s : factors)
            for (int32_t y = 0; y < H; y += 512 * s)
                for (int32_t x = 0; x < W; x += 512 * s) {
                    // The last tile of a row or column ends at the page's edge: at factor 1 the
                    // one at 4096,1024 is 5 x 7.
                    const int32_t w = std::min(512 * s, W - x), h = std::min(512 * s, H - y);
                    // Region, size, rotation and file name, with the width and height both written
                    // out. The same text serves as the path below the folder and as the request to
                    // the service, and the corner tile just named is
                    // 4096,1024,5,7/5,7/0/default.png.
                    const std::string url = std::to_string(x) + "," + std::to_string(y) + "," +
                                            std::to_string(w) + "," + std::to_string(h) + "/" +
                                            std::to_string((w + s - 1) / s) + "," +
                                            std::to_string((h + s - 1) / s) + "/0/default.png";
                    SCOPED_TRACE(url);
                    const std::string bytes = fileText(site + "/" + url);
                    // An empty text means that no file lies where the layout puts this tile.
                    ASSERT_FALSE(bytes.empty());
                    ++files;
                    // At factor 1 a box is one pixel, black or white, so one bit is enough; from 2
                    // on the means need grey levels.
                    EXPECT_EQ(pngDepth(bytes), s == 1 ? 1 : 8);
                    const Grey got = decodePng(bytes);
                    const Grey want = expected(fixture.upright, x, y, w, h, s, 0, false);
                    ASSERT_EQ(got.width, want.width);
                    ASSERT_EQ(got.height, want.height);
                    EXPECT_EQ(got.levels, want.levels);
                    // Compared after decoding, since the files need not be the same bytes: the
                    // service answers default.png with 8 bits where the export at factor 1 has 1.
                    EXPECT_EQ(decodePng(iiif::answer(*service, fixture.path, 0, url).body).levels,
                              got.levels);
                    // Turned and mirrored, as the service turns any answer.
                    std::string turned = url;
                    // The ten characters of "/0/default" occur once in the URL; the zeros of the
                    // region are not followed by that text.
                    turned.replace(turned.find("/0/default"), 10, "/!90/default");
                    EXPECT_EQ(decodePng(iiif::answer(*service, fixture.path, 0, turned).body).levels,
                              expected(fixture.upright, x, y, w, h, s, 90, true).levels);
                }
        // Together with the count of all files further down, this shows that the folder holds the
        // tiles expected and nothing besides.
        EXPECT_EQ(files, tiles);
        const std::string smallest =
            std::to_string((W + top - 1) / top) + "," + std::to_string((H + top - 1) / top);
        // The level that fits one tile is there under two names, its region and "full", with the
        // same bytes.
        EXPECT_EQ(fileText(site + "/full/" + smallest + "/0/default.png"),
                  fileText(site + "/0,0," + std::to_string(W) + "," + std::to_string(H) + "/" +
                           smallest + "/0/default.png"));
        // Folders are left out of the count, as the layout makes several for each tile.
        size_t all = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(site))
            all += entry.is_regular_file();
        EXPECT_EQ(all, files + 2); // full/ and info.json

        // Again without --force: refused, the folder kept; with it, replaced.
        Outcome again = convert({fixture.path}, {site}, Kind::Iiif, options);
        EXPECT_EQ(again.status, Outcome::Failed);
        // The refusal must come before anything is taken away, so info.json is still there.
        EXPECT_TRUE(std::filesystem::exists(site + "/info.json"));
        options.force = true;
        again = convert({fixture.path}, {site}, Kind::Iiif, options);
        EXPECT_EQ(again.status, Outcome::Done) << failureText(again.failure);
        // Entries starting with a dot, next to the page's folder, would be what the replacement
        // left lying about.
        size_t leftOver = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder + "/site"))
            leftOver += entry.path().filename().string()[0] == '.';
        EXPECT_EQ(leftOver, 0u);
    }
}

} // namespace
