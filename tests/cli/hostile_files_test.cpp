// The command on files made to hurt it: documents whose few KiB inflate to GiB, headers that
// claim far more than their files hold, names and words in a file that would drive a terminal.
// Each runs under a budget of 64 MiB and must stay within it (and a margin for the command and
// its libraries), failing on its own line, or read what it can and say what it read in spite of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cli_harness.h"
#include "hostile_inputs.h"
#include "real_module.h"

namespace {

using cli::pavocals;

// What the command and its libraries hold beside the budget (about 15 MiB at rest), and what
// the sanitizer's shadow adds.
long ceilingKiB(long budgetMiB) { return (budgetMiB + 40 + (cli::sanitized() ? 256 : 0)) * 1024; }

// Gives back the path so that a test can hand it to the command and also build the message it
// expects, since the command names its input exactly as it was given.
std::string written(const std::string &folder, const std::string &name, const hostile::Bytes &bytes)
{
    std::string path = folder + "/" + name;
    cli::writeBytes(path, bytes);
    return path;
}

bool hasControl(const std::string &text)
{
    // The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, are not taken for
    // negative numbers and so for controls. A newline is let through because it ends each message;
    // a tab, an escape or a carriage return counts as a control.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) {
        return (c < 0x20 && c != '\n') || c == 0x7f;
    });
}

TEST(HostileFiles, BombsFailWithinTheBudget)
{
    // Each inflates to four times the budget or claims far more; none holds it.
    constexpr uint64_t INFLATED = uint64_t(256) << 20;
    // `extra` goes after the arguments common to all cases, and `reason` is only the start of what
    // must follow the input's path in the message, so the figures after it are left open.
    struct Case {
        const char *label, *name;
        hostile::Bytes bytes;
        std::vector<std::string> extra;
        const char *reason;
    };
    const Case cases[] = {
        {"content of blanks", "content.pdf", hostile::contentBombPdf(INFLATED), {},
         "page 1: holds more than 4 MiB of content"},
        {"a lookup table", "lookup.pdf", hostile::lookupBombPdf(INFLATED), {},
         "page 1: holds an image of one colour"},
        {"a preview of 2147483647 x 2", "wide.pdf", hostile::widePreviewPdf(2147483647, 2),
         {"--fit", "256"}, "the image of 2147483647 x 2 pixels needs"},
        {"a PBM header of 2147483647 x 1", "wide.pbm", hostile::wideHeaderPbm(),
         {"--fit", "256"}, "the file is truncated: 0 of 1 rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A folder for each case, so that the listing at the end of the loop can only show what
        // this run left.
        std::string folder = realmod::tempDir();
        std::string input = written(folder, c.name, c.bytes);
        std::vector<std::string> args{"convert", input, folder + "/out.png", "--max-memory", "64M"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        cli::Run run = pavocals(args);
        EXPECT_EQ(run.status, 1) << run.err;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // test of the prefix.
        EXPECT_EQ(run.err.rfind("pavocals: " + input + ": " + c.reason, 0), 0u) << run.err;
        // One newline means one message: neither a library's own complaint nor a second report of
        // the same failure may stand beside it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Without the sanitizer the ceiling is (64 + 40) x 1024 = 106496 KiB, or 104 MiB, so a run
        // that held all 256 MiB of an inflated stream would go over it.
        EXPECT_LT(run.peakKiB, ceilingKiB(64));
        // Only the input may remain: a refused conversion leaves neither out.png nor a part of it
        // under another name.
        EXPECT_EQ(cli::listFolder(folder), std::vector<std::string>{c.name});
    }
}

TEST(HostileFiles, ARefusedPreviewNamesTheImagesSize)
{
    // A module kind reduced as it decodes holds no raster, but its refusal names the image.
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/a.pbm";
    cli::writePbm(pbm, cli::Picture{testimg::lineDrawing(1200, 800), 200, 1});
    std::string cals = folder + "/a.cal";
    ASSERT_EQ(pavocals({"convert", pbm, cals}).status, 0);
    // A preview fitted to 64 would be about 64 x 43 pixels. The message must give 1200 x 800 all
    // the same, as that is the size a reader can find again in the file.
    cli::Run run =
        pavocals({"convert", cals, folder + "/a.png", "--fit", "64", "--max-memory", "1M"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the image of 1200 x 800 pixels needs"), std::string::npos) << run.err;
}

TEST(HostileFiles, ALargeMetadataPacketIsReadForItsRecords)
{
    // 5 MiB of XMP in a file of a few KiB, the records at its end.
    std::string folder = realmod::tempDir();
    std::string input = written(folder, "xmp.pdf", hostile::largeXmpPdf(5 << 20));
    // No --max-memory is given to info here, yet its peak is held to the same ceiling as a run
    // under 64 MiB.
    cli::Run info = pavocals({"info", "--verbose", input});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("   2 srcdocid: LARGE-XMP\n"), std::string::npos) << info.out;
    EXPECT_LT(info.peakKiB, ceilingKiB(64));
    for (const char *output : {"out.cal", "out.tif"}) {
        cli::Run run = pavocals({"convert", input, folder + "/" + output, "--max-memory", "64M"});
        EXPECT_EQ(run.status, 0) << output << ": " << run.err;
        // Silence is part of the check: a packet of 5 MiB is neither refused nor warned about when
        // the document is converted.
        EXPECT_EQ(run.err, "");
    }
}

// Comparing the whole of the error output with `warning` shows that it is said once in a run,
// though the page is read twice. Status 0 beside it shows that this warning alone does not make a
// run fail.
TEST(HostileFiles, APageListedTwiceIsReadTwiceWithAWarning)
{
    std::string folder = realmod::tempDir();
    std::string input = written(folder, "twice.pdf", hostile::pageTwicePdf());
    const std::string warning =
        "pavocals: " + input + ": a page is listed more than once in the page tree; it is read "
        "each time it is listed\n";
    cli::Run info = pavocals({"info", input});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("page 2 of 2: PDF, 8 x 8"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, warning);
    cli::Run run = pavocals({"convert", input, folder + "/out.tif"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, warning);
    EXPECT_EQ(cli::readTiff(folder + "/out.tif").image.width, 8);
}

TEST(HostileFiles, WordsFromAFileReachNoTerminalAsTheyStand)
{
    // `shown` is the word as it must appear in the message, with its control bytes spelled out.
    struct Case {
        const char *label, *name;
        hostile::Bytes bytes;
        const char *shown;
    };
    // The doubled backslashes stand for one printed backslash. An escape byte, 0x1b, must come out
    // as the four plain characters \x1b, so an escape followed by the letter c is shown as \x1bc.
    const Case cases[] = {
        {"a filter's name", "filter.pdf", hostile::escapingFilterPdf(),
         "(/X\\x1b[2J\\x1b]0;PWNED\\x07)"},
        {"an operator", "operator.pdf", hostile::escapingOperatorPdf(),
         "an operator it does not know (\\x1bc)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        std::string input = written(folder, c.name, c.bytes);
        // The same file goes through info, a conversion to one named output and a batch into a
        // folder, because a word that is escaped in one of them could still slip through raw in
        // another.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"info", input},
              std::vector<std::string>{"convert", input, folder + "/out.png"},
              std::vector<std::string>{"convert", input, "-o", folder, "--to", "png"}}) {
            cli::Run run = pavocals(args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
            // This looks at the whole error output, so a raw byte fails the test even when the
            // escaped form is printed as well.
            EXPECT_FALSE(hasControl(run.err)) << run.err;
        }
    }
}

// The width has 20 digits and is above 18446744073709551615, the most that 64 bits hold. The
// message can therefore only be right if it repeats the digits of the file and not a number that
// was cut or wrapped on the way.
TEST(HostileFiles, HeaderNumbersAreToldAsWritten)
{
    std::string folder = realmod::tempDir();
    const std::string text = "P4 99999999999999999999 5\n";
    std::string input = written(folder, "long.pbm", hostile::Bytes(text.begin(), text.end()));
    cli::Run run = pavocals({"info", input});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pavocals: " + input + ": the PBM width 99999999999999999999 is too large\n");
}

TEST(HostileFiles, ARecordOfNulsIsShownAsItsBytes)
{
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/a.pbm";
    cli::writePbm(pbm, cli::Picture{testimg::lineDrawing(64, 64), 200, 1});
    std::string cals = folder + "/a.cal";
    ASSERT_EQ(pavocals({"convert", pbm, cals}).status, 0);
    std::vector<uint8_t> bytes = cli::fileBytes(cals);
    // Records are 128 bytes long and follow each other without separators, so the thirteenth
    // starts at 12 x 128 = 1536 and bytes 1536 to 1538 are overwritten.
    std::memset(bytes.data() + 12 * 128, 0, 3); // record 13: three NULs, then its blanks
    cli::writeBytes(cals, bytes);
    cli::Run run = pavocals({"info", "--verbose", cals});
    EXPECT_EQ(run.status, 0) << run.err;
    // The closing quote comes straight after the third NUL: the blanks that fill the record are
    // dropped, the NULs are not. The JSON below must tell the same three bytes in its own escapes.
    EXPECT_NE(run.out.find("\n  13 \"\\x00\\x00\\x00\"\n"), std::string::npos) << run.out;
    cli::Run json = pavocals({"info", "--json", cals});
    EXPECT_NE(json.out.find("{\"text\":\"\\u0000\\u0000\\u0000\"}"), std::string::npos) << json.out;
}

TEST(HostileFiles, AKeywordInOtherLettersIsRefused)
{
    // Another reader may take RTYPE for rtype: two records would answer one question.
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/a.pbm";
    cli::writePbm(pbm, cli::Picture{testimg::lineDrawing(64, 64), 200, 1});
    for (const char *set : {"RTYPE=2", "SrcDocId=X"}) {
        cli::Run run = pavocals({"convert", pbm, folder + "/a.cal", "--header", set});
        // Status 2 is for a command line that is refused, unlike the 1 that the tests above expect
        // for a bad file.
        EXPECT_EQ(run.status, 2) << set;
        EXPECT_NE(run.err.find("in other letters"), std::string::npos) << run.err;
    }
    // The same keyword in its own letters is taken, so it was the spelling that was refused above
    // and not the setting of srcdocid.
    EXPECT_EQ(pavocals({"convert", pbm, folder + "/a.cal", "--header", "srcdocid=X"}).status, 0);
}

// Rows y0 .. y1 - 1 of the two images hold the same pixels.
bool sameRows(const testimg::Image &a, const testimg::Image &b, int32_t y0, int32_t y1)
{
    // The width comes from `a` alone, so `b` must be at least as wide and both must have y1 rows.
    // An empty range counts as the same.
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

// A set pixel is black, so the first one found in rows y0 to y1 - 1 settles the answer.
bool whiteRows(const testimg::Image &a, int32_t y0, int32_t y1)
{
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y)) return false;
    return true;
}

TEST(DamagedTiff, AG4StripThatEndsEarlyIsIncompleteAsInCals)
{
    const testimg::Image drawn = testimg::lineDrawing(1200, 800);
    struct Case {
        const char *label;
        hostile::Bytes bytes;
        int32_t height;
    };
    // The two cases lose rows in different ways: in one the coded data stops early, in the other
    // it is whole but the header promises 5000 - 800 = 4200 rows more than it codes.
    const Case cases[] = {
        {"a strip cut in half", hostile::g4Tiff(1200, 800, 800, 0.5), 800},
        {"800 coded rows under an image length of 5000", hostile::g4Tiff(1200, 800, 5000, 1), 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        std::string input = written(folder, "in.tif", c.bytes);
        for (const char *output : {"out.pbm", "out.cal"}) {
            cli::Run run = pavocals({"convert", input, folder + "/" + output});
            // Status 3 means that an output was written but is incomplete; out.pbm is read back
            // below to see what it holds.
            EXPECT_EQ(run.status, 3) << output << ": " << run.err;
            EXPECT_NE(run.err.find("incomplete"), std::string::npos) << run.err;
        }
        testimg::Image read = cli::readPbm(folder + "/out.pbm").image;
        // The output keeps the height that the header claims. This must hold before the rows are
        // looked at, since they are counted from that height.
        ASSERT_EQ(read.height, c.height);
        // The rows before the damage as drawn, the rest white.
        EXPECT_TRUE(sameRows(read, drawn, 0, 100));
        // Half the coded bytes need not be half the rows, so only the ends are compared: rows 0 to
        // 99 with the drawing, and the last 100, which are 700 to 799 or 4900 to 4999, with white.
        EXPECT_TRUE(whiteRows(read, c.height - 100, c.height));
        // With --strict the same damage is a failure: status 1 in place of 3, and no output file
        // at all.
        cli::Run strict = pavocals({"convert", input, folder + "/strict.pbm", "--strict"});
        EXPECT_EQ(strict.status, 1) << strict.err;
        EXPECT_FALSE(cli::exists(folder + "/strict.pbm"));
        cli::Run preview = pavocals({"convert", input, folder + "/small.png", "--fit", "64"});
        EXPECT_EQ(preview.status, 3) << preview.err;
    }
}

TEST(DamagedTiff, APageListCutShortSaysSo)
{
    std::string folder = realmod::tempDir();
    std::string loop = written(folder, "loop.tif", hostile::manyPageTiff(3, true));
    cli::Run info = pavocals({"info", loop});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("page 3 of 3: TIFF, 8 x 8"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, "pavocals: " + loop +
                            ": the list of pages loops back after page 3; 3 pages are read\n");
    cli::Run batch = pavocals({"convert", loop, folder + "/all.tif"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.err.find("loops back after page 3"), std::string::npos) << batch.err;

    // A palette page without its colours is counted, and refused with its reason.
    hostile::Bytes palette = hostile::manyPageTiff(3, false);
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link; with 8 bytes more, a
    // page takes 110. The value sits 8 bytes into the fifth entry, at 58. After the 8-byte file
    // header, page 2's value is thus at 8 + 110 + 58 = 176. Both sums follow the layout that
    // manyPageTiff writes and must change with it.
    constexpr size_t DIRECTORY = 2 + 8 * 12 + 4 + 8, PHOTOMETRIC_VALUE = 2 + 4 * 12 + 8;
    palette[8 + DIRECTORY + PHOTOMETRIC_VALUE] = 3;
    std::string bad = written(folder, "palette.tif", palette);
    cli::Run refused = pavocals({"convert", bad, folder + "/p2.pbm", "--page", "2"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("pavocals: " + bad + ": page 2: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("Colormap"), std::string::npos) << refused.err;
    EXPECT_EQ(pavocals({"convert", bad, folder + "/p3.pbm", "--page", "3"}).status, 0);
    // Every page of one run: the pages on either side of the refused one are read.
    std::string out = realmod::tempDir();
    // Two outputs from three pages show that the refusal of page 2 did not end the run, while
    // status 1 still reports it.
    cli::Run each = pavocals({"convert", bad, "-o", out, "--to", "pbm"});
    EXPECT_EQ(each.status, 1);
    EXPECT_NE(each.err.find("page 2: "), std::string::npos) << each.err;
    std::vector<std::string> names = cli::listFolder(out);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string &name : names)
        EXPECT_EQ(cli::readPbm(out + "/" + name).image.width, 8);
}

} // namespace
