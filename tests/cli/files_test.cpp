// What the command does with the names it is given: outputs that are not regular files, links,
// modes and owners, long names, standard input and output, FIFOs, options given twice, names
// that would break a message or a JSON line, and resolutions an output cannot store.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

std::string drawing(const std::string &folder, int dpi = 200)
{
    std::string path = folder + "/in.pbm";
    cli::writePbm(path, Picture{testimg::lineDrawing(64, 40), dpi, 1});
    return path;
}

TEST(Outputs, ThatAreNotRegularFilesAreNeverReplaced)
{
    std::string folder = realmod::tempDir();
    std::string in = drawing(folder);
    std::string fifo = folder + "/fifo", sub = folder + "/sub", socketPath = folder + "/socket";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listening, (sockaddr *)&address, sizeof address), 0);
    struct Case {
        std::string output;
        const char *what;
    };
    const Case cases[] = {
        {"/dev/null", "a device"}, {fifo, "a FIFO"}, {sub, "a folder"}, {socketPath, "a socket"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        for (const char *force : {"--strict", "--force"}) {
            cli::Run run = pavocals({"convert", in, c.output, "--to", "png", force});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "pavocals: " + c.output + ": is " + c.what +
                                   ", not a regular file; it is never replaced\n");
        }
    }
    close(listening);
    struct stat about;
    ASSERT_EQ(stat("/dev/null", &about), 0);
    EXPECT_TRUE(S_ISCHR(about.st_mode));
    EXPECT_EQ(cli::listFolder(folder),
              (std::vector<std::string>{"fifo", "in.pbm", "socket", "sub"}));
}

TEST(Outputs, ALinkIsFollowedAndAReplacedFileKeepsItsModeAndOwner)
{
    std::string folder = realmod::tempDir();
    std::string in = drawing(folder);
    std::string target = folder + "/real.png", link = folder + "/link.png";
    cli::writeBytes(target, std::vector<uint8_t>(5000, 'x'));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(symlink("real.png", link.c_str()), 0);

    cli::Run kept = pavocals({"convert", in, link});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "pavocals: " + link + ": the output exists (--force replaces it)\n");
    cli::Run run = pavocals({"convert", in, link, "-f"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat about;
    ASSERT_EQ(lstat(link.c_str(), &about), 0);
    EXPECT_TRUE(S_ISLNK(about.st_mode));
    ASSERT_EQ(stat(target.c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(about.st_uid, 4321u);
        EXPECT_EQ(about.st_gid, 4322u);
    }
    EXPECT_TRUE(cli::readPng(target).image.samePixels(cli::readPbm(in).image));
    EXPECT_EQ(cli::listFolder(folder),
              (std::vector<std::string>{"in.pbm", "link.png", "real.png"}));

    // A link to nothing names no file to replace.
    std::string dangling = folder + "/dangling.png";
    ASSERT_EQ(symlink("absent.png", dangling.c_str()), 0);
    cli::Run refused = pavocals({"convert", in, dangling, "-f"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pavocals: " + dangling + ": is a symbolic link to a missing file\n");
    EXPECT_FALSE(cli::exists(folder + "/absent.png"));
}

TEST(Outputs, ANameAsLongAsTheSystemAllowsIsWritten)
{
    std::string folder = realmod::tempDir();
    std::string in = drawing(folder);
    std::string name = std::string(251, 'n') + ".png"; // 255 bytes, the longest name
    cli::Run run = pavocals({"convert", in, folder + "/" + name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cli::listFolder(folder), (std::vector<std::string>{"in.pbm", name}));
}

TEST(Inputs, StandardInputAndOutputAndNothingElseThatIsNotAFile)
{
    std::string folder = realmod::tempDir();
    std::string in = drawing(folder, 300);
    cli::Control fromFile;
    fromFile.input = in;
    cli::Run piped = pavocals({"convert", "-", folder + "/out.tif"}, fromFile);
    ASSERT_EQ(piped.status, 0) << piped.err;
    cli::Picture read = cli::readTiff(folder + "/out.tif");
    EXPECT_TRUE(read.image.samePixels(cli::readPbm(in).image));
    EXPECT_EQ(read.dpi, 300);

    cli::Run toOut = pavocals({"convert", in, "-", "--to", "pbm"}, cli::Control{});
    ASSERT_EQ(toOut.status, 0) << toOut.err;
    EXPECT_EQ(std::vector<uint8_t>(toOut.out.begin(), toOut.out.end()), cli::fileBytes(in));
    cli::Run info = pavocals({"info", "-"}, fromFile);
    EXPECT_EQ(info.out, "-: PBM, 64 x 40, 300 dpi, view perspective 1\n");

    // Named pipes and devices are refused at once, before a byte is read from them.
    std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &input : {fifo, std::string("/dev/zero")}) {
        cli::Run run = pavocals({"convert", input, folder + "/x.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(": is a "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(", not a regular file (use - for standard input)"),
                  std::string::npos)
            << run.err;
    }
    // The module reads only named files.
    cli::Control calsIn;
    calsIn.input = folder + "/plan.cal";
    ASSERT_EQ(pavocals({"convert", in, calsIn.input}).status, 0);
    cli::Run module = pavocals({"convert", "-", folder + "/y.png"}, calsIn);
    EXPECT_EQ(module.status, 1);
    EXPECT_NE(module.err.find("CALS and tiled G4 files are read only from a named file"),
              std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case refused[] = {
        {{"convert", in, "-"}, "- (standard output) needs --to pbm or --to png"},
        {{"convert", in, "-", "--to", "tiff"},
         "only PBM and PNG can be written to standard output"},
        {{"convert", "-", in, "-o", folder, "--to", "png"},
         "- (standard input) is for converting one file"},
    };
    for (const Case &c : refused) {
        cli::Run run = pavocals(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(cli::listFolder(folder),
              (std::vector<std::string>{"fifo", "in.pbm", "out.tif", "plan.cal"}));
}

// Images of kinds it does not read are named, as JPEG 2000 files made by GDAL are, rather than
// taken for damaged files of the module's kinds.
TEST(Inputs, OfKindsItDoesNotReadAreNamedByTheirContent)
{
    std::string folder = realmod::tempDir();
    const std::pair<std::string, const char *> heads[] = {
        {"\xff\xd8\xff\xe0\0\x10JFIF", "a JPEG image"},
        {std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), "a JPEG 2000 image"},
        {"\xff\x4f\xff\x51\0\x2f", "a JPEG 2000 image"},
        {"\x97JB2\r\n\x1a\n\x01", "a JBIG2 image"},
        {"GIF89a\x01\0\x01\0", "a GIF image"},
    };
    std::vector<std::pair<std::string, std::string>> files; // file, name
    for (size_t i = 0; i < std::size(heads); ++i) {
        std::string file = folder + "/in" + std::to_string(i) + ".cal";
        cli::writeBytes(file, std::vector<uint8_t>(heads[i].first.begin(), heads[i].first.end()));
        files.push_back({file, heads[i].second});
    }
    if (cli::installed("gdal_translate")) {
        cli::writePbm(folder + "/in.pbm", Picture{testimg::lineDrawing(64, 32), 200, 1});
        ASSERT_EQ(pavocals({"convert", folder + "/in.pbm", folder + "/in.tif"}).status, 0);
        cli::Shell made = cli::shell("gdal_translate -q -of JP2OpenJPEG '" + folder + "/in.tif' '" +
                                     folder + "/gdal.jp2' 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        files.push_back({folder + "/gdal.jp2", "a JPEG 2000 image"});
    }
    for (const auto &[file, name] : files) {
        SCOPED_TRACE(name);
        for (const char *command : {"info", "convert"}) {
            std::vector<std::string> args = {command, file};
            if (std::string(command) == "convert") args.push_back(folder + "/out.png");
            cli::Run run = pavocals(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "pavocals: " + file + ": " + name +
                                   ", not a kind pavocals reads (CALS, tiled G4, PBM, PNG, "
                                   "TIFF, PDF)\n");
        }
    }
    EXPECT_FALSE(cli::exists(folder + "/out.png"));
}

TEST(Inputs, AnInterruptedWaitForStandardInputLeavesNothing)
{
    std::string folder = realmod::tempDir();
    cli::Control control;
    control.inputNeverEnds = true;
    control.signal = SIGINT;
    control.signalAfterMs = 200;
    cli::Run run = pavocals({"convert", "-", folder + "/out.png"}, control);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "pavocals: -: interrupted; nothing written\n");
    EXPECT_TRUE(cli::listFolder(folder).empty());
}

TEST(Options, GivenTwiceAreRefusedAndDoubleDashEndsThem)
{
    std::string folder = realmod::tempDir();
    std::string in = drawing(folder);
    std::string odd = folder + "/-orange.pbm";
    cli::writePbm(odd, cli::readPbm(in));
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case twice[] = {
        {{"convert", "-orange.pbm", "-o", folder, "--to", "png"}, "-o/--output-dir is given twice"},
        {{"convert", in, folder + "/a.png", "--to", "png", "--to=tiff"}, "--to is given twice"},
        {{"convert", in, folder + "/a.png", "--dpi", "100", "--dpi", "200"},
         "--dpi is given twice"},
        {{"convert", in, "-o", folder, "--to", "png", "-j2", "--jobs", "3"},
         "-j/--jobs is given twice"},
        {{"convert", in, folder + "/a.png", "--max-memory", "1G", "--max-memory=2G"},
         "--max-memory is given twice"},
        {{"convert", in, folder + "/a.png", "--max-memory", "12"}, "--max-memory takes a size"},
    };
    for (const Case &c : twice) {
        SCOPED_TRACE(c.message);
        cli::Run run = pavocals(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    cli::Run ended =
        pavocals({"convert", "--to", "png", "--", folder + "/-orange.pbm", folder + "/-o.png"});
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(cli::listFolder(folder),
              (std::vector<std::string>{"-o.png", "-orange.pbm", "in.pbm"}));
}

TEST(Names, AreEscapedInJsonAndQuotedInMessages)
{
    std::string folder = realmod::tempDir();
    std::string odd = folder + "/caf\xe9\nline.pbm";
    cli::writePbm(odd, Picture{testimg::lineDrawing(16, 8), 0, 1});
    cli::Run json = pavocals({"info", "--json", odd});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "{\"file\":\"" + folder +
                            "/caf\\u00e9\\u000aline.pbm\",\"kind\":\"pbm\",\"format\":\"PBM\","
                            "\"width\":16,\"height\":8,\"dpi\":null,\"viewPerspective\":1}\n");
    cli::Run missing = pavocals({"info", folder + "/a\nb\tc'd"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "pavocals: $'" + folder +
                  "/a\\nb\\tc\\'d': cannot open the file (No such file or directory)\n");
}

TEST(Resolution, BeyondWhatTheOutputStoresIsClampedWithAWarningOrRefused)
{
    std::string folder = realmod::tempDir();
    struct Case {
        int64_t dpi;
        const char *output;
        const char *warning;
        int64_t readBack;
    };
    const Case cases[] = {
        {70000, "a.tg4",
         "the resolution of 70000 dpi is beyond what tiledg4 stores (1 to 65535 dpi); written as "
         "65535 dpi",
         65535},
        {99999999999, "b.png",
         "the resolution of 2147483647 dpi is beyond what png stores (1 to 54546084 dpi); written "
         "as 54546084 dpi",
         54546084},
        {1000000, "c.tif", nullptr, 1000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::string in = folder + "/in" + std::to_string(c.dpi) + ".pbm";
        std::string header = "P4\n# " + std::to_string(c.dpi) + " dpi, view perspective 1\n8 1\n";
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.push_back(0x81);
        cli::writeBytes(in, bytes);
        std::string out = folder + "/" + c.output;
        cli::Run strict = pavocals({"convert", in, out, "--strict"});
        cli::Run run = pavocals({"convert", in, out, "--force"});
        ASSERT_EQ(run.status, 0) << run.err;
        cli::Run info = pavocals({"info", "--json", out});
        EXPECT_NE(info.out.find("\"dpi\":" + std::to_string(c.readBack) + ","), std::string::npos)
            << info.out;
        if (!c.warning) {
            EXPECT_EQ(strict.status, 0);
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err, "pavocals: " + out + ": " + c.warning + "\n");
        EXPECT_EQ(strict.status, 1);
        EXPECT_NE(strict.err.find("beyond what"), std::string::npos);
    }
}

TEST(Outputs, PngWiderThanAMillionPixels)
{
    std::string folder = realmod::tempDir();
    cli::writePbm(folder + "/wide.pbm", Picture{testimg::lineDrawing(1000008, 2), 0, 1});
    cli::Run run = pavocals({"convert", folder + "/wide.pbm", folder + "/wide.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(pavocals({"convert", folder + "/wide.png", folder + "/back.pbm"}).status, 0);
    EXPECT_EQ(cli::fileBytes(folder + "/back.pbm"), cli::fileBytes(folder + "/wide.pbm"));
}

} // namespace
