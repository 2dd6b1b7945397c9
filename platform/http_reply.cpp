/*
 * Turns a handler's Reply into the head of an HTTP/1.x reply. The head holds the status line, the
 * handler's headers other than framing ones, a sniffed Content-Type, a Date, and the framing
 * headers the server chooses. renderReply writes the head into a caller-owned string and returns
 * the body to send after it. That body is empty for HEAD and for statuses that carry none.
 */
#include "platform/http_reply.h"

#include <strings.h>

#include <array>
#include <charconv>
#include <ostream>  // Boost's string_view needs it complete

#include <boost/beast/http/status.hpp>

namespace http {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

// Framing is the server's: a handler's own values for these would break it.
bool framingHeader(std::string_view name) {
    return sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding") ||
           sameName(name, "Connection");
}

bool hasHeader(const Reply& res, std::string_view name) {
    for (const Header& h : res.headers) {
        if (sameName(h.name, name)) return true;
    }
    return false;
}

// Informational 1xx, 204 and 304 replies carry no body, so both their body and their
// Content-Length are left out.
bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

void appendNumber(std::string& out, unsigned long long n) {
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, end);
}

// A line break inside a value would start a header of the peer's choosing, and any other
// control byte but the tab makes the reply one that clients may refuse.
void appendHeader(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    size_t from = out.size();
    out += value;
    for (char *p = out.data() + from, *end = out.data() + out.size(); p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A CR LF inside a value becomes two spaces, so "a\r\nX: y" is sent as a single header
        // whose value is "a  X: y".
        if ((c < 0x20 && c != '\t') || c == 0x7f) *p = ' ';
    }
    out += "\r\n";
}

// The date text changes once a second; each thread keeps its own copy.
std::string_view currentDate() {
    // -1 matches no real time, so the first call on each thread formats the date.
    thread_local std::time_t second = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != second) {
        text = httpDate(now);
        second = now;
    }
    return text;
}

bool binaryByte(unsigned char b) {
    // Tab, line feed, form feed, carriage return and escape count as text; each other byte up to
    // 0x1F, vertical tab included, marks the body as binary.
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool htmlLike(std::string_view data) {
    static constexpr std::array<std::string_view, 17> tags = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
    size_t start = data.find_first_not_of("\t\n\x0c\r ");
    // Every tag begins with "<": most bodies are told apart by their first byte alone.
    if (start == std::string_view::npos || data[start] != '<') return false;
    data.remove_prefix(start);
    for (std::string_view tag : tags) {
        // A tag counts only when a space or ">" follows it, so "<BR>" matches "<BR" but "<Bx" does
        // not match "<B"; the data must be longer than the tag for that byte to exist.
        if (data.size() > tag.size() && startsWithNoCase(data, tag) &&
            (data[tag.size()] == ' ' || data[tag.size()] == '>')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string httpDate(std::time_t when) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                  utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return buf;
}

std::string_view sniffContentType(std::string_view body) {
    // Checks run in a fixed order on the first 512 bytes: HTML, then the image and PDF signatures,
    // then any binary byte, with plain text as the fallback.
    std::string_view data = body.substr(0, 512);
    if (htmlLike(data)) return "text/html; charset=utf-8";
    if (data.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "image/gif";
    if (data.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (data.starts_with("%PDF-")) return "application/pdf";
    for (char c : data) {
        if (binaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

bool validStatus(int status) { return status >= 100 && status <= 999; }

std::string_view reasonPhrase(int status) {
    auto known = boost::beast::http::int_to_status(static_cast<unsigned>(status));
    // A code Beast does not know gives empty text, which renderReply replaces with "status code
    // N".
    if (known == boost::beast::http::status::unknown) return {};
    auto reason = boost::beast::http::obsolete_reason(known);
    return {reason.data(), reason.size()};
}

Reply statusReply(int status) {
    Reply res;
    res.status = status;
    res.body = std::to_string(status);
    res.body += ' ';
    res.body += reasonPhrase(status);
    return res;
}

std::string_view renderReply(std::string& head, const Reply& res, ReplyMode mode) {
    int status = res.status == 0 ? 200 : res.status;
    bool withBody = bodyAllowed(status);
    std::string_view body = withBody ? std::string_view(res.body) : std::string_view();

    head.clear();
    head += mode.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    appendNumber(head, static_cast<unsigned>(status));
    head += ' ';
    std::string_view reason = reasonPhrase(status);
    if (reason.empty()) {
        head += "status code ";
        appendNumber(head, static_cast<unsigned>(status));
    } else {
        head += reason;
    }
    head += "\r\n";

    for (const Header& h : res.headers) {
        // Framing headers set by a handler are dropped, so any Content-Length sent is the server's
        // own count of body bytes.
        if (!framingHeader(h.name)) appendHeader(head, h.name, h.value);
    }
    if (!body.empty() && !hasHeader(res, "Content-Type")) {
        appendHeader(head, "Content-Type", sniffContentType(body));
    }
    // A Date set by the handler is kept; otherwise the text cached for this thread is used.
    if (!hasHeader(res, "Date")) appendHeader(head, "Date", currentDate());
    // A HEAD reply whose handler wrote nothing cannot know the length GET would send.
    if (withBody && !(mode.head && body.empty())) {
        head += "Content-Length: ";
        appendNumber(head, body.size());
        head += "\r\n";
    }
    // HTTP/1.0 closes by default and 1.1 keeps the connection open by default, so only a choice
    // against the version's default is written out.
    if (mode.version == 10 && mode.keepAlive) head += "Connection: keep-alive\r\n";
    if (mode.version != 10 && !mode.keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    // HEAD gets the full head, including the GET length when the handler wrote a body, but no body
    // bytes.
    return mode.head ? std::string_view() : body;
}

}  // namespace http
