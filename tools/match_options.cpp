/*
 * Turns the runner's argument list into a MatchOptions and produces the text for --help. One
 * function builds the parser, binding its options to the fields of a caller's MatchOptions;
 * parsing and the help text both go through it, so a new option shows up in both. Parsing fills
 * the fields first, and then a chain of checks refuses combinations that a single option cannot
 * judge. The first check to fail writes its message and ends the call. Those checks lean on
 * default values (0, false or empty) to mean that an option was not given.
 */
#include "tools/match_options.h"

#include <memory>

namespace tarvo {

namespace {

const char* const kDescription =
    "Plays TARVO matches without a window: the same tick as the desktop program,\n"
    "as fast as the machine allows.";

// The exit statuses 1 and 2 named here are kExitModule and kExitUsage in tarvo_match.cpp, so text
// and constants have to change together. The raw string keeps its line breaks, which is why the
// lines are wrapped by hand.
const char* const kFooter = R"(Output: the score "left x right" (goals in the left goal, that is team 1's,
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

// Supplies the runner's own wording and clock default for the options that addSharedOptions
// registers.
SharedOptionsWords runnerWords() {
    SharedOptionsWords w;
    w.defaultClock = ClockMode::Match;
    // By this rate 2000 running ticks advance the match clock by one second: 2000 / 20 = 100 steps
    // of a hundredth.
    w.clockHelp =
        "the time of day the modules read: \"match\" (default) is a\n"
        "clock that starts at a time given by the seed and the\n"
        "match number and advances one hundredth of a second per\n"
        "20 ticks, so a seed plays the same matches again; \"wall\"\n"
        "is the real clock, as on the desktop, and no two runs are\n"
        "alike";
    w.recordValue = "DIR";
    w.recordNeeds = "a folder";
    w.recordHelp =
        "write a record of every match to DIR/match-N.tarvo (N\n"
        "from 1; the folder is made if missing): the placements\n"
        "and decisions the modules left, the referee's events and\n"
        "world hashes, enough to play the match again without its\n"
        "modules";
    w.replayHelp =
        "play a record again with no module loaded, check it\n"
        "against every hash it holds and print the result as the\n"
        "original run did (with --json, the same object plus\n"
        "\"replayed\":true); a re-play that differs from its record\n"
        "fails";
    w.inProcessHelp =
        "bind both modules into the runner instead of playing each\n"
        "in a sandboxed module host of its own: for trusted\n"
        "modules; no budget, no forfeits, and a module that\n"
        "crashes fails its match";
    return w;
}

// The 10000 is typed out here while the limit itself is kMaxListedEvents in match_result.h; a new
// limit needs both edited.
const char* const kJsonHelp =
    "one JSON object per match on stdout, one line each, in\n"
    "match order: match, clock (\"match\"|\"wall\"), seed (null\n"
    "on the wall clock), score_left, score_right, ticks,\n"
    "match_ms, goals [{\"tick\":N,\"goal\":\"left\"|\"right\",\n"
    "\"team\":1|2|null,\"robot\":1..3|null,\"own_goal\":true|false}],\n"
    "fouls [{\"tick\":N,\"team\":1|2}], overruns [TEAM1,TEAM2],\n"
    "goals_left_out and fouls_left_out (only when a list\n"
    "passed 10000 entries), forfeit {\"team\":1|2,\"tick\":N,\n"
    "\"reason\":\"...\"} (only when a team forfeited); a failed\n"
    "match gives {\"match\":N,\"clock\":...,\"seed\":...,\n"
    "\"failed\":true,\"error\":\"...\"}. The summary of several\n"
    "matches goes to stderr.";

// The runner's parser over `o`: what to play, the shared options, then the
// output. `noKickOff` receives --no-kickoff.
std::unique_ptr<CommandLineParser> runnerParser(MatchOptions& o, bool& noKickOff) {
    constexpr const char* kMatches = "Matches";
    constexpr const char* kOutput = "Output";
    // The parser keeps references into `o`, as the lambdas below show with their [&o] capture, so
    // `o` must outlive the returned parser.
    auto parser = std::make_unique<CommandLineParser>("tarvo-match", kDescription);
    CommandLineParser& p = *parser;
    // Zero is a valid count: the match then consists of the kick-off with no running tick after
    // it.
    p.playsOnly(p.addCount("--ticks", o.ticks, 0, kMaxTicks, "running ticks per match after the kick-off"))
        ->group(kMatches);
    // The callback drops the seconds and stores the tick count it is handed, so --seconds and
    // --ticks write the same field. The bounds in the help are whole seconds from integer
    // division.
    p.playsOnly(p.addSeconds(
                    "--seconds", [&o](double, int64_t ticks) { o.ticks = ticks; },
                    "match time per match, " + std::to_string(kTicksPerSecond) +
                        " ticks a second, rounded to the\n"
                        "nearest tick (0.." +
                        std::to_string(kMaxTicks / kTicksPerSecond) + "); default " +
                        std::to_string(kDefaultTicks / kTicksPerSecond)))
        ->group(kMatches);
    p.playsOnly(p.addFlag("--no-kickoff", noKickOff,
                          "start ticking from the initial positions, without a\n"
                          "kick-off (as pressing \"para/cont.\" before \"Iniciar\n"
                          "Simulação\")"))
        ->group(kMatches);
    p.playsOnly(p.addCount("--matches", o.matches, 1, kMaxMatches,
                           "play M matches ({range}, default 1); each match runs in\n"
                           "a process of its own, so modules never share their\n"
                           "variables between matches",
                           "M"))
        ->group(kMatches);
    // The lowest accepted value is 1, so a 0 left in o.jobs still means "not given", and playBatch
    // then picks the number from the usable processors. A larger value is cut to the match count
    // there: 8 jobs for 3 matches become 3.
    p.playsOnly(p.addCount("--jobs", o.jobs, 1, kMaxJobs,
                           "matches played at a time ({range}; default: one per\n"
                           "processor core)",
                           "J"))
        ->group(kMatches);
    // This has to come before the loop further down, which looks up options such as --in-process
    // by name and finds what is registered by then.
    addSharedOptions(p, o, runnerWords());
    p.addFlag("--json", o.json, kJsonHelp)->group(kOutput);
    // The minimum of 1 keeps 0 free to mean "no trace", which the checks after parsing rely on.
    p.addCount("--trace-every", o.traceEvery, 1, kMaxTicks,
               "with --replay: on stdout one JSON line every K ticks\n"
               "({range}): tick, match_ms, score_left, score_right,\n"
               "bodies [{\"body\":I,\"x\",\"y\",\"heading\",\"vx\",\"vy\"}] (bodies\n"
               "-3..3, 0 the ball); the result then goes to stderr",
               "K")
        ->group(kOutput);
    p.addFlag("--stats", o.stats,
              "add each match's statistics (possession, touches and\n"
              "kicks, shots, passes, interceptions, goals per team;\n"
              "distance, thirds and heat map per robot) to its result:\n"
              "\"stats\" in --json, lines in the text, each team's\n"
              "figures a match in the summary; with --replay, the same\n"
              "numbers as the run that wrote the record")
        ->group(kOutput);
    p.addValue(
         "--rerun",
         [&o](const std::string& v) {
             // The shortest accepted value has three characters, such as "1=a"; "1=" is refused
             // for its empty path and "3=a" for its team. "2=./a.so" gives team 2 and path
             // "./a.so". A non-zero rerunTeam later serves as the sign that --rerun was given.
             if (v.size() < 3 || (v[0] != '1' && v[0] != '2') || v[1] != '=') return false;
             o.rerunTeam = v[0] - '0';
             o.rerunPath = v.substr(2);
             return true;
         },
         "TEAM=MODULE with TEAM 1 or 2 (1=./mybot.so)",
         "with --replay: play the record again while the module\n"
         "PATH is asked for side T everything the recorded one was\n"
         "(same views, same clock) and report the first decision\n"
         "where it answers otherwise; exit 3 when it does. The\n"
         "module plays in a host unless --in-process (then a crash\n"
         "comes again at its cycle, under a debugger)",
         "T=PATH")
        ->group("Records");
    p.addFlag("--rerun-all", o.rerunAll,
              "with --rerun: go on past the first difference, list and\n"
              "count every decision cycle and restart that differs")
        ->group("Records");
    // A re-run plays a module beside the record: its options then apply.
    for (const char* name : {"--in-process", "--budget-ms", "--hard-limit-ms", "--require-sandbox"})
        p.replaysToo(p.app().get_option_no_throw(name));
    p.app()
        .add_option("--export-html", o.exportHtml,
                    "write one HTML file with the browser viewer and\n"
                    "the record RECORD in it, which opens from disk\n"
                    "with no network; nothing is played")
        ->expected(1, 2)  // two, checked below, for a help line without "x 2"
        ->type_name("FILE.html RECORD")
        ->group(kOutput);
    p.app().footer(kFooter);
    return parser;
}

}  // namespace

// On failure `options` may already hold values from the command line, so a caller should use it
// after a true return.
bool parseMatchOptions(int argc, const char* const* argv, MatchOptions& options, std::string& error) {
    // Declared before the parser, which writes to it, so that it is destroyed after it.
    bool noKickOff = false;
    const auto parser = runnerParser(options, noKickOff);
    if (!parser->parse(argc, argv, error)) return false;
    // The flag is negative and the field positive, so the value is turned round once parsing has
    // succeeded.
    options.kickOff = !noKickOff;
    const CLI::App& app = parser->app();
    // Both options end up in options.ticks, so the value cannot show that both were used; the
    // parser has to be asked.
    if (CommandLineParser::given(app.get_option_no_throw("--ticks")) &&
        CommandLineParser::given(app.get_option_no_throw("--seconds"))) {
        error = "--ticks and --seconds exclude each other";
        return false;
    }
    if (!checkSharedOptions(*parser, options, error)) return false;
    // The parser lets a single value through, and main reads elements 0 and 1 unchecked, so this
    // test guards that access.
    if (!options.exportHtml.empty() && options.exportHtml.size() != 2) {
        error = "--export-html needs FILE.html and RECORD";
        return false;
    }
    if (!options.exportHtml.empty() && !options.replayPath.empty()) {
        error = "--export-html and --replay exclude each other";
        return false;
    }
    if (options.traceEvery > 0 && options.replayPath.empty()) {
        error = "--trace-every needs --replay FILE";
        return false;
    }
    if (options.rerunTeam != 0 && options.replayPath.empty()) {
        error = "--rerun needs --replay FILE";
        return false;
    }
    // Together with the check above, this makes --rerun-all depend on --replay as well.
    if (options.rerunAll && options.rerunTeam == 0) {
        error = "--rerun-all needs --rerun T=PATH";
        return false;
    }
    // When both options are present, the message names --stats.
    if (options.rerunTeam != 0 && (options.traceEvery > 0 || options.stats)) {
        error = std::string("--rerun compares answers: it takes no ") +
                (options.stats ? "--stats" : "--trace-every");
        return false;
    }
    // A plain re-play loads no module, so options about hosting one are refused. For example,
    // --replay with --budget-ms fails here, but adding --rerun 1=./a.so skips this check, since a
    // module then plays.
    if (!options.replayPath.empty() && options.rerunTeam == 0) {
        for (const char* name : {"--in-process", "--budget-ms", "--hard-limit-ms", "--require-sandbox"}) {
            if (CommandLineParser::given(app.get_option_no_throw(name))) {
                error = std::string("--replay plays what its record holds: it takes no ") + name;
                return false;
            }
        }
    }
    return true;
}

// Builds a parser over throwaway options and parses nothing. Both locals live until help() has
// returned its text.
std::string matchUsage() {
    MatchOptions options;
    bool noKickOff = false;
    return runnerParser(options, noKickOff)->help();
}

}  // namespace tarvo
