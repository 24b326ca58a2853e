// A module on the side it was not written for, in the windows: it sees the
// field turned half round, and what it draws there is shown where it meant
// it on the real field.
#include <gtest/gtest.h>

#include <QApplication>

#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "loader/host_debug.h"
#include "loader/sided_team.h"
#include "simulation/contract_team.h"
#include "tests/display/fake_pace_clock.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// A team-1 module: its robots apart in its own half, standing still, each
// marking where it sees itself and drawing a line from there to the ball.
extern "C" void placeInOwnHalf(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    *x = static_cast<int16_t>(850 + 100 * robot);
    *y = static_cast<int16_t>(200 + 200 * robot);
    *heading = 0;
}
extern "C" void markSelf(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
    const BodyView& me = view[robot + 3];
    const BodyView& ball = view[3];
    tarvo_host_debug_dot("self", 0x00FF00, me.x, me.y);
    tarvo_host_debug_line("to ball", 0xFF0000, me.x, me.y, ball.x, ball.y);
}

TEST(ModuleOnTheOtherSide, DrawsOnTheRealFieldWhereItMeant) {
    FakeClock clock;
    World world;
    const StrategyModule module{placeInOwnHalf, markSelf};
    ContractTeams modules(module, module);
    SidedTeams sided(modules, 1, 1);  // the same team-1 module on both sides
    ASSERT_TRUE(sided.two->mirrored());
    TForm1 form1(world, sided.teams, clock);
    TForm2 form2(form1);
    form1.attachPanel(&form2);
    form1.setMirroredDrawings(false, true);
    form1.show();
    QApplication::processEvents();
    form1.kickOffMatch();
    // The ball off the centre spot, where the half turn would not move it.
    world.bodies[kBall].x = 500;
    world.bodies[kBall].y = 150;
    world.bodies[kBall].vx = world.bodies[kBall].vy = 0;
    form1.stepForward(150);  // past the first decision cycle
    ASSERT_EQ(world.worldView[kBall].x, 500);

    // Team 2 stands in the other half, turned half round about the centre spot.
    for (int robot = 1; robot <= 3; ++robot) {
        EXPECT_EQ(world.worldView[robot].x, 850 + 100 * robot);
        EXPECT_EQ(world.worldView[-robot].x, 1300 - world.worldView[robot].x);
        EXPECT_EQ(world.worldView[-robot].y, 900 - world.worldView[robot].y);
    }
    // Each team's marks are on its own robots, and each line ends on the ball.
    for (int team = 1; team <= 2; ++team) {
        SCOPED_TRACE(team);
        const DebugFrame* frame = form1.player().source().drawingAt(team);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->shapes.size(), 6u);
        for (int robot = 1; robot <= 3; ++robot) {
            const BodyView& me = world.worldView[team == 1 ? robot : -robot];
            const DebugShape& dot = frame->shapes[2 * (robot - 1)];
            const DebugShape& line = frame->shapes[2 * (robot - 1) + 1];
            EXPECT_EQ(dot.x, me.x);
            EXPECT_EQ(dot.y, me.y);
            EXPECT_EQ(line.x, me.x);
            EXPECT_EQ(line.y, me.y);
            EXPECT_EQ(line.x2, world.worldView[kBall].x);
            EXPECT_EQ(line.y2, world.worldView[kBall].y);
        }
    }
}

}  // namespace
}  // namespace tarvo
