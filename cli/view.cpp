// `pavocals view FILE...`: a static server on the loopback address for the viewer's built folder
// and the named files, nothing else. A request never names a path: the folder's files are a
// fixed list, and the named files are reached by their number in the command line.
#include "view.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "messages.h"
#include "options.h"
#include "stop.h"

namespace pavo {

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int MAX_PORT = 65535;
constexpr size_t MAX_REQUEST_HEAD = 8192;
constexpr int POLL_MS = 200;   // how often a wait for a browser looks for a stop
constexpr int READ_MS = 5000;  // a browser that sends no request in this time is dropped
constexpr int BACKLOG = 16;

const char VIEW_BEFORE[] =
    "usage: pavocals view [--port N] [--site DIR] FILE...\n"
    "\n"
    "Serves the browser viewer and the FILEs on 127.0.0.1 and prints the address to open;\n"
    "the page shows the files as pages. Nothing is served to other machines, and nothing but\n"
    "the viewer's files and the FILEs named here. Stop with Ctrl-C.\n"
    "\n";

// The built viewer's files: all a request may reach of the folder.
struct SiteFile {
    const char *name;
    const char *type;
};
constexpr SiteFile SITE_FILES[] = {
    {"index.html", "text/html; charset=utf-8"},
    {"viewer.css", "text/css"},
    {"viewer-app.mjs", "text/javascript"},
    {"pavocals-viewer.mjs", "text/javascript"},
    {"pavocals_web.mjs", "text/javascript"},
    {"pavocals_web.wasm", "application/wasm"},
};
constexpr char LIST_PATH[] = "/files.json";
constexpr char FILES_PREFIX[] = "/files/";

int usage(const std::string &message)
{
    fprintf(stderr, "pavocals: %s\n%s", message.c_str(),
            cli::commandHelp(cli::VIEW, VIEW_BEFORE, "").c_str());
    return EXIT_USAGE;
}

std::optional<std::string> readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::filesystem::path defaultSite()
{
    if (const char *env = getenv("PAVOCALS_VIEWER"); env && *env) return env;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    std::filesystem::path installed = exe.parent_path().parent_path() / "share/pavocals/viewer";
    if (!ec && std::filesystem::exists(installed / "index.html", ec)) return installed;
    return PAVOCALS_WEB_SITE_DIR;
}

bool sendAll(int socket, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

void respond(int socket, int status, const char *reason, const char *type,
             const std::string &body, bool head)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += std::string("Content-Type: ") + type + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    out += "Connection: close\r\n\r\n";
    if (!head) out += body;
    sendAll(socket, out);
}

// The request's head, up to its blank line; empty when the browser sent none in time.
std::string readHead(int socket)
{
    std::string head;
    char buffer[1024];
    while (head.size() < MAX_REQUEST_HEAD && head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, READ_MS) <= 0) return {};
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        head.append(buffer, (size_t)n);
    }
    return head;
}

struct Served {
    std::filesystem::path site;
    std::vector<std::string> files;
    std::string list;
    std::string host; // 127.0.0.1:PORT, as the page's address names it
    std::string localhost;
};

void answer(int socket, const Served &served)
{
    std::string head = readHead(socket);
    size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos) return;
    std::string line = head.substr(0, lineEnd);
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) {
        respond(socket, 400, "Bad Request", "text/plain", "bad request\n", false);
        return;
    }
    std::string method = line.substr(0, s1), target = line.substr(s1 + 1, s2 - s1 - 1);
    bool isHead = method == "HEAD";
    if (method != "GET" && !isHead) {
        respond(socket, 405, "Method Not Allowed", "text/plain", "only GET\n", false);
        return;
    }
    // A page of another site that reaches this port through a name of its own (DNS
    // rebinding) names its own host: only the loopback names are answered.
    std::string lower = head;
    for (char &c : lower)
        c = (char)std::tolower((unsigned char)c);
    size_t hostAt = lower.find("\r\nhost:");
    std::string host;
    if (hostAt != std::string::npos) {
        size_t from = hostAt + 7, to = head.find("\r\n", from);
        host = head.substr(from, to - from);
        host.erase(0, host.find_first_not_of(" \t"));
        host.erase(host.find_last_not_of(" \t") + 1);
    }
    if (host != served.host && host != served.localhost) {
        respond(socket, 421, "Misdirected Request", "text/plain", "not this server's name\n",
                isHead);
        return;
    }
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    if (path == LIST_PATH) {
        respond(socket, 200, "OK", "application/json", served.list, isHead);
        return;
    }
    std::optional<std::string> body;
    const char *type = "application/octet-stream";
    if (path.rfind(FILES_PREFIX, 0) == 0) {
        std::string number = path.substr(sizeof FILES_PREFIX - 1);
        if (!number.empty() && number.size() < 6 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            size_t index = std::stoul(number);
            if (index < served.files.size()) body = readWhole(served.files[index]);
        }
    } else {
        for (const SiteFile &f : SITE_FILES)
            if (path == std::string("/") + f.name) {
                body = readWhole((served.site / f.name).string());
                type = f.type;
            }
    }
    if (!body) {
        respond(socket, 404, "Not Found", "text/plain", "not found\n", isHead);
        return;
    }
    respond(socket, 200, "OK", type, *body, isHead);
}

} // namespace

int runView(const std::vector<std::string> &args)
{
    cli::Arguments parsed;
    std::string problem;
    if (!cli::parseArguments(cli::VIEW, args, parsed, problem)) return usage(problem);
    if (parsed.has("--help")) {
        fputs(cli::commandHelp(cli::VIEW, VIEW_BEFORE, "").c_str(), stdout);
        return 0;
    }
    std::optional<int> port;
    if (parsed.has("--port")) {
        const std::string &value = parsed.value("--port");
        char *end = nullptr;
        long n = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 0 || n > MAX_PORT)
            return usage("--port takes a number from 0 to 65535");
        port = (int)n;
    }
    std::filesystem::path site = parsed.value("--site");
    const std::vector<std::string> &files = parsed.operands;
    if (files.empty()) return usage("view needs at least one FILE");
    Served served;
    served.site = site.empty() ? defaultSite() : site;
    std::error_code ec;
    for (const SiteFile &f : SITE_FILES)
        if (!std::filesystem::is_regular_file(served.site / f.name, ec)) {
            fputs(messageLine("no built viewer in " + shownName(served.site.string()) +
                              " (it lacks " + f.name + "): run scripts/build_web.sh, or give "
                              "--site DIR")
                      .c_str(),
                  stderr);
            return EXIT_FAILED;
        }
    served.list = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (!std::filesystem::is_regular_file(files[i], ec) || access(files[i].c_str(), R_OK)) {
            fputs(messageLine(shownName(files[i]) + ": not a readable file").c_str(), stderr);
            return EXIT_FAILED;
        }
        served.files.push_back(files[i]);
        std::string name = std::filesystem::path(files[i]).filename().string();
        served.list += std::string(i ? "," : "") + "{\"url\":\"files/" + std::to_string(i) +
                       "\",\"name\":" + jsonString(name, JsonHighBytes::AsTheyAre) + "}";
    }
    served.list += "]";

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        fputs(messageLine(std::string("cannot open a socket: ") + strerror(errno)).c_str(), stderr);
        return EXIT_FAILED;
    }
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port.value_or(0));
    socklen_t length = sizeof address;
    if (bind(listener, (sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, BACKLOG) != 0 ||
        getsockname(listener, (sockaddr *)&address, &length) != 0) {
        fputs(messageLine("cannot listen on 127.0.0.1:" + std::to_string(port.value_or(0)) +
                          ": " + strerror(errno))
                  .c_str(),
              stderr);
        close(listener);
        return EXIT_FAILED;
    }
    std::string portText = std::to_string(ntohs(address.sin_port));
    served.host = "127.0.0.1:" + portText;
    served.localhost = "localhost:" + portText;
    printf("http://%s/?list=files.json\n", served.host.c_str());
    fflush(stdout);

    // One browser, one request at a time: the page asks for a handful of files.
    while (!stopRequested()) {
        pollfd waiting[2] = {{listener, POLLIN, 0}, {stopEventFd(), POLLIN, 0}};
        int ready = poll(waiting, 2, POLL_MS);
        if (ready <= 0 || !(waiting[0].revents & POLLIN)) continue;
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection, served);
        close(connection);
    }
    close(listener);
    return stopStatus();
}

} // namespace pavo
