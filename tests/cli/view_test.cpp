// `pavocals view`: its refusals, and what its loopback server answers, over real sockets: to
// clients that stall, to many at once, to a link put in a served file's place, and Ctrl-C.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "cli_harness.h"
#include "http_client.h"
#include "real_module.h"

namespace {

using namespace httpclient;
using Clock = std::chrono::steady_clock;
const std::string EXAMPLE = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";
// The command's deadline for a request and for each piece of a response.
constexpr auto DEADLINE = std::chrono::seconds(5);

// A folder holding the viewer's file names, each holding its own name.
std::string fakeSite()
{
    std::string dir = realmod::tempDir() + "/site";
    std::filesystem::create_directories(dir);
    for (const char *name : {"index.html", "viewer.css", "viewer-app.mjs", "pavocals-viewer.mjs",
                             "pavocals_web.mjs", "pavocals_web.wasm", "secret.txt"})
        std::ofstream(dir + "/" + name) << name;
    return dir;
}

std::string bytesOf(const std::string &path)
{
    const std::vector<uint8_t> read = realmod::readFile(path);
    return std::string(read.begin(), read.end());
}

// The printed address, once the command has printed it: its port and its token's path.
struct Address {
    int port = 0;
    std::string prefix; // "/TOKEN/"
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
};

bool readAddress(const std::string &outPath, Address &address)
{
    std::ifstream in(outPath);
    std::string line;
    if (!std::getline(in, line) || in.eof()) return false;
    const std::string start = "http://127.0.0.1:";
    size_t slash = line.find('/', start.size());
    if (line.rfind(start, 0) != 0 || slash == std::string::npos) return false;
    address.port = std::stoi(line.substr(start.size(), slash - start.size()));
    address.prefix = line.substr(slash, line.find('?') - slash);
    return true;
}

// Runs `pavocals view ARGS` and, once it listens, `whileServing`; then Ctrl-C. The time from
// Ctrl-C to the command's end is in `stopping`.
cli::Run serving(const std::vector<std::string> &args,
                 const std::function<void(const Address &)> &whileServing,
                 Clock::duration *stopping = nullptr)
{
    cli::Control control;
    control.outPath = realmod::tempDir() + "/address";
    control.signal = SIGINT;
    Clock::time_point signalled;
    control.signalWhen = [&] {
        Address address;
        if (!readAddress(control.outPath, address)) return false;
        whileServing(address);
        signalled = Clock::now();
        return true;
    };
    std::vector<std::string> all = {"view"};
    all.insert(all.end(), args.begin(), args.end());
    cli::Run run = cli::pavocals(all, control);
    if (stopping) *stopping = Clock::now() - signalled;
    run.out = bytesOf(control.outPath);
    return run;
}

TEST(View, RefusesBadUseBeforeServing)
{
    const std::string site = fakeSite();
    const std::string fifo = realmod::tempDir() + "/pipe.cal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"view"}, 2, "view needs at least one FILE"},
        {{"view", "--port", "65536", EXAMPLE}, 2, "--port takes a number"},
        {{"view", "--port"}, 2, "--port needs a value"},
        {{"view", "--port=65536", EXAMPLE}, 2, "--port takes a number"},
        {{"view", "--bind", "0.0.0.0", EXAMPLE}, 2, "unknown option --bind"},
        {{"view", "--site", "/nonexistent", EXAMPLE}, 1, "no built viewer"},
        {{"view", "--site", site, "/nonexistent/plan.cal"}, 1, "not a readable file"},
        {{"view", "--site", site, site}, 1, "not a readable file"},
        // Never opened for good: a FIFO without a writer would hang the open, /dev/zero never ends.
        {{"view", "--site", site, fifo}, 1, "not a readable file (a FIFO)"},
        {{"view", "--site", site, "/dev/zero"}, 1, "not a readable file"},
    };
    for (const Case &c : cases) {
        cli::Run run = cli::pavocals(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no address printed";
    }
}

TEST(View, ServesTheViewerAndTheNamedFilesOnlyWithItsTokenToLoopbackNames)
{
    const std::string site = fakeSite();
    std::map<std::string, std::string> answers;
    Address address;
    cli::Run run = serving({"--site", site, EXAMPLE}, [&](const Address &a) {
        address = a;
        const std::string port = std::to_string(a.port);
        const std::string host = a.host() + "\r\n";
        const std::string &p = a.prefix;
        const std::vector<std::pair<std::string, std::string>> requests = {
            {"index", "GET " + p + " HTTP/1.1\r\n" + host},
            {"css", "GET " + p + "viewer.css?x=1 HTTP/1.1\r\n" + host},
            {"list", "GET " + p + "files.json HTTP/1.1\r\n" + host},
            {"file", "GET " + p + "files/0 HTTP/1.1\r\n" + host},
            {"head", "HEAD " + p + "files/0 HTTP/1.1\r\n" + host},
            {"past", "GET " + p + "files/1 HTTP/1.1\r\n" + host},
            {"other", "GET " + p + "secret.txt HTTP/1.1\r\n" + host},
            {"up", "GET " + p + "../CMakeLists.txt HTTP/1.1\r\n" + host},
            {"notoken", "GET /files/0 HTTP/1.1\r\n" + host},
            {"badtoken", "GET /" + std::string(p.size() - 2, '0') + "/files/0 HTTP/1.1\r\n" + host},
            {"post", "POST " + p + " HTTP/1.1\r\n" + host},
            {"upper", "GET " + p + "viewer.css HTTP/1.1\r\nHost: LOCALHOST:" + port + "\r\n\r\n"},
            {"foreign", "GET " + p + " HTTP/1.1\r\nHost: drawings.example:" + port + "\r\n\r\n"},
            {"twohosts", "GET " + p + " HTTP/1.1\r\n" + a.host() +
                             "Host: drawings.example:" + port + "\r\n\r\n"},
            {"nohost", "GET " + p + " HTTP/1.1\r\n\r\n"},
        };
        for (const auto &[name, request] : requests)
            answers[name] = ask(a.port, request);
        // Kept alive: two requests on one connection, the second answered too.
        int s = connectTo(a.port);
        for (const char *name : {"first", "second"}) {
            const std::string get = "GET " + p + "viewer.css HTTP/1.1\r\n" + host;
            send(s, get.data(), get.size(), MSG_NOSIGNAL);
            answers[name] = readOne(s);
        }
        close(s);
    });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(address.prefix.size(), 34u) << "a token of 128 bits in hex";
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(address.port) + address.prefix +
                           "?list=files.json\n");

    const std::string exampleBytes = bytesOf(EXAMPLE);
    auto status = [&](const std::string &name) { return answers[name].substr(0, 12); };
    auto has = [&](const std::string &name, const std::string &header) {
        return answers[name].find("\r\n" + header + "\r\n") != std::string::npos;
    };
    EXPECT_EQ(status("index"), "HTTP/1.1 200");
    EXPECT_EQ(bodyOf(answers["index"]), "index.html");
    EXPECT_TRUE(has("index", "Content-Type: text/html; charset=utf-8"));
    EXPECT_NE(answers["index"].find("frame-ancestors 'none'"), std::string::npos)
        << "the policy is a header, where it can forbid framing";
    for (const char *name : {"css", "first", "second"})
        EXPECT_EQ(bodyOf(answers[name]), "viewer.css") << name;
    EXPECT_EQ(bodyOf(answers["list"]), "[{\"url\":\"files/0\",\"name\":\"drawing.cal\"}]");
    EXPECT_TRUE(bodyOf(answers["file"]) == exampleBytes) << "the named file, whole";
    EXPECT_EQ(status("head"), "HTTP/1.1 200");
    EXPECT_EQ(bodyOf(answers["head"]), "");
    EXPECT_TRUE(has("head", "Content-Length: " + std::to_string(exampleBytes.size())));
    for (const char *name : {"past", "other", "up", "notoken", "badtoken"})
        EXPECT_EQ(status(name), "HTTP/1.1 404") << name;
    EXPECT_EQ(status("post"), "HTTP/1.1 405");
    EXPECT_TRUE(has("post", "Allow: GET, HEAD"));
    EXPECT_EQ(status("upper"), "HTTP/1.1 200") << "a host name is compared without case";
    EXPECT_EQ(status("foreign"), "HTTP/1.1 421");
    EXPECT_EQ(status("twohosts"), "HTTP/1.1 400");
    EXPECT_EQ(status("nohost"), "HTTP/1.1 421");
}

TEST(View, ServesTheFileItOpenedNotALinkPutInItsPlace)
{
    const std::string dir = realmod::tempDir();
    const std::string served = dir + "/plan.cal", secret = dir + "/secret.txt";
    std::filesystem::copy_file(EXAMPLE, served);
    std::ofstream(secret) << "not for the browser\n";
    std::string body;
    cli::Run run = serving({"--site", fakeSite(), served}, [&](const Address &a) {
        std::filesystem::remove(served);
        std::filesystem::create_symlink(secret, served);
        body = bodyOf(ask(a.port, "GET " + a.prefix + "files/0 HTTP/1.1\r\n" + a.host() + "\r\n"));
    });
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(body == bytesOf(EXAMPLE)) << body.substr(0, 40);
}

// Clients that stall in every way the old server waited for, at once: idle connections, heads
// sent a byte a second, a large file never read. Real requests beside them are answered
// before any of them times out; each stalled one is dropped at its deadline, and Ctrl-C ends
// the command at once, with stalled connections still open. The large file is streamed from
// its descriptor, never held.
TEST(View, AnswersManyAtOnceWhileClientsStallAndStopsAtOnce)
{
    const std::string large = realmod::tempDir() + "/large.cal";
    constexpr off_t LARGE = off_t(256) << 20;
    {
        int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(ftruncate(fd, LARGE), 0);
        close(fd);
    }
    const std::string exampleBytes = bytesOf(EXAMPLE);
    std::vector<std::string> answers;
    bool slowDropped = false, idleDropped = false;
    size_t nonReaderGot = 0, largeGot = 0;
    Clock::duration answered{}, stopping{};
    cli::Run run = serving({"--site", fakeSite(), EXAMPLE, large}, [&](const Address &a) {
        const std::string get = "GET " + a.prefix + "files/0 HTTP/1.1\r\n" + a.host() + "\r\n";
        const Clock::time_point start = Clock::now();
        std::vector<int> idle;
        for (int i = 0; i < 12; ++i)
            idle.push_back(connectTo(a.port));
        int nonReader = connectTo(a.port);
        const std::string getLarge = "GET " + a.prefix + "files/1 HTTP/1.1\r\n" + a.host() + "\r\n";
        send(nonReader, getLarge.data(), getLarge.size(), MSG_NOSIGNAL);
        std::atomic<int> slowClosed{0};
        std::vector<std::thread> slow;
        for (int i = 0; i < 6; ++i)
            slow.emplace_back([&] {
                int s = connectTo(a.port);
                for (char c : get) {
                    if (send(s, &c, 1, MSG_NOSIGNAL) != 1) break;
                    pollfd p{s, POLLIN, 0};
                    if (poll(&p, 1, 1000) > 0) {
                        char b;
                        if (recv(s, &b, 1, 0) <= 0) ++slowClosed;
                        break;
                    }
                }
                close(s);
            });
        // Many at once, each on its own connection.
        std::vector<std::thread> clients;
        answers.resize(32);
        for (size_t i = 0; i < answers.size(); ++i)
            clients.emplace_back([&, i] { answers[i] = ask(a.port, get); });
        for (std::thread &t : clients)
            t.join();
        answered = Clock::now() - start;
        int reader = connectTo(a.port);
        send(reader, getLarge.data(), getLarge.size(), MSG_NOSIGNAL);
        largeGot = bodyOf(readOne(reader)).size();
        close(reader);
        for (std::thread &t : slow)
            t.join();
        slowDropped = slowClosed == 6;
        // Well past every stalled client's deadline.
        std::this_thread::sleep_until(start + DEADLINE + std::chrono::seconds(2));
        idleDropped = true;
        for (int s : idle) {
            char b;
            idleDropped = idleDropped && recv(s, &b, 1, 0) == 0;
            close(s);
        }
        nonReaderGot = readToEnd(nonReader).size();
        close(nonReader);
        // Stalled again as Ctrl-C comes.
        for (int i = 0; i < 4; ++i)
            connectTo(a.port);
        int stalled = connectTo(a.port);
        send(stalled, getLarge.data(), getLarge.size(), MSG_NOSIGNAL);
    }, &stopping);
    EXPECT_EQ(run.status, 130) << run.err;
    for (const std::string &answer : answers)
        EXPECT_TRUE(bodyOf(answer) == exampleBytes) << answer.substr(0, 40);
    EXPECT_LT(answered, DEADLINE) << "no answer waited for a stalled client";
    EXPECT_TRUE(slowDropped) << "a head sent a byte a second ends at the request's deadline";
    EXPECT_TRUE(idleDropped);
    EXPECT_LT(nonReaderGot, (size_t)LARGE) << "a client that does not read is dropped";
    EXPECT_EQ(largeGot, (size_t)LARGE);
    EXPECT_LT(stopping, std::chrono::seconds(2)) << "Ctrl-C waits for no client";
    EXPECT_LT(run.peakKiB, (LARGE >> 10) / 2) << "the large file is streamed, not held";
}

} // namespace
