// The command lines of the desktop program and of tarvo-match, parsed with
// CLI11 through one parser: the options both accept (the modules and how
// they play, the match clock, records) are declared once here, with their
// ranges, their help and their errors; each program adds its own options
// through the same calls, so that a value means the same and a fault is
// worded the same in both.
//
// To add an option both programs accept: a field in SharedOptions, one
// parser.add... line in addSharedOptions (shared_options.cpp), and a line in
// checkSharedOptions if it has a rule against other options. An option of
// one program only goes into that program's parser (runner/match_options.cpp,
// display/startup/command_line.cpp) with the same calls.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "record/scenario.h"
#include "runner/team_setup.h"
#include "simulation/clock_mode.h"
#include "simulation/match_constants.h"

namespace tarvo {

// What both programs accept.
struct SharedOptions {
    std::string team1Path;  // empty: the shipped ZORVIK1 beside the program
    std::string team2Path;  // empty: the shipped ZORVIK2
    // The sides the two modules were written for: their slots, or what a
    // PATH:1 / PATH:2 given to --team1 or --team2 says (the suffix is taken
    // off the path). A module on the other side sees the field turned half a
    // turn about the centre spot.
    int team1Own = 1;
    int team2Own = 2;
    // Each module plays in a sandboxed module host of its own unless
    // inProcess (trusted modules only).
    bool inProcess = false;
    int64_t budgetMs = kDefaultBudgetMs;        // processor time a team's call may take
    int64_t hardLimitMs = kDefaultHardLimitMs;  // past this the host is killed and the team forfeits
    // A team overrunning in more than this share of its calls forfeits; 100: never.
    int64_t overrunPercent = IsolationSettings{}.overrunPercent;
    // A team whose calls take more than this many times the match time forfeits; 0: never.
    int64_t wallFactor = IsolationSettings{}.wallFactor;
    bool requireSandbox = false;  // a sandbox part the kernel refuses is an error, not a notice
    // The time of day the modules read: the program's default, --clock, or
    // the match clock of --seed.
    ClockMode clock = ClockMode::Wall;
    std::optional<uint64_t> seed;      // the match clock's seed, when given (0..kMaxSeed)
    std::string scenarioPath;          // --scenario FILE: start from this moment
    std::optional<Scenario> scenario;  // read from it by checkSharedOptions
    std::string recordPath;  // --record: where to write records (a file or a folder, as the program says)
    std::string replayPath;  // --replay FILE: this record instead of playing
    bool help = false;       // -h, --help

    // The teams as the options set them up.
    TeamSetup teamSetup() const;
    // The clock of the matches; seed 0 when none was given.
    MatchClockSetting clockSetting() const { return {clock, seed.value_or(0)}; }
};

// How a program names and defaults what it shares.
struct SharedOptionsWords {
    ClockMode defaultClock = ClockMode::Wall;
    std::string clockHelp;    // what --clock says of the two clocks and the default
    std::string recordValue;  // "DIR" or "FILE"
    std::string recordNeeds;  // "a folder" or "a file": said when --record is empty
    std::string recordHelp;
    std::string replayHelp;
    std::string inProcessHelp;  // what binding the modules in-process means in this program
};

// One command line: its options, their help, and its parse.
class CommandLineParser {
public:
    CommandLineParser(const std::string& program, const std::string& description);

    CLI::App& app() { return app_; }
    const CLI::App& app() const { return app_; }

    // A whole number from low to high, said in its help.
    CLI::Option* addCount(const std::string& name, int64_t& target, int64_t low, int64_t high,
                          const std::string& help, const std::string& value = "N");
    // Match time in seconds as plain decimals, 0 to the longest match,
    // rounded to the nearest tick: set gets the seconds and the ticks.
    CLI::Option* addSeconds(const std::string& name, std::function<void(double, int64_t)> set,
                            const std::string& help);
    // A text that must not be empty; `needs` says what it names ("a module path").
    CLI::Option* addText(const std::string& name, std::string& target, const std::string& needs,
                         const std::string& help, const std::string& value);
    // A value read by `read`, which returns false for one it refuses; `needs`
    // completes "NAME needs ..., not 'VALUE'".
    CLI::Option* addValue(const std::string& name, std::function<bool(const std::string&)> read,
                          const std::string& needs, const std::string& help, const std::string& value);
    // An option without a value.
    CLI::Option* addFlag(const std::string& name, bool& target, const std::string& help);

    // An option that only playing needs: --replay refuses it.
    CLI::Option* playsOnly(CLI::Option* option) {
        playing_.insert(option);
        return option;
    }
    // Lets --replay take `option` after all (a re-run plays a module beside
    // the record, as a match does); the caller then says when it may not.
    void replaysToo(const CLI::Option* option) { playing_.erase(option); }
    // The first option given that only playing needs, in the order given; null if none.
    const CLI::Option* firstPlayingOption() const;
    // Whether `option` was given.
    static bool given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

    // Reads argv[1..argc-1]; false with a one-line error. Options take their
    // value as the next argument or after '='.
    bool parse(int argc, const char* const* argv, std::string& error);
    // The --help text, generated from the options.
    std::string help() const { return app_.help(); }

private:
    CLI::App app_;
    std::set<const CLI::Option*> playing_;
};

// Adds the options both programs accept to `parser`, writing into `options`.
void addSharedOptions(CommandLineParser& parser, SharedOptions& options, const SharedOptionsWords& words);

// After the parse: the sides said with the module paths, the rules between
// the shared options (and the options that only playing needs against
// --replay), and the match clock a seed implies. A program that sets a
// module path or its side itself does it before. False with a one-line
// error.
bool checkSharedOptions(const CommandLineParser& parser, SharedOptions& options, std::string& error);

// A module's time budget and hard limit checked as the command lines check
// them, for callers that take them outside a command line (the Python
// package): empty when they are fine, or the command line's own words.
std::string limitsError(int64_t budgetMs, int64_t hardLimitMs);

// --rerun T=PATH[:SIDE], as both programs read it: the team (1 or 2), the
// module's path and the side it was written for (0: the side the record
// says). False for anything else.
struct RerunModuleOption {
    int team = 0;
    std::string path;
    int own = 0;
};
bool parseRerunOption(const std::string& text, RerunModuleOption& out);
// What --rerun refuses, completing "--rerun needs ...".
extern const char* const kRerunNeeds;

// The rules of a whole number and of match seconds on their own, for
// callers that read values outside a command line.
bool parseCount(const std::string& text, int64_t low, int64_t high, int64_t& value);
bool parseMatchSeconds(const std::string& text, double& seconds, int64_t& ticks);

}  // namespace tarvo
