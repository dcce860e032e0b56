// The byte services: a stream decoded from bytes in memory reads nothing past them and keeps
// what the file decode keeps; a stream coded into a host's sink is the file's stream, and a sink
// that stops the encode ends it with FAX_ERR_WRITE.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "codec_files.h"

using namespace codectest;

namespace {

class Bytes : public CodecTest {};

// Bytes that end where a page the process may not read begins: a read past them faults.
class GuardedBytes {
  public:
    explicit GuardedBytes(const std::vector<uint8_t> &bytes)
    {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        dataPages_ = (bytes.size() + page - 1) / page * page;
        mapped_ = dataPages_ + page;
        void *at =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        base_ = static_cast<uint8_t *>(at);
        mprotect(base_ + dataPages_, page, PROT_NONE);
        data_ = base_ + dataPages_ - bytes.size();
        if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
        size_ = (uint32_t)bytes.size();
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    ~GuardedBytes()
    {
        if (base_) munmap(base_, mapped_);
    }
    const uint8_t *data() const { return data_; }
    uint32_t size() const { return size_; }

  private:
    uint8_t *base_ = nullptr, *data_ = nullptr;
    size_t dataPages_ = 0, mapped_ = 0;
    uint32_t size_ = 0;
};

// A cut range gives FAX_INCOMPLETE and the rows the file decode of the same cut gives, reading
// nothing past its end; whole, the range decodes to the image, whatever follows it.
TEST_F(Bytes, DecodesWithinTheRangeAsTheFileDecodeDoes)
{
    testimg::Image image = testimg::lineDrawing(1728, 400, 3);
    const std::vector<uint8_t> stream = encodeStream(image);
    ASSERT_GT(stream.size(), 100u);
    const std::vector<std::pair<std::string, size_t>> cuts = {
        {"empty", 0},
        {"one byte", 1},
        {"cut at a third", stream.size() / 3},
        {"the end-of-facsimile-block cut off", stream.size() - 3},
        {"whole", stream.size()},
    };
    for (const auto &[name, size] : cuts) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + (ptrdiff_t)size);
        GuardedBytes guarded(cut);
        ASSERT_TRUE(size == 0 || guarded.data());
        testimg::Image fromBytes = testimg::blank(image.width, image.height);
        RasterDesc raster = fromBytes.raster();
        const FaxImageDesc desc = describe(image.width, image.height);
        const int32_t result = FaxDecodeBytes(guarded.data(), guarded.size(), &desc, &raster, 0);
        EXPECT_EQ(raster.codecResult, result);
        testimg::Image fromFile;
        EXPECT_EQ(result, decodeStream(cut, image.width, image.height, fromFile));
        EXPECT_TRUE(fromBytes.bits == fromFile.bits);
        // The stream's end-of-facsimile-block is not needed once every row is in.
        const bool whole = size + 3 >= stream.size();
        EXPECT_EQ(result, whole ? FAX_OK : FAX_INCOMPLETE);
        if (whole) {
            EXPECT_TRUE(fromBytes.samePixels(image));
        }
    }
    // Bytes after the stream are not the image's.
    std::vector<uint8_t> followed = stream;
    followed.insert(followed.end(), 64, 0xFF);
    testimg::Image out;
    EXPECT_EQ(decodeBytes(followed, image.width, image.height, out), FAX_OK);
    EXPECT_TRUE(out.samePixels(image));
}

// The sink gets the file's stream in pieces of at most 64 KiB; a sink that stops at its first,
// second or third piece ends the encode with FAX_ERR_WRITE and is not called again, on one
// thread or two.
TEST_F(Bytes, EncodesIntoTheSinkUntilItStops)
{
    testimg::Image image = testimg::noise(4000, 600, 5);
    const std::vector<uint8_t> stream = encodeStream(image);
    ASSERT_GT(stream.size(), 3u * 64 * 1024);
    struct Sink {
        int stopAt = 0; // the piece refused; 0: none
        int calls = 0;
        size_t largest = 0;
        std::vector<uint8_t> bytes;
    };
    auto put = [](void *context, const uint8_t *data, uint32_t size) -> int32_t {
        Sink &sink = *static_cast<Sink *>(context);
        ++sink.calls;
        sink.largest = std::max<size_t>(sink.largest, size);
        if (sink.calls == sink.stopAt) return 0;
        sink.bytes.insert(sink.bytes.end(), data, data + size);
        return 1;
    };
    const RasterDesc raster = image.raster();
    for (uint32_t workers : {0u, 1u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        Sink whole;
        EXPECT_EQ(FaxEncodeBytes(&raster, put, &whole, workers), FAX_OK);
        EXPECT_EQ(whole.bytes, stream);
        EXPECT_LE(whole.largest, 64u * 1024);
        for (int stopAt : {1, 2, 3}) {
            SCOPED_TRACE("stopping at piece " + std::to_string(stopAt));
            Sink stopping;
            stopping.stopAt = stopAt;
            EXPECT_EQ(FaxEncodeBytes(&raster, put, &stopping, workers), FAX_ERR_WRITE);
            EXPECT_EQ(stopping.calls, stopAt);
        }
    }
}

TEST_F(Bytes, RefusesWhatItCannotUse)
{
    testimg::Image image = testimg::textPage(300, 40, 2);
    const std::vector<uint8_t> stream = encodeStream(image);
    RasterDesc raster = image.raster();
    const FaxImageDesc desc = describe(image.width, image.height);
    auto put = [](void *, const uint8_t *, uint32_t) -> int32_t { return 1; };
    EXPECT_EQ(FaxEncodeBytes(&raster, nullptr, nullptr, 1), FAX_ERR_WRITE);
    EXPECT_EQ(FaxEncodeBytes(nullptr, put, nullptr, 1), FAX_ERR_RASTER);
    EXPECT_EQ(FaxDecodeBytes(nullptr, 10, &desc, &raster, 0), FAX_ERR_READ);
    EXPECT_EQ(FaxDecodeBytes(stream.data(), (uint32_t)stream.size(), nullptr, &raster, 0),
              FAX_ERR_RASTER);
    RasterDesc narrow = raster;
    narrow.bytesPerLine = 10;
    EXPECT_EQ(FaxDecodeBytes(stream.data(), (uint32_t)stream.size(), &desc, &narrow, 0),
              FAX_ERR_RASTER);
    // Each allocation failing in turn gives FAX_ERR_NO_MEMORY and leaves nothing allocated.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k));
        memkern::failAllocation(k);
        testimg::Image out;
        const int32_t decoded = decodeBytes(stream, image.width, image.height, out);
        memkern::failAllocation(k);
        int32_t encoded = 0;
        encodeBytes(image, &encoded, 1);
        memkern::failAllocation(0);
        EXPECT_TRUE(decoded == FAX_ERR_NO_MEMORY || (k > 2 && decoded == FAX_OK));
        EXPECT_EQ(encoded, FAX_ERR_NO_MEMORY);
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
}

} // namespace
