// What the match statistics cost: the collector alone over the ticks and
// reports of a 60 s match (captured once, fed again on every run), and the
// match played as the runner plays it, with and without them.
#include <benchmark/benchmark.h>

#include <vector>

#include "simulation/tick.h"
#include "simulation/referee.h"
#include "fixed_teams.h"  // the tests' deterministic teams (tests/support)
#include "runner/match_play.h"
#include "runner/match_stats.h"
#include "runner/stats_observer.h"

namespace {

using namespace tarvo;

constexpr int64_t kTicks = 60 * 2000;
constexpr double kMatchSeconds = 60.0;

// One report of the core, in the tick it came.
struct Report {
    int64_t tick;
    enum { Touch, GoalIn, Foul } kind;
    int value;  // the robot, the goal (0 left) or the team
};

class Capture final : public Readouts {
public:
    void ballTouched(int robot) override { reports.push_back({tick, Report::Touch, robot}); }
    void goalScored(Goal which) override {
        reports.push_back({tick, Report::GoalIn, which == Goal::Left ? 0 : 1});
    }
    void foulCommitted(int team) override { reports.push_back({tick, Report::Foul, team}); }
    int64_t tick = 0;
    std::vector<Report> reports;
};

struct CapturedMatch {
    std::vector<World> worlds;  // after each running tick
    std::vector<Report> reports;
};

const CapturedMatch& capturedMatch() {
    static const CapturedMatch match = [] {
        CapturedMatch m;
        fixed::Chasers chasers;
        fixed::Walkers walkers;
        const Teams teams{&chasers, &walkers};
        World world = makeInitialWorld();
        Capture capture;
        kickOff(world, teams, capture);
        m.worlds.reserve(kTicks);
        for (int64_t t = 1; t <= kTicks; ++t) {
            capture.tick = t;
            tick(world, teams, capture);
            m.worlds.push_back(world);
        }
        m.reports = std::move(capture.reports);
        return m;
    }();
    return match;
}

void BM_StatsOf60s(benchmark::State& state) {
    const CapturedMatch& match = capturedMatch();
    Readouts nobody;
    for (auto _ : state) {
        MatchStatsCollector stats;
        Readouts& out = stats.readouts(nobody);
        std::size_t next = 0;
        for (const World& world : match.worlds) {
            for (; next < match.reports.size() && match.reports[next].tick == world.ticks; ++next) {
                const Report& r = match.reports[next];
                if (r.kind == Report::Touch)
                    out.ballTouched(r.value);
                else if (r.kind == Report::GoalIn)
                    out.goalScored(r.value == 0 ? Goal::Left : Goal::Right);
                else
                    out.foulCommitted(r.value);
            }
            stats.ticked(world);
        }
        benchmark::DoNotOptimize(stats.finish());
    }
    state.counters["x_real_time"] =
        benchmark::Counter(kMatchSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StatsOf60s)->Unit(benchmark::kMillisecond);

void BM_Match60s(benchmark::State& state) {
    const bool withStats = state.range(0) != 0;
    for (auto _ : state) {
        fixed::Chasers chasers;
        fixed::Walkers walkers;
        StatsObserver stats;
        benchmark::DoNotOptimize(playMatch({&chasers, &walkers}, kTicks, true, MatchClockSetting{}, 1, {},
                                           withStats ? &stats : nullptr));
    }
    state.counters["x_real_time"] =
        benchmark::Counter(kMatchSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Match60s)->ArgName("stats")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
