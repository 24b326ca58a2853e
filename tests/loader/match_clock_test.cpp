// The match clock: the start time a seed and a match number give, how it
// advances with the match, and the team wrapper that serves it before each
// call.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "loader/clocked_team.h"
#include "loader/host_clock.h"
#include "loader/match_clock.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world.h"

namespace tarvo {
namespace {

// Other programs reproduce the start times from the documented mix; these
// values were computed apart from this code, so the formula cannot drift.
TEST(MatchClockTest, StartTimesFollowTheDocumentedMix) {
    struct Case {
        uint64_t seed;
        int64_t match;
        int32_t start;
    };
    const Case cases[] = {
        {0, 1, 4022465},
        {42, 1, 1056316},
        {42, 2, 4988024},
        {12345, 3, 3535331},
        {4294967295u, 1000000, 3794943},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", match " << c.match);
        EXPECT_EQ(matchStartTimeOfDay(c.seed, c.match), c.start);
    }
}

TEST(MatchClockTest, OneHundredthPerTenMillisecondsWrappingAtMidnight) {
    EXPECT_EQ(matchTimeOfDay(1000, 0), 1000);
    EXPECT_EQ(matchTimeOfDay(1000, 9), 1000);
    EXPECT_EQ(matchTimeOfDay(1000, 10), 1001);
    EXPECT_EQ(matchTimeOfDay(1000, 600000), 61000);  // 600 s later
    EXPECT_EQ(matchTimeOfDay(kHundredthsPerDay - 1, 10), 0);
    EXPECT_EQ(matchTimeOfDay(0, INT32_MAX), INT32_MAX / 10 % kHundredthsPerDay);
}

TEST(MatchClockTest, ModesByName) {
    EXPECT_EQ(clockModeFromName("wall"), ClockMode::Wall);
    EXPECT_EQ(clockModeFromName("match"), ClockMode::Match);
    EXPECT_EQ(clockModeFromName("Match"), std::nullopt);
    EXPECT_STREQ(clockModeName(ClockMode::Match), "match");
    EXPECT_STREQ(clockModeName(ClockMode::Wall), "wall");
    EXPECT_LE(seedFromWallClock(), kMaxSeed);
}

// A team that notes what time of day its module would read at each call.
class ClockReader : public Team {
public:
    std::vector<std::optional<int32_t>> seen;
    void place(const World&, int16_t, TeamPlacements&) override { seen.push_back(hostTimeOfDay()); }
    void decide(const World&, const Decision&, TeamAnswers&) override { seen.push_back(hostTimeOfDay()); }
};

TEST(MatchClockTest, AClockedTeamServesTheMatchTimeBeforeEveryCall) {
    ClockReader one, two;
    ClockedTeams clocked(Teams{&one, &two}, 5000);
    World world = makeInitialWorld();
    Readouts quiet;
    setHostWallClock();
    kickOff(world, clocked.teams, quiet);  // clock 0
    for (int t = 0; t < 300; ++t) tick(world, clocked.teams, quiet);
    // Decision cycles come on ticks 100, 200, 300: the clock then reads 49, 99, 149 ms.
    const std::vector<std::optional<int32_t>> want = {5000, 5004, 5009, 5014};
    EXPECT_EQ(one.seen, want);
    EXPECT_EQ(two.seen, want);
    setHostWallClock();
    EXPECT_EQ(hostTimeOfDay(), std::nullopt);
}

}  // namespace
}  // namespace tarvo
