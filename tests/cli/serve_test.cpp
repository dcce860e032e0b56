// `pavocals serve DIR`: what its IIIF server answers over real sockets: the identifiers kept
// inside DIR, the request forms of level 2, caching, CORS, manifests and the access log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "cli_harness.h"
#include "http_client.h"
#include "real_module.h"

namespace {

using namespace httpclient;
namespace fs = std::filesystem;
// Ends in a slash, so file names are appended directly, and the constant also serves as a DIR
// argument.
const std::string EXAMPLES = std::string(PAVOCALS_SOURCE_DIR) + "/examples/";

// A folder of the three kinds, a two-page TIFF, a folder below, links that stay and links that
// leave, and a FIFO; beside it a file outside.
std::string archive()
{
    // The served folder sits one level below `top`, so `..` from it reaches `outside.cal`, a real
    // file. A 404 for that path then means it was refused, not that nothing was there.
    const std::string top = realmod::tempDir(), dir = top + "/archive";
    fs::create_directories(dir + "/sub");
    for (const char *name : {"drawing.cal", "drawing-type2.cal", "drawing.tg4"})
        fs::copy_file(EXAMPLES + name, dir + "/" + name);
    fs::copy_file(EXAMPLES + "drawing.cal", dir + "/sub/plan.cal");
    fs::copy_file(EXAMPLES + "drawing.cal", top + "/outside.cal");
    // The two inputs become the pages of one TIFF, so `/set.tif;2` exists and `/set.tif;3` does
    // not.
    cli::Run made = cli::pavocals({"convert", EXAMPLES + "drawing.cal", EXAMPLES + "drawing.tg4",
                                   dir + "/set.tif"});
    EXPECT_EQ(made.status, 0) << made.err;
    // The record holds markup so that the manifest test can check how it is escaped on its way
    // out.
    made = cli::pavocals({"convert", EXAMPLES + "drawing.cal", dir + "/marked.cal", "--header",
                          "notes=<img src=x onerror=alert(1)>"});
    EXPECT_EQ(made.status, 0) << made.err;
    // A relative link target is resolved from the link's own folder, so this one stays inside. The
    // next two leave it, one by an absolute path and one by `..`, since each form resolves
    // differently.
    fs::create_symlink("drawing.cal", dir + "/link-in.cal");
    fs::create_symlink(top + "/outside.cal", dir + "/link-out.cal");
    fs::create_symlink("../outside.cal", dir + "/rel-out.cal");
    // Nobody writes to this FIFO, so a plain blocking open for reading would never return. The
    // server has to answer 404 for it without waiting.
    EXPECT_EQ(mkfifo((dir + "/pipe.cal").c_str(), 0600), 0);
    return dir;
}

// Lines in the file at `path` so far.
size_t linesIn(const std::string &path)
{
    // A file that is not there yet reads as no lines. A last line still without its newline is
    // counted too.
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Runs `pavocals serve ARGS` and, once it prints its address, `whileServing` with its port;
// then Ctrl-C, once the output holds `logLines` lines (a request's line is logged after its
// answer has gone, so the client can see the answer first). The run's output is the address
// and the access log.
cli::Run serving(const std::vector<std::string> &args, const std::function<void(int)> &whileServing,
                 size_t logLines = 0)
{
    cli::Control control;
    control.outPath = realmod::tempDir() + "/out";
    control.signal = SIGINT;
    // False means the address is not complete yet; true lets the signal go. The requests run
    // inside this callback, so the server is alive for all of them.
    control.signalWhen = [&] {
        std::ifstream in(control.outPath);
        std::string line;
        // `getline` sets eof when it runs out of text before a newline, so an address only partly
        // written is not taken for a whole one.
        if (!std::getline(in, line) || in.eof()) return false;
        const std::string start = "http://127.0.0.1:";
        // Some other first line will never turn into an address, so the wait ends without calling
        // `whileServing`. The test then fails on its empty answers.
        if (line.rfind(start, 0) != 0 || line.back() != '/') return true;
        whileServing(std::stoi(line.substr(start.size())));
        // Waits for about five seconds at most, in steps of 10 ms, and then goes on, so missing
        // lines show up in the caller's assertion. With `logLines` 0 the loop never runs.
        for (int ms = 0; ms < 5000 && linesIn(control.outPath) < logLines; ms += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    };
    std::vector<std::string> all = {"serve"};
    all.insert(all.end(), args.begin(), args.end());
    // `whileServing` has finished by the time this returns, so whatever it filled through its
    // captures can be read afterwards.
    cli::Run run = cli::pavocals(all, control);
    std::ifstream in(control.outPath);
    // The output went to a file, where it could be watched as it grew, so it is copied into the
    // result here.
    run.out.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// A PNG's width and height and bit depth, from its IHDR.
struct PngSize {
    // The zeros stay when the bytes are no PNG, so an error body fails the size checks instead of
    // being misread.
    uint32_t width = 0, height = 0;
    int depth = 0;
};
PngSize pngSize(const std::string &png)
{
    PngSize size;
    // The depth is at offset 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of
    // width and 4 of height come before it. The signature's first byte is not ASCII, so the
    // comparison starts at the second.
    if (png.size() < 25 || png.compare(1, 3, "PNG") != 0) return size;
    // Big-endian. Each byte goes through `uint8_t` first because `char` may be signed, and a byte
    // such as 0xB0 would otherwise fill the upper bits with ones. 00 00 04 B0 gives 4 * 256 + 176
    // = 1200.
    auto be = [&](size_t at) {
        return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
               (uint32_t)(uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3];
    };
    size.width = be(16);
    size.height = be(20);
    size.depth = (uint8_t)png[24];
    return size;
}

// Status 2 is for a command line that is wrong in itself, status 1 for one that reads well but
// names a folder or address that cannot be used. Standard output has to stay empty, because a
// printed address means the server is up.
TEST(Serve, RefusesBadUseBeforeServing)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const std::string file = EXAMPLES + "drawing.cal";
    const Case cases[] = {
        {{"serve"}, 2, "serve takes one DIR"},
        {{"serve", EXAMPLES, EXAMPLES}, 2, "serve takes one DIR"},
        {{"serve", "--port", "70000", EXAMPLES}, 2, "--port takes a number"},
        {{"serve", "--base-url", "ftp://x", EXAMPLES}, 2, "--base-url takes an http://"},
        {{"serve", "--decodes", "0", EXAMPLES}, 2, "--decodes takes a number from 1"},
        {{"serve", "--site", "x", EXAMPLES}, 2, "unknown option --site"},
        {{"serve", file}, 1, "not a folder"},
        {{"serve", "--bind", "localhost.invalid", EXAMPLES}, 1, "not an IP address"},
    };
    for (const Case &c : cases) {
        cli::Run run = cli::pavocals(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The answers are gathered while the server runs and checked after it has stopped, so a failed
// check never cuts a run short.
TEST(Serve, ServesOnlyWhatLiesInsideItsFolderByItsIdentifier)
{
    const std::string dir = archive();
    struct Case {
        const char *target;
        int status;
    };
    // A slash in an identifier may come plain or as %2F, and a page follows `;`, counted from 1.
    // `%252e%252e%2Foutside.cal` decodes once to `%2e%2e/outside.cal`, which is no way up; a
    // second decoding would make it `../outside.cal`.
    const Case cases[] = {
        {"/drawing.cal/info.json", 200},
        {"/sub%2Fplan.cal/info.json", 200},
        {"/sub/plan.cal/info.json", 200},
        {"/link-in.cal/info.json", 200},
        {"/set.tif;2/info.json", 200},
        {"/set.tif%3B2/info.json", 200},
        {"/set.tif;3/info.json", 404},
        {"/set.tif;0/info.json", 404},
        {"/link-out.cal/info.json", 404},
        {"/rel-out.cal/info.json", 404},
        {"/..%2Foutside.cal/info.json", 404},
        {"/../outside.cal/info.json", 404},
        {"/sub%2F..%2F..%2Foutside.cal/info.json", 404},
        {"/%2Fetc%2Fpasswd/info.json", 404},
        {"/%252e%252e%2Foutside.cal/info.json", 404}, // decoded once: a name of its own
        {"/pipe.cal/info.json", 404},
        {"/sub/info.json", 404},
        {"/drawing.cal%00/info.json", 404},
        {"/drawing.cal%zz/info.json", 404},
        {"/nothing.cal/info.json", 404},
        {"/", 404},
        {"/drawing.cal", 303},
    };
    // Keyed by target, so each target may stand only once in the table.
    std::map<std::string, std::string> answers;
    cli::Run run = serving({dir}, [&](int port) {
        for (const Case &c : cases)
            answers[c.target] = get(port, c.target);
        answers["post"] = ask(port, "POST /drawing.cal/info.json HTTP/1.1\r\nHost: x\r\n"
                                    "Content-Length: 2\r\n\r\n{}");
    });
    // 130 is 128 plus SIGINT's number 2, the shell's convention for a command ended by Ctrl-C.
    EXPECT_EQ(run.status, 130) << run.err;
    for (const Case &c : cases) {
        const std::string &answer = answers[c.target];
        EXPECT_EQ(statusOf(answer), c.status) << c.target;
        // Asked of the errors and the redirect too: without this header a script on another origin
        // could not read even the status.
        EXPECT_EQ(headerOf(answer, "Access-Control-Allow-Origin"), "*") << c.target;
    }
    // A match on text, so the space after the colon counts. The manifests are written without one.
    EXPECT_NE(bodyOf(answers["/set.tif;2/info.json"]).find("\"id\": \"http://127.0.0.1:"),
              std::string::npos);
    const std::string location = headerOf(answers["/drawing.cal"], "Location");
    EXPECT_EQ(location.rfind("http://127.0.0.1:", 0), 0u) << location;
    EXPECT_EQ(location.substr(location.find('/', 7)), "/drawing.cal/info.json") << location;
    EXPECT_EQ(statusOf(answers["post"]), 405);
    // HTTP requires a 405 to name the methods that are allowed.
    EXPECT_EQ(headerOf(answers["post"], "Allow"), "GET, HEAD");
}

// Every request form of level 2 on a Type 2 drawing of 1200 x 800, by the size it gives; the
// same image of each kind gives the same bytes.
TEST(Serve, AnswersEveryRequestFormOfLevelTwo)
{
    const std::string dir = archive();
    struct Case {
        const char *request;
        int status;
        uint32_t width, height;
        int depth;
    };
    // A region is clipped to the image before it is scaled: 1024,512,512,512 on 1200 x 800 leaves
    // 1200 - 1024 = 176 by 800 - 512 = 288. Rotation comes after the size, so `300,` gives 300 x
    // 200 and a turn of 90 makes it 200 x 300. A width of 0 beside status 200 marks the JPEG,
    // which is not measured.
    const Case cases[] = {
        {"full/max/0/default.png", 200, 1200, 800, 8},
        {"full/600,/0/default.png", 200, 600, 400, 8},
        {"full/,200/0/default.png", 200, 300, 200, 8},
        {"full/pct:25/0/default.png", 200, 300, 200, 8},
        {"full/!300,300/0/default.png", 200, 300, 200, 8},
        {"full/300,300/0/default.png", 200, 300, 300, 8},
        {"square/max/0/default.png", 200, 800, 800, 8},
        {"0,0,512,512/256,/0/default.png", 200, 256, 256, 8},
        {"1024,512,512,512/max/0/default.png", 200, 176, 288, 8}, // a tile at the corner
        {"pct:50,50,50,50/max/0/default.png", 200, 600, 400, 8},
        {"full/300,/90/default.png", 200, 200, 300, 8},
        {"full/300,/!180/gray.png", 200, 300, 200, 8},
        {"full/300,/270/bitonal.png", 200, 200, 300, 1},
        {"full/^1500,/0/default.png", 200, 1500, 1000, 8},
        {"full/^max/0/default.png", 200, 10033, 6688, 8}, // as large as maxArea allows
        {"full/max/0/default.jpg", 200, 0, 0, 0},
        {"full/1500,/0/default.png", 400, 0, 0, 0},     // upscaling without ^
        {"2000,0,10,10/max/0/default.png", 400, 0, 0, 0}, // outside the image
        {"full/0,/0/default.png", 400, 0, 0, 0},
        {"nonsense/max/0/default.png", 400, 0, 0, 0},
        {"full/max/45/default.png", 501, 0, 0, 0},
        {"full/max/0/color.png", 501, 0, 0, 0},
        {"full/max/0/default.webp", 501, 0, 0, 0},
    };
    std::map<std::string, std::string> answers, kinds;
    serving({dir}, [&](int port) {
        for (const Case &c : cases)
            answers[c.request] = get(port, std::string("/drawing-type2.cal/") + c.request);
        // The tile is reduced from 512 to 128, so the three kinds must agree after scaling and
        // encoding as well as in their decoded pixels.
        for (const char *kind : {"drawing.cal", "drawing-type2.cal", "drawing.tg4"})
            kinds[kind] = bodyOf(get(port, std::string("/") + kind + "/0,0,512,512/128,/0/default.png"));
    });
    for (const Case &c : cases) {
        const std::string &answer = answers[c.request];
        EXPECT_EQ(statusOf(answer), c.status) << c.request << "\n" << bodyOf(answer);
        // Refusals carry no image, so their status is all there is to check.
        if (c.status != 200) continue;
        if (!c.width) {
            EXPECT_EQ(headerOf(answer, "Content-Type"), "image/jpeg") << c.request;
            // FF D8 is the marker every JPEG starts with.
            EXPECT_EQ(bodyOf(answer).substr(0, 2), "\xff\xd8") << c.request;
            continue;
        }
        PngSize size = pngSize(bodyOf(answer));
        EXPECT_EQ(size.width, c.width) << c.request;
        EXPECT_EQ(size.height, c.height) << c.request;
        EXPECT_EQ(size.depth, c.depth) << c.request;
    }
    // Three empty bodies would also be equal, so one is first shown to hold something.
    EXPECT_FALSE(kinds["drawing.cal"].empty());
    // `EXPECT_TRUE` on the comparison keeps whole images out of the failure message, where
    // `EXPECT_EQ` would print them.
    EXPECT_TRUE(kinds["drawing.cal"] == kinds["drawing-type2.cal"]);
    EXPECT_TRUE(kinds["drawing.cal"] == kinds["drawing.tg4"]);
}

// A file cut short in its data gives the rows that decoded, the rest white, and says so in a
// Warning header; it is never kept as a whole image.
TEST(Serve, SendsTheRowsOfADamagedFileWithAWarning)
{
    const std::string dir = archive();
    std::string bytes;
    {
        std::ifstream in(EXAMPLES + "drawing.cal", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first 2048 bytes stay whole and half of the rest follows: a file of 10048 bytes would be
    // cut to 2048 + 4000 = 6048. The unnamed stream closes at the end of the statement, so the
    // file is complete before the server starts.
    std::ofstream(dir + "/cut.cal", std::ios::binary) << bytes.substr(0, 2048 + (bytes.size() - 2048) / 2);
    std::string first, again;
    serving({dir}, [&](int port) {
        first = get(port, "/cut.cal/full/max/0/default.png");
        again = get(port, "/cut.cal/full/max/0/default.png");
    });
    // The second answer must carry the warning as well. Had the first image been kept as a whole
    // one, the repeat could come back without it.
    for (const std::string &answer : {first, again}) {
        EXPECT_EQ(statusOf(answer), 200) << bodyOf(answer);
        EXPECT_EQ(headerOf(answer, "Warning").rfind("199 pavocals \"", 0), 0u) << answer.substr(0, 400);
        // The image keeps its full width although rows are missing, so a client's layout does not
        // shift.
        EXPECT_EQ(pngSize(bodyOf(answer)).width, 1200u);
    }
}

TEST(Serve, TellsCachesWhatChangedAndLogsEachRequest)
{
    const std::string dir = archive();
    const std::string target = "/drawing.cal/0,0,512,512/256,/0/default.png";
    std::string first, byTag, byOtherTag, byDate, afterChange, base;
    // Sized before any thread starts: each client writes its own element, so no lock is needed and
    // no element moves.
    std::vector<std::string> together(16);
    // Waits for 1 + 16 + 6 = 23 lines: the address, the requests sent together, and the six sent
    // one by one after them.
    cli::Run run = serving({dir}, [&](int port) {
        // Many at once for an image not yet made: each gets it whole (one makes it, the others
        // wait for it).
        std::vector<std::thread> clients;
        // `answer` refers to an element of `together`, which outlives the threads, as they are
        // joined below.
        for (std::string &answer : together)
            clients.emplace_back([&, port] { answer = get(port, "/drawing.tg4/full/!400,400/0/default.png"); });
        for (std::thread &t : clients)
            t.join();
        first = get(port, target);
        const std::string tag = headerOf(first, "ETag"), date = headerOf(first, "Last-Modified");
        // `If-None-Match` compares weakly, so the `W/` prefix that a cache on the way may add must
        // not prevent the match.
        byTag = get(port, target, "If-None-Match: W/" + tag + "\r\n");
        byOtherTag = get(port, target, "If-None-Match: \"other\"\r\n");
        byDate = get(port, target, "If-Modified-Since: " + date + "\r\n");
        // The file changed in place: a new identity, so a new tag and new pixels.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        // Only the modification time is set, and the access time is left alone. The file's bytes
        // and length stay as they were, so the time by itself has to change the tag.
        utimensat(AT_FDCWD, (dir + "/drawing.cal").c_str(), times, 0);
        afterChange = get(port, target, "If-None-Match: " + tag + "\r\n");
        // The target holds an escape character and a quote, which would act on a terminal or break
        // the quoted request field if they reached the log as they are.
        ask(port, "GET /drawing.cal/\x1b[2J\"/x HTTP/1.1\r\nHost: x\r\n\r\n");
    }, 1 + together.size() + 6);
    for (const std::string &answer : together) {
        EXPECT_EQ(statusOf(answer), 200);
        // `!400,400` fits the image within a square: 1200 x 800 is scaled by a third, so the width
        // becomes 400.
        EXPECT_EQ(pngSize(bodyOf(answer)).width, 400u);
        EXPECT_TRUE(bodyOf(answer) == bodyOf(together[0]));
    }
    EXPECT_EQ(statusOf(first), 200);
    EXPECT_FALSE(headerOf(first, "ETag").empty());
    EXPECT_FALSE(headerOf(first, "Last-Modified").empty());
    EXPECT_EQ(headerOf(first, "Cache-Control"), "public, max-age=3600");
    EXPECT_EQ(statusOf(byTag), 304);
    EXPECT_EQ(bodyOf(byTag), "");
    // A 304 has no body but repeats the tag, so the client knows which stored copy is still good.
    EXPECT_EQ(headerOf(byTag, "ETag"), headerOf(first, "ETag"));
    EXPECT_EQ(statusOf(byOtherTag), 200);
    EXPECT_EQ(statusOf(byDate), 304);
    EXPECT_EQ(statusOf(afterChange), 200);
    EXPECT_NE(headerOf(afterChange, "ETag"), headerOf(first, "ETag"));

    // The common log format: host, identity, user, time, request, status, bytes.
    std::vector<std::string> lines;
    std::istringstream log(run.out);
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 7u) << run.out;
    // True for a line that logs the tile request in full, whether answered 200 or 304.
    auto common = [](const std::string &line) {
        int day, year, hour, minute, second, end = 0;
        char month[4] = {};
        const std::string request =
            "] \"GET /drawing.cal/0,0,512,512/256,/0/default.png HTTP/1.1\" ";
        if (line.rfind("127.0.0.1 - - [", 0) != 0 ||
            sscanf(line.c_str() + 15, "%2d/%3[A-Za-z]/%4d:%2d:%2d:%2d +0000%n", &day, month, &year,
                   &hour, &minute, &second, &end) != 6 ||
            line.compare(15 + (size_t)end, request.size(), request) != 0)
            return false;
        const std::string rest = line.substr(15 + (size_t)end + request.size());
        // A 304 sends no body and logs `-` for its bytes. After `200 ` nothing but digits may
        // follow, as in `200 5123`.
        return rest == "304 -" || (rest.rfind("200 ", 0) == 0 &&
                                   rest.find_first_not_of("0123456789", 4) == std::string::npos);
    };
    // A line is logged once its answer has gone, so lines of requests close together may come
    // in either order.
    ASSERT_GE(lines.size(), 1 + together.size() + 6) << run.out;
    // The five are `first`, `byTag`, `byOtherTag`, `byDate` and `afterChange`. The 16 joint
    // requests and the one with the escape character have other targets.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), common), 5) << run.out;
    for (const std::string &line : lines)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << "a request's bytes are escaped";
}

// A file rewritten in place is read afresh: no image of it is sent from what was kept of the
// old bytes.
TEST(Serve, SendsTheNewPixelsOfAFileRewrittenInPlace)
{
    const std::string dir = archive();
    const std::string blankPbm = realmod::tempDir() + "/blank.pbm";
    {
        std::ofstream out(blankPbm, std::ios::binary);
        // A binary PBM packs 8 pixels to a byte, so a row of 1200 takes 150 bytes and 800 rows
        // take 120000. A 0 bit is white.
        out << "P4\n1200 800\n" << std::string(150 * 800, '\0');
    }
    // Asserted, because without this file the rest of the test would compare nothing.
    ASSERT_EQ(cli::pavocals({"convert", blankPbm, dir + "/blank.cal"}).status, 0);
    const std::string tile = "/0,0,512,512/256,/0/default.png";
    std::string before, after, blank;
    serving({dir}, [&](int port) {
        // This request makes the server read the file and gives it the chance to keep an image of
        // the old bytes, which the rewrite below must put out of use.
        before = bodyOf(get(port, "/drawing.cal" + tile));
        const std::string bytes = [&] {
            std::ifstream in(dir + "/blank.cal", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        // Truncating and writing keeps the same file under the same name, unlike a rename over it.
        // The stream closes at the end of the statement, before the time is set; a later write
        // would replace that time.
        std::ofstream(dir + "/drawing.cal", std::ios::binary | std::ios::trunc) << bytes;
        struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        utimensat(AT_FDCWD, (dir + "/drawing.cal").c_str(), times, 0);
        after = bodyOf(get(port, "/drawing.cal" + tile));
        // The same drawing under another name, with nothing kept of it before, shows what the
        // rewritten file should look like.
        blank = bodyOf(get(port, "/blank.cal" + tile));
    });
    // An empty `before` would differ from `after` for the wrong reason.
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(after == before);
    EXPECT_TRUE(after == blank);
}

TEST(Serve, GivesAManifestWithAPageACanvasAndTheRecordsAsMetadata)
{
    const std::string dir = archive();
    std::string set, marked, based;
    serving({dir}, [&](int port) {
        set = bodyOf(get(port, "/set.tif/manifest.json"));
        marked = bodyOf(get(port, "/marked.cal/manifest.json"));
    });
    // A second run, still reached over loopback. The public address changes only what the manifest
    // says of itself, and its closing slash must not be doubled in the ids.
    serving({dir, "--base-url", "https://images.example/iiif/"}, [&](int port) {
        based = bodyOf(get(port, "/set.tif/manifest.json"));
    });
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        // Moves on by one character after a match, not by the length of `what`, so overlapping
        // matches would count as well.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_NE(set.find("\"type\":\"Manifest\""), std::string::npos) << set.substr(0, 200);
    // One canvas for each of the two pages. The size is then found 2 * 2 = 4 times, once for a
    // canvas and once for the image on it.
    EXPECT_EQ(count(set, "\"type\":\"Canvas\""), 2u);
    EXPECT_EQ(count(set, "\"width\":1200,\"height\":800"), 4u) << "each canvas and its image";
    EXPECT_NE(set.find("/set.tif;2\",\"type\":\"ImageService3\""), std::string::npos);
    EXPECT_NE(marked.find("{\"label\":{\"none\":[\"rtype\"]},\"value\":{\"none\":[\"1\"]}}"),
              std::string::npos) << marked.substr(0, 600);
    // A record a client would render as markup is given as markup that shows it as text.
    EXPECT_NE(marked.find("\\u003cspan\\u003e\\u0026lt;img src=x onerror=alert(1)\\u0026gt;\\u003c/span\\u003e"),
              std::string::npos);
    EXPECT_EQ(marked.find("<img"), std::string::npos);
    EXPECT_NE(based.find("\"id\":\"https://images.example/iiif/set.tif/manifest.json\""),
              std::string::npos) << based.substr(0, 200);
}

} // namespace
