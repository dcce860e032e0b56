// The kernel services over POSIX files, and the way the entry points open files through them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "pavocals.h"
#include "pavokern.h"
#include "real_module.h"
#include "test_images.h"

namespace {

using realmod::readFile;
using realmod::writeFile;

// Reads the mode bits instead of trying to open the file, because a privileged user could write
// whatever the mode says. A file that cannot be examined counts as not writable.
bool ownerMayWrite(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// Asks for creation but not for truncation, which the checks on existing files below rely on.
constexpr int32_t SAVE_FLAGS = KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE;

TEST(KernPosix, OpenFollowsItsFlags)
{
    std::string dir = realmod::tempDir();
    std::string missing = dir + "/missing";
    EXPECT_EQ(KernOpen(nullptr, KERN_OPEN_READ, KERN_PERM_READ), KERN_NO_FILE);
    EXPECT_EQ(KernOpen(missing.c_str(), KERN_OPEN_READ, KERN_PERM_READ), KERN_NO_FILE);
    EXPECT_EQ(KernOpen(missing.c_str(), KERN_OPEN_READ_WRITE, KERN_PERM_WRITE), KERN_NO_FILE);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "nothing is created without 0x100";

    // Read only: the handle reads but cannot write.
    std::string old = dir + "/old";
    writeFile(old, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    int32_t file = KernOpen(old.c_str(), KERN_OPEN_READ, KERN_PERM_READ);
    ASSERT_NE(file, KERN_NO_FILE);
    uint8_t two[2] = {0xEE, 0xEE};
    // Any result but a full write will do here. The read that follows must still find the first
    // byte, so the refused write may not have moved the position.
    EXPECT_NE(KernWrite(file, two, 2), 2);
    EXPECT_EQ(KernRead(file, two, 2), 2);
    EXPECT_EQ(two[0], 1);
    KernClose(file);

    // Read and write, create if missing: an existing file keeps its length and its tail.
    file = KernOpen(old.c_str(), SAVE_FLAGS, KERN_PERM_WRITE);
    ASSERT_NE(file, KERN_NO_FILE);
    // The buffer holds the 1 and 2 just read, so the contents should come out identical; a
    // truncating open would leave two bytes instead of ten.
    EXPECT_EQ(KernWrite(file, two, 2), 2);
    KernClose(file);
    EXPECT_EQ(readFile(old), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    two[0] = 0xAB;
    file = KernOpen(old.c_str(), SAVE_FLAGS, KERN_PERM_WRITE);
    EXPECT_EQ(KernWrite(file, two, 1), 1);
    KernClose(file);
    EXPECT_EQ(readFile(old), (std::vector<uint8_t>{0xAB, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A created file is writable only when the permission says so.
    struct Case {
        const char *name;
        int32_t permission;
        bool writable;
    };
    for (const Case &c : {Case{"w", KERN_PERM_WRITE, true}, Case{"r", KERN_PERM_READ, false},
                          Case{"rw", KERN_PERM_READ | KERN_PERM_WRITE, true}}) {
        std::string path = dir + "/" + c.name;
        file = KernOpen(path.c_str(), SAVE_FLAGS, c.permission);
        ASSERT_NE(file, KERN_NO_FILE) << c.name;
        // The permission governs later opens, not the handle that created the file: in the "r"
        // case this write succeeds although the file ends up read only.
        EXPECT_EQ(KernWrite(file, two, 2), 2) << "the creating handle writes " << c.name;
        KernClose(file);
        EXPECT_EQ(ownerMayWrite(path), c.writable) << c.name;
    }
    EXPECT_EQ(KernClose(KERN_NO_FILE), -1);
}

TEST(KernPosix, ReadWriteAndSeekWorkOnPositions)
{
    std::string path = realmod::tempDir() + "/data";
    int32_t file = KernOpen(path.c_str(), SAVE_FLAGS, KERN_PERM_WRITE);
    ASSERT_NE(file, KERN_NO_FILE);
    std::vector<uint8_t> bytes(100);
    // Each byte equals its offset, so a value read back names the position it came from.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)i;
    EXPECT_EQ(KernWrite(file, bytes.data(), 100), 100);
    EXPECT_EQ(KernSeek(file, 0, KERN_SEEK_CUR), 100) << "origin 1 with 0 asks for the position";
    EXPECT_EQ(KernSeek(file, -30, KERN_SEEK_CUR), 70);
    uint8_t got[50] = {};
    // From 70 there are 30 bytes left of the 100, so a request for 50 is cut to offsets 70 to 99.
    EXPECT_EQ(KernRead(file, got, 50), 30) << "a read stops at the end of the file";
    EXPECT_EQ(got[0], 70);
    EXPECT_EQ(got[29], 99);
    EXPECT_EQ(KernRead(file, got, 4), 0);
    EXPECT_EQ(KernSeek(file, 10, KERN_SEEK_SET), 10);
    EXPECT_EQ(KernRead(file, got, 1), 1);
    EXPECT_EQ(got[0], 10);
    EXPECT_EQ(KernSeek(file, 0, KERN_SEEK_END), 100);
    // Writing past the end after a seek leaves zeros between.
    EXPECT_EQ(KernSeek(file, 110, KERN_SEEK_SET), 110);
    // The buffer's first byte is still the 10 read at offset 10. Written at 110, it makes the file
    // 111 bytes long, with offsets 100 to 109 as the gap.
    EXPECT_EQ(KernWrite(file, got, 1), 1);
    KernClose(file);
    std::vector<uint8_t> stored = readFile(path);
    // Stops the test on a short file, since the lines below index up to 110.
    ASSERT_EQ(stored.size(), 111u);
    EXPECT_EQ(stored[105], 0);
    EXPECT_EQ(stored[110], 10);
}

TEST(KernPosix, CallocZeroFillsAndRefusesAnOverflowingProduct)
{
    auto *block = static_cast<uint32_t *>(KernCalloc(4096, sizeof(uint32_t)));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(block[i], 0u) << i;
    KernFree(block);
    // The product is 2 to the power 32, which becomes 0 in 32 bits; without a check, a tiny block
    // could be handed out for a huge request.
    EXPECT_EQ(KernCalloc(0x10000, 0x10000), nullptr) << "the product wraps in 32 bits";
    void *some = KernAlloc(64);
    EXPECT_NE(some, nullptr);
    KernFree(some);
}

// fltLoad opens read only and creates nothing; fltSave creates a writable file and never
// truncates one that exists.
TEST(KernPosix, EntryPointsOpenFilesAsTheyShould)
{
    std::string dir = realmod::tempDir();
    uint8_t bits[4] = {};
    // A well-formed raster of 8 by 1 pixels in one byte, so that the missing file and the
    // unsupported kind are what the two calls fail on.
    RasterDesc raster{8, 1, 0, 1, 200, bits, 1, 0};
    ImageInfo info{};
    std::string missing = dir + "/missing.g4";
    LoadRequest load{missing.c_str(), &raster, 0, 0, &info};
    EXPECT_EQ(realmod::module().load(&load), FLT_ERR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(missing));

    // Refused before anything is opened.
    std::string refused = dir + "/refused.x";
    SaveRequest unsupported{refused.c_str(), &raster, 1, FMT_FAX_G4, 0, 0, 0};
    EXPECT_EQ(realmod::module().save(&unsupported), FLT_ERR_UNSUPPORTED);
    EXPECT_FALSE(std::filesystem::exists(refused));

    std::string longer = dir + "/longer.g4";
    // The old file must be longer than what the save writes, or no tail would remain to check. The
    // page is just 64 by 32 pixels, 256 bytes before coding.
    writeFile(longer, std::vector<uint8_t>(5000, 'x'));
    testimg::Image image = testimg::textPage(64, 32);
    RasterDesc page = image.raster(1, 300);
    SaveRequest save{longer.c_str(), &page, 1, FMT_TILED_G4, 0, 0, 0};
    ASSERT_EQ(realmod::module().save(&save), FLT_SUCCESS);
    std::vector<uint8_t> bytes = readFile(longer);
    ASSERT_EQ(bytes.size(), 5000u) << "the old file's tail stays";
    EXPECT_EQ(bytes.back(), 'x');
    // The old contents were all 'x', so a different first byte shows that the save wrote from the
    // start of the file.
    EXPECT_EQ(bytes[0], 0x80);
    // The file must still be identified with the old tail behind the new image. The width is a
    // multiple of 8 because tiled rows are stored as whole bytes: a width of 60 would come back as
    // 56.
    ASSERT_EQ(realmod::identify(longer, &info), FLT_SUCCESS);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 32);

    // A file the save creates is one its owner may write again.
    std::string created = dir + "/created.g4";
    // This needs a name that does not exist yet, because the permission passed at opening takes
    // effect when a file is created.
    SaveRequest fresh{created.c_str(), &page, 1, FMT_TILED_G4, 0, 0, 0};
    ASSERT_EQ(realmod::module().save(&fresh), FLT_SUCCESS);
    EXPECT_TRUE(ownerMayWrite(created));
}

} // namespace
