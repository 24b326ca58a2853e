// Studying a replay over time: the match log's rows and filters against
// tarvo-match --replay FILE --log, a click in it that seeks, and the plot
// under the field with its cursor following the play, its click seeking and
// its points where they belong.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "display/play/replay_session.h"
#include "display/play/replay_timeline.h"
#include "display/windows/log_window.h"
#include "display/windows/plot_view.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "loader/host_debug.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/contract_team.h"
#include "tests/display/fake_pace_clock.h"
#include "tests/display/recorded_match.h"
#include "tests/display/replay_viewer.h"
#include "tests/display/run_command.h"

namespace tarvo {
namespace {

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
// Team 1 stands, and says so, and gives a value for the plot.
extern "C" void sayWaiting(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    standStill(robot, view, action, speed, turn);
    const std::string text = "robot " + std::to_string(robot) + " waits";
    tarvo_host_debug_text(robot, text.c_str());
    tarvo_host_debug_value("robot", robot);
}

const Record& sharedRecord() {
    static const Record record = recordedMatch();
    return record;
}

// A short match played in the desktop itself, whose module wrote texts and values.
Record desktopRecord() {
    ContractTeams teams({placeApart, sayWaiting}, {placeApart2, standStill});
    Record record;
    std::string error;
    EXPECT_TRUE(test::recordInDesktop(teams, 450, record, error)) << error;
    return record;
}

using ReplayWindows = test::ReplayViewer;

// The record in a file of its own, removed at the end.
struct RecordFile {
    std::string path;
    explicit RecordFile(const Record& record) {
        char name[] = "/tmp/tarvo-study-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << encodeRecord(record);
    }
    ~RecordFile() { std::remove(path.c_str()); }
};

// The lines tarvo-match lists for the record with these options.
std::vector<std::string> cliLines(const std::string& path, const std::string& options) {
    const Outcome out = runCommand("'" TARVO_MATCH "' --replay '" + path + "' --log " + options);
    EXPECT_EQ(out.code, 0) << options;
    std::vector<std::string> lines;
    std::istringstream in(out.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The log window's shown rows, each as tarvo-match lists one.
std::vector<std::string> shownLines(const LogWindow& log) {
    std::vector<std::string> lines;
    QTreeWidget* list = log.list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        if (item->isHidden()) continue;
        char line[4096];
        QString time = item->text(0);
        EXPECT_TRUE(time.endsWith(" s")) << time.toStdString();
        time.chop(2);
        std::snprintf(line, sizeof line, "%7s s  %9lld  %-12s %s", time.toUtf8().constData(),
                      item->text(1).toLongLong(), item->text(2).toUtf8().constData(),
                      item->text(3).toUtf8().constData());
        lines.push_back(line);
    }
    return lines;
}

TEST(StudyLog, TheWindowsRowsAndFiltersAreThoseOfTheCommandLinesLog) {
    struct Filter {
        const char* options;
        int team, robot;
        const char* kind;  // as the kind chooser lists it; empty: all kinds
        const char* text;
    };
    const Filter filters[] = {
        {"", 0, 0, "", ""},
        {"--team 2 --robot 3", 2, 3, "", ""},
        {"--kind goal", 0, 0, "goal", ""},
        {"--kind possession --team 1", 1, 0, "possession", ""},
        {"--grep 'WAITS'", 0, 0, "", "WAITS"},
        {"--kind goal,foul,forfeit,possession,values,touch,contest,pass,interception,recovery,shot,clearance",
         0, 0, "events", ""},
    };
    const Record records[] = {sharedRecord(), desktopRecord()};
    std::vector<std::size_t> found(std::size(filters));  // rows each filter kept, over both records
    for (const Record& record : records) {
        const RecordFile file(record);
        ReplayWindows w(record);
        w.form1->actions().matchLog->trigger();
        LogWindow* log = w.form1->logWindow();
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(log->isVisible());
        for (std::size_t n = 0; n < std::size(filters); ++n) {
            const Filter& f = filters[n];
            SCOPED_TRACE(f.options);
            log->teamFilter()->setCurrentIndex(f.team);
            log->robotFilter()->setCurrentIndex(f.robot);
            const int kind = f.kind[0] ? log->kindFilter()->findText(f.kind) : 0;
            ASSERT_GE(kind, 0);
            log->kindFilter()->setCurrentIndex(kind);
            log->textFilter()->setText(f.text);
            const std::vector<std::string> shown = shownLines(*log);
            EXPECT_EQ(shown, cliLines(file.path, f.options));
            found[n] += shown.size();
        }
    }
    for (std::size_t n = 0; n < std::size(filters); ++n) EXPECT_GT(found[n], 0u) << filters[n].options;
}

TEST(StudyLog, AClickLandsOnTheRowsTickAndTheRowInForceFollowsThePlay) {
    ReplayWindows w(sharedRecord());
    w.form1->actions().matchLog->trigger();
    LogWindow* log = w.form1->logWindow();
    log->kindFilter()->setCurrentIndex(log->kindFilter()->findText("shot"));
    QTreeWidget* list = log->list();
    std::vector<int> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!list->topLevelItem(i)->isHidden()) rows.push_back(i);
    ASSERT_GE(rows.size(), 2u);
    QTreeWidgetItem* item = list->topLevelItem(rows[1]);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    EXPECT_EQ(w.world.ticks, item->text(1).toLongLong());
    EXPECT_EQ(log->current(), rows[1]);
    // Back before it, the shot before is the row in force.
    w.form1->seekTo(item->text(1).toLongLong() - 1);
    EXPECT_EQ(log->current(), rows[0]);
}

TEST(StudyPlot, UnderTheFieldItsCursorFollowsThePlayAndAClickSeeks) {
    ReplayWindows w(sharedRecord());
    EXPECT_EQ(w.form1->plotView(), nullptr);  // hidden at start
    const int fieldHeight = w.form1->fieldView().image().height();
    w.form1->actions().plot->trigger();  // P
    PlotView* plot = w.form1->plotView();
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->isVisible());
    // Between the field and the timeline, as wide as the field.
    EXPECT_EQ(w.form1->fieldView().image().height(), fieldHeight - PlotView::kHeight);
    EXPECT_EQ(plot->geometry().top(), fieldHeight - PlotView::kHeight);
    EXPECT_EQ(plot->width(), w.form1->fieldView().image().width());
    EXPECT_EQ(plot->kind(), PlotKind::Distance);
    EXPECT_EQ(plot->series().size(), 6u);

    w.form1->seekTo(50000);
    EXPECT_EQ(plot->cursor(), 50000);
    w.form1->stepForward(100);
    EXPECT_EQ(plot->cursor(), 50100);
    // The cursor's column is drawn white.
    QImage shown = plot->grab().toImage();
    EXPECT_EQ(shown.pixel(plot->xOf(50100), plot->plotRect().top() + 2), qRgb(255, 255, 255));

    const int x = plot->plotRect().left() + plot->plotRect().width() / 3;
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, QPoint(x, plot->height() / 2));
    EXPECT_EQ(w.world.ticks, plot->tickAt(x));
    EXPECT_NEAR(static_cast<double>(w.world.ticks), w.session->lastTick() / 3.0,
                w.session->lastTick() / 300.0);
    EXPECT_EQ(plot->cursor(), w.world.ticks);

    // Hidden again, the field has its room back.
    w.form1->actions().plot->trigger();
    EXPECT_FALSE(plot->isVisible());
    EXPECT_EQ(w.form1->fieldView().image().height(), fieldHeight);
}

TEST(StudyPlot, PointsLandAtTheirTicksAndValues) {
    ReplayWindows w(sharedRecord());
    w.form1->actions().plot->trigger();
    PlotView* plot = w.form1->plotView();
    const QRect r = plot->plotRect();
    // The whole match across, the series' range up and down.
    EXPECT_EQ(plot->xOf(0), r.left());
    EXPECT_EQ(plot->xOf(w.session->lastTick()), r.right());
    EXPECT_EQ(plot->yOf(plot->range().high), r.top());
    EXPECT_EQ(plot->yOf(plot->range().low), r.bottom());
    EXPECT_EQ(plot->range().low, 0);  // distances: 0 in the range

    plot->kindChooser()->setCurrentIndex(static_cast<int>(PlotKind::Possession));
    ASSERT_EQ(plot->kind(), PlotKind::Possession);
    const PlotSeries& s = plot->series().at(0);
    EXPECT_EQ(plot->range(), (PlotRange{-1, 1}));
    w.form1->seekTo(0);  // the cursor out of the way
    const QImage shown = plot->grab().toImage();
    // The middle of each team's longest stretch on the ball: its colour
    // between the zero line and its side's edge, nothing on the other side.
    for (const double team : {1.0, -1.0}) {
        SCOPED_TRACE(team);
        std::size_t best = 0, bestLength = 0;
        for (std::size_t k = 0, run = 0; k < s.points.size(); ++k) {
            run = s.points[k].value == team ? run + 1 : 0;
            if (run > bestLength) best = k - run / 2, bestLength = run;
        }
        ASSERT_GT(bestLength, 100u);
        const int x = plot->xOf(s.points[best].tick);
        const int own = (plot->yOf(0) + plot->yOf(team)) / 2, other = (plot->yOf(0) + plot->yOf(-team)) / 2;
        EXPECT_EQ(shown.pixel(x, own), team > 0 ? qRgb(255, 128, 0) : qRgb(0, 128, 255));
        EXPECT_EQ(shown.pixel(x, other), qRgb(34, 34, 34));
        // The same team as the timeline's possession strip there.
        ScrubBar* bar = w.form1->timeline()->bar();
        EXPECT_EQ(bar->possessionAt(bar->xOf(s.points[best].tick)), team > 0 ? 1 : 2);
    }
}

TEST(StudyPlot, TheModulesValuesAndTheKindsInTheChooser) {
    ReplayWindows w(desktopRecord());
    w.form1->actions().plot->trigger();
    PlotView* plot = w.form1->plotView();
    QComboBox* chooser = plot->kindChooser();
    ASSERT_EQ(chooser->count(), 6);
    EXPECT_EQ(chooser->itemText(0), "ball's speed");
    chooser->setCurrentIndex(static_cast<int>(PlotKind::Values));
    ASSERT_EQ(plot->series().size(), 1u);
    EXPECT_EQ(plot->series()[0].label, "1: robot");
    // The last robot's value of each cycle stands: robot 3's.
    EXPECT_EQ(plot->series()[0].points, (std::vector<PlotPoint>{{100, 3}, {200, 3}, {300, 3}, {400, 3}}));
    // The tooltip names the value nearest the pointer, a cycle apart.
    EXPECT_EQ(plot->tipAt(plot->xOf(240)), "0.1 s  1: robot: 3.0");
    EXPECT_EQ(plot->tipAt(plot->plotRect().left() - 5), "");
    chooser->setCurrentIndex(static_cast<int>(PlotKind::BallSpeed));
    EXPECT_EQ(plot->series().size(), 1u);
    EXPECT_EQ(plot->series()[0].label, "ball");
}

TEST(StudyPlot, OneRobotsLineAloneAndAWindowAroundTheCursor) {
    ReplayWindows w(sharedRecord());
    w.form1->actions().plot->trigger();
    PlotView* plot = w.form1->plotView();
    plot->setKind(PlotKind::Speed);
    // Clicking a robot on the field shows its line alone.
    w.form1->seekTo(100000);
    w.form1->fieldView().setFieldMapping();
    const Body& robot = w.world.bodies[-2];
    const QPoint at = w.form1->fieldView().canvas().toDevice({robot.x, robot.y});
    QTest::mouseClick(w.form1.get(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(plot->robot(), -2);
    EXPECT_EQ(plot->robotChooser()->currentText(), "2.2");
    ASSERT_EQ(plot->series().size(), 1u);
    EXPECT_EQ(plot->series()[0].label, "2.2");
    // The ball's speed has no robot's line: the ball's stands.
    plot->setKind(PlotKind::BallSpeed);
    ASSERT_EQ(plot->series().size(), 1u);
    EXPECT_EQ(plot->series()[0].label, "ball");
    plot->setRobot(0);
    plot->setKind(PlotKind::HeadingError);
    EXPECT_EQ(plot->series().size(), 6u);

    // 10 s around the cursor, moving along with it and stopping at the ends.
    plot->spanChooser()->setCurrentIndex(1);
    EXPECT_EQ(plot->from(), 100000 - 10000);
    EXPECT_EQ(plot->to(), 100000 + 10000);
    EXPECT_NEAR(plot->xOf(100000), plot->plotRect().center().x(), 1);
    const int x = plot->plotRect().left() + plot->plotRect().width() / 4;
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, QPoint(x, plot->height() / 2));
    EXPECT_NEAR(static_cast<double>(w.world.ticks), 95000, 50);
    EXPECT_EQ(plot->from(), w.world.ticks - 10000);
    w.form1->seekTo(3000);
    EXPECT_EQ(plot->from(), 0);
    EXPECT_EQ(plot->to(), 20000);
    w.form1->seekTo(w.session->lastTick());
    EXPECT_EQ(plot->to(), w.session->lastTick());
}

}  // namespace
}  // namespace tarvo
