#pragma once
// The one place where a reply record becomes a status line and headers.
#include <ctime>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace http {

// What the request decides about the reply's framing.
struct ReplyMode {
    int version = 11;  // 10 or 11, as Beast counts them
    bool head = false;
    bool keepAlive = true;
};

// "Mon, 14 Dec 2026 06:45:56 GMT" for `when` (seconds since the epoch).
std::string httpDate(std::time_t when);

// The content type mainstream servers give a body that names none.
std::string_view sniffContentType(std::string_view body);

// True for a status that a reply may send (three digits).
bool validStatus(int status);

// The standard reason phrase of `status` ("Temporary Redirect"), or empty text for one that has
// none. The status line, redirect bodies and bare replies all take it from here.
std::string_view reasonPhrase(int status);

// The server's own answer with `status` and nothing of a handler's: its code and reason phrase
// as a plain-text body ("400 Bad Request").
Reply statusReply(int status);

// Replaces `head` with the status line and headers of `res`, and answers the body bytes that
// follow them (none for HEAD and for statuses that carry no body).
std::string_view renderReply(std::string& head, const Reply& res, ReplyMode mode);

}  // namespace http
