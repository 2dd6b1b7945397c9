#pragma once
// JSON decoding into a generic value.
#include <boost/json/value.hpp>

#include <string_view>

#include "platform/error.h"

struct JsonResult {
    boost::json::value value;
    MaybeError error;
};

// Decodes exactly one JSON value with nothing but JSON white space around it. In an object the
// last of several equal keys counts; bytes that are not valid UTF-8 inside strings are kept, and
// an escaped lone surrogate reads as U+FFFD.
JsonResult jsonDecode(std::string_view text);
