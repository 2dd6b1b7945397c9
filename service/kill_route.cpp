#include "service/kill_route.h"

#include <chrono>
#include <string>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/timer.h"
#include "service/settings.h"

void killHandler(http::Reply&, const http::Request&) {
    logPrint("Closing zovarov events..");
    // A second run 3 s after the first closes an application that outlived it or came back.
    setTimeout(closeApp, 3000);
    setTimeout(closeApp, 6000);
}

void setTimeout(void (*someFunc)(), std::int64_t milliseconds) {
    std::chrono::nanoseconds timeout = milliseconds * std::chrono::milliseconds(1);
    if (MaybeError err = startTimer(timeout, someFunc)) logPrint("could not start timer ", *err);
}

void closeApp() {
    if (MaybeError err = runCommand("killall", {std::string(appProcessName)})) {
        logPrint("could not close app ", *err);
    }
}
