// Tests of a module's behaviour: a JSON file (docs/workbench.md) names a
// scenario, the two modules, a time limit and expectations that are judged
// as the match runs ("the ball enters the left goal within 2 s", "robot 1 of
// team 1 stays within 200 of the right goal"). Each test is one match by the
// match recipe, so it plays exactly: the same file gives the same verdict at
// the same tick, and its record re-plays to that tick.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/debug_team.h"
#include "record/scenario.h"
#include "runner/match_play.h"

namespace tarvo {

constexpr int kBehaviourTestFormatVersion = 1;

enum class ExpectKind {
    Goal,            // the ball enters `goal` within `withinTicks`
    NoGoal,          // the ball never enters `goal` (or either)
    FirstTouch,      // the first robot to touch the ball is `body` (or one of `team`)
    Touch,           // `body` (or one of `team`) touches the ball within `withinTicks`
    StaysIn,         // `body` stays within the box at every tick
    BallLeaves,      // the ball's centre leaves the box within `withinTicks`
    NoFoul,          // `team` (0: either) commits no goal-area foul
    KeeperDistance,  // `body` stays within `max` of the middle of `goal`'s mouth
    ValueStays,      // every value `name` of `team`'s module is within `range` (and one is given)
    ValueReaches,    // a value `name` of `team`'s module is within `range` within `withinTicks`
};

struct Expectation {
    ExpectKind kind = ExpectKind::Goal;
    std::string text;  // as the file says it, for reports
    int goal = 0;      // 1 left, 2 right, 0 either
    int team = 0;      // 1, 2; 0 either
    int body = 0;      // a robot's body index (team 1: 1..3, team 2: -1..-3); 0 any of `team`
    int64_t withinTicks = 0;
    std::array<int, 4> box{0, 0, 0, 0};  // x low, x high, y low, y high
    int64_t max = 0;
    std::string name;                   // a value's name, as the module gives it (tarvo_host_debug_value)
    std::array<double, 2> range{0, 0};  // low, high, both included
};

struct BehaviourTest {
    std::string file;  // as given
    std::string name;  // the file's "name", or the file's name without ".test.json" (or ".json")
    Scenario scenario;
    std::string modules[2];  // team 1's, team 2's; empty: the shipped one
    int own[2] = {1, 2};     // the sides they were written for
    int64_t ticks = 0;
    uint64_t seed = 0;
    std::vector<Expectation> expectations;
};

// Reads a test file; module and scenario paths are taken from its folder.
// False with one line: the file and what is wrong in it.
bool readBehaviourTest(const std::string& path, BehaviourTest& test, std::string& error);

struct TestVerdict {
    bool passed = false;
    int64_t tick = 0;    // where it was decided (the first failure's; the last pass)
    std::string reason;  // why it failed, or what passed
};

// Watches a match for a test's expectations, outside the recipe's own
// observers (it passes every hook on to `inner` first). It hears what the
// modules draw too (MatchRecipe::watchDrawings), for the values they give.
class ExpectationWatch final : public MatchObserver, public DebugListener {
public:
    ExpectationWatch(const BehaviourTest& test, MatchObserver* inner);
    ~ExpectationWatch() override;
    void begin(const World& world, Teams& teams, Readouts*& out) override;
    void starting(const World& world, bool kickOff) override;
    void ticked(const World& world) override;
    void finished(const World& world) override;
    void drawn(DebugFrame frame) override;
    // Once the match is over; a forfeit fails the test at its tick.
    TestVerdict verdict(const MatchResult& result) const;

private:
    class Events;
    struct State {
        bool decided = false;
        bool passed = false;
        int64_t tick = 0;
        std::string reason;
    };
    void judge(const World& world);
    void decide(std::size_t i, bool passed, int64_t tick, std::string reason);

    const BehaviourTest& test_;
    MatchObserver* inner_;
    std::unique_ptr<Events> events_;
    std::vector<State> states_;
    // The values given since the last tick was judged: team, name, value.
    struct Given {
        int team;
        std::string name;
        double value;
    };
    std::vector<Given> given_;
    std::vector<bool> seen_;  // a value of each expectation's name was given
};

// tarvo-match --test FILE...: every test in a match process of its own,
// `jobs` at once, one line each (PASS/FAIL, name, tick, reason), JUnit XML
// into `junitPath` if given, and the record of every failing test kept in
// `recordDir` as NAME.tarvo. Returns the exit code: 0 when all pass, 1
// otherwise (and for a file that cannot be read).
struct TestCommand {
    std::vector<std::string> files;
    int64_t jobs = 1;
    std::string junitPath;
    std::string recordDir;
    bool inProcess = false;
    int64_t budgetMs = kDefaultBudgetMs;
    int64_t hardLimitMs = kDefaultHardLimitMs;
    bool requireSandbox = false;
    int stopFd = -1;
};
int runBehaviourTests(const TestCommand& command);

// The JUnit XML of a run: one test case a file.
std::string junitXml(const std::vector<BehaviourTest>& tests, const std::vector<TestVerdict>& verdicts);

}  // namespace tarvo
