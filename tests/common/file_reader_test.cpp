// The bounded reader: reads that count what arrived, and moves that never leave the file's
// 32-bit positions or go on from the wrong place after the kernel refused a seek.
#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <vector>

#include "file_reader.h"
#include "mem_kern.h"
#include "pavocals.h"
#include "pavokern.h"

namespace {

class Reader : public FakePlatformTest {
  protected:
    void SetUp() override
    {
        FakePlatformTest::SetUp();
        std::vector<uint8_t> bytes(100);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (uint8_t)i;
        memkern::setFile("in", bytes);
        file = KernOpen("in", KERN_OPEN_READ, KERN_PERM_READ);
    }
    void TearDown() override
    {
        KernClose(file);
        FakePlatformTest::TearDown();
    }
    int32_t file = KERN_NO_FILE;
};

TEST_F(Reader, ReadsAndMovesFromATrackedPosition)
{
    FileReader reader;
    ASSERT_EQ(readerStart(&reader, file, 10), FLT_SUCCESS);
    uint8_t bytes[8];
    ASSERT_EQ(readerNeed(&reader, bytes, 4), FLT_SUCCESS);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(readerTell(&reader), 14);
    ASSERT_EQ(readerSkip(&reader, -12), FLT_SUCCESS);
    ASSERT_EQ(readerNeed(&reader, bytes, 1), FLT_SUCCESS);
    EXPECT_EQ(bytes[0], 2);
    ASSERT_EQ(readerSeek(&reader, 96), FLT_SUCCESS);
    EXPECT_EQ(readerSome(&reader, bytes, 8), 4) << "up to the end of the file";
    EXPECT_EQ(readerTell(&reader), 100);
    EXPECT_EQ(memkern::position(file), readerTell(&reader));
}

TEST_F(Reader, AReadIntoTheEndOfTheFileIsShort)
{
    FileReader reader;
    ASSERT_EQ(readerStart(&reader, file, 95), FLT_SUCCESS);
    uint8_t bytes[8];
    EXPECT_EQ(readerNeed(&reader, bytes, 8), FLT_ERR_READ);
    ASSERT_EQ(readerSeek(&reader, 200), FLT_SUCCESS) << "past the end, as the kernel allows";
    EXPECT_EQ(readerSome(&reader, bytes, 8), 0);
    EXPECT_EQ(readerNeed(&reader, bytes, 1), FLT_ERR_READ);
}

TEST_F(Reader, MovesOutsideThe32BitPositionsAreRefused)
{
    FileReader reader;
    ASSERT_EQ(readerStart(&reader, file, 50), FLT_SUCCESS);
    const int64_t offsets[] = {-51, (int64_t)INT32_MAX - 49, -(int64_t)UINT32_MAX, INT64_MAX / 2};
    for (int64_t offset : offsets) {
        EXPECT_EQ(readerSkip(&reader, offset), FLT_ERR_FORMAT) << offset;
        EXPECT_EQ(readerTell(&reader), 50) << "the reader stays where it was";
    }
    EXPECT_EQ(readerSeek(&reader, -1), FLT_ERR_FORMAT);
    EXPECT_EQ(readerSkip(&reader, -50), FLT_SUCCESS);
    EXPECT_EQ(readerStart(&reader, file, (int64_t)INT32_MAX + 1), FLT_ERR_FORMAT);
}

TEST(ReaderOfNoFile, ASeekTheKernelRefusesIsAFailedRead)
{
    memkern::reset();
    FileReader reader;
    EXPECT_EQ(readerStart(&reader, 12345, 0), FLT_ERR_READ);
    uint8_t byte;
    EXPECT_EQ(readerSome(&reader, &byte, 1), 0);
    EXPECT_EQ(memkern::counts().badHandles, 2) << "both calls reached the kernel";
    memkern::reset();
}

} // namespace
