#include "service/routes.h"

#include "service/app_check_route.h"
#include "service/default_route.h"
#include "service/launch_route.h"

http::RouteTable routeTable() {
    return {
        {"/", defaultHandler},
        {"/app_check", appCheckHandler},
        {"/launch_event", launchappHandler},
    };
}
