// The command as a host: what it does with the module's answers, seen through a stand-in
// module that answers as each case needs.
#include <gtest/gtest.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::Picture;

const std::vector<std::string> FAKE{"PAVOCALS_MODULE=" FAKE_MODULE};

cli::Run pavocals(const std::vector<std::string> &args, std::vector<std::string> env = FAKE)
{
    return cli::pavocals(args, env);
}

std::string claim(int width, int height, int dpi, int perspective, const char *behaviour)
{
    return "FAKE " + std::to_string(width) + " " + std::to_string(height) + " " +
           std::to_string(dpi) + " " + std::to_string(perspective) + " " + behaviour + "\n";
}

void writeText(const std::string &path, const std::string &text)
{
    cli::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string &path)
{
    std::vector<uint8_t> bytes = cli::fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(Host, LoadsWhatTheModuleDescribesAndSavesWithTheRequestsValues)
{
    std::string folder = realmod::tempDir();
    writeText(folder + "/plan.cal", claim(90, 40, 300, 7, "good"));
    cli::Run info = pavocals({"info", folder + "/plan.cal"});
    EXPECT_EQ(info.out,
              folder + "/plan.cal: CALS Raster (50), 90 x 40, 300 dpi, view perspective 7\n");

    ASSERT_EQ(pavocals({"convert", folder + "/plan.cal", folder + "/plan.pbm"}).status, 0);
    Picture loaded = cli::readPbm(folder + "/plan.pbm");
    EXPECT_EQ(loaded.dpi, 300);
    EXPECT_EQ(loaded.viewPerspective, 7);
    ASSERT_EQ(loaded.image.width, 90);
    EXPECT_TRUE(loaded.image.pixel(0, 0));
    EXPECT_FALSE(loaded.image.pixel(3, 0));

    // The codec's workers: one per core (0) for a single file unless --threads says otherwise.
    ASSERT_EQ(pavocals({"convert", folder + "/plan.pbm", folder + "/a.cal"}).status, 0);
    EXPECT_EQ(readText(folder + "/a.cal"), "FAKE 90 40 300 7 good format=50 threads=0\n");
    ASSERT_EQ(pavocals({"convert", folder + "/plan.pbm", folder + "/b.tg4", "--threads", "3",
                        "--dpi", "150"})
                  .status,
              0);
    EXPECT_EQ(readText(folder + "/b.tg4"), "FAKE 96 40 150 7 good format=129 threads=3\n");
}

TEST(Host, ParallelBatchesGiveTheCodecOneWorkerEach)
{
    std::string in = realmod::tempDir(), out = realmod::tempDir();
    for (const char *name : {"a", "b", "c"})
        cli::writePbm(in + "/" + name + ".pbm", Picture{testimg::lineDrawing(32, 16), 200, 1});
    std::vector<std::string> inputs{in + "/a.pbm", in + "/b.pbm", in + "/c.pbm"};
    auto batch = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"convert"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        for (const char *arg : {"-o", out.c_str(), "--to", "cals2", "--force"})
            args.push_back(arg);
        args.insert(args.end(), extra.begin(), extra.end());
        return pavocals(args);
    };
    ASSERT_EQ(batch({"-j", "2"}).status, 0);
    EXPECT_EQ(readText(out + "/b.cal"), "FAKE 32 16 200 1 good format=130 threads=1\n");
    ASSERT_EQ(batch({"-j", "2", "--threads", "4"}).status, 0);
    EXPECT_EQ(readText(out + "/b.cal"), "FAKE 32 16 200 1 good format=130 threads=4\n");
    ASSERT_EQ(batch({"-j", "1"}).status, 0);
    EXPECT_EQ(readText(out + "/b.cal"), "FAKE 32 16 200 1 good format=130 threads=0\n");
}

TEST(Host, AnIncompleteDecodeWarnsAndExitsThreeUnlessStrict)
{
    for (const char *behaviour : {"incomplete", "incomplete-tiled"}) {
        SCOPED_TRACE(behaviour);
        std::string folder = realmod::tempDir();
        std::string input = folder + "/damaged.cal";
        writeText(input, claim(64, 32, 200, 1, behaviour));
        cli::Run warned = pavocals({"convert", input, folder + "/out.png"});
        EXPECT_EQ(warned.status, 3);
        EXPECT_EQ(warned.err, "pavocals: " + input +
                                  ": the image is incomplete: the coded data ends or breaks "
                                  "early\n");
        EXPECT_EQ(cli::readPng(folder + "/out.png").image.width, 64);

        cli::Run strict = pavocals({"convert", input, folder + "/strict.png", "--strict"});
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.err, warned.err);
        EXPECT_FALSE(cli::exists(folder + "/strict.png"));

        // In a batch an incomplete file is converted and counted.
        std::string out = realmod::tempDir();
        cli::Run batch = pavocals({"convert", input, "-o", out, "--to", "pbm"});
        EXPECT_EQ(batch.status, 3);
        EXPECT_NE(batch.err.find("converted 1 of 1 files into " + out + ", 1 incomplete"),
                  std::string::npos)
            << batch.err;
    }
}

TEST(Host, FailuresOfTheModuleAndCodecAreNamedAndLeaveNoOutput)
{
    std::string folder = realmod::tempDir();
    writeText(folder + "/unreadable.cal", claim(64, 32, 200, 1, "unreadable"));
    writeText(folder + "/huge.cal", claim(70000, 70000, 200, 1, "good"));
    writeText(folder + "/empty.cal", claim(0, 32, 200, 1, "good"));
    cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(32, 16), 200, 1});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
    };
    std::vector<std::string> failingSave = FAKE;
    failingSave.push_back("FAKE_SAVE_FAILS=1");
    const Case cases[] = {
        {{"convert", folder + "/unreadable.cal", folder + "/out.png"},
         FAKE,
         folder + "/unreadable.cal: could not read the coded data"},
        {{"convert", folder + "/huge.cal", folder + "/out.png"},
         FAKE,
         folder + "/huge.cal: the image of 70000 x 70000 pixels is above the limit of "
                  "4294967296 pixels (--max-pixels)"},
        {{"convert", folder + "/empty.cal", folder + "/out.png"},
         FAKE,
         folder + "/empty.cal: the image has no pixels (0 x 32)"},
        // The module leaves what it wrote; the command removes it.
        {{"convert", folder + "/in.pbm", folder + "/out.cal"},
         failingSave,
         folder + "/out.cal: could not write the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        cli::Run run = pavocals(c.args, c.env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "pavocals: " + c.message + "\n");
        EXPECT_EQ(cli::listFolder(folder),
                  (std::vector<std::string>{"empty.cal", "huge.cal", "in.pbm", "unreadable.cal"}));
    }
}

} // namespace
