#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "host_module.h"
#include "host_output.h"
#include "real_module.h"

namespace {

std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string contentOf(const std::string &path)
{
    std::vector<uint8_t> bytes = realmod::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string writeText(int fd, const std::string &text)
{
    return write(fd, text.data(), text.size()) == (ssize_t)text.size() ? "" : "short write";
}

TEST(ModuleLink, TakesTheFirstCandidateThatLoadsAndItsKernelOpensTheFiles)
{
    std::string folder = realmod::tempDir();
    pavohost::ModuleLink link = pavohost::linkModule({folder + "/absent.so", MODULE_PATH});
    ASSERT_EQ(link.problem, "");
    ASSERT_NE(link.kernOpen, nullptr);
    ImageInfo info{};
    std::string drawing = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";
    ASSERT_EQ(pavohost::identifyFile(link, drawing.c_str(), info), FLT_SUCCESS);
    EXPECT_EQ(info.formatCode, FMT_CALS_TYPE1);
    EXPECT_EQ(pavohost::formatNameText(info), "CALS Raster");
    EXPECT_EQ(pavohost::identifyFile(link, (folder + "/missing.cal").c_str(), info), FLT_ERR_OPEN);
}

TEST(ModuleLink, NamesEveryReasonOrWhatTheLibraryLacks)
{
    std::string folder = realmod::tempDir();
    pavohost::ModuleLink none = pavohost::linkModule({folder + "/a.so", folder + "/b.so"});
    EXPECT_EQ(none.problem.rfind("cannot load the module (" + folder + "/a.so", 0), 0u)
        << none.problem;
    EXPECT_NE(none.problem.find("; " + folder + "/b.so"), std::string::npos) << none.problem;
    // The kernel library loads, but it is not the module.
    pavohost::ModuleLink kernel = pavohost::linkModule({KERNEL_PATH});
    EXPECT_EQ(kernel.problem, "the module lacks fltInfo, fltLoad or fltSave");
}

TEST(ModuleLink, TheEnvironmentsModuleReplacesTheHostsList)
{
    setenv("PAVOCALS_MODULE", "/elsewhere/libpavocals.so", 1);
    EXPECT_EQ(pavohost::moduleCandidates({"a", "b"}),
              std::vector<std::string>{"/elsewhere/libpavocals.so"});
    unsetenv("PAVOCALS_MODULE");
    EXPECT_EQ(pavohost::moduleCandidates({"a", "b"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pavohost::resultText(12345), "failed with result code 12345");
}

TEST(Replacement, AFailedWriteLeavesNothingAndTheHooksSeeTheTemporaryFile)
{
    std::string folder = realmod::tempDir();
    pavohost::OutputTarget target;
    ASSERT_EQ(pavohost::findOutput(folder + "/out.cal", target), "");
    std::string noted;
    bool existedWhileWriting = false, gone = false;
    pavohost::ReplaceOptions options;
    options.created = [&](const std::string &temporary) { noted = temporary; };
    options.gone = [&] { gone = true; };
    pavohost::Replacement done = pavohost::replaceOutput(
        target,
        [&](int fd, const std::string &temporary) {
            existedWhileWriting = temporary == noted && access(temporary.c_str(), F_OK) == 0;
            writeText(fd, "half");
            return std::string("the disk is full");
        },
        options);
    EXPECT_EQ(done.status, pavohost::Replacement::WriteFailed);
    EXPECT_EQ(done.problem, "the disk is full");
    EXPECT_TRUE(existedWhileWriting);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST(Replacement, AFileThatAppearsDuringTheWriteIsKeptUnlessReplacing)
{
    std::string folder = realmod::tempDir();
    std::string output = folder + "/out.cal";
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        std::filesystem::remove(output);
        pavohost::OutputTarget target;
        ASSERT_EQ(pavohost::findOutput(output, target), "");
        ASSERT_FALSE(target.exists);
        pavohost::ReplaceOptions options;
        options.replace = replace;
        pavohost::Replacement done = pavohost::replaceOutput(
            target,
            [&](int fd, const std::string &) {
                realmod::writeFile(output, {'o', 't', 'h', 'e', 'r'}); // another writer
                return writeText(fd, "ours");
            },
            options);
        EXPECT_EQ(done.status,
                  replace ? pavohost::Replacement::Done : pavohost::Replacement::Exists);
        EXPECT_EQ(contentOf(output), replace ? "ours" : "other");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.cal"});
    }
}

} // namespace
