// What one animation step of the field view costs on a full-HD image: every
// body moved by a few units, drawn at its new place and erased at its old one.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>
#include <memory>

#include "display/drawing/field_view.h"
#include "display/drawing/robot_outline.h"
#include "display/play/replay_session.h"
#include "loader/module_loader.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/contract_team.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace {

using tarvo::World;

World movingWorld() {
    World world = tarvo::makeInitialWorld();
    const int16_t xs[] = {300, 500, 700, 650, 800, 1000, 1100};
    for (int i = -3; i <= 3; ++i) {
        world.bodies[i].x = xs[i + 3];
        world.bodies[i].y = static_cast<int16_t>(200 + 80 * (i + 3));
        world.bodies[i].heading = static_cast<int16_t>(17 * i);
    }
    return world;
}

// All seven bodies step 5 units right and 3 down (or back) on every redraw.
void BM_RedrawSevenMovedBodies(benchmark::State& state) {
    tarvo::FieldView view;
    view.resizeImage({1920, 1050});
    World world = movingWorld();
    view.drawField(world, {1920, 1080});
    int direction = 1;
    int steps = 0;
    for (auto _ : state) {
        for (int i = -3; i <= 3; ++i) {
            world.bodies[i].x = static_cast<int16_t>(world.bodies[i].x + 5 * direction);
            world.bodies[i].y = static_cast<int16_t>(world.bodies[i].y + 3 * direction);
        }
        view.redrawMovedBodies(world);
        if (++steps == 40) {
            steps = 0;
            direction = -direction;
        }
    }
    benchmark::DoNotOptimize(view.image().constBits());
    if (view.takeChangedRegion().isEmpty()) state.SkipWithError("nothing drawn");
}
BENCHMARK(BM_RedrawSevenMovedBodies);

void BM_RobotOutline(benchmark::State& state) {
    int16_t x = 100;
    for (auto _ : state) {
        auto corners = tarvo::robotOutline(x, 450, 33, 37);
        benchmark::DoNotOptimize(corners);
        x = static_cast<int16_t>(x == 1200 ? 100 : x + 1);
    }
}
BENCHMARK(BM_RobotOutline);

void BM_DrawField(benchmark::State& state) {
    tarvo::FieldView view;
    view.resizeImage({1920, 1050});
    const World world = movingWorld();
    for (auto _ : state) view.drawField(world, {1920, 1080});
    benchmark::DoNotOptimize(view.image().constBits());
}
BENCHMARK(BM_DrawField);

// A seek in the replay viewer: a 600 s match of the shipped modules,
// recorded, opened, then seeks to ticks all over it (forward and back), each
// followed by the one redraw the viewer makes.
void BM_ReplaySeek600s(benchmark::State& state) {
    tarvo::BoundModules modules;
    std::string error;
    if (!tarvo::bindTeams("", "", modules, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    tarvo::ContractTeams inner(modules.team1, modules.team2);
    tarvo::MemoryRecordSink memory{tarvo::RecordHeader{}};
    tarvo::RecordWriter writer(memory);
    World world = tarvo::makeInitialWorld();
    tarvo::Readouts quiet;
    const tarvo::Teams teams = writer.teams(inner);
    tarvo::Readouts& out = writer.readouts(quiet, world);
    writer.pressed(tarvo::Control::KickOff, world);
    tarvo::kickOff(world, teams, out);
    while (world.ticks < 1'200'000) {
        tarvo::tick(world, teams, out);
        writer.ticked(world);
    }
    if (!writer.finish(world, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    World shown;
    auto session = tarvo::ReplaySession::load(memory.record(), "bench", shown, error);
    if (!session) {
        state.SkipWithError(error.c_str());
        return;
    }
    tarvo::FieldView view;
    view.resizeImage({1920, 1050});
    view.drawField(shown, {1920, 1080});
    tarvo::PanelTracker panel;
    session->setReadouts(&panel);
    uint64_t x = 88172645463325252ull;
    for (auto _ : state) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        session->seek(static_cast<int64_t>(x % 1'200'001));
        view.redrawMovedBodies(shown);
    }
    benchmark::DoNotOptimize(shown.ticks);
}
BENCHMARK(BM_ReplaySeek600s)->Unit(benchmark::kMillisecond);

}  // namespace

// The legend's text needs the toolkit's fonts: an application on the
// offscreen platform, no display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
