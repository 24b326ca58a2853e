// Every wrapper the runner and the Python package put around a team hands
// on every question: a wrapper that drops decisionDue makes two modules in
// hosts think one after the other, one that drops failedAtNs names the
// wrong team when both fail in one tick.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/clocked_team.h"
#include "loader/debug_team.h"
#include "loader/sided_team.h"
#include "simulation/mirrored_team.h"
#include "simulation/world.h"

namespace tarvo {
namespace {

// Stands in for the wrapped team: it counts the calls that arrive and gives answers a wrapper is
// unlikely to produce by itself, so a question answered by the wrapper instead of passed on shows
// up.
class Probe final : public Team {
public:
    int placed = 0, decided = 0, due = 0;
    void place(const World&, int16_t, TeamPlacements&) override { ++placed; }
    void decide(const World&, const Decision&, TeamAnswers&) override { ++decided; }
    void decisionDue(const World&, const Decision&) override { ++due; }
    // True from the start, so the counts below also require that a wrapper goes on handing calls
    // to a team that has already failed.
    bool failed() const override { return true; }
    std::string failure() const override { return "gone"; }
    int64_t failedAtNs() const override { return 1234; }
    int64_t overruns() const override { return 7; }
};

// The debug wrapper needs a listener; this one drops each frame, as drawings play no part here.
class Quiet final : public DebugListener {
public:
    void drawn(DebugFrame) override {}
};

TEST(TeamWrappers, EveryQuestionReachesTheTeamInside) {
    Quiet quiet;
    struct Wrapper {
        const char* name;
        std::function<std::unique_ptr<Team>(Team*)> wrap;
    };
    // Only wrappers listed here are checked, so a new one needs its own entry. Each takes the bare
    // team pointer and returns the wrapper ready to use.
    const std::vector<Wrapper> wrappers = {
        {"the match clock",
         [](Team* t) {
             return servedClock(t, {ClockMode::Match, 3}, 2);
         }},
        {"the wall clock",
         [](Team* t) {
             return servedClock(t, {ClockMode::Wall, 0}, 1);
         }},
        {"the mirror", [](Team* t) { return std::make_unique<MirroredTeam>(t); }},
        {"the other side",
         [](Team* t) {
             return std::make_unique<SidedTeam>(t, HostSides{1, 2});
         }},
        {"the debug channel", [&quiet](Team* t) { return std::make_unique<DebugTeam>(t, 1, quiet); }},
    };
    const World world = makeInitialWorld();
    for (const Wrapper& w : wrappers) {
        // A fresh probe for each wrapper starts the counts at zero. It lives on the stack and is
        // declared before the wrapper, so it outlives it; the wrapper must not delete it.
        Probe probe;
        const std::unique_ptr<Team> team = w.wrap(&probe);
        TeamPlacements places{};
        TeamAnswers answers{};
        team->place(world, 0, places);
        // Announced before decide, the order in which a team gets to start thinking before its
        // answer is asked for.
        team->decisionDue(world, Decision{});
        team->decide(world, Decision{}, answers);
        // Exactly 1 catches a dropped call, which leaves 0, as well as one handed on twice, which
        // leaves 2.
        EXPECT_EQ(probe.placed, 1) << w.name;
        EXPECT_EQ(probe.due, 1) << w.name;
        EXPECT_EQ(probe.decided, 1) << w.name;
        EXPECT_TRUE(team->failed()) << w.name;
        EXPECT_EQ(team->failure(), "gone") << w.name;
        EXPECT_EQ(team->failedAtNs(), 1234) << w.name;
        // The clock wrappers must pass on the inner team's 7 as well, with nothing of their own
        // added in this short run.
        EXPECT_EQ(team->overruns(), 7) << w.name;
    }
}

}  // namespace
}  // namespace tarvo
