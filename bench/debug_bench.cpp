// What the debug channel costs a match: a 60 s match of the tests' fixed
// teams played plainly (0), through the channel with nobody drawing (1), and
// with team 2 drawing 100 shapes and a text every decision cycle (64 shapes
// taken, as the cap allows, the rest counted): the frames counted, as
// tarvo-match does (2), or every frame kept, as an overlay does (3).
#include <benchmark/benchmark.h>

#include "fixed_teams.h"  // the tests' deterministic teams (tests/support)
#include "loader/host_debug.h"
#include "runner/debug_observer.h"
#include "runner/match_play.h"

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

}  // namespace
