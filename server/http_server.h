// The HTTP server under `pavocals view` and `pavocals serve`: Boost.Beast parses and writes the
// messages, Boost.Asio runs many connections at once on a few threads. A face gives it a handler
// from a request to a response and the bounds it serves under; the server keeps those bounds for
// every connection, whatever the client does.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pavo::http {

// What a handler is asked. Only GET and HEAD reach it; the server answers any other method with
// 405 and its Allow, and a request with two Host headers with 400.
struct Request {
    std::string method;       // "GET" or "HEAD"
    bool head = false;        // HEAD: the server sends the response's head alone
    std::string target;       // as sent: the path and the query, not decoded
    std::string path;         // the target up to its '?'
    std::string query;        // after the '?', or empty
    std::string host;         // the Host header in lower case; empty when there is none
    std::string ifNoneMatch;  // the If-None-Match header as sent
    std::string ifModifiedSince;
    std::string peer;         // the client's address
};

// A response: its body the bytes here, or a span of an open file read as it is sent (never held
// whole). `keep` holds whatever the file's descriptor belongs to until the last byte is sent.
struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type among them
    std::string body;
    int fd = -1;
    uint64_t offset = 0, size = 0;
    std::shared_ptr<const void> keep;
};

using Handler = std::function<Response(const Request &)>;

struct Bounds {
    // From the first byte awaited to the request's last (its head and any body): a client that
    // sends a byte now and then gets no longer than this. It is also how long an idle connection
    // is kept open.
    std::chrono::milliseconds requestDeadline{10000};
    // Each piece of a response (at most 64 KiB) must be taken by the client within this.
    std::chrono::milliseconds sendStep{10000};
    size_t maxHead = 8192;   // a longer request head gets 431
    size_t maxBody = 16384;  // a longer request body gets 413
    size_t maxConnections = 1024; // beyond them a new connection is closed at once
    unsigned ioThreads = 2;
    // Handlers run on a pool of this many threads; 0: on the I/O threads (for handlers that
    // never wait for a decode).
    unsigned workers = 0;
    // Requests at the workers (being answered or waiting for one) beyond which the answer is
    // 503 with Retry-After.
    size_t maxWaiting = 64;
    int retryAfterSeconds = 1;
    // Headers every response carries, the server's own refusals too (a page's policy, CORS).
    std::vector<std::pair<std::string, std::string>> everyResponse;
};

// A listening socket, bound before the server runs so that the address can be printed first.
struct Listener {
    int fd = -1;
    std::string address; // as bound: "127.0.0.1", "::1", ...
    uint16_t port = 0;
};

// Binds and listens on address:port (port 0: one the system picks). False with the reason.
bool listenOn(const std::string &address, uint16_t port, Listener &listener, std::string &problem);

// "host:port" as a Host header names the listener (IPv6 addresses in brackets).
std::string hostName(const Listener &listener);

// Serves on the listener until the run's stop is requested (Ctrl-C, SIGTERM), then closes every
// connection and returns; the listener is closed. With `accessLog`, each response is a line of
// the common log format there.
void serve(Listener listener, const Bounds &bounds, const Handler &handler,
           FILE *accessLog = nullptr);

// The common log format's line for one response, its texts escaped (exposed for its test).
std::string accessLine(const Request &request, int status, uint64_t bytes,
                       std::chrono::system_clock::time_point when);

} // namespace pavo::http
