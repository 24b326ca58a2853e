/*
 * Turns a command line into a filled SharedOptions, or into a one-line error. addSharedOptions
 * declares the options with callbacks that write straight into the caller's SharedOptions, parse
 * rewrites argv and runs CLI11 over it, and checkSharedOptions then applies the rules that need
 * more than one option at once. They must run in that order, and the SharedOptions must outlive
 * the parser, since the callbacks hold references to it. A callback refuses a value by throwing
 * CLI::ValidationError, which parse turns into text. The readers of single values are plain
 * functions, so they also work without a command line.
 */
#include "runner/shared_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "record/scenario.h"
#include "runner/paired_matches.h"

namespace tarvo {

namespace {

// The headings of the shared options in the help.
constexpr const char* kModulesGroup = "Modules";
constexpr const char* kClockGroup = "Clock";
constexpr const char* kRecordsGroup = "Records";
constexpr const char* kHelpGroup = "Help";

constexpr std::size_t kHelpColumn = 22;  // where the options' help starts: 58 columns of text

std::string range(int64_t low, int64_t high) { return std::to_string(low) + ".." + std::to_string(high); }

// The help with "{range}" replaced by the range, or with the range after it.
std::string withRange(const std::string& help, int64_t low, int64_t high) {
    const std::size_t at = help.find("{range}");
    if (at == std::string::npos) return help + " (" + range(low, high) + ")";
    // 7 is the length of "{range}". Just the first marker is replaced: with 1 and 100, "forfeits
    // ({range}, default" becomes "forfeits (1..100, default".
    return help.substr(0, at) + range(low, high) + help.substr(at + 7);
}

// CLI11 reads "--name=" as "--name" with its value still to come; here it is
// the empty value it says, and a value after '=' on an option that takes
// none is refused instead of read as true or false.
bool normalise(const CLI::App& app, int argc, const char* const* argv, std::vector<std::string>& args,
               std::string& error) {
    // Once a bare "--" has been seen, whatever follows is passed on as it stands, even text that
    // looks like "--name=value".
    bool positionalOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") positionalOnly = true;
        const std::size_t eq = arg.find('=');
        // Short options, values standing as arguments of their own and long options without '='
        // need no rewriting.
        if (positionalOnly || !arg.starts_with("--") || eq == std::string::npos) {
            args.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(0, eq);
        // An unknown name gives null here and is passed on unchanged, so that parse can report it
        // as an unknown option.
        const CLI::Option* option = app.get_option_no_throw(name);
        // An option that can hold no items is a flag, so "--help=false" stops here with "--help
        // takes no value".
        if (option != nullptr && option->get_items_expected_max() == 0) {
            error = name + " takes no value";
            return false;
        }
        // "--record=" has its '=' at index 8 and is 9 long, so it goes on as "--record" and an
        // empty argument. The option's own callback then sees the empty text and refuses it in its
        // own words.
        if (option != nullptr && eq + 1 == arg.size()) {
            args.push_back(name);
            args.emplace_back();
            continue;
        }
        args.push_back(arg);
    }
    return true;
}

// CLI11 names the option first in a missing value's message.
std::string missingValue(const CLI::App& app, const std::string& message) {
    // A message starting "--seed:" becomes "--seed needs a value". The colon is part of the
    // comparison so that a name which merely begins a longer one does not match.
    for (const CLI::Option* option : app.get_options()) {
        const std::string name = option->get_name();
        if (!name.empty() && message.starts_with(name + ":")) return name + " needs a value";
    }
    return message;
}

// A PATH:1 or PATH:2 as the path and the side it names; a plain path keeps
// the side it has.
bool takeSide(std::string& path, int& own, std::string& error) {
    // An empty path stands for the shipped module, which keeps the side of its slot.
    if (path.empty()) return true;
    SidedModule m;
    if (!parseSidedModule(path, own, m, error)) return false;
    // Path and side are written together and only after a successful read, so a refused path
    // leaves both as they were.
    path = m.path;
    own = m.own;
    return true;
}

}  // namespace

const char* const kRerunNeeds = "TEAM=MODULE[:SIDE] with TEAM and SIDE 1 or 2 (1=./mybot.so, 2=./mybot.so:1)";

bool parseRerunOption(const std::string& text, RerunModuleOption& out) {
    // Three characters are the least that can hold a team, the '=' and a path of one character.
    // "2=./mybot.so:1" passes and gives team 2, path ./mybot.so and side 1.
    if (text.size() < 3 || (text[0] != '1' && text[0] != '2') || text[1] != '=') return false;
    // PATH:1 or PATH:2: the side the module was written for.
    SidedModule m;
    std::string error;
    // The 0 handed in is the side kept when the path names none. The detailed error is dropped, as
    // the caller learns only that the text was refused.
    if (!parseSidedModule(text.substr(2), 0, m, error)) return false;
    out = {text[0] - '0', m.path, m.own};
    return true;
}

bool parseCount(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    // strtoll alone would accept leading spaces and a sign, so " 5", "+5" and "-1" are refused
    // before it runs.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoll sets errno on failure but does not clear it on success; an old error left in it
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // A number too large for 64 bits comes back as the largest one with errno set, so it is
    // refused whatever `high` is. `value` is left alone on each refusal, which keeps the default
    // the caller put there.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

bool parseMatchSeconds(const std::string& text, double& seconds, int64_t& ticks) {
    // Plain decimals only: no sign, exponent, hex, inf or nan.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return false;
    errno = 0;
    char* end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    // A string of digits can still be too large for a double; strtod then gives infinity and sets
    // errno.
    if (errno != 0 || *end != '\0' || !std::isfinite(s)) return false;
    // Under the default rounding mode a time exactly between two ticks goes to the even one: 2.5
    // ticks becomes 2, 3.5 becomes 4.
    const double t = std::nearbyint(s * kTicksPerSecond);
    // Compared as a double before the cast, because converting a double outside the range of
    // int64_t is undefined. The rounded count is what is tested, so a time less than half a tick
    // over the longest match still passes.
    if (t > static_cast<double>(kMaxTicks)) return false;
    // The seconds stay as typed while the ticks are rounded, so the two can differ by up to half a
    // tick.
    seconds = s;
    ticks = static_cast<int64_t>(t);
    return true;
}

std::string limitsError(int64_t budgetMs, int64_t hardLimitMs) {
    const auto outside = [](const char* name, int64_t value) {
        return std::string(name) + " needs a whole number from 1 to " + std::to_string(kMaxLimitMs) +
               ", not '" + std::to_string(value) + "'";
    };
    // The ranges come before the comparison, for callers whose values never went through
    // parseCount. The first rule broken is the one reported.
    if (budgetMs < 1 || budgetMs > kMaxLimitMs) return outside("--budget-ms", budgetMs);
    if (hardLimitMs < 1 || hardLimitMs > kMaxLimitMs) return outside("--hard-limit-ms", hardLimitMs);
    // A budget equal to the hard limit is accepted.
    if (budgetMs > hardLimitMs)
        return "--budget-ms " + std::to_string(budgetMs) + " is longer than the hard limit (" +
               std::to_string(hardLimitMs) + " ms; see --hard-limit-ms)";
    return {};
}

// Copies the paths as they stand, so it belongs after checkSharedOptions, which takes a ":1" or
// ":2" off them.
TeamSetup SharedOptions::teamSetup() const {
    TeamSetup setup;
    setup.given[0] = team1Path;
    setup.given[1] = team2Path;
    setup.inProcess = inProcess;
    setup.budgetMs = budgetMs;
    setup.hardLimitMs = hardLimitMs;
    setup.overrunPercent = overrunPercent;
    setup.wallFactor = wallFactor;
    setup.requireSandbox = requireSandbox;
    return setup;
}

CommandLineParser::CommandLineParser(const std::string& program, const std::string& description)
    : app_(description, program) {
    // Without arguments this removes CLI11's built-in help flag, which would end the parse with an
    // exception of its own.
    app_.set_help_flag();  // --help is an option like the others: it sets SharedOptions::help
    app_.allow_extras();   // refused after the parse, in the programs' own words
    // Defaults reach only options added afterwards, so this has to come before the first add call.
    // With TakeLast, "--seed 1 --seed 2" means seed 2 instead of being an error.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.get_formatter()->column_width(kHelpColumn);
    app_.get_formatter()->label("Usage", "usage");
    app_.get_formatter()->label("OPTIONS", "options");
}

// The callback keeps its own copies of `read` and the texts, but whatever `read` refers to must
// live as long as the parser. CLI11 does not call it for an option that was not given, so the
// default in the target then stands.
CLI::Option* CommandLineParser::addValue(const std::string& name,
                                         std::function<bool(const std::string&)> read,
                                         const std::string& needs, const std::string& help,
                                         const std::string& value) {
    return app_
        .add_option_function<std::string>(
            name,
            [name, read = std::move(read), needs](const std::string& text) {
                if (!read(text))
                    throw CLI::ValidationError(name + " needs " + needs + ", not '" + text + "'");
            },
            help)
        ->type_name(value);
}

// The same two bounds feed the check, the error and the help, so the three cannot disagree. With 1
// and 100, "--overrun-limit 0" gives "--overrun-limit needs a whole number from 1 to 100, not
// '0'".
CLI::Option* CommandLineParser::addCount(const std::string& name, int64_t& target, int64_t low, int64_t high,
                                         const std::string& help, const std::string& value) {
    return addValue(
        name, [&target, low, high](const std::string& text) { return parseCount(text, low, high, target); },
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
        withRange(help, low, high), value);
}

CLI::Option* CommandLineParser::addSeconds(const std::string& name, std::function<void(double, int64_t)> set,
                                           const std::string& help) {
    return addValue(
        name,
        [set = std::move(set)](const std::string& text) {
            double seconds = 0;
            int64_t ticks = 0;
            if (!parseMatchSeconds(text, seconds, ticks)) return false;
            set(seconds, ticks);
            return true;
        },
        "a number of seconds from 0 to " + std::to_string(kMaxTicks / kTicksPerSecond), help, "S");
}

// Does not go through addValue because the one value refused is the empty one, and quoting it
// would say nothing: "--team1=" gives "--team1 needs a module path".
CLI::Option* CommandLineParser::addText(const std::string& name, std::string& target,
                                        const std::string& needs, const std::string& help,
                                        const std::string& value) {
    return app_
        .add_option_function<std::string>(
            name,
            [name, &target, needs](const std::string& text) {
                if (text.empty()) throw CLI::ValidationError(name + " needs " + needs);
                target = text;
            },
            help)
        ->type_name(value);
}

CLI::Option* CommandLineParser::addFlag(const std::string& name, bool& target, const std::string& help) {
    return app_.add_flag(name, target, help);
}

const CLI::Option* CommandLineParser::firstPlayingOption() const {
    for (const CLI::Option* option : app_.parse_order())
        if (playing_.count(option) != 0) return option;
    return nullptr;
}

bool CommandLineParser::parse(int argc, const char* const* argv, std::string& error) {
    std::vector<std::string> args;
    // Looks names up among the declared options, so those must have been added before the parse.
    if (!normalise(app_, argc, argv, args, error)) return false;
    std::reverse(args.begin(), args.end());  // CLI11 takes them from the back
    try {
        // The callbacks run inside this call. When parse returns false, options read before the
        // fault, or beside an unknown argument, may already have been written.
        app_.parse(args);
    } catch (const CLI::ArgumentMismatch& e) {
        // ArgumentMismatch derives from ParseError, so its handler has to stand first to be
        // reached.
        error = missingValue(app_, e.what());
        return false;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return false;
    }
    const std::vector<std::string> extras = app_.remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        // Only the first leftover is named, without its value: "--foo=3" is reported as '--foo'. A
        // lone "-" counts as an argument, not an option.
        error = first.size() > 1 && first.starts_with("-")
                    ? "unknown option '" + first.substr(0, first.find('=')) + "'"
                    : "unexpected argument '" + first + "'";
        return false;
    }
    return true;
}

void addSharedOptions(CommandLineParser& parser, SharedOptions& o, const SharedOptionsWords& words) {
    CommandLineParser& p = parser;
    // Set before the parse, so that --clock can still replace the program's default.
    o.clock = words.defaultClock;
    p.playsOnly(p.addText("--team1", o.team1Path, "a module path",
                          "strategy module (shared library) for team 1 (bodies\n"
                          "+1..+3, defends the right goal); default: the shipped\n"
                          "libZORVIK1.so, beside this program or, installed, in\n"
                          "../lib/<multiarch>/tarvo",
                          "PATH"))
        ->group(kModulesGroup);
    p.playsOnly(p.addText("--team2", o.team2Path, "a module path",
                          "strategy module for team 2 (bodies -1..-3, defends the\n"
                          "left goal); default: the shipped libZORVIK2.so, found\n"
                          "as libZORVIK1.so is.\n"
                          "A PATH without a slash is a file in the current folder.\n"
                          "PATH:1 or PATH:2 says the side a module was written\n"
                          "for; on the other side it sees the field turned half\n"
                          "a turn about the centre spot, so a module may meet\n"
                          "itself",
                          "PATH"))
        ->group(kModulesGroup);
    p.playsOnly(p.addCount("--budget-ms", o.budgetMs, 1, kMaxLimitMs,
                           "processor time a team's decision cycle or restart may\n"
                           "take ({range}, default " +
                               std::to_string(kDefaultBudgetMs) +
                               "); a costlier answer\n"
                               "is dropped as if the module had written nothing, and\n"
                               "counted as an overrun"))
        ->group(kModulesGroup);
    p.playsOnly(p.addCount("--hard-limit-ms", o.hardLimitMs, 1, kMaxLimitMs,
                           "a module host that has not answered after N ms\n"
                           "({range}, default " +
                               std::to_string(kDefaultHardLimitMs) +
                               ") is killed and its team\n"
                               "forfeits"))
        ->group(kModulesGroup);
    // The defaults quoted come from a fresh IsolationSettings, where SharedOptions takes its own
    // from, so help and behaviour change together.
    p.playsOnly(p.addCount("--overrun-limit", o.overrunPercent, 1, 100,
                           "a team that overruns in more than P % of its calls,\n"
                           "once it has made " +
                               std::to_string(IsolationSettings{}.overrunMinCalls) +
                               ", forfeits ({range}, default " +
                               std::to_string(IsolationSettings{}.overrunPercent) + ";\n100: never)",
                           "P"))
        ->group(kModulesGroup);
    p.playsOnly(p.addCount("--wall-limit", o.wallFactor, 0, 1000,
                           "a team whose calls take more wall time than F times\n"
                           "the match time played, and " +
                               std::to_string(IsolationSettings{}.wallGraceMs / 1000) +
                               " s more, forfeits\n({range}, default " +
                               std::to_string(IsolationSettings{}.wallFactor) + "; 0: no bound)",
                           "F"))
        ->group(kModulesGroup);
    p.playsOnly(p.addFlag("--require-sandbox", o.requireSandbox,
                          "stop if the kernel refuses any part of the module\n"
                          "sandbox (otherwise it says once which part and plays on)"))
        ->group(kModulesGroup);
    p.playsOnly(p.addFlag("--in-process", o.inProcess, words.inProcessHelp))->group(kModulesGroup);
    p.playsOnly(p.addValue(
                    "--clock",
                    [&o](const std::string& text) {
                        // An unknown name leaves the clock as it was and makes addValue report the
                        // error.
                        const std::optional<ClockMode> mode = clockModeFromName(text);
                        if (mode) o.clock = *mode;
                        return mode.has_value();
                    },
                    "wall or match", words.clockHelp, "C"))
        ->group(kClockGroup);
    p.playsOnly(p.addValue(
                    "--seed",
                    [&o](const std::string& text) {
                        // parseCount writes an int64_t, hence the local. The optional stays empty
                        // unless a seed is given, which keeps "--seed 0" apart from no seed. The
                        // clock is not switched here, as a --clock later on the line would
                        // overwrite it; checkSharedOptions does that.
                        int64_t seed = 0;
                        if (!parseCount(text, 0, static_cast<int64_t>(kMaxSeed), seed)) return false;
                        o.seed = static_cast<uint64_t>(seed);
                        return true;
                    },
                    "a whole number from 0 to " + std::to_string(kMaxSeed),
                    "the seed of the match clock (" + range(0, static_cast<int64_t>(kMaxSeed)) +
                        "); implies\n"
                        "--clock match. Without one the match clock's seed is\n"
                        "drawn from the wall clock and printed, so that any run\n"
                        "can be played again with --seed",
                    "S"))
        ->group(kClockGroup);
    p.playsOnly(p.addText("--scenario", o.scenarioPath, "a scenario file",
                          "start from the moment in the scenario file FILE (JSON,\n"
                          "docs/workbench.md) instead of the kick-off: every\n"
                          "body, the score and clock, how play starts; its seed,\n"
                          "if it has one, unless --seed gives another",
                          "FILE"))
        ->group(kClockGroup);
    p.playsOnly(p.addText("--record", o.recordPath, words.recordNeeds, words.recordHelp, words.recordValue))
        ->group(kRecordsGroup);
    // Not marked playsOnly, or --replay would refuse itself.
    p.addText("--replay", o.replayPath, "a record file", words.replayHelp, "FILE")->group(kRecordsGroup);
    p.addFlag("-h,--help", o.help, "show this text")->group(kHelpGroup);
}

bool checkSharedOptions(const CommandLineParser& parser, SharedOptions& o, std::string& error) {
    const CLI::App& app = parser.app();
    // The suffixes come off first, so the paths are plain file paths for whoever reads the options
    // next.
    if (!takeSide(o.team1Path, o.team1Own, error) || !takeSide(o.team2Path, o.team2Own, error)) return false;
    // Asks whether a limit was given, not whether it differs from its default: with --in-process
    // even a --budget-ms that repeats the default is refused.
    bool limitsGiven = false;
    for (const char* name : {"--budget-ms", "--hard-limit-ms", "--overrun-limit", "--wall-limit"})
        limitsGiven = limitsGiven || CommandLineParser::given(app.get_option_no_throw(name));
    if (o.inProcess && (limitsGiven || o.requireSandbox)) {
        error =
            "--in-process binds the modules into the program: no budget, hard limit or sandbox goes "
            "with it";
        return false;
    }
    // Each value passed its own range at the parse, but the pair can still clash, also when one of
    // them is a default: a --budget-ms above the default hard limit ends here.
    if (o.budgetMs > o.hardLimitMs) {
        error = limitsError(o.budgetMs, o.hardLimitMs);
        return false;
    }
    // Only a wall clock asked for by name clashes with a seed. One that is merely the program's
    // default gives way further down.
    if (o.seed && o.clock == ClockMode::Wall &&
        CommandLineParser::given(app.get_option_no_throw("--clock"))) {
        error = "--seed sets the match clock; it does not go with --clock wall";
        return false;
    }
    if (!o.scenarioPath.empty()) {
        // A scenario's seed is taken when --seed gave none and --clock wall was not asked for.
        // With that option the scenario still loads, but its seed is left out and the match runs
        // on the wall clock.
        Scenario scenario;
        if (!readScenarioFile(o.scenarioPath, scenario, error)) return false;
        // The scenario's seed plays its match again, unless one is given.
        if (!o.seed && scenario.seed &&
            !(o.clock == ClockMode::Wall && CommandLineParser::given(app.get_option_no_throw("--clock"))))
            o.seed = scenario.seed;
        o.scenario = scenario;
    }
    // Has to follow the scenario, whose seed may have just arrived: a wall default and a scenario
    // with seed 7 end as the match clock with seed 7.
    if (o.seed) o.clock = ClockMode::Match;
    if (!o.replayPath.empty()) {
        // The complaint names the first such option in the order typed: "--replay FILE --seed 3
        // --team1 PATH" is told that it takes no --seed.
        if (const CLI::Option* playing = parser.firstPlayingOption()) {
            error = "--replay plays what its record holds: it takes no " + playing->get_name();
            return false;
        }
    }
    return true;
}

}  // namespace tarvo
