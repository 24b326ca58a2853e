// The team setup every front end shares: where a team's module is found,
// the label it is known by, and a host's CPU-time limit.
#include <gtest/gtest.h>

#include <string>

#include "runner/match_options.h"
#include "runner/team_setup.h"

namespace tarvo {
namespace {

TEST(TeamSetupTest, PathsAndLabelsOfGivenAndShippedModules) {
    TeamSetup setup;
    setup.given[0] = "/x/libMYBOT.so";
    setup.shippedDir = "/opt/tarvo";
    EXPECT_EQ(setup.modulePath(1), "/x/libMYBOT.so");
    EXPECT_EQ(setup.modulePath(2), "/opt/tarvo/libZORVIK2.so");
    EXPECT_EQ(setup.moduleLabel(1), "libMYBOT.so");  // the file's name, as reports and records give it
    EXPECT_EQ(setup.moduleLabel(2), "ZORVIK2");
    EXPECT_EQ(setup.hostSettings(0).hostPath, "/opt/tarvo/tarvo-module-host");
    setup.given[1] = "bot.so";  // no folder: the current one's
    EXPECT_EQ(setup.modulePath(2), "bot.so");
    EXPECT_EQ(setup.moduleLabel(2), "bot.so");
    EXPECT_EQ(TeamSetup{}.modulePath(1), executableDirectory() + "/libZORVIK1.so");

    // The legend's short form.
    for (const auto& [label, name] : {std::pair{"libMYBOT.so", "MYBOT"},
                                      {"ZORVIK1", "ZORVIK1"},
                                      {"mybot.so", "mybot"},
                                      {"lib.so", "lib"},
                                      {"libx", "x"}})
        EXPECT_EQ(shortModuleName(label), name) << label;
}

TEST(TeamSetupTest, AHostsCpuLimitIsTheBackstopOfTheMatchsWallTimeBound) {
    // Each call is held to its budget in the host's own processor time; the
    // whole-match limit is only the backstop behind the match's wall-time
    // bound, so it follows the match's length and not the calls' budget.
    IsolationSettings defaults;
    EXPECT_EQ(hostCpuSeconds(120000, 50), hostCpuBackstopSeconds(defaults, 120000));
    EXPECT_EQ(hostCpuSeconds(120000, 50), hostCpuSeconds(120000, 200));
    EXPECT_GT(hostCpuSeconds(240000, 50), hostCpuSeconds(120000, 50));
    EXPECT_GT(hostCpuSeconds(0, 50), 0);             // a kick-off alone still gets a limit
    EXPECT_EQ(hostCpuSeconds(kNoSetLength, 50), 0);  // none for a match that runs until stopped
    // Ten times the match time, the ten seconds of grace, the two seconds of
    // allowance and ten more: no honest host gets near it.
    const struct { int64_t seconds, budgetMs, limit; } cases[] = {{1, 10, 32}, {1, 200, 32}, {60, 50, 622}};
    for (const auto& c : cases)
        EXPECT_EQ(hostCpuSeconds(c.seconds * kTicksPerSecond, c.budgetMs), c.limit) << c.seconds << " s";
    TeamSetup setup;
    setup.budgetMs = 200;
    setup.hardLimitMs = 900;
    const IsolationSettings s = setup.hostSettings(kMaxTicks);
    EXPECT_EQ(s.cpuSeconds, hostCpuSeconds(kMaxTicks, 200));
    EXPECT_EQ(s.budgetMs, 200);
    EXPECT_EQ(s.hardLimitMs, 900);
    EXPECT_FALSE(s.startOnly);
}

TEST(TeamSetupTest, TheModulesLimitsOnTheCommandLineReachTheHosts) {
    // Each at a value other than its default, from tarvo-match's own parse.
    const char* argv[] = {"tarvo-match", "--budget-ms",  "700", "--hard-limit-ms", "700", "--overrun-limit",
                          "70",          "--wall-limit", "0"};
    MatchOptions o;
    std::string error;
    ASSERT_TRUE(parseMatchOptions(9, argv, o, error)) << error;  // a budget equal to the hard limit is fine
    const IsolationSettings s = o.teamSetup().hostSettings(60 * kTicksPerSecond);
    EXPECT_EQ(s.budgetMs, 700);
    EXPECT_EQ(s.hardLimitMs, 700);
    EXPECT_EQ(s.overrunPercent, 70);
    EXPECT_EQ(s.wallFactor, 0);
    // No wall-time bound, but the kernel's processor-time backstop stays:
    // ten times the match time and the margins, as with the default bound.
    EXPECT_EQ(s.cpuSeconds, 622);
}

}  // namespace
}  // namespace tarvo
