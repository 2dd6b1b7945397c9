#include "platform/http.h"

namespace http {

Error listenAndServe(std::string_view address, const RouteTable&) {
    return Error{"listen tcp " + std::string(address) + ": not built yet"};
}

}  // namespace http
