// The query decoder on any query string: every pair it keeps must survive being encoded again.
#include <cstdio>
#include <string>

#include "platform/query.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

// Writes every byte as a three-character "%XX" escape in upper-case hex, so the re-encoded text
// holds no raw "&", ";", "=" or "+"; for example "a b" becomes "%61%20%62". The buffer of 4 fits
// the three characters and snprintf's terminator.
std::string escapeAll(std::string_view text) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view raw = bytesOf(data, size);
    std::vector<QueryPair> pairs = parseQuery(raw);

    // Pieces are split on "&" or ";", so n separators give at most n + 1 pieces; the decoder may
    // drop pieces but never make more.
    size_t separators = 0;
    for (char c : raw) separators += c == '&' || c == ';';
    fuzzCheck(pairs.size() <= separators + 1, "more pairs than pieces");

    std::string again;
    for (const QueryPair& p : pairs) {
        if (!again.empty()) again += '&';
        again += escapeAll(p.key) + "=" + escapeAll(p.value);
        // An escape turns three bytes into one, so no decoded key or value can be longer than the
        // whole raw text.
        fuzzCheck(p.key.size() <= raw.size() && p.value.size() <= raw.size(), "decoding grew a pair");
    }
    // With every byte escaped, no decoded byte can act as a separator on the second read, so the
    // pairs must come back the same, in order.
    std::vector<QueryPair> reread = parseQuery(again);
    fuzzCheck(reread.size() == pairs.size(), "re-encoded pairs lost or gained");
    for (size_t i = 0; i < pairs.size(); ++i) {
        fuzzCheck(reread[i].key == pairs[i].key && reread[i].value == pairs[i].value,
                  "re-encoded pair differs");
    }
    // The front pair is the earliest with its key, so this holds when queryValue answers with the
    // first pair that has the key.
    if (!pairs.empty()) {
        fuzzCheck(queryValue(pairs, pairs.front().key) == pairs.front().value, "first value not found");
    }

    // Text without "%" or "+" decodes to itself.
    if (raw.find_first_of("%+") == std::string_view::npos) {
        auto same = queryUnescape(raw);
        fuzzCheck(same && *same == raw, "plain text changed by decoding");
    }
    return 0;
}
