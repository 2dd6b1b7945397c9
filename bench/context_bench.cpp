/*
 * Times validateContext on five base64-encoded inputs: JSON with a URL on one host, JSON with a
 * URL on another host plus an extra member, text that is not base64, base64 of cut-off JSON, and
 * JSON carrying a 2000-byte member. Each case goes through checkContext, which sends log lines
 * nowhere before timing so that log writes stay out of the measurements.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "bench/discard_log.h"
#include "platform/base64.h"
#include "service/launch_context.h"

namespace {

void checkContext(benchmark::State& state, const std::string& context) {
    discardLog();
    // DoNotOptimize keeps each result alive, so the compiler cannot drop the call; the encoding
    // was done once, before this loop.
    for (auto _ : state) benchmark::DoNotOptimize(validateContext(context));
}

void BM_ValidateContextTrusted(benchmark::State& state) {
    checkContext(state, base64Encode(R"({"iframe_url":"https://a.zovarov.com/p"})"));
}

void BM_ValidateContextUntrusted(benchmark::State& state) {
    checkContext(state, base64Encode(R"({"iframe_url":"https://evil.example/p","x":[1,2,3]})"));
}

void BM_ValidateContextNotBase64(benchmark::State& state) { checkContext(state, "not base64 at all"); }

void BM_ValidateContextNotJson(benchmark::State& state) { checkContext(state, base64Encode("{\"iframe_url\":")); }

// A page's real context carries more than the URL it is checked by.
void BM_ValidateContextLarge(benchmark::State& state) {
    std::string json = R"({"iframe_url":"https://a.zovarov.com/p","event":")" + std::string(2000, 'e') + "\"}";
    checkContext(state, base64Encode(json));
}

}  // namespace

BENCHMARK(BM_ValidateContextTrusted);
BENCHMARK(BM_ValidateContextUntrusted);
BENCHMARK(BM_ValidateContextNotBase64);
BENCHMARK(BM_ValidateContextNotJson);
BENCHMARK(BM_ValidateContextLarge);
