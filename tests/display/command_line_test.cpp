// The program's options, and how the program ends before and after its
// windows: exit codes and the one line it prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "tests/display/run_command.h"
#include "display/startup/command_line.h"

namespace tarvo {
namespace {

// A file name in a folder of this test run's own, so that runs side by side
// (other build folders' tests) never share a record.
std::string privateTempFile(const std::string& name) {
    static const std::string folder = [] {
        std::string pattern = ::testing::TempDir() + "/tarvo-display-XXXXXX";
        return mkdtemp(pattern.data()) != nullptr ? pattern : ::testing::TempDir();
    }();
    return folder + "/" + name;
}

CommandLine parse(std::initializer_list<const char*> args) {
    std::vector<const char*> argv{"tarvo"};
    argv.insert(argv.end(), args);
    return CommandLine::parse(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, AcceptsEachOptionInBothForms) {
    const CommandLine line = parse({"--team1", "/a/one.so", "--team2=/b/two.so", "--autostart",
                                    "--quit-after-seconds", "2.5", "--speed", "1/4"});
    ASSERT_TRUE(line.ok) << line.error;
    EXPECT_EQ(line.options.team1Path, "/a/one.so");
    EXPECT_EQ(line.options.team2Path, "/b/two.so");
    EXPECT_TRUE(line.options.autostart);
    EXPECT_EQ(line.options.quitAfterSeconds, 2.5);
    EXPECT_FALSE(line.options.help);
    EXPECT_EQ(line.options.speed.text(), "x1/4");
    EXPECT_TRUE(parse({"--speed=max"}).options.speed.isMax());
    EXPECT_FALSE((line.options.clock == ClockMode::Match));  // the desktop reads the wall clock unless told
    const CommandLine seeded = parse({"--seed", "4294967295"});
    ASSERT_TRUE(seeded.ok) << seeded.error;
    EXPECT_TRUE((seeded.options.clock == ClockMode::Match));
    EXPECT_EQ(seeded.options.seed, 4294967295u);
    EXPECT_TRUE((parse({"--clock=match"}).options.clock == ClockMode::Match));
    EXPECT_FALSE(parse({"--clock=match"}).options.seed.has_value());

    const CommandLine none = parse({});
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.options.team1Path.empty());
    EXPECT_FALSE(none.options.autostart);
    EXPECT_FALSE(none.options.quitAfterSeconds.has_value());
    EXPECT_EQ(none.options.speed, MatchSpeed::realTime());
    EXPECT_TRUE(parse({"--help"}).options.help);
    EXPECT_FALSE(none.options.inProcess);  // modules play in sandboxed hosts by default
    EXPECT_EQ(none.options.budgetMs, 50);
    EXPECT_EQ(none.options.hardLimitMs, 1000);

    const CommandLine limits = parse({"--budget-ms=20", "--hard-limit-ms", "300", "--require-sandbox"});
    ASSERT_TRUE(limits.ok) << limits.error;
    EXPECT_EQ(limits.options.budgetMs, 20);
    EXPECT_EQ(limits.options.hardLimitMs, 300);
    EXPECT_TRUE(limits.options.requireSandbox);
    EXPECT_TRUE(parse({"--in-process"}).options.inProcess);

    // A re-run beside a replay, read as tarvo-match reads it; the module's options then apply.
    const CommandLine rerun = parse({"--replay", "m.tarvo", "--rerun", "2=./b.so:1", "--in-process"});
    ASSERT_TRUE(rerun.ok) << rerun.error;
    ASSERT_TRUE(rerun.options.rerun.has_value());
    EXPECT_EQ(rerun.options.rerun->team, 2);
    EXPECT_EQ(rerun.options.rerun->path, "./b.so");
    EXPECT_EQ(rerun.options.rerun->own, 1);
    EXPECT_TRUE(rerun.options.inProcess);
    EXPECT_EQ(parse({"--replay=m.tarvo", "--rerun=1=b.so"}).options.rerun->own, 0);
}

TEST(CommandLine, RejectsWhatItDoesNotKnow) {
    const std::vector<std::vector<const char*>> bad = {
        {"--bogus"},
        {"--team1"},
        {"--team2="},
        {"--autostart=1"},
        {"--quit-after-seconds", "soon"},
        {"--quit-after-seconds", "-1"},
        {"--quit-after-seconds", "nan"},
        {"--quit-after-seconds=3000000"},
        {"positional"},
        {"--speed", "3"},
        {"--speed=128"},
        {"--speed"},
        {"--seed", "-1"},
        {"--seed=4294967296"},
        {"--seed", "12x"},
        {"--seed", " 1"},
        {"--clock", "sun"},
        {"--seed=1", "--clock=wall"},
        {"--replay=a.tarvo", "--seed=3"},
        {"--budget-ms", "0"},
        {"--hard-limit-ms", "x"},
        {"--budget-ms", "5000"},
        {"--in-process", "--budget-ms", "5"},
        {"--in-process=1"},
        {"--rerun", "1=b.so"},  // needs --replay
        {"--replay=a.tarvo", "--rerun", "3=b.so"},
        {"--replay=a.tarvo", "--rerun", "1="},
        {"--replay=a.tarvo", "--in-process"},  // a plain replay plays no module
    };
    for (const auto& args : bad) {
        std::vector<const char*> argv{"tarvo"};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(args[0]);
        const CommandLine line = CommandLine::parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(line.ok);
        EXPECT_FALSE(line.error.empty());
        EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
}

#ifdef TARVO_PROGRAM
// Runs the program with the environment changes in front, both streams joined.
Outcome runProgram(const std::string& environment, const std::string& args) {
    return runCommand("env " + environment + " '" TARVO_PROGRAM "' " + args + " 2>&1");
}

// Re-plays a record in the headless runner, both streams joined.
Outcome replayInRunner(const std::string& file) {
    return runCommand(std::string("'" TARVO_BIN_DIR "/tarvo-match' --replay '") + file + "' 2>&1");
}

const std::string kOffscreen = "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen";

TEST(ProgramExit, BadOptionsNoDisplayAndUnboundModulesStopBeforeAnyWindow) {
    struct Case {
        const char* what;
        std::string environment;
        std::string args;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {"unknown option", kOffscreen, "--bogus", 2, "unknown option '--bogus'"},
        {"no display", "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "", 1, "xvfb-run"},
        // A display no server answers: no toolkit abort, the same hint.
        {"stale display", "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9999", "", 1,
         "tarvo: cannot open display :9999; run it under xvfb-run"},
        {"bad speed", kOffscreen, "--speed 3", 2, "--speed needs a power of two"},
        {"replay with a module", kOffscreen, "--replay x.tarvo --team1 a.so", 2, "it takes no --team1"},
        {"record where no file can be", kOffscreen, "--record /nonexistent/dir/m.tarvo", 1,
         "/nonexistent/dir/m.tarvo"},
        // A record that cannot be read: the runner's line, and no window.
        {"not a record", "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen", "--replay /etc/hostname",
         1, "/etc/hostname: not a TARVO match record"},
        {"missing module", kOffscreen, "--team1 /nonexistent/libNOPE.so", 1, "/nonexistent/libNOPE.so"},
        {"missing module in-process", kOffscreen, "--in-process --team2 /nonexistent/libNOPE.so", 1,
         "/nonexistent/libNOPE.so"},
        {"a device as a module", kOffscreen, "--team2 /dev/null", 1, "device"},
        {"help", kOffscreen, "--help", 0, "--quit-after-seconds S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = runProgram(c.environment, c.args);
        EXPECT_EQ(out.code, c.code) << out.output;
        EXPECT_NE(out.output.find(c.says), std::string::npos) << out.output;
        if (c.code != 0) {
            EXPECT_EQ(out.output.find('\n'), out.output.size() - 1) << out.output;
        }
    }
}

TEST(ProgramExit, QuitAfterMatchTimePrintsScoreAndTickRate) {
    const Outcome out = runProgram(kOffscreen, "--autostart --speed max --quit-after-seconds 1");
    EXPECT_EQ(out.code, 0) << out.output;
    EXPECT_NE(out.output.find("final score: "), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("ticks: 2000 in "), std::string::npos) << out.output;
    EXPECT_NE(out.output.find(" ticks per second"), std::string::npos) << out.output;
}

// What the desktop program records re-plays in the headless runner without
// its modules, and opens in the replay viewer.
TEST(ProgramExit, ADesktopRecordReplaysHeadlessAndOpensInTheViewer) {
    const std::string file = privateTempFile("desktop-match.tarvo");
    const Outcome played =
        runProgram(kOffscreen, "--autostart --speed max --quit-after-seconds 20 --record '" + file + "'");
    ASSERT_EQ(played.code, 0) << played.output;
    const Outcome replayed = replayInRunner(file);
    EXPECT_EQ(replayed.code, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("match time  20.000 s (40000 ticks)"), std::string::npos)
        << replayed.output;
    const Outcome viewed =
        runProgram(kOffscreen, "--replay '" + file + "' --autostart --speed max --quit-after-seconds 20");
    EXPECT_EQ(viewed.code, 0) << viewed.output;
    EXPECT_NE(viewed.output.find("ticks: 40000 in "), std::string::npos) << viewed.output;
    // With a module re-run beside it (in a host of its own), and with one that
    // cannot be loaded: the loader's line, before any window.
    const Outcome rerun =
        runProgram(kOffscreen, "--replay '" + file +
                                   "' --rerun '1=" TARVO_BIN_DIR
                                   "/libZORVIK1.so' --autostart --speed max --quit-after-seconds 1");
    EXPECT_EQ(rerun.code, 0) << rerun.output;
    const Outcome missing =
        runProgram(kOffscreen, "--replay '" + file + "' --rerun 2=/nonexistent/libNOPE.so --autostart");
    EXPECT_EQ(missing.code, 1) << missing.output;
    EXPECT_NE(missing.output.find("tarvo: cannot load team 2 (module /nonexistent/libNOPE.so)"),
              std::string::npos)
        << missing.output;
}

// Ctrl-C or a termination request still finishes the record.
TEST(ProgramExit, ATerminationRequestFinishesTheRecord) {
    const std::string file = privateTempFile("terminated.tarvo");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(TARVO_PROGRAM, TARVO_PROGRAM, "--clock", "match", "--autostart", "--record", file.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The seed line comes once the signals are caught.
    std::string seen;
    char c;
    while (seen.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
    close(out[0]);
    EXPECT_EQ(seen.rfind("seed: ", 0), 0u) << seen;
    usleep(300 * 1000);  // into the match
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end on SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM);
    const Outcome replayed = replayInRunner(file);
    EXPECT_EQ(replayed.code, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("clock       match clock"), std::string::npos) << replayed.output;
}

// A seed plays on the desktop the same match as the runner's first of it.
TEST(ProgramExit, ASeedPlaysTheRunnersFirstMatch) {
    // Generous budgets: a loaded test machine must not drop an answer in either.
    const Outcome desktop = runProgram(kOffscreen,
                                       "--autostart --speed max --quit-after-seconds 30 --seed 77 "
                                       "--budget-ms 5000 --hard-limit-ms 10000");
    ASSERT_EQ(desktop.code, 0) << desktop.output;
    const std::string text = runCommand("'" TARVO_BIN_DIR
                                        "/tarvo-match' --seed 77 --seconds 30 "
                                        "--budget-ms 5000 --hard-limit-ms 10000 2>&1")
                                 .output;
    const std::size_t at = text.find("score       ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string score = text.substr(at + 12, text.find('\n', at) - at - 12);
    EXPECT_NE(desktop.output.find("final score: " + score + "\n"), std::string::npos)
        << desktop.output << text;
}

// The default speed is real time: a quarter second of match time takes at
// least that long on the wall clock, however fast the machine.
TEST(ProgramExit, RealTimeIsNeverFasterThanTheWallClock) {
    const Outcome out = runProgram(kOffscreen, "--autostart --quit-after-seconds 0.25");
    EXPECT_EQ(out.code, 0) << out.output;
    const std::size_t at = out.output.find("ticks: 500 in ");
    ASSERT_NE(at, std::string::npos) << out.output;
    const double seconds = std::stod(out.output.substr(at + 14));
    // Timed from the first tick: when that comes late on a busy machine the
    // pacer catches up on what is due, at most 100 ms of it, so the rest can
    // take that much less than a quarter second, and never more less.
    EXPECT_GE(seconds, 0.14) << out.output;
}
#endif

}  // namespace
}  // namespace tarvo
