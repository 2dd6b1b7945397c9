/*
 * Answers an install probe from a page. A request without a trusted Referer gets a bare 401.
 * Otherwise it gets the status image when the bundle path exists, and 400 when it does not.
 */
#include "service/app_check_route.h"

#include "platform/log.h"
#include "service/install_check.h"
#include "service/request_gate.h"
#include "service/settings.h"
#include "service/status_image.h"

void appCheckHandler(http::Reply& res, const http::Request& req) {
    if (!referrerCheck(http::headerValue(req, "Referer"))) {
        stdoutPrint(refusalMessage);
        res.status = 401;
        return;
    }
    auto [exists, existsErr] = appExists(macAppPath);
    logPrint("App installed? ", exists);
    logPrint("Error - ", existsErr);
    if (exists) {
        generateImageAndRespond(res);
    } else {
        res.status = 400;
    }
}
