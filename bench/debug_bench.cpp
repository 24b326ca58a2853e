// What the debug channel costs a match: a 60 s match of the tests' fixed
// teams played plainly (0), through the channel with nobody drawing (1), and
// with team 2 drawing 100 shapes and a text every decision cycle (64 shapes
// taken, as the cap allows, the rest counted): the frames counted, as
// tarvo-match does (2), or every frame kept, as an overlay or a record
// does (3). BM_ModuleMatch600s plays a 600 s match the same four ways with
// the tests' chaser modules (team 1 the chaser that draws 100 lines a cycle
// in modes 2 and 3), bound in this process (/0) or each in its module host
// (/1), the hosts started before the clock runs; where the hosts land on the
// machine moves a run by several per cent, so run it with
// --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true.
// bench/debug_channel.sh times whole tarvo-match runs from outside.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "fixed_teams.h"  // the tests' deterministic teams (tests/support)
#include "isolation/isolated_team.h"
#include "loader/host_debug.h"
#include "loader/module_loader.h"
#include "runner/debug_observer.h"
#include "runner/match_play.h"
#include "simulation/contract_team.h"

namespace {

using namespace tarvo;

constexpr int64_t kTicks = 60 * 2000;

// The walkers, drawing through the host's functions as a module would.
class Drawer final : public Team {
public:
    explicit Drawer(int shapes) : shapes_(shapes) {}
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        inner_.place(world, kind, robots);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_.decide(world, previous, answers);
        if (shapes_ == 0) return;
        const BodyView& ball = world.worldView[kBall];
        for (int i = 0; i < shapes_; ++i)
            tarvo_host_debug_line(i % 2 ? "plan" : "ball", 0x00FF00, ball.x, ball.y,
                                  static_cast<int16_t>(ball.x + i), static_cast<int16_t>(ball.y - i));
        tarvo_host_debug_text(1, "walking wherever the generator says");
    }

private:
    fixed::Walkers inner_;
    int shapes_;
};

void BM_Match60s(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        fixed::Chasers chasers;
        Drawer drawer(mode >= 2 ? 100 : 0);
        DebugObserver observer(nullptr, mode == 3);
        benchmark::DoNotOptimize(playMatch({&chasers, &drawer}, kTicks, true, MatchClockSetting{}, 1, {},
                                           mode == 0 ? nullptr : &observer));
    }
}
BENCHMARK(BM_Match60s)->ArgName("mode")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ModuleMatch600s(benchmark::State& state) {
    const bool isolated = state.range(0) == 1;
    const int mode = static_cast<int>(state.range(1));
    const std::string team1 = mode >= 2 ? CHASER1_DRAW100_PATH : CHASER1_PATH;
    BoundModules bound;
    std::string error;
    if (!isolated && !bindTeams(team1, CHASER2_PATH, bound, error)) return state.SkipWithError(error.c_str());
    IsolationSettings settings;
    settings.budgetMs = 1000;  // a busy machine must not drop an answer
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<ContractTeams> inProcess;
        std::optional<IsolatedTeam> one, two;
        Teams teams;
        if (isolated) {
            one.emplace(1, team1, settings);
            two.emplace(2, CHASER2_PATH, settings);
            if (!one->awaitReady() || !two->awaitReady()) return state.SkipWithError("no module host");
            teams = {&*one, &*two};
        } else {
            teams = inProcess.emplace(bound.team1, bound.team2);
        }
        DebugObserver observer(nullptr, mode == 3);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            playMatch(teams, 10 * kTicks, true, MatchClockSetting{}, 1, {}, mode == 0 ? nullptr : &observer));
        state.PauseTiming();
        one.reset();  // the hosts end off the clock
        two.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModuleMatch600s)
    ->ArgNames({"isolated", "mode"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
