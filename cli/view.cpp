// `pavocals view FILE...`: the viewer's built folder and the named files, served on the loopback
// address to this machine's browser, nothing else. A request never names a path: the folder's
// files are a fixed list, and the named files are reached by their number in the command line.
// Every file is opened once, before the address is printed, and served from that descriptor, so
// that a link put in a file's place later reaches nothing. The address carries a random token
// that every request must carry too, so that another user of the machine cannot read the files.
#include "view.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http_server.h"
#include "messages.h"
#include "options.h"
#include "stop.h"

namespace pavo {

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int MAX_PORT = 65535;
constexpr size_t TOKEN_BYTES = 16;
// A browser on this machine sends a request in well under a millisecond and takes a response as
// fast as it comes: a client that does neither for this long is dropped.
constexpr auto DEADLINE = std::chrono::seconds(5);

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
constexpr char LIST_NAME[] = "files.json";
constexpr char FILES_PREFIX[] = "files/";

// The page's policy as a header, where frame-ancestors holds (a <meta> policy cannot forbid
// framing): nothing from elsewhere, no byte sent elsewhere, no other site's frame around it.
constexpr char POLICY[] = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                          "img-src 'self' blob: data:; style-src 'self'; connect-src 'self'; "
                          "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

int usage(const std::string &message)
{
    fprintf(stderr, "pavocals: %s\n%s", message.c_str(),
            cli::commandHelp(cli::VIEW).c_str());
    return EXIT_USAGE;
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

// A file held open for the run; closed when the last response from it is sent.
struct Held {
    int fd = -1;
    ~Held()
    {
        if (fd >= 0) close(fd);
    }
};

// Opens a regular file for the run; the reason when it is none. A FIFO or a device is never
// read: the open does not wait for a FIFO's writer, and the kind is checked on the descriptor.
std::shared_ptr<Held> openRegular(const std::string &path, std::string &problem)
{
    auto held = std::make_shared<Held>();
    held->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (held->fd < 0) {
        problem = strerror(errno);
        return nullptr;
    }
    struct stat facts{};
    if (fstat(held->fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        problem = S_ISDIR(facts.st_mode)    ? "a folder"
                  : S_ISFIFO(facts.st_mode) ? "a FIFO"
                                            : "not a regular file";
        return nullptr;
    }
    fcntl(held->fd, F_SETFL, 0);
    return held;
}

struct Served {
    std::vector<std::pair<std::string, std::shared_ptr<Held>>> site; // by name, with its type
    std::vector<std::string> siteTypes;
    std::vector<std::shared_ptr<Held>> files;
    std::string list;
    std::string prefix; // "/TOKEN/"
    std::string host;   // 127.0.0.1:PORT, as the page's address names it
    std::string localhost;
};

http::Response text(int status, const char *words)
{
    http::Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = words;
    return r;
}

http::Response fromFile(const std::shared_ptr<Held> &held, const char *type)
{
    struct stat facts{};
    if (fstat(held->fd, &facts) != 0) return text(500, "cannot read the file\n");
    http::Response r;
    r.headers.emplace_back("Content-Type", type);
    r.fd = held->fd;
    r.size = (uint64_t)facts.st_size;
    r.keep = held;
    return r;
}

// Compared in a time that does not depend on where the first difference lies.
bool carriesToken(const std::string &path, const std::string &prefix)
{
    if (path.size() < prefix.size()) return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < prefix.size(); ++i)
        differ |= (unsigned char)(path[i] ^ prefix[i]);
    return differ == 0;
}

http::Response answer(const http::Request &request, const Served &served)
{
    // A page of another site that reaches this port through a name of its own (DNS
    // rebinding) names its own host: only the loopback names are answered.
    if (request.host != served.host && request.host != served.localhost)
        return text(421, "not this server's name\n");
    if (!carriesToken(request.path, served.prefix)) return text(404, "not found\n");
    std::string name = request.path.substr(served.prefix.size());
    if (name.empty()) name = "index.html";
    if (name == LIST_NAME) {
        http::Response r = text(200, "");
        r.headers = {{"Content-Type", "application/json"}};
        r.body = served.list;
        return r;
    }
    if (name.rfind(FILES_PREFIX, 0) == 0) {
        std::string number = name.substr(sizeof FILES_PREFIX - 1);
        if (!number.empty() && number.size() < 6 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            size_t index = std::stoul(number);
            if (index < served.files.size())
                return fromFile(served.files[index], "application/octet-stream");
        }
        return text(404, "not found\n");
    }
    for (size_t i = 0; i < served.site.size(); ++i)
        if (name == served.site[i].first)
            return fromFile(served.site[i].second, served.siteTypes[i].c_str());
    return text(404, "not found\n");
}

std::optional<std::string> randomToken()
{
    unsigned char bytes[TOKEN_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += (size_t)n;
    }
    std::string token;
    for (unsigned char b : bytes) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

} // namespace

int runView(const std::vector<std::string> &args)
{
    cli::Arguments parsed;
    std::string problem;
    if (!cli::parseArguments(cli::VIEW, args, parsed, problem)) return usage(problem);
    if (parsed.has("--help")) {
        fputs(cli::commandHelp(cli::VIEW).c_str(), stdout);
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
    if (site.empty()) site = defaultSite();
    for (const SiteFile &f : SITE_FILES) {
        std::shared_ptr<Held> held = openRegular((site / f.name).string(), problem);
        if (!held) {
            fputs(messageLine("no built viewer in " + shownName(site.string()) + " (it lacks " +
                              f.name + "): run scripts/build_web.sh, or give --site DIR")
                      .c_str(),
                  stderr);
            return EXIT_FAILED;
        }
        served.site.emplace_back(f.name, held);
        served.siteTypes.emplace_back(f.type);
    }
    served.list = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        std::shared_ptr<Held> held = openRegular(files[i], problem);
        if (!held) {
            fputs(messageLine(shownName(files[i]) + ": not a readable file (" + problem + ")")
                      .c_str(),
                  stderr);
            return EXIT_FAILED;
        }
        served.files.push_back(held);
        std::string name = std::filesystem::path(files[i]).filename().string();
        served.list += std::string(i ? "," : "") + "{\"url\":\"files/" + std::to_string(i) +
                       "\",\"name\":" + jsonString(name, JsonHighBytes::AsTheyAre) + "}";
    }
    served.list += "]";
    std::optional<std::string> token = randomToken();
    if (!token) {
        fputs(messageLine(std::string("no random token for the address: ") + strerror(errno))
                  .c_str(),
              stderr);
        return EXIT_FAILED;
    }
    served.prefix = "/" + *token + "/";

    http::Listener listener;
    if (!http::listenOn("127.0.0.1", (uint16_t)port.value_or(0), listener, problem)) {
        fputs(messageLine(problem).c_str(), stderr);
        return EXIT_FAILED;
    }
    served.host = http::hostName(listener);
    served.localhost = "localhost:" + std::to_string(listener.port);
    printf("http://%s%s?list=%s\n", served.host.c_str(), served.prefix.c_str(), LIST_NAME);
    fflush(stdout);

    http::Bounds bounds;
    bounds.requestDeadline = DEADLINE;
    bounds.sendStep = DEADLINE;
    bounds.everyResponse = {{"Content-Security-Policy", POLICY},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Cache-Control", "no-store"}};
    http::serve(listener, bounds,
                [&served](const http::Request &request) { return answer(request, served); });
    return stopStatus();
}

} // namespace pavo
