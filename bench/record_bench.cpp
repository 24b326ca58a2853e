// What records cost: a 600 s match played as the runner plays it, with and
// without writing its record, and reading and re-playing that record.
// The teams are the record tests' deterministic ones, played in this process.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "record/record.h"
#include "record_fixture.h"
#include "runner/match_play.h"
#include "runner/match_records.h"

namespace {

using namespace tarvo;

// At 2000 ticks a second, 600 s comes to 1,200,000 ticks.
constexpr int64_t kTicks = 600 * 2000;

// The process id in the name keeps two bench runs on one machine from writing over each other's
// record.
std::string benchPath() { return "/tmp/tarvo-record-bench-" + std::to_string(getpid()) + ".tarvo"; }

void BM_Match600s(benchmark::State& state) {
    for (auto _ : state) {
        // New teams for each match, so no state they build up carries over and every iteration
        // plays from the same start.
        testing::Chasers chasers;
        testing::Walkers walkers;
        benchmark::DoNotOptimize(playMatch({&chasers, &walkers}, kTicks, true));
    }
}
BENCHMARK(BM_Match600s)->Unit(benchmark::kMillisecond);

void BM_Match600sRecorded(benchmark::State& state) {
    const std::string path = benchPath();
    for (auto _ : state) {
        testing::Chasers chasers;
        testing::Walkers walkers;
        // Built, opened and destroyed inside the loop, so the time includes setting up and ending
        // the recording as well as the ticks.
        MatchRecording recording;
        std::string error;
        if (!recording.open(path, testing::testHeader(kTicks), error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(
            playMatch({&chasers, &walkers}, kTicks, true, MatchClockSetting{}, 1, {}, &recording));
    }
    // Reached after the break too, so a failed run does not leave its file behind.
    std::remove(path.c_str());
}
BENCHMARK(BM_Match600sRecorded)->Unit(benchmark::kMillisecond);

void BM_ReadAndReplay600s(benchmark::State& state) {
    // The record is written once, ahead of the timed loop. The inner block ends the recording's
    // lifetime before readRecord() first opens the file.
    const std::string path = benchPath();
    {
        testing::Chasers chasers;
        testing::Walkers walkers;
        MatchRecording recording;
        std::string error;
        recording.open(path, testing::testHeader(kTicks), error);
        playMatch({&chasers, &walkers}, kTicks, true, MatchClockSetting{}, 1, {}, &recording);
    }
    for (auto _ : state) {
        Record record;
        std::string error;
        if (!readRecord(path, record, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const ReplayOutcome outcome = replayMatch(record);
        if (outcome.diverged) state.SkipWithError("diverged");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadAndReplay600s)->Unit(benchmark::kMillisecond);

}  // namespace
