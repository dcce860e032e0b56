/*
 * Binds a listening socket, accepts connections on it and answers their requests through a handler
 * until a stop is requested. Each connection is a shared object on a strand of its own: it reads
 * one request, has it answered, sends the response step by step, logs it and reads the next.
 * Handlers run on that strand, or on a pool that posts the result back to it. All connections
 * share one state on the stack of the serving call, which joins its threads before the state goes.
 */
#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "shown_bytes.h"
#include "stop.h"

namespace pavo::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int BACKLOG = 256;
constexpr size_t PIECE = 64 * 1024; // what one write of a file's span takes from it
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

// A response's body for Beast's serializer: bytes held, or a span of a descriptor read by
// pread piece by piece (so that concurrent responses from one descriptor never share a
// position, and a file is never held whole).
struct ServedBody {
    // A descriptor of 0 or more selects the span; otherwise the bytes are the body and offset and
    // size are ignored.
    struct value_type {
        std::string bytes;
        int fd = -1;
        uint64_t offset = 0, size = 0;
        std::shared_ptr<const void> keep;
    };

    static uint64_t size(const value_type &v) { return v.fd >= 0 ? v.size : v.bytes.size(); }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        // Only a reference is kept, so the message must outlive the serializer that holds this
        // writer.
        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields> &, const value_type &body) : body_(body)
        {
        }

        void init(beast::error_code &ec) { ec = {}; }

        // Returns the next buffer and whether another follows. If each read is full, a span of
        // 150000 bytes goes out as 65536, 65536 and 18928 bytes, the last with false.
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code &ec)
        {
            ec = {};
            if (body_.fd < 0) {
                if (done_ || body_.bytes.empty()) return boost::none;
                done_ = body_.bytes.size();
                return {{net::buffer(body_.bytes), false}};
            }
            if (done_ >= body_.size) return boost::none;
            if (!piece_) piece_ = std::make_unique<char[]>(PIECE);
            size_t want = (size_t)std::min<uint64_t>(PIECE, body_.size - done_);
            ssize_t n;
            do
                n = pread(body_.fd, piece_.get(), want, (off_t)(body_.offset + done_));
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // The file shrank, or cannot be read: the length promised cannot be kept, so
                // the connection ends here.
                ec = beast::errc::make_error_code(beast::errc::io_error);
                return boost::none;
            }
            // A short read is no error: the next call reads on from the new count.
            done_ += (uint64_t)n;
            return {{net::const_buffer(piece_.get(), (size_t)n), done_ < body_.size}};
        }

    private:
        const value_type &body_;
        uint64_t done_ = 0;
        std::unique_ptr<char[]> piece_;
    };
};

using Outgoing = bhttp::response<ServedBody>;

// What every connection shares.
struct State {
    const Bounds &bounds;
    const Handler &handler;
    FILE *log;
    std::mutex logLock;
    std::atomic<size_t> connections{0};
    std::atomic<size_t> waiting{0};
    net::thread_pool *pool = nullptr;
};

std::string reasonOf(int status)
{
    return std::string(bhttp::obsolete_reason(bhttp::int_to_status((unsigned)status)));
}

// One connection. Its pending operations hold shared pointers to it, so it lives until the last of
// them ends. Its steps run one after another on the stream's strand, so its members need no lock;
// a pool thread uses only the shared state, its own request and the executor.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket &&socket, State &state) : stream_(std::move(socket)), state_(state)
    {
        beast::error_code ec;
        tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
        // Taken now because a closed socket can no longer tell its peer; on failure the dash
        // stays.
        if (!ec) peer_ = peer.address().to_string();
    }

    ~Session() { --state_.connections; }

    void start() { net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readNext(); }); }

private:
    void readNext()
    {
        // A parser takes one message only, so each request gets a new one. The buffer is kept,
        // since it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit((uint32_t)state_.bounds.maxHead);
        parser_->body_limit(state_.bounds.maxBody);
        stream_.expires_after(state_.bounds.requestDeadline);
        bhttp::async_read(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->onRead(ec);
                          });
    }

    void onRead(beast::error_code ec)
    {
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset ||
            ec == net::error::eof)
            return close();
        Request request;
        request.peer = peer_;
        if (ec) {
            // The head or body is refused: say why once, then end the connection, whose
            // remaining bytes can no longer be read as requests.
            int status = ec == bhttp::error::header_limit ? 431
                         : ec == bhttp::error::body_limit ? 413
                                                          : 400;
            return reply(request, plain(status, reasonOf(status) + "\n"), false);
        }
        const auto &message = parser_->get();
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        // The first question mark splits the target: /a?b=1 gives path /a and query b=1. Without
        // one, substr takes the whole target.
        size_t query = request.target.find('?');
        request.path = request.target.substr(0, query);
        if (query != std::string::npos) request.query = request.target.substr(query + 1);
        const bool keepAlive = message.keep_alive();
        // The body has already been read within its limit, so the connection is still in step and
        // may be kept after this refusal.
        if (message.method() != bhttp::verb::get && message.method() != bhttp::verb::head) {
            Response refused = plain(405, "only GET and HEAD\n");
            refused.headers.emplace_back("Allow", "GET, HEAD");
            return reply(request, std::move(refused), keepAlive);
        }
        request.head = message.method() == bhttp::verb::head;
        // Two Host headers may name two servers; which one a proxy in front took is unknown.
        if (message.count(bhttp::field::host) > 1)
            return reply(request, plain(400, "two Host headers\n"), false);
        if (auto host = message.find(bhttp::field::host); host != message.end()) {
            request.host = std::string(host->value());
            for (char &c : request.host)
                c = (char)std::tolower((unsigned char)c);
        }
        if (auto tag = message.find(bhttp::field::if_none_match); tag != message.end())
            request.ifNoneMatch = std::string(tag->value());
        if (auto since = message.find(bhttp::field::if_modified_since); since != message.end())
            request.ifModifiedSince = std::string(since->value());

        if (!state_.pool) return reply(request, answerOrFail(state_.handler, request), keepAlive);
        // Counted first, then tested, so that threads racing here cannot pass the limit together.
        // With a limit of 64, the 64th request sees 63 and goes on; the 65th sees 64, is uncounted
        // and refused.
        if (state_.waiting.fetch_add(1) >= state_.bounds.maxWaiting) {
            --state_.waiting;
            Response busy = plain(503, "busy: try again shortly\n");
            busy.headers.emplace_back("Retry-After", std::to_string(state_.bounds.retryAfterSeconds));
            return reply(request, std::move(busy), keepAlive);
        }
        // The pool thread never writes to the stream: it posts the response to the strand, where
        // reply runs. The shared pointer lets the response be moved out of a lambda whose captures
        // are const.
        net::post(*state_.pool, [self = shared_from_this(), request = std::move(request), keepAlive] {
            auto response = std::make_shared<Response>(answerOrFail(self->state_.handler, request));
            // The place is given up once the handler returns, so a client slow to take its
            // response does not keep others from the pool.
            --self->state_.waiting;
            net::post(self->stream_.get_executor(), [self, request, response, keepAlive] {
                self->reply(request, std::move(*response), keepAlive);
            });
        });
    }

    // A handler that throws (out of memory, most likely) fails its request, not the server.
    static Response answerOrFail(const Handler &handler, const Request &request)
    {
        try {
            return handler(request);
        } catch (const std::exception &) {
            return plain(500, "the server could not answer: out of memory\n");
        }
    }

    static Response plain(int status, std::string text)
    {
        Response r;
        r.status = status;
        r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        r.body = std::move(text);
        return r;
    }

    void reply(const Request &request, Response response, bool keepAlive)
    {
        out_.emplace();
        Outgoing &out = *out_;
        out.version(11);
        out.result((unsigned)response.status);
        for (const auto &[name, value] : state_.bounds.everyResponse)
            out.set(name, value);
        // A header of the same name is replaced, so the response's own value wins over the shared
        // one.
        for (const auto &[name, value] : response.headers)
            out.set(name, value);
        ServedBody::value_type &body = out.body();
        body.fd = response.fd;
        body.offset = response.offset;
        body.size = response.size;
        body.keep = std::move(response.keep);
        body.bytes = std::move(response.body);
        // Measured before the body may be dropped below, so that a HEAD response can state the
        // length of the body it leaves out.
        const uint64_t length = ServedBody::size(body);
        out.content_length(length);
        if (request.head || response.status == 304 || response.status == 204) {
            body = {};
            if (response.status != 304) out.set(bhttp::field::content_length, std::to_string(length));
            else out.erase(bhttp::field::content_length);
        }
        out.keep_alive(keepAlive);
        // Copied, because the line is logged after the last write, when the caller's request may
        // be gone.
        logged_ = std::make_pair(request, response.status);
        bodyLength_ = body.fd >= 0 || !body.bytes.empty() ? length : 0;
        serializer_.emplace(out);
        writeStep();
    }

    void writeStep()
    {
        // The deadline starts anew with each step, so a long response may take longer in all as
        // long as every step ends in time.
        stream_.expires_after(state_.bounds.sendStep);
        bhttp::async_write_some(stream_, *serializer_,
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    self->onWrite(ec);
                                });
    }

    void onWrite(beast::error_code ec)
    {
        // A client gone, a step too slow and a failed read of the file all end here. The line is
        // logged without a byte count, since the response was not finished.
        if (ec) {
            log(false);
            return close();
        }
        if (!serializer_->is_done()) return writeStep();
        log(true);
        const bool keepAlive = out_->keep_alive();
        // The serializer refers to the message, so it goes first. Freeing the message releases
        // keep now, not after an idle wait for the next request.
        serializer_.reset();
        out_.reset();
        if (!keepAlive) return close();
        readNext();
    }

    void log(bool complete)
    {
        if (!state_.log || !logged_) return;
        std::string line = accessLine(logged_->first, logged_->second, complete ? bodyLength_ : 0,
                                      std::chrono::system_clock::now());
        std::lock_guard<std::mutex> hold(state_.logLock);
        fputs(line.c_str(), state_.log);
        fflush(state_.log);
    }

    void close()
    {
        beast::error_code ignored;
        // Errors are ignored, as the peer may already be gone.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    State &state_;
    std::string peer_ = "-";
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    std::optional<Outgoing> out_;
    std::optional<bhttp::response_serializer<ServedBody>> serializer_;
    std::optional<std::pair<Request, int>> logged_;
    uint64_t bodyLength_ = 0;
};

// Keeps at most one accept pending, each completion leading to the next. Its callbacks capture a
// bare this, so it must stay in place while any thread runs the context.
class Acceptor {
public:
    Acceptor(net::io_context &io, tcp::acceptor &&acceptor, State &state)
        : io_(io), acceptor_(std::move(acceptor)), retry_(io), state_(state)
    {
    }

    void next()
    {
        acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
            if (ec) {
                if (ec == net::error::operation_aborted) return;
                // Out of descriptors, most likely: wait a little rather than spin.
                retry_.expires_after(ACCEPT_RETRY);
                retry_.async_wait([this](beast::error_code) { next(); });
                return;
            }
            // With a limit of 1024, the 1025th connection raises the count to 1025, lowers it
            // again and is closed without a response. Otherwise the session's destructor lowers
            // it.
            if (++state_.connections > state_.bounds.maxConnections) {
                --state_.connections;
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Session>(std::move(socket), state_)->start();
            }
            next();
        });
    }

private:
    net::io_context &io_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    State &state_;
};

} // namespace

// Fills the listener only on success, when its descriptor passes to the caller and then to serve.
// A failure leaves it untouched and sets the problem.
bool listenOn(const std::string &address, uint16_t port, Listener &listener, std::string &problem)
{
    beast::error_code ec;
    // Takes numeric addresses only: a name such as localhost is refused, not looked up.
    net::ip::address ip = net::ip::make_address(address, ec);
    if (ec) {
        problem = "not an IP address: " + address;
        return false;
    }
    int fd = socket(ip.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = std::string("cannot open a socket: ") + strerror(errno);
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    tcp::endpoint endpoint(ip, port);
    // An IPv6 listener takes IPv6 clients only, whatever the system's default for dual use.
    if (ip.is_v6()) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    socklen_t length = (socklen_t)endpoint.size();
    // getsockname writes the bound address back into the endpoint, so a requested port 0 is read
    // below as the port the system chose.
    if (bind(fd, endpoint.data(), (socklen_t)endpoint.size()) != 0 || listen(fd, BACKLOG) != 0 ||
        getsockname(fd, endpoint.data(), &length) != 0) {
        // Made before the descriptor is closed, since close may change errno.
        problem = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return false;
    }
    listener.fd = fd;
    listener.address = endpoint.address().to_string();
    listener.port = endpoint.port();
    return true;
}

std::string hostName(const Listener &listener)
{
    const bool v6 = listener.address.find(':') != std::string::npos;
    return (v6 ? "[" + listener.address + "]" : listener.address) + ":" +
           std::to_string(listener.port);
}

std::string accessLine(const Request &request, int status, uint64_t bytes,
                       std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    static const char *const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char time[40];
    // tm_mon counts from 0 and tm_year from 1900, so 0 is Jan and 100 is 2000. The time is UTC,
    // hence the fixed offset.
    snprintf(time, sizeof time, "%02d/%s/%04d:%02d:%02d:%02d +0000", utc.tm_mday,
             MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // What the client sent is shown as a file's bytes are in every message: it cannot write a
    // line of its own or a terminal's escape, and its quotes cannot end the request's field.
    auto shown = [](const std::string &text) { return shownBytes(text, '"'); };
    std::string line = (request.peer.empty() ? "-" : shown(request.peer)) + " - - [" + time + "] \"";
    line += request.method.empty()
                ? "-"
                : shown(request.method) + " " + shown(request.target) + " HTTP/1.1";
    line += "\" " + std::to_string(status) + " " + (bytes ? std::to_string(bytes) : "-") + "\n";
    return line;
}

void serve(Listener listener, const Bounds &bounds, const Handler &handler, FILE *accessLog)
{
    // Declared before the context and the pool, and so destroyed after them: sessions still held
    // by their queues lower the count here as they go.
    State state{bounds, handler, accessLog, {}, {}, {}, nullptr};
    net::io_context io((int)std::max(1u, bounds.ioThreads));
    std::optional<net::thread_pool> pool;
    if (bounds.workers) {
        pool.emplace(bounds.workers);
        state.pool = &*pool;
    }
    beast::error_code ec;
    const int family = listener.address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    tcp::acceptor acceptor(io);
    // On success the acceptor owns the descriptor and closes it; on failure it must be closed
    // here.
    acceptor.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), listener.fd, ec);
    if (ec) {
        close(listener.fd);
        return;
    }
    Acceptor accepting(io, std::move(acceptor), state);
    accepting.next();

    // The stop's event is watched, never read, so that every other watcher sees it too.
    net::posix::stream_descriptor stop(io, dup(stopEventFd()));
    // The watch owns a duplicate, so closing it leaves the shared descriptor open. Stopping the
    // context makes each run call return with pending work left undone.
    stop.async_wait(net::posix::stream_descriptor::wait_read, [&io](beast::error_code) { io.stop(); });
    // Covers a stop requested before the watch began: run returns at once on a stopped context.
    if (stopRequested()) io.stop();

    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread runs the context too: 2 I/O threads mean one
    // started here.
    for (unsigned i = 1; i < std::max(1u, bounds.ioThreads); ++i)
        threads.emplace_back([&io] { io.run(); });
    io.run();
    for (std::thread &t : threads)
        t.join();
    if (pool) {
        // Tasks not yet started are dropped, and join waits for handlers already running.
        // Responses they post are not sent, as the context has stopped.
        pool->stop();
        pool->join();
    }
}

} // namespace pavo::http
