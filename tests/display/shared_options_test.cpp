// The options both programs accept mean the same in both: a value one takes
// the other takes alike, a value one refuses the other refuses in the same
// words, and a module is known by the same label in both programs' records.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/startup/command_line.h"
#include "record/record.h"
#include "runner/match_options.h"

namespace tarvo {
namespace {

struct Verdict {
    bool ok = false;
    std::string error;
    SharedOptions options;
};

Verdict runner(std::vector<const char*> args) {
    args.insert(args.begin(), "tarvo-match");
    MatchOptions o;
    Verdict v;
    v.ok = parseMatchOptions(static_cast<int>(args.size()), args.data(), o, v.error);
    v.options = o;
    return v;
}

Verdict desktop(std::vector<const char*> args) {
    args.insert(args.begin(), "tarvo");
    const CommandLine line = CommandLine::parse(static_cast<int>(args.size()), args.data());
    return {line.ok, line.error, line.options};
}

TEST(SharedOptions, BothProgramsTakeAndRefuseTheSameInTheSameWords) {
    const std::vector<std::vector<const char*>> cases = {
        {"--team1", "/a/one.so", "--team2=two.so"},
        {"--team1", "/a/one.so:2", "--team2=two.so:1"},
        {"--team2", "one.so:1"},
        {"--team1", "one.so:1", "--team2", "two.so:2"},
        {"--team1", "odd.so:3"},
        {"--team1", ":2"},
        {"--seed", "0"},
        {"--seed=4294967295", "--clock", "match"},
        {"--budget-ms=20", "--hard-limit-ms", "300", "--require-sandbox"},
        {"--in-process"},
        {"--replay", "m.tarvo"},
        {"--team1"},
        {"--team2="},
        {"--team1", "a.so", "--team1"},
        {"--seed", "-1"},
        {"--seed", "4294967296"},
        {"--seed", " 1"},
        {"--seed", "12x"},
        {"--clock", "sun"},
        {"--clock", "wall", "--seed", "3"},
        {"--seed=1", "--clock=wall"},
        {"--budget-ms", "0"},
        {"--hard-limit-ms", "x"},
        {"--budget-ms", "5000"},
        {"--hard-limit-ms", "3600001"},
        {"--in-process", "--budget-ms", "5"},
        {"--require-sandbox", "--in-process"},
        {"--in-process=1"},
        {"--require-sandbox=no"},
        {"--replay=a.tarvo", "--seed=3"},
        {"--replay", "x.tarvo", "--team1", "a.so"},
        {"--replay", "x.tarvo", "--in-process"},
        {"--replay", ""},
        {"--bogus"},
        {"stray"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const char* a : args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        const Verdict r = runner(args), d = desktop(args);
        EXPECT_EQ(r.ok, d.ok);
        EXPECT_EQ(r.error, d.error);
        if (!r.ok || !d.ok) continue;
        EXPECT_EQ(r.options.team1Path, d.options.team1Path);
        EXPECT_EQ(r.options.team2Path, d.options.team2Path);
        EXPECT_EQ(r.options.team1Own, d.options.team1Own);
        EXPECT_EQ(r.options.team2Own, d.options.team2Own);
        EXPECT_EQ(r.options.seed, d.options.seed);
        EXPECT_EQ(r.options.budgetMs, d.options.budgetMs);
        EXPECT_EQ(r.options.hardLimitMs, d.options.hardLimitMs);
        EXPECT_EQ(r.options.requireSandbox, d.options.requireSandbox);
        EXPECT_EQ(r.options.inProcess, d.options.inProcess);
        EXPECT_EQ(r.options.replayPath, d.options.replayPath);
        if (r.options.seed) {
            EXPECT_EQ(r.options.clock, ClockMode::Match);
            EXPECT_EQ(d.options.clock, ClockMode::Match);
        }
    }
}

// A side said with a path comes off it; a plain path keeps its slot's side.
TEST(SharedOptions, ASideSaidWithAPathComesOffIt) {
    struct Case {
        std::vector<const char*> args;
        std::string path1, path2;
        int own1, own2;
    };
    const Case cases[] = {
        {{"--team1", "/a/one.so:2", "--team2", "two.so:1"}, "/a/one.so", "two.so", 2, 1},
        {{"--team2", "/a/one.so:1"}, "", "/a/one.so", 1, 1},
        {{"--team1", "c:/odd.so:12"}, "c:/odd.so:12", "", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Verdict d = desktop(c.args);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.options.team1Path, c.path1);
        EXPECT_EQ(d.options.team2Path, c.path2);
        EXPECT_EQ(d.options.team1Own, c.own1);
        EXPECT_EQ(d.options.team2Own, c.own2);
    }
    const Verdict empty = desktop({"--team1", ":2"});
    EXPECT_FALSE(empty.ok);
    EXPECT_NE(empty.error.find("needs a path"), std::string::npos) << empty.error;
}

// The runner's match length and the desktop's time to quit are both match
// seconds, read by one rule.
TEST(SharedOptions, MatchSecondsAreOneRule) {
    for (const char* value : {"0", "2.5", "0.0002", "600", "2147483", "1e2", "-1", "nan", "inf", "0x10",
                              "1.2.3", ".", "", "3000000"}) {
        SCOPED_TRACE(value);
        const Verdict r = runner({"--seconds", value});
        const Verdict d = desktop({"--quit-after-seconds", value});
        EXPECT_EQ(r.ok, d.ok);
        std::string said = d.error;
        if (const auto at = said.find("--quit-after-seconds"); at != std::string::npos)
            said.replace(at, 20, "--seconds");
        EXPECT_EQ(r.error, said);
    }
}

#ifdef TARVO_PROGRAM
// The record header's name for the module of a team (1 or 2) given by path.
std::string recordedName(const std::string& file, int team = 1) {
    Record record;
    std::string error;
    if (!readRecord(file, record, error)) return "unreadable: " + error;
    return team == 1 ? record.header.team1.name : record.header.team2.name;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command writes on stdout.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    return text;
}

const std::string kDesktop =
    "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '" TARVO_PROGRAM "'";
const std::string kRunner = "'" TARVO_BIN_DIR "/tarvo-match'";

// ZORVIK1 on team 2 sees the field turned half round. The desktop plays it,
// in a module host and bound in-process, as the runner's first match of the
// seed with the same arguments: its record re-plays to the runner's result,
// and both name the module alike.
TEST(SharedOptions, AModuleOnItsOtherSidePlaysTheRunnersMatch) {
    std::string folder = ::testing::TempDir() + "/tarvo-sides-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string plain = output(kRunner + " --seed 31 --seconds 20 --json --in-process");
    // Generous limits: a loaded machine must not drop an answer in either program.
    for (const char* how : {"--budget-ms 5000 --hard-limit-ms 10000", "--in-process"}) {
        SCOPED_TRACE(how);
        const std::string args = " --team2 '" TARVO_BIN_DIR "/libZORVIK1.so:1' --seed 31 " + std::string(how);
        const std::string file = folder + "/desktop.tarvo";
        std::remove(file.c_str());
        ASSERT_EQ(run(kDesktop + args + " --autostart --speed max --quit-after-seconds 20 --record '" + file +
                      "' >/dev/null 2>&1"),
                  0);
        const std::string played = output(kRunner + args + " --seconds 20 --json");
        ASSERT_GT(played.size(), 2u);
        EXPECT_NE(played, plain);  // the turned module plays a match of its own
        EXPECT_EQ(output(kRunner + " --replay '" + file + "' --json"),
                  played.substr(0, played.size() - 2) + ",\"replayed\":true}\n");
        EXPECT_EQ(recordedName(file, 2), "libZORVIK1.so");
        // The record says ZORVIK1 was written for side 1: re-run, it sees the turned field again.
        EXPECT_EQ(run(kRunner + " --replay '" + file +
                      "' --rerun '2=" TARVO_BIN_DIR "/libZORVIK1.so' --in-process >/dev/null 2>&1"),
                  0);
    }
}

// Save, load, play on the desktop: a scenario played there is the runner's
// match of it, to the last world hash.
TEST(SharedOptions, AScenarioPlaysTheRunnersMatchOnTheDesktop) {
    std::string folder = ::testing::TempDir() + "/tarvo-scenario-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string scenario = folder + "/moment.json";
    std::FILE* f = std::fopen(scenario.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"tarvo_scenario": 1, "start": "team2_area_foul", "seed": 12,
      "ball": {"x": 300, "y": 500, "vx": -400, "vy": 90},
      "team1": [{"x": 1260, "y": 450, "heading": 90}, {"x": 500, "y": 550, "heading": 180},
                {"x": 603, "y": 410, "heading": 180}],
      "team2": [{"x": 40, "y": 450, "heading": 90}, {"x": 400, "y": 250, "heading": 0},
                {"x": 400, "y": 650, "heading": 0}]})",
               f);
    std::fclose(f);
    const std::string desktop = folder + "/desktop.tarvo";
    ASSERT_EQ(run(kDesktop + " --scenario '" + scenario + "' --in-process --autostart --speed max " +
                  "--quit-after-seconds 20 --record '" + desktop + "' >/dev/null 2>&1"),
              0);
    ASSERT_EQ(run(kRunner + " --scenario '" + scenario + "' --in-process --seconds 20 --record '" + folder +
                  "/runner' >/dev/null 2>&1"),
              0);
    const std::string played =
        output(kRunner + " --scenario '" + scenario + "' --in-process --seconds 20 --json");
    ASSERT_GT(played.size(), 2u);
    EXPECT_EQ(output(kRunner + " --replay '" + desktop + "' --json"),
              played.substr(0, played.size() - 2) + ",\"replayed\":true,\"scenario\":\"team2_area_foul\"}\n");
    Record a, b;
    std::string error;
    ASSERT_TRUE(readRecord(desktop, a, error)) << error;
    ASSERT_TRUE(readRecord(folder + "/runner/match-1.tarvo", b, error)) << error;
    ASSERT_FALSE(a.entries.empty());
    EXPECT_EQ(a.header.scenario, b.header.scenario);
    EXPECT_EQ(a.entries.back().hash, b.entries.back().hash);
}

#ifdef CHASER1_CHANGED_PATH
// Reload on rebuild: a module rebuilt under the running desktop plays from
// then on; the record names the new file by its SHA-256 at the tick of the
// reload, re-plays, and the old module no longer answers as the record does.
TEST(SharedOptions, AModuleRebuiltUnderTheDesktopIsReloadedAndRecorded) {
    std::string folder = ::testing::TempDir() + "/tarvo-reload-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string module = folder + "/mybot.so";
    const std::string record = folder + "/desktop.tarvo";
    ASSERT_EQ(run("cp '" CHASER1_PATH "' '" + module + "'"), 0);
    // Real time, so that the rebuild comes while the match runs; the seed
    // line says the program is up.
    FILE* desktop = popen((kDesktop + " --team1 '" + module +
                           "' --clock match --reload-at-once --autostart --quit-after-seconds 8 --record '" +
                           record + "' 2>/dev/null")
                              .c_str(),
                          "r");
    ASSERT_NE(desktop, nullptr);
    std::string said;
    char line[4096];
    ASSERT_NE(std::fgets(line, sizeof line, desktop), nullptr);
    said += line;
    EXPECT_EQ(said.rfind("seed: ", 0), 0u) << said;
    // A build writes its output beside and renames it over the old file.
    ASSERT_EQ(
        run("cp '" CHASER1_CHANGED_PATH "' '" + module + ".new' && mv '" + module + ".new' '" + module + "'"),
        0);
    while (std::fgets(line, sizeof line, desktop) != nullptr) said += line;
    ASSERT_EQ(WEXITSTATUS(pclose(desktop)), 0) << said;
    EXPECT_NE(said.find("mybot.so was rebuilt: reloading it"), std::string::npos) << said;

    Record r;
    std::string error;
    ASSERT_TRUE(readRecord(record, r, error)) << error;
    std::array<uint8_t, 32> before{}, after{};
    ASSERT_TRUE(fileSha256(CHASER1_PATH, before, error)) << error;
    ASSERT_TRUE(fileSha256(CHASER1_CHANGED_PATH, after, error)) << error;
    EXPECT_EQ(r.header.team1.sha256, before);
    const RecordEntry* reload = nullptr;
    for (const RecordEntry& e : r.entries)
        if (e.kind == EntryKind::Module) reload = &e;
    ASSERT_NE(reload, nullptr) << said;
    EXPECT_EQ(reload->team, 1);
    EXPECT_EQ(moduleOf(*reload).sha256, after);
    EXPECT_GT(reload->tick, 0);
    const std::string replayed = output(kRunner + " --replay '" + record + "'");
    EXPECT_NE(replayed.find("team 1's module reloaded at tick " + std::to_string(reload->tick) +
                            ": mybot.so sha256 " + hexDigest(after)),
              std::string::npos)
        << replayed;
    // The module it played before answers otherwise after the reload, not before.
    const std::string rerun =
        output(kRunner + " --replay '" + record + "' --rerun '1=" CHASER1_PATH "' --in-process");
    const std::size_t at = rerun.find("tick ");
    ASSERT_NE(at, std::string::npos) << rerun;
    EXPECT_GT(std::stoll(rerun.substr(at + 5)), reload->tick) << rerun;
}
#endif

TEST(SharedOptions, AModuleIsRecordedUnderOneLabelByBothPrograms) {
    std::string folder = ::testing::TempDir() + "/tarvo-labels-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string module = TARVO_BIN_DIR "/libZORVIK1.so";
    ASSERT_EQ(
        run("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '" TARVO_PROGRAM "' --team1 '" +
            module + "' --autostart --speed max --quit-after-seconds 1 --record '" + folder +
            "/desktop.tarvo' >/dev/null 2>&1"),
        0);
    ASSERT_EQ(run("'" TARVO_BIN_DIR "/tarvo-match' --team1 '" + module + "' --seconds 1 --record '" + folder +
                  "/runner' >/dev/null 2>&1"),
              0);
    EXPECT_EQ(recordedName(folder + "/desktop.tarvo"), "libZORVIK1.so");
    EXPECT_EQ(recordedName(folder + "/runner/match-1.tarvo"), "libZORVIK1.so");
}
#endif

}  // namespace
}  // namespace tarvo
