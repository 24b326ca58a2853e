// What studying a record over time costs the replay viewer when the log or
// the plot is first shown: the match log of a 600 s record (its re-play),
// the plot's data (a second re-play, keeping the places), and the series of
// one kind from them.
#include <benchmark/benchmark.h>

#include "fixed_teams.h"    // the tests' deterministic teams (tests/support)
#include "recorded_play.h"  // (tests/support)
#include "runner/match_log.h"
#include "runner/match_plot.h"

namespace {

using namespace tarvo;

constexpr int64_t kTicks = 600 * 2000;

const Record& record600s() {
    static const Record record = [] {
        fixed::Chasers chasers;
        fixed::Walkers walkers;
        Record played;
        std::string error;
        recordFromKickOff(chasers, walkers, kTicks, played, error);
        return played;
    }();
    return record;
}

void BM_LogOf600s(benchmark::State& state) {
    const Record& record = record600s();
    for (auto _ : state) benchmark::DoNotOptimize(buildMatchLog(record).rows.size());
}
BENCHMARK(BM_LogOf600s)->Unit(benchmark::kMillisecond);

void BM_PlotDataOf600s(benchmark::State& state) {
    const Record& record = record600s();
    const MatchLog log = buildMatchLog(record);
    for (auto _ : state) benchmark::DoNotOptimize(plotData(record, log).places.size());
}
BENCHMARK(BM_PlotDataOf600s)->Unit(benchmark::kMillisecond);

void BM_DistanceSeriesOf600s(benchmark::State& state) {
    const Record& record = record600s();
    const PlotData data = plotData(record, buildMatchLog(record));
    for (auto _ : state) benchmark::DoNotOptimize(plotSeries(PlotKind::Distance, data).size());
}
BENCHMARK(BM_DistanceSeriesOf600s)->Unit(benchmark::kMillisecond);

}  // namespace
