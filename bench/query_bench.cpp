/*
 * Times parseQuery together with queryValue on three raw query strings: a plain base64 context, a
 * context with its "+", "/" and "=" percent-escaped, and a long calendar reply whose wanted key
 * comes last. In the last case, a "+", a ";" and percent escapes follow that key.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "platform/base64.h"
#include "platform/query.h"

namespace {

void decode(benchmark::State& state, const std::string& raw, std::string_view key) {
    for (auto _ : state) benchmark::DoNotOptimize(queryValue(parseQuery(raw), key));
}

void BM_QueryContext(benchmark::State& state) {
    std::string context = base64Encode(R"({"iframe_url":"https://a.zovarov.com/p"})");
    decode(state, "context=" + context, "context");
}

void BM_QueryEscapedContext(benchmark::State& state) {
    std::string context = base64Encode(R"({"iframe_url":"https://a.zovarov.com/p?a=1&b=2"})");
    std::string escaped;
    // Only the three base64 characters "+", "/" and "=" are escaped, so the parser has percent
    // escapes to undo inside an otherwise plain value.
    for (char c : context) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    decode(state, "context=" + escaped, "context");
}

void BM_QueryOutlook(benchmark::State& state) {
    decode(state, "code=" + std::string(1200, 'c') + "&state=12345&session_state=9d2f2c4e-5b5e+4c1d;x=%41%42",
           "session_state");
}

}  // namespace

BENCHMARK(BM_QueryContext);
BENCHMARK(BM_QueryEscapedContext);
BENCHMARK(BM_QueryOutlook);
