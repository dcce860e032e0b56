// Documents of pages through every output: a PDF or TIFF output keeps every page of its inputs,
// --page picks one for any output and in a folder, a page past the count writes nothing, and the
// records of a CALS header survive the turn upright into every output that keeps them. Each
// output is read back by an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tiffio.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

constexpr int32_t DPI = 300;

class Pages : public ::testing::Test {
  protected:
    void SetUp() override
    {
        folder = realmod::tempDir();
        pages = {Picture{testimg::lineDrawing(200, 120, 7), DPI, 1},
                 Picture{testimg::textPage(160, 90, 8), DPI, 1}};
        for (size_t k = 0; k < pages.size(); ++k)
            cli::writePbm(folder + "/p" + std::to_string(k + 1) + ".pbm", pages[k]);
        for (const char *document : {"two.tif", "two.pdf"})
            ASSERT_EQ(pavocals({"convert", folder + "/p1.pbm", folder + "/p2.pbm",
                                folder + "/" + document})
                          .status,
                      0);
    }

    // The pixels of page `page` (from 1) of a written file, read by a reader other than ours
    // where there is one: Ghostscript for a PDF, libtiff, libpng; a CALS file through the
    // command (the module's own tests judge its reading).
    testimg::Image readBack(const std::string &file, int page)
    {
        const std::string extension = file.substr(file.rfind('.'));
        const std::string back = folder + "/back.pbm";
        if (extension == ".pdf") {
            cli::Shell gs = cli::shell("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r" +
                                       std::to_string(DPI) + " -dFirstPage=" +
                                       std::to_string(page) + " -dLastPage=" +
                                       std::to_string(page) + " -sOutputFile=" + back + " '" +
                                       file + "'");
            EXPECT_EQ(gs.status, 0) << gs.out;
            return cli::readPbm(back).image;
        }
        if (extension == ".tif") {
            // The page alone, as libtiff's tiffcp takes it out of the file.
            const std::string one = folder + "/one.tif";
            cli::Shell split = cli::shell("tiffcp '" + file + "," + std::to_string(page - 1) +
                                          "' '" + one + "'");
            EXPECT_EQ(split.status, 0) << split.out;
            testimg::Image image = cli::readTiff(one).image;
            std::remove(one.c_str());
            return image;
        }
        if (extension == ".png") return cli::readPng(file).image;
        EXPECT_EQ(pavocals({"convert", file, back, "-f"}).status, 0);
        return cli::readPbm(back).image;
    }

    int tiffPages(const std::string &file)
    {
        TIFF *tiff = TIFFOpen(file.c_str(), "r");
        if (!tiff) return 0;
        int count = TIFFNumberOfDirectories(tiff);
        TIFFClose(tiff);
        return count;
    }

    std::string folder;
    std::vector<Picture> pages;
};

TEST_F(Pages, PageNPicksThePageForEveryOutput)
{
    NEEDS("gs");
    NEEDS("tiffcp");
    for (const char *input : {"two.tif", "two.pdf"})
        for (const char *output : {"out.pdf", "out.tif", "out.png", "out.cal"}) {
            SCOPED_TRACE(std::string(input) + " -> " + output);
            std::string out = folder + "/" + output;
            cli::Run run = pavocals({"convert", folder + "/" + input, out, "--page", "2", "-f"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(readBack(out, 1).samePixels(pages[1].image));
            if (std::string(output) == "out.pdf") {
                EXPECT_EQ(cli::shell("qpdf --show-npages '" + out + "'").out, "1\n");
            } else if (std::string(output) == "out.tif") {
                EXPECT_EQ(tiffPages(out), 1);
            }
        }
}

TEST_F(Pages, APagePastTheCountIsAFailureWithNothingWritten)
{
    const std::vector<std::string> before = cli::listFolder(folder);
    const std::vector<std::vector<std::string>> runs = {
        {"convert", folder + "/two.tif", folder + "/out.pdf", "--page", "3"},
        {"convert", folder + "/two.pdf", folder + "/out.tif", "--page", "3"},
        {"convert", folder + "/two.tif", folder + "/out.png", "--page", "3"},
        {"convert", folder + "/two.tif", folder + "/p1.pbm", folder + "/out.pdf", "--page", "2"},
        {"convert", folder + "/two.tif", "-o", folder + "/d", "--to", "pdf", "--page", "3"},
        {"convert", folder + "/two.pdf", "-o", folder + "/d", "--to", "png", "--page", "3"},
    };
    for (const std::vector<std::string> &args : runs) {
        SCOPED_TRACE(args[1] + " -> " + args[2] + " " + args[args.size() - 2]);
        cli::Run run = pavocals(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("has no page"), std::string::npos) << run.err;
    }
    std::vector<std::string> after = cli::listFolder(folder);
    after.erase(std::remove(after.begin(), after.end(), "d"), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(cli::listFolder(folder + "/d"), std::vector<std::string>{});
    cli::Run run = pavocals({"convert", folder + "/two.tif", folder + "/out.png", "--page", "3"});
    EXPECT_EQ(run.err, "pavocals: " + folder + "/two.tif: has no page 3 (it has 2 pages)\n");
}

TEST_F(Pages, ADocumentOutputKeepsEveryPage)
{
    NEEDS("gs");
    NEEDS("tiffcp");
    NEEDS("qpdf");
    struct Case {
        std::vector<std::string> inputs;
        const char *output;
        std::vector<int> pages; // of `pages`, in order
    };
    const Case cases[] = {
        {{"two.tif"}, "all.pdf", {0, 1}},
        {{"two.pdf"}, "all.tif", {0, 1}},
        {{"two.tif", "p2.pbm", "two.pdf"}, "all.pdf", {0, 1, 1, 0, 1}},
        {{"two.pdf", "p1.pbm"}, "all.tif", {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{"convert", "-f"};
        for (const std::string &input : c.inputs)
            args.push_back(folder + "/" + input);
        std::string out = folder + "/" + c.output;
        args.push_back(out);
        cli::Run run = pavocals(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "no page is left out, so nothing is to be said";
        const bool pdf = out.substr(out.size() - 4) == ".pdf";
        int count = pdf ? std::stoi(cli::shell("qpdf --show-npages '" + out + "'").out)
                        : tiffPages(out);
        ASSERT_EQ(count, (int)c.pages.size());
        for (size_t k = 0; k < c.pages.size(); ++k)
            EXPECT_TRUE(readBack(out, (int)k + 1).samePixels(pages[(size_t)c.pages[k]].image))
                << "page " << k + 1;
    }
    // A folder: a document of every page for each input, or a file for each page.
    ASSERT_EQ(pavocals({"convert", folder + "/two.tif", "-o", folder + "/d", "--to", "pdf"}).status,
              0);
    ASSERT_EQ(pavocals({"convert", folder + "/two.pdf", "-o", folder + "/d", "--to", "png"}).status,
              0);
    EXPECT_EQ(cli::listFolder(folder + "/d"),
              (std::vector<std::string>{"two-p001.png", "two-p002.png", "two.pdf"}));
    EXPECT_EQ(cli::shell("qpdf --show-npages '" + folder + "/d/two.pdf'").out, "2\n");
    EXPECT_TRUE(readBack(folder + "/d/two-p002.png", 1).samePixels(pages[1].image));
}

// Turned upright, an image keeps its CALS header's records in every output that keeps them: a
// PDF or TIFF of one page or of several, PNG, CALS.
TEST(AutoOrient, KeepsTheRecordsInEveryOutput)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(120, 80), 200, 6});
    const std::string cal = folder + "/d6.cal";
    ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", cal, "--header", "srcdocid=DOC-1",
                        "--header", "figid=FIG-2"})
                  .status,
              0);
    const std::vector<std::vector<std::string>> runs = {
        {cal, "one.pdf"}, {cal, cal, "set.pdf"}, {cal, "one.tif"},
        {cal, cal, "set.tif"}, {cal, "one.png"}, {cal, "one.cal"},
    };
    for (const std::vector<std::string> &names : runs) {
        const std::string out = folder + "/" + names.back();
        SCOPED_TRACE(out);
        std::vector<std::string> args{"convert", "--auto-orient"};
        args.insert(args.end(), names.begin(), names.end() - 1);
        args.push_back(out);
        cli::Run run = pavocals(args);
        ASSERT_EQ(run.status, 0) << run.err;
        cli::Run info = pavocals({"info", "--verbose", out});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("view perspective 1"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("srcdocid: DOC-1"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("figid: FIG-2"), std::string::npos) << info.out;
    }
}

} // namespace
