// The closing figures of paired runs: infinities in JSON, the Elo a test
// reports, and the warning for a module whose side looks wrong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/paired_report.h"

namespace tarvo {
namespace {

PairedProgress progressOf(const Pentanomial& p, const SideResults& sides = {}) {
    PairedProgress r;
    r.pentanomial = p;
    r.sides = sides;
    return r;
}

SideResults sidesOf(SideResults::Tally asTeam1, SideResults::Tally asTeam2) {
    SideResults r;
    r.sides = {asTeam1, asTeam2};
    return r;
}

const PairedLabels kLabels{"new.so", "old.so"};

TEST(PairedReport, AlwaysWinningAndAlwaysLosingStayApartInJson) {
    const auto json = [](const Pentanomial& p) {
        return nlohmann::json::parse(pairedJson(progressOf(p), kLabels, std::nullopt, ClockMode::Match, 5));
    };
    const nlohmann::json wins = json(Pentanomial{{0, 0, 0, 0, 104}});
    const nlohmann::json losses = json(Pentanomial{{104, 0, 0, 0, 0}});
    EXPECT_EQ(wins["elo"], "inf");
    EXPECT_EQ(wins["elo_high"], "inf");
    EXPECT_NEAR(wins["elo_low"].get<double>(), 577, 1);
    EXPECT_EQ(losses["elo"], "-inf");
    EXPECT_EQ(losses["elo_low"], "-inf");
    EXPECT_NEAR(losses["elo_high"].get<double>(), -577, 1);
    EXPECT_TRUE(json(Pentanomial{})["elo"].is_null());  // no pair: no figure
    EXPECT_EQ(wins["elo_method"], "fixed sample");
}

TEST(PairedReport, ATestReportsTheEloThatAllowsForItsStop) {
    const SprtSettings s;
    const Pentanomial p{{20, 150, 400, 190, 40}};
    PairedProgress progress = progressOf(p);
    progress.sprt = sprtState(p, s);
    const nlohmann::json j = nlohmann::json::parse(pairedJson(progress, kLabels, s, ClockMode::Match, 5));
    const EloEstimate stopped = stoppedTestElo(*progress.sprt, s);
    EXPECT_EQ(j["elo_method"], "stopped test");
    EXPECT_NEAR(j["elo"].get<double>(), stopped.elo, 1e-3);
    EXPECT_NEAR(j["elo_low"].get<double>(), stopped.low, 1e-3);
    EXPECT_NEAR(j["fixed_elo"].get<double>(), estimateElo(p).elo, 1e-3);
    const std::string text = pairedText(progress, kLabels, s, ClockMode::Match, 5);
    EXPECT_NE(text.find("allowing for the stop (median-unbiased)"), std::string::npos) << text;
}

TEST(PairedReport, AModuleThatLosesEverythingOnASideIsWarnedAbout) {
    struct Case {
        SideResults sides;  // new.so's, as team 1 and as team 2
        std::vector<std::string> starts;
    };
    const Case cases[] = {
        // A team-2 module given as PATH: it loses both legs of every pair.
        {sidesOf({0, 0, 12}, {0, 0, 12}),
         {"new.so lost every match of 12 pairs, on both sides: if it is not simply that much weaker, check "
          "its side"}},
        // Lost on one side, won on the other (old.so won its matches as team 2, lost most as team 1).
        {sidesOf({0, 0, 10}, {6, 2, 2}), {"new.so lost all 10 matches as team 1 but won 6 of 10 as team 2"}},
        {sidesOf({8, 2, 0}, {0, 0, 10}), {"new.so lost all 10 matches as team 2 but won 8 of 10 as team 1"}},
        {sidesOf({10, 0, 0}, {10, 0, 0}), {"old.so lost every match of 10 pairs, on both sides"}},
        // Too few matches to say, or a side that is merely weaker.
        {sidesOf({0, 0, 9}, {0, 0, 9}), {}},
        {sidesOf({0, 0, 10}, {4, 1, 5}), {}},
        {sidesOf({0, 1, 11}, {0, 0, 12}), {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> w = sideWarnings(c.sides, kLabels);
        ASSERT_EQ(w.size(), c.starts.size()) << (w.empty() ? "" : w[0]);
        for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].rfind(c.starts[i], 0), 0u) << w[i];
    }
    const SideResults lost = sidesOf({0, 0, 12}, {0, 0, 12});
    const std::string text = pairedText(progressOf(Pentanomial{{12, 0, 0, 0, 0}}, lost), kLabels,
                                        std::nullopt, ClockMode::Match, 5);
    EXPECT_NE(text.find("warning     new.so lost every match of 12 pairs"), std::string::npos) << text;
    const nlohmann::json j = nlohmann::json::parse(pairedJson(progressOf(Pentanomial{{12, 0, 0, 0, 0}}, lost),
                                                              kLabels, std::nullopt, ClockMode::Match, 5));
    ASSERT_EQ(j["warnings"].size(), 1u);
}

TEST(PairedReport, SidesSeenFromTheOpponent) {
    SideResults a;
    a.add(1, 2);  // a wins as team 1
    a.add(2, 0);  // and loses as team 2
    a.add(2, 1);
    const SideResults b = a.ofOpponent();
    EXPECT_EQ(b.sides[0], (SideResults::Tally{1, 1, 0}));  // b as team 1 is a as team 2
    EXPECT_EQ(b.sides[1], (SideResults::Tally{0, 0, 1}));
    EXPECT_EQ(b.ofOpponent(), a);
}

}  // namespace
}  // namespace tarvo
