// The identification from a file's first bytes (calsIdentifyBytes, the header records library as
// the hosts link it) beside fltInfo of the real module on the same bytes as a file: each case's
// answer from its first 16 bytes (Pillow's prefix) and from all of them, what fltInfo says, and
// for every prefix an answer that never contradicts the whole file's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cals_header_records.h"
#include "pavocals.h"
#include "real_module.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t MORE = CALS_IDENTIFY_MORE;
constexpr int32_t TYPE_MORE = CALS_IDENTIFY_TYPE_MORE;
constexpr int32_t T1 = FMT_CALS_TYPE1;
constexpr int32_t T2 = FMT_CALS_TYPE2;
constexpr int32_t TILED = FMT_TILED_G4;
// What Pillow hands a plugin's accept.
constexpr size_t PILLOW_PREFIX = 16;
constexpr size_t RECORD = CALS_RECORD_BYTES;
constexpr size_t HEADER = CALS_HEADER_BYTES;

// The bytes in a block of exactly their size, so that a read past them is caught.
int32_t identifyBytes(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> held(new uint8_t[size ? size : 1]);
    if (size) memcpy(held.get(), data, size);
    return calsIdentifyBytes(size ? held.get() : nullptr, (int32_t)size);
}

Bytes example(const char *name)
{
    return realmod::readFile(std::string(PAVOCALS_SOURCE_DIR) + "/examples/" + name);
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cut(const Bytes &bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes withByte(Bytes bytes, size_t at, uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// A Type 2 file's header records with one replaced, and its document after them.
Bytes withRecord(const Bytes &type2, size_t number, const std::string &record)
{
    Bytes bytes = type2;
    std::string padded = record;
    padded.resize(RECORD, ' ');
    memcpy(bytes.data() + (number - 1) * RECORD, padded.data(), RECORD);
    return bytes;
}

struct Case {
    const char *what;
    Bytes bytes;
    int32_t first16; // the answer from the first 16 bytes (or all, when fewer)
    int32_t whole;   // the answer from all of them
    int32_t info;    // fltInfo's result on them as a file
};

TEST(IdentifyBytes, AgreesWithFltInfo)
{
    const Bytes type1 = example("drawing.cal");
    const Bytes type2 = example("drawing-type2.cal");
    const Bytes tiled = example("drawing.tg4");
    const Bytes bare(type2.begin() + HEADER, type2.end());
    const size_t profile = bare[2] + 3; // where the element after the profile begins
    // The record type (record 7) after the three records that follow it: past 1024 bytes.
    Bytes lateType = type2;
    memmove(lateType.data() + 6 * RECORD, type2.data() + 7 * RECORD, 3 * RECORD);
    memcpy(lateType.data() + 9 * RECORD, type2.data() + 6 * RECORD, RECORD);
    Bytes textAfterRecord8 = cut(type2, 8 * RECORD);
    for (int i = 0; i < 100; i++)
        textAfterRecord8 = join({textAfterRecord8, text("just text\n")});

    const Case cases[] = {
        {"CALS Type 1", type1, MORE, T1, FLT_SUCCESS},
        {"CALS Type 2", type2, MORE, T2, FLT_SUCCESS},
        {"tiled G4", tiled, MORE, TILED, FLT_SUCCESS},
        {"tiled G4, the other byte order's tag", withByte(tiled, 0, 0x01), MORE, TILED,
         FLT_SUCCESS},
        {"bare document", bare, MORE, T2, FLT_SUCCESS},
        {"record type in record 10", lateType, MORE, T2, FLT_SUCCESS},
        // The kind is told; the module refuses what follows.
        {"a first record that reads, then text", textAfterRecord8, MORE, T2, FLT_ERR_FORMAT},
        {"Type 2 with an unknown keyword in record 3", withRecord(type2, 3, "title: plan"), MORE,
         T1, FLT_ERR_FORMAT},
        {"a bare document cut inside its layout objects", cut(bare, profile + 20), MORE, T2,
         FLT_ERR_READ},
        // Cut off before the kind is told.
        {"empty", {}, MORE, MORE, FLT_ERR_READ},
        {"tiled G4 cut inside its header", cut(tiled, 40), MORE, MORE, FLT_ERR_READ},
        {"a first record cut short", cut(type1, 100), MORE, MORE, FLT_ERR_READ},
        {"a keyword cut short", text("      srcdoc"), MORE, MORE, FLT_ERR_READ},
        {"a bare document's profile alone", cut(bare, 8), MORE, MORE, FLT_ERR_READ},
        {"a bare document cut before its first element ends", cut(bare, profile + 7), MORE, MORE,
         FLT_ERR_READ},
        {"a CALS header cut short", cut(type2, 1000), MORE, TYPE_MORE, FLT_ERR_READ},
        {"a header cut after record 10", cut(lateType, 10 * RECORD), MORE, TYPE_MORE, FLT_ERR_READ},
        // None of the kinds.
        {"tiled G4 with a reserved byte set", withByte(tiled, 13, 1), 0, 0, FLT_ERR_FORMAT},
        {"tiled G4 with reserved byte 40 set", withByte(tiled, 40, 1), MORE, 0, FLT_ERR_FORMAT},
        {"tiled G4 of no width", withByte(withByte(tiled, 6, 0), 7, 0), 0, 0, FLT_ERR_FORMAT},
        {"tiled G4 of layout code 9", withByte(tiled, 26, 9), MORE, 0, FLT_ERR_FORMAT},
        {"an unknown first keyword", withRecord(type2, 1, "title: plan"), 0, 0, FLT_ERR_FORMAT},
        {"keywords match with their case", withRecord(type2, 1, "Rtype: 1"), 0, 0, FLT_ERR_FORMAT},
        {"a keyword and more", withRecord(type2, 1, "srcdocidx: NONE"), 0, 0, FLT_ERR_FORMAT},
        {"record type 3", withRecord(type2, 1, "rtype: 3"), MORE, 0, FLT_ERR_FORMAT},
        {"record type without a value", withRecord(type2, 1, "rtype:"), MORE, 0, FLT_ERR_READ},
        {"pel count with one value", withRecord(type2, 1, "rpelcnt: 001200"), MORE, 0,
         FLT_ERR_READ},
        {"a blank first record", withRecord(type2, 1, ""), MORE, 0, FLT_ERR_READ},
        {"a blank first record ended by a NUL", text(std::string("   \0", 4) + "            "), 0,
         0, FLT_ERR_READ},
        {"a short first record ended by a NUL", text(std::string("rtype: 9\0", 9)), 0, 0,
         FLT_ERR_FORMAT},
        {"a bare document's other length form", withByte(bare, 1, 0x82), 0, 0, FLT_ERR_FORMAT},
        {"a bare document's profile, then another element", withByte(bare, profile, 0x30), MORE, 0,
         FLT_ERR_FORMAT},
        {"a bare document's first layout object of an indefinite length",
         withByte(bare, profile + 1, 0x80), MORE, 0, FLT_ERR_FORMAT},
        {"PNG", text(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x04", 20)), 0, 0,
         FLT_ERR_FORMAT},
        {"TIFF", text(std::string("II*\0\x08\0\0\0\x10\0\0\x01\x03\0\x01\0", 16)), 0, 0,
         FLT_ERR_FORMAT},
        {"JPEG", text(std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01", 16)), 0, 0,
         FLT_ERR_FORMAT},
        {"PDF", text("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n"), 0, 0, FLT_ERR_FORMAT},
        {"zip", text(std::string("PK\x03\x04\x14\0\0\0\x08", 9)), 0, 0, FLT_ERR_FORMAT},
        {"text", text("Dear reader,\nthis is no drawing.\n"), 0, 0, FLT_ERR_FORMAT},
    };
    const std::string folder = realmod::tempDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes &bytes = c.bytes;
        size_t first = std::min(bytes.size(), PILLOW_PREFIX);
        EXPECT_EQ(identifyBytes(bytes.data(), first), c.first16);
        int32_t whole = identifyBytes(bytes.data(), bytes.size());
        EXPECT_EQ(whole, c.whole);

        std::string path = folder + "/file";
        realmod::writeFile(path, bytes);
        ImageInfo info{};
        int32_t described = realmod::identify(path, &info);
        EXPECT_EQ(described, c.info);
        if (described == FLT_SUCCESS) {
            EXPECT_EQ(info.formatCode, whole);
        }
        if (whole == 0) {
            EXPECT_NE(described, FLT_SUCCESS);
        }
        // A whole file that leaves the answer open is too short for its kind.
        if (whole < 0) {
            EXPECT_EQ(described, FLT_ERR_READ);
        }

        // Each prefix answers as the whole does, or leaves it open; once told, the answer
        // stays; and the bytes that always suffice leave nothing open.
        int32_t told = MORE;
        size_t end = std::min(bytes.size(), (size_t)CALS_IDENTIFY_BYTES + 1);
        for (size_t size = 0; size <= end; size++) {
            int32_t answer = identifyBytes(bytes.data(), size);
            ASSERT_TRUE(answer == whole || answer == MORE || answer == TYPE_MORE)
                << size << " bytes: " << answer;
            ASSERT_FALSE(told == TYPE_MORE && answer == MORE) << size;
            if (told >= 0) {
                ASSERT_EQ(answer, told) << size;
            }
            if (size >= CALS_IDENTIFY_BYTES) {
                ASSERT_GE(answer, 0) << size;
            }
            told = answer;
        }
    }
}

TEST(IdentifyBytes, NoBytesAndBadSizes)
{
    const uint8_t png[] = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(calsIdentifyBytes(nullptr, 0), MORE);
    EXPECT_EQ(calsIdentifyBytes(nullptr, 16), 0);
    EXPECT_EQ(calsIdentifyBytes(png, -1), 0);
}

} // namespace
