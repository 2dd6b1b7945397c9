#pragma once
#include "platform/http.h"

// The service's route table, in registration order.
http::RouteTable routeTable();
