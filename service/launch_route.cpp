#include "service/launch_route.h"

#include <string>

#include "platform/log.h"
#include "platform/query.h"
#include "service/launch_context.h"
#include "service/launcher.h"
#include "service/request_gate.h"
#include "service/status_image.h"

void launchappHandler(http::Reply& res, const http::Request& req) {
    if (!referrerCheck(http::headerValue(req, "Referer"))) {
        stdoutPrint(refusalMessage);
        logPrint(refusalMessage);
        res.status = 401;
        return;
    }
    // One decoded text serves both the check and the hand-off: what passes is what is opened.
    std::string contextData = queryValue(parseQuery(req.rawQuery), "context");
    generateImageAndRespond(res);
    if (validateContext(contextData)) launch(contextData);
}
