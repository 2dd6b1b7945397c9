#pragma once
// Raw HTTP/1.1 on the wire for server tests: a blocking loopback client and reply text helpers.
#include <string>
#include <string_view>
#include <vector>

// `text` with every "Date: " value replaced by "D", so replies compare byte for byte.
std::string maskDates(std::string_view text);
// Every "Date: " value in `text`.
std::vector<std::string> dateValues(std::string_view text);

// A blocking TCP connection to 127.0.0.1:`port`, or -1.
int connectLoopback(int port);
// Connects the TCP socket `fd` to 127.0.0.1:`port`.
bool connectSocket(int fd, int port);
bool sendAll(int fd, std::string_view data);
// One whole reply (status line, headers and a body framed by Content-Length); what arrived
// before the peer closed when it closes early; empty when it was closed before any byte.
std::string readReply(int fd);
// Everything until the peer closes; false when the connection failed rather than closed.
bool readToEnd(int fd, std::string& out);
