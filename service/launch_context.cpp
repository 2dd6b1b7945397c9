/*
 * Checks a launch context by undoing its layers in turn: Base64, then JSON, then the iframe_url
 * member, then that URL's host, which must be trusted. Each layer that fails logs its reason,
 * except a missing member, and the answer is false.
 */
#include "service/launch_context.h"

#include <string>

#include "platform/base64.h"
#include "platform/json_decode.h"
#include "platform/log.h"
#include "platform/url_host.h"
#include "service/request_gate.h"

bool validateContext(std::string_view contextData) {
    Base64Result decoded = base64Decode(contextData);
    if (decoded.error) {
        logPrint("error during base 64 decode", *decoded.error);
        return false;
    }
    JsonResult json = jsonDecode(decoded.bytes);
    if (json.error) {
        logPrint("error during unmarshal", *json.error);
        return false;
    }
    const boost::json::object* context = json.value.if_object();
    if (!context) return false;
    const boost::json::value* member = context->if_contains("iframe_url");
    const boost::json::string* iframeUrl = member ? member->if_string() : nullptr;
    // A missing, non-string or empty iframe_url refuses the context without a log line.
    if (!iframeUrl || iframeUrl->empty()) return false;

    UrlHostResult url = urlHost(*iframeUrl);
    if (url.error) {
        logPrint("error during parsing URL", *url.error);
        return false;
    }
    logPrint("parsed HOSTNAME = " + url.host);
    return isTrustedHost(url.host);
}
