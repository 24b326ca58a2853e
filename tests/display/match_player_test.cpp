// The match player without any window: a live match and a record played
// through the same player, paced by a clock driven by hand, with a screen
// that only notes what it is told.
#include <gtest/gtest.h>

#include "display/play/live_source.h"
#include "display/play/match_player.h"
#include "display/play/replay_source.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/world_hash.h"
#include "tests/display/recorded_match.h"
#include "tests/support/fixed_teams.h"
#include "tests/display/fake_pace_clock.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct NotingScreen : PlayerScreen {
    int refreshes = 0, jumps = 0, stateChanges = 0;
    std::vector<std::string> failures;
    void refresh() override { ++refreshes; }
    void bodiesJumped() override { ++jumps; }
    void playStateChanged() override { ++stateChanges; }
    void teamFailed(const std::string& message) override { failures.push_back(message); }
};

// Chasers that stop being able to play at their decision cycle `failAt`.
class FailingChasers : public Team {
public:
    explicit FailingChasers(int failAt) : failAt_(failAt) {}
    void place(const World& w, int16_t kind, TeamPlacements& robots) override {
        inner_.place(w, kind, robots);
    }
    void decide(const World& w, const Decision& previous, TeamAnswers& answers) override {
        if (++cycles_ >= failAt_) return;  // a failed call writes nothing
        inner_.decide(w, previous, answers);
    }
    bool failed() const override { return cycles_ >= failAt_; }
    std::string failure() const override { return "team 1 stopped answering"; }

private:
    fixed::Chasers inner_;
    int failAt_;
    int cycles_ = 0;
};

struct LivePlay {
    FakeClock clock;
    World world = makeInitialWorld();
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    Readouts nowhere;
    LiveSource source{world, Teams{&chasers, &walkers}, nowhere};
    MatchPlayer player{world, clock};
    NotingScreen screen;
    LivePlay() {
        player.setScreen(&screen);
        player.setSource(source);
    }
    int64_t frame(std::chrono::nanoseconds elapsed) {
        clock.t += elapsed;
        return player.playDueTicks();
    }
};

TEST(MatchPlayerLive, PacesStepsAndNotesEveryPressInTheRecord) {
    LivePlay p;
    MemoryRecordSink memory(RecordHeader{});
    RecordWriter writer(memory);
    p.source.recordInto(writer);
    EXPECT_FALSE(p.player.loopActive());
    p.player.kickOff();
    EXPECT_TRUE(p.player.playing());
    EXPECT_TRUE(p.player.loopActive());
    EXPECT_EQ(p.frame(16ms), 32);
    p.player.stepForward(kCycleTicks);  // pauses, then runs a cycle at once
    EXPECT_FALSE(p.player.playing());
    EXPECT_FALSE(p.player.loopActive());
    EXPECT_EQ(p.world.ticks, 132);
    EXPECT_EQ(p.screen.jumps, 1);
    p.player.stepBack(50);  // a live match cannot go back
    p.player.seekTo(10);
    EXPECT_EQ(p.world.ticks, 132);
    p.player.togglePause();
    EXPECT_EQ(p.frame(1ms), 2);
    p.player.endRequested();
    std::vector<Control> presses;
    for (const RecordEntry& e : memory.record().entries)
        if (e.kind == EntryKind::Press) presses.push_back(e.control);
    // The kick-off; the pause before the step; the step's continue and
    // pause; the continue; "Terminar".
    const std::vector<Control> expected = {Control::KickOff,     Control::PauseToggle, Control::PauseToggle,
                                           Control::PauseToggle, Control::PauseToggle, Control::End};
    EXPECT_EQ(presses, expected);
    EXPECT_EQ(p.player.ticksRun(), 134);
}

TEST(MatchPlayerLive, ATeamThatFailsPausesTheMatchAndIsReportedOnce) {
    FakeClock clock;
    World world = makeInitialWorld();
    FailingChasers failing(2);
    fixed::Walkers walkers;
    Readouts nowhere;
    LiveSource source(world, Teams{&failing, &walkers}, nowhere);
    MatchPlayer player(world, clock);
    NotingScreen screen;
    player.setScreen(&screen);
    player.setSource(source);
    player.kickOff();
    clock.t += 1s;  // 2000 ticks due; the second cycle, at tick 200, fails
    player.playDueTicks();
    EXPECT_EQ(world.ticks, 200);
    EXPECT_FALSE(player.playing());
    ASSERT_EQ(screen.failures.size(), 1u);
    EXPECT_NE(screen.failures[0].find("team 1 stopped answering"), std::string::npos);
    player.togglePause();  // stays stopped until the next kick-off
    clock.t += 1s;
    player.playDueTicks();
    player.stepForward(10);
    EXPECT_EQ(world.ticks, 200);
    EXPECT_EQ(screen.failures.size(), 1u);
}

TEST(MatchPlayerReplay, StartsAtTheKickOffJumpsToGoalsAndPlaysOnFromTheEnd) {
    FakeClock clock;
    World world;
    std::string error;
    auto session = ReplaySession::load(recordedMatch(), "match.tarvo", world, error);
    ASSERT_TRUE(session) << error;
    ReplaySource source(*session);
    MatchPlayer player(world, clock);
    NotingScreen screen;
    player.setScreen(&screen);
    player.setSource(source);

    // The start of play is the kick-off's places, not the empty field before it.
    player.seekToStart();
    EXPECT_EQ(session->kickOffTick(), 300);
    EXPECT_EQ(world.ticks, 300);
    EXPECT_EQ(world.bodies[kBall].x, 650);
    EXPECT_EQ(world.bodies[1].x, 900);  // the chasers' row
    EXPECT_TRUE(world.running);
    // Played on from there it is the recorded match, tick for tick.
    player.stepForward(5000);
    World straight;
    auto reference = ReplaySession::load(recordedMatch(), "match.tarvo", straight, error);
    reference->seek(5300);
    EXPECT_EQ(worldHash(world), worldHash(straight));

    // Goals only: the landings skip the fouls between them.
    std::vector<int64_t> goalLandings, allLandings;
    for (const MatchEvent& e : session->events()) {
        allLandings.push_back(std::max<int64_t>(0, e.tick - 4000));
        if (e.goal) goalLandings.push_back(std::max<int64_t>(0, e.tick - 4000));
    }
    ASSERT_GE(goalLandings.size(), 2u);
    ASSERT_GT(allLandings.size(), goalLandings.size());
    player.seekTo(0);
    std::vector<int64_t> visited;
    for (int64_t before = -1; world.ticks != before;) {
        before = world.ticks;
        player.jumpToEvent(true, true);
        if (world.ticks != before) visited.push_back(world.ticks);
    }
    std::sort(goalLandings.begin(), goalLandings.end());
    goalLandings.erase(std::unique(goalLandings.begin(), goalLandings.end()), goalLandings.end());
    EXPECT_EQ(visited, goalLandings);
    player.jumpToEvent(false, true);
    EXPECT_EQ(world.ticks, goalLandings[goalLandings.size() - 2]);

    player.seekToEnd();
    EXPECT_EQ(world.ticks, session->lastTick());
    player.togglePause();  // from the end: again from the kick-off
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(world.ticks, 300);
}

}  // namespace
}  // namespace tarvo
