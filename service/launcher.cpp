#include "service/launcher.h"

#include "platform/log.h"
#include "platform/process.h"
#include "service/settings.h"

bool launch(std::string_view contextData) {
    std::string protocol = std::string(appUrlScheme) + std::string(contextData);
    // The launch URL carries tokens and codes: it never goes into the log.
    logPrint("Launching mac app with = ");
    MaybeError err = runCommand("open", {protocol});
    if (err) {
        logPrint("Mac app not found ", *err);
        return false;
    }
    return true;
}
