// A large image's stream coded on two threads (the changes handed between them through a ring
// of rows) gives what one thread gives, byte for byte and pixel for pixel, whole, cut short or
// damaged, and stops cleanly when the file fails under it.
#include <gtest/gtest.h>

#include <string>

#include "codec_files.h"

using namespace codectest;

namespace {

class SplitStream : public ::testing::Test {
  protected:
    void SetUp() override { memkern::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(memkern::liveAllocations(), 0);
        EXPECT_EQ(memkern::counts().badFrees, 0);
        EXPECT_EQ(memkern::openHandles(), 0);
    }
    // Large enough to be split (32 Mpixel), with many more rows than the ring holds.
    static testimg::Image &drawing()
    {
        static testimg::Image image = testimg::lineDrawing(8192, 4096, 7);
        return image;
    }
};

constexpr uint32_t kDefault = 0, kOneThread = 1;

TEST_F(SplitStream, CodesAsOneThreadDoes)
{
    testimg::Image &image = drawing();
    int32_t split = 0, single = 0;
    const std::vector<uint8_t> stream = encodeStream(image, &split, kDefault);
    EXPECT_EQ(split, FAX_OK);
    EXPECT_EQ(encodeStream(image, &single, kOneThread), stream);
    EXPECT_EQ(single, FAX_OK);

    testimg::Image out;
    EXPECT_EQ(decodeStream(stream, image.width, image.height, out, 0, kDefault), FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
}

// The rows the decode keeps, and the white after them, do not depend on the thread that writes
// the pixels: a cut inside the first rows, past the ring's first round, and near the end, and a
// zeroed stretch in the middle.
TEST_F(SplitStream, DamagedStreamsKeepWhatOneThreadKeeps)
{
    testimg::Image &image = drawing();
    const std::vector<uint8_t> stream = encodeStream(image);
    std::vector<uint8_t> zeroed = stream;
    for (size_t k = 0; k < 4; ++k)
        zeroed[zeroed.size() / 2 + k] = 0;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"cut in the first rows", {stream.begin(), stream.begin() + 200}},
        {"cut at a third", {stream.begin(), stream.begin() + stream.size() / 3}},
        {"cut at two thirds", {stream.begin(), stream.begin() + stream.size() * 2 / 3}},
        {"zeroed in the middle", zeroed},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        testimg::Image split, single;
        const int32_t splitResult =
            decodeStream(bytes, image.width, image.height, split, 0, kDefault);
        const int32_t singleResult =
            decodeStream(bytes, image.width, image.height, single, 0, kOneThread);
        EXPECT_EQ(splitResult, singleResult);
        EXPECT_EQ(splitResult, FAX_INCOMPLETE);
        EXPECT_TRUE(split.bits == single.bits);
    }
}

// A write that fails while the other thread is still finding changes ends the encode with the
// write's code, the other thread stopped and joined; a failed read ends the decode likewise.
TEST_F(SplitStream, FileFailuresStopBothThreads)
{
    testimg::Image &image = drawing();
    const std::vector<uint8_t> stream = encodeStream(image);
    // Three writes of the encoder's buffer; reads of 4 KiB, then each twice the last.
    ASSERT_GT(stream.size(), 2u * 64 * 1024);
    for (int k : {1, 2}) {
        SCOPED_TRACE("failing write " + std::to_string(k));
        memkern::shortWrite(k);
        int32_t result = 0;
        encodeStream(image, &result, kDefault);
        memkern::shortWrite(0);
        EXPECT_EQ(result, FAX_ERR_WRITE);
    }
    for (int k : {1, 3, 5}) {
        SCOPED_TRACE("failing read " + std::to_string(k));
        memkern::shortRead(k);
        testimg::Image out;
        EXPECT_EQ(decodeStream(stream, image.width, image.height, out, 0, kDefault), FAX_ERR_READ);
        memkern::shortRead(0);
    }
}

// Without room for the ring, the stream is coded on one thread, not refused; the allocations
// before it give their code as ever.
TEST_F(SplitStream, NoRoomForTheRingCodesOnOneThread)
{
    testimg::Image &image = drawing();
    const std::vector<uint8_t> stream = encodeStream(image);
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        memkern::failAllocation(k);
        testimg::Image out;
        const int32_t decoded = decodeStream(stream, image.width, image.height, out);
        int32_t encoded = 0;
        memkern::failAllocation(k);
        const std::vector<uint8_t> again = encodeStream(image, &encoded);
        memkern::failAllocation(0);
        EXPECT_TRUE(decoded == FAX_ERR_NO_MEMORY || (decoded == FAX_OK && out.samePixels(image)));
        EXPECT_TRUE(encoded == FAX_ERR_NO_MEMORY || (encoded == FAX_OK && again == stream));
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
}

} // namespace
