// The system's wording of an error number, through glibc's GNU strerror_r.
#include <cstring>

#include "platform/error.h"

std::string systemReasonText(int err) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    return ::strerror_r(err, buf, sizeof buf);
}
