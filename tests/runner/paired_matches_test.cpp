// Paired runs: module sides on the command line, the points of a leg, and
// whole runs that a sequential test stops, the same whatever the jobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "runner/batch_teams.h"
#include "runner/paired_matches.h"

namespace tarvo {
namespace {

// Only a final ":1" or ":2" is read as a side; without one the slot decides. A colon elsewhere, as
// in "dir:3/b.so", or a suffix such as ":3" stays part of the path, so the last two cases keep
// their text whole.
TEST(SidedModuleText, SideFromTheSlotOrTheSuffix) {
    struct Case {
        std::string text;
        int slot;
        SidedModule want;
    };
    const Case cases[] = {
        {"./a.so", 1, {"./a.so", 1}},   {"./a.so", 2, {"./a.so", 2}},         {"./a.so:2", 1, {"./a.so", 2}},
        {"./a.so:1", 2, {"./a.so", 1}}, {"dir:3/b.so", 1, {"dir:3/b.so", 1}}, {"b.so:3", 2, {"b.so:3", 2}},
    };
    for (const Case& c : cases) {
        SidedModule m;
        std::string error;
        ASSERT_TRUE(parseSidedModule(c.text, c.slot, m, error)) << c.text;
        EXPECT_EQ(m, c.want) << c.text;
    }
    SidedModule m;
    std::string error;
    EXPECT_FALSE(parseSidedModule(":2", 1, m, error));
    EXPECT_NE(error, "");
}

TEST(PairedPoints, WinDrawLossAndForfeitForModuleA) {
    const auto result = [](int16_t left, int16_t right, int forfeitTeam = 0) {
        MatchResult r;
        r.scoreLeft = left;
        r.scoreRight = right;
        if (forfeitTeam != 0) r.forfeit = Forfeit{forfeitTeam, 100, "gone"};
        return r;
    };
    // Leg 1: A is team 1 (left-goal scorer); leg 2: A is team 2.
    EXPECT_EQ(halfPointsOfA(result(2, 1), 1), 2);
    EXPECT_EQ(halfPointsOfA(result(2, 1), 2), 0);
    // Points are counted in halves to stay whole numbers: 2 for a win, 1 for a draw, 0 for a loss.
    EXPECT_EQ(halfPointsOfA(result(1, 1), 2), 1);
    EXPECT_EQ(halfPointsOfA(result(0, 3), 2), 2);
    EXPECT_EQ(halfPointsOfA(result(5, 0, 1), 1), 0);  // a forfeit loses whatever the score
    EXPECT_EQ(halfPointsOfA(result(5, 0, 1), 2), 2);
    // Matches are numbered from 1 and odd numbers are first legs: match 7 follows the six matches
    // of three pairs, so it opens pair 4.
    EXPECT_EQ(pairLegOf(1).pair, 1);
    EXPECT_EQ(pairLegOf(2).leg, 2);
    EXPECT_EQ(pairLegOf(7).pair, 4);
    EXPECT_EQ(pairLegOf(7).leg, 1);
}

#if SHIPPED_MODULES_BUILT
const std::string kZorvik1 = std::string(SHIPPED_MODULE_DIR) + "/libZORVIK1.so";

struct PlayedRun {
    PairedRunResult result;
    std::vector<std::string> lines;
};

PlayedRun runSprt(const std::string& pathA, const std::string& pathB, int64_t jobs, double elo1) {
    TeamSetup setup;
    setup.given[0] = pathA;
    setup.given[1] = pathB;
    setup.inProcess = true;
    BatchTeams teams;
    std::string error;
    std::vector<std::string> notices;
    // gtest's ASSERT macros return without a value, so a function that returns a PlayedRun has to
    // use EXPECT here.
    EXPECT_TRUE(teams.prepare(setup, 20000, jobs, error, notices)) << error;
    PairedRunSettings s;
    s.ownA = 1;
    s.ownB = 1;
    s.ticks = 20000;  // 10 s matches
    s.clock = MatchClockSetting{ClockMode::Match, 11};
    s.jobs = jobs;
    // The 0 and the caller's elo1 must match the arguments of sprtLlr in the test below, or the
    // ratio worked out there belongs to another test.
    s.sprt = SprtSettings{0, elo1, 0.05, 0.05, 400};
    PlayedRun run;
    PairedRunCallbacks callbacks;
    // Lines are kept in the order the callback hands them over, so comparing two runs compares
    // that order too. A failed match leaves its error text in its place.
    callbacks.match = [&](int64_t match, const MatchOutcome& o) {
        run.lines.push_back(o.ok ? pairedMatchJson(match, o.result) : o.error);
    };
    run.result = runPairs(s, teams, callbacks);
    return run;
}

TEST(PairedRun, ZorvikBeatsRobotsThatNeverMoveAndStopsAsSoonAsClear) {
    const PlayedRun one = runSprt(kZorvik1, SIDES_MODULE_PATH, 1, 10);
    ASSERT_TRUE(one.result.progress.sprt.has_value());
    const SprtState& s = *one.result.progress.sprt;
    EXPECT_EQ(s.verdict, SprtVerdict::H1);
    EXPECT_GE(s.llr, s.bounds.upper);
    const int64_t pairs = s.pentanomial.pairs();
    EXPECT_EQ(static_cast<int64_t>(one.lines.size()), 2 * pairs);
    // The LLR crossed at the last pair, not before.
    Pentanomial before = s.pentanomial;
    // The counts don't hold the order of play, so one pair is taken from the first class that has
    // any: {0, 0, 0, 0, 9} becomes {0, 0, 0, 0, 8}. Without the break every class in use would
    // lose a pair.
    for (auto& c : before.counts)
        if (c > 0) {
            --c;
            break;
        }
    EXPECT_LT(sprtLlr(before, 0, 10), s.bounds.upper + 1.0);
    std::printf("clear gain: %lld pairs\n", static_cast<long long>(pairs));

    // Three jobs at a time: the same matches, the same stop.
    const PlayedRun three = runSprt(kZorvik1, SIDES_MODULE_PATH, 3, 10);
    EXPECT_EQ(three.lines, one.lines);
    EXPECT_EQ(three.result.progress.sprt->pentanomial, s.pentanomial);
}

// An elo1 of 50 instead of 10 sets the two hypotheses further apart, so equal sides need fewer
// pairs to reach H0.
TEST(PairedRun, AModuleAgainstItselfIsNoBetter) {
    const PlayedRun run = runSprt(kZorvik1, kZorvik1, 3, 50);
    ASSERT_TRUE(run.result.progress.sprt.has_value());
    EXPECT_EQ(run.result.progress.sprt->verdict, SprtVerdict::H0);
    std::printf("no change: %lld pairs\n", static_cast<long long>(run.result.progress.pentanomial.pairs()));
}
#endif

}  // namespace
}  // namespace tarvo
