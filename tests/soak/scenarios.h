#pragma once
// The mix of clients the soak runs: ordinary page requests on every route, hostile and broken
// requests, and peers that stop or go away at the worst moment.
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

struct Scenario {
    const char* name;
    int weight;
    // Runs one client; empty text when every reply was as expected, else what went wrong.
    std::string (*run)(std::mt19937& rng);
};

// Every scenario; "/kill" ones only when `withKill`.
std::vector<Scenario> soakScenarios(bool withKill);

// Counts and the first failures of each scenario, shared by the client threads.
struct SoakTally {
    std::vector<Scenario> scenarios;
    std::vector<std::atomic<long>> runs;
    std::vector<std::atomic<long>> failures;
    std::mutex lock;
    std::vector<std::string> firstFailures;

    explicit SoakTally(std::vector<Scenario> all)
        : scenarios(std::move(all)), runs(scenarios.size()), failures(scenarios.size()) {}
    void record(size_t index, const std::string& failure);
    long totalFailures() const;
    std::string summary() const;
};

// A client thread's loop: weighted picks until `stop`; `killAllowed` gates the "/kill" clients.
void runClient(SoakTally& tally, unsigned seed, const std::atomic<bool>& stop, const std::atomic<bool>& killAllowed);
