// The HTTP server's own bounds, with a handler of the test's: requests beyond the workers' bound
// get 503 and Retry-After at once, a head beyond its bound 431, and the access log escapes
// what the client sent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "http_client.h"
#include "http_server.h"
#include "stop.h"

namespace {

using namespace httpclient;

// The handler holds its request until the test sets release, so the single worker stays busy while
// further requests arrive. Port 0 lets the system pick a free port, which the clients read from
// listener.port.
TEST(HttpServer, RefusesBeyondItsBoundsAtOnce)
{
    pavo::http::Listener listener;
    std::string problem;
    ASSERT_TRUE(pavo::http::listenOn("127.0.0.1", 0, listener, problem)) << problem;
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    int started = 0;
    pavo::http::Bounds bounds;
    bounds.workers = 1;
    bounds.maxWaiting = 1;
    bounds.retryAfterSeconds = 3;
    bounds.everyResponse = {{"Access-Control-Allow-Origin", "*"}};
    auto handler = [&](const pavo::http::Request &) {
        std::unique_lock<std::mutex> hold(lock);
        ++started;
        changed.notify_all();
        // Waiting gives up the mutex, so the test can read started and set release while this
        // request is held.
        changed.wait(hold, [&] { return release; });
        pavo::http::Response r;
        r.body = "done";
        return r;
    };
    std::thread server([&] { pavo::http::serve(listener, bounds, handler); });
    const int port = listener.port;
    // One being answered: the bound. The next is refused while it is.
    auto first = std::async(std::launch::async, [&] { return get(port, "/a"); });
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is checked before sleeping, so a handler that has already notified is not
        // missed.
        changed.wait(hold, [&] { return started == 1; });
    }
    // release is still false, so a request that reached the handler would block there; both
    // replies must come from the server itself. The long header line is 8 + 9000 + 2 = 9010 bytes
    // and gets 431, not 503, although the worker is busy.
    const std::string third = get(port, "/c");
    const std::string longHead = get(port, "/d", "X-Long: " + std::string(9000, 'x') + "\r\n");
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    // The initialisers run in order: /b is sent only after /a is answered, and finds release still
    // true.
    const std::string a = first.get(), b = get(port, "/b");
    EXPECT_EQ(statusOf(third), 503);
    EXPECT_EQ(headerOf(third, "Retry-After"), "3");
    EXPECT_EQ(headerOf(third, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(statusOf(longHead), 431);
    EXPECT_EQ(bodyOf(a), "done");
    EXPECT_EQ(bodyOf(b), "done");
    // join waits for serve to return, so the stop comes first.
    pavo::requestStop(SIGTERM);
    server.join();
}

TEST(HttpServer, AccessLineIsTheCommonFormatWithTheClientsBytesEscaped)
{
    pavo::http::Request request;
    request.peer = "127.0.0.1";
    request.method = "GET";
    // Raw, the quote would end the quoted field and the newline would split the log entry.
    request.target = "/a\"b\x1b[2J\n";
    const auto when = std::chrono::system_clock::from_time_t(1735689600); // 2025-01-01
    EXPECT_EQ(pavo::http::accessLine(request, 200, 1234, when),
              "127.0.0.1 - - [01/Jan/2025:00:00:00 +0000] \"GET /a\\\"b\\x1b[2J\\x0a HTTP/1.1\" 200 1234\n");
    // With no method, "-" replaces the whole request part even though target is still set, and a
    // size of 0 is also written as "-".
    request.method.clear();
    EXPECT_EQ(pavo::http::accessLine(request, 400, 0, when),
              "127.0.0.1 - - [01/Jan/2025:00:00:00 +0000] \"-\" 400 -\n");
}

} // namespace
