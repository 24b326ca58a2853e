/*
 * Turns the tarvo-match command line into a filled MatchOptions, or into an error message for the
 * user. Small functions declare the options in groups on one CLI11-based parser and bind them to
 * fields, so the parse itself writes the values. Afterwards a chain of checks refuses combinations
 * that the parser cannot judge by itself; the first that fails sets the error and ends the chain.
 * Zero, an empty string and an empty list stand for "not given" in many of these checks, and where
 * a field cannot tell, the parser is asked whether the option was typed. The help text is printed
 * from the same declarations.
 */
#include "runner/match_options.h"

#include "runner/match_log.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runner/paired_matches.h"
#include "runner/sprt.h"

namespace tarvo {

namespace {

const char* const kDescription =
    "Plays TARVO matches without a window: the same tick as the desktop program,\n"
    "as fast as the machine allows.";

// A raw string: its quotes, line breaks and indentation are part of the text. The exit statuses
// and the forfeit rules told here are prose that nothing in this code ties to the behaviour, so a
// change in either has to be carried over by hand.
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
or a re-play diverges from its record, 2 for a usage error, 3 when --rerun
finds the module answering otherwise than its record, 130 after SIGINT, 143
after SIGTERM, 141 when stdout was closed.
)";

SharedOptionsWords runnerWords() {
    // The options declared by addSharedOptions take their default clock and the runner's wording
    // from this object. The help below says "match" is the default in words of its own, so
    // defaultClock and clockHelp have to change together.
    SharedOptionsWords w;
    w.defaultClock = ClockMode::Match;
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

// A decimal number for the sequential test's settings.
bool readNumber(const std::string& text, double& value) {
    // strtod stops at the first character it cannot use and leaves end there, which is how
    // trailing text is found.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // For "5x" end stands one short of the text's end, so it is refused; "5" ends exactly there
    // and passes. An empty text needs its own test, as end would equal the start and the size 0,
    // and it would pass as 0. isfinite turns away "inf", "nan" and overflowing input such as
    // 1e999. The target is left untouched on refusal.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Paired matches and the sequential test: --pairs, --sprt NEW OLD and the
// test's settings. `sprtModules` receives the two paths given to --sprt.
void addPairedOptions(CommandLineParser& p, MatchOptions& o, std::vector<std::string>& sprtModules) {
    // CLI11 gathers options under a heading by the group's text, so one constant keeps this
    // function's options together in the help.
    constexpr const char* kPaired = "Paired matches";
    p.playsOnly(p.addFlag("--pairs", o.pairs,
                          "play every match twice, the second time with the two\n"
                          "modules on each other's sides (--matches M: M pairs);\n"
                          "each line gets \"pair\" and \"leg\", and the end gives\n"
                          "the pentanomial counts and team 1's module's Elo. A\n"
                          "module on the side it was not written for sees the\n"
                          "field turned about the centre spot; PATH:1 or PATH:2\n"
                          "given to --team1 or --team2 says a module's own side"))
        ->group(kPaired);
    // The two paths land in a list of their own and not in team1Path and team2Path.
    // checkPairedOptions can then tell from the list whether --sprt was given, and moves the paths
    // over after it has refused the options that clash.
    p.playsOnly(p.app()
                    .add_option("--sprt", sprtModules,
                                "pairs of NEW against OLD until the sequential\n"
                                "probability ratio test decides whether NEW is better:\n"
                                "H1 Elo >= --elo1 against H0 Elo <= --elo0 (logistic\n"
                                "Elo, pentanomial counts); one result at the end. A\n"
                                "module is a team-1 module unless given as PATH:2")
                    ->expected(2)
                    ->option_text("NEW OLD"))
        ->group(kPaired);
    // Declares one decimal setting. The inner lambda runs during the parse, when this call has
    // long returned; capturing target by reference binds it to the field of o that was passed in,
    // so o has to live as long as the parser.
    const auto number = [&p, kPaired](const char* name, double& target, const std::string& help) {
        p.playsOnly(p.addValue(
                        name, [&target](const std::string& text) { return readNumber(text, target); },
                        "a number", help, "X"))
            ->group(kPaired);
    };
    // readNumber lets through any finite number for these four, a negative chance included; the
    // values are judged together by sprtSettingsError after the parse. An option not given leaves
    // its field as MatchOptions holds it, so the defaults named in these help texts must be kept
    // equal to the fields' own.
    number("--elo0", o.elo0, "with --sprt: the Elo of H0, NEW no better (default 0)");
    number("--elo1", o.elo1, "with --sprt: the Elo of H1, NEW better (default 10)");
    number("--alpha", o.alpha, "with --sprt: the chance of accepting H1 when H0 holds\n(default 0.05)");
    number("--beta", o.beta, "with --sprt: the chance of accepting H0 when H1 holds\n(default 0.05)");
    p.playsOnly(p.addCount("--max-pairs", o.maxPairs, 1, kMaxMatches,
                           "with --sprt: undecided after this many pairs ({range},\n"
                           "default 20000)",
                           "N"))
        ->group(kPaired);
}

// After the parse: what goes with --pairs and --sprt. The sides said with
// the paths (--sprt's too) are taken off them with the shared options.
bool checkPairedOptions(const CommandLineParser& parser, MatchOptions& o,
                        const std::vector<std::string>& sprtModules, std::string& error) {
    const CLI::App& app = parser.app();
    // Asks whether the user typed the option, which the value cannot show: "--elo0 0" names the
    // default and still counts as given. get_option_no_throw returns null for an unknown name
    // where get_option would throw.
    const auto given = [&app](const char* name) {
        return CommandLineParser::given(app.get_option_no_throw(name));
    };
    o.sprt = !sprtModules.empty();
    if (o.sprt) {
        // The two --sprt paths are written into the team paths below, so a --team1 or --team2
        // beside them would be silently overwritten.
        if (given("--team1") || given("--team2")) {
            error = "--sprt NEW OLD names both modules: --team1 and --team2 do not go with it";
            return false;
        }
        if (given("--matches") || o.pairs) {
            error = "--sprt plays pairs until it decides: --max-pairs caps them, not --matches or --pairs";
            return false;
        }
        // A quoted empty argument still counts as one of the two values for the parser, so the
        // texts are looked at here as well as their number.
        if (sprtModules.size() != 2 || sprtModules[0].empty() || sprtModules[1].empty()) {
            error = "--sprt needs two module paths, NEW and OLD";
            return false;
        }
        // NEW takes team 1's place and OLD team 2's. A side suffix such as PATH:2 is still on the
        // path at this point.
        o.team1Path = sprtModules[0];
        o.team2Path = sprtModules[1];
        // Says that OLD was written for side 1 although it stands in team 2's place, as the help
        // promises for a path without a suffix. This has to be set before the shared options look
        // at the suffixes.
        o.team2Own = 1;
    } else {
        // Without --sprt these settings would have no effect, so they are refused instead of
        // ignored. A run with --pairs alone comes through here too: --max-pairs does not cap it,
        // --matches gives its number of pairs.
        for (const char* name : {"--elo0", "--elo1", "--alpha", "--beta", "--max-pairs"})
            if (given(name)) {
                error = std::string(name) + " goes with --sprt";
                return false;
            }
    }
    if (o.sprt) {
        // An empty answer means the settings are usable; otherwise the text is passed on as the
        // error.
        const std::string bad = sprtSettingsError(SprtSettings{o.elo0, o.elo1, o.alpha, o.beta, o.maxPairs});
        if (!bad.empty()) {
            error = bad;
            return false;
        }
    }
    return true;
}

// These headings are used by several of the functions below. Options added in different places
// share a section of the help because they pass the same text.
constexpr const char* kMatches = "Matches";
constexpr const char* kOutput = "Output";
constexpr const char* kRecords = "Records";

// How long, how many and how many at once; these apply to plays only.
void addPlayOptions(CommandLineParser& p, MatchOptions& o, bool& noKickOff) {
    // The lower limit is 0, so a match of no running ticks is accepted here.
    p.playsOnly(p.addCount("--ticks", o.ticks, 0, kMaxTicks, "running ticks per match after the kick-off"))
        ->group(kMatches);
    // Writes the same field as --ticks, already turned into ticks; the seconds themselves are
    // dropped. With both options given one would overwrite the other, which is why
    // parseMatchOptions excludes the pair. The limits in the help come from integer divisions, so
    // a part of a second would be cut off there.
    p.playsOnly(p.addSeconds(
                    "--seconds", [&o](double, int64_t ticks) { o.ticks = ticks; },
                    "match time per match, " + std::to_string(kTicksPerSecond) +
                        " ticks a second, rounded to the\n"
                        "nearest tick (0.." +
                        std::to_string(kMaxTicks / kTicksPerSecond) + "); default " +
                        std::to_string(kDefaultTicks / kTicksPerSecond)))
        ->group(kMatches);
    // The flag is the reverse of the field it ends up in: it sets a local of the caller, and
    // parseMatchOptions stores the negation in options.kickOff after the parse.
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
    p.playsOnly(p.addCount("--jobs", o.jobs, 1, kMaxJobs,
                           "matches played at a time ({range}; default: one per\n"
                           "processor core)",
                           "J"))
        ->group(kMatches);
}

// What a run prints, and the page a record is exported to.
void addOutputOptions(CommandLineParser& p, MatchOptions& o) {
    p.addFlag("--json", o.json, kJsonHelp)->group(kOutput);
    // The smallest value accepted is 1, which leaves 0 free to mean "no trace"; the later checks
    // test traceEvery > 0 on that ground.
    p.addCount("--trace-every", o.traceEvery, 1, kMaxTicks,
               "with --replay: on stdout one JSON line every K ticks\n"
               "({range}): tick, match_ms, score_left, score_right,\n"
               "bodies [{\"body\":I,\"x\",\"y\",\"heading\",\"vx\",\"vy\"}] (bodies\n"
               "-3..3, 0 the ball); the result then goes to stderr",
               "K")
        ->group(kOutput);
    p.app()
        .add_option("--export-html", o.exportHtml,
                    "write one HTML file with the browser viewer and\n"
                    "the record RECORD in it, which opens from disk\n"
                    "with no network; nothing is played")
        ->expected(1, 2)  // two, checked below, for a help line without "x 2"
        ->type_name("FILE.html RECORD")
        ->group(kOutput);
}

// Checking a module, and the behaviour tests.
void addCheckOptions(CommandLineParser& p, MatchOptions& o) {
    // Not marked as an option of plays. What may stand beside it is decided by
    // checkOwnPlayOptions, which goes through the options given one by one.
    p.app()
        .add_option("--check", o.checkPath,
                    "check that the strategy module MODULE keeps the\n"
                    "contract, on both sides in module hosts: both entry\n"
                    "points, every placement, a table of boundary views,\n"
                    "crashes, printed floods, the time per call against\n"
                    "--budget-ms and the match clock; one line a subject,\n"
                    "exit 0 only when it passes")
        ->type_name("MODULE")
        ->group(kMatches);
    // expected(1, -1) sets a minimum of one file and no maximum, so the words after --test are
    // taken as files until the next option begins.
    p.app()
        .add_option("--test", o.testFiles,
                    "run the behaviour tests in the test files FILE...\n"
                    "(JSON, docs/workbench.md): each its scenario, modules\n"
                    "and expectations, a match process each, --jobs at once;\n"
                    "PASS or FAIL a line with the tick and the reason; the\n"
                    "record of each failing test is kept in --record DIR\n"
                    "(default failed-tests); exit 0 only when all pass")
        ->type_name("FILE...")
        ->expected(1, -1)
        ->group(kMatches);
    p.addText("--junit", o.junitPath, "a file", "with --test: write the verdicts as JUnit XML to FILE",
              "FILE")
        ->group(kOutput);
}

// What a record is re-played for: a module re-run against it, or its log.
void addRecordOptions(CommandLineParser& p, MatchOptions& o) {
    p.addValue(
         "--rerun",
         [&o](const std::string& v) {
             // Parsed into a local first, so a malformed value changes none of the three fields.
             // rerunTeam then stays 0, which the checks read as "no re-run".
             RerunModuleOption m;
             if (!parseRerunOption(v, m)) return false;
             o.rerunTeam = m.team;
             o.rerunPath = m.path;
             o.rerunOwn = m.own;
             return true;
         },
         kRerunNeeds,
         "with --replay: play the record again while the module\n"
         "PATH is asked for side T everything the recorded one was\n"
         "(same views, same clock) and report the first decision\n"
         "where it answers otherwise; exit 3 when it does. PATH:1\n"
         "or PATH:2 says which side it was written for (by default\n"
         "the side the record says for team T's module: on its\n"
         "other side it sees the field turned, as in the match). The\n"
         "module plays in a host unless --in-process (then a crash\n"
         "comes again at its cycle, under a debugger)",
         "T=PATH[:SIDE]")
        ->group(kRecords);
    p.addFlag("--rerun-all", o.rerunAll,
              "with --rerun: go on past the first difference, list and\n"
              "count every decision cycle and restart that differs")
        ->group(kRecords);
    p.addFlag("--log", o.log,
              "with --replay: instead of the result, the match over time,\n"
              "one row a line (a JSON object each with --json): each\n"
              "robot's decision cycle (its view, its module's debug\n"
              "text, its answer and the outputs it started from), its\n"
              "placements, the referee's goals and fouls, the play\n"
              "events of --stats and possession as it changes")
        ->group(kRecords);
    // Accepts 1 and 2, so 0 remains for "both teams", as in LogFilter; --robot below does the same
    // with 1 to 3.
    p.addCount("--team", o.logTeam, 1, 2, "with --log: only team T's rows (and the referee's)", "T")
        ->group(kRecords);
    p.addCount("--robot", o.logRobot, 1, 3, "with --log: only robot R's rows (and the referee's)", "R")
        ->group(kRecords);
    p.addValue(
         "--kind",
         [&o](const std::string& v) {
             // Splits the value at its commas and checks each name before storing it. For
             // "goal,foul" the first comma is at 4: characters 0 to 3 give "goal" and start
             // becomes 5; no further comma is found, so the rest, "foul", is stored and the loop
             // ends. Names before a wrong one are already in the list when false is returned.
             std::size_t start = 0;
             for (;;) {
                 const std::size_t comma = v.find(',', start);
                 // With no comma left the count is npos, which makes substr take the rest. After a
                 // trailing comma start equals the length; substr allows that and gives an empty
                 // name, which goes through the same check as the others.
                 const std::string k = v.substr(start, comma == std::string::npos ? comma : comma - start);
                 if (!isLogKindName(k)) return false;
                 o.logKinds.push_back(k);
                 if (comma == std::string::npos) return true;
                 start = comma + 1;
             }
         },
         "kinds among " + logKindNames(), "with --log: only rows of these kinds, K,K,...", "K[,K...]")
        ->group(kRecords);
    p.addText("--grep", o.logText, "a text", "with --log: only rows whose line holds TEXT (case not minded)",
              "TEXT")
        ->group(kRecords);
}

// The runner's parser over `o`: what to play, the shared options, then the
// output. `noKickOff` receives --no-kickoff, `sprtModules` --sprt's two paths.
std::unique_ptr<CommandLineParser> runnerParser(MatchOptions& o, bool& noKickOff,
                                                std::vector<std::string>& sprtModules) {
    // The declared options keep references to o, noKickOff and sprtModules and write through them
    // during the parse, so all three have to outlive the returned parser.
    auto parser = std::make_unique<CommandLineParser>("tarvo-match", kDescription);
    CommandLineParser& p = *parser;
    addPlayOptions(p, o, noKickOff);
    // Has to come before the loop near the end of this function, which looks up four of the
    // options by name and can find them only once they are declared.
    addSharedOptions(p, o, runnerWords());
    addPairedOptions(p, o, sprtModules);
    addOutputOptions(p, o);
    addCheckOptions(p, o);
    p.addFlag("--stats", o.stats,
              "add each match's statistics (possession, touches and\n"
              "kicks, shots, passes, interceptions, goals per team;\n"
              "distance, thirds and heat map per robot) to its result:\n"
              "\"stats\" in --json, lines in the text, each team's\n"
              "figures a match in the summary; with --replay, the same\n"
              "numbers as the run that wrote the record")
        ->group(kOutput);
    addRecordOptions(p, o);
    // A re-run plays a module beside the record: its options then apply.
    for (const char* name : {"--in-process", "--budget-ms", "--hard-limit-ms", "--require-sandbox"})
        p.replaysToo(p.app().get_option_no_throw(name));
    p.app().footer(kFooter);
    return parser;
}

// --check and --test play what they are given: only the options that bound
// those plays apply.
bool checkOwnPlayOptions(const CLI::App& app, const MatchOptions& options, std::string& error) {
    // With both --check and --test given, this part speaks first and refuses --test by name.
    if (!options.checkPath.empty()) {
        // The check plays its own calls: only the limits it judges them by apply.
        for (const CLI::Option* option : app.get_options()) {
            // The name is the option's long form however it was typed, so "--ticks=5" compares as
            // "--ticks". The list is one of what is allowed: a newly declared option is refused
            // beside --check until it is named here.
            const std::string name = option->get_name();
            if (option->count() == 0 || name == "--check" || name == "--budget-ms" ||
                name == "--hard-limit-ms")
                continue;
            error = "--check takes no " + name + " (only --budget-ms and --hard-limit-ms)";
            return false;
        }
    }
    if (!options.junitPath.empty() && options.testFiles.empty()) {
        error = "--junit needs --test FILE...";
        return false;
    }
    if (!options.testFiles.empty()) {
        // A test file says what plays: only the hosts' limits and where records go apply.
        for (const CLI::Option* option : app.get_options()) {
            // Works as the loop above with a longer list, since a test run also has jobs, records,
            // a JUnit file and module hosts. An option meant to apply to tests has to be added to
            // it.
            const std::string name = option->get_name();
            if (option->count() == 0 || name == "--test" || name == "--junit" || name == "--jobs" ||
                name == "--record" || name == "--budget-ms" || name == "--hard-limit-ms" ||
                name == "--in-process" || name == "--require-sandbox")
                continue;
            error = "--test takes no " + name + " (the test file says what plays)";
            return false;
        }
    }
    return true;
}

// A scenario is one side's moment: it sets how play starts.
bool checkScenarioOptions(const MatchOptions& options, std::string& error) {
    // Reads kickOff, which holds the user's choice only after parseMatchOptions has stored the
    // negated flag; this check cannot move ahead of that step.
    if (options.scenario && !options.kickOff) {
        error = "--scenario says how play starts; it does not go with --no-kickoff";
        return false;
    }
    if (options.scenario && (options.pairs || options.sprt)) {
        error = std::string("--scenario plays one side's moment; it does not go with ") +
                (options.pairs ? "--pairs" : "--sprt");
        return false;
    }
    return true;
}

// What a run writes beside its result: an exported page, a trace, statistics.
bool checkOutputOptions(const MatchOptions& options, std::string& error) {
    // The parser accepts one or two values, so "--export-html page.html" without a record gets
    // through it and is caught here. An empty list means the option was not given.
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
    // A paired or sequential run reports on pairs of matches, so figures for a single match are
    // refused there. If both are set the message names --pairs.
    if (options.stats && (options.pairs || options.sprt)) {
        error = std::string("--stats gives each match's statistics; it does not go with ") +
                (options.pairs ? "--pairs" : "--sprt");
        return false;
    }
    return true;
}

// What goes with --replay: re-running a team, listing its log.
bool checkReplayOptions(const CLI::App& app, const MatchOptions& options, std::string& error) {
    if (options.rerunTeam != 0 && options.replayPath.empty()) {
        error = "--rerun needs --replay FILE";
        return false;
    }
    // True when at least one filter differs from its "keep all" value; filters without a log to
    // apply to are then refused.
    const bool logFilter = options.logTeam != 0 || options.logRobot != 0 || !options.logKinds.empty() ||
                           !options.logText.empty();
    if (logFilter && !options.log) {
        error = "--team, --robot, --kind and --grep need --log";
        return false;
    }
    if (options.log &&
        (options.replayPath.empty() || options.rerunTeam != 0 || options.traceEvery > 0 || options.stats)) {
        // One condition covers two faults, and the missing --replay is reported first, as the
        // other message would mislead a user who has not named a record yet.
        error = options.replayPath.empty()
                    ? "--log needs --replay FILE"
                    : "--log lists the re-play: it takes no --rerun, --trace-every or --stats";
        return false;
    }
    if (options.rerunAll && options.rerunTeam == 0) {
        error = "--rerun-all needs --rerun T=PATH";
        return false;
    }
    // The message names one option: with both given it is --stats, and --trace-every comes up on
    // the next try.
    if (options.rerunTeam != 0 && (options.traceEvery > 0 || options.stats)) {
        error = std::string("--rerun compares answers: it takes no ") +
                (options.stats ? "--stats" : "--trace-every");
        return false;
    }
    // A plain re-play loads no module, so options that bind or limit a module host would do
    // nothing. With --rerun a module does play and they are allowed. The same four names stand in
    // runnerParser, where they are let through for re-plays; the two lists have to agree.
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

}  // namespace

// Returns true when options can be used as they are. On false error holds the reason, and options
// may be partly filled, because values are written during the parse and checkPairedOptions sets
// sprt before its own tests; a caller should not go on with them.
bool parseMatchOptions(int argc, const char* const* argv, MatchOptions& options, std::string& error) {
    bool noKickOff = false;
    std::vector<std::string> sprtModules;
    const auto parser = runnerParser(options, noKickOff, sprtModules);
    if (!parser->parse(argc, argv, error)) return false;
    // Stored before the checks, since checkScenarioOptions reads kickOff.
    options.kickOff = !noKickOff;
    const CLI::App& app = parser->app();
    // Both write options.ticks, so the field cannot show that two options were given; the parser
    // is asked instead.
    if (CommandLineParser::given(app.get_option_no_throw("--ticks")) &&
        CommandLineParser::given(app.get_option_no_throw("--seconds"))) {
        error = "--ticks and --seconds exclude each other";
        return false;
    }
    // Must run before checkSharedOptions: it puts the --sprt paths into the team paths, and their
    // side suffixes are taken off there along with those of --team1 and --team2.
    if (!checkPairedOptions(*parser, options, sprtModules, error)) return false;
    if (!checkSharedOptions(*parser, options, error)) return false;
    // The && stops at the first check that fails, so its message is not overwritten by a later
    // one. The checks here also rely on sprt, which checkPairedOptions has set by now.
    return checkOwnPlayOptions(app, options, error) && checkScenarioOptions(options, error) &&
           checkOutputOptions(options, error) && checkReplayOptions(app, options, error);
}

// Builds the full parser over throwaway targets and prints its help without parsing, so the text
// comes from the declarations that parseMatchOptions uses. The locals are needed because the
// parser refers to them while it exists.
std::string matchUsage() {
    MatchOptions options;
    bool noKickOff = false;
    std::vector<std::string> sprtModules;
    return runnerParser(options, noKickOff, sprtModules)->help();
}

}  // namespace tarvo
