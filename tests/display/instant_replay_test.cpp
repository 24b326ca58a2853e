// The instant replay in the windows: R shows the live match's last 30 s
// from where they begin, the keys step and seek through them, and R or
// Escape brings the live match back exactly as it waited, so that the
// match and its record are the ones played without looking back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <map>

#include "display/play/replay_timeline.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "tests/display/fake_pace_clock.h"
#include "tests/support/fixed_teams.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct Windows {
    FakeClock clock;
    World world;
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    MemoryRecordSink memory{RecordHeader{}};
    RecordWriter writer{memory};
    TForm1 form1{world, Teams{&chasers, &walkers}, clock};
    TForm2 form2{form1};
    Windows() {
        form1.attachPanel(&form2);
        form1.resize(850, 550);
        form1.recordInto(writer);
        form1.show();
        form1.activateWindow();
        QApplication::setActiveWindow(&form1);
    }
    void press(Qt::Key key) {
        QWidget* target = form1.focusWidget() ? form1.focusWidget() : &form1;
        QTest::keyClick(target, key, Qt::NoModifier);
    }
    int64_t frame(std::chrono::nanoseconds elapsed) {
        clock.t += elapsed;
        return form1.playDueTicks();
    }
    struct Shown {
        World world;
        PanelValues panel;
        TeamDecision decision1, decision2;  // what the study view shows
        bool operator==(const Shown&) const = default;
        friend void PrintTo(const Shown& s, std::ostream* os) {
            *os << "tick " << s.world.ticks << " running " << s.world.running << " score "
                << s.world.scoreLeftGoal << ":" << s.world.scoreRightGoal << " clock " << s.world.matchClock
                << " panel clock " << s.panel.clock.value_or(-1) << " speed " << s.panel.speed.value_or(-1)
                << " direction " << s.panel.direction.value_or(-1);
        }
    };
    Shown shown() {
        const MatchSource& source = form1.player().source();
        return {world, form1.readouts().values(), source.lastDecision(1), source.lastDecision(2)};
    }
};

// Both matches, with an instant replay and without, are played alike:
// kicked off, paused, stepped to each of `ticks` (the worlds there noted as
// they ran), then played on.
constexpr int64_t kLive = 80000;  // 40 s
constexpr int64_t kBack = kLive - kInstantReplayTicks;

std::map<int64_t, Windows::Shown> stepThrough(Windows& w) {
    std::map<int64_t, Windows::Shown> at;
    w.form2.Button2->click();
    w.form1.togglePause();
    for (int64_t tick : {kBack, kBack + kCycleTicks, kBack + 2 * kCycleTicks, kLive}) {
        w.form1.stepForward(static_cast<int>(tick - w.world.ticks));
        at[tick] = w.shown();
        at[tick].world.running = true;  // as it was within the step
    }
    w.form1.togglePause();
    return at;
}

void playOn(Windows& w) {
    EXPECT_EQ(w.frame(16ms), 32);
    w.form1.stepForward(static_cast<int>(kLive + 20000 - w.world.ticks));
}

TEST(InstantReplay, ShowsTheLast30SecondsStepsThroughThemAndReturnsToTheMatchAsItWas) {
    Windows ref;
    std::map<int64_t, Windows::Shown> at = stepThrough(ref);
    playOn(ref);

    Windows w;
    ASSERT_EQ(stepThrough(w), at);
    ASSERT_TRUE(w.form1.playing());  // playing when R is pressed
    const Windows::Shown live = w.shown();

    w.press(Qt::Key_R);
    ASSERT_TRUE(w.form1.inInstantReplay());
    EXPECT_FALSE(w.form1.playing());  // the replay starts paused
    EXPECT_EQ(w.shown(), at[kBack]);
    EXPECT_EQ(w.form1.fieldView().notice(), "INSTANT REPLAY -30.0 s (R: back to live)");
    ASSERT_NE(w.form1.timeline(), nullptr);
    w.press(Qt::Key_Right);
    w.press(Qt::Key_Right);
    EXPECT_EQ(w.shown(), at[kBack + 2 * kCycleTicks]);
    w.press(Qt::Key_Left);
    EXPECT_EQ(w.shown(), at[kBack + kCycleTicks]);
    w.press(Qt::Key_Home);  // nothing before what is kept
    w.press(Qt::Key_Comma);
    EXPECT_EQ(w.shown(), at[kBack]);
    // Played, it runs on through the kept worlds and stops where live waits.
    w.press(Qt::Key_Space);
    EXPECT_TRUE(w.form1.playing());
    w.frame(16ms);
    EXPECT_EQ(w.world.ticks, kBack + 32);
    w.press(Qt::Key_End);
    EXPECT_EQ(w.shown(), at[kLive]);
    w.frame(16ms);
    EXPECT_FALSE(w.form1.playing());
    EXPECT_EQ(w.world.ticks, kLive);
    // The timeline spans the kept 30 s: its ends are where they begin and live.
    ScrubBar& bar = *w.form1.timeline()->bar();
    EXPECT_EQ(bar.tickAt(0), kBack);
    EXPECT_EQ(bar.tickAt(bar.width()), kLive);
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar.xOf(kBack + 5000), bar.height() / 2));
    EXPECT_EQ(w.world.ticks, bar.tickAt(bar.xOf(kBack + 5000)));  // to the pixel
    EXPECT_NEAR(static_cast<double>(w.world.ticks), kBack + 5000, kInstantReplayTicks / bar.width() + 1);

    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.form1.inInstantReplay());
    EXPECT_EQ(w.form1.timeline(), nullptr);
    EXPECT_EQ(w.shown(), live);
    EXPECT_TRUE(w.form1.playing());  // as it was
    EXPECT_TRUE(w.form1.loopActive());
    // Played on, it is the match that never looked back, record and all.
    playOn(w);
    EXPECT_EQ(w.shown(), ref.shown());
    EXPECT_TRUE(w.memory.record().entries == ref.memory.record().entries);
}

TEST(InstantReplay, GoesBackNoFurtherThanTheKickOffAndNotBeforeOne) {
    Windows w;
    w.press(Qt::Key_R);  // no match yet
    EXPECT_FALSE(w.form1.inInstantReplay());
    w.form2.Button2->click();
    const Windows::Shown kickedOff = w.shown();
    w.form1.stepForward(5000);
    const Windows::Shown live = w.shown();
    w.press(Qt::Key_R);
    EXPECT_EQ(w.shown(), kickedOff);
    EXPECT_EQ(w.form1.fieldView().notice(), "INSTANT REPLAY -2.5 s (R: back to live)");
    w.press(Qt::Key_R);  // R again: back to live
    EXPECT_FALSE(w.form1.inInstantReplay());
    EXPECT_EQ(w.shown(), live);
    EXPECT_FALSE(w.form1.playing());
    // A kick-off from the replay kicks off the live match, and a replay
    // then goes back no further than it.
    w.press(Qt::Key_R);
    w.form2.Button2->click();
    EXPECT_FALSE(w.form1.inInstantReplay());
    EXPECT_TRUE(w.form1.playing());
    const Windows::Shown again = w.shown();
    w.form1.stepForward(100);
    w.press(Qt::Key_R);
    EXPECT_EQ(w.shown().world.bodies, again.world.bodies);
    EXPECT_EQ(w.world.ticks, again.world.ticks);
}

}  // namespace
}  // namespace tarvo
