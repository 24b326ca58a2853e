#include "tools/match_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tarvo {

namespace {

bool parseCount(std::string_view flag, const std::string& text, int64_t low, int64_t high,
                int64_t& value, std::string& error) {
    const auto bad = [&] {
        error = std::string(flag) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'";
        return false;
    };
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return bad();
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return bad();
    value = v;
    return true;
}

bool parseSeconds(const std::string& text, int64_t& ticks, std::string& error) {
    const auto bad = [&] {
        error = "--seconds needs a number of seconds from 0 to " +
                std::to_string(kMaxTicks / kTicksPerSecond) + ", not '" + text + "'";
        return false;
    };
    // Plain decimals only: no sign, exponent, hex, inf or nan.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return bad();
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(seconds)) return bad();
    const double t = std::nearbyint(seconds * kTicksPerSecond);
    if (t > static_cast<double>(kMaxTicks)) return bad();
    ticks = static_cast<int64_t>(t);
    return true;
}

}  // namespace

bool parseMatchOptions(int argc, const char* const* argv, MatchOptions& options,
                       std::string& error) {
    bool sawTicks = false, sawSeconds = false, sawBudget = false, sawHardLimit = false;
    std::string playFlag;  // the first flag that only makes sense when playing
    const auto plays = [&](const std::string& flag) {
        if (playFlag.empty()) playFlag = flag;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                hasInlineValue = true;
            }
        }
        const bool takesValue = arg == "--team1" || arg == "--team2" || arg == "--ticks" ||
                                arg == "--seconds" || arg == "--matches" || arg == "--jobs" ||
                                arg == "--seed" || arg == "--clock" || arg == "--record" ||
                                arg == "--replay" || arg == "--trace-every" ||
                                arg == "--budget-ms" || arg == "--hard-limit-ms";
        if (takesValue && !hasInlineValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        } else if (!takesValue && hasInlineValue) {
            error = arg + " takes no value";
            return false;
        }

        if (arg == "--team1" || arg == "--team2") {
            if (value.empty()) {
                error = arg + " needs a module path";
                return false;
            }
            (arg == "--team1" ? options.team1Path : options.team2Path) = value;
            plays(arg);
        } else if (arg == "--ticks") {
            if (!parseCount(arg, value, 0, kMaxTicks, options.ticks, error)) return false;
            sawTicks = true;
            plays(arg);
        } else if (arg == "--seconds") {
            if (!parseSeconds(value, options.ticks, error)) return false;
            sawSeconds = true;
            plays(arg);
        } else if (arg == "--matches") {
            if (!parseCount(arg, value, 1, kMaxMatches, options.matches, error)) return false;
            plays(arg);
        } else if (arg == "--jobs") {
            if (!parseCount(arg, value, 1, kMaxJobs, options.jobs, error)) return false;
            plays(arg);
        } else if (arg == "--seed") {
            int64_t seed = 0;
            plays(arg);
            if (!parseCount(arg, value, 0, static_cast<int64_t>(kMaxSeed), seed, error))
                return false;
            options.seed = static_cast<uint64_t>(seed);
            options.seedGiven = true;
        } else if (arg == "--clock") {
            const std::optional<ClockMode> mode = clockModeFromName(value);
            if (!mode) {
                error = "--clock needs wall or match, not '" + value + "'";
                return false;
            }
            options.clock = *mode;
            plays(arg);
        } else if (arg == "--budget-ms") {
            if (!parseCount(arg, value, 1, kMaxLimitMs, options.budgetMs, error)) return false;
            sawBudget = true;
            plays(arg);
        } else if (arg == "--hard-limit-ms") {
            if (!parseCount(arg, value, 1, kMaxLimitMs, options.hardLimitMs, error)) return false;
            sawHardLimit = true;
            plays(arg);
        } else if (arg == "--in-process") {
            options.inProcess = true;
            plays(arg);
        } else if (arg == "--require-sandbox") {
            options.requireSandbox = true;
            plays(arg);
        } else if (arg == "--no-kickoff") {
            options.kickOff = false;
            plays(arg);
        } else if (arg == "--record") {
            if (value.empty()) {
                error = "--record needs a folder";
                return false;
            }
            options.recordDir = value;
            plays(arg);
        } else if (arg == "--replay") {
            if (value.empty()) {
                error = "--replay needs a record file";
                return false;
            }
            options.replayPath = value;
        } else if (arg == "--trace-every") {
            if (!parseCount(arg, value, 1, kMaxTicks, options.traceEvery, error)) return false;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg.rfind("-", 0) == 0) {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        } else {
            error = "unexpected argument '" + arg + "' (see --help)";
            return false;
        }
        if (sawTicks && sawSeconds) {
            error = "--ticks and --seconds exclude each other";
            return false;
        }
    }
    if (options.inProcess && (sawBudget || sawHardLimit || options.requireSandbox)) {
        error = "--in-process binds the modules into the runner: no budget, hard limit or "
                "sandbox goes with it";
        return false;
    }
    if (options.budgetMs > options.hardLimitMs) {
        error = "--budget-ms " + std::to_string(options.budgetMs) +
                " is longer than the hard limit (" + std::to_string(options.hardLimitMs) +
                " ms; see --hard-limit-ms)";
        return false;
    }
    if (options.seedGiven && options.clock == ClockMode::Wall) {
        error = "--seed sets the match clock; it does not go with --clock wall";
        return false;
    }
    if (!options.replayPath.empty() && !playFlag.empty()) {
        error = "--replay plays what its record holds: it takes no " + playFlag;
        return false;
    }
    if (options.traceEvery > 0 && options.replayPath.empty()) {
        error = "--trace-every needs --replay FILE";
        return false;
    }
    return true;
}

std::string matchUsage() {
    return R"(usage: tarvo-match [options]

Plays TARVO matches without a window: the same tick as the desktop program,
as fast as the machine allows.

  --team1 PATH    strategy module for team 1 (bodies +1..+3, defends the right
                  goal); default: libZORVIK1.so beside this program
  --team2 PATH    strategy module for team 2 (bodies -1..-3, defends the left
                  goal); default: libZORVIK2.so beside this program
                  A PATH without a slash is a file in the current directory.
  --ticks N       running ticks per match after the kick-off (0..4294967294)
  --seconds S     match time per match, 2000 ticks a second, rounded to the
                  nearest tick; default 60
  --no-kickoff    start ticking from the initial positions, without a kick-off
                  (as pressing "para/cont." before "Iniciar Simulação")
  --matches M     play M matches (default 1); each match runs in a process of
                  its own, so modules never share their variables between
                  matches
  --jobs J        matches played at a time (default: one per processor core)
  --clock C       the time of day the modules read: "match" (default) is a
                  clock that starts at a time given by the seed and the match
                  number and advances one hundredth of a second per 20 ticks,
                  so a seed plays the same matches again; "wall" is the real
                  clock, as on the desktop, and no two runs are alike
  --seed S        the seed of the match clock (0..4294967295); default: drawn
                  from the wall clock and printed, so that any run can be
                  played again with --seed
  --budget-ms N   wall time a team's decision cycle or restart may take
                  (default 50); a later answer is dropped as if the module had
                  written nothing, and counted as an overrun
  --hard-limit-ms N  a module host that has not answered after N ms (default
                  1000) is killed and its team forfeits the match
  --require-sandbox  stop if the kernel refuses any part of the module sandbox
                  (otherwise the runner says once which part and plays on)
  --in-process    bind both modules into the runner instead of playing each in
                  a sandboxed module host of its own: for trusted modules; no
                  budget, no forfeits, and a module that crashes fails its match
  --json          one JSON object per match on stdout, one line each, in match
                  order: match, clock ("match"|"wall"), seed (null on the
                  wall clock), score_left, score_right, ticks, match_ms,
                  goals [{"tick":N,"goal":"left"|"right","team":1|2|null,
                  "robot":1..3|null,"own_goal":true|false}],
                  fouls [{"tick":N,"team":1|2}], overruns [TEAM1,TEAM2],
                  goals_left_out and fouls_left_out (only when a list passed
                  10000 entries), forfeit {"team":1|2,"tick":N,"reason":"..."}
                  (only when a team forfeited); a failed match gives
                  {"match":N,"clock":...,"seed":...,"failed":true,
                  "error":"..."}. The summary of several matches goes to
                  stderr.
  --record DIR    write a record of every match to DIR/match-N.tarvo (N from
                  1; the folder is made if missing): the placements and
                  decisions the modules left, the referee's events and world
                  hashes, enough to play the match again without its modules
  --replay FILE   play a record again with no module loaded, check it against
                  every hash it holds and print the result as the original run
                  did (with --json, the same object plus "replayed":true); a
                  re-play that differs from its record fails
  --trace-every K with --replay: on stdout one JSON line every K ticks:
                  tick, match_ms, score_left, score_right, bodies
                  [{"body":I,"x","y","heading","vx","vy"}] (bodies -3..3,
                  0 the ball); the result then goes to stderr
  -h, --help      show this text

Output: the score "left x right" (goals in the left goal, that is team 1's,
first), the match time, the goals and fouls, and the seed; with several
matches one line per match, then wins, draws and losses of each side, the
mean goals and the own goals. Each goal names the robot that last touched
the ball before it went in (team and robot number, or none) and whether it
went into that robot's own goal (team 1 defends the right goal, team 2 the
left one). Tick numbers count running ticks from 1; the kick-off is tick 0.
A progress bar goes to stderr when stderr is a terminal. Options also take
the form --ticks=N.

Each team's module plays in a module host of its own, a sandboxed process
that shares nothing with the runner. A module that crashes, exits, hangs past
the hard limit or makes a system call the sandbox refuses forfeits: the match
ends at that tick and its team loses it. What a module prints goes to stderr,
each line headed with its team. Results come in match order; a finished match
waits for an earlier one only while that one gives word of progress (a
silence five seconds past the hard limit lets it pass). SIGINT, SIGTERM and a
closed stdout end every match process at once.

Exit status: 0 when every match was played (a forfeit is a result), 1 when a
module cannot be loaded, a match failed, a record cannot be written or read,
or a re-play diverges from its record, 2 for a usage error, 130 after SIGINT,
143 after SIGTERM, 141 when stdout was closed.
)";
}

}  // namespace tarvo
