// The system's wording of an error number, through the XSI strerror_r of Apple's C library.
#include <cstring>

#include "platform/error.h"

std::string systemReasonText(int err) {
    char buf[256] = "";
    // Fills buf even for a number it does not know ("Unknown error: N"), so its result is not needed.
    ::strerror_r(err, buf, sizeof buf);
    return buf;
}
