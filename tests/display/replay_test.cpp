// Recording a match in the windows and viewing it again: the desktop
// record re-plays without a module, seeks land on the recorded world with
// the panel as it was, events are found, bad records are refused, and the
// windows scrub, step back and play a record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>

#include "display/play/match_player.h"
#include "display/play/replay_session.h"
#include "display/play/replay_source.h"
#include "display/play/replay_timeline.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/world_hash.h"
#include "tests/support/fixed_teams.h"
#include "tests/display/fake_pace_clock.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

using fixed::Chasers;
using fixed::Walkers;

// Plays one match through the real windows on a hand-moved clock, keeps its record in memory, and
// checks everything the viewer does with it. The match is made once, on first use, and shared by
// the tests, so they load or copy it but don't alter it. The live world's hash, or a plain
// tick-by-tick re-play, serves as the reference for what seeking must reach. The window tests
// build the forms over a loaded session and drive them by buttons, actions, clock moves and mouse
// clicks, then read the world's tick and the widgets.
RecordHeader desktopHeader() {
    RecordHeader h;
    h.tarvoVersion = tarvoVersion();
    h.program = "tarvo";
    h.team1.name = "CHASERS";
    h.team2.name = "WALKERS";
    return h;
}

// A match played in the windows and recorded, as a user would: a pause
// before the kick-off is pressed, steps, speeds, a restart from the
// kick-off during play.
struct RecordedMatch {
    Record record;
    // Hash and tick are taken from the live world once play has ended, so a re-play has something
    // to be held against besides the record itself.
    uint64_t finalHash = 0;
    int64_t ticks = 0;
};

RecordedMatch playAndRecord() {
    FakeClock clock;
    World world;
    Chasers chasers;
    Walkers walkers;
    TForm1 form1(world, Teams{&chasers, &walkers}, clock);
    TForm2 form2(form1);
    form1.attachPanel(&form2);
    form1.resize(850, 550);
    MemoryRecordSink memory(desktopHeader());
    RecordWriter writer(memory);
    // The writer is attached before the first click, so that the ticks and presses ahead of the
    // kick-off are in the record too.
    form1.recordInto(writer);
    // Each frame moves the clock first and then plays what has fallen due. Without the move no
    // time would have passed and no tick would be due.
    auto frames = [&](int n, std::chrono::nanoseconds each) {
        for (int i = 0; i < n; ++i) {
            clock.t += each;
            form1.playDueTicks();
        }
    };
    form2.Button3->click();  // before any kick-off: from the start places
    frames(4, 25ms);
    form2.Button3->click();
    form2.Button2->click();  // the kick-off
    form1.setSpeed(MatchSpeed::times(6));
    frames(100, 16ms);  // 64 x: about 200 s of match time
    // Stepping during play pauses the match first, which adds a press of its own; the press count
    // in the first test depends on this order of calls.
    form1.stepForward(1);
    form1.stepForward(kCycleTicks);
    form2.Button3->click();
    frames(20, 16ms);
    form2.Button2->click();  // a restart in the middle of play
    frames(30, 16ms);
    // The end is itself a recorded press, so it has to come before the record is finished.
    form1.endRequested();
    RecordedMatch m;
    std::string error;
    EXPECT_TRUE(writer.finish(world, error)) << error;
    m.record = memory.record();
    m.finalHash = worldHash(world);
    m.ticks = world.ticks;
    return m;
}

// The static is filled on the first call, whichever test makes it, so the tests do not depend on
// their order and the long match is played once per process.
const RecordedMatch& recorded() {
    static const RecordedMatch m = playAndRecord();
    return m;
}

TEST(DesktopRecord, PlaysAgainWithoutItsTeamsToTheSameWorld) {
    const RecordedMatch& m = recorded();
    // The three runs of 16 ms frames make 150 in all. At 32 ticks a frame for single speed, times
    // 64, that is about 307200 ticks, so losing a run to a wrong pause would fail here.
    ASSERT_GT(m.ticks, 300000);
    int presses = 0;
    for (const RecordEntry& e : m.record.entries) presses += e.kind == EntryKind::Press;
    // Continue and pause, kick-off, the pause the first step makes, two steps
    // (each a continue and a pause), continue, kick-off, "Terminar".
    EXPECT_EQ(presses, 2 + 1 + 1 + 2 * 2 + 1 + 1 + 1);

    World world;
    std::string error;
    // No teams are passed in: the answers come from the record's own decision entries.
    auto session = ReplaySession::load(m.record, "match.tarvo", world, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->lastTick(), m.ticks);
    session->seek(session->lastTick());
    EXPECT_EQ(worldHash(world), m.finalHash);
    EXPECT_FALSE(session->events().empty());
}

TEST(ReplaySeek, LandsOnTheRecordedWorldWithThePanelAsItWas) {
    const RecordedMatch& m = recorded();
    // A straight re-play, tick by tick, as the reference.
    std::map<int64_t, std::pair<uint64_t, PanelValues>> straight;
    // The order jumps back and forth on purpose, so that a seek can't rely on the one before it.
    // It takes in both ends, neighbours around 2000 and 120000, and 4000 twice, the second being a
    // seek to the tick already shown.
    const std::vector<int64_t> targets = {0, 1,     9,      1999,        2000,    2001, 120001, 57000,
                                          3, 12345, 119999, m.ticks - 1, m.ticks, 4000, 4000};
    {
        World world = makeInitialWorld();
        PanelTracker panel;
        RecordPlayer player(m.record, world, panel);
        // The wanted ticks are entered first, so that the lookup in the note below keeps those and
        // passes over the other ticks.
        for (int64_t t : targets) straight[t] = {};
        auto note = [&] {
            if (straight.count(world.ticks)) straight[world.ticks] = {worldHash(world), panel.values()};
        };
        // Tick 0 is noted by hand, because the loop notes a tick only after a step has been
        // played.
        note();
        while (player.step() == RecordPlayer::Step::Ticked) note();
    }
    World world;
    std::string error;
    auto session = ReplaySession::load(m.record, "match.tarvo", world, error);
    ASSERT_TRUE(session) << error;
    PanelTracker panel;
    // The tracker is attached before the first seek, since it can only show what the session
    // reports to it. Its values are compared apart from the world hash.
    session->setReadouts(&panel);
    for (int64_t t : targets) {
        SCOPED_TRACE(t);
        session->seek(t);
        EXPECT_EQ(world.ticks, t);
        EXPECT_EQ(worldHash(world), straight[t].first);
        EXPECT_TRUE(panel.values() == straight[t].second);
    }
    // Targets outside the match are clamped to its ends instead of being refused.
    session->seek(-5);
    EXPECT_EQ(world.ticks, 0);
    session->seek(m.ticks + 5);
    EXPECT_EQ(world.ticks, m.ticks);
    EXPECT_FALSE(session->stepForward());  // the end
}

TEST(ReplayEvents, PreviousAndNextLandTwoSecondsBefore) {
    World world;
    std::string error;
    auto session = ReplaySession::load(recorded().record, "match.tarvo", world, error);
    ASSERT_TRUE(session) << error;
    const auto& events = session->events();
    ASSERT_GE(events.size(), 2u);
    std::vector<int64_t> landings;
    // An event nearer to the start than the lead lands on tick 0: with a lead of 4000, one at tick
    // 3000 would give -1000, cut to 0.
    for (const auto& e : events) landings.push_back(std::max<int64_t>(0, e.tick - kEventLeadTicks));
    // Events that share a landing can be visited only once, so duplicates go. Sorting comes first
    // because unique drops only equal neighbours.
    std::sort(landings.begin(), landings.end());
    landings.erase(std::unique(landings.begin(), landings.end()), landings.end());
    FakeClock clock;
    ReplaySource source(*session);
    MatchPlayer player(world, clock);
    player.setSource(source);
    // Walking forward from the start visits every landing after it once, in order.
    player.seekTo(0);
    std::vector<int64_t> visited;
    // Starting from -1, which no world tick equals, lets the loop run at least once; it ends when
    // a jump no longer moves the world.
    for (int64_t before = -1; before != world.ticks;) {
        before = world.ticks;
        player.jumpToEvent(true);
        if (world.ticks != before) visited.push_back(world.ticks);
    }
    // The walk starts on tick 0, so a landing there is no move and is left out of what is
    // expected.
    std::vector<int64_t> after0;
    for (int64_t at : landings)
        if (at > 0) after0.push_back(at);
    EXPECT_EQ(visited, after0);
    // And back from the end, every one.
    player.seekToEnd();
    std::vector<int64_t> back;
    for (int64_t before = -1; before != world.ticks;) {
        before = world.ticks;
        player.jumpToEvent(false);
        // Landings met on the way back come in falling order; putting each in front leaves the
        // list rising, to compare with the sorted one. Here a landing on 0 does count.
        if (world.ticks != before) back.insert(back.begin(), world.ticks);
    }
    EXPECT_EQ(back, landings);
}

TEST(ReplayOpen, RefusesWhatIsNotARecordAndWhatDiverges) {
    World world;
    std::string error;
    std::string folder = ::testing::TempDir() + "/tarvo-replay-XXXXXX";
    // mkdtemp writes the folder's real name over the six X's in this same string, so the path must
    // be built after it.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/not-a-record.tarvo";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before it is opened below.
    std::ofstream(path) << "hello";
    EXPECT_FALSE(ReplaySession::open(path, world, error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;

    // A copy, because the shared record has to stay as played for the other tests.
    Record tampered = recorded().record;
    for (RecordEntry& e : tampered.entries)
        if (e.kind == EntryKind::Decide && e.tick > 50000) {
            // The new speed is sure to differ from the recorded one: 100 becomes 200, and any
            // other value becomes 100. Only the first decision after tick 50000 is changed.
            e.answers[0].speed = static_cast<int16_t>(e.answers[0].speed == 100 ? 200 : 100);
            e.answers[0].action = ACTION_DRIVE;
            break;
        }
    EXPECT_FALSE(ReplaySession::load(tampered, "bent.tarvo", world, error));
    // The text looked for stops before the number, so the test does not fix the tick at which the
    // divergence shows.
    EXPECT_NE(error.find("bent.tarvo: the match diverges from its record at tick "), std::string::npos)
        << error;
}

// The forms hold on to the clock, world and session, so those are declared first: members are
// destroyed in reverse, the panel before the main window and both before what they use.
struct ReplayWindows {
    FakeClock clock;
    World world;
    std::unique_ptr<ReplaySession> session;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    ReplayWindows() {
        std::string error;
        session = ReplaySession::load(recorded().record, "match.tarvo", world, error);
        // The teams are left empty, as a replay asks no module for answers.
        form1 = std::make_unique<TForm1>(world, Teams{}, clock);
        form2 = std::make_unique<TForm2>(*form1);
        form1->attachPanel(form2.get());
        form1->resize(850, 550);
        form1->viewReplay(*session);
    }
};

TEST(ReplayWindowsTest, TimelineBelowTheFieldAndTheBackKeysWork) {
    ReplayWindows w;
    TForm1& f = *w.form1;
    ASSERT_NE(f.timeline(), nullptr);
    EXPECT_EQ(f.fieldView().image().height(), 550 - ReplayTimeline::kHeight);
    EXPECT_EQ(f.timeline()->geometry(),
              QRect(0, 550 - ReplayTimeline::kHeight, 850, ReplayTimeline::kHeight));
    EXPECT_TRUE(f.actions().backCycle->isEnabled());
    EXPECT_FALSE(f.playing());
    f.seekTo(10000);
    f.actions().backCycle->trigger();
    // A cycle is 100 ticks: 10000 goes back to 9900, a tick back gives 9899, and the two forward
    // steps undo both.
    EXPECT_EQ(w.world.ticks, 9900);
    f.actions().backTick->trigger();
    EXPECT_EQ(w.world.ticks, 9899);
    f.actions().stepTick->trigger();
    f.actions().stepCycle->trigger();
    EXPECT_EQ(w.world.ticks, 10000);
    // The bodies are shown where the world has them, and the panel follows.
    for (int i = -3; i <= 3; ++i) EXPECT_EQ(f.fieldView().lastDrawn()[i].x, w.world.bodies[i].x);
    EXPECT_EQ(w.form2->Label2->text(), QString::number(w.world.matchClock / 100));
    // The scrub bar seeks where it is clicked.
    ScrubBar* bar = f.timeline()->bar();
    // A fixed width of 400 puts x = 200 at the middle. One pixel is then about 1/400 of the match,
    // so the tolerance of 1/300 allows a little over one pixel.
    bar->resize(400, 20);
    const int64_t at = bar->tickAt(200);
    EXPECT_NEAR(static_cast<double>(at), static_cast<double>(w.session->lastTick()) / 2,
                w.session->lastTick() / 300.0);
}

TEST(ReplayWindowsTest, PlaysAtTheChosenSpeedAndStopsAtTheEnd) {
    ReplayWindows w;
    TForm1& f = *w.form1;
    w.form2->Button3->click();  // "para/cont." plays
    EXPECT_TRUE(f.playing());
    w.clock.t += 16ms;
    // 16 ms at 2000 ticks a second are 32 ticks.
    EXPECT_EQ(f.playDueTicks(), 32);
    // Seeking leaves the replay playing. Another 32 ticks fall due but only 10 remain, so the
    // frame is cut short and play stops by itself.
    f.seekTo(w.session->lastTick() - 10);
    w.clock.t += 16ms;
    EXPECT_EQ(f.playDueTicks(), 10);
    EXPECT_FALSE(f.playing());
    EXPECT_EQ(w.world.ticks, w.session->lastTick());
    w.form2->Button2->click();  // "Iniciar Simulação": from the start
    EXPECT_TRUE(f.playing());
    EXPECT_EQ(w.world.ticks, 0);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(ReplayTimelineText, MatchTimeIsCutToTheTenthAsThePanelCutsIt) {
    ReplayTimeline timeline(nullptr);
    struct Case {
        int64_t tick;
        const char* text;
    };
    // A second is 2000 ticks and a tenth is 200, cut and not rounded: 1999 / 200 is 9, hence 0.9,
    // and 123456 gives 61 whole seconds and 617 tenths, hence 61.7.
    const Case cases[] = {{0, "0.0 s / 600.0 s"},        {199, "0.0 s / 600.0 s"},
                          {1999, "0.9 s / 600.0 s"},     {2000, "1.0 s / 600.0 s"},
                          {123456, "61.7 s / 600.0 s"},  {1199999, "599.9 s / 600.0 s"},
                          {1200000, "600.0 s / 600.0 s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tick);
        timeline.showAt(c.tick, 1200000, "x1");
        EXPECT_EQ(timeline.timeLabel()->text().toStdString(), c.text);
    }
}

TEST(ReplayTimelineClick, LandsOnTheTickUnderThePointerClampedToTheMatch) {
    ReplayWindows w;
    TForm1& f = *w.form1;
    // Shown first, so that the bar has its laid-out width before pixels are worked out from it.
    f.show();
    ScrubBar* bar = f.timeline()->bar();
    const int64_t last = w.session->lastTick();
    // Both ends of the track, and past them, reach the match's ends.
    struct Case {
        int x;
        int64_t tick;
    };
    const Case ends[] = {{0, 0}, {bar->xOf(0), 0}, {bar->xOf(last), last}, {bar->width() - 1, last}};
    for (const Case& c : ends) {
        SCOPED_TRACE(c.x);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(c.x, bar->height() / 2));
        EXPECT_EQ(w.world.ticks, c.tick);
        EXPECT_EQ(bar->position(), c.tick);
    }
    // Every pixel of the track lands on a tick that is drawn at that pixel.
    for (int x = bar->xOf(0); x <= bar->xOf(last); x += 7) {
        SCOPED_TRACE(x);
        // Only this direction can be exact: with far more ticks than pixels, many ticks share one
        // pixel, so going from tick to pixel and back would not return the same tick.
        EXPECT_EQ(bar->xOf(bar->tickAt(x)), x);
    }
    const int middle = (bar->xOf(0) + bar->xOf(last)) / 2;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(middle, bar->height() / 2));
    // The expected tick is asked of the bar, not taken as half the match, since a pixel stands for
    // a whole range of ticks.
    EXPECT_EQ(w.world.ticks, bar->tickAt(middle));
    EXPECT_EQ(f.timeline()->timeLabel()->text(),
              QString::number(w.world.ticks / 2000) + "." + QString::number(w.world.ticks / 200 % 10) +
                  " s / " + QString::number(last / 2000) + "." + QString::number(last / 200 % 10) + " s");
}

}  // namespace
}  // namespace tarvo
