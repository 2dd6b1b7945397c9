/*
 * Defines the soak's client kinds, one function each. Each builds raw HTTP/1.1 text, sends it with
 * `HttpClient`, reads the replies and compares each with an `Expect`, then returns an empty string
 * on success or the first difference. `soakScenarios` gives each kind a weight, and `runClient`
 * draws kinds by weight in a loop, recording every outcome in the shared `SoakTally`. The expected
 * bodies come from the service's own settings.
 */
#include "tests/soak/scenarios.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/base64.h"
#include "service/settings.h"
#include "tests/support/http_client.h"

namespace {

const std::string upText(upAndRunningText);
// The image a passing request should get, taken from the same Base64 text the service uses.
const std::string statusImage = base64Decode(base64EncodedImage).bytes;
const std::string pages = "https://www.zovarov.com/events/pages/";
// Trusted values include a port, a query and a bare origin with no path.
const std::vector<std::string> trustedReferers = {"https://www.zovarov.com/x", "https://a.b.zovarov-dev.com:8443/p?q=1",
                                                  "https://events.zovarov.com"};
// An empty entry makes `request` leave out the Referer header altogether; the rest cover an
// untrusted host, a value that does not parse, case, stray bytes and a 3000-byte value.
const std::vector<std::string> refusedReferers = {
    "",  // no header at all
    "https://evil.example/x", "https://zovarov.com/x", "https://www.zovarov.com.evil/x", "http://[::1",
    "%zz", "https://WWW.ZOVAROV.COM/x", "https://www.zovarov.com:8a/x", "\t \xc3\xa9\xff\x80 odd bytes",
    std::string(3000, 'r'),
};

// Draws an index from 0 to n-1; n must be at least 1.
size_t pick(std::mt19937& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
// Both bounds are inclusive.
int between(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// "+" "/" and "=" escaped, so that the form decoder gives the Base64 text back unchanged.
std::string queryEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '+') out += "%2B";
        else if (c == '/') out += "%2F";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

// The Host header is always the same, and Connection: close is added only when asked for. `extra`
// lands before the blank line, so a caller adds any body after the returned text, as `otherPaths`
// does.
std::string request(const std::string& method, const std::string& target, const std::string& referer,
                    bool close, const std::string& extra = "") {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nUser-Agent: soak\r\n";
    if (!referer.empty()) raw += "Referer: " + referer + "\r\n";
    if (close) raw += "Connection: close\r\n";
    return raw + extra + "\r\n";
}

// "*" in a field accepts any value; the status is always compared.
struct Expect {
    int status;
    std::string contentType = "*";
    std::string body = "*";
    std::string location = "*";
};

std::string differs(const std::string& what, const std::string& got, const std::string& wanted) {
    if (wanted == "*" || got == wanted) return "";
    // Both texts are cut to 120 characters so a 5000-byte body cannot flood the report.
    return what + " is \"" + got.substr(0, 120) + "\", not \"" + wanted.substr(0, 120) + "\"";
}

// Reports the status first, then only the first of Content-Type, body and Location that differs.
std::string check(const HttpResponse& r, const Expect& e) {
    if (r.status != e.status) return "status " + std::to_string(r.status) + ", not " + std::to_string(e.status);
    std::string why = differs("Content-Type", r.header("Content-Type"), e.contentType);
    if (why.empty()) why = differs("body", r.body, e.body);
    if (why.empty()) why = differs("Location", r.header("Location"), e.location);
    return why;
}

// Sends `requests` (all at once when `pipelined`), checks one reply for each, then the close.
std::string exchangeAll(const std::vector<std::string>& requests, const std::vector<Expect>& expects,
                        bool pipelined, bool head = false) {
    HttpClient conn(5000);
    if (!conn.connect()) return "cannot connect";
    // When pipelined, every request goes out in one send, so the service must split them and
    // answer them in order.
    if (pipelined) {
        std::string all;
        for (const auto& r : requests) all += r;
        if (!conn.send(all)) return "send failed";
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!pipelined && !conn.send(requests[i])) return "send failed";
        HttpResponse reply;
        // The `head` flag is handed on, since a reply to HEAD has headers but no body to wait for.
        if (std::string why = conn.readReply(reply, head); !why.empty()) return "reply " + std::to_string(i) + ": " + why;
        if (std::string why = check(reply, expects[i]); !why.empty()) return "reply " + std::to_string(i) + ": " + why;
    }
    // Every exchange ends by requiring the service to close the connection, after the last
    // request's Connection: close or after a 400.
    return conn.expectClose();
}

std::string one(const std::string& raw, const Expect& e, bool head = false) {
    return exchangeAll({raw}, {e}, false, head);
}

Expect upAndRunning() { return {200, "text/plain; charset=utf-8", upText}; }
Expect image() { return {200, "image/png", statusImage}; }
Expect refused() { return {401, "<none>", ""}; }

// Sends 1 to 8 requests on one connection; only the last asks to close, so the connection must
// stay open until then. With n = 4, the paths are "/", "/", "/anything?x=1", "/", and the close
// goes on the fourth; every answer is the same text.
std::string rootKeepAlive(std::mt19937& rng) {
    int n = between(rng, 1, 8);
    std::vector<std::string> requests;
    std::vector<Expect> expects;
    for (int i = 0; i < n; ++i) {
        requests.push_back(request("GET", i % 3 == 2 ? "/anything?x=1" : "/", "", i == n - 1));
        expects.push_back(upAndRunning());
    }
    return exchangeAll(requests, expects, between(rng, 0, 1) == 1);
}

// HEAD gets the same Content-Type as GET and an empty body.
std::string rootHead(std::mt19937&) { return one(request("HEAD", "/", "", true), {200, "text/plain; charset=utf-8", ""}, true); }

std::string appCheckAdmitted(std::mt19937& rng) {
    return one(request("GET", "/app_check", trustedReferers[pick(rng, trustedReferers.size())], true), image());
}

std::string appCheckRefused(std::mt19937& rng) {
    return one(request("GET", "/app_check", refusedReferers[pick(rng, refusedReferers.size())], true), refused());
}

std::string launchPassing(std::mt19937& rng) {
    // The context is Base64 of a JSON object whose iframe_url lies under a trusted suffix, escaped
    // so it reaches the service unchanged.
    std::string context = queryEscape(base64Encode(R"({"iframe_url":"https://a.zovarov.com/p"})"));
    std::string referer = trustedReferers[pick(rng, trustedReferers.size())];
    return one(request("GET", "/launch_event?context=" + context, referer, true), image());
}

// Every one of these contexts still gets the image: with a trusted Referer, a bad or missing
// context changes nothing in the reply.
std::string launchFailing(std::mt19937& rng) {
    static const std::vector<std::string> contexts = {
        "",
        "context=",
        "context=%zz",
        "context=bm90IGpzb24%3D",  // not JSON
        "context=" + queryEscape(base64Encode(R"({"iframe_url":"https://evil.example/p"})")),
        "context=" + queryEscape(base64Encode(R"({"iframe_url":5})")),
        "context=" + queryEscape(base64Encode(R"([1,2])")),
        "context=" + queryEscape(base64Encode(R"({"iframe_url":"http://[bad"})")),
        "context=!!!!",
        "context=" + std::string(5000, 'A'),
    };
    std::string target = "/launch_event?" + contexts[pick(rng, contexts.size())];
    return one(request("GET", target, trustedReferers[pick(rng, trustedReferers.size())], true), image());
}

// A good context does not help: an untrusted or unreadable Referer still gets 401 with an empty
// body.
std::string launchRefused(std::mt19937& rng) {
    std::string target = "/launch_event?context=" + queryEscape(base64Encode(R"({"iframe_url":"https://a.zovarov.com/p"})"));
    return one(request("GET", target, refusedReferers[pick(rng, refusedReferers.size())], true), refused());
}

// The relay paths need no Referer. Each answers 307 to a page whose `success` is true only when
// its key parameter is present and decodes; "%zz" counts as a failure.
std::string relays(std::mt19937& rng) {
    struct Case {
        std::string target;
        std::string location;
    };
    static const std::vector<Case> cases = {
        {"/oauth/sso?access_token=t&relayParam=r", pages + "sso.html?success=true"},
        {"/oauth/sso?access_token=t", pages + "sso.html?success=true"},
        {"/oauth/sso?relayParam=r", pages + "sso.html?success=false"},
        {"/google?code=c", pages + "google-calendar.html?success=true"},
        {"/google", pages + "google-calendar.html?success=false"},
        {"/outlook?code=c&state=s&session_state=x", pages + "outlook-calendar.html?success=true"},
        {"/outlook?code=c", pages + "outlook-calendar.html?success=true"},
        {"/outlook?code=%zz", pages + "outlook-calendar.html?success=false"},
    };
    const Case& c = cases[pick(rng, cases.size())];
    // The body is built from the location in the exact form the service writes, ending with two
    // line feeds.
    std::string body = "<a href=\"" + c.location + "\">Temporary Redirect</a>.\n\n";
    return one(request("GET", c.target, "", true), {307, "text/html; charset=utf-8", body, c.location});
}

std::string otherPaths(std::mt19937& rng) {
    switch (pick(rng, 4)) {
        // The path is cleaned and answered with 301 to "/app_check/x"; the body is not checked.
        case 0: return one(request("GET", "/a/../app_check/./x", "", true), {301, "text/html; charset=utf-8", "*", "/app_check/x"});
        // A body sent with a length or in chunks is read past, and any other method or path gets
        // the root's text.
        case 1: return one(request("POST", "/", "", true, "Content-Length: 11\r\n") + "hello world", upAndRunning());
        case 2:
            return one(request("POST", "/nowhere", "", true, "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n",
                       upAndRunning());
        default: return one(request("OPTIONS", "/app_check/", "", true), upAndRunning());
    }
}

// Every malformed request gets 400 with "400 Bad Request" and then a close, without a Connection
// header. One time in four the request is random bytes after a leading 0x01, which no method
// begins with, ended by a blank line.
std::string malformed(std::mt19937& rng) {
    static const std::vector<std::string> raws = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    std::string raw;
    if (pick(rng, 4) == 0) {
        raw = "\x01";
        for (int i = between(rng, 1, 300); i > 0; --i) raw += static_cast<char>(between(rng, 0, 255));
        raw += "\r\n\r\n";
    } else {
        raw = raws[pick(rng, raws.size())];
    }
    return one(raw, {400, "*", "400 Bad Request"});
}

std::string oversizedHead(std::mt19937&) {
    // One header of 1048676 bytes (1 << 20 plus 100) must get 431.
    std::string raw = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1 << 20) + 100, 'b') + "\r\n\r\n";
    return one(raw, {431, "*", "431 Request Header Fields Too Large"});
}

// Part of a request, a pause, then the peer closes, resets, or ends its side and waits.
std::string halfRequest(std::mt19937& rng) {
    // Without Connection: close, only the break in the request can end the exchange.
    std::string whole = request("GET", "/app_check", trustedReferers[0], false);
    HttpClient conn(5000);
    if (!conn.connect()) return "cannot connect";
    // Sends from 1 to size-2 bytes: `pick` gives 0 to size-3, plus one. The final line feeds are
    // therefore never all sent, and the service never sees a complete request.
    if (!conn.send(whole.substr(0, pick(rng, whole.size() - 2) + 1))) return "send failed";
    std::this_thread::sleep_for(std::chrono::milliseconds(between(rng, 10, 300)));
    switch (pick(rng, 3)) {
        case 0: conn.abort(false); return "";
        case 1: conn.abort(true); return "";
        // After this side stops writing, the service must close with no reply.
        default: conn.shutdownWrite(); return conn.expectClose();
    }
}

// Many requests in a row, then the peer goes away while replies are still being written.
std::string closeMidReply(std::mt19937& rng) {
    HttpClient conn(5000);
    if (!conn.connect()) return "cannot connect";
    std::string one = pick(rng, 2) == 0 ? request("GET", "/", "", false) : request("GET", "/app_check", trustedReferers[0], false);
    std::string all;
    // From 20 to 400 copies of one request go out in a single send.
    for (int i = between(rng, 20, 400); i > 0; --i) all += one;
    if (!conn.send(all)) return "";  // the service may already see the end coming
    conn.readFor(between(rng, 0, 3));
    // Whatever happens after the abort, this scenario never reports a failure itself.
    conn.abort(pick(rng, 2) == 0);
    return "";
}

// "/kill" answers 200 with no Content-Type and an empty body.
std::string kill(std::mt19937&) { return one(request("GET", "/kill", "", true), {200, "<none>", ""}); }

}  // namespace

// Weights are relative chances. "/kill" is added with weight 0 so the weighted draw never picks
// it; `runClient` chooses it separately. DETECTOR_SOAK_ONLY sets to 0 the weight of every scenario
// whose name does not contain the text.
std::vector<Scenario> soakScenarios(bool withKill) {
    std::vector<Scenario> all = {
        {"GET / keep-alive", 12, rootKeepAlive},
        {"HEAD /", 2, rootHead},
        {"/app_check admitted", 10, appCheckAdmitted},
        {"/app_check refused", 6, appCheckRefused},
        {"/launch_event passing", 4, launchPassing},
        {"/launch_event failing", 6, launchFailing},
        {"/launch_event refused", 3, launchRefused},
        {"relays", 5, relays},
        {"other paths and bodies", 3, otherPaths},
        {"malformed", 6, malformed},
        {"oversized head", 1, oversizedHead},
        {"half request", 4, halfRequest},
        {"close mid-reply", 4, closeMidReply},
    };
    if (withKill) all.push_back({"/kill", 0, kill});
    if (const char* only = std::getenv("DETECTOR_SOAK_ONLY")) {
        for (Scenario& s : all) {
            if (std::string(s.name).find(only) == std::string::npos) s.weight = 0;
        }
    }
    return all;
}

// The counters are atomic and need no lock; the mutex guards only the list of failure texts, which
// stops at the first 20.
void SoakTally::record(size_t index, const std::string& failure) {
    ++runs[index];
    if (failure.empty()) return;
    ++failures[index];
    std::lock_guard<std::mutex> hold(lock);
    if (firstFailures.size() < 20) firstFailures.push_back(std::string(scenarios[index].name) + ": " + failure);
}

long SoakTally::totalFailures() const {
    long n = 0;
    for (const auto& f : failures) n += f;
    return n;
}

// One line per scenario, in list order, each starting with two spaces.
std::string SoakTally::summary() const {
    std::ostringstream out;
    for (size_t i = 0; i < scenarios.size(); ++i) {
        out << "  " << scenarios[i].name << ": " << runs[i] << " runs, " << failures[i] << " failed\n";
    }
    return out.str();
}

// Each thread has its own seeded generator, so its draws are its own. `killIndex` stays at the
// list size when there is no "/kill" entry.
void runClient(SoakTally& tally, unsigned seed, const std::atomic<bool>& stop, const std::atomic<bool>& killAllowed) {
    std::mt19937 rng(seed);
    std::vector<int> weights;
    for (const Scenario& s : tally.scenarios) weights.push_back(s.weight);
    std::discrete_distribution<size_t> choose(weights.begin(), weights.end());
    size_t killIndex = tally.scenarios.size();
    for (size_t i = 0; i < tally.scenarios.size(); ++i) {
        if (std::string(tally.scenarios[i].name) == "/kill") killIndex = i;
    }
    // `stop` is checked only between runs, so a thread ends after its current client has finished.
    while (!stop) {
        size_t index = choose(rng);
        // Now and then a "/kill", while its timers can still end before the figures are read.
        if (killIndex < tally.scenarios.size() && killAllowed && pick(rng, 2000) == 0) index = killIndex;
        // Every run is recorded under the index that was actually run, including a substituted
        // "/kill".
        tally.record(index, tally.scenarios[index].run(rng));
    }
}
