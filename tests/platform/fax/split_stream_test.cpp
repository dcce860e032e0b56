// A large image's stream coded on two threads (the changes handed between them through a ring
// of rows) gives what one thread gives, byte for byte, and stops cleanly when the file fails
// under it.
#include <gtest/gtest.h>

#include <string>

#include "codec_files.h"
#include "fax_io.h"

using namespace codectest;

namespace {

class SplitStream : public CodecTest {
  protected:
    // Large enough to be split (32 Mpixel), with many more rows than the ring holds.
    static testimg::Image &drawing()
    {
        static testimg::Image image = testimg::lineDrawing(8192, 4096, 7);
        return image;
    }
};

constexpr uint32_t kDefault = 0, kOneThread = 1;

// The second thread finds every row's changes, and the stream is the one a single thread codes,
// into a file or a host's sink.
TEST_F(SplitStream, CodesAsOneThreadDoes)
{
    testimg::Image &image = drawing();
    int32_t split = 0, single = 0;
    const uint64_t before = fax::rowsFoundAside();
    const std::vector<uint8_t> stream = encodeStream(image, &split, kDefault);
    EXPECT_EQ(split, FAX_OK);
    EXPECT_EQ(fax::rowsFoundAside() - before, (uint64_t)image.height);
    EXPECT_EQ(encodeStream(image, &single, kOneThread), stream);
    EXPECT_EQ(single, FAX_OK);
    EXPECT_EQ(fax::rowsFoundAside() - before, (uint64_t)image.height);
    // The same into a host's sink.
    EXPECT_EQ(encodeBytes(image, &split, kDefault), stream);
    EXPECT_EQ(split, FAX_OK);
    EXPECT_EQ(fax::rowsFoundAside() - before, 2 * (uint64_t)image.height);

    testimg::Image out;
    EXPECT_EQ(decodeStream(stream, image.width, image.height, out, 0, kDefault), FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
}

// A write that fails while the other thread is still finding changes ends the encode with the
// write's code, the other thread stopped and joined.
TEST_F(SplitStream, FailedWritesStopBothThreads)
{
    testimg::Image &image = drawing();
    const std::vector<uint8_t> stream = encodeStream(image);
    // Three writes of the encoder's buffer.
    ASSERT_GT(stream.size(), 2u * 64 * 1024);
    for (int k : {1, 2}) {
        SCOPED_TRACE("failing write " + std::to_string(k));
        memkern::shortWrite(k);
        int32_t result = 0;
        encodeStream(image, &result, kDefault);
        memkern::shortWrite(0);
        EXPECT_EQ(result, FAX_ERR_WRITE);
    }
}

// Without room for the ring, the stream is coded whole on one thread, not refused; the
// allocations before it, those of a one-thread encode, give their code as ever.
TEST_F(SplitStream, NoRoomForTheRingCodesOnOneThread)
{
    testimg::Image &image = drawing();
    const int before = memkern::counts().allocations;
    const std::vector<uint8_t> stream = encodeStream(image, nullptr, kOneThread);
    const int single = memkern::counts().allocations - before;
    ASSERT_GT(single, 0);
    for (int k = 1; k <= single + 1; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        const uint64_t aside = fax::rowsFoundAside();
        int32_t encoded = 0;
        memkern::failAllocation(k);
        const std::vector<uint8_t> again = encodeStream(image, &encoded, kDefault);
        memkern::failAllocation(0);
        if (k <= single) {
            EXPECT_EQ(encoded, FAX_ERR_NO_MEMORY);
        } else {
            // The ring's.
            EXPECT_EQ(encoded, FAX_OK);
            EXPECT_TRUE(again == stream);
            EXPECT_EQ(fax::rowsFoundAside(), aside);
        }
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
}

} // namespace
