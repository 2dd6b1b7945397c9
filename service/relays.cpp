/*
 * Relays sign-in and calendar callbacks to the desktop application. One routine, driven by a table
 * entry per callback, copies the listed query values into a JSON object, adds the source,
 * Base64-encodes it and launches the application with it. It then redirects the browser to that
 * callback's result page with the outcome.
 */
#include "service/relays.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/base64.h"
#include "platform/json_payload.h"
#include "platform/log.h"
#include "platform/query.h"
#include "service/launcher.h"
#include "service/settings.h"

namespace {

// What sets one relay apart from the others.
struct Relay {
    // Unused trailing slots stay empty and are skipped, so the Google relay carries only code.
    std::array<std::string_view, 3> keys;  // query keys carried over, the required one first
    std::string_view source;
    std::string_view missingLabel;
    std::string_view jsonLabel;
    std::string_view base64Label;
    std::string_view resultPath;
};

const Relay ssoRelay = {
    {"access_token", "relayParam"},
    "sso",
    "Error SSO request access token NOT found ",
    "sso data in json - ",
    "sso data json stringified - ",
    "/events/pages/sso.html",
};

const Relay googleRelay = {
    {"code"},
    "google-calendar",
    "Error Google authorization code NOT found ",
    "Google data in json - ",
    "Google data json stringified - ",
    "/events/pages/google-calendar.html",
};

const Relay outlookRelay = {
    {"code", "state", "session_state"},
    "outlook-calendar",
    "Error Outlook authorization code NOT found ",
    "Outlook data in json - ",
    "Outlook data json stringified - ",
    "/events/pages/outlook-calendar.html",
};

std::string resultTarget(const Relay& relay, bool success) {
    return "https://" + std::string(resultPageHost) + std::string(relay.resultPath) +
           (success ? "?success=true" : "?success=false");
}

// Tokens, codes and the payload made from them stay out of the log: each line is its label alone.
void relay(const Relay& relay, http::Reply& res, const http::Request& req) {
    std::vector<QueryPair> query = parseQuery(req.rawQuery);
    StringMap mapD;
    for (std::string_view key : relay.keys) {
        if (!key.empty()) mapD[std::string(key)] = queryValue(query, key);
    }
    // Only the first key must be non-empty; the others are copied as read, empty or not.
    if (mapD[std::string(relay.keys[0])].empty()) {
        logPrint(relay.missingLabel);
        http::redirect(res, req, resultTarget(relay, false), 307);
        return;
    }
    mapD["source"] = relay.source;

    std::string mapB = jsonObjectText(mapD);
    logPrint(relay.jsonLabel);
    // The launcher appends this text to the application's URL scheme.
    std::string contextData = base64Encode(mapB);
    logPrint(relay.base64Label);

    // The result page tells the user whether the desktop application got the values.
    bool launched = launch(contextData);
    // A 307 keeps the request method across the redirect; success reports whether "open"
    // succeeded, not what the application did with the values.
    http::redirect(res, req, resultTarget(relay, launched), 307);
}

}  // namespace

void ssoHandler(http::Reply& res, const http::Request& req) { relay(ssoRelay, res, req); }

void googleCalendarHandler(http::Reply& res, const http::Request& req) { relay(googleRelay, res, req); }

void outlookCalendarHandler(http::Reply& res, const http::Request& req) { relay(outlookRelay, res, req); }
