// Many files into one folder: the good ones are converted, each bad one is reported on a line
// of its own, and a summary closes the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

size_t countLines(const std::string &text, const std::string &start)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (text.compare(at, start.size(), start) == 0) ++count;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

TEST(Batch, ConvertsTheGoodFilesAndReportsTheBadOne)
{
    std::string in = realmod::tempDir(), out = realmod::tempDir();
    std::vector<std::string> args{"convert"};
    std::vector<Picture> pictures;
    for (int k = 0; k < 6; ++k) {
        pictures.push_back(Picture{testimg::lineDrawing(120 + 8 * k, 80, k + 1), 300, 1});
        std::string name = in + "/page" + std::to_string(k) + ".pbm";
        cli::writePbm(name, pictures.back());
        args.push_back(name);
    }
    std::string bad = in + "/broken.pbm";
    cli::writeBytes(bad, {'P', '4', '\n', '9', ' ', '9', '\n', 0});
    args.insert(args.begin() + 3, bad);
    for (const std::string &arg : {std::string("-o"), out, std::string("--to"), std::string("png"),
                                   std::string("-j"), std::string("3")})
        args.push_back(arg);

    cli::Run run = pavocals(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(countLines(run.err, "pavocals: "), 1u) << run.err;
    EXPECT_NE(run.err.find("pavocals: " + bad + ": the file is truncated"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("converted 6 of 7 files into " + out + ", 1 failed"), std::string::npos)
        << run.err;
    std::vector<std::string> expected;
    for (int k = 0; k < 6; ++k)
        expected.push_back("page" + std::to_string(k) + ".png");
    EXPECT_EQ(cli::listFolder(out), expected);
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(cli::readPng(out + "/" + expected[k]).image.samePixels(pictures[k].image));
}

TEST(Batch, TwoInputsOfOneNameDoNotShareAnOutput)
{
    std::string a = realmod::tempDir(), b = realmod::tempDir(), out = realmod::tempDir();
    cli::writePbm(a + "/same.pbm", Picture{testimg::lineDrawing(40, 40, 1), 0, 1});
    cli::writePbm(b + "/same.pbm", Picture{testimg::lineDrawing(40, 40, 2), 0, 1});
    cli::Run run =
        pavocals({"convert", a + "/same.pbm", b + "/same.pbm", "-o", out, "--to", "tiff"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pavocals: " + b + "/same.pbm: gives the same output name as " + a +
                           "/same.pbm"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(cli::listFolder(out), std::vector<std::string>{"same.tif"});
    EXPECT_TRUE(
        cli::readTiff(out + "/same.tif").image.samePixels(cli::readPbm(a + "/same.pbm").image));
}

TEST(Batch, AllGoodExitsZeroWithASummaryIntoANewFolder)
{
    // The output folder is made when it does not exist.
    std::string in = realmod::tempDir(), out = realmod::tempDir() + "/new/folder";
    std::vector<std::string> args{"convert"};
    for (int k = 0; k < 4; ++k) {
        std::string name = in + "/s" + std::to_string(k) + ".pbm";
        cli::writePbm(name, Picture{testimg::textPage(200, 100, k + 1), 200, 1});
        args.push_back(name);
    }
    for (const char *arg : {"-o", out.c_str(), "--to", "pbm"})
        args.push_back(arg);
    cli::Run run = pavocals(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "converted 4 of 4 files into " + out + "\n");
    EXPECT_EQ(cli::listFolder(out).size(), 4u);
}

} // namespace
