#include "service/routes.h"

#include "service/default_route.h"
#include "service/relays.h"
#include "service/shutdown.h"

http::RouteTable routeTable() {
    return {
        {"/", defaultHandler},
        {"/oauth/sso", ssoHandler},
        {"/google", googleCalendarHandler},
        {"/outlook", outlookCalendarHandler},
        {"/kill", killHandler},
    };
}
