/*
 * Splits a raw query into key/value pairs and decodes each side with queryUnescape, which copies
 * plain runs whole and turns "+" into a space and "%XX" into one byte; queryValue then looks a key
 * up among the pairs.
 */
#include "platform/query.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> queryUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain bytes are copied a run at a time.
        size_t run = i;
        while (run < text.size() && text[run] != '+' && text[run] != '%') ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        i = run;
        if (text[i] == '+') {
            out += ' ';
            continue;
        }
        // A "%" needs two more bytes. For "a%4", i+2 equals the size, so the text is malformed;
        // "%41" decodes to 'A', as 4*16+1 = 65.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexDigit(text[i + 1]);
        int lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::vector<QueryPair> parseQuery(std::string_view raw) {
    std::vector<QueryPair> pairs;
    while (!raw.empty()) {
        std::string_view pair = raw;
        // Both separators split: "a=1;b&c=" gives the pairs a/1, b/empty and c/empty.
        size_t cut = raw.find_first_of("&;");
        if (cut == std::string_view::npos) {
            raw = {};
        } else {
            pair = raw.substr(0, cut);
            raw.remove_prefix(cut + 1);
        }
        // Consecutive separators such as "&&" leave empty pairs, which are skipped here; a pair
        // "=" is kept with an empty key.
        if (pair.empty()) continue;
        std::string_view key = pair;
        std::string_view value;
        if (size_t eq = pair.find('='); eq != std::string_view::npos) {
            key = pair.substr(0, eq);
            value = pair.substr(eq + 1);
        }
        auto k = queryUnescape(key);
        auto v = queryUnescape(value);
        if (!k || !v) continue;
        pairs.push_back(QueryPair{std::move(*k), std::move(*v)});
    }
    return pairs;
}

std::string queryValue(const std::vector<QueryPair>& query, std::string_view key) {
    for (const QueryPair& p : query) {
        if (p.key == key) return p.value;
    }
    return {};
}
