// The header records library alone: records taken apart by the reader's rules (hostile bytes
// included, never read beyond what is given), records checked and set, and another header's
// records carried into one the writer made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cals_header_fixture.h"
#include "cals_header_records.h"

namespace {

using calsfix::header;
using calsfix::RECORD;
using calsfix::writerRecords;

std::string text(const std::vector<uint8_t> &h, int32_t number)
{
    CalsRecordParts parts;
    calsSplitRecord(h.data(), (int32_t)h.size(), number, &parts);
    return std::string((const char *)h.data() + number * RECORD, (size_t)parts.textLength);
}

std::string recordBytes(const std::vector<uint8_t> &h, int32_t number)
{
    return std::string((const char *)h.data() + number * RECORD, RECORD);
}

struct SplitCase {
    std::string record;
    std::string keyword, value;
    int32_t role;
    int32_t printable;
};

TEST(HeaderRecords, SplitsKeywordAndValueByTheReadersRules)
{
    const SplitCase cases[] = {
        {"srcdocid: NONE", "srcdocid", "NONE", CALS_KEY_DOCUMENT, 1},
        {"rorient: 000,270", "rorient", "000,270", CALS_KEY_ORIENT, 1},
        {"notes:some, words;  here  ", "notes", "some, words;  here", CALS_KEY_NOTES, 1},
        {"  \t;dtype:::2", "dtype", "2", CALS_KEY_TYPE, 0},     // a tab is no printable byte
        {"docls: NONE", "docls", "NONE", -1, 1},                // another writer's spelling
        {"RTYPE: 1", "RTYPE", "1", -1, 1},                      // case counts
        {"figid", "figid", "", CALS_KEY_DOCUMENT, 1},           // no colon, no value
        {"figid: A\rB", "figid", "A\rB", CALS_KEY_DOCUMENT, 0}, // a CR is no separator
        {std::string("figid: A\0B C", 12), "figid", "A", CALS_KEY_DOCUMENT, 1}, // text ends at NUL
        {"figid: caf\xc3\xa9", "figid", "caf\xc3\xa9", CALS_KEY_DOCUMENT, 0},
        {"", "", "", -1, 1},
    };
    for (const SplitCase &c : cases) {
        std::vector<uint8_t> h = header({c.record});
        CalsRecordParts parts;
        ASSERT_EQ(calsSplitRecord(h.data(), (int32_t)h.size(), 0, &parts), 1);
        const char *at = (const char *)h.data();
        EXPECT_EQ(std::string(at + parts.keywordStart, (size_t)parts.keywordLength), c.keyword)
            << c.record;
        EXPECT_EQ(std::string(at + parts.valueStart, (size_t)parts.valueLength), c.value)
            << c.record;
        EXPECT_EQ(parts.role, c.role) << c.record;
        EXPECT_EQ(parts.printable, c.printable) << c.record;
    }
}

TEST(HeaderRecords, AValueThatFillsItsRecordStopsThere)
{
    // No separator and no padding at all: the record's text is its 128 bytes, and the value
    // does not run on into the next record.
    std::string full = "notes:" + std::string(RECORD - 6, 'x');
    std::vector<uint8_t> h = header({full, "figid: NEXT"});
    CalsRecordParts parts;
    calsSplitRecord(h.data(), (int32_t)h.size(), 0, &parts);
    EXPECT_EQ(parts.textLength, (int32_t)RECORD);
    EXPECT_EQ(parts.valueStart + parts.valueLength, (int32_t)RECORD);
}

TEST(HeaderRecords, ReadsNoByteBeyondWhatIsGiven)
{
    // The bytes given end inside record 2: that record is split as far as it goes, and later
    // ones are absent. The vector is exactly that long, so a read past it shows under ASan.
    std::vector<uint8_t> whole = header({"srcdocid: A", "dstdocid: BCDEFGH"});
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + RECORD + 14);
    CalsRecordParts parts;
    ASSERT_EQ(calsSplitRecord(cut.data(), (int32_t)cut.size(), 1, &parts), 1);
    EXPECT_EQ(parts.valueLength, 4); // "BCDE"
    EXPECT_EQ(calsSplitRecord(cut.data(), (int32_t)cut.size(), 2, &parts), 0);
    EXPECT_EQ(calsSplitRecord(cut.data(), (int32_t)cut.size(), 16, &parts), 0);
    EXPECT_EQ(calsSplitRecord(cut.data(), (int32_t)cut.size(), -1, &parts), 0);
}

TEST(HeaderRecords, ChecksWhatARecordMayHold)
{
    std::string longest(RECORD - strlen("figid: "), 'v');
    struct {
        const char *keyword;
        std::string value;
        int32_t result;
    } cases[] = {
        {"figid", "FIG-1", CALS_RECORDS_OK},
        {"figid", longest, CALS_RECORDS_OK},
        {"figid", longest + "v", CALS_RECORDS_BAD_VALUE},
        {"figid", "", CALS_RECORDS_OK},
        {"figid", "tab\there", CALS_RECORDS_BAD_VALUE},
        {"figid", "caf\xc3\xa9", CALS_RECORDS_BAD_VALUE},
        {"specvers", "28002B", CALS_RECORDS_OK}, // a keyword of its own
        {"", "x", CALS_RECORDS_BAD_KEYWORD},
        {"two words", "x", CALS_RECORDS_BAD_KEYWORD},
        {"key:", "x", CALS_RECORDS_BAD_KEYWORD},
        {"rtype", "1", CALS_RECORDS_FIXED},
        {"dtype", "1", CALS_RECORDS_FIXED},
        {"rorient", "000,270", CALS_RECORDS_FIXED},
        {"rpelcnt", "001,001", CALS_RECORDS_FIXED},
        {"rdensity", "0200", CALS_RECORDS_FIXED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(calsCheckRecord(c.keyword, c.value.c_str()), c.result)
            << c.keyword << "=" << c.value;
}

TEST(HeaderRecords, SetReplacesTheKeywordsRecordOrTakesTheFirstBlankOne)
{
    std::vector<uint8_t> h = header(writerRecords());
    EXPECT_EQ(calsSetRecord(h.data(), "srcdocid", "DOC-1"), CALS_RECORDS_OK);
    EXPECT_EQ(calsSetRecord(h.data(), "specvers", "28002B"), CALS_RECORDS_OK);
    EXPECT_EQ(calsSetRecord(h.data(), "specvers", "28002C"), CALS_RECORDS_OK);
    EXPECT_EQ(recordBytes(h, 0), (std::string("srcdocid: DOC-1") + std::string(113, ' ')));
    EXPECT_EQ(text(h, 11), "specvers: 28002C");
    EXPECT_EQ(text(h, 12), "");
    EXPECT_EQ(calsSetRecord(h.data(), "rtype", "2"), CALS_RECORDS_FIXED);
    EXPECT_EQ(text(h, 6), "rtype: 1");

    for (const char *key : {"k1", "k2", "k3", "k4"})
        EXPECT_EQ(calsSetRecord(h.data(), key, "v"), CALS_RECORDS_OK);
    EXPECT_EQ(calsSetRecord(h.data(), "k5", "v"), CALS_RECORDS_FULL);
    EXPECT_EQ(calsSetRecord(h.data(), "k4", "w"), CALS_RECORDS_OK); // its own record is there
}

TEST(HeaderRecords, CarriesDocumentRecordsAsTheyStandAndLeavesTheImagesOwn)
{
    std::vector<uint8_t> ours = header(writerRecords());
    std::vector<std::string> theirs = {"srcdocid:A-1",       "dstdocid:   B",
                                       "txtfilid: C",        "figid: D",
                                       "srcgph: E",          "docls: NONE",
                                       "rtype: 2",           "rorient: 090,270",
                                       "rpelcnt: 1,1",       "rdensty: 1200",
                                       "notes: seen, twice", "",
                                       "extra: one",         std::string("bad: \x01", 6),
                                       "figid: again",       "notes: \xff"};
    std::vector<uint8_t> in = header(theirs);
    int32_t dropped = -1;
    EXPECT_EQ(calsCarryRecords(ours.data(), in.data(), CALS_HEADER_RECORDS, &dropped),
              CALS_RECORDS_OK);
    EXPECT_EQ(dropped, 0);
    const char *expected[] = {"srcdocid:A-1",
                              "dstdocid:   B",
                              "txtfilid: C",
                              "figid: D",
                              "srcgph: E",
                              "doccls: UNCLASS",
                              "rtype: 1",
                              "rorient: 000,270",
                              "rpelcnt: 001728,002200",
                              "rdensty: 0200",
                              "notes: seen, twice",
                              "docls: NONE",
                              "extra: one",
                              "",
                              "figid: again",
                              ""};
    for (int32_t n = 0; n < CALS_HEADER_RECORDS; n++)
        EXPECT_EQ(text(ours, n), expected[n]) << "record " << n + 1;
}

TEST(HeaderRecords, SixteenRecordsOfOneKeywordFillWhatRoomThereIs)
{
    std::vector<uint8_t> ours = header(writerRecords());
    std::vector<uint8_t> in = header(std::vector<std::string>(16, "figid: SAME"));
    int32_t dropped = 0;
    calsCarryRecords(ours.data(), in.data(), CALS_HEADER_RECORDS, &dropped);
    EXPECT_EQ(dropped, 16 - 1 - 5); // record 4 and the five blank ones
    EXPECT_EQ(text(ours, 3), "figid: SAME");
    EXPECT_EQ(text(ours, 15), "figid: SAME");
    EXPECT_EQ(text(ours, 6), "rtype: 1");
}

} // namespace

namespace {

TEST(HeaderRecords, TellsAHeaderThatSaysNoMoreThanTheWritersOwn)
{
    auto isDefault = [](std::vector<std::string> records) {
        std::vector<uint8_t> h = calsfix::header(records);
        return calsRecordsAreDefault(h.data(), CALS_HEADER_RECORDS);
    };
    std::vector<std::string> ours = calsfix::writerRecords();
    EXPECT_EQ(isDefault(ours), 1);
    ours[6] = "rtype: 2"; // the image's own records may be anything
    EXPECT_EQ(isDefault(ours), 1);
    for (auto [index, text] : std::vector<std::pair<size_t, std::string>>{{0, "srcdocid: DOC-1"},
                                                                          {5, "doccls: NONE"},
                                                                          {3, "figid: NONE x"},
                                                                          {11, "docls: NONE"},
                                                                          {12, ";"}}) {
        std::vector<std::string> changed = calsfix::writerRecords();
        changed.resize(16);
        changed[index] = text;
        EXPECT_EQ(isDefault(changed), 0) << text;
    }
}

} // namespace
