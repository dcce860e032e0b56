// Pieces deflated apart and joined: zlib inflates the joined stream to the pieces' bytes, for
// every end a piece's last block can have, on one worker and on several.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <libdeflate.h>
#include <pthread.h>
#include <random>
#include <thread>
#include <zlib.h>

#include "zlib_pieces.h"

namespace {

// Thread starts still allowed before the next is refused, as under a process limit; negative:
// every start allowed.
std::atomic<int> startsLeft{-1};

} // namespace

// Every thread this program starts comes through here, so that a test can refuse them.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*run)(void *), void *context) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    // RTLD_NEXT finds the definition after this one in the search order, the system's own; a
    // lookup by plain name could find this function again and recurse. The static makes the lookup
    // happen once.
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = startsLeft.load();
    // Takes one of the allowed starts. A failed exchange reloads left, so two threads starting at
    // once cannot both take the last one; a negative count skips the loop and stays as it is.
    while (left > 0 && !startsLeft.compare_exchange_weak(left, left - 1)) {
    }
    // left still holds the count from before the decrement. With startsLeft at 1 the first call
    // leaves 0 behind and goes on with left at 1; the next call loads 0 and is refused with
    // EAGAIN.
    if (left == 0) return EAGAIN;
    return real(thread, attributes, run, context);
}

namespace {

// Bytes of several characters: all white, sparse, runs, noise (stored blocks), one byte.
std::vector<uint8_t> pieceBytes(size_t index, size_t size)
{
    // Seeded by the index alone, so the same index and size give the same bytes again. The tests
    // build their expected bytes with one call and the piece itself with another.
    std::mt19937 random((uint32_t)index + 1);
    std::vector<uint8_t> bytes(size, 0xff);
    switch (index % 5) {
    case 0: break;
    case 1:
        // Steps of 1 to 300 bytes between the changed ones; the rest keep the 0xff they were
        // filled with.
        for (size_t i = 0; i < size; i += 1 + random() % 300)
            bytes[i] = (uint8_t)random();
        break;
    case 2:
        // Runs grow with the index: for index 2, three bytes of 0x00 and then six of 0xff, over
        // and over.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (i / (1 + index)) % 3 ? 0xff : 0x00;
        break;
    case 3:
        for (uint8_t &b : bytes)
            b = (uint8_t)random();
        break;
    // The size asked for is dropped here: index 4 gives 2 bytes, index 9 gives 1, index 14 gives
    // 3.
    default: bytes.resize(1 + index % 3); break;
    }
    return bytes;
}

std::vector<uint8_t> inflateAll(const std::vector<uint8_t> &stream, size_t expected)
{
    // One byte to spare, so that a stream holding one byte too many comes out longer than expected
    // and fails the caller's comparison; a longer excess makes uncompress fail for want of room.
    std::vector<uint8_t> out(expected + 1);
    uLongf size = (uLongf)out.size();
    // uncompress wants a whole zlib stream, so Z_OK also vouches for the two header bytes and the
    // Adler-32 at the end.
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), (uLong)stream.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(ZlibPieces, JoinedStreamsInflateToThePiecesBytes)
{
    for (int level : {1, 6, 12}) {
        SCOPED_TRACE("level " + std::to_string(level));
        libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
        ASSERT_NE(compressor, nullptr);
        // Many pieces, so that their final blocks end at every bit of a byte.
        std::vector<uint8_t> stream = {0x78, 0x9c}, all;
        const size_t pieces = 40;
        for (size_t i = 0; i < pieces; ++i) {
            // From 1000 bytes at index 0 to 109303 at index 39, except for the pieces that
            // pieceBytes cuts to a few bytes.
            std::vector<uint8_t> bytes = pieceBytes(i, 1000 + i * 2777);
            all.insert(all.end(), bytes.begin(), bytes.end());
            // With room for the bound the compressor cannot run out of output, which it would
            // report as size 0.
            std::vector<uint8_t> coded(libdeflate_deflate_compress_bound(compressor, bytes.size()));
            size_t size = libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(),
                                                      coded.data(), coded.size());
            ASSERT_GT(size, 0u);
            // The last piece keeps its final block, which ends the joined stream. In an earlier
            // piece that mark would make zlib stop there and take the next piece for the checksum.
            if (i + 1 < pieces) {
                ASSERT_TRUE(pavo::makeJoinable(coded, size, bytes.size())) << i;
            }
            stream.insert(stream.end(), coded.begin(), coded.begin() + (ptrdiff_t)size);
        }
        // The checksum is of the bytes before compression, over the pieces in order, and starts
        // from 1 as zlib's does.
        uint32_t adler = (uint32_t)adler32(1, all.data(), (uInt)all.size());
        // Highest byte first, the order zlib reads it in.
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.push_back((uint8_t)(adler >> shift));
        EXPECT_EQ(inflateAll(stream, all.size()), all);
        libdeflate_free_compressor(compressor);
    }
}

TEST(ZlibPieces, RefusesAStreamCutShortOrOfAnotherLength)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> bytes = pieceBytes(1, 100000);
    std::vector<uint8_t> coded(libdeflate_deflate_compress_bound(compressor, bytes.size()));
    size_t size = libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), coded.data(),
                                              coded.size());
    libdeflate_free_compressor(compressor);
    // A new copy and a new size for each call, so that no call sees what an earlier one did to
    // them.
    std::vector<uint8_t> copy = coded;
    size_t cut = size / 2;
    EXPECT_FALSE(pavo::makeJoinable(copy, cut, bytes.size()));
    copy = coded;
    size_t whole = size;
    // The stream is whole here, but one byte more is claimed than it inflates to.
    EXPECT_FALSE(pavo::makeJoinable(copy, whole, bytes.size() + 1));
    copy = coded;
    whole = size;
    // The same stream passes with its right length, so the refusals above come from the cut and
    // from the length.
    EXPECT_TRUE(pavo::makeJoinable(copy, whole, bytes.size()));
}

TEST(ZlibPieces, OneStreamInOrderOnOneWorkerAndOnMany)
{
    // Covers more workers than pieces (1 piece, 8 workers) as well as many pieces for each worker.
    for (size_t pieces : {1, 2, 37})
        for (uint32_t workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(pieces) + " pieces, " + std::to_string(workers) +
                         " workers");
            std::vector<uint8_t> all, stream;
            for (size_t i = 0; i < pieces; ++i) {
                std::vector<uint8_t> bytes = pieceBytes(i, 5000 + i * 901);
                all.insert(all.end(), bytes.begin(), bytes.end());
            }
            pavo::DeflateSettings settings;
            settings.workers = workers;
            pavo::Problem problem = pavo::deflatePieces(
                pieces,
                [](size_t i, std::vector<uint8_t> &bytes) {
                    // Must use the same size formula as the loop above, or the streams differ. It
                    // captures nothing, so it may run on several threads at once.
                    bytes = pieceBytes(i, 5000 + i * 901);
                },
                [&](const uint8_t *data, size_t size) {
                    // Appends without a lock and in the order of the calls, so the test counts on
                    // the pieces being delivered one at a time and in sequence.
                    stream.insert(stream.end(), data, data + size);
                    return true;
                },
                settings);
            ASSERT_EQ(problem, "");
            // stream started empty, so the zlib header and the checksum have to come from
            // deflatePieces too.
            EXPECT_EQ(inflateAll(stream, all.size()), all);
        }
}

TEST(ZlibPieces, FewerThreadsStartedAndTheStreamIsStillWhole)
{
    // None, one or two of the four workers' threads start; with none, the caller codes.
    for (int starts : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(starts) + " threads started");
        const size_t pieces = 23;
        std::vector<uint8_t> all, stream;
        for (size_t i = 0; i < pieces; ++i) {
            std::vector<uint8_t> bytes = pieceBytes(i, 3000 + i * 517);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        pavo::DeflateSettings settings;
        settings.workers = 4;
        const std::thread::id caller = std::this_thread::get_id();
        bool takenHere = true;
        // Set just before the call, so that the starts counted are those made inside it.
        startsLeft = starts;
        pavo::Problem problem = pavo::deflatePieces(
            pieces,
            [](size_t i, std::vector<uint8_t> &bytes) { bytes = pieceBytes(i, 3000 + i * 517); },
            [&](const uint8_t *data, size_t size) {
                // Once false it stays false: a single delivery on another thread is enough to fail
                // the test.
                takenHere = takenHere && std::this_thread::get_id() == caller;
                stream.insert(stream.end(), data, data + size);
                return true;
            },
            settings);
        // Each start allowed was taken, and the next refused.
        EXPECT_EQ(startsLeft.exchange(-1), 0);
        ASSERT_EQ(problem, "");
        EXPECT_TRUE(takenHere);
        EXPECT_EQ(inflateAll(stream, all.size()), all);
    }
}

TEST(ZlibPieces, AFailedWriteStopsTheWork)
{
    pavo::DeflateSettings settings;
    settings.workers = 4;
    size_t taken = 0;
    pavo::Problem problem = pavo::deflatePieces(
        100, [](size_t i, std::vector<uint8_t> &bytes) { bytes = pieceBytes(i, 20000); },
        [&](const uint8_t *, size_t) { return ++taken < 3; }, settings);
    EXPECT_NE(problem, "");
    // The third write returned false, and no further one followed it, although 100 pieces and four
    // workers were at hand.
    EXPECT_EQ(taken, 3u);
}

} // namespace
