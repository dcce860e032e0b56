// The CALS header's records through the command: shown by info (hostile bytes escaped), set by
// --header, and carried byte for byte through CALS, TIFF and PNG and back.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

constexpr size_t RECORD = 128;
constexpr size_t HEADER = 2048;

std::string padded(std::string text)
{
    text.resize(RECORD, ' ');
    return text;
}

// A CALS file of `kind` (cals1, cals2) whose header's records are the module's own with
// `records` (index, text) put over them.
std::string calsWithRecords(const std::string &folder, const std::string &name, const char *kind,
                            const std::vector<std::pair<size_t, std::string>> &records)
{
    std::string pbm = folder + "/" + name + ".pbm";
    cli::writePbm(pbm, Picture{testimg::lineDrawing(600, 90), 300, 1});
    std::string cals = folder + "/" + name + ".cal";
    cli::Run made = pavocals({"convert", pbm, cals, "--to", kind});
    EXPECT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> bytes = cli::fileBytes(cals);
    for (const auto &[index, text] : records) {
        std::string record = text;
        record.resize(RECORD, ' '); // a text of 128 bytes or more fills its record
        std::memcpy(bytes.data() + index * RECORD, record.data(), RECORD);
    }
    cli::writeBytes(cals, bytes);
    return cals;
}

std::string headerOf(const std::string &path)
{
    std::vector<uint8_t> bytes = cli::fileBytes(path);
    return std::string(bytes.begin(), bytes.begin() + (long)std::min(bytes.size(), HEADER));
}

std::string recordOf(const std::string &header, size_t index)
{
    return header.substr(index * RECORD, RECORD);
}

// Every record of a file of other writers that a reader still takes: odd spacing, a value that
// fills its record, unknown keywords where the reader passes over them.
const std::vector<std::pair<size_t, std::string>> OTHER_WRITERS = {
    {0, "srcdocid:DOC-42"},
    {1, "dstdocid:   spaced  out   "},
    {3, "figid: " + std::string(RECORD - 7, 'F')},
    {5, "doccls: CONFIDENTIAL"},
    {10, "notes: drawn, checked; approved"},
    {11, "specvers: 28002B"},
    {12, "docls: NONE"},
    {15, "anything at all, without a colon"},
};

TEST(HeaderInfo, VerboseShowsEveryRecordInOrderEscapingWhatIsNotPrintable)
{
    std::string folder = realmod::tempDir();
    std::string cals = calsWithRecords(folder, "odd", "cals1",
                                       {{0, "srcdocid: caf\xe9"},
                                        {1, std::string("dstdocid: A\0hidden", 18)},
                                        {12, "no colon here"},
                                        {13, "quote \" and \\ back"},
                                        {14, "tab\there"}});
    cli::Run run = pavocals({"info", "--verbose", cals});
    ASSERT_EQ(run.status, 0) << run.err;
    // Byte for byte: a NUL inside a record does not end it.
    EXPECT_NE(run.out.find("\n   1 srcdocid: caf\\xe9\n   2 dstdocid: A\\x00hidden\n"
                           "   3 txtfilid: NONE\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n   7 rtype: 1\n   8 rorient: 000,270\n   9 rpelcnt: 000600,000090\n"
                           "  10 rdensty: 0300\n  11 notes: NONE\n  12 (blank)\n"
                           "  13 \"no colon here\"\n  14 \"quote \\\" and \\\\ back\"\n"
                           "  15 \"tab\\x09here\"\n  16 (blank)\n"),
              std::string::npos)
        << run.out;

    cli::Run json = pavocals({"info", "--json", cals});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"header\":[{\"keyword\":\"srcdocid\",\"value\":\"caf\\u00e9\"},"
                            "{\"keyword\":\"dstdocid\",\"value\":\"A\\u0000hidden\"},"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"text\":\"no colon here\"},{\"text\":\"quote \\\" and \\\\ back\"},"
                            "{\"text\":\"tab\\u0009here\"},{\"text\":\"\"}]}\n"),
              std::string::npos)
        << json.out;
}

TEST(HeaderInfo, ShowsTheOtherLayoutsOfAType2Header)
{
    // A header that opens with its "specversion" record, names its kind "dtype" and leaves
    // its document records empty.
    std::string folder = realmod::tempDir();
    std::string cals = calsWithRecords(
        folder, "older", "cals2",
        {{0, "specversion: MIL-R-28002B"}, {1, "srcdocid:"}, {6, "dtype: 2"}, {10, "notes:"}});
    cli::Run run = pavocals({"info", "--verbose", cals});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(cals + ": CCITT G4,Tiled (130),", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\n   1 specversion: MIL-R-28002B\n   2 srcdocid: \n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n   7 dtype: 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  11 notes: \n"), std::string::npos) << run.out;
}

TEST(HeaderInfo, KindsWithoutAHeaderSaySo)
{
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/in.pbm";
    cli::writePbm(pbm, Picture{testimg::lineDrawing(64, 8), 0, 1});
    ASSERT_EQ(pavocals({"convert", pbm, folder + "/t.tg4"}).status, 0);
    // A Type 2 file without its 2048 bytes of header is a bare document.
    ASSERT_EQ(pavocals({"convert", pbm, folder + "/t2.cal", "--to", "cals2"}).status, 0);
    std::vector<uint8_t> type2 = cli::fileBytes(folder + "/t2.cal");
    cli::writeBytes(folder + "/bare.oda",
                    std::vector<uint8_t>(type2.begin() + HEADER, type2.end()));
    for (const char *name : {"/t.tg4", "/bare.oda"}) {
        cli::Run verbose = pavocals({"info", "--verbose", folder + name});
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_NE(verbose.out.find("\n  no CALS header\n"), std::string::npos) << verbose.out;
        EXPECT_NE(pavocals({"info", "--json", folder + name}).out.find("\"header\":null}"),
                  std::string::npos);
    }
    // The outside kinds say nothing of a header they do not carry.
    EXPECT_EQ(pavocals({"info", "--verbose", pbm}).out.find("header"), std::string::npos);
}

TEST(HeaderCarry, EveryRecordSurvivesCalsTiffAndPngAndBack)
{
    std::string folder = realmod::tempDir();
    for (const char *kind : {"cals1", "cals2"}) {
        std::string cals = calsWithRecords(folder, std::string("in-") + kind, kind, OTHER_WRITERS);
        std::string expected = headerOf(cals);
        struct Trip {
            const char *through; // "" for CALS to CALS
            const char *to;
        } trips[] = {{"", "cals1"}, {"", "cals2"}, {"tiff", "cals1"}, {"png", "cals2"}};
        for (const Trip &trip : trips) {
            std::string from = cals;
            std::string label = std::string(kind) + " via " + trip.through + " to " + trip.to;
            if (*trip.through) {
                std::string middle = folder + "/middle." + trip.through;
                cli::Run there = pavocals({"convert", "-f", cals, middle, "--to", trip.through});
                ASSERT_EQ(there.status, 0) << there.err;
                from = middle;
            }
            std::string back = folder + "/back.cal";
            cli::Run run = pavocals({"convert", "-f", from, back, "--to", trip.to});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "") << label;
            std::string header = headerOf(back);
            for (size_t i = 0; i < 16; i++) {
                // The image's own records are the output kind's.
                if (i == 6) {
                    EXPECT_EQ(recordOf(header, i),
                              padded(std::string("rtype: ") + (trip.to[4] == '1' ? "1" : "2")));
                    continue;
                }
                EXPECT_EQ(recordOf(header, i), recordOf(expected, i))
                    << label << ", record " << i + 1;
            }
        }
    }
}

TEST(HeaderCarry, TiffHoldsTheRecordsAsLinesAndSrcdocidAsDocumentName)
{
    std::string folder = realmod::tempDir();
    std::string cals = calsWithRecords(folder, "in", "cals1", OTHER_WRITERS);
    std::string tif = folder + "/out.tif";
    ASSERT_EQ(pavocals({"convert", cals, tif}).status, 0);
    TIFF *t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    const char *description = nullptr, *name = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_DOCUMENTNAME, &name));
    EXPECT_EQ(std::string(name), "DOC-42");
    std::string lines(description);
    EXPECT_EQ(lines.substr(0, lines.find("\nfigid")),
              "srcdocid:DOC-42\ndstdocid:   spaced  out\ntxtfilid: NONE");
    EXPECT_EQ(lines.substr(lines.find("notes")),
              "notes: drawn, checked; approved\nspecvers: 28002B\ndocls: NONE\n\n\n"
              "anything at all, without a colon");
    TIFFClose(t);

    // A TIFF of another writer's with only a DocumentName gives srcdocid; its description,
    // which is not a header, is left alone.
    std::string other = folder + "/other.tif";
    cli::writeTiff(other, Picture{testimg::lineDrawing(64, 8), 0, 1}, COMPRESSION_CCITTFAX4);
    t = TIFFOpen(other.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "SCAN-7");
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "scanned on Tuesday");
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    ASSERT_EQ(pavocals({"convert", other, folder + "/other.cal"}).status, 0);
    std::string header = headerOf(folder + "/other.cal");
    EXPECT_EQ(recordOf(header, 0), padded("srcdocid: SCAN-7"));
    EXPECT_EQ(recordOf(header, 10), padded("notes: NONE"));
}

TEST(HeaderSet, SetsRecordsOverTheCarriedOnesInEveryCalsOutput)
{
    std::string folder = realmod::tempDir();
    std::string cals = calsWithRecords(folder, "in", "cals1", OTHER_WRITERS);
    std::string longest(RECORD - strlen("notes: "), 'n');
    for (const char *kind : {"cals1", "cals2"}) {
        std::string out = folder + "/set.cal";
        cli::Run run = pavocals({"convert", "-f", cals, out, "--to", kind, "--header",
                                 "srcdocid=NEW-1", "--header=notes=" + longest, "--header",
                                 "moduleid=M 7", "--header", "figid="});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string header = headerOf(out);
        EXPECT_EQ(recordOf(header, 0), padded("srcdocid: NEW-1"));
        EXPECT_EQ(recordOf(header, 1), padded("dstdocid:   spaced  out"));
        EXPECT_EQ(recordOf(header, 3), padded("figid: "));
        EXPECT_EQ(recordOf(header, 10), "notes: " + longest);
        EXPECT_EQ(recordOf(header, 13), padded("moduleid: M 7"));
        cli::Run info = pavocals({"info", out});
        EXPECT_EQ(info.status, 0) << info.err;
    }
    // A PBM input has no records to carry: the set ones go over the module's.
    std::string pbm = folder + "/plain.pbm";
    cli::writePbm(pbm, Picture{testimg::lineDrawing(64, 8), 0, 1});
    ASSERT_EQ(pavocals({"convert", pbm, folder + "/plain.cal", "--header", "doccls=SECRET"}).status,
              0);
    EXPECT_EQ(recordOf(headerOf(folder + "/plain.cal"), 5), padded("doccls: SECRET"));
}

// TIFF and PNG keep the records set, over those carried, whether their pages were decoded or
// their G4 data copied (a PDF page into a TIFF), and on every page of a document.
TEST(HeaderSet, TiffAndPngKeepTheRecordsSetOnEveryPage)
{
    std::string folder = realmod::tempDir();
    std::string cals = calsWithRecords(folder, "in", "cals1", OTHER_WRITERS);
    std::string pbm = folder + "/plain.pbm";
    cli::writePbm(pbm, Picture{testimg::lineDrawing(64, 8), 0, 1});
    std::string pdf = folder + "/in.pdf";
    ASSERT_EQ(pavocals({"convert", cals, pdf}).status, 0);
    struct {
        std::vector<std::string> inputs;
        const char *output;
        int pages;
        const char *carried; // record 2 as the first page has it
    } cases[] = {
        {{cals}, "out.png", 1, "dstdocid:   spaced  out"},
        {{cals}, "out.tif", 1, "dstdocid:   spaced  out"},
        {{pbm}, "plain.png", 1, "dstdocid: NONE"},
        {{pdf}, "copied.tif", 1, "dstdocid:   spaced  out"},
        {{pdf, pbm}, "pages.tif", 2, "dstdocid:   spaced  out"},
    };
    for (const auto &c : cases) {
        std::string out = folder + "/" + c.output;
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        args.insert(args.end(), {out, "--header", "srcdocid=SET-1", "--header", "moduleid=M 7"});
        cli::Run run = pavocals(args);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        for (int page = 1; page <= c.pages; ++page) {
            std::string back = folder + "/back.cal";
            cli::Run there = pavocals({"convert", "-f", out, back, "--page", std::to_string(page)});
            ASSERT_EQ(there.status, 0) << there.err;
            std::string header = headerOf(back);
            std::string label = std::string(c.output) + " page " + std::to_string(page);
            EXPECT_EQ(recordOf(header, 0), padded("srcdocid: SET-1")) << label;
            EXPECT_NE(header.find(padded("moduleid: M 7")), std::string::npos) << label;
            if (page == 1) {
                EXPECT_EQ(recordOf(header, 1), padded(c.carried)) << label;
            }
        }
    }
}

TEST(HeaderSet, RefusesWhatNoRecordMayHoldNamingTheKey)
{
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/in.pbm";
    cli::writePbm(pbm, Picture{testimg::lineDrawing(64, 8), 0, 1});
    std::string out = folder + "/out.cal";
    struct {
        std::string argument;
        std::string message;
    } cases[] = {
        {"rtype=2", "--header \"rtype\" cannot be set"},
        {"rorient=090,270", "--header \"rorient\" cannot be set"},
        {"rpelcnt=1,1", "--header \"rpelcnt\" cannot be set"},
        {"rdensty=0300", "--header \"rdensty\" cannot be set"},
        {"figid=" + std::string(RECORD - 6, 'x'), "--header \"figid\" does not fit a record"},
        {"figid=caf\xc3\xa9", "--header \"figid\" does not fit a record"},
        {"fig id=1", "--header \"fig id\" is no keyword"},
        {"=1", "--header \"\" is no keyword"},
        {"srcdocid", "--header takes KEY=VALUE"},
    };
    for (const auto &c : cases) {
        cli::Run run = pavocals({"convert", pbm, out, "--header", c.argument});
        EXPECT_EQ(run.status, 2) << c.argument;
        EXPECT_EQ(run.err.rfind("pavocals: " + c.message, 0), 0u) << run.err;
        EXPECT_FALSE(cli::exists(out));
    }
    cli::Run notCals = pavocals({"convert", pbm, folder + "/out.pbm", "--header", "figid=1"});
    EXPECT_EQ(notCals.status, 2);
    EXPECT_NE(notCals.err.find("not of pbm"), std::string::npos) << notCals.err;

    // Six new keywords and five blank records: the sixth fails the conversion, nothing written.
    std::vector<std::string> args = {"convert", pbm, out};
    for (const char *key : {"k1", "k2", "k3", "k4", "k5", "k6"})
        args.insert(args.end(), {"--header", std::string(key) + "=v"});
    cli::Run full = pavocals(args);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("--header \"k6\" finds no blank record left"), std::string::npos)
        << full.err;
    EXPECT_FALSE(cli::exists(out));
}

TEST(HeaderCarry, RecordsWithoutRoomOrWithUnprintableBytesAreToldAndLeftOut)
{
    std::string folder = realmod::tempDir();
    std::vector<std::pair<size_t, std::string>> records;
    for (size_t i : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15})
        records.push_back({i, "figid: SAME"});
    records.push_back({12, "srcgph: caf\xe9"});
    std::string cals = calsWithRecords(folder, "many", "cals1", records);
    std::string out = folder + "/out.cal";
    cli::Run run = pavocals({"convert", cals, out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1 header record(s) of the input not carried: bytes other than"),
              std::string::npos)
        << run.err;
    // Eleven figid records: one over figid's own, five in the blank ones.
    EXPECT_NE(run.err.find("5 header record(s) of the input not carried: no blank record left"),
              std::string::npos)
        << run.err;
    std::string header = headerOf(out);
    EXPECT_EQ(recordOf(header, 0), padded("srcdocid: NONE"));
    EXPECT_EQ(recordOf(header, 3), padded("figid: SAME"));
    EXPECT_EQ(recordOf(header, 15), padded("figid: SAME"));
    EXPECT_EQ(pavocals({"info", out}).status, 0);
}

} // namespace
