// A batch's totals against its own per-match lines: the summary the runner
// prints after a batch must say what its match lines add up to, team by
// team, and the progress the pool reports must reach the whole batch.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "tests/support/run_program.h"
#include "runner/match_play.h"
#include "runner/match_pool.h"
#include "simulation/contract_team.h"

namespace tarvo {
namespace {

using json = nlohmann::json;

// What the per-match JSON lines say, counted per team.
struct Tally {
    int64_t played = 0, forfeits = 0;
    int64_t wins[2] = {0, 0}, draws = 0;
    int64_t goals[2] = {0, 0}, fouls[2] = {0, 0}, ownGoals[2] = {0, 0};
};

Tally tallyLines(const std::vector<std::string>& lines) {
    Tally t;
    for (const std::string& line : lines) {
        const json m = json::parse(line);
        ++t.played;
        const int left = m["score_left"], right = m["score_right"];
        t.goals[0] += left;  // the left goal is team 2's: team 1 scores there
        t.goals[1] += right;
        if (m.contains("forfeit")) {
            ++t.forfeits;
            ++t.wins[m["forfeit"]["team"] == 1 ? 1 : 0];
        } else if (left != right) {
            ++t.wins[left > right ? 0 : 1];
        } else {
            ++t.draws;
        }
        for (const json& f : m["fouls"]) ++t.fouls[f["team"] == 1 ? 0 : 1];
        for (const json& g : m["goals"])
            if (g["own_goal"] == true) ++t.ownGoals[g["team"] == 1 ? 0 : 1];
    }
    return t;
}

std::string mean(int64_t total, int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(total) / static_cast<double>(n));
    return text;
}

// The summary lines the tally calls for, checked one by one against the
// runner's own.
void expectSummaryOf(const Tally& t, const std::string& summary) {
    const auto out = lines(summary);
    ASSERT_GE(out.size(), 6u) << summary;
    std::string head = std::to_string(t.played) + " matches played";
    if (t.forfeits > 0)
        head += ", " + std::to_string(t.forfeits) + (t.forfeits == 1 ? " forfeit" : " forfeits");
    EXPECT_EQ(out[0], head);
    for (int team = 0; team < 2; ++team) {
        const std::regex side("team " + std::to_string(team + 1) +
                              " \\(.+\\): (\\d+) wins?, (\\d+) draws?, (\\d+) loss(es)?, "
                              "(\\d+\\.\\d\\d) goals a match");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(out[1 + team], m, side)) << out[1 + team];
        EXPECT_EQ(std::stoll(m[1]), t.wins[team]) << out[1 + team];
        EXPECT_EQ(std::stoll(m[2]), t.draws) << out[1 + team];
        EXPECT_EQ(std::stoll(m[3]), t.wins[1 - team]) << out[1 + team];
        EXPECT_EQ(m[5], mean(t.goals[team], t.played)) << out[1 + team];
    }
    EXPECT_EQ(out[3], "goals a match " + mean(t.goals[0] + t.goals[1], t.played) + ", fouls a match " +
                          mean(t.fouls[0] + t.fouls[1], t.played) + " (team 1 " + mean(t.fouls[0], t.played) +
                          ", team 2 " + mean(t.fouls[1], t.played) + ")");
    EXPECT_EQ(out[4], "own goals " + std::to_string(t.ownGoals[0] + t.ownGoals[1]) + " in all (team 1 " +
                          std::to_string(t.ownGoals[0]) + ", team 2 " + std::to_string(t.ownGoals[1]) + ")");
}

// One-sided batches, where a summary that mixes up the sides or the kinds of
// win shows at once: a chaser against a team that never moves wins every
// match on goals, from either side; a team whose module crashes forfeits
// every match.
TEST(BatchTotalsTest, TheSummaryIsWhatItsMatchLinesAddUpTo) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int winner;  // 1 or 2: who wins every match
        bool forfeits;
    };
    const Case cases[] = {
        {"team 1 scores", {"--team1", CHASER1_PATH, "--team2", PROBE_B_PATH, "--seconds", "20"}, 1, false},
        {"team 2 scores", {"--team1", PROBE_A_PATH, "--team2", CHASER2_PATH, "--seconds", "20"}, 2, false},
        {"team 2 forfeits",
         {"--team1", CHASER1_PATH, "--team2", CRASHING_MODULE_PATH, "--seconds", "5"},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "--matches", "3", "--jobs", "2", "--seed", "5"});
        const ProgramRun run = runMatch(steadyBudget(args));
        ASSERT_EQ(run.status, 0) << run.err;
        const auto out = lines(run.out);
        ASSERT_EQ(out.size(), 3u) << run.out;
        const Tally t = tallyLines(out);
        EXPECT_EQ(t.wins[c.winner - 1], 3);
        EXPECT_EQ(t.forfeits, c.forfeits ? 3 : 0);
        if (!c.forfeits) {
            EXPECT_GT(t.goals[c.winner - 1], 0);
        }
        expectSummaryOf(t, run.err);
    }
}

// The ticks the pool reports played reach the batch's whole length, once
// every match has ended, whether the matches were played or failed.
TEST(BatchTotalsTest, ProgressReachesTheWholeBatch) {
    struct Case {
        const char* what;
        const char* team2;
        bool played;
    };
    const Case cases[] = {{"played", PROBE_B_PATH, true}, {"failed", CRASHING_MODULE_PATH, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoundModules modules;
        std::string error;
        ASSERT_TRUE(bindTeams(CHASER1_PATH, c.team2, modules, error)) << error;
        ContractTeams teams(modules.team1, modules.team2);
        constexpr int64_t kTicks = 3 * kProgressEveryTicks + 5;  // not a whole number of reports
        MatchPool pool(teams, kTicks, true);
        int64_t ended = 0, ok = 0, lastProgress = -1;
        bool afterLast = false;
        const MatchPool::End end = pool.run(
            4, 2,
            [&](int64_t, MatchOutcome o) {
                ++ended;
                ok += o.ok ? 1 : 0;
            },
            [&](int64_t t) {
                EXPECT_GE(t, lastProgress);  // never backwards
                lastProgress = t;
                afterLast = ended == 4;
            });
        EXPECT_EQ(end, MatchPool::End::AllPlayed);
        EXPECT_EQ(ended, 4);
        EXPECT_EQ(ok, c.played ? 4 : 0);
        EXPECT_EQ(lastProgress, 4 * kTicks);
        EXPECT_TRUE(afterLast);
    }
}

}  // namespace
}  // namespace tarvo
