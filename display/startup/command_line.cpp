#include "display/startup/command_line.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tarvo {

namespace {

// Longest accepted match time: the clock's 32-bit milliseconds.
constexpr double kMaxSeconds = 2147483.0;

bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    if (value < 0 || value > kMaxSeconds) return false;
    seconds = value;
    return true;
}

}  // namespace

CommandLine CommandLine::parse(int argc, const char* const* argv) {
    CommandLine result;
    ProgramOptions& o = result.options;
    auto fail = [&](std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return result;
    };
    bool sawBudget = false, sawHardLimit = false;
    bool sawSeed = false;
    bool sawClockWall = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = std::string(arg.substr(eq + 1));
        }
        const bool takesValue =
            name == "--team1" || name == "--team2" || name == "--quit-after-seconds" || name == "--speed" ||
            name == "--budget-ms" || name == "--hard-limit-ms" || name == "--record" || name == "--replay" ||
            name == "--seed" || name == "--clock";
        if (takesValue && !value) {
            if (i + 1 >= argc) return fail("option " + std::string(name) + " needs a value");
            value = argv[++i];
        }
        if (name == "--team1" || name == "--team2") {
            if (value->empty()) return fail("option " + std::string(name) + " needs a module path");
            (name == "--team1" ? o.team1Path : o.team2Path) = *value;
        } else if (name == "--quit-after-seconds") {
            double seconds = 0;
            if (!parseSeconds(*value, seconds))
                return fail("--quit-after-seconds wants a number of seconds from 0 to 2147483, not '" + *value +
                            "'");
            o.quitAfterSeconds = seconds;
        } else if (name == "--seed") {
            char* end = nullptr;
            errno = 0;
            const unsigned long long seed = std::strtoull(value->c_str(), &end, 10);
            if (value->empty() || !std::isdigit(static_cast<unsigned char>((*value)[0])) ||
                end != value->c_str() + value->size() || errno != 0 || seed > 4294967295ull)
                return fail("--seed wants a whole number from 0 to 4294967295, not '" + *value + "'");
            o.seed = seed;
            o.matchClock = true;
            sawSeed = true;
        } else if (name == "--clock") {
            if (*value != "wall" && *value != "match") return fail("--clock needs wall or match, not '" + *value + "'");
            o.matchClock = *value == "match";
            sawClockWall = *value == "wall";
        } else if (name == "--record" || name == "--replay") {
            if (value->empty()) return fail("option " + std::string(name) + " needs a file");
            (name == "--record" ? o.recordPath : o.replayPath) = *value;
        } else if (name == "--speed") {
            const std::optional<MatchSpeed> speed = MatchSpeed::parse(*value);
            if (!speed)
                return fail("--speed wants a power of two from 0.0625 to 64 (1/16 .. 64) or max, not '" + *value +
                            "'");
            o.speed = *speed;
        } else if (name == "--budget-ms" || name == "--hard-limit-ms") {
            const std::string& text = *value;
            const bool digits = !text.empty() && text.size() <= 7 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            const long long ms = digits ? std::stoll(text) : 0;
            if (ms < 1 || ms > 3600000)
                return fail(std::string(name) + " wants a whole number of milliseconds from 1 to 3600000, not '" +
                            text + "'");
            (name == "--budget-ms" ? o.budgetMs : o.hardLimitMs) = ms;
            (name == "--budget-ms" ? sawBudget : sawHardLimit) = true;
        } else if (name == "--in-process" && !value) {
            o.inProcess = true;
        } else if (name == "--require-sandbox" && !value) {
            o.requireSandbox = true;
        } else if (name == "--autostart" && !value) {
            o.autostart = true;
        } else if ((name == "--help" || name == "-h") && !value) {
            o.help = true;
        } else if (value) {
            return fail("option " + std::string(name) + " takes no value");
        } else {
            return fail("unknown option '" + std::string(arg) + "'");
        }
    }
    if (o.inProcess && (sawBudget || sawHardLimit || o.requireSandbox))
        return fail("--in-process binds the modules into the program: no budget, hard limit or sandbox goes with it");
    if (o.budgetMs > o.hardLimitMs) return fail("--budget-ms is longer than the hard limit (--hard-limit-ms)");
    if (sawSeed && sawClockWall) return fail("--seed sets the match clock; it does not go with --clock wall");
    if (sawSeed && !sawClockWall) o.matchClock = true;
    if (!o.replayPath.empty()) {
        if (o.matchClock) return fail("--replay plays what its record holds: it takes no --seed or --clock");
        // A replay plays the record's answers: no module and nothing to record.
        if (!o.team1Path.empty() || !o.team2Path.empty())
            return fail("--replay plays the record's own answers; --team1 and --team2 do not go with it");
        if (!o.recordPath.empty()) return fail("--replay and --record do not go together");
    }
    result.ok = true;
    return result;
}

std::string CommandLine::usage() {
    return "usage: tarvo [--team1 PATH] [--team2 PATH] [--speed X] [--autostart]\n"
           "             [--quit-after-seconds S] [--budget-ms N] [--hard-limit-ms N]\n"
           "             [--require-sandbox] [--in-process] [--clock wall|match] [--seed S]\n"
           "             [--record FILE]\n"
           "       tarvo --replay FILE [--speed X] [--autostart]\n"
           "\n"
           "The robot-soccer match simulator on the desktop: the field in a maximised\n"
           "window, the control panel above it. Without options it plays the shipped\n"
           "modules ZORVIK1 and ZORVIK2 found beside the program and waits for\n"
           "\"Iniciar Simulação\".\n"
           "\n"
           "  --team1 PATH            strategy module (shared library) for team 1\n"
           "  --team2 PATH            strategy module for team 2\n"
           "  --speed X               match time per wall time: 0.0625 (1/16) .. 64 in\n"
           "                          powers of two, default 1 (real time: one second\n"
           "                          of match time, 2000 ticks, a second); max: no\n"
           "                          pacing, one tick per pass of the event loop\n"
           "  --autostart             kick off as soon as the windows are up (in a\n"
           "                          replay: play at once)\n"
           "  --clock wall|match      the time of day the modules read: the real clock\n"
           "                          (default), or the match clock of tarvo-match, from\n"
           "                          a seed, so that a seed plays the same match again\n"
           "  --seed S                the match clock's seed (0..4294967295; implies\n"
           "                          --clock match, which draws one and prints it)\n"
           "  --record FILE           write the match's record (.tarvo) to FILE when the\n"
           "                          program ends, with every press of the panel's buttons\n"
           "  --replay FILE           view a record (from tarvo --record or tarvo-match\n"
           "                          --record) instead of playing: no module is loaded\n"
           "  --quit-after-seconds S  end after S seconds of match time and print the\n"
           "                          final score and the ticks per second\n"
           "  --budget-ms N           wall time a team's decision cycle or restart may\n"
           "                          take (default 50); a later answer is dropped\n"
           "  --hard-limit-ms N       a module that has not answered after N ms (default\n"
           "                          1000) is stopped, and so is the match\n"
           "  --require-sandbox       refuse to start if the kernel refuses any part of\n"
           "                          the module sandbox\n"
           "  --in-process            bind both modules into the program instead of\n"
           "                          playing each in a sandboxed module host of its\n"
           "                          own (trusted modules only: a crash ends the program)\n"
           "  --help                  this text\n"
           "\n"
           "Keys, on both windows (also in the field view's context menu):\n"
           "  Space   pause / continue, as \"para/cont.\"\n"
           "  + -     twice / half as fast (1/16 .. 64; - from max goes to 64)\n"
           "  1 0     real time / max\n"
           "  .       one tick forward (pauses first)\n"
           "  Right   one decision cycle (100 ticks) forward (pauses first)\n"
           "In a replay also:\n"
           "  , Left  one tick / one decision cycle back\n"
           "  PgUp    2 s before the previous goal or foul\n"
           "  PgDn    2 s before the next goal or foul\n"
           "  and \"Iniciar Simulação\" plays from the start. A timeline below the field\n"
           "  scrubs through the match; its marks are goals (white) and fouls (red).\n"
           "\n"
           "Each module plays in a module host of its own. A module that crashes,\n"
           "exits, hangs past the hard limit or breaks the sandbox stops the match with\n"
           "a message naming team, module and tick; \"Iniciar Simulação\" then starts a\n"
           "new match with a fresh host.\n"
           "\n"
           "It needs a display (DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM); without\n"
           "one, run it under xvfb-run, or play headless with tarvo-match.\n";
}

}  // namespace tarvo
