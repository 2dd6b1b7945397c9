/*
 * Times jsonObjectText on three member maps: a sign-on set with a 600-byte token, a calendar set
 * with a 1200-byte code, and a set whose value repeats every escape case fifty times. Each map is
 * built once, so only the rendering is inside the timed loop.
 */
#include <benchmark/benchmark.h>

#include "platform/json_payload.h"

namespace {

void BM_PayloadSso(benchmark::State& state) {
    StringMap members = {{"access_token", std::string(600, 't')}, {"relayParam", "r=1&b=2"}, {"source", "sso"}};
    for (auto _ : state) benchmark::DoNotOptimize(jsonObjectText(members));
}

void BM_PayloadOutlook(benchmark::State& state) {
    StringMap members = {{"code", std::string(1200, 'c')},
                         {"session_state", "9d2f2c4e-5b5e-4c1d-a0a4-5a3c2b1e0f9a"},
                         {"state", "12345"},
                         {"source", "outlook-calendar"}};
    for (auto _ : state) benchmark::DoNotOptimize(jsonObjectText(members));
}

// Values that need every kind of escape: quotes, controls, markup, UTF-8 good and bad.
void BM_PayloadEscapes(benchmark::State& state) {
    std::string value;
    // The pattern is 17 bytes long, so fifty repetitions give an 850-byte value.
    for (int i = 0; i < 50; ++i) value += "a\"b\\c\n<d>&\x01\xc3\xa9\xe2\x80\xa8\xff";
    StringMap members = {{"code", value}, {"source", "google-calendar"}};
    for (auto _ : state) benchmark::DoNotOptimize(jsonObjectText(members));
}

}  // namespace

BENCHMARK(BM_PayloadSso);
BENCHMARK(BM_PayloadOutlook);
BENCHMARK(BM_PayloadEscapes);
