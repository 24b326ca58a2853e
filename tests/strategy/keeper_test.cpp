// Both goalkeepers: the crossing point of the ball's path with the keeper's
// front line, its limits to the goal mouth, and the speed toward it.
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "random_generator.h"
#include "team1_strategy.h"
#include "team2_strategy.h"
#include "world_view_builder.h"

namespace tarvo::testing {
namespace {

// One row of a keeper table. The expected speed carries only the side of the target: 1000 toward
// larger y, -1000 toward smaller y, 0 when ky equals the target.
struct KeeperCase {
    const char* what;
    int16_t ballHeading, bx, by;  // degrees, field units
    int16_t kx, ky;               // the keeper's centre
    int16_t speed;                // expected, 1/2000 unit per tick
};

// The ball is given a velocity that matches its heading's side; the keepers
// read only the heading.
WorldViewBuilder keeperWorld(int keeperEntry, const KeeperCase& c) {
    WorldViewBuilder w;
    w.ball(c.ballHeading, c.bx, c.by, 100, 0).body(keeperEntry, 90, c.kx, c.ky);
    return w;
}

// Runs the half-open range [begin, end), each case in a fresh world. The robot number is always 1,
// so keeperEntry has to be the snapshot entry of robot 1 of the team that decideFn plays. As
// decide() presets the outputs, a turn still equal to kUnwritten shows that a driving keeper
// leaves that output alone.
void expectKeeperCases(TarvoAcaoroboFn decideFn, int keeperEntry, const KeeperCase* begin,
                       const KeeperCase* end) {
    for (const KeeperCase* c = begin; c != end; ++c) {
        // The checks below don't stop at a failure, so this label tells which row of the table
        // failed.
        SCOPED_TRACE(c->what);
        const Decision d = decide(decideFn, 1, keeperWorld(keeperEntry, *c));
        EXPECT_EQ(d.action, ACTION_DRIVE);
        EXPECT_EQ(d.speed, c->speed);
        EXPECT_EQ(d.turn, kUnwritten);
    }
}

// The target is by + tan(heading) * (1223 - bx), rounded to the nearest unit and limited to
// 300..600; 1223 is the keeper's x of 1260 less 37. From heading 90 on, either way round, there is
// no crossing to use and the target is the middle, 450: heading 91 with the keeper at 300 gives
// 1000.
TEST(Team1Keeper, SlidesTowardTheCrossingInsideTheMouth) {
    // A speed shows only on which side the target lies, so a row with speed 0 pins its exact value
    // and a neighbour one unit off catches a shifted one. At heading 89 the crossing is about 450
    // + 57.29 * 1123 = 64786, more than an int16_t holds: narrowed before the limit, it would wrap
    // to about -750 and end at 300 instead of 600.
    const KeeperCase cases[] = {
        {"heading 0 at y 500: target 500, keeper below", 0, 650, 500, 1260, 450, 1000},
        {"heading 0 at y 500: keeper on target", 0, 650, 500, 1260, 500, 0},
        {"heading 0 at y 500: keeper above", 0, 650, 500, 1260, 520, -1000},
        // 450 + tan 10 deg * (1223 - 650) = 551.04 -> 551
        {"heading 10: target 551, keeper on it", 10, 650, 450, 1260, 551, 0},
        {"heading 10: target 551, keeper one short", 10, 650, 450, 1260, 550, 1000},
        // 300 + tan 20 deg * 573 = 508.55: rounds to 509, not 508
        {"heading 20: target rounds up to 509", 20, 650, 300, 1260, 509, 0},
        {"heading 20: 508 is below the target", 20, 650, 300, 1260, 508, 1000},
        // -10 deg mirrors 10 deg: 450 - 101.04 = 348.96 -> 349
        {"heading -10: target 349", -10, 650, 450, 1260, 349, 0},
        {"heading 89 far away: target clamped to 600", 89, 100, 450, 1260, 600, 0},
        {"heading 89: keeper at 599 goes to 600", 89, 100, 450, 1260, 599, 1000},
        {"heading 89: keeper at 601 goes back", 89, 100, 450, 1260, 601, -1000},
        {"heading -89 far away: target clamped to 300", -89, 100, 450, 1260, 300, 0},
        {"heading -89: keeper at 301 goes to 300", -89, 100, 450, 1260, 301, -1000},
        {"heading 90: middle of the goal", 90, 650, 100, 1260, 450, 0},
        {"heading -90: middle of the goal", -90, 650, 100, 1260, 460, -1000},
        {"heading 270: middle of the goal", 270, 650, 800, 1260, 440, 1000},
        {"heading 180: ball going away", 180, 650, 800, 1260, 450, 0},
        {"heading 91: ball going away", 91, 650, 800, 1260, 300, 1000},
    };
    expectKeeperCases(&team1::decideAction, TARVO_TEAM1_BODY(1), std::begin(cases), std::end(cases));
}

// With zero velocity and heading 270 the target is 450, whatever the ball's y of 200; the keeper
// at 700 has to come back, hence -1000.
TEST(Team1Keeper, BallAtRestSendsItToTheMiddle) {
    WorldViewBuilder w;
    w.ball(270, 900, 200, 0, 0).body(TARVO_TEAM1_BODY(1), 90, 1260, 700);
    const Decision d = decide(&team1::decideAction, 1, w);
    EXPECT_EQ(d.action, ACTION_DRIVE);
    EXPECT_EQ(d.speed, -1000);
    EXPECT_EQ(d.turn, kUnwritten);
}

// Differs from team 1 in two ways. The target, by + tan(heading) * (77 - bx), is truncated instead
// of rounded, so 508.55 gives 508. For headings not strictly between 90 and 270 the keeper gets
// speed 0 wherever it stands, instead of going to the middle.
TEST(Team2Keeper, SlidesTowardTheTruncatedCrossingInsideTheMouth) {
    // Truncation makes heading 180 delicate: a crossing a hair below 450 would become 449, and the
    // keeper at 450 would get -1000 instead of 0.
    const KeeperCase cases[] = {
        // Heading 180: the crossing is exactly the ball's y, not one below it.
        {"heading 180 at y 450: keeper on target", 180, 650, 450, 40, 450, 0},
        {"heading 180 at y 450: keeper one below", 180, 650, 450, 40, 449, 1000},
        {"heading 180 at y 450: keeper one above", 180, 650, 450, 40, 451, -1000},
        {"heading 180 at y 333: keeper on target", 180, 1200, 333, 40, 333, 0},
        {"heading 180 at y 100: clamped to 300", 180, 650, 100, 40, 300, 0},
        {"heading 180 at y 800: clamped to 600", 180, 650, 800, 40, 600, 0},
        // 300 + tan(160 deg) * (40 - 650 + 37) = 508.55: truncates to 508
        {"heading 160: target truncates to 508", 160, 650, 300, 40, 508, 0},
        {"heading 160: 509 is above the target", 160, 650, 300, 40, 509, -1000},
        // 450 + 101.04 = 551.04 -> 551
        {"heading 170: target 551", 170, 650, 450, 40, 551, 0},
        {"heading 91 far away: clamped to 600", 91, 1200, 450, 40, 600, 0},
        {"heading 91: keeper at 601", 91, 1200, 450, 40, 601, -1000},
        {"heading 91: keeper at 599", 91, 1200, 450, 40, 599, 1000},
        {"heading 269 far away: clamped to 300", 269, 1200, 450, 40, 300, 0},
        {"heading 269: keeper at 450 backs up", 269, 1200, 450, 40, 450, -1000},
        {"heading 90: stands still", 90, 650, 450, 40, 300, 0},
        {"heading 270: stands still", 270, 650, 450, 40, 600, 0},
        // Away from the mouth's ends, so that a limit taken as >= 90 or <= 270
        // (a crossing far outside, clamped to 300 or 600) would move the keeper.
        {"heading 90, keeper mid-goal: stands still", 90, 650, 450, 40, 450, 0},
        {"heading 270, keeper mid-goal: stands still", 270, 650, 450, 40, 450, 0},
        {"heading 90, keeper at 350: stands still", 90, 1200, 700, 40, 350, 0},
        {"heading 270, keeper at 550: stands still", 270, 1200, 200, 40, 550, 0},
        {"heading 0: stands still", 0, 650, 450, 40, 500, 0},
        {"heading -89: stands still", -89, 650, 450, 40, 500, 0},
    };
    expectKeeperCases(&team2::decideAction, TARVO_TEAM2_BODY(1), std::begin(cases), std::end(cases));
}

// Robots 2 and 3 are left out because they draw after the reseed, which moves the seed on. Robot 1
// is in the list, so the test also shows that the keeper draws nothing: one draw would turn
// 457116973 into 3698226658.
TEST(Team2Keeper, ReseedsFromTheClockOnEveryCallWhateverTheRobot) {
    setFakeTimeOfDay(timeOfDay(13, 45, 27, 63));
    for (int16_t robot : {int16_t{1}, int16_t{4}, int16_t{0}, int16_t{-1}}) {
        SCOPED_TRACE(::testing::Message() << "robot " << robot);
        // Set anew for each robot; otherwise the seed left by the previous pass would satisfy the
        // check even if this call didn't reseed.
        randomSeed = 0xDEADBEEFu;
        WorldViewBuilder w;
        w.ball(180, 650, 450, -100, 0).body(TARVO_TEAM2_BODY(1), 90, 40, 450);
        decide(&team2::decideAction, robot, w);
        EXPECT_EQ(randomSeed, 457116973u);
    }
}

// Only 1 to 3 are players for this strategy. Any other number has to leave all three outputs as
// the caller set them, the action included.
TEST(Team2Keeper, OtherRobotNumbersWriteNothing) {
    for (int16_t robot : {int16_t{0}, int16_t{4}, int16_t{-1}}) {
        SCOPED_TRACE(::testing::Message() << "robot " << robot);
        WorldViewBuilder w;
        const Decision d = decide(&team2::decideAction, robot, w);
        EXPECT_EQ(d.action, kUnwritten);
        EXPECT_EQ(d.speed, kUnwritten);
        EXPECT_EQ(d.turn, kUnwritten);
    }
}

}  // namespace
}  // namespace tarvo::testing
