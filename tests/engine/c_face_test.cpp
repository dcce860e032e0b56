// The engine's C face through the shared library, as a host that links no C++ calls it: the
// kind table as data, conversions to a file, a descriptor and a folder, an image in memory, a
// preview in memory, and the refusals and failures with their codes.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cals_header_records.h"
#include "pavoengine.h"
#include "pavocals.h"
#include "pavofax.h"
#include "real_module.h"

// Declared by hand, since no header shares it: keep the signature in step with the definition in
// c_face_header.c. The C linkage lets the linker find the plain name.
extern "C" int32_t cFaceDefaultsFromC(PavoOptions *options, PavoOutput *output, const char *path);

namespace {

// One page of 1200 x 800 pixels at 200 dpi; the sizes expected in the tests below follow from
// that.
const std::string DRAWING = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";

// One outcome, freed with the test.
struct Result {
    // Stays null until a call fills it through its address; the destructor hands over whatever is
    // there, null included.
    PavoOutcome *outcome = nullptr;
    int32_t status = 0;
    ~Result() { pavoOutcomeFree(outcome); }

    // Meant for outcomes that failed. For another one the EXPECT fails the test, but the call
    // still returns.
    PavoFailure failure() const
    {
        PavoFailure failed{};
        // The caller tells the library how large a record it has room for. A size left at 0 would
        // have the call refused, so it is set before each call that fills a record.
        failed.size = sizeof failed;
        EXPECT_EQ(pavoOutcomeFailure(outcome, &failed), PAVO_DONE);
        return failed;
    }
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> said;
        for (int32_t i = 0; i < pavoOutcomeWarningCount(outcome); ++i) {
            PavoWarning warning{};
            warning.size = sizeof warning;
            pavoOutcomeWarning(outcome, i, &warning);
            said.push_back(warning.text);
        }
        return said;
    }
    PavoPage page(int32_t index) const
    {
        PavoPage read{};
        read.size = sizeof read;
        EXPECT_EQ(pavoOutcomePage(outcome, index, &read), PAVO_DONE);
        return read;
    }
};

// A request together with the storage it points into: output.path points into path and
// options.header into header. It is therefore passed by reference and has to live until the call
// it is used for has returned.
struct Asked {
    PavoOptions options{};
    PavoOutput output{};
    std::vector<PavoRecord> header;

    explicit Asked(const std::string &path)
    {
        // The defaults come through the C function, which also sets fd to -1 and name to null, so
        // the output goes by path unless a test says otherwise.
        EXPECT_EQ(cFaceDefaultsFromC(&options, &output, nullptr), PAVO_DONE);
        this->path = path;
        // Points into the member and not into the parameter, which is often a temporary such as
        // folder + "/out.png".
        output.path = this->path.c_str();
    }
    void setHeader(std::vector<PavoRecord> records)
    {
        // Moved into the member first, so that the pointer taken next refers to the vector that is
        // kept.
        header = std::move(records);
        options.header = header.data();
        options.headerCount = (int32_t)header.size();
    }
    std::string path;
};

// Converts one input file and keeps both the status and the outcome, so that a test can look at
// the failure as well as at the return value.
Result convertOne(const std::string &input, Asked &asked)
{
    Result result;
    const char *inputs[] = {input.c_str()};
    result.status = pavoConvert(inputs, 1, &asked.output, &asked.options, &result.outcome);
    return result;
}

// As a string of exactly the file's length, zero bytes included, for comparing with texts and
// cutting with substr.
std::string bytesOf(const std::string &path)
{
    std::vector<uint8_t> bytes = realmod::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(CFace, TheKindTableIsData)
{
    // The indexes run from 0 to 8; index 9 serves below as the first one beyond the table.
    ASSERT_EQ(pavoKindCount(), 9);
    std::vector<std::string> names;
    for (int32_t i = 0; i < pavoKindCount(); ++i) {
        PavoKind kind{};
        kind.size = sizeof kind;
        ASSERT_EQ(pavoKindAt(i, &kind), PAVO_DONE);
        names.push_back(kind.name);
        // The name leads back to the index it was read from, so no two kinds can share a name.
        EXPECT_EQ(pavoKindNamed(kind.name), i);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cals1", "cals2", "tiledg4", "pbm", "png", "tiff",
                                               "pdf", "jpeg", "iiif"}));
    PavoKind tiled{};
    tiled.size = sizeof tiled;
    pavoKindAt(pavoKindNamed("tiledg4"), &tiled);
    EXPECT_EQ(tiled.formatCode, FMT_TILED_G4);
    EXPECT_EQ(std::string(tiled.extensions[0]), ".tg4");
    // A null pointer ends the list of extensions.
    EXPECT_EQ(tiled.extensions[1], nullptr);
    EXPECT_EQ(tiled.maxWidth, 65528);
    EXPECT_TRUE(tiled.wholeBytes);
    EXPECT_FALSE(tiled.keepsViewPerspective);
    PavoKind jpeg{};
    jpeg.size = sizeof jpeg;
    pavoKindAt(pavoKindNamed("jpeg"), &jpeg);
    EXPECT_TRUE(jpeg.holdsGrey && !jpeg.writesBilevel && !jpeg.reads);
    // The extension is matched whatever its case, and the folder before it plays no part.
    EXPECT_EQ(pavoKindOfPath("out/PLAN.CALS"), pavoKindNamed("cals1"));
    // An unknown extension gives -1, which is no index of the table.
    EXPECT_EQ(pavoKindOfPath("plan.gif"), -1);
    EXPECT_EQ(pavoKindOfFormat(FMT_CALS_TYPE2), pavoKindNamed("cals2"));
    // A preview's box: the largest whose reduction still covers the size asked for.
    EXPECT_EQ(pavoCoveringBox(1200, 800, 100, 100), 8); // 150 x 100
    // Here only 1/1 covers the size. In the case above, a box of 9 would bring the 800 down to 89
    // at most, less than the 100 asked for.
    EXPECT_EQ(pavoCoveringBox(1200, 800, 1200, 800), 1);
    // The shorter side sets the limit: the smaller of 1200 / 1 and 800 / 1.
    EXPECT_EQ(pavoCoveringBox(1200, 800, 1, 1), 800);
    // A side of 0 asks for nothing, and 0 is the answer that stands for no box.
    EXPECT_EQ(pavoCoveringBox(1200, 800, 0, 100), 0);
    // A record too small, or an index beyond the table, is refused and left as it was.
    PavoKind small{};
    // Four bytes are too few for the record, so nothing may be written into it, and name stays
    // null.
    small.size = 4;
    EXPECT_EQ(pavoKindAt(0, &small), PAVO_ERR_REQUEST);
    EXPECT_EQ(small.name, nullptr);
    // jpeg has its right size from above, so the refusal is for the index.
    EXPECT_EQ(pavoKindAt(9, &jpeg), PAVO_ERR_REQUEST);
}

TEST(CFace, ResultTextsAreTheHeadersAndOneTextForAnyCode)
{
    // Both libraries keep texts of their own; the C face has to give the same ones and not a
    // second wording.
    EXPECT_STREQ(pavoModuleResultText(FLT_ERR_FORMAT), fltResultText(FLT_ERR_FORMAT));
    EXPECT_STREQ(pavoCodecResultText(FAX_INCOMPLETE), faxResultText(FAX_INCOMPLETE));
    // A code of the codec means nothing to the module's table, which answers null instead of some
    // general text.
    EXPECT_EQ(pavoModuleResultText(FAX_INCOMPLETE), nullptr);
    char text[16];
    const std::string unknown = "failed with result code -4242";
    // The return value is the full length, 29, though the buffer holds 15 characters and the
    // ending zero: "failed with res".
    EXPECT_EQ(pavoResultText(-4242, text, sizeof text), (int32_t)unknown.size());
    EXPECT_EQ(std::string(text), unknown.substr(0, sizeof text - 1)); // cut, and ended
    // With no buffer the call just tells the length, from which a caller can size one, adding 1
    // for the ending zero.
    EXPECT_EQ(pavoResultText(FAX_ERR_READ, nullptr, 0), (int32_t)strlen(faxResultText(FAX_ERR_READ)));
}

TEST(CFace, ConvertsAFileAndSaysWhatFailedWithTheModulesCodes)
{
    const std::string folder = realmod::tempDir();
    Asked asked(folder + "/out.png");
    {
        // The inner block frees this outcome before the same request is made again below.
        Result done = convertOne(DRAWING, asked);
        ASSERT_EQ(done.status, PAVO_DONE);
        ASSERT_EQ(pavoOutcomePageCount(done.outcome), 1);
        PavoPage page = done.page(0);
        EXPECT_EQ(std::string(page.kind), "cals1");
        EXPECT_EQ(page.width, 1200);
        EXPECT_EQ(page.height, 800);
        EXPECT_EQ(page.xDpi, 200);
        EXPECT_EQ(page.pages, 1);
        ASSERT_EQ(pavoOutcomeWrittenCount(done.outcome), 1);
        EXPECT_EQ(std::string(pavoOutcomeWritten(done.outcome, 0)), asked.path);
        // A PNG starts with the byte 0x89, and these three letters follow it.
        EXPECT_EQ(bytesOf(asked.path).substr(1, 3), "PNG");
    }
    // out.png is there now, and the default options do not replace a file, so the same request
    // fails the second time.
    Result kept = convertOne(DRAWING, asked);
    EXPECT_EQ(kept.status, PAVO_FAILED);
    EXPECT_EQ(kept.failure().code, PAVO_ERR_EXISTS);
    // The output is looked at first: the failures below are the inputs', with a new output.
    Asked fresh(folder + "/fresh.png");
    Result missing = convertOne(folder + "/missing.cal", fresh);
    PavoFailure failure = missing.failure();
    EXPECT_EQ(failure.code, FLT_ERR_OPEN);
    EXPECT_EQ(std::string(failure.file), folder + "/missing.cal");
    // The library's own words, then the system's text for the error in brackets.
    EXPECT_EQ(std::string(failure.text), "cannot open the file (No such file or directory)");
    // Longer than a CALS header, so the file is refused for what it holds and not for ending
    // inside the header.
    realmod::writeFile(folder + "/notes.txt", std::vector<uint8_t>(3000, 'x'));
    Result foreign = convertOne(folder + "/notes.txt", fresh);
    EXPECT_EQ(foreign.failure().code, FLT_ERR_FORMAT);
}

TEST(CFace, RequestsThatCannotBeDoneAreRefusedBeforeAnyFile)
{
    // One request and words to be found in its refusal. A null kind leaves the choice to the
    // output's extension; the lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *output;
        const char *kind;
        void (*ask)(PavoOptions &);
        const char *words;
    };
    // The rows start from the default options and change just what should be refused, so the words
    // found show which check did it.
    const Case cases[] = {
        {"out.gif", nullptr, [](PavoOptions &) {}, "the extension does not tell"},
        {"out.png", "gif", [](PavoOptions &) {}, "kind is one of cals1, cals2"},
        {"out.tif", nullptr, [](PavoOptions &o) { o.fit = 64; }, "a preview is grey"},
        {"out.png", nullptr, [](PavoOptions &o) { o.quality = 80; }, "quality is for JPEG"},
        {"out.png", nullptr, [](PavoOptions &o) { o.threshold = 1; }, "give a fit or a scale"},
        {"out.jpg", nullptr, [](PavoOptions &o) { o.fit = 9, o.threshold = 1; }, "JPEG does not"},
        {"out.png", nullptr, [](PavoOptions &o) { o.page = -1; }, "a page counts from 1"},
        {"out.png", nullptr, [](PavoOptions &o) { o.dpi = 70000; }, "1 to 65535 dpi"},
        {"out.png", nullptr, [](PavoOptions &o) { o.fit = 4, o.scale = 2; }, "give one"},
    };
    const std::string folder = realmod::tempDir();
    for (const Case &c : cases) {
        Asked asked(folder + "/" + c.output);
        asked.options.kind = c.kind;
        c.ask(asked.options);
        Result refused = convertOne(DRAWING, asked);
        // The words are printed on failure to tell which row it was.
        EXPECT_EQ(refused.status, PAVO_ERR_REQUEST) << c.words;
        PavoFailure failure = refused.failure();
        EXPECT_EQ(failure.code, PAVO_ERR_REQUEST);
        EXPECT_NE(std::string(failure.text).find(c.words), std::string::npos) << failure.text;
        // -1 says that no header record is at fault; 0 would already be the first one.
        EXPECT_EQ(failure.headerSet, -1);
    }
    // A header record names its place in the request and the records library's result.
    Asked header(folder + "/out.cal");
    // figid can be set, rtype cannot: the failure has to name the second record, index 1.
    header.setHeader({{"figid", "F-1"}, {"rtype", "2"}});
    Result fixed = convertOne(DRAWING, header);
    EXPECT_EQ(fixed.failure().headerSet, 1);
    EXPECT_EQ(fixed.failure().recordsResult, CALS_RECORDS_FIXED);
    Asked pbm(folder + "/out.pbm");
    // figid was accepted as a record for the CALS output above; here it is refused because a PBM
    // has no place for it.
    pbm.setHeader({{"figid", "F-1"}});
    EXPECT_NE(std::string(convertOne(DRAWING, pbm).failure().text).find("no CALS header"),
              std::string::npos);
    // A record whose size is not set is no request at all.
    Asked unsized(folder + "/out.png");
    // The library cannot tell which fields the caller has when the size is 0, so it must not read
    // any.
    unsized.options.size = 0;
    EXPECT_EQ(convertOne(DRAWING, unsized).status, PAVO_ERR_REQUEST);
    Result checked;
    // The options still carry the two header records from above. pavoCheck is given no input and
    // refuses on the request alone.
    EXPECT_EQ(pavoCheck("x.tif", 2, &header.options, &checked.outcome), PAVO_ERR_REQUEST);
    // Holds for the whole test: none of the refusals left an output or a scratch file behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A white image with black columns at 0 and 8, and bits beyond its width that are none of it.
struct Raster {
    // Declared before bits and image, since members are initialized in this order and the
    // constructor's body uses both sides.
    int32_t width = 12, height = 3;
    std::vector<uint8_t> bits;
    PavoImage image{};

    // The 3 is the height. A line needs at least 2 bytes for the 12 columns; what goes beyond is
    // padding.
    explicit Raster(int32_t bytesPerLine) : bits((size_t)bytesPerLine * 3, 0)
    {
        for (int32_t y = 0; y < height; ++y) {
            // The highest bit is the leftmost column: 0x80 in byte 0 is column 0, and 0x80 in byte
            // 1 is column 8.
            bits[(size_t)y * bytesPerLine] = 0x80;
            bits[(size_t)y * bytesPerLine + 1] = 0x80 | 0x0F; // 0x0F: columns 12 to 15
        }
        image.size = sizeof image;
        image.width = width;
        image.height = height;
        image.bytesPerLine = bytesPerLine;
        // Lent and not copied: the Raster has to outlive the call that reads the image.
        image.bits = bits.data();
        image.xDpi = 300;
        image.viewPerspective = 6;
    }
};

TEST(CFace, AnImageInMemoryIsWrittenAsARawOneIsWhateverItsRows)
{
    const std::string folder = realmod::tempDir();
    std::string written[2];
    int32_t bytesPerLine[2] = {3, 8}; // copied into whole words; lent as it is
    for (int i = 0; i < 2; ++i) {
        Raster raster(bytesPerLine[i]);
        Asked asked(folder + "/image" + std::to_string(i) + ".pbm");
        Result done;
        done.status = pavoConvertImage(&raster.image, &asked.output, &asked.options, &done.outcome);
        ASSERT_EQ(done.status, PAVO_DONE);
        written[i] = bytesOf(asked.path);
    }
    const std::string header = "P4\n# 300 dpi, view perspective 6\n12 3\n";
    // The row length in memory must not show in the file, nor may the bits past column 11: with
    // them the second byte of a row would be 0x8F.
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(written[0], header + std::string("\x80\x80\x80\x80\x80\x80", 6));
    // A kind of grey previews takes the image's at 1/1; a fit makes one of a bilevel kind's
    // with threshold, as for a file read.
    Raster raster(4);
    Asked jpeg(folder + "/image.jpg");
    Result grey;
    ASSERT_EQ(pavoConvertImage(&raster.image, &jpeg.output, &jpeg.options, &grey.outcome),
              PAVO_DONE);
    // The two bytes that start a JPEG.
    EXPECT_EQ(bytesOf(jpeg.path).substr(0, 2), "\xff\xd8");
    Asked small(folder + "/small.pbm");
    // The longer side becomes 6, so 12 x 3 halves to 6 x 1.5, and the height is rounded up to 2.
    small.options.fit = 6;
    small.options.threshold = 1;
    Result fitted;
    ASSERT_EQ(pavoConvertImage(&raster.image, &small.output, &small.options, &fitted.outcome),
              PAVO_DONE);
    // 6 x 2 of 12 x 3: the printed size kept across and down.
    const std::string fit = "P4\n# 150 x 200 dpi, view perspective 6\n6 2\n";
    // 12 pixels at 300 dpi print as wide as 6 at 150, and 3 at 300 as high as 2 at 200; rounding
    // the height is what makes the two resolutions differ. Just the header is compared, not the
    // pixels.
    EXPECT_EQ(bytesOf(small.path).substr(0, fit.size()), fit);
}

TEST(CFace, AnImagesRecordsGoWhereTheyFitAndTheRequestsFirst)
{
    const std::string folder = realmod::tempDir();
    Raster raster(4);
    // The image points to these records, so they stay in a named vector until the call is done.
    // The last value has a byte outside ASCII, which a header record cannot carry.
    const std::vector<PavoRecord> own = {{"srcdocid", "DOC-1"}, {"notes", "its own"},
                                         {"moduleid", "M-1"}, {"bad", "caf\xe9"}};
    raster.image.recordPairs = own.data();
    raster.image.recordPairCount = (int32_t)own.size();
    Asked asked(folder + "/records.cal");
    // notes is also among the image's records, where the request's value has to win; specvers is a
    // new keyword.
    asked.setHeader({{"notes", "set"}, {"specvers", "S-1"}});
    Result done;
    ASSERT_EQ(pavoConvertImage(&raster.image, &asked.output, &asked.options, &done.outcome),
              PAVO_DONE);
    const std::string header = bytesOf(asked.path).substr(0, CALS_HEADER_BYTES);
    // Cuts out record n, counted from 0, without the blanks that fill it up. For a blank record
    // find_last_not_of gives npos, and npos + 1 is 0, so the text is empty.
    auto record = [&](int n) {
        std::string text = header.substr((size_t)n * CALS_RECORD_BYTES, CALS_RECORD_BYTES);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(record(0), "srcdocid: DOC-1");
    EXPECT_EQ(record(10), "notes: set");
    EXPECT_EQ(record(11), "specvers: S-1"); // the request's new keyword before the image's
    // The image's own new keyword comes after the request's.
    EXPECT_EQ(record(12), "moduleid: M-1");
    // The record with the byte outside ASCII was left out, and the conversion still succeeded: an
    // image's records go in where they can, while a request's must all fit.
    EXPECT_EQ(record(13), "");
    // The request's records that find no room say which of them it is.
    Raster full(4);
    Asked many(folder + "/full.cal");
    // A header has 16 records and the standard ones take 0 to 10, so five are left: k0 to k4 fit,
    // and k5, index 5, does not.
    many.setHeader({{"k0", "v"}, {"k1", "v"}, {"k2", "v"}, {"k3", "v"}, {"k4", "v"}, {"k5", "v"}});
    Result refused;
    EXPECT_EQ(pavoConvertImage(&full.image, &many.output, &many.options, &refused.outcome),
              PAVO_FAILED);
    EXPECT_EQ(refused.failure().headerSet, 5);
    EXPECT_EQ(refused.failure().recordsResult, CALS_RECORDS_FULL);
    // The failure comes without a file being left under the output's name.
    EXPECT_FALSE(std::filesystem::exists(many.path));
    // An image no record says is refused as such.
    Raster bad(4);
    // The options are those that succeeded above and the output does not exist yet, so the refusal
    // can only come from the image.
    bad.image.viewPerspective = 9;
    Result refusal;
    EXPECT_EQ(pavoConvertImage(&bad.image, &many.output, &asked.options, &refusal.outcome),
              PAVO_ERR_REQUEST);
}

TEST(CFace, ADescriptorGetsTheWholeFileOnceCompleteAndNothingOnFailure)
{
    const std::string folder = realmod::tempDir();
    // The PDFs dated alike, so that they are the same bytes.
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    const std::string stream = folder + "/stream";
    int fd = open(stream.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Moves the descriptor on by five bytes. The conversion has to write from there and leave
    // these in place.
    ASSERT_EQ(write(fd, "kept ", 5), 5);
    Asked asked("");
    // With no path the output is the descriptor, and the name serves to choose the kind.
    asked.output.path = nullptr;
    asked.output.fd = fd;
    asked.output.name = "to.pdf"; // its extension gives the kind
    // The same conversion to a named file, as the bytes to compare with.
    Asked named(folder + "/named.pdf");
    ASSERT_EQ(convertOne(DRAWING, named).status, PAVO_DONE);
    Result done = convertOne(DRAWING, asked);
    ASSERT_EQ(done.status, PAVO_DONE);
    // The list holds paths of files written, and a descriptor has none.
    EXPECT_EQ(pavoOutcomeWrittenCount(done.outcome), 0);
    // The same descriptor once more, now with an input that fails; the comparison below would show
    // any byte it added.
    Result failed = convertOne(folder + "/missing.cal", asked);
    EXPECT_EQ(std::string(failed.failure().file), folder + "/missing.cal");
    // The descriptor stays the caller's: it is still open after both conversions, and the test
    // closes it.
    close(fd);
    // Taken away again, so that later tests in this process date their files as usual.
    unsetenv("SOURCE_DATE_EPOCH");
    // The copy of the CALS body into the PDF, as a named file gets it, and no scratch left.
    EXPECT_EQ(bytesOf(stream), "kept " + bytesOf(named.path));
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    // The order in which a folder is listed is not fixed.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"named.pdf", "stream"}));
}

TEST(CFace, AFolderGetsAFileForEachPageEachWithItsOutcome)
{
    const std::string folder = realmod::tempDir();
    Asked tiff(folder + "/two.tif");
    // One drawing given twice makes a TIFF of two pages.
    const char *inputs[] = {DRAWING.c_str(), DRAWING.c_str()};
    Result made;
    ASSERT_EQ(pavoConvert(inputs, 2, &tiff.output, &tiff.options, &made.outcome), PAVO_DONE);
    EXPECT_EQ(pavoOutcomePageCount(made.outcome), 2);
    // Only its options are used; the folder calls take their destination as a separate argument.
    Asked png("");
    png.options.kind = "png";
    Result pages;
    pages.status = pavoConvertIntoFolder(tiff.path.c_str(), (folder + "/png").c_str(),
                                         &png.options, &pages.outcome);
    EXPECT_EQ(pages.status, PAVO_FAILED); // the folder is not there
    // Now the folder is there, and the same call succeeds.
    std::filesystem::create_directory(folder + "/png");
    Result each;
    each.status = pavoConvertIntoFolder(tiff.path.c_str(), (folder + "/png").c_str(),
                                        &png.options, &each.outcome);
    ASSERT_EQ(each.status, PAVO_DONE);
    std::vector<std::string> written;
    // The outcomes form a chain, one for each page in order, and the end is null.
    for (const PavoOutcome *at = each.outcome; at; at = pavoOutcomeNext(at)) {
        ASSERT_EQ(pavoOutcomeStatus(at), PAVO_DONE);
        written.push_back(pavoOutcomeWritten(at, 0));
    }
    // The name is the input's without its extension, then the page number from 1 in three digits.
    EXPECT_EQ(written, (std::vector<std::string>{folder + "/png/two-p001.png",
                                                 folder + "/png/two-p002.png"}));
}

TEST(CFace, APreviewInMemoryAndAnIncompleteOne)
{
    Asked asked("");
    // Four pixels of the drawing to one, across and down: 1200 x 800 at 200 dpi becomes 300 x 200
    // at 50.
    asked.options.scale = 4;
    Result done;
    ASSERT_EQ(pavoPreview(DRAWING.c_str(), &asked.options, &done.outcome), PAVO_DONE);
    PavoGrey grey{};
    grey.size = sizeof grey;
    ASSERT_EQ(pavoOutcomeGrey(done.outcome, &grey), PAVO_DONE);
    EXPECT_EQ(grey.width, 300);
    EXPECT_EQ(grey.height, 200);
    EXPECT_EQ(grey.xDpi, 50);
    EXPECT_LT(grey.pixels[0], 255); // the drawing's border
    std::vector<uint8_t> whole = realmod::readFile(DRAWING);
    // The header stays whole and the coded body loses its second half, so the file opens well and
    // the decoder runs out of data.
    whole.resize(CALS_HEADER_BYTES + (whole.size() - CALS_HEADER_BYTES) / 2);
    const std::string cut = realmod::tempDir() + "/cut.cal";
    realmod::writeFile(cut, whole);
    Result incomplete;
    // Neither done nor failed: the status has a value of its own, and the reason is given as a
    // warning with the codec's code.
    EXPECT_EQ(pavoPreview(cut.c_str(), &asked.options, &incomplete.outcome), PAVO_INCOMPLETE);
    PavoWarning warning{};
    warning.size = sizeof warning;
    ASSERT_EQ(pavoOutcomeWarning(incomplete.outcome, 0, &warning), PAVO_DONE);
    EXPECT_EQ(warning.code, FAX_INCOMPLETE);
    // With strict the same missing data is a failure, and the code moves from the warning to the
    // failure.
    asked.options.strict = 1;
    Result refused;
    EXPECT_EQ(pavoPreview(cut.c_str(), &asked.options, &refused.outcome), PAVO_FAILED);
    EXPECT_EQ(refused.failure().code, FAX_INCOMPLETE);
    // grey still has its size set, so the refusal is for the outcome, which holds no picture.
    EXPECT_EQ(pavoOutcomeGrey(refused.outcome, &grey), PAVO_ERR_REQUEST);
}

} // namespace
