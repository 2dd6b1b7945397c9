/*
 * Builds the route table anew on each call, one entry per path with its handler, listed in
 * registration order.
 */
#include "service/routes.h"

#include "service/app_check_route.h"
#include "service/default_route.h"
#include "service/kill_route.h"
#include "service/launch_route.h"
#include "service/relays.h"

http::RouteTable routeTable() {
    return {
        {"/", defaultHandler},
        {"/app_check", appCheckHandler},
        {"/launch_event", launchappHandler},
        {"/oauth/sso", ssoHandler},
        {"/google", googleCalendarHandler},
        {"/outlook", outlookCalendarHandler},
        {"/kill", killHandler},
    };
}
