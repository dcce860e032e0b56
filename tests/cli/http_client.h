// A plain client over real sockets for the command's servers' tests: what is sent is exactly
// what the test wrote, and what comes back is read as it comes.
#pragma once

#include <string>

namespace httpclient {

// A connection to 127.0.0.1:port; -1 when nothing listens.
int connectTo(int port);
// Everything sent on s until the server closes the connection.
std::string readToEnd(int s);
// One response read from s: its head and the body its Content-Length gives (none for HEAD);
// what came before the server closed the connection when that is sooner.
std::string readOne(int s, bool head = false);
// The response to `request` on a connection of its own; empty when nothing listens.
std::string ask(int port, const std::string &request);
// "GET target" with a Host header for 127.0.0.1:port and the extra header lines given.
std::string get(int port, const std::string &target, const std::string &headers = "");
std::string bodyOf(const std::string &response);
int statusOf(const std::string &response);
// A header's value in the response, or empty.
std::string headerOf(const std::string &response, const std::string &name);

} // namespace httpclient
