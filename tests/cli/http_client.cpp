/*
 * Talks HTTP to a server on the loopback address with blocking sockets and keeps no state between
 * calls. A request goes from get through ask, which opens a connection, sends the text, reads one
 * response and closes. A test that wants several exchanges on one connection uses connectTo and
 * readOne itself, and must close the socket, as the readers leave it open. The remaining functions
 * only pick apart a response already read.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httpclient {

int connectTo(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(s, (sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

std::string readToEnd(int s)
{
    std::string response;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
        response.append(buffer, (size_t)n);
    return response;
}

std::string readOne(int s, bool head)
{
    std::string response;
    char buffer[65536];
    size_t end = std::string::npos, want = 0;
    for (;;) {
        // The search covers all that has arrived, so a blank line split between two reads is still
        // found. The length is worked out once: with a head of 100 bytes and a Content-Length of
        // 20, reading stops at 120.
        if (end == std::string::npos && (end = response.find("\r\n\r\n")) != std::string::npos) {
            end += 4;
            std::string length = headerOf(response.substr(0, end), "Content-Length");
            want = head || length.empty() ? 0 : std::stoul(length);
        }
        if (end != std::string::npos && response.size() >= end + want) return response;
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return response;
        response.append(buffer, (size_t)n);
    }
}

std::string ask(int port, const std::string &request)
{
    int s = connectTo(port);
    if (s < 0) return {};
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    // A HEAD response may give the length of a body that is never sent; waiting for it would block
    // until the server closed.
    std::string response = readOne(s, request.rfind("HEAD", 0) == 0);
    close(s);
    return response;
}

std::string get(int port, const std::string &target, const std::string &headers)
{
    return ask(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\n" + headers + "\r\n");
}

std::string bodyOf(const std::string &response)
{
    size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

int statusOf(const std::string &response)
{
    return response.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(response.substr(9, 3)) : 0;
}

std::string headerOf(const std::string &response, const std::string &name)
{
    size_t headEnd = response.find("\r\n\r\n");
    size_t at = response.find("\r\n");
    while (at != std::string::npos && at < headEnd) {
        size_t next = response.find("\r\n", at + 2);
        // The walk starts at the end of the status line, which is therefore never matched. After
        // the last header `next` equals `headEnd`, which ends the loop before the body.
        std::string line = response.substr(at + 2, next - at - 2);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            size_t from = line.find_first_not_of(' ', name.size() + 1);
            return from == std::string::npos ? std::string() : line.substr(from);
        }
        at = next;
    }
    return {};
}

} // namespace httpclient
