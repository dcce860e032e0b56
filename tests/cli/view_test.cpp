// `pavocals view`: its refusals, and what its loopback server answers, over a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "cli_harness.h"
#include "real_module.h"

namespace {

const std::string EXAMPLE = std::string(PAVOCALS_SOURCE_DIR) + "/examples/drawing.cal";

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

int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, (sockaddr *)&a, sizeof a);
    getsockname(s, (sockaddr *)&a, &n);
    close(s);
    return ntohs(a.sin_port);
}

// The whole response to `request` on 127.0.0.1:port, or empty when nothing listens.
std::string ask(int port, const std::string &request)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    std::string response;
    if (connect(s, (sockaddr *)&a, sizeof a) == 0) {
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
            response.append(buffer, (size_t)n);
    }
    close(s);
    return response;
}

TEST(View, RefusesBadUseBeforeServing)
{
    const std::string site = fakeSite();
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
    };
    for (const Case &c : cases) {
        cli::Run run = cli::pavocals(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no address printed";
    }
}

TEST(View, ServesTheViewerAndTheNamedFilesOnlyToLoopbackNames)
{
    const std::string site = fakeSite();
    const int port = freePort();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::map<std::string, std::string> answers;
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"index", "GET / HTTP/1.1\r\n" + host},
        {"css", "GET /viewer.css?x=1 HTTP/1.1\r\n" + host},
        {"list", "GET /files.json HTTP/1.1\r\n" + host},
        {"file", "GET /files/0 HTTP/1.1\r\n" + host},
        {"head", "HEAD /files/0 HTTP/1.1\r\n" + host},
        {"past", "GET /files/1 HTTP/1.1\r\n" + host},
        {"other", "GET /secret.txt HTTP/1.1\r\n" + host},
        {"up", "GET /../CMakeLists.txt HTTP/1.1\r\n" + host},
        {"post", "POST / HTTP/1.1\r\n" + host},
        {"foreign", "GET / HTTP/1.1\r\nHost: drawings.example:" + std::to_string(port) + "\r\n\r\n"},
        {"nohost", "GET / HTTP/1.1\r\n\r\n"},
    };
    cli::Control control;
    control.signal = SIGINT;
    control.signalWhen = [&] {
        // Nothing comes back until the command listens.
        if (ask(port, "GET /viewer.css HTTP/1.1\r\n" + host).empty()) return false;
        for (const auto &[name, request] : requests)
            answers[name] = ask(port, request);
        return true;
    };
    cli::Run run = cli::pavocals({"view", "--site", site, "--port", std::to_string(port), EXAMPLE},
                                 control);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(run.out, "http://127.0.0.1:" + std::to_string(port) + "/?list=files.json\n");

    const std::vector<uint8_t> read = realmod::readFile(EXAMPLE);
    const std::string exampleBytes(read.begin(), read.end());
    auto status = [&](const std::string &name) { return answers[name].substr(0, 12); };
    auto body = [&](const std::string &name) {
        const std::string &a = answers[name];
        size_t at = a.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : a.substr(at + 4);
    };
    EXPECT_EQ(status("index"), "HTTP/1.1 200");
    EXPECT_EQ(body("index"), "index.html");
    EXPECT_NE(answers["index"].find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(body("css"), "viewer.css");
    EXPECT_EQ(body("list"), "[{\"url\":\"files/0\",\"name\":\"drawing.cal\"}]");
    EXPECT_TRUE(body("file") == exampleBytes) << "the named file, whole";
    EXPECT_EQ(status("head"), "HTTP/1.1 200");
    EXPECT_EQ(body("head"), "");
    EXPECT_NE(answers["head"].find("Content-Length: " + std::to_string(exampleBytes.size())),
              std::string::npos);
    for (const char *name : {"past", "other", "up"})
        EXPECT_EQ(status(name), "HTTP/1.1 404") << name;
    EXPECT_EQ(status("post"), "HTTP/1.1 405");
    EXPECT_EQ(status("foreign"), "HTTP/1.1 421");
    EXPECT_EQ(status("nohost"), "HTTP/1.1 421");
}

} // namespace
