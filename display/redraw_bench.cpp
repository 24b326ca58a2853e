// What one animation step of the field view costs on a full-HD image: every
// body moved by a few units, drawn at its new place and erased at its old one.
#include <benchmark/benchmark.h>

#include "display/field_view.h"
#include "display/robot_outline.h"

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

}  // namespace

BENCHMARK_MAIN();
