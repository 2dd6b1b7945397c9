/*
 * Copies the text so that escaped lone surrogates can be rewritten, then has Boost.JSON parse it,
 * allowing invalid UTF-8 and nesting 1000 deep; a failure returns its message.
 */
#include "platform/json_decode.h"

#include <boost/json/parse.hpp>

#include <string>

#include "platform/json_surrogates.h"

JsonResult jsonDecode(std::string_view text) {
    std::string source(text);
    replaceLoneSurrogates(source);
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    options.max_depth = 1000;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(source, ec, {}, options);
    if (ec) return {{}, Error{ec.message()}};
    return {std::move(value), std::nullopt};
}
