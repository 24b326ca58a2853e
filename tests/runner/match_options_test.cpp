// The runner's command line: what each flag sets and which lines are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/match_options.h"

namespace tarvo {
namespace {

// Feeds argument lists to the command line parser and checks the MatchOptions it fills or the
// error text it gives. parse() puts a program name in front of the arguments, as a real argv has
// one, and takes the list by value so that the constant case tables stay as they are. Each parsed
// line starts from a fresh MatchOptions and error string or from a fresh MatchOptions alone, so no
// flag leaks from one line into the next. Accepted lines are checked field by field, refused ones
// by a piece of their message, and the usage text by the names it must contain.
bool parse(std::vector<const char*> args, MatchOptions& options, std::string& error) {
    args.insert(args.begin(), "tarvo-match");
    return parseMatchOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(MatchOptionsTest, DefaultsAreOneMinuteOfTheShippedModulesWithAKickOff) {
    MatchOptions o;
    std::string error;
    ASSERT_TRUE(parse({}, o, error)) << error;
    // One minute at 2000 ticks a second, the rate that also turns --seconds 600 into 1200000 ticks
    // below.
    EXPECT_EQ(o.ticks, 120000);
    EXPECT_TRUE(o.kickOff);
    EXPECT_EQ(o.matches, 1);
    EXPECT_TRUE(o.team1Path.empty());
    EXPECT_TRUE(o.team2Path.empty());
    EXPECT_FALSE(o.json);
    EXPECT_EQ(o.clock, ClockMode::Match);
    EXPECT_FALSE(o.seed.has_value());  // the runner draws one
    EXPECT_FALSE(o.inProcess);         // each module in a sandboxed host of its own
    // The default budget has to stay at or below the default hard limit, since a line whose budget
    // is longer is refused.
    EXPECT_EQ(o.budgetMs, 50);
    EXPECT_EQ(o.hardLimitMs, 1000);
    EXPECT_FALSE(o.requireSandbox);
}

TEST(MatchOptionsTest, IsolationLimits) {
    MatchOptions o;
    std::string error;
    // The line mixes both spellings of a value, as the next argument and after an equals sign. The
    // budget of 5 stays under the limit of 20, so the pair is accepted.
    ASSERT_TRUE(parse({"--budget-ms", "5", "--hard-limit-ms=20", "--require-sandbox"}, o, error)) << error;
    EXPECT_EQ(o.budgetMs, 5);
    EXPECT_EQ(o.hardLimitMs, 20);
    EXPECT_TRUE(o.requireSandbox);
    // --in-process needs options of its own: the parser refuses it together with a budget or
    // --require-sandbox.
    MatchOptions p;
    ASSERT_TRUE(parse({"--in-process"}, p, error)) << error;
    EXPECT_TRUE(p.inProcess);
}

TEST(MatchOptionsTest, ClockAndSeed) {
    struct Case {
        std::vector<const char*> args;
        ClockMode clock;
        // Kept apart from the seed's value, because --seed 0 is a given seed while a line without
        // --seed leaves the optional empty; value_or(0) reads 0 for both.
        bool seedGiven;
        uint64_t seed;
    };
    // 4294967295 is the largest seed taken; one more is refused in the table of refused lines.
    // Wall clock appears without a seed because the two exclude each other.
    const Case cases[] = {
        {{"--seed", "0"}, ClockMode::Match, true, 0},
        {{"--seed=4294967295"}, ClockMode::Match, true, 4294967295u},
        {{"--clock", "match", "--seed", "17"}, ClockMode::Match, true, 17},
        {{"--clock=wall"}, ClockMode::Wall, false, 0},
        {{"--clock", "match"}, ClockMode::Match, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        MatchOptions o;
        std::string error;
        ASSERT_TRUE(parse(c.args, o, error)) << error;
        EXPECT_EQ(o.clock, c.clock);
        EXPECT_EQ(o.seed.has_value(), c.seedGiven);
        EXPECT_EQ(o.seed.value_or(0), c.seed);
        // clockSetting() has to give a plain seed of 0 when none was given, which is why the cases
        // without --seed expect 0 here.
        EXPECT_EQ(o.clockSetting(), (MatchClockSetting{c.clock, c.seed}));
    }
}

TEST(MatchOptionsTest, AcceptedLines) {
    struct Case {
        std::vector<const char*> args;
        // An expected jobs of 0 means that --jobs was not given: the flag itself takes numbers
        // from 1 only.
        int64_t ticks, matches, jobs;
    };
    // Seconds become ticks at 2000 a second: 0.25 gives 500, and 0.0002 gives 0.4, which rounds to
    // 0. The count 4294967294 is the largest accepted, and the next number up is refused below.
    const Case cases[] = {
        {{"--ticks", "0"}, 0, 1, 0},
        {{"--ticks=5"}, 5, 1, 0},
        {{"--seconds", "600"}, 1200000, 1, 0},
        {{"--seconds", "0.25"}, 500, 1, 0},
        {{"--seconds", "0.0002"}, 0, 1, 0},  // to the nearest tick
        {{"--ticks", "4294967294"}, 4294967294, 1, 0},
        {{"--matches", "64", "--jobs", "8"}, 120000, 64, 8},
        {{"--matches=3", "--jobs=1", "--ticks", "7"}, 7, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        MatchOptions o;
        std::string error;
        ASSERT_TRUE(parse(c.args, o, error)) << error;
        EXPECT_EQ(o.ticks, c.ticks);
        EXPECT_EQ(o.matches, c.matches);
        EXPECT_EQ(o.jobs, c.jobs);
    }
    MatchOptions o;
    std::string error;
    // --help does not cut the parsing short: the line still succeeds and the other flags on it are
    // set as well.
    ASSERT_TRUE(
        parse({"--team1", "./mybot.so", "--team2=b.so", "--no-kickoff", "--json", "--help"}, o, error));
    EXPECT_EQ(o.team1Path, "./mybot.so");
    EXPECT_EQ(o.team2Path, "b.so");
    EXPECT_FALSE(o.kickOff);
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.help);

    MatchOptions r;
    ASSERT_TRUE(parse({"--record", "out/records", "--matches", "2"}, r, error)) << error;
    EXPECT_EQ(r.recordPath, "out/records");
    // A replay gets its own options because --replay refuses --record; --json and --trace-every do
    // go with it.
    MatchOptions p;
    ASSERT_TRUE(parse({"--replay=m.tarvo", "--json", "--trace-every", "100"}, p, error)) << error;
    EXPECT_EQ(p.replayPath, "m.tarvo");
    EXPECT_EQ(p.traceEvery, 100);
    EXPECT_TRUE(p.json);
}

TEST(MatchOptionsTest, RefusedLinesGetOneLineSaying) {
    struct Case {
        std::vector<const char*> args;
        // Only a part of the expected message, so wording around it may change without touching
        // the case.
        const char* says;
    };
    // Pairs that exclude each other, such as --seed with --clock wall, stand here in both orders
    // where the check must not hang on which comes first. Some cases rest on limits elsewhere: a
    // budget of 2000 fails against the default hard limit of 1000, and 3000000 seconds would be
    // 6000000000 ticks, above the largest count.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--ticks"}, "--ticks needs a value"},
        {{"--team1"}, "--team1 needs a value"},
        {{"--team2="}, "--team2 needs a module path"},
        {{"--ticks", "12abc"}, "--ticks needs a whole number"},
        {{"--ticks", "-5"}, "--ticks needs a whole number"},
        {{"--ticks", "4294967295"}, "--ticks needs a whole number"},
        {{"--ticks", "99999999999999999999999"}, "--ticks needs a whole number"},
        {{"--seconds", "abc"}, "--seconds needs a number"},
        {{"--seconds", "1e3"}, "--seconds needs a number"},
        {{"--seconds", "nan"}, "--seconds needs a number"},
        {{"--seconds", "1.2.3"}, "--seconds needs a number"},
        {{"--seconds", "3000000"}, "--seconds needs a number"},
        {{"--matches", "0"}, "--matches needs a whole number from 1"},
        {{"--jobs", "0"}, "--jobs needs a whole number from 1"},
        {{"--ticks", "5", "--seconds", "1"}, "exclude each other"},
        {{"--json=yes"}, "--json takes no value"},
        {{"--seed", "4294967296"}, "--seed needs a whole number from 0 to 4294967295"},
        {{"--seed", "-1"}, "--seed needs a whole number"},
        {{"--seed"}, "--seed needs a value"},
        {{"--clock", "real"}, "--clock needs wall or match, not 'real'"},
        {{"--clock", "wall", "--seed", "5"}, "does not go with --clock wall"},
        {{"--seed", "5", "--clock", "wall"}, "does not go with --clock wall"},
        {{"--budget-ms", "0"}, "--budget-ms needs a whole number from 1"},
        {{"--hard-limit-ms", "x"}, "--hard-limit-ms needs a whole number"},
        {{"--budget-ms", "2000"}, "longer than the hard limit"},
        {{"--in-process", "--budget-ms", "5"}, "no budget, hard limit or sandbox"},
        {{"--require-sandbox", "--in-process"}, "no budget, hard limit or sandbox"},
        {{"--record="}, "--record needs a folder"},
        {{"--replay", ""}, "--replay needs a record file"},
        {{"--replay", "m.tarvo", "--team1", "a.so"},
         "--replay plays what its record holds: it takes no --team1"},
        {{"--seed", "3", "--replay", "m.tarvo"}, "it takes no --seed"},
        {{"--replay", "m.tarvo", "--record", "d"}, "it takes no --record"},
        {{"--replay", "m.tarvo", "--seconds", "5"}, "it takes no --seconds"},
        {{"--trace-every", "10"}, "--trace-every needs --replay FILE"},
        {{"--replay", "m.tarvo", "--trace-every", "0"}, "--trace-every needs a whole number from 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        MatchOptions o;
        std::string error;
        // EXPECT rather than ASSERT, so that the message is still checked and the remaining cases
        // still run when one line is wrongly accepted.
        EXPECT_FALSE(parse(c.args, o, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The message must hold no line break, not even a final one.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The names are a list kept by hand, so a new flag is covered only once it is added here. The
// search finds a name anywhere in the usage text and says nothing about its description.
TEST(MatchOptionsTest, HelpNamesEveryFlag) {
    const std::string usage = matchUsage();
    for (const char* flag :
         {"--team1", "--team2", "--ticks", "--seconds", "--no-kickoff", "--matches", "--jobs", "--json",
          "--help", "--seed", "--clock", "own_goal", "--record", "--replay", "--trace-every"})
        EXPECT_NE(usage.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace tarvo
