// Every page accounted for: the migration's record (--manifest), the read back (--verify), a
// batch that resumes, its summary of pages and files, and info's line for every page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_harness.h"
#include "real_module.h"

namespace {

using cli::pavocals;
using cli::Picture;

// A file that cannot be opened gives no lines, so the size checks in the tests catch a record that
// was never written. The newline at the end of the file adds no empty line.
std::vector<std::string> lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> read;
    for (std::string line; std::getline(in, line);)
        read.push_back(line);
    return read;
}

// A value of a line: `key` at the top, or inside the object `within` ("output").
std::string field(const std::string &line, const std::string &within, const std::string &key)
{
    // This is a text search, not a JSON parser: it takes the first match from the start of the
    // line or of the object. A key asked for at the top must therefore not occur earlier inside an
    // object, and one asked for in an object must be there.
    size_t from = 0;
    if (!within.empty()) {
        from = line.find("\"" + within + "\":{");
        if (from == std::string::npos) return "<none>";
    }
    size_t at = line.find("\"" + key + "\":", from);
    if (at == std::string::npos) return "<none>";
    // Steps over the key, its two quotes and the colon: for "page" that is 4 + 3 = 7 characters.
    at += key.size() + 3;
    // A string is returned without its quotes and must hold no escaped quote, a list keeps its
    // brackets, so an empty one reads [], and a number or a boolean runs up to the next comma or
    // brace.
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    if (line[at] == '[') return line.substr(at, line.find(']', at) - at + 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

std::string sha256sum(const std::string &path)
{
    // The digest is the first 64 characters printed, before the file's name. The path stands in
    // single quotes for the shell and so must not contain one.
    return cli::shell("sha256sum '" + path + "'").out.substr(0, 64);
}

// The SHA-256 of a PBM's raster: what the record calls its pixels.
std::string rasterSha256(const std::string &pbm)
{
    // Each read takes one line and nothing after its newline, so cat starts at the first byte of
    // the raster. This holds for a PBM whose header is exactly three lines.
    return cli::shell("{ read m; read c; read s; cat; } < '" + pbm + "' | sha256sum").out.substr(0, 64);
}

std::string size(const std::string &path)
{
    return std::to_string(std::filesystem::file_size(path));
}

TEST(Manifest, ALineForEachPageOfADocumentWithEveryField)
{
    std::string folder = realmod::tempDir();
    std::string a = folder + "/a.pbm", b = folder + "/b.pbm";
    cli::writePbm(a, Picture{testimg::lineDrawing(300, 120, 1), 300, 1});
    cli::writePbm(b, Picture{testimg::textPage(200, 90, 2), 150, 6});
    std::string cal = folder + "/a.cal";
    // srcdocid is set here and not in the run under test, so it can reach the record only by being
    // read from the CALS file.
    ASSERT_EQ(pavocals({"convert", a, cal, "--header", "srcdocid=DOC-A"}).status, 0);
    std::string out = folder + "/set.tif", record = folder + "/record.jsonl";
    cli::Run run =
        pavocals({"convert", cal, b, out, "--manifest", record, "--verify", "--header", "figid=F"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> said = lines(record);
    ASSERT_EQ(said.size(), 2u);
    // `pixelsOf` names the PBM that holds the same picture as the input. For the CALS file this is
    // the drawing it was made from, as its own bytes are not a plain raster.
    struct Expected {
        std::string input, pixelsOf;
        const char *width, *height, *dpi, *view;
    } expected[] = {{cal, a, "300", "120", "300", "1"}, {b, b, "200", "90", "150", "6"}};
    for (size_t k = 0; k < 2; ++k) {
        const std::string &line = said[k];
        const Expected &e = expected[k];
        SCOPED_TRACE(line);
        EXPECT_EQ(field(line, "input", "path"), e.input);
        EXPECT_EQ(field(line, "input", "page"), "1");
        EXPECT_EQ(field(line, "input", "bytes"), size(e.input));
        EXPECT_EQ(field(line, "input", "sha256"), sha256sum(e.input));
        EXPECT_EQ(field(line, "output", "path"), out);
        // Both inputs are single pages, but they become pages 1 and 2 of one TIFF. The two lines
        // therefore differ in the output's page and share its size and digest.
        EXPECT_EQ(field(line, "output", "page"), std::to_string(k + 1));
        EXPECT_EQ(field(line, "output", "kind"), "tiff");
        EXPECT_EQ(field(line, "output", "bytes"), size(out));
        EXPECT_EQ(field(line, "output", "sha256"), sha256sum(out));
        EXPECT_EQ(field(line, "", "width"), e.width);
        EXPECT_EQ(field(line, "", "height"), e.height);
        EXPECT_EQ(field(line, "", "xDpi"), e.dpi);
        EXPECT_EQ(field(line, "", "yDpi"), e.dpi);
        EXPECT_EQ(field(line, "", "viewPerspective"), e.view);
        EXPECT_EQ(field(line, "pixels", "read"), rasterSha256(e.pixelsOf));
        EXPECT_EQ(field(line, "pixels", "written"), rasterSha256(e.pixelsOf));
        EXPECT_EQ(field(line, "", "verified"), "true");
        EXPECT_EQ(field(line, "", "warnings"), "[]");
    }
    // The records as the TIFF holds them: the CALS input's, and those set, on every page.
    EXPECT_NE(said[0].find("{\"keyword\":\"srcdocid\",\"value\":\"DOC-A\"}"), std::string::npos);
    for (const std::string &line : said)
        EXPECT_NE(line.find("{\"keyword\":\"figid\",\"value\":\"F\"}"), std::string::npos);
}

// Turned pages and previews are read back against what they should hold, not the input.
TEST(Manifest, TurnsAndPreviewsAreVerifiedAgainstWhatTheyShouldGive)
{
    std::string folder = realmod::tempDir();
    std::string in = folder + "/in.pbm";
    cli::writePbm(in, Picture{testimg::lineDrawing(300, 120), 200, 6});
    std::string record = folder + "/record.jsonl";
    // The input is 300 x 120. Turned upright it is 120 x 300; fitted to 50 it is divided by 6,
    // which gives 50 x 20.
    struct Case {
        std::vector<std::string> args;
        const char *width, *height;
        bool samePixels; // the pixels written are those read (a preview's: its grey as read)
        const char *verified;
    } cases[] = {
        {{"up.png", "--auto-orient"}, "120", "300", false, "true"},
        {{"up.tg4", "--auto-orient"}, "120", "300", false, "true"}, // padded to whole bytes
        {{"grey.png", "--fit", "50"}, "50", "20", true, "true"},
        {{"bilevel.cal", "--fit", "50", "--threshold"}, "50", "20", false, "true"},
        {{"grey.jpg", "--fit", "50"}, "50", "20", true, "false"},
        {{"same.cal"}, "300", "120", true, "true"},
        {{"same.pdf"}, "300", "120", true, "true"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"convert", in, folder + "/" + c.args[0], "--manifest",
                                         record, "--verify"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        cli::Run run = pavocals(args);
        ASSERT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        // Each run adds its line to the same record, so the last line belongs to this case.
        const std::string line = lines(record).back();
        SCOPED_TRACE(c.args[0] + ": " + line);
        EXPECT_EQ(field(line, "", "width"), c.width);
        EXPECT_EQ(field(line, "", "height"), c.height);
        // Compares equality with the expectation, so a case fails as well when the pixels match
        // but should not, as with a preview that --threshold makes bilevel after its grey was
        // read.
        EXPECT_EQ(field(line, "pixels", "read") == field(line, "pixels", "written"), c.samePixels);
        EXPECT_EQ(field(line, "", "verified"), c.verified);
    }
    EXPECT_NE(lines(record)[4].find("a JPEG is lossy"), std::string::npos);
    // A stream leaves no file to read back, so --verify with "-" is refused as a wrong command
    // line.
    cli::Run toStream = pavocals({"convert", in, "-", "--to", "pbm", "--verify"});
    EXPECT_EQ(toStream.status, 2) << toStream.err;
}

TEST(Manifest, ABatchResumesWritingOnlyWhatNoLongerHolds)
{
    std::string in = realmod::tempDir(), out = realmod::tempDir() + "/out";
    std::vector<std::string> args = {"convert"};
    for (int k = 0; k < 3; ++k) {
        args.push_back(in + "/s" + std::to_string(k) + ".pbm");
        cli::writePbm(args.back(), Picture{testimg::textPage(120, 60, k + 1), 200, 1});
    }
    std::string record = in + "/record.jsonl";
    for (const char *arg : {"-o", out.c_str(), "--to", "cals1", "--manifest", record.c_str(),
                            "--verify"})
        args.push_back(arg);
    cli::Run first = pavocals(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "converted 3 of 3 files into " + out + "\n");
    ASSERT_EQ(lines(record).size(), 3u);
    // Kept to show later that a skipped output is left untouched and not written again with the
    // same bytes.
    auto written = std::filesystem::last_write_time(out + "/s1.cal");

    cli::Run again = pavocals(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("converted 0 of 3 files into " + out +
                             ", 3 skipped (their manifest lines hold); pages: 0 written, 0 "
                             "failed, 3 skipped\n"),
              std::string::npos)
        << again.err;
    // A skipped file adds no line, so running a finished batch again leaves the record as it was.
    EXPECT_EQ(lines(record).size(), 3u);
    EXPECT_EQ(std::filesystem::last_write_time(out + "/s1.cal"), written);

    // A changed input is converted again; the others stay as they are.
    cli::writePbm(in + "/s1.pbm", Picture{testimg::textPage(120, 60, 9), 200, 1});
    // Even under --force the two files whose lines still hold are skipped; only the input that
    // changed is converted.
    args.push_back("--force");
    cli::Run changed = pavocals(args);
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.err.find("converted 1 of 3 files into " + out + ", 2 skipped"),
              std::string::npos)
        << changed.err;
    // The new line is added and the old one for s1 stays: 3 + 1 = 4 lines, with the valid one for
    // s1 last.
    EXPECT_EQ(lines(record).size(), 4u);
    EXPECT_EQ(field(lines(record).back(), "input", "path"), in + "/s1.pbm");
}

// A document with one bad page: info tells the good ones and names the bad; a batch writes the
// good ones and counts pages as well as files.
TEST(PagesAccounted, EveryPageOfADocumentIsTold)
{
    NEEDS("img2pdf");
    std::string folder = realmod::tempDir();
    std::string pbm = folder + "/in.pbm";
    cli::writePbm(pbm, Picture{testimg::lineDrawing(200, 80), 200, 1});
    ASSERT_EQ(pavocals({"convert", pbm, folder + "/in.tif"}).status, 0);
    ASSERT_EQ(pavocals({"convert", pbm, folder + "/in.jpg"}).status, 0);
    std::string pdf = folder + "/mixed.pdf";
    // The JPEG goes between two copies of the bilevel page, so the tests can see that the page
    // after the bad one is still reached.
    ASSERT_EQ(cli::shell("img2pdf '" + folder + "/in.tif' '" + folder + "/in.jpg' '" + folder +
                         "/in.tif' -o '" + pdf + "'")
                  .status,
              0);
    cli::Run info = pavocals({"info", pdf});
    EXPECT_EQ(info.status, 1);
    // The good pages are told on standard output and the bad one on standard error. The last page
    // stays 3 of 3: a refused page keeps its number.
    EXPECT_EQ(info.out, pdf + ": page 1 of 3: PDF, 200 x 80, 200 dpi, view perspective 1\n" + pdf +
                            ": page 3 of 3: PDF, 200 x 80, 200 dpi, view perspective 1\n");
    EXPECT_EQ(info.err, "pavocals: " + pdf + ": page 2: holds a JPEG image, not one bilevel image\n");
    cli::Run json = pavocals({"info", "--json", pdf});
    EXPECT_EQ(json.status, 1);
    // In JSON the bad page is told on standard output too, in its place between the other two,
    // with a `problem` in place of its measures.
    EXPECT_NE(json.out.find("\n{\"file\":\"" + pdf +
                            "\",\"page\":2,\"pages\":3,\"problem\":\"holds a JPEG image, not "
                            "one bilevel image\"}\n{\"file\""),
              std::string::npos)
        << json.out;

    std::string out = folder + "/out", record = folder + "/record.jsonl";
    cli::Run batch =
        pavocals({"convert", pdf, "-o", out, "--to", "png", "--manifest", record, "--verify"});
    EXPECT_EQ(batch.status, 1);
    // A file with some of its pages written counts as converted and also as "in part", so 1 of 1
    // can stand beside status 1.
    EXPECT_NE(batch.err.find("converted 1 of 1 files into " + out +
                             ", 1 in part; pages: 2 written, 1 failed, 0 skipped\n"),
              std::string::npos)
        << batch.err;
    // The numbers in the names are those of the document's pages, so the gap at p002 shows which
    // one is lacking.
    EXPECT_EQ(cli::listFolder(out), (std::vector<std::string>{"mixed-p001.png", "mixed-p003.png"}));
    std::vector<std::string> said = lines(record);
    // Only pages that were written get a line in the record; the refused one is known from the
    // messages and the count of failed pages.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(field(said[0], "input", "page"), "1");
    EXPECT_EQ(field(said[1], "input", "page"), "3");
    EXPECT_EQ(field(said[1], "output", "path"), out + "/mixed-p003.png");
}

} // namespace
