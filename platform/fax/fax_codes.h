// The code words of ITU-T T.4 and T.6 as the recommendations list them, once, and the decode
// tables built from them at compile time. Every other piece of the codec reads these. They have
// internal linkage: the hot loops address them directly, not through the shared library's
// symbol table.
#pragma once

#include <array>
#include <cstdint>

namespace fax {

struct Code {
    uint16_t bits; // the code word, right-aligned
    uint8_t length;
};

// Terminating codes for runs 0 to 63.
constexpr Code kWhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};

constexpr Code kBlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};

// Make-up codes for runs of 64, 128, ... 2560 (index run / 64 - 1). From 1792 up both colours
// share the extended codes.
constexpr Code kWhiteMakeup[40] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

constexpr Code kBlackMakeup[40] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

// Two-dimensional mode codes.
constexpr Code kPassCode = {0x1, 4};
constexpr Code kHorizontalCode = {0x1, 3};
// Vertical modes for a1 - b1 = -3 .. 3.
constexpr Code kVerticalCodes[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1},
                                    {0x03, 3}, {0x03, 6}, {0x03, 7}};
constexpr Code kEndOfLine = {0x001, 12};

constexpr int32_t kMaxMakeupRun = 2560;

// Run tables: indexed by the next kWhiteBits (kBlackBits) bits of the stream, each entry holds
// the run of the code found there (a make-up run when 64 or more) in its top 12 bits and the
// code's length in its low 4 bits; length 0 means no code starts with these bits.
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;

template <int Bits>
constexpr std::array<uint16_t, (1u << Bits)> buildRunTable(const Code (&terminating)[64],
                                                           const Code (&makeup)[40])
{
    std::array<uint16_t, (1u << Bits)> table{};
    auto place = [&table](Code c, uint32_t run) {
        uint32_t first = (uint32_t)c.bits << (Bits - c.length);
        uint32_t count = 1u << (Bits - c.length);
        for (uint32_t i = 0; i < count; ++i) {
            // Two codes claiming the same bits would be a typing error in the lists above.
            if (table[first + i] != 0) table[0] = 0xFFFF; // flagged, checked by a static_assert
            table[first + i] = (uint16_t)(run << 4 | c.length);
        }
    };
    for (uint32_t r = 0; r < 64; ++r)
        place(terminating[r], r);
    for (uint32_t m = 0; m < 40; ++m)
        place(makeup[m], (m + 1) * 64);
    return table;
}

constexpr auto kWhiteRuns = buildRunTable<kWhiteBits>(kWhiteTerminating, kWhiteMakeup);
constexpr auto kBlackRuns = buildRunTable<kBlackBits>(kBlackTerminating, kBlackMakeup);

// No run code is all zeros, so entry 0 stays empty unless two codes overlapped.
static_assert(kWhiteRuns[0] == 0, "white run codes overlap");
static_assert(kBlackRuns[0] == 0, "black run codes overlap");

// Mode table: indexed by the next 7 bits; entry = mode << 3 | code length. The decoder tests
// the entry against the modes in this order, most frequent first (vertical 0 codes it tells by
// their first bit before it reads the table).
enum Mode : uint8_t {
    kModeInvalid = 0, // bits that start no code
    kModeZeros,       // seven zeros: an end-of-line, if anything
    kModeExtension,   // 0000001: an extension code follows in the next 3 bits
    kModePass,
    kModeHorizontal,
    kModeVertical, // kModeVertical + 3 + (a1 - b1)
};

// The extension code that enters uncompressed mode, and the ten bits it takes.
constexpr Code kUncompressedEntry = {0x00F, 10};

constexpr std::array<uint8_t, 128> buildModeTable()
{
    std::array<uint8_t, 128> table{};
    auto place = [&table](Code c, uint8_t mode) {
        uint32_t first = (uint32_t)c.bits << (7 - c.length);
        for (uint32_t i = 0; i < (1u << (7 - c.length)); ++i)
            table[first + i] = (uint8_t)(mode << 3 | c.length);
    };
    place(kPassCode, kModePass);
    place(kHorizontalCode, kModeHorizontal);
    for (int d = 0; d < 7; ++d)
        place(kVerticalCodes[d], (uint8_t)(kModeVertical + d));
    table[0] = kModeZeros << 3;
    table[1] = kModeExtension << 3 | 7;
    return table;
}

constexpr auto kModes = buildModeTable();

} // namespace fax
