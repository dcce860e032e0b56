// What the command does when it cannot do what it was asked: the message names the file and
// the reason, the exit status says which kind of failure, and no output or temporary file is
// left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

std::vector<uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

TEST(BadInput, NamesTheFileAndTheReasonAndLeavesNoOutput)
{
    // Real files of each kind, to be cut short.
    std::string made = realmod::tempDir();
    Picture picture{testimg::textPage(300, 200), 200, 1};
    cli::writePbm(made + "/good.pbm", picture);
    ASSERT_EQ(pavocals({"convert", made + "/good.pbm", made + "/good.png"}).status, 0);
    ASSERT_EQ(pavocals({"convert", made + "/good.pbm", made + "/good.tif"}).status, 0);
    ASSERT_EQ(pavocals({"convert", made + "/good.pbm", made + "/good.cal", "--to", "cals2"}).status,
              0);
    ASSERT_EQ(pavocals({"convert", made + "/good.pbm", made + "/good.tg4"}).status, 0);
    std::vector<uint8_t> pbm = cli::fileBytes(made + "/good.pbm");
    std::vector<uint8_t> type2 = cli::fileBytes(made + "/good.cal");
    std::vector<uint8_t> tiled = cli::fileBytes(made + "/good.tg4");
    std::vector<uint8_t> png = cli::fileBytes(made + "/good.png");
    std::vector<uint8_t> tif = cli::fileBytes(made + "/good.tif");

    struct Case {
        const char *label;
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason;
    };
    // Whole files whose structure after the header is damaged: fltInfo takes them, the load
    // names what it met. The 300 x 200 Type 2 file has one tile, whose element follows the
    // document's 367 + 3 bytes; the tiled G4 file's index starts at 128.
    std::vector<uint8_t> badTileTag = type2;
    badTileTag.at(2048 + 370) = 0x05;
    std::vector<uint8_t> tileOffTheGrid = tiled;
    tileOffTheGrid.at(128) = 7;
    std::string text;
    // Longer than any header the module reads.
    for (int k = 0; k < 40; ++k)
        text += "This is a letter, not a picture.\n";
    const Case cases[] = {
        {"not an image", "letter.cal", bytesOf(text), "not a CALS or tiled G4 file"},
        {"shorter than any header", "tiny.cal", bytesOf("srcdocid"),
         "the file is truncated or a header record is incomplete"},
        {"empty", "empty.tg4", {}, "the file is truncated or a header record is incomplete"},
        {"CALS Type 2 cut in its document", "cut.cal", cut(type2, 2200), "the file is truncated"},
        {"tiled G4 cut in its index", "cut.tg4", cut(tiled, 100), "the file is truncated"},
        {"CALS Type 2 with a tile element of another tag", "tag.cal", badTileTag,
         "damaged document: the tile sequence or the elements before it are malformed"},
        {"tiled G4 index naming a tile past the grid", "index.tg4", tileOffTheGrid,
         "bad tile index: an entry names a tile the image does not have"},
        {"9 bytes of a spreadsheet", "sheet.cal", bytesOf("a;b;c\n1;2"),
         "not a CALS or tiled G4 file"},
        {"18 bytes of a spreadsheet", "sheet.cal", bytesOf("name,amount\nrent,9"),
         "not a CALS or tiled G4 file"},
        {"truncated PBM", "cut.pbm", cut(pbm, pbm.size() / 2), "the file is truncated"},
        {"truncated PNG", "cut.png", cut(png, png.size() / 2), "damaged PNG"},
        {"truncated TIFF", "cut.tif", cut(tif, 30), "TIFF"},
        {"zero width", "zero.pbm", bytesOf("P4\n0 10\n"), "the image has no pixels (0 x 10)"},
        // Far more than the file holds: refused before any memory is taken for it.
        {"oversized", "huge.pbm", bytesOf("P4\n100000 100000\n\xff"),
         "is above the limit of 4294967296 pixels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string folder = realmod::tempDir();
        std::string input = folder + "/" + c.name;
        cli::writeBytes(input, c.bytes);
        cli::Run run = pavocals({"convert", input, folder + "/out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("pavocals: " + input + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(cli::listFolder(folder), std::vector<std::string>{c.name});
        // info judges by the header alone: it takes the whole damaged files, and calls the
        // short spreadsheets by what they are, not cut-off files.
        bool whole = c.bytes == badTileTag || c.bytes == tileOffTheGrid;
        if (whole || c.name == std::string("sheet.cal")) {
            cli::Run info = pavocals({"info", input});
            EXPECT_EQ(info.status, whole ? 0 : 1) << info.err;
            if (!whole) {
                EXPECT_EQ(info.err, "pavocals: " + input + ": " + c.reason + "\n");
            }
        }
    }
}

TEST(BadInput, MissingFileAndFolderInput)
{
    std::string folder = realmod::tempDir();
    cli::Run missing = pavocals({"convert", folder + "/absent.cal", folder + "/out.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "pavocals: " + folder +
                               "/absent.cal: cannot open the file (No such file or directory)\n");
    cli::Run info = pavocals({"info", folder + "/absent.cal"});
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.err.find("No such file or directory"), std::string::npos);
    EXPECT_EQ(pavocals({"convert", folder, folder + "/out.png"}).status, 1);
    EXPECT_TRUE(cli::listFolder(folder).empty());
}

TEST(BadInput, MaxPixelsRefusesAnImageAboveTheLimit)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(100, 100), 0, 1});
    cli::Run refused =
        pavocals({"convert", folder + "/in.pbm", folder + "/out.png", "--max-pixels", "9999"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("100 x 100 pixels is above the limit of 9999"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(cli::exists(folder + "/out.png"));
    EXPECT_EQ(
        pavocals({"convert", folder + "/in.pbm", folder + "/out.png", "--max-pixels", "10000"})
            .status,
        0);
}

TEST(Output, SizesTheOutputKindCannotHoldAreRefusedBeforeWriting)
{
    struct Case {
        int32_t width;
        const char *output;
        const char *reason;
    };
    const Case cases[] = {
        {65529, "wide.tg4", "tiled G4 holds at most 65528 x 65535 pixels"},
        {100000, "wide.cal", "CALS holds at most 99999 x 99999 pixels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::string folder = realmod::tempDir();
        cli::writePbm(folder + "/in.pbm", Picture{testimg::blank(c.width, 2), 0, 1});
        std::string output = folder + "/" + c.output;
        cli::Run run = pavocals({"convert", folder + "/in.pbm", output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "pavocals: " + output + ": " + c.reason + "\n");
        EXPECT_EQ(cli::listFolder(folder), std::vector<std::string>{"in.pbm"});
    }
}

TEST(Output, AnExistingOutputIsKeptUnlessForced)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(64, 48), 200, 1});
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/fresh.png"}).status, 0);
    // Longer than the new file, so a write in place would leave a tail.
    std::vector<uint8_t> old(100000, 'x');
    cli::writeBytes(folder + "/out.png", old);

    cli::Run kept = pavocals({"convert", folder + "/in.pbm", folder + "/out.png"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err,
              "pavocals: " + folder + "/out.png: the output exists (--force replaces it)\n");
    EXPECT_EQ(cli::fileBytes(folder + "/out.png"), old);

    EXPECT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/out.png", "--force"}).status, 0);
    EXPECT_EQ(cli::fileBytes(folder + "/out.png"), cli::fileBytes(folder + "/fresh.png"));
    EXPECT_EQ(cli::listFolder(folder),
              (std::vector<std::string>{"fresh.png", "in.pbm", "out.png"}));
}

TEST(Output, UnwritableFolderFailsWithNothingLeft)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(64, 48), 200, 1});
    // A regular file where the output's folder should be: refused even for root.
    cli::writeBytes(folder + "/plain", {1, 2, 3});
    cli::Run notFolder = pavocals({"convert", folder + "/in.pbm", folder + "/plain/out.png"});
    EXPECT_EQ(notFolder.status, 1);
    EXPECT_EQ(notFolder.err, "pavocals: " + folder +
                                 "/plain: cannot create a file in this folder (Not a directory)\n");

    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    std::string locked = folder + "/locked";
    mkdir(locked.c_str(), 0555);
    cli::Run denied = pavocals({"convert", folder + "/in.pbm", locked + "/out.png"});
    EXPECT_EQ(denied.status, 1);
    EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
    EXPECT_TRUE(cli::listFolder(locked).empty());
}

TEST(Output, ATemporaryFileTakesTheUmasksMode)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(64, 48), 200, 1});
    mode_t mask = umask(022);
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/out.tif"}).status, 0);
    umask(mask);
    struct stat about;
    ASSERT_EQ(stat((folder + "/out.tif").c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 0777, 0644u);
}

TEST(Module, IsLoadedOnlyWhenAFileNeedsIt)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(40, 30), 0, 1});
    cli::writeBytes(folder + "/plan.cal", std::vector<uint8_t>(3000, ' '));
    const std::vector<std::string> elsewhere{"PAVOCALS_MODULE=" + folder + "/absent.so"};
    cli::Run outside = pavocals({"convert", folder + "/in.pbm", folder + "/out.tif"}, elsewhere);
    EXPECT_EQ(outside.status, 0) << outside.err;
    cli::Run needed = pavocals({"info", folder + "/plan.cal"}, elsewhere);
    EXPECT_EQ(needed.status, 1);
    EXPECT_EQ(needed.err.rfind("pavocals: " + folder + "/plan.cal: cannot load the module (" +
                                   folder + "/absent.so",
                               0),
              0u)
        << needed.err;
    // A command copied away from the lib/ beside it is told how to point at the module.
    EXPECT_NE(needed.err.find("); set PAVOCALS_MODULE to the path of libpavocals.so"),
              std::string::npos)
        << needed.err;
}

// Common slips get a message that says the fix, and the usage of the subcommand they were made
// in, not every subcommand's.
TEST(Usage, MistakesAreAnsweredWithTheirFix)
{
    std::string folder = realmod::tempDir();
    std::string in = folder + "/in.pbm";
    cli::writePbm(in, Picture{testimg::lineDrawing(16, 8), 0, 1});
    std::string into = folder + "/pngs";
    ASSERT_TRUE(std::filesystem::create_directory(into));
    const std::string intoFix = into + " is a folder: to convert into it, give -o " + into +
                                " --to FORMAT";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        const char *usage; // the subcommand's first usage line
    };
    const Case cases[] = {
        {{"convert", in, into}, intoFix, "usage: pavocals convert IN OUT"},
        {{"convert", in, in, into}, intoFix, "usage: pavocals convert IN OUT"},
        {{"convert", in, folder + "/out.png", "--treshold"},
         "unknown option --treshold for convert; did you mean --threshold?",
         "usage: pavocals convert IN OUT"},
        {{"convert", in, folder + "/out.png", "--max-memroy=1G"},
         "did you mean --max-memory?", "usage: pavocals convert IN OUT"},
        {{"convert", in, folder + "/out.png", "--frobnicate"}, "unknown option --frobnicate for convert\n",
         "usage: pavocals convert IN OUT"},
        {{"info", "--jsn", in}, "unknown option --jsn for info; did you mean --json?",
         "usage: pavocals info"},
        {{"info", "--to", "png", in}, "unknown option --to for info; it is an option of convert",
         "usage: pavocals info"},
        {{"view", "--prot", "8080", in}, "did you mean --port?", "usage: pavocals view"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        cli::Run run = pavocals(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.usage), std::string::npos) << run.err;
        if (c.args[0] != "view") {
            EXPECT_NE(run.err.find("Run 'pavocals " + c.args[0] + " --help' for its options."),
                      std::string::npos)
                << run.err;
            // Only this subcommand's usage: no line of another's.
            EXPECT_EQ(run.err.find(c.args[0] == "info" ? "pavocals convert" : "pavocals info"),
                      std::string::npos)
                << run.err;
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(into));
}

TEST(Usage, ErrorsExitTwoWithTheUsageAndHelpExitsZero)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(16, 8), 0, 1});
    std::string in = folder + "/in.pbm";
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case errors[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"info"}, "info needs at least one FILE"},
        {{"convert", in}, "convert takes IN and OUT"},
        {{"convert", in, folder + "/out.xyz"},
         "unknown output extension; use one of .cal, .cals, .tg4, .pbm, .png, .tif, .tiff, .pdf, "
         ".jpg, .jpeg or --to FORMAT (cals1, cals2, tiledg4, pbm, png, tiff, pdf, jpeg, iiif)"},
        {{"convert", in, folder + "/out.png", "--to", "gif"}, "unknown format gif"},
        {{"convert", in, folder + "/out.png", "--dpi", "0"}, "--dpi takes a number"},
        {{"convert", in, folder + "/out.png", "--dpi"}, "--dpi needs a value"},
        {{"convert", in, folder + "/out.png", "--bogus"}, "unknown option --bogus"},
        {{"convert", in, "-o", folder}, "needs --to FORMAT"},
    };
    for (const Case &c : errors) {
        SCOPED_TRACE(c.message);
        cli::Run run = pavocals(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: pavocals"), std::string::npos);
    }
    EXPECT_EQ(cli::listFolder(folder), std::vector<std::string>{"in.pbm"});

    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"info", "--help"}, {"convert", "--help"}}) {
        cli::Run help = pavocals(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("usage: pavocals"), std::string::npos);
    }
    cli::Run version = pavocals({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pavocals ", 0), 0u);
}

} // namespace
