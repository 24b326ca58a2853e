// Re-running a team against its record: the recorded team agrees at every
// cycle, a team changed in one decision or one placement differs exactly
// there, and the re-run team reads the recorded match's clock.
#include <gtest/gtest.h>

#include "loader/host_clock.h"
#include "tests/runner/memory_recording.h"
#include "tests/support/fixed_teams.h"
#include "runner/match_play.h"
#include "runner/rerun.h"

namespace tarvo {
namespace {

// Records short matches in memory, then puts the recorded questions to a team again through
// rerunMatch and checks what it reports. A test that plays first makes a Record with
// recordedMatch, then hands a newly built team to the re-run, since a team such as Walkers carries
// state that its first match has moved on. ChangedChasers plants one known difference, and
// ClockReader makes its answers depend on the served time. The last test plays nothing and fills a
// RerunOutcome by hand to pin its JSON and text forms.
constexpr int64_t kTicks = 30 * 2000;
// One decision cycle per 100 ticks gives 60000 / 100 = 600. The first falls at tick 100, not 0, so
// tick 1300 is the thirteenth cycle.
constexpr int64_t kCycles = kTicks / 100;

// The chasers of the fixed teams, with one answer or one placement changed.
class ChangedChasers final : public Team {
public:
    // A tick of -1 switches that change off, because a match counts its ticks up from 0.
    ChangedChasers(int64_t decideTick, int64_t placeTick) : decideTick_(decideTick), placeTick_(placeTick) {}
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        inner_.place(world, kind, robots);
        if (world.ticks == placeTick_) robots[0].heading = 90;
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_.decide(world, previous, answers);
        // Index 1 is robot 2: the array counts from 0, the reports from 1. The other answers stay
        // as Chasers gave them.
        if (world.ticks == decideTick_) answers[1].speed = 1234;
    }

private:
    fixed::Chasers inner_;
    int64_t decideTick_, placeTick_;
};

// The header has to carry the same length, clock mode and seed as the playMatch call, because a
// re-run has just the record to learn the clock from.
Record recordedMatch(const MatchClockSetting& clock, Team& one, Team& two) {
    RecordHeader header;
    header.ticks = kTicks;
    header.clock = clock.mode;
    header.seed = clock.seed;
    test::MemoryRecording recording(header);
    playMatch({&one, &two}, kTicks, true, clock, 1, {}, &recording);
    return recording.record();
}

// Keeps every answer a re-run compares.
struct Heard final : RerunListener {
    std::vector<RerunAnswer> answers;
    void answered(const RerunAnswer& a) override { answers.push_back(a); }
};

// The empty clock setting leaves the match on the wall clock, which the agreement test expects to
// see reported.
Record fixedTeamsRecord() {
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    return recordedMatch({}, chasers, walkers);
}

TEST(Rerun, TheRecordedTeamsAgreeAtEveryCycle) {
    const Record record = fixedTeamsRecord();
    fixed::Chasers chasers;
    const RerunOutcome one = rerunMatch(record, 1, chasers, true);
    EXPECT_FALSE(one.diverged) << one.divergence;
    EXPECT_TRUE(one.agrees());
    EXPECT_TRUE(one.wallClock);
    EXPECT_NE(rerunText(one, 1, "chasers").find("played on the wall clock"), std::string::npos);
    EXPECT_EQ(one.cycles, kCycles);
    EXPECT_GE(one.placements, 1);  // the kick-off, and a restart after each goal and foul
    EXPECT_EQ(one.differingCycles + one.differingPlacements, 0);
    // The walkers draw from a generator of their own: asked the same
    // questions in the same order, they draw the same answers.
    fixed::Walkers walkers;
    const RerunOutcome two = rerunMatch(record, 2, walkers, true);
    EXPECT_TRUE(two.agrees());
    EXPECT_EQ(two.cycles, kCycles);
}

TEST(Rerun, AChangedDecisionDiffersAtExactlyThatCycle) {
    const Record record = fixedTeamsRecord();
    // Without "all" the re-run ends at the first difference, after 1300 / 100 = 13 cycles; with
    // it, the re-run goes on through all 600.
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "all" : "first");
        ChangedChasers changed(1300, -1);
        Heard heard;
        const RerunOutcome o = rerunMatch(record, 1, changed, all, 0, &heard);
        EXPECT_FALSE(o.agrees());
        ASSERT_EQ(o.differences.size(), 1u);
        const RerunDifference& d = o.differences[0];
        EXPECT_EQ(d.tick, 1300);
        EXPECT_FALSE(d.placement);
        EXPECT_EQ(d.robot, 2);
        EXPECT_EQ(d.answered.speed, 1234);
        // Had Chasers chosen 1234 by itself here, the planted change would be no difference at
        // all.
        EXPECT_NE(d.recorded.speed, 1234);
        // Still one when the re-run goes on: the questions come from the record, so a changed
        // answer does not steer the later ones.
        EXPECT_EQ(o.differingCycles, 1);
        // Stopped there, or on to the end of the match.
        EXPECT_EQ(o.cycles, all ? kCycles : 13);
        EXPECT_EQ(o.stoppedAtFirst, !all);
        // The listener hears every answer compared, agreeing or not.
        ASSERT_EQ(static_cast<int64_t>(heard.answers.size()), o.cycles + o.placements);
        int64_t differing = 0;
        for (const RerunAnswer& a : heard.answers) {
            // An answer is either a placement or a decision, and the flag tells which pair of
            // fields to compare.
            if (a.placement ? a.answeredPlace == a.recordedPlace : a.answered == a.recorded) continue;
            ++differing;
            EXPECT_EQ(a.tick, 1300);
            EXPECT_EQ(a.answered[1].speed, 1234);
            EXPECT_EQ(a.answered[0], a.recorded[0]);
        }
        EXPECT_EQ(differing, 1);
    }
}

TEST(Rerun, AChangedPlacementIsNamedWithItsRestart) {
    const Record record = fixedTeamsRecord();
    ChangedChasers changed(-1, 0);  // the kick-off
    const RerunOutcome o = rerunMatch(record, 1, changed, true);
    ASSERT_EQ(o.differences.size(), 1u);
    EXPECT_TRUE(o.differences[0].placement);
    EXPECT_EQ(o.differences[0].tick, 0);
    EXPECT_EQ(o.differences[0].robot, 1);
    EXPECT_EQ(o.differences[0].answeredPlace.heading, 90);
    EXPECT_EQ(o.differingPlacements, 1);
    EXPECT_EQ(o.differingCycles, 0);
    EXPECT_NE(rerunText(o, 1, "changed")
                  .find("tick 0         robot 1: placed at (900, 350) heading 90, "
                        "the record has (900, 350) heading 180"),
              std::string::npos)
        << rerunText(o, 1, "changed");
}

// Drives at a speed read from the time of day the process serves.
class ClockReader final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements&) override {}
    void decide(const World&, const Decision& previous, TeamAnswers& answers) override {
        Decision d = previous;
        d.action = ACTION_DRIVE;
        // The remainder keeps the value within int16_t. With no time served, -1 % 2000 stays -1.
        d.speed = static_cast<int16_t>(hostTimeOfDay().value_or(-1) % 2000);
        answers.fill(d);
    }
};

TEST(Rerun, TheRerunTeamReadsTheRecordedMatchClock) {
    ClockReader reader;
    fixed::Walkers walkers;
    // Mode and seed travel in the record's header. Were the re-run to serve another time, the
    // speeds computed from it could differ and agrees() would fail.
    const Record record = recordedMatch({ClockMode::Match, 77}, reader, walkers);
    ClockReader again;
    const RerunOutcome o = rerunMatch(record, 1, again, true);
    EXPECT_TRUE(o.agrees()) << rerunText(o, 1, "clock reader");
    EXPECT_FALSE(o.wallClock);
    EXPECT_EQ(o.cycles, kCycles);
    // The served clock is state of the process, so the re-run has to take it down again or later
    // readers would still get match time.
    EXPECT_FALSE(hostTimeOfDay().has_value()) << "the wall clock is served again afterwards";
}

TEST(Rerun, JsonNamesTheDifference) {
    RerunOutcome o;
    o.cycles = 13;
    o.differingCycles = 1;
    o.stoppedAtFirst = true;
    RerunDifference d;
    d.tick = 1300;
    d.robot = 2;
    // The fields are action, speed and turn in that order; the text form below names action 0
    // drive and action 1 turn.
    d.answered = {0, 1234, 0};
    d.recorded = {1, 1700, 45};
    o.differences.push_back(d);
    EXPECT_EQ(rerunJson(o, 1, "mybot.so"),
              "{\"rerun\":{\"team\":1,\"module\":\"mybot.so\",\"agrees\":false,\"cycles\":13,"
              "\"differing_cycles\":1,\"placements\":0,\"differing_placements\":0,"
              "\"stopped_at_first\":true,\"clock\":\"match\",\"own_side\":1,\"recorded_own_side\":1,"
              "\"differences\":[{\"tick\":1300,\"kind\":\"decision\","
              "\"robot\":2,\"answered\":{\"action\":0,\"speed\":1234,\"turn\":0},"
              "\"recorded\":{\"action\":1,\"speed\":1700,\"turn\":45}}],\"failure\":null}}");
    EXPECT_NE(rerunText(o, 1, "mybot.so")
                  .find("tick 1300      robot 2: drive: speed 1234, turn 0, the record has turn: "
                        "speed 1700, turn 45"),
              std::string::npos)
        << rerunText(o, 1, "mybot.so");
}

}  // namespace
}  // namespace tarvo
