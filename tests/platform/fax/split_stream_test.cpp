// A large image's stream coded or decoded on two threads (the changes handed between them
// through a ring of rows) gives what one thread gives, byte for byte and pixel for pixel, whole,
// cut short or damaged, and stops cleanly when the file fails under it.
#include <gtest/gtest.h>

#include <algorithm>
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

// A host's default splits a large encode; a decode splits only when asked for two workers.
constexpr uint32_t kDefault = 0, kOneThread = 1, kTwoThreads = 2;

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
}

// The second thread writes every row's pixels, and they are the image's, decoded from a file or
// from bytes; one worker, and the host's default, keep the decode on the caller's thread.
TEST_F(SplitStream, DecodesAsOneThreadDoes)
{
    testimg::Image &image = drawing();
    const std::vector<uint8_t> stream = encodeStream(image, nullptr, kOneThread);
    const uint64_t before = fax::rowsWrittenAside();
    testimg::Image out;
    EXPECT_EQ(decodeStream(stream, image.width, image.height, out, 0, kTwoThreads), FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
    EXPECT_EQ(fax::rowsWrittenAside() - before, (uint64_t)image.height);
    EXPECT_EQ(decodeBytes(stream, image.width, image.height, out, kTwoThreads), FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
    EXPECT_EQ(fax::rowsWrittenAside() - before, 2 * (uint64_t)image.height);

    for (uint32_t workers : {kOneThread, kDefault}) {
        EXPECT_EQ(decodeStream(stream, image.width, image.height, out, 0, workers), FAX_OK);
        EXPECT_TRUE(out.samePixels(image));
        EXPECT_EQ(decodeBytes(stream, image.width, image.height, out, workers), FAX_OK);
        EXPECT_TRUE(out.samePixels(image));
        EXPECT_EQ(fax::rowsWrittenAside() - before, 2 * (uint64_t)image.height) << workers;
    }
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
        testimg::Image split, single, fromBytes;
        const int32_t singleResult =
            decodeStream(bytes, image.width, image.height, single, 0, kOneThread);
        EXPECT_EQ(singleResult, FAX_INCOMPLETE);
        uint64_t mark = fax::rowsWrittenAside();
        EXPECT_EQ(decodeStream(bytes, image.width, image.height, split, 0, kTwoThreads),
                  singleResult);
        EXPECT_TRUE(split.bits == single.bits);
        const uint64_t written = fax::rowsWrittenAside() - mark;
        mark = fax::rowsWrittenAside();
        EXPECT_EQ(decodeBytes(bytes, image.width, image.height, fromBytes, kTwoThreads),
                  singleResult);
        EXPECT_TRUE(fromBytes.bits == single.bits);
        EXPECT_EQ(fax::rowsWrittenAside() - mark, written);
        // The rows after those the second thread wrote are the white of a stream cut short.
        ASSERT_GT(written, 0u);
        ASSERT_LT(written, (uint64_t)image.height);
        EXPECT_TRUE(std::all_of(single.bits.begin() + (ptrdiff_t)(written * single.bytesPerLine),
                                single.bits.end(), [](uint8_t b) { return b == 0; }));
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
        EXPECT_EQ(decodeStream(stream, image.width, image.height, out, 0, kTwoThreads),
                  FAX_ERR_READ);
        memkern::shortRead(0);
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

// Likewise for a decode from a file or from bytes: its one-thread allocations fail with their
// code, and the ring's, the last a split decode makes, leaves the image decoded whole on the
// caller's thread.
TEST_F(SplitStream, NoRoomForTheRingDecodesOnOneThread)
{
    testimg::Image &image = drawing();
    const std::vector<uint8_t> stream = encodeStream(image, nullptr, kOneThread);
    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from bytes");
        auto decode = [&](testimg::Image &out) {
            return fromFile ? decodeStream(stream, image.width, image.height, out, 0, kTwoThreads)
                            : decodeBytes(stream, image.width, image.height, out, kTwoThreads);
        };
        testimg::Image out;
        int before = memkern::counts().allocations;
        if (fromFile)
            decodeStream(stream, image.width, image.height, out, 0, kOneThread);
        else
            decodeBytes(stream, image.width, image.height, out, kOneThread);
        const int single = memkern::counts().allocations - before;
        ASSERT_GT(single, 0);
        for (int k = 1; k <= single + 1; ++k) {
            SCOPED_TRACE("failing allocation " + std::to_string(k));
            const uint64_t aside = fax::rowsWrittenAside();
            before = memkern::counts().allocations;
            memkern::failAllocation(k);
            const int32_t decoded = decode(out);
            memkern::failAllocation(0);
            if (k <= single) {
                EXPECT_EQ(decoded, FAX_ERR_NO_MEMORY);
            } else {
                // The ring's, and no allocation after it.
                EXPECT_EQ(memkern::counts().allocations - before, single + 1);
                EXPECT_EQ(decoded, FAX_OK);
                EXPECT_TRUE(out.samePixels(image));
                EXPECT_EQ(fax::rowsWrittenAside(), aside);
            }
            EXPECT_EQ(memkern::liveAllocations(), 0);
        }
    }
}

} // namespace
