#include "service/routes.h"

#include "service/default_route.h"

http::RouteTable routeTable() {
    return {
        {"/", defaultHandler},
    };
}
