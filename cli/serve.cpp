// `pavocals serve DIR`: the command's options read, the folder opened, the address printed, and
// the IIIF site (server/iiif_site.h) served until Ctrl-C.
#include "serve.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "http_server.h"
#include "iiif_site.h"
#include "messages.h"
#include "options.h"
#include "stop.h"

namespace pavo {

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int MAX_PORT = 65535;
// Clients across a network: a request's head within this, and each 64 KiB of a response.
constexpr auto DEADLINE = std::chrono::seconds(15);
// Requests that may wait for a decode beyond those being decoded, per decoding thread.
constexpr size_t WAITING_PER_WORKER = 8;
constexpr size_t MIN_WAITING = 64;
constexpr unsigned DEFAULT_DECODES = 4;
constexpr long MAX_DECODES = 1024;

int usage(const std::string &message)
{
    fprintf(stderr, "pavocals: %s\n%s", message.c_str(), cli::commandHelp(cli::SERVE).c_str());
    return EXIT_USAGE;
}

} // namespace

int runServe(const std::vector<std::string> &args)
{
    cli::Arguments parsed;
    std::string problem;
    if (!cli::parseArguments(cli::SERVE, args, parsed, problem)) return usage(problem);
    if (parsed.has("--help")) {
        fputs(cli::commandHelp(cli::SERVE).c_str(), stdout);
        return 0;
    }
    long port = 0;
    if (parsed.has("--port")) {
        const std::string &value = parsed.value("--port");
        char *end = nullptr;
        port = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || port < 0 || port > MAX_PORT)
            return usage("--port takes a number from 0 to 65535");
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned decodes = std::min(cores, DEFAULT_DECODES);
    if (parsed.has("--decodes")) {
        const std::string &value = parsed.value("--decodes");
        char *end = nullptr;
        long n = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > MAX_DECODES)
            return usage("--decodes takes a number from 1 to 1024");
        decodes = (unsigned)n;
    }
    const std::string bind = parsed.has("--bind") ? parsed.value("--bind") : "127.0.0.1";
    if (parsed.operands.size() != 1) return usage("serve takes one DIR");
    serve::SiteOptions options;
    options.root = parsed.operands[0];
    options.baseUrl = parsed.value("--base-url");
    if (!options.baseUrl.empty() && options.baseUrl.rfind("http://", 0) != 0 &&
        options.baseUrl.rfind("https://", 0) != 0)
        return usage("--base-url takes an http:// or https:// URL");
    std::shared_ptr<serve::Site> site = serve::openSite(options, problem);
    if (!site) {
        fputs(messageLine(shownName(options.root) + ": not a folder (" + problem + ")").c_str(),
              stderr);
        return EXIT_FAILED;
    }
    http::Listener listener;
    if (!http::listenOn(bind, (uint16_t)port, listener, problem)) {
        fputs(messageLine(problem).c_str(), stderr);
        return EXIT_FAILED;
    }
    printf("http://%s/\n", http::hostName(listener).c_str());
    fflush(stdout);

    http::Bounds bounds;
    bounds.requestDeadline = DEADLINE;
    bounds.sendStep = DEADLINE;
    bounds.ioThreads = std::min(cores, 4u);
    bounds.workers = decodes;
    bounds.maxWaiting = std::max(MIN_WAITING, decodes * WAITING_PER_WORKER);
    bounds.everyResponse = {{"Access-Control-Allow-Origin", "*"},
                            {"X-Content-Type-Options", "nosniff"}};
    http::serve(listener, bounds,
                [&site](const http::Request &request) { return serve::answer(*site, request); },
                stdout);
    return stopStatus();
}

} // namespace pavo
