// The study view in the windows: the scoreboard in the legend, the notices
// of goals and fouls, the overlays, the replay's event list and jumps, and
// the decision window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QInputDialog>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTest>

#include "display/drawing/field_overlays.h"
#include "display/play/match_events.h"
#include "display/play/replay_timeline.h"
#include "display/windows/event_list.h"
#include "display/windows/decision_window.h"
#include "display/windows/log_window.h"
#include "display/windows/stats_window.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "loader/host_debug.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "runner/match_records.h"
#include "simulation/contract_team.h"
#include "tests/display/recorded_match.h"
#include "tests/display/replay_viewer.h"
#include "tests/display/fake_pace_clock.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

extern "C" void placeApart(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    *x = static_cast<int16_t>(400 + 150 * robot);
    *y = static_cast<int16_t>(robot == 2 ? 150 : 750);
    *heading = 0;
}
extern "C" void placeApart2(int16_t robot, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    placeApart(robot, kind, x, y, heading);
    *y = static_cast<int16_t>(*y == 150 ? 300 : 600);
}
extern "C" void standStill(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
}

// Team 1's robots turn on the spot, a quarter turn at every decision.
extern "C" void turnOnTheSpot(int16_t, const BodyView*, int16_t* action, int16_t*, int16_t* turn) {
    *action = ACTION_TURN;
    *turn = 90;
}

struct Windows {
    FakeClock clock;
    World world;
    ContractTeams teams;
    TForm1 form1{world, teams, clock};
    TForm2 form2{form1};
    explicit Windows(TarvoAcaoroboFn team1 = standStill)
        : teams({placeApart, team1}, {placeApart2, standStill}) {
        form1.attachPanel(&form2);
        form1.setTeamNames("ONE", "TWO");
        form1.show();
        QApplication::processEvents();
    }
    void run(int ticks) {
        form1.stepForward(ticks);
        form1.refreshScreen();
    }
    // The ball sent into a goal from just in front of its line.
    void shootInto(Goal goal) {
        world.bodies[kBall].x = goal == Goal::Left ? 20 : 1280;
        world.bodies[kBall].y = 450;
        world.bodies[kBall].vx = goal == Goal::Left ? -2000 : 2000;
        world.bodies[kBall].vy = 0;
    }
};

TEST(EventText, NamesTheScorerItsTeamAndOwnGoals) {
    struct Case {
        MatchEvent event;
        const char* text;
    };
    const Case cases[] = {
        {{10, true, Goal::Right, 2, -1}, "GOAL team 2 (ZORVIK2) robot 1"},
        {{10, true, Goal::Left, 1, 3}, "GOAL team 1 (ZORVIK1) robot 3"},
        {{10, true, Goal::Left, 1, -3}, "GOAL team 1 (ZORVIK1), own goal by team 2 (ZORVIK2) robot 3"},
        {{10, true, Goal::Right, 2, 2}, "GOAL team 2 (ZORVIK2), own goal by team 1 (ZORVIK1) robot 2"},
        {{10, true, Goal::Right, 2, 0},
         "GOAL team 2 (ZORVIK2)"},  // nobody touched it: the team it counts for
        {{10, false, Goal::Left, 1, 0}, "foul team 1 (ZORVIK1)"},
        {{10, false, Goal::Left, 2, 0}, "foul team 2 (ZORVIK2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eventText(c.event, "ZORVIK1", "ZORVIK2"), c.text);
    }
}

TEST(Scoreboard, EachTallyBesideItsTeamOnItsSideAndTheClockInSeconds) {
    Windows w;
    w.form2.Button2->click();
    w.run(300);
    w.shootInto(Goal::Left);  // team 1 attacks the left goal
    w.run(1);
    EXPECT_EQ(w.world.scoreLeftGoal, 1);
    const FieldLegend& legend = w.form1.fieldView().legend();
    EXPECT_EQ(legend.team1Goals, 1);
    EXPECT_EQ(legend.team2Goals, 0);
    EXPECT_EQ(legend.clockMs, w.world.matchClock / 100 * 100);  // shown to the tenth

    // On the image: team 1's tally over the right half, team 2's over the left.
    FieldView& view = w.form1.fieldView();
    const QImage before = view.image();
    FieldLegend more = legend;
    more.team1Goals = 7;
    view.setLegend(more);
    const QImage team1Changed = view.image();
    more.team2Goals = 8;
    view.setLegend(more);
    view.setFieldMapping();
    const int halfway = view.canvas().toDevice({650, 0}).x();
    auto changedColumns = [](const QImage& a, const QImage& b) {
        int lo = a.width(), hi = -1;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair(lo, hi);
    };
    const auto [lo1, hi1] = changedColumns(before, team1Changed);
    const auto [lo2, hi2] = changedColumns(team1Changed, view.image());
    EXPECT_GT(lo1, halfway);
    EXPECT_LT(hi2, halfway);
    EXPECT_LT(hi1, view.canvas().toDevice({1000, 0}).x());  // by the middle, clear of the name
    EXPECT_GT(lo2, view.canvas().toDevice({300, 0}).x());
}

TEST(Notice, AGoalShowsForTwoSecondsOfMatchTimeThenGoes) {
    Windows w;
    w.form2.Button2->click();
    w.run(300);
    EXPECT_EQ(w.form1.fieldView().notice(), "");
    const QImage quiet = w.form1.fieldView().image();
    w.shootInto(Goal::Right);
    w.run(1);
    EXPECT_EQ(w.form1.fieldView().notice(), "GOAL team 2 (TWO)");
    // Shown in the margin below the field, and nowhere else.
    const QRect strip = w.form1.fieldView().noticeRect();
    int changed = 0;
    for (int y = 0; y < quiet.height(); ++y)
        for (int x = 0; x < quiet.width(); ++x)
            if (quiet.pixel(x, y) != w.form1.fieldView().image().pixel(x, y) && !strip.contains(x, y) &&
                !w.form1.fieldView().legendRect().contains(x, y))
                ++changed;
    EXPECT_EQ(changed, 0);
    w.run(3999);  // the goal came in the tick after the shot; this is the last of its 4000
    EXPECT_EQ(w.form1.fieldView().notice(), "GOAL team 2 (TWO)");
    w.run(1);
    EXPECT_EQ(w.form1.fieldView().notice(), "");
}

// The pixels of a screen that differ from the field image's.
int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST(Overlays, OffByDefaultAndSwitchedOffTheScreenIsTheFieldImageAgain) {
    Windows w;
    w.form2.Button2->click();
    w.run(100);
    EXPECT_EQ(w.form1.overlays(), OverlaySettings{});
    const QImage field = w.form1.fieldView().image();
    EXPECT_TRUE(w.form1.screenImage() == field);
    EXPECT_TRUE(w.form1.grab().toImage().convertToFormat(QImage::Format_RGB32) == field);

    w.form1.actions().robotNumbers->trigger();  // N
    w.form1.actions().ballTrail->trigger();
    EXPECT_TRUE(w.form1.overlays().robotNumbers);
    EXPECT_TRUE(w.form1.fieldView().image() == field);  // painted over the image, never into it
    const QImage numbered = w.form1.screenImage();
    EXPECT_GT(differing(numbered, field), 6 * 20);
    // The numbers sit on the robots: nothing changes away from them.
    w.form1.fieldView().setFieldMapping();
    const QPoint robot2 = w.form1.fieldView().canvas().toDevice({700, 150});
    EXPECT_NE(numbered.pixel(robot2), field.pixel(robot2));
    const QPoint grass = w.form1.fieldView().canvas().toDevice({200, 450});
    EXPECT_EQ(numbered.pixel(grass), field.pixel(grass));
    EXPECT_TRUE(w.form1.grab().toImage().convertToFormat(QImage::Format_RGB32) == numbered);

    w.form1.setOverlays({});
    EXPECT_FALSE(w.form1.actions().robotNumbers->isChecked());
    EXPECT_TRUE(w.form1.screenImage() == field);
    EXPECT_TRUE(w.form1.grab().toImage().convertToFormat(QImage::Format_RGB32) == field);
}

TEST(Overlays, HeadingMarksRedrawARobotThatTurnsOnTheSpot) {
    for (bool marks : {false, true}) {
        SCOPED_TRACE(marks ? "heading marks" : "the field's own rule");
        Windows w(turnOnTheSpot);
        if (marks) w.form1.actions().headings->trigger();
        w.form2.Button2->click();
        w.run(150);  // the first decision at tick 100 turns team 1 a quarter
        EXPECT_EQ(w.world.bodies[1].x, w.form1.fieldView().lastDrawn()[1].x);
        EXPECT_NE(w.world.bodies[1].heading, 0);
        // Only with the marks on does the screen follow a turn on the spot.
        EXPECT_EQ(w.form1.fieldView().lastDrawn()[1].heading, marks ? w.world.bodies[1].heading : 0);
        if (marks) {
            EXPECT_NE(differing(w.form1.screenImage(), w.form1.fieldView().image()), 0);
        }
    }
}

TEST(Overlays, HidingThePicturesLeavesTheFieldBeneathThem) {
    Windows w;
    const QRect frame = w.form1.Image2->geometry();
    const QPoint inside = frame.center();
    const QRgb withPicture = w.form1.fieldView().image().pixel(inside);
    w.form1.actions().hidePictures->trigger();
    const QImage bare = w.form1.fieldView().image();
    EXPECT_NE(bare.pixel(inside), withPicture);
    EXPECT_TRUE(bare.pixel(inside) == qRgb(0, 128, 0) || bare.pixel(inside) == qRgb(255, 255, 255));
    w.form1.actions().hidePictures->trigger();
    EXPECT_EQ(w.form1.fieldView().image().pixel(inside), withPicture);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

const Record& sharedRecord() {
    static const Record record = recordedMatch();
    return record;
}

struct ReplayWindows : test::ReplayViewer {
    ReplayWindows() : ReplayWindows(sharedRecord()) {}
    explicit ReplayWindows(const Record& record) : ReplayViewer(record, "CHASERS", "WALKERS") {}
    const std::vector<MatchEvent>& events() const { return session->events(); }
};

TEST(EventList, NamesTheTeamAGoalCountsForFirst) {
    EventList list(nullptr);
    list.setEvents({{100, true, Goal::Right, 2, -1},  // team 2's robot 1 scores
                    {200, true, Goal::Left, 1, -3},   // team 2's robot 3 puts it into its own goal
                    {300, true, Goal::Right, 2, 0},   // nobody touched it
                    {400, false, Goal::Left, 1, 0}},
                   "ONE", "TWO");
    struct Row {
        const char *event, *team, *robot, *own;
    };
    const Row rows[] = {{"goal", "2 TWO", "1", ""},
                        {"goal", "1 ONE", "3 of 2 TWO", "own goal"},
                        {"goal", "2 TWO", "", ""},
                        {"foul", "1 ONE", "", ""}};
    ASSERT_EQ(list.topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QTreeWidgetItem* item = list.topLevelItem(i);
        EXPECT_EQ(item->text(2), rows[i].event);
        EXPECT_EQ(item->text(3), rows[i].team);
        EXPECT_EQ(item->text(4), rows[i].robot);
        EXPECT_EQ(item->text(5), rows[i].own);
    }
    EXPECT_EQ(list.topLevelItem(1)->toolTip(2),
              plainTip("GOAL team 1 (ONE), own goal by team 2 (TWO) robot 3"));
}

TEST(ReplayStudy, OpensAtTheKickOffWithTheEventListBesideTheField) {
    ReplayWindows w;
    EXPECT_EQ(w.world.ticks, w.session->kickOffTick());
    EXPECT_EQ(w.form1->fieldView().lastDrawn()[kBall].x, 650);  // the bodies are drawn at their places
    EXPECT_EQ(w.form1->fieldView().lastDrawn()[1].x, 900);
    EventList* list = w.form1->eventList();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->geometry().right(), w.form1->width() - 1);
    EXPECT_LE(list->geometry().bottom(), w.form1->timeline()->geometry().top());
    EXPECT_EQ(w.form1->fieldView().image().width(), w.form1->width() - EventList::kWidth);
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(w.events().size()));
    // A goal's row: time, tick, what, the team it counts for, the robot, own goal.
    const auto goal = std::find_if(w.events().begin(), w.events().end(), [](const MatchEvent& e) {
        return e.goal && e.scorer != 0 && !e.ownGoal();
    });
    ASSERT_NE(goal, w.events().end());
    const QTreeWidgetItem* row = list->topLevelItem(static_cast<int>(goal - w.events().begin()));
    EXPECT_EQ(row->text(0), ReplayTimeline::timeText(goal->tick));
    EXPECT_EQ(row->text(1), QString::number(goal->tick));
    EXPECT_EQ(row->text(2), "goal");
    EXPECT_EQ(row->text(3), QString::number(goal->team) + (goal->team == 1 ? " CHASERS" : " WALKERS"));
    EXPECT_EQ(row->text(4), QString::number(goal->scorerRobot()));
    EXPECT_EQ(row->text(5), "");
    // L hides it, and the field takes the room.
    w.form1->actions().eventList->trigger();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(w.form1->fieldView().image().width(), w.form1->width());
}

TEST(ReplayStudy, TheStatisticsWindowShowsTheRunnersFiguresAndItsEventsJump) {
    ReplayWindows w;
    EXPECT_EQ(w.form1->statsWindow(), nullptr);
    // The same figures and events as tarvo-match --replay --stats, from the same code.
    const ReplayOutcome again = replayMatch(sharedRecord(), {}, true);
    ASSERT_TRUE(again.result.stats.has_value());
    const MatchStats& runner = *again.result.stats;
    EXPECT_EQ(w.session->stats(), runner);
    ASSERT_GT(runner.events.size(), 10u);

    w.form1->actions().statistics->trigger();  // S
    StatsWindow* window = w.form1->statsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    QTableWidget* figures = window->figures();
    EXPECT_EQ(figures->horizontalHeaderItem(0)->text(), "team 1 (CHASERS)");
    EXPECT_EQ(figures->item(0, 0)->text(), QString::number(100 * runner.possession(1), 'f', 1) + " %");
    const std::span<const TeamFigure> all = teamFigures();
    ASSERT_EQ(figures->rowCount(), static_cast<int>(all.size()) + 1);
    for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE(all[k].caption);
        EXPECT_EQ(figures->verticalHeaderItem(static_cast<int>(k) + 1)->text(), all[k].caption);
        for (int team = 1; team <= 2; ++team)
            EXPECT_EQ(figures->item(static_cast<int>(k) + 1, team - 1)->text(),
                      QString::number(runner.team(team).*all[k].field));
    }
    EXPECT_TRUE(window->shares()->text().startsWith("time with team 1 "))
        << window->shares()->text().toStdString();
    for (QLabel* map : window->heatMaps()) EXPECT_EQ(map->pixmap().size(), QSize(13 * 14, 9 * 14));
    // The ball's heat map: its hottest cell is drawn in the brightest colour.
    const auto hottest =
        std::max_element(runner.ballHeat.begin(), runner.ballHeat.end()) - runner.ballHeat.begin();
    const QImage ball = window->heatMaps()[2]->pixmap().toImage();
    EXPECT_EQ(
        ball.pixelColor(static_cast<int>(hottest % 13) * 14 + 7, static_cast<int>(hottest / 13) * 14 + 7),
        QColor(255, 255, 0));

    QTableWidget* events = window->events();
    ASSERT_EQ(events->rowCount(), static_cast<int>(runner.events.size()));
    const std::size_t k = runner.events.size() / 2;
    const PlayEvent& e = runner.events[k];
    EXPECT_EQ(events->item(static_cast<int>(k), 1)->text(), QString::number(e.tick));
    EXPECT_EQ(events->item(static_cast<int>(k), 2)->text(), QString(playKindName(e.kind)).replace('_', ' '));
    events->scrollToItem(events->item(static_cast<int>(k), 0));
    QTest::mouseClick(events->viewport(), Qt::LeftButton, Qt::NoModifier,
                      events->visualItemRect(events->item(static_cast<int>(k), 0)).center());
    EXPECT_EQ(w.world.ticks, std::max<int64_t>(0, e.tick - 4000));

    w.form1->actions().statistics->trigger();
    EXPECT_FALSE(window->isVisible());
}

TEST(ReplayStudy, ClickingAnEventJumpsTwoSecondsBeforeItAndTheRowFollows) {
    ReplayWindows w;
    EventList* list = w.form1->eventList();
    for (int k : {static_cast<int>(w.events().size()) - 1, 3, 0}) {
        SCOPED_TRACE(k);
        const MatchEvent& e = w.events()[static_cast<std::size_t>(k)];
        QTreeWidgetItem* row = list->topLevelItem(k);
        list->scrollToItem(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(row).center());
        EXPECT_EQ(w.world.ticks, std::max<int64_t>(0, e.tick - 4000));
        // The row of the event being watched is the current one (or a later
        // event landing on the same tick).
        const int current = list->indexOfTopLevelItem(list->currentItem());
        ASSERT_GE(current, k);
        EXPECT_EQ(std::max<int64_t>(0, w.events()[static_cast<std::size_t>(current)].tick - 4000),
                  w.world.ticks);
    }
}

TEST(ReplayStudy, GoalKeysPassOverFoulsAndHomeEndAndTimeGoToTheirPlaces) {
    ReplayWindows w;
    TForm1& f = *w.form1;
    std::vector<int64_t> goals;
    for (const MatchEvent& e : w.events())
        if (e.goal) goals.push_back(std::max<int64_t>(0, e.tick - 4000));
    ASSERT_GE(goals.size(), 2u);
    f.actions().nextGoal->trigger();
    EXPECT_EQ(w.world.ticks, goals[0]);
    f.actions().nextGoal->trigger();
    EXPECT_EQ(w.world.ticks, goals[1]);
    f.actions().previousGoal->trigger();
    EXPECT_EQ(w.world.ticks, goals[0]);
    f.actions().toEnd->trigger();
    EXPECT_EQ(w.world.ticks, w.session->lastTick());
    f.actions().toStart->trigger();
    EXPECT_EQ(w.world.ticks, w.session->kickOffTick());
    EXPECT_TRUE(w.world.running);  // the kick-off's places, play about to go on
    f.goToSeconds(61.25);
    EXPECT_EQ(w.world.ticks, 122500);
    EXPECT_EQ(w.world.matchClock / 100, w.form2->Label2->text().toInt());
    f.goToSeconds(61.5);  // at once after another jump: the legend's clock follows too
    EXPECT_EQ(f.fieldView().legend().clockMs, w.world.matchClock / 100 * 100);
    f.goToSeconds(1e6);
    EXPECT_EQ(w.world.ticks, w.session->lastTick());
}

TEST(ReplayStudy, TimelineMarksTellTheirEventAndGoalsShowOnThePlayedPart) {
    ReplayWindows w;
    ScrubBar* bar = w.form1->timeline()->bar();
    const auto goal =
        std::find_if(w.events().begin(), w.events().end(), [](const MatchEvent& e) { return e.goal; });
    ASSERT_NE(goal, w.events().end());
    const int x = bar->xOf(goal->tick);
    const QString tip = bar->tipAt(x);
    EXPECT_TRUE(tip.contains(QString::fromStdString(eventText(*goal, "CHASERS", "WALKERS")) + ", " +
                             ReplayTimeline::timeText(goal->tick) + " (tick " + QString::number(goal->tick) +
                             ")"))
        << tip.toStdString();
    EXPECT_EQ(bar->tipAt(bar->xOf(0) - 50), "");
    // Past the goal, its mark still stands out of the played part.
    w.form1->seekTo(w.session->lastTick());
    const QImage shown = bar->grab().toImage();
    const int mid = bar->height() / 2;
    const QRgb mark = shown.pixel(x, mid);
    const QRgb played =
        shown.pixel(bar->xOf(goal->tick) + 8 < bar->xOf(w.session->lastTick()) ? x + 8 : x - 8, mid);
    EXPECT_EQ(mark, qRgb(255, 255, 255));
    EXPECT_NE(played, mark);
    EXPECT_LT(qGray(played), 200);                      // the played part is darker than a goal's white mark
    EXPECT_EQ(shown.pixel(x - 2, mid), qRgb(0, 0, 0));  // and framed in black
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Robot n of team 1 drives at 100 n + 7.
extern "C" void driveByNumber(int16_t robot, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = static_cast<int16_t>(100 * robot + 7);
}

QString cell(DecisionWindow& window, int body, int column) {
    return window.view()->item(body - kFirstBody, column)->text();
}

TEST(DecisionWindowTest, ShowsTheViewTheModuleWasGivenAndWhatItAnswered) {
    Windows w(driveByNumber);
    w.form2.Button2->click();
    w.run(150);  // the first decision cycle came at tick 100, from the kick-off's places
    w.form1.fieldView().setFieldMapping();
    const QPoint robot2 = w.form1.fieldView().canvas().toDevice({w.world.bodies[2].x, w.world.bodies[2].y});
    EXPECT_EQ(w.form1.robotAt(robot2), 2);
    EXPECT_EQ(w.form1.robotAt(w.form1.fieldView().canvas().toDevice({200, 450})), 0);  // grass
    QTest::mouseClick(&w.form1, Qt::LeftButton, Qt::NoModifier, robot2);
    DecisionWindow* window = w.form1.decisionWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title()->text(), "team 1 (ONE) robot 2, decision cycle at tick 100 (0.0 s)");
    // The view as the module had it: every body where the kick-off put it, at rest.
    struct Row {
        int body;
        const char* name;
        int x, y;
    };
    const Row rows[] = {{2, "team 1 robot 2  (this robot)", 700, 150},
                        {1, "team 1 robot 1", 550, 750},
                        {-1, "team 2 robot 1", 550, 600},
                        {-2, "team 2 robot 2", 700, 300},
                        {0, "ball", 650, 450}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cell(*window, r.body, 0), r.name);
        EXPECT_EQ(cell(*window, r.body, 1), QString::number(r.x));
        EXPECT_EQ(cell(*window, r.body, 2), QString::number(r.y));
        EXPECT_EQ(cell(*window, r.body, 4), "0");
        EXPECT_EQ(cell(*window, r.body, 5), "0");
    }
    EXPECT_EQ(cell(*window, 0, 3), "270");  // the ball's entry holds its direction of motion
    EXPECT_TRUE(
        window->answer()->text().startsWith("It answered: drive at speed 207 (action 0, speed 207, turn 0)"))
        << window->answer()->text().toStdString();
    // Robot 2's outputs came in holding what robot 1's call left: the team has one set.
    EXPECT_TRUE(window->answer()->text().contains(
        "held before the call: team 1's one shared set, robot 1's answer, left by its call just before in "
        "this cycle: drive at speed 107"))
        << window->answer()->text().toStdString();

    // The next cycle's view follows, with robot 2 moving at what it answered.
    w.run(100);
    EXPECT_EQ(window->title()->text(), "team 1 (ONE) robot 2, decision cycle at tick 200 (0.1 s)");
    EXPECT_EQ(cell(*window, 2, 4), "207");
    EXPECT_EQ(cell(*window, 2, 1), QString::number(w.world.worldView[2].x));
}

TEST(DecisionWindowTest, InAReplayShowsTheRecordedAnswers) {
    ReplayWindows w;
    w.form1->seekTo(5050);
    w.form1->showDecisionOf(-3);
    const RecordEntry* recorded = nullptr;
    for (const RecordEntry& e : w.session->record().entries)
        if (e.kind == EntryKind::Decide && e.team == 2 && e.tick == 5000) recorded = &e;
    ASSERT_NE(recorded, nullptr);
    DecisionWindow* window = w.form1->decisionWindow();
    EXPECT_EQ(window->title()->text(), "team 2 (WALKERS) robot 3, decision cycle at tick 5000 (2.5 s)");
    const Decision& answer = recorded->answers[2];
    EXPECT_TRUE(window->answer()->text().contains(
        QString("(action %1, speed %2, turn %3)").arg(answer.action).arg(answer.speed).arg(answer.turn)));
    EXPECT_EQ(cell(*window, -3, 1), QString::number(w.world.worldView[-3].x));
    EXPECT_EQ(cell(*window, 1, 5), QString::number(w.world.worldView[1].vy));
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Team 1 draws: a red line from each robot to the ball in "intent", a blue
// circle round the ball in "ball", and a text for each robot.
extern "C" void drawIntentions(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed,
                               int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
    const BodyView& me = view[robot + 3];
    const BodyView& ball = view[3];
    tarvo_host_debug_line("intent", 0xFF0000, me.x, me.y, ball.x, ball.y);
    if (robot == 1) tarvo_host_debug_circle("ball", 0x0000FF, ball.x, ball.y, 60);
    const std::string text = "robot " + std::to_string(robot) + " waits";
    tarvo_host_debug_text(robot, text.c_str());
}

TEST(ModuleDrawings, EachTeamAndLayerOnItsOwnAndOffTheFieldIsAsDrawn) {
    Windows w(drawIntentions);
    w.form2.Button2->click();
    w.run(150);  // the first decision cycle drew
    const QImage field = w.form1.fieldView().image();
    EXPECT_TRUE(w.form1.screenImage() == field);  // off by default
    w.form1.fieldView().setFieldMapping();
    const XorCanvas& c = w.form1.fieldView().canvas();
    // Halfway along robot 2's line to the ball, and on the circle's rim left of the ball.
    const QPoint onLine = c.toDevice({(700 + 650) / 2, (150 + 450) / 2});
    const QPoint onCircle = c.toDevice({650 - 60, 450});

    w.form1.actions().team2Drawings->trigger();  // team 2 drew nothing
    EXPECT_TRUE(w.form1.screenImage() == field);
    w.form1.actions().team1Drawings->trigger();
    QImage shown = w.form1.screenImage();
    EXPECT_EQ(qRed(shown.pixel(onLine)), 255);
    EXPECT_EQ(qBlue(shown.pixel(onCircle)), 255);
    EXPECT_TRUE(w.form1.fieldView().image() == field);  // over the image, never into it

    // The layers came into the menu; switching "intent" off leaves the circle.
    QMenu* layers = nullptr;
    for (QAction* a : w.form1.contextMenu()->actions())
        if (a->menu() && a->text() == "Drawing layers") layers = a->menu();
    ASSERT_NE(layers, nullptr);
    QStringList names;
    for (QAction* a : layers->actions()) names << a->text();
    EXPECT_EQ(names.join(","), "team 1: ball,team 1: intent");
    layers->actions()[1]->trigger();
    EXPECT_EQ(w.form1.overlays().hiddenLayers, std::vector<std::string>{"team 1: intent"});
    shown = w.form1.screenImage();
    EXPECT_EQ(shown.pixel(onLine), field.pixel(onLine));
    EXPECT_EQ(qBlue(shown.pixel(onCircle)), 255);
    w.form1.actions().team1Drawings->trigger();
    EXPECT_TRUE(w.form1.screenImage() == field);

    // The decision window gives the robot's text.
    w.form1.showDecisionOf(2);
    EXPECT_EQ(w.form1.decisionWindow()->text()->text(), "Its text: robot 2 waits");
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(ReplayStudy, AnIncompleteRecordOpensToWhereItsWriterGot) {
    // The record as a writer killed after tick 100000 leaves it: up to the
    // world hash that closed its last whole chunk, without an end.
    Record cut = recordedMatch();
    std::size_t keep = 0;
    for (std::size_t i = 0; i < cut.entries.size(); ++i)
        if (cut.entries[i].kind == EntryKind::Hash && cut.entries[i].tick <= 100000) keep = i + 1;
    cut.entries.resize(keep);
    cut.complete = false;
    FakeClock clock;
    World world;
    std::string error;
    auto session = ReplaySession::load(cut, "cut.tarvo", world, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->lastTick(), 100000);
    TForm1 form1(world, Teams{}, clock);
    form1.viewReplay(*session);
    form1.seekTo(200000);
    EXPECT_EQ(world.ticks, 100000);
    EXPECT_EQ(form1.timeline()->timeLabel()->text(), "50.0 s / 50.0 s (cut short)");
}

// Keeps entries in memory with the header's own format version, as a
// writer of that version did.
class VersionedSink final : public RecordSink {
public:
    explicit VersionedSink(const RecordHeader& h) { record_.header = h; }
    const RecordHeader& header() const override { return record_.header; }
    void add(const RecordEntry& e) override { record_.entries.push_back(e); }
    bool close(std::string&) override { return true; }
    Record record_;
};

TEST(ReplayStudy, ARecordWhoseSealsLeaveItsDrawingsOutSaysTheyAreNotProven) {
    for (const uint32_t version : {2u, kRecordFormatVersion}) {
        SCOPED_TRACE(version);
        RecordHeader header;
        header.formatVersion = version;
        VersionedSink sink(header);
        RecordWriter writer(sink);
        fixed::Chasers chasers;
        fixed::Walkers walkers;
        Readouts nowhere;
        World played = makeInitialWorld();
        const Teams teams = writer.teams({&chasers, &walkers});
        Readouts& out = writer.readouts(nowhere, played);
        writer.pressed(Control::KickOff, played);
        kickOff(played, teams, out);
        while (played.ticks < 4000) {
            tick(played, teams, out);
            if (played.ticks == 100) {
                DebugFrame frame;
                frame.tick = 100;
                frame.texts[0] = "here";
                writer.drawn(frame);
            }
            writer.ticked(played);
        }
        std::string error;
        ASSERT_TRUE(writer.finish(played, error)) << error;
        FakeClock clock;
        World world;
        auto session = ReplaySession::load(sink.record_, "drawn.tarvo", world, error);
        ASSERT_TRUE(session) << error;
        TForm1 form1(world, Teams{}, clock);
        form1.viewReplay(*session);
        form1.seekTo(4000);
        EXPECT_EQ(form1.timeline()->timeLabel()->text(), version < kFirstDrawingSealVersion
                                                             ? "2.0 s / 2.0 s (drawings not proven)"
                                                             : "2.0 s / 2.0 s");
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(BallTrail, BreaksAtAJumpAndKeepsTwoSecondsOfPlaces) {
    FieldOverlays overlays;
    for (int i = 0; i < 10; ++i) overlays.ballShownAt({100 + 10 * i, 450});
    overlays.ballShownAt({650, 450});  // a restart puts the ball on the centre spot
    overlays.ballShownAt({660, 450});
    FieldView view;
    view.resizeImage({1700, 1100});  // one pixel a field unit
    World world = makeInitialWorld();
    view.drawField(world, {1708, 1131});
    OverlaySettings trailOnly;
    trailOnly.ballTrail = true;
    overlays.setSettings(trailOnly);
    overlays.update(view);
    QImage screen = view.image().copy();
    {
        QPainter painter(&screen);
        overlays.paint(painter, QRegion(screen.rect()));
    }
    view.setFieldMapping();
    auto at = [&](int x, int y) { return screen.pixel(view.canvas().toDevice({x, y})); };
    EXPECT_NE(at(150, 450), view.image().pixel(view.canvas().toDevice({150, 450})));  // along the first piece
    EXPECT_EQ(at(400, 450),
              view.image().pixel(view.canvas().toDevice({400, 450})));  // no line across the jump
    EXPECT_NE(at(655, 450), view.image().pixel(view.canvas().toDevice({655, 450})));

    for (int i = 0; i < 1000; ++i) overlays.ballShownAt({static_cast<int>(100 + i % 200), 300});
    EXPECT_EQ(overlays.trail().size(), FieldOverlays::kTrailPoints);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Draws as drawIntentions does, and marks the timeline at its first cycle.
extern "C" void drawAndMark(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed,
                            int16_t* turn) {
    static int calls = 0;
    drawIntentions(robot, view, action, speed, turn);
    if (++calls == 1) tarvo_host_debug_mark("first look");
}

TEST(ModuleDrawings, ARecordKeepsThemAndItsReplayShowsThemWithTheMarkers) {
    FakeClock clock;
    World world;
    ContractTeams teams({placeApart, drawAndMark}, {placeApart2, standStill});
    Record record;
    std::vector<DebugShape> liveShapes;
    {
        TForm1 form1(world, teams, clock);
        MemoryRecordSink memory(RecordHeader{});
        RecordWriter writer(memory);
        form1.recordInto(writer);
        form1.kickOffMatch();
        form1.stepForward(250);  // cycles at 100 and 200
        liveShapes = form1.player().source().drawingAt(1)->shapes;
        form1.endRequested();
        std::string error;
        ASSERT_TRUE(writer.finish(world, error)) << error;
        record = memory.record();
    }
    ReplayWindows w(record);
    w.form1->seekTo(250);
    const DebugFrame* replayed = w.form1->player().source().drawingAt(1);
    ASSERT_NE(replayed, nullptr);
    EXPECT_EQ(replayed->tick, 200);
    EXPECT_EQ(replayed->shapes, liveShapes);
    w.form1->seekTo(150);
    EXPECT_EQ(w.form1->player().source().drawingAt(1)->tick, 100);  // the drawing in force then
    w.form1->seekTo(50);
    EXPECT_EQ(w.form1->player().source().drawingAt(1),
              nullptr);  // before the first cycle (the kick-off drew nothing)

    w.form1->seekTo(150);
    const QImage field = w.form1->fieldView().image();
    w.form1->actions().team1Drawings->trigger();
    EXPECT_FALSE(w.form1->screenImage() == field);
    w.form1->showDecisionOf(1);
    EXPECT_EQ(w.form1->decisionWindow()->text()->text(), "Its text: robot 1 waits");
    // The module's marker on the timeline, with its text.
    ScrubBar* bar = w.form1->timeline()->bar();
    EXPECT_TRUE(bar->tipAt(bar->xOf(100)).contains("team 1 (CHASERS): first look, 0.0 s (tick 100)"))
        << bar->tipAt(bar->xOf(100)).toStdString();
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Marks the timeline with markup at its first cycle.
extern "C" void markWithMarkup(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed,
                               int16_t* turn) {
    static int calls = 0;
    drawIntentions(robot, view, action, speed, turn);
    if (++calls == 1) tarvo_host_debug_mark("<h1 style=\"color:red\">big</h1><img src=\"/usr/share/x.png\">");
}

// What a user reads in a tooltip: its text as Qt renders it.
QString readAs(const QString& tip) {
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    return shown.toPlainText();
}

TEST(PlainTips, MarkersAndTeamNamesShowAsTheyAreNeverAsMarkup) {
    ContractTeams teams({placeApart, markWithMarkup}, {placeApart2, standStill});
    Record record;
    std::string error;
    ASSERT_TRUE(test::recordInDesktop(teams, 250, record, error)) << error;
    ReplayWindows w(record);
    const QString marker = "<h1 style=\"color:red\">big</h1><img src=\"/usr/share/x.png\">";
    ScrubBar* bar = w.form1->timeline()->bar();
    ASSERT_TRUE(bar->tipAt(bar->xOf(100)).contains(marker)) << bar->tipAt(bar->xOf(100)).toStdString();
    const QPoint at(bar->xOf(100), bar->height() / 2);
    QHelpEvent help(QEvent::ToolTip, at, bar->mapToGlobal(at));
    QApplication::sendEvent(bar, &help);
    EXPECT_TRUE(readAs(QToolTip::text()).contains(marker)) << QToolTip::text().toStdString();
    QToolTip::hideText();

    // A team's name in the event list's tooltip.
    ReplayWindows named(sharedRecord());
    named.form1->setTeamNames("<b>CHASERS</b>", "WALKERS");
    named.form1->viewReplay(*named.session);
    EventList* list = named.form1->eventList();
    ASSERT_NE(list, nullptr);
    bool seen = false;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QString read = readAs(list->topLevelItem(i)->toolTip(2));
        if (read.contains("(<b>CHASERS</b>)")) seen = true;
        EXPECT_FALSE(read.contains("(CHASERS)")) << read.toStdString();
    }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The overlays over a 1700 x 1100 field image, one pixel a field unit, and
// robot 1 of team 1 alone where the test puts it, at the heading it gives.
struct OverlayBench {
    FieldView view;
    FieldOverlays overlays;
    World world = makeInitialWorld();
    QImage screen;
    OverlayBench() {
        view.resizeImage({1700, 1100});
        view.drawField(world, {1708, 1131});
    }
    void put(int x, int y, int heading) {
        world.bodies[1].x = static_cast<int16_t>(x);
        world.bodies[1].y = static_cast<int16_t>(y);
        world.bodies[1].heading = static_cast<int16_t>(heading);
        view.redrawMovedBodies(world);
    }
    QRegion paint(const OverlaySettings& settings) {
        overlays.setSettings(settings);
        const QRegion dirty = overlays.update(view);
        screen = view.image().copy();
        QPainter painter(&screen);
        overlays.paint(painter, QRegion(screen.rect()));
        return dirty;
    }
    QPoint at(int x, int y) {
        view.setFieldMapping();
        return view.canvas().toDevice({x, y});
    }
    // Whether the overlay covers field place (x, y) on the screen.
    bool marked(int x, int y) { return screen.pixel(at(x, y)) != view.image().pixel(at(x, y)); }
};

TEST(OverlayPixels, TheHeadingMarkPointsWhereTheRobotFacesAsTheFieldTurns) {
    // The mark runs from 18 to 56 units out along the heading; field y runs
    // down the screen, so heading 90 points down.
    struct Case {
        int heading;
        QPoint ahead;
    };
    const Case cases[] = {{0, {40, 0}}, {90, {0, 40}}, {180, {-40, 0}}, {270, {0, -40}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        OverlayBench b;
        b.put(400, 350, c.heading);  // off the grid lines (every 100 units)
        OverlaySettings marks;
        marks.headings = true;
        b.paint(marks);
        EXPECT_TRUE(b.marked(400 + c.ahead.x(), 350 + c.ahead.y()));
        EXPECT_FALSE(b.marked(400 - c.ahead.x(), 350 - c.ahead.y()));  // nothing behind it
        EXPECT_FALSE(b.marked(400 + c.ahead.y(), 350 + c.ahead.x()));  // nor to a side
    }
}

TEST(OverlayPixels, TheOldPlaceOfAMarkIsRepaintedWhenTheRobotMoves) {
    OverlayBench b;
    OverlaySettings marks;
    marks.headings = true;
    b.put(400, 350, 90);
    const QRegion first = b.paint(marks);
    EXPECT_TRUE(first.contains(b.at(400, 390)));
    b.put(1000, 650, 0);
    const QRegion second = b.paint(marks);
    // The screen must be painted again where the mark was and where it is now.
    EXPECT_TRUE(second.contains(b.at(400, 390)));
    EXPECT_TRUE(second.contains(b.at(1040, 650)));
    EXPECT_FALSE(b.marked(400, 390));
    EXPECT_TRUE(b.marked(1040, 650));
    // Switched off, the region is the old mark's and the screen the image's.
    const QRegion off = b.paint(OverlaySettings{});
    EXPECT_TRUE(off.contains(b.at(1040, 650)));
    EXPECT_FALSE(b.marked(1040, 650));
}

TEST(OverlayPixels, TheTrailBreaksAtAStepPastItsLimitAndOnlyThere) {
    // A step of kTrailBreak units is joined; one unit more breaks the trail.
    const int limit = FieldOverlays::kTrailBreak;
    OverlayBench b;
    b.overlays.ballShownAt({100, 450});
    b.overlays.ballShownAt({100 + limit, 450});
    b.overlays.ballShownAt({100 + 2 * limit + 1, 450});
    OverlaySettings trail;
    trail.ballTrail = true;
    b.paint(trail);
    EXPECT_TRUE(b.marked(100 + limit / 2, 450));           // joined
    EXPECT_FALSE(b.marked(100 + limit + limit / 2, 450));  // broken
}

int callsSoFar = 0;
// Robot r answers a speed of 100 r + 7, plus 10 for each cycle before.
extern "C" void driveByNumberAndCycle(int16_t robot, const BodyView*, int16_t* action, int16_t* speed,
                                      int16_t*) {
    *action = ACTION_DRIVE;
    *speed = static_cast<int16_t>(100 * robot + 7 + 10 * (callsSoFar++ / 3));
}

TEST(DecisionWindowTest, EachRobotsOutputsHeldWhatTheCallBeforeItLeft) {
    // The module's outputs are the same variables for the three calls of a
    // cycle: robot 1's hold robot 3's answer of the cycle before.
    callsSoFar = 0;
    Windows w(driveByNumberAndCycle);
    w.form2.Button2->click();
    w.run(150);  // the first cycle: robot 1's outputs were nobody's yet
    w.form1.showDecisionOf(1);
    EXPECT_TRUE(w.form1.decisionWindow()->answer()->text().contains(
        "team 1's one shared set, nobody's answer yet (the match's first cycle)"));
    w.run(100);  // cycles at 100 (107, 207, 307) and 200 (117, 217, 317)
    struct Case {
        int robot;
        int answered;
        const char* held;
    };
    const Case cases[] = {
        {1, 117, "robot 3's answer, left by its call in the cycle before: drive at speed 307"},
        {2, 217, "robot 1's answer, left by its call just before in this cycle: drive at speed 117"},
        {3, 317, "robot 2's answer, left by its call just before in this cycle: drive at speed 217"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.robot);
        w.form1.showDecisionOf(c.robot);
        const QString answer = w.form1.decisionWindow()->answer()->text();
        EXPECT_TRUE(answer.startsWith(QString("It answered: drive at speed %1").arg(c.answered)))
            << answer.toStdString();
        EXPECT_TRUE(answer.contains(c.held)) << answer.toStdString();
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Says which cycle each robot's text came from, and that a placement placed it.
extern "C" void sayCycle(int16_t robot, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
    tarvo_host_debug_text(robot, "in a cycle");
}
extern "C" void sayPlaced(int16_t robot, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    placeApart(robot, kind, x, y, heading);
    tarvo_host_debug_text(robot, "placed");
}

TEST(DecisionWindowTest, AtAGoalsTickTheTextIsTheCyclesNotThePlacementsAfterIt) {
    // How long the shot takes, then the same shot timed to go in at a cycle's tick.
    int64_t flight = 0;
    {
        Windows w;
        w.form2.Button2->click();
        w.run(300);
        w.shootInto(Goal::Left);
        while (w.world.scoreLeftGoal == 0 && w.world.ticks < 2000) w.run(1);
        flight = w.world.ticks - 300;
    }
    ASSERT_GT(flight, 0);
    FakeClock clock;
    World world;
    ContractTeams teams({sayPlaced, sayCycle}, {placeApart2, standStill});
    TForm1 form1(world, teams, clock);
    form1.kickOffMatch();
    form1.stepForward(static_cast<int>(300 + (100 - flight % 100) % 100));
    world.bodies[kBall].x = 20;
    world.bodies[kBall].y = 450;
    world.bodies[kBall].vx = -2000;
    world.bodies[kBall].vy = 0;
    while (world.scoreLeftGoal == 0 && world.ticks < 3000) form1.stepForward(1);
    ASSERT_EQ(world.scoreLeftGoal, 1);
    const TeamDecision decision = form1.player().source().lastDecision(1);
    // The placement after the goal drew a frame of its own at the goal's tick.
    const DebugFrame* latest = form1.player().source().drawingAt(1);
    ASSERT_NE(latest, nullptr);
    EXPECT_TRUE(latest->restart);
    EXPECT_EQ(latest->tick, decision.tick);
    EXPECT_EQ(latest->texts[1], "placed");
    form1.showDecisionOf(2);
    DecisionWindow* window = form1.decisionWindow();
    EXPECT_TRUE(window->title()->text().contains(QString("tick %1").arg(decision.tick)));
    EXPECT_EQ(window->text()->text(), "Its text: in a cycle");
}

TEST(DecisionWindowTest, OpensBesideTheFieldWithEveryLineInSight) {
    Windows w(sayCycle);
    w.form1.resize(420, 300);
    w.form1.move(0, 0);
    QApplication::processEvents();
    w.form2.Button2->click();
    w.run(150);
    w.form1.showDecisionOf(1);
    DecisionWindow* window = w.form1.decisionWindow();
    QApplication::processEvents();
    EXPECT_FALSE(window->frameGeometry().intersects(w.form1.frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
    // The answer wraps over several lines; the text beneath it is still whole.
    for (QLabel* label : {window->answer(), window->text()}) {
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_LE(label->geometry().bottom(), window->height() - 1);
    }
    EXPECT_GE(window->answer()->height(), 3 * window->fontMetrics().height());
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Draws as drawIntentions does and places with a drawing of its own.
extern "C" void placeAndDraw(int16_t robot, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    placeApart(robot, kind, x, y, heading);
    tarvo_host_debug_dot("intent", 0xFF0000, *x, *y);
    tarvo_host_debug_text(robot, "placed");
}

TEST(Overlays, BeforeTheMatchStartsTheyMarkNoRobotTheFieldDoesNotShow) {
    FakeClock clock;
    World world;
    ContractTeams teams({placeAndDraw, drawIntentions}, {placeAndDraw, drawIntentions});
    TForm1 form1(world, teams, clock);
    TForm2 form2(form1);
    form1.attachPanel(&form2);
    form1.show();
    QApplication::processEvents();
    form1.refreshScreen();
    const QImage field = form1.fieldView().image();
    for (QAction* on : {form1.actions().robotNumbers, form1.actions().headings, form1.actions().ballTrail,
                        form1.actions().team1Drawings, form1.actions().team2Drawings})
        on->trigger();
    form1.refreshScreen();
    // The field shows no bodies yet, and switching the heading marks on draws none into it.
    EXPECT_TRUE(form1.fieldView().image() == field);
    EXPECT_TRUE(form1.screenImage() == field);  // nothing to mark
    // A click where a robot will stand finds none.
    form1.fieldView().setFieldMapping();
    EXPECT_EQ(form1.robotAt(form1.fieldView().canvas().toDevice({550, 750})), 0);
    form2.Button2->click();
    form1.stepForward(150);
    form1.refreshScreen();
    EXPECT_FALSE(form1.screenImage() == form1.fieldView().image());  // now they mark what is shown
}

TEST(Overlays, TwoTeamsLayersOfOneNameHaveSwitchesOfTheirOwn) {
    FakeClock clock;
    World world;
    ContractTeams teams({placeApart, drawIntentions}, {placeApart2, drawIntentions});
    TForm1 form1(world, teams, clock);
    TForm2 form2(form1);
    form1.attachPanel(&form2);
    form1.show();
    QApplication::processEvents();
    form2.Button2->click();
    form1.stepForward(150);
    form1.actions().team1Drawings->trigger();
    form1.actions().team2Drawings->trigger();
    QMenu* layers = nullptr;
    for (QAction* a : form1.contextMenu()->actions())
        if (a->menu() && a->text() == "Drawing layers") layers = a->menu();
    ASSERT_NE(layers, nullptr);
    QStringList names;
    for (QAction* a : layers->actions()) names << a->text();
    ASSERT_EQ(names.join(","), "team 1: ball,team 1: intent,team 2: ball,team 2: intent");
    form1.fieldView().setFieldMapping();
    const XorCanvas& c = form1.fieldView().canvas();
    // Halfway along each team's robot 2 line to the ball (team 2's view is turned: its robot 2 is at 1300 - 700).
    const QPoint team1Line = c.toDevice({(700 + 650) / 2, (150 + 450) / 2});
    const QImage both = form1.screenImage();
    EXPECT_EQ(qRed(both.pixel(team1Line)), 255);
    layers->actions()[3]->trigger();  // team 2's "intent" off: team 1's stays
    EXPECT_EQ(form1.overlays().hiddenLayers, std::vector<std::string>{"team 2: intent"});
    EXPECT_EQ(qRed(form1.screenImage().pixel(team1Line)), 255);
    EXPECT_TRUE(layers->actions()[1]->isChecked());
    for (int i : {0, 1, 2}) layers->actions()[i]->trigger();  // and then all of them
    EXPECT_TRUE(form1.screenImage() == form1.fieldView().image());
}

TEST(ScrubBarMarks, AModulesManyMarkersKeepToTheirLaneAndLeaveTheGoalInSight) {
    ScrubBar bar(nullptr);
    bar.resize(400, 24);
    bar.setRange(10000);
    std::vector<ScrubBar::Mark> marks;
    for (int64_t t = 4000; t <= 6000; t += 20)
        marks.push_back({t, QColor(255, 210, 0), "marker", false, true});
    marks.push_back({5000, QColor(255, 255, 255), "goal", true, false});
    bar.setMarks(std::move(marks));
    const QImage shown = bar.grab().toImage();
    const int x = bar.xOf(5000);
    EXPECT_EQ(shown.pixel(x, bar.height() / 2), qRgb(255, 255, 255));  // the goal, not a marker over it
    EXPECT_EQ(shown.pixel(x + 1, bar.height() / 2), qRgb(255, 255, 255));
    const int lane = bar.height() - ScrubBar::kModuleLane / 2;
    EXPECT_EQ(shown.pixel(bar.xOf(4400), lane), qRgb(255, 210, 0));  // the markers, in their lane
    EXPECT_NE(shown.pixel(bar.xOf(4400), bar.height() / 2), qRgb(255, 210, 0));
    EXPECT_TRUE(bar.tipAt(x).contains("goal"));
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(GoToTime, TheDialogTakesAnyTickToItsTenThousandth) {
    ReplayWindows w;
    int decimals = -1;
    // The dialog is modal: answer it from the event loop once it shows.
    QTimer::singleShot(0, [&decimals] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QInputDialog*>(top); dialog && dialog->isVisible()) {
                decimals = dialog->doubleDecimals();
                dialog->setDoubleValue(2.3655);
                dialog->accept();
            }
    });
    w.form1->actions().goToTime->trigger();
    EXPECT_EQ(decimals, 4);
    EXPECT_EQ(w.world.ticks, 4731);  // 2.3655 s, not 2.4 s
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(TimeOnScreen, MatchTimeIsCutToTheTenthAsThePanelsClockCutsIt) {
    const std::pair<int64_t, const char*> cases[] = {{0, "0.0 s"},    {199, "0.0 s"},    {1999, "0.9 s"},
                                                     {2000, "1.0 s"}, {28730, "14.3 s"}, {68000, "34.0 s"}};
    for (const auto& [tick, text] : cases) EXPECT_EQ(ReplayTimeline::timeText(tick), text) << tick;
    // The decision window's title and the event list use the same rule.
    EventList list(nullptr);
    list.setEvents({{28730, true, Goal::Right, 2, -1}}, "ONE", "TWO");
    EXPECT_EQ(list.topLevelItem(0)->text(0), "14.3 s");
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(Trails, AfterASeekTheLastSecondsComeFromTheRecordsReplay) {
    ReplayWindows w;
    const int64_t at = 30000;
    // Where the ball and robot 1 were a second before, as the replay has them.
    w.form1->seekTo(at - 2000);
    const QPoint ballBefore(w.world.bodies[kBall].x, w.world.bodies[kBall].y);
    const QPoint robotBefore(w.world.bodies[1].x, w.world.bodies[1].y);
    w.form1->actions().ballTrail->trigger();
    w.form1->actions().robotTrails->trigger();
    w.form1->seekTo(at);
    EXPECT_EQ(w.world.ticks, at);
    const FieldOverlays& overlays = w.form1->fieldOverlays();
    auto holds = [](const std::deque<QPoint>& trail, QPoint p) {
        return std::find(trail.begin(), trail.end(), p) != trail.end();
    };
    EXPECT_GT(overlays.trail().size(), 50u);
    EXPECT_TRUE(holds(overlays.trail(), ballBefore));
    EXPECT_EQ(overlays.trail().back(), QPoint(w.world.bodies[kBall].x, w.world.bodies[kBall].y));
    EXPECT_TRUE(holds(overlays.trailOf(1), robotBefore));
    EXPECT_FALSE(w.form1->screenImage() == w.form1->fieldView().image());
    // Back to the kick-off: nothing before it to trail.
    w.form1->seekTo(0);
    EXPECT_LE(overlays.trail().size(), 1u);
    // The same tick reached by a jump and by stepping gives the same trail.
    w.form1->seekTo(at);
    const std::deque<QPoint> jumped = overlays.trail();
    w.form1->seekTo(at - 100);
    w.form1->stepForward(100);
    EXPECT_EQ(overlays.trail(), jumped);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(DecisionWindowTest, InAReplayGivesTheRobotsCountsUpToTheTickOnScreen) {
    ReplayWindows w;
    const MatchStats& stats = w.session->stats();
    // The first touch of the match, and the robot that made it.
    const auto touch = std::find_if(stats.events.begin(), stats.events.end(),
                                    [](const PlayEvent& e) { return e.kind == PlayKind::Touch; });
    ASSERT_NE(touch, stats.events.end());
    const int robot = touch->team == 1 ? touch->robot : -touch->robot;
    w.form1->seekTo(touch->tick - 1);
    w.form1->showDecisionOf(robot);
    QLabel* counts = w.form1->decisionWindow()->counts();
    EXPECT_TRUE(counts->isVisible());
    EXPECT_TRUE(counts->text().contains(": 0 touches")) << counts->text().toStdString();
    w.form1->seekTo(touch->tick);
    w.form1->showDecisionOf(robot);
    EXPECT_TRUE(counts->text().contains(": 1 touches")) << counts->text().toStdString();
    // The table of counts at the end against the statistics' own team figures.
    int64_t touches = 0, passes = 0, shots = 0;
    for (int r = 1; r <= 3; ++r) {
        const QString all = robotCounts(stats, r, w.session->lastTick());
        const QStringList words = all.split(' ');
        touches += words[4].toLongLong();
        passes += words[6].toLongLong();
        shots += words[10].toLongLong();
    }
    EXPECT_EQ(touches, stats.teams[0].touches);
    EXPECT_EQ(passes, stats.teams[0].passes);
    EXPECT_EQ(shots, stats.teams[0].shots);
    EXPECT_TRUE(
        robotCounts(stats, 1, w.session->lastTick())
            .endsWith(QString("travelled %1 field units.").arg(std::llround(stats.robots[0].distance))));
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(PossessionStrip, ItsSpansAddUpToTheStatisticsAndShowBeneathTheTrack) {
    ReplayWindows w;
    const MatchStats& stats = w.session->stats();
    const std::vector<PossessionSpan> spans = possessionSpans(stats.events, w.session->lastTick());
    ASSERT_FALSE(spans.empty());
    int64_t held[2] = {0, 0};
    for (std::size_t k = 0; k < spans.size(); ++k) {
        held[spans[k].team - 1] += spans[k].to - spans[k].from;
        if (k > 0) {
            EXPECT_LE(spans[k - 1].to, spans[k].from);
        }
    }
    EXPECT_EQ(held[0], stats.teams[0].possessionTicks);
    EXPECT_EQ(held[1], stats.teams[1].possessionTicks);
    // A scripted table: a gain, the other team's gain, a goal, a touch after it.
    const std::vector<PlayEvent> events = {{100, PlayKind::Touch, 1, 2}, {150, PlayKind::Pass, 1, 2},
                                           {300, PlayKind::Touch, 2, 1}, {300, PlayKind::Interception, 2, 1},
                                           {500, PlayKind::Goal, 2, 1},  {900, PlayKind::Touch, 1, 3},
                                           {950, PlayKind::Touch, 1, 1}};
    const std::vector<PossessionSpan> expected = {{100, 300, 1}, {300, 501, 2}, {900, 1001, 1}};
    EXPECT_EQ(possessionSpans(events, 1000), expected);
    // On the bar: the longest span's colour beneath the track.
    const auto longest = std::max_element(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
        return a.to - a.from < b.to - b.from;
    });
    ScrubBar* bar = w.form1->timeline()->bar();
    const int x = bar->xOf((longest->from + longest->to) / 2);
    EXPECT_EQ(bar->possessionAt(x), longest->team);
    const QImage shown = bar->grab().toImage();
    const QRgb strip = shown.pixel(x, bar->height() - ScrubBar::kModuleLane - 2);
    EXPECT_EQ(strip, longest->team == 1 ? qRgb(255, 128, 0) : qRgb(0, 128, 255));
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(ReplayStudy, TheTimelineMarksTheShotsWithTheirOutcome) {
    ReplayWindows w;
    const std::vector<PlayEvent>& events = w.session->stats().events;
    const auto shot = std::find_if(events.begin(), events.end(),
                                   [](const PlayEvent& e) { return e.kind == PlayKind::Shot; });
    ASSERT_NE(shot, events.end());
    ScrubBar* bar = w.form1->timeline()->bar();
    const QString tip = bar->tipAt(bar->xOf(shot->tick));
    EXPECT_TRUE(tip.contains(QString("shot team %1 (%2) robot %3, %4, ")
                                 .arg(shot->team)
                                 .arg(shot->team == 1 ? "CHASERS" : "WALKERS")
                                 .arg(shot->robot)
                                 .arg(playOutcomeName(shot->outcome))))
        << tip.toStdString();
}

}  // namespace
}  // namespace tarvo
