// tarvo-match end to end: --stats in a match and in its record's re-play,
// the debug channel's counts, and --rerun against a record (agreeing, one
// changed decision, a crash that comes again at its cycle).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "record/record.h"
#include "record/record_drawings.h"
#include "tests/support/run_program.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test a new directory for its records and removes it afterwards, so that tests running
// at the same time do not meet in the same files.
class InsightProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be an array of its own and not
        // a pointer to the literal.
        char path[] = "/tmp/tarvo-insight-test-XXXXXX";
        // A fatal failure in SetUp keeps the test's body from running without a directory.
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    // Records one match of the two modules and returns its record's path.
    std::string recorded(const std::string& team1, const std::string& team2, const char* seconds,
                         std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--team1", team1, "--team2",  team2,      "--seconds", seconds,
                                         "--seed",  "5",   "--record", at("runs"), "--json"};
        // Options of the caller's own go last, after the common ones.
        args.insert(args.end(), more.begin(), more.end());
        // Runs that play modules in their hosts pass through steadyBudget here; runs with
        // --in-process and plain re-plays do not.
        const ProgramRun r = runMatch(steadyBudget(args));
        // This has to be an EXPECT, because an ASSERT returns without a value and so cannot stand
        // in a function that returns a string. The test goes on after a failure.
        EXPECT_EQ(r.status, 0) << r.err;
        // The path is the same at every call, so a test finishes with one record before it makes
        // the next.
        return at("runs/match-1.tarvo");
    }
    std::string dir_;
};

TEST_F(InsightProgram, StatsComeWithTheMatchAndTheSameFromItsReplayAndChangeNothingElse) {
    const ProgramRun with =
        runMatch(steadyBudget({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "30", "--seed",
                               "5", "--record", at("runs"), "--json", "--stats"}));
    ASSERT_EQ(with.status, 0) << with.err;
    const json played = json::parse(with.out);
    ASSERT_TRUE(played.contains("stats"));
    // 30 seconds at 2000 ticks a second make 60000 ticks.
    EXPECT_EQ(played["stats"]["ticks"], 60000);
    EXPECT_EQ(played["stats"]["teams"][0]["goals"], played["score_left"]);

    // No module is named here: the statistics have to come out of the record alone.
    const ProgramRun again = runMatch({"--replay", at("runs/match-1.tarvo"), "--json", "--stats"});
    ASSERT_EQ(again.status, 0) << again.err;
    json replayed = json::parse(again.out);
    // This key is the one thing a re-play's line may add. Once it is gone the whole objects are
    // compared, so any other difference fails the test.
    replayed.erase("replayed");
    EXPECT_EQ(replayed, played);

    // Without --stats the line is the match's own, as before.
    const ProgramRun without = runMatch(steadyBudget(
        {"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "30", "--seed", "5", "--json"}));
    json plain = played;
    plain.erase("stats");
    // Anything that is not JSON makes parse throw, which fails the test too.
    EXPECT_EQ(json::parse(without.out), plain);

    const ProgramRun batch = runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "5",
                                       "--matches", "2", "--stats", "--in-process"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_NE(batch.out.find(") a match: possession "), std::string::npos) << batch.out;
}

TEST_F(InsightProgram, WhatAModuleDrewIsCountedInItsResultTheSameInAHostAndInProcess) {
    const std::vector<std::string> match = {"--team1", DRAWING_BOT_PATH, "--seconds", "10", "--seed",
                                            "5",       "--json"};
    std::vector<std::string> inProcess = match;
    inProcess.push_back("--in-process");
    const ProgramRun r = runMatch(inProcess);
    ASSERT_EQ(r.status, 0) << r.err;
    const json line = json::parse(r.out);
    ASSERT_TRUE(line.contains("debug")) << r.out;
    // 10 seconds hold 20000 ticks, and a decision cycle comes every 100 ticks: 200 cycles with 5
    // shapes each make 1000.
    EXPECT_EQ(line["debug"][0]["shapes"], 5 * 200);  // five a decision cycle
    EXPECT_GE(line["debug"][0]["texts"], 3 * 200);
    // No module was named for team 2, so nothing is drawn on its side.
    EXPECT_EQ(line["debug"][1]["frames"], 0);
    // This local list hides the fixture's recorded() for the rest of the test.
    std::vector<std::string> recorded = match;
    recorded.insert(recorded.end(), {"--record", at("runs")});
    const ProgramRun hosted = runMatch(steadyBudget(recorded));
    ASSERT_EQ(hosted.status, 0) << hosted.err;
    // Compares the whole line, the debug counts included, so playing in a host may change neither
    // the match nor what was counted.
    EXPECT_EQ(json::parse(hosted.out), line);

    // The record keeps the drawings beside the match: its re-play counts them
    // as the match did, and a viewer reads each cycle's frame from it.
    const ProgramRun again = runMatch({"--replay", at("runs/match-1.tarvo"), "--json"});
    ASSERT_EQ(again.status, 0) << again.err;
    json replayed = json::parse(again.out);
    replayed.erase("replayed");
    EXPECT_EQ(replayed, line);
    Record record;
    std::string error;
    ASSERT_TRUE(readRecord(at("runs/match-1.tarvo"), record, error)) << error;
    const DebugDrawings drawings = drawingsOf(record);
    // Tick 1350 lies between two decision cycles; the frame returned is the one of the latest
    // cycle, at tick 1300.
    const DebugFrame* f = drawings.at(1, 1350);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tick, 1300);
    EXPECT_EQ(f->layers, (std::vector<std::string>{"intent", "ball"}));
    EXPECT_EQ(f->shapes.size(), 5u);
    EXPECT_EQ(f->texts[1].rfind("chaser: ", 0), 0u) << f->texts[1];
    // Its values came from its host with the frame and are kept with it.
    ASSERT_EQ(f->values.size(), 3u);
    EXPECT_EQ(f->values[0].name, "turn 1");
    // A team that drew nothing gives a null pointer, not an empty frame.
    EXPECT_EQ(drawings.at(2, 1350), nullptr);
}

TEST_F(InsightProgram, AModuleThatFloodsTheChannelKeepsItsCapsAndChangesNothing) {
    // Plays the same match with a given team 1 module, so that two results can differ only through
    // that module.
    const auto played = [](const char* module, bool inProcess) {
        std::vector<std::string> args = {"--team1", module,   "--team2", CHASER2_PATH, "--seconds",
                                         "5",       "--seed", "5",       "--json"};
        if (inProcess) args.push_back("--in-process");
        const ProgramRun r = runMatch(inProcess ? args : steadyBudget(args));
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    };
    for (const bool inProcess : {true, false}) {
        SCOPED_TRACE(inProcess ? "in-process" : "in a module host");
        json flooded = played(FLOODING_CHASER1_PATH, inProcess);
        const json drew = flooded["debug"][0];
        EXPECT_EQ(drew["frames"], 100);  // every decision cycle (it draws in ACAOROBO only)
        // 64 shapes are kept in each cycle, so 100 cycles hold 6400 however many were sent.
        EXPECT_EQ(drew["shapes"], 64 * 100);
        // The module sends at least 20000 shapes a cycle, 2000000 in 100 cycles. Less the 6400
        // kept, at least 1993600 must be counted as dropped; the - 1 turns the strict comparison
        // into "at least".
        EXPECT_GT(drew["dropped"].get<int64_t>(), 100 * 20000 - 64 * 100 - 1);
        EXPECT_GT(drew["cut"].get<int64_t>(), 0);
        EXPECT_EQ(flooded["debug"][1]["frames"], 0) << "the other team drew nothing";
        flooded.erase("debug");
        // Apart from the debug counts, the flooding module must give the very line of the plain
        // chaser, which has no debug entry itself.
        EXPECT_EQ(flooded, played(CHASER1_PATH, inProcess));
    }
}

TEST_F(InsightProgram, ARerunAgreesWithTheRecordedModuleAndFindsAChangedDecision) {
    const std::string record = recorded(CHASER1_PATH, CHASER2_PATH, "20");
    const ProgramRun same =
        runMatch(steadyBudget({"--replay", record, "--rerun", std::string("1=") + CHASER1_PATH}));
    EXPECT_EQ(same.status, 0) << same.err;
    // 20 seconds are 40000 ticks, one decision cycle in every 100: 400 cycles.
    EXPECT_NE(same.out.find("cycles      400 compared, 0 differ"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("agrees with the record everywhere"), std::string::npos) << same.out;

    // Changed at its 38th call: decision cycle 13 (tick 1300), robot 2.
    const ProgramRun changed =
        runMatch({"--replay", record, "--rerun", std::string("1=") + CHANGED_CHASER1_PATH, "--rerun-all",
                  "--json", "--in-process"});
    // The exit status tells the outcomes apart: 0 when the re-run agrees with the record, 3 when
    // it differs, 2 when the options are refused.
    EXPECT_EQ(changed.status, 3) << changed.err;
    const json found = json::parse(changed.out)["rerun"];
    // One changed answer must stay one difference: with --rerun-all the comparison goes on to the
    // end, and the other 399 cycles still agree.
    EXPECT_EQ(found["differing_cycles"], 1);
    EXPECT_EQ(found["cycles"], 400);
    ASSERT_EQ(found["differences"].size(), 1u);
    EXPECT_EQ(found["differences"][0]["tick"], 1300);
    // Three robots are asked in each cycle, so 12 cycles take 36 calls and the 38th is the second
    // robot's in cycle 13.
    EXPECT_EQ(found["differences"][0]["robot"], 2);
    EXPECT_EQ(found["differences"][0]["answered"]["speed"], 1234);

    // The first list spells out its type because the element type cannot be deduced from bare
    // inner braces; the others follow it.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--rerun", "1=x.so"},
                                                {"--replay", record, "--rerun", "3=x.so"},
                                                {"--replay", record, "--rerun-all"},
                                                {"--replay", record, "--in-process"},
                                                {"--replay", record, "--rerun", "1=x.so", "--stats"},
                                                {"--pairs", "--stats"}}) {
        const ProgramRun r = runMatch(bad);
        // The last option of the list goes into the message, to tell which set was not refused.
        EXPECT_EQ(r.status, 2) << bad.back() << ": " << r.err;
    }
}

TEST_F(InsightProgram, TheLogListsTheMatchOverTimeAsTextAndJsonFiltered) {
    const std::string record = recorded(DRAWING_BOT_PATH, CHASER2_PATH, "5");
    const ProgramRun all = runMatch({"--replay", record, "--log", "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    // previous starts at 0 because the log may begin at tick 0, with the placements of the
    // kick-off.
    int64_t cycles = 0, lines = 0, previous = 0;
    bool texts = false;
    std::string line;
    std::istringstream in(all.out);
    while (std::getline(in, line)) {
        const json row = json::parse(line);
        ++lines;
        // Several rows may share a tick, so the order asked for is only that ticks do not go back.
        EXPECT_GE(row["tick"].get<int64_t>(), previous);
        previous = row["tick"];
        if (row["kind"] == "cycle") {
            ++cycles;
            texts = texts || (row["team"] == 1 && !row["text"].get<std::string>().empty());
        }
    }
    // Six robots have a row in each of the 100 decision cycles of 5 seconds.
    EXPECT_EQ(cycles, 6 * 100);
    EXPECT_TRUE(texts) << "the drawing bot's texts are in its rows";

    // Robot 2 of team 1: its cycles, placements and play events, and the referee's rows.
    const ProgramRun two = runMatch({"--replay", record, "--log", "--team", "1", "--robot", "2"});
    ASSERT_EQ(two.status, 0) << two.err;
    std::istringstream rows(two.out);
    int64_t kept = 0;
    while (std::getline(rows, line)) {
        ++kept;
        // Goals and fouls pass the team and robot filter whoever they belong to, so they are let
        // through here before the robot's name is looked for.
        const bool referee =
            line.find(" goal ") != std::string::npos || line.find(" foul ") != std::string::npos;
        // The added space lets the name match when it stands at the end of the line as well.
        EXPECT_TRUE(referee || (line + " ").find(" 1.2 ") != std::string::npos) << line;
    }
    // The robot's 100 cycle rows and at least its placement at the kick-off make 101.
    EXPECT_GE(kept, 101);
    // lines counts the rows of the unfiltered log, so the filter must have left some out.
    EXPECT_LT(kept, lines);
    // "   0.0 s        100  cycle        1.2 me ..."
    EXPECT_NE(two.out.find("    0.0 s        100  cycle        1.2 me "), std::string::npos) << two.out;

    // Kinds are given as a list with commas. Naming them leaves out the referee's rows too, unlike
    // the team and robot filter above.
    const ProgramRun touches =
        runMatch({"--replay", record, "--log", "--kind", "touch,possession", "--json"});
    ASSERT_EQ(touches.status, 0) << touches.err;
    std::istringstream events(touches.out);
    while (std::getline(events, line)) {
        const std::string kind = json::parse(line)["kind"];
        EXPECT_TRUE(kind == "touch" || kind == "possession") << line;
    }
    // The search is in capitals and the module writes small letters, so a match shows that case is
    // ignored.
    const ProgramRun chaser = runMatch({"--replay", record, "--log", "--grep", "CHASER:", "--team", "1"});
    ASSERT_EQ(chaser.status, 0) << chaser.err;
    EXPECT_NE(chaser.out.find("\"chaser: "), std::string::npos) << chaser.out;

    // Each set is refused for a reason of its own: a filter without --log, a team or robot out of
    // range, an unknown kind in the list, --log together with --stats, and --log without a record.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--replay", record, "--team", "1"},
                                                {"--replay", record, "--log", "--team", "3"},
                                                {"--replay", record, "--log", "--robot", "0"},
                                                {"--replay", record, "--log", "--kind", "touch,nothing"},
                                                {"--replay", record, "--log", "--stats"},
                                                {"--log"}}) {
        const ProgramRun r = runMatch(bad);
        EXPECT_EQ(r.status, 2) << bad.back() << ": " << r.err;
    }
}

TEST_F(InsightProgram, AModuleThatPlayedItsOtherSideIsReRunOnTheSideTheRecordSays) {
    // Each chaser on the side it was not written for: it saw the field turned round.
    const std::string record =
        recorded(std::string(CHASER2_PATH) + ":2", std::string(CHASER1_PATH) + ":1", "10");
    // The module is named without a side, so the side it was written for has to come from the
    // record.
    const ProgramRun hosted =
        runMatch(steadyBudget({"--replay", record, "--rerun", std::string("1=") + CHASER2_PATH}));
    EXPECT_EQ(hosted.status, 0) << hosted.out << hosted.err;
    // 10 seconds give 200 decision cycles.
    EXPECT_NE(hosted.out.find("cycles      200 compared, 0 differ"), std::string::npos) << hosted.out;
    EXPECT_NE(hosted.out.find("written for side 2, so shown the field turned half round"), std::string::npos)
        << hosted.out;
    // Here the side is given outright and is the one in the record, so the result must be the same
    // as when it is left out.
    const ProgramRun named = runMatch(
        {"--replay", record, "--rerun", std::string("2=") + CHASER1_PATH + ":1", "--in-process", "--json"});
    EXPECT_EQ(named.status, 0) << named.out << named.err;
    const json same = json::parse(named.out)["rerun"];
    EXPECT_TRUE(same["agrees"].get<bool>());
    EXPECT_EQ(same["own_side"], 1);
    EXPECT_EQ(same["recorded_own_side"], 1);

    // Asked as written for the side it plays, it sees the field unturned:
    // it differs from the first placement on, and the output says why.
    const ProgramRun wrong =
        runMatch({"--replay", record, "--rerun", std::string("1=") + CHASER2_PATH + ":1", "--in-process"});
    // The different side is not refused as a bad option, which would be 2; the re-run is carried
    // out and ends as one that differs.
    EXPECT_EQ(wrong.status, 3) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find("asked as written for side 1, but the record's module was written for side 2"),
              std::string::npos)
        << wrong.out;
    EXPECT_NE(wrong.out.find("1=PATH:2 asks it as it played"), std::string::npos) << wrong.out;

    // A record of modules on their own sides says nothing of sides.
    const std::string plain = recorded(CHASER1_PATH, CHASER2_PATH, "1");
    const ProgramRun own =
        runMatch({"--replay", plain, "--rerun", std::string("1=") + CHASER1_PATH, "--in-process"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    // Searches the whole output for the word, so that no remark on sides slips in when there is
    // nothing to explain.
    EXPECT_EQ(own.out.find("side "), std::string::npos) << own.out;

    // A pair's second leg plays each module on the other's side; its record says so.
    const ProgramRun pairs =
        runMatch(steadyBudget({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--pairs", "--matches", "1",
                               "--seconds", "2", "--seed", "5", "--record", at("pairs")}));
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    // One pair is two matches, so match-2 is the second leg. The modules have changed places
    // there: CHASER2 plays as team 1 and is therefore the one to re-run as 1.
    const ProgramRun leg2 = runMatch(
        {"--replay", at("pairs/match-2.tarvo"), "--rerun", std::string("1=") + CHASER2_PATH, "--in-process"});
    EXPECT_EQ(leg2.status, 0) << leg2.out << leg2.err;
}

TEST_F(InsightProgram, AModuleThatCrashedCrashesAgainAtTheSameCycle) {
    const std::string crash = CRASH_IN_ACAOROBO_PATH;
    // recorded() expects status 0, so a module that crashes in its host must not make the
    // recording run itself fail.
    const std::string record = recorded(crash, CHASER2_PATH, "2");
    // In a host of its own the re-run module fails where the recorded one did.
    const ProgramRun hosted = runMatch(steadyBudget({"--replay", record, "--rerun", "1=" + crash, "--json"}));
    // Failing just as the recorded module did counts as agreeing, hence 0 and not 3.
    EXPECT_EQ(hosted.status, 0) << hosted.out << hosted.err;
    const json failure = json::parse(hosted.out)["rerun"]["failure"];
    // Tick 100 is the first decision cycle, so the module fails the first time it is asked to
    // decide.
    EXPECT_EQ(failure["tick"], 100) << hosted.out;
    EXPECT_TRUE(failure["as_recorded"].get<bool>()) << hosted.out;
    // In this process it takes tarvo-match down at that cycle, as it would under a debugger.
    const ProgramRun inProcess = runMatch({"--replay", record, "--rerun", "1=" + crash, "--in-process"});
    // Killed by its signal (under AddressSanitizer, which catches it, a report of it).
    EXPECT_TRUE(inProcess.status == -1 || inProcess.err.find("SEGV") != std::string::npos)
        << inProcess.status << ": " << inProcess.err;
    // The process ends before it has written any result, so not even part of one may appear.
    EXPECT_EQ(inProcess.out, "");
}

}  // namespace
}  // namespace tarvo
