/*
 * Builds the desktop program's command line and checks it. desktopParser registers the options,
 * each writing into a ProgramOptions, and joins the desktop's own with the shared ones worded by
 * desktopWords. parse() runs that parser, then the shared checks, then the rules that tie --at,
 * --rerun and the module options to --replay. usage() builds the same parser only for its help
 * text, so the help and the accepted options stay in step.
 */
#include "display/startup/command_line.h"

#include <memory>

namespace tarvo {

namespace {

// What a re-run's module takes, which a plain replay refuses.
constexpr const char* kRerunModuleOptions[] = {"--in-process", "--budget-ms", "--hard-limit-ms",
                                               "--require-sandbox"};

const char* const kDescription =
    "The robot-soccer match simulator on the desktop: the field in a maximised\n"
    "window, the control panel above it. Without options it plays the shipped\n"
    "modules ZORVIK1 and ZORVIK2 and waits for \"Iniciar Simulação\". With\n"
    "--replay FILE it views a record instead (from tarvo --record or\n"
    "tarvo-match --record) and loads no module.";

// Help text only: nothing here binds these keys, so a change to a key's action elsewhere needs the
// same change in this list.
const char* const kFooter =
    "Keys, on both windows (also in the field view's context menu):\n"
    "  Space   pause / continue, as \"para/cont.\"\n"
    "  Ctrl+S  save this moment as a scenario (pauses first)\n"
    "  Ctrl+R  play the rebuilt modules now (else from the next kick-off)\n"
    "  Paused, without --record: drag the ball or a robot, the wheel turns a robot.\n"
    "  + -     twice / half as fast (1/16 .. 64; - from max goes to 64)\n"
    "  1 0     real time / max\n"
    "  .       one tick forward (pauses first)\n"
    "  Right   one decision cycle (100 ticks) forward (pauses first)\n"
    "  R       instant replay: the live match waits, its last 30 s shown again\n"
    "          (stepped and sought as in a replay); R or Esc: back to live\n"
    "In a replay also:\n"
    "  , Left  one tick / one decision cycle back\n"
    "  PgUp    2 s before the previous goal or foul\n"
    "  PgDn    2 s before the next goal or foul\n"
    "  R       re-run a new build of one team's module beside the record\n"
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

// The wording and defaults in which the desktop differs, handed to addSharedOptions. The wall
// clock is the default here, so a seed alone does not repeat a match unless the match clock is
// chosen.
SharedOptionsWords desktopWords() {
    SharedOptionsWords w;
    w.defaultClock = ClockMode::Wall;
    w.clockHelp =
        "the time of day the modules read: \"wall\" (default), the\n"
        "real clock, or \"match\", the match clock of tarvo-match\n"
        "from a seed, so that a seed plays the same match again";
    w.recordValue = "FILE";
    w.recordNeeds = "a file";
    w.recordHelp =
        "write the match's record (.tarvo) to FILE when the\n"
        "program ends, with every press of the panel's buttons";
    w.replayHelp =
        "view a record (from tarvo --record or tarvo-match\n"
        "--record) instead of playing: no module is loaded";
    w.inProcessHelp =
        "bind both modules into the program instead of playing\n"
        "each in a sandboxed module host of its own (trusted\n"
        "modules only: a crash ends the program)";
    return w;
}

// The desktop's parser over `o`: how it plays, then the shared options.
std::unique_ptr<CommandLineParser> desktopParser(ProgramOptions& o) {
    // The callbacks below capture `o` by reference, so it must outlive every parse made with the
    // returned parser.
    constexpr const char* kPlay = "Play";
    auto parser = std::make_unique<CommandLineParser>("tarvo", kDescription);
    CommandLineParser& p = *parser;
    p.addValue(
         "--speed",
         [&o](const std::string& text) {
             // The speed is stored only when the text parses; refused text leaves the default in
             // place, and the result tells the parser which it was.
             const std::optional<MatchSpeed> speed = MatchSpeed::parse(text);
             if (speed) o.speed = *speed;
             return speed.has_value();
         },
         "a power of two from 0.0625 to 64 (1/16 .. 64) or max",
         "match time per wall time: 0.0625 (1/16) .. 64 in powers\n"
         "of two, default 1 (real time: one second of match time,\n" +
             std::to_string(kTicksPerSecond) +
             " ticks, a second); max: no pacing, one tick per\n"
             "pass of the event loop",
         "X")
        ->group(kPlay);
    p.addFlag("--autostart", o.autostart,
              "kick off as soon as the windows are up (in a replay:\n"
              "play at once)")
        ->group(kPlay);
    // The upper bound in the help is worked out from the tick limit by whole division, so it
    // follows the constants if they change.
    p.addSeconds(
         "--quit-after-seconds", [&o](double seconds, int64_t) { o.quitAfterSeconds = seconds; },
         "end after S seconds of match time (0.." + std::to_string(kMaxTicks / kTicksPerSecond) +
             ") and print\n"
             "the final score and the ticks per second")
        ->group(kPlay);
    p.addSeconds(
         "--at", [&o](double seconds, int64_t) { o.atSeconds = seconds; },
         "with --replay: open the record at S seconds of match\n"
         "time (where a failing behaviour test failed)")
        ->group(kPlay);
    p.addFlag("--reload-at-once", o.reloadAtOnce,
              "play a rebuilt module as soon as its file changes, not\n"
              "from the next kick-off (modules in module hosts only)")
        ->group(kPlay);
    // Must come before the loop over kRerunModuleOptions below, which looks options up by name and
    // finds only those already added.
    addSharedOptions(p, o, desktopWords());
    p.addValue(
         "--rerun",
         [&o](const std::string& v) {
             // Parsed into a local first, so a malformed value leaves o.rerun unset and parse()
             // does not take a re-run as asked for.
             RerunModuleOption m;
             if (!parseRerunOption(v, m)) return false;
             o.rerun = m;
             return true;
         },
         kRerunNeeds,
         "with --replay: ask the module PATH for side T everything\n"
         "the recorded one was (same views, same clock), as\n"
         "tarvo-match --rerun does, and show beside the record where\n"
         "it first answers otherwise, its answers next to the\n"
         "record's and what it drew; also R in the viewer. PATH:1 or\n"
         "PATH:2 says the side it was written for. It plays in a\n"
         "module host unless --in-process",
         "T=PATH[:SIDE]")
        ->group("Records");
    // A re-run plays a module beside the record: the modules' options then apply.
    for (const char* name : kRerunModuleOptions) p.replaysToo(p.app().get_option_no_throw(name));
    p.app().footer(kFooter);
    return parser;
}

}  // namespace

// Returns the options with ok and error instead of exiting, so the caller decides what to do with
// a failure. The options live in the result, declared before the parser that writes into them.
CommandLine CommandLine::parse(int argc, const char* const* argv) {
    CommandLine result;
    const auto parser = desktopParser(result.options);
    // The shared checks run only after a successful parse, since they read the options it filled
    // in.
    result.ok =
        parser->parse(argc, argv, result.error) && checkSharedOptions(*parser, result.options, result.error);
    // Each check from here on runs only while ok still holds, so the first error found is the one
    // reported. Given --at and --rerun but no --replay, the message is the one about --at.
    if (result.ok && result.options.atSeconds && result.options.replayPath.empty()) {
        result.ok = false;
        result.error = "--at needs --replay FILE";
    }
    if (result.ok && result.options.rerun && result.options.replayPath.empty()) {
        result.ok = false;
        result.error = "--rerun needs --replay FILE";
    }
    // Without a re-run a replay loads no module, so options about playing one are refused, not
    // silently ignored. Given --replay with both --budget-ms and --in-process, the error names
    // --in-process, which comes first in the array; adding --rerun skips this check.
    if (result.ok && !result.options.replayPath.empty() && !result.options.rerun) {
        for (const char* name : kRerunModuleOptions) {
            if (CommandLineParser::given(parser->app().get_option_no_throw(name))) {
                result.ok = false;
                result.error = std::string("--replay plays what its record holds: it takes no ") + name;
                break;
            }
        }
    }
    return result;
}

// The options are a throwaway: the parser needs something to bind to, but no arguments are parsed.
std::string CommandLine::usage() {
    ProgramOptions options;
    return desktopParser(options)->help();
}

}  // namespace tarvo
