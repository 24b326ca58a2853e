// A re-run in the replay viewer: a record of one chaser module, and a new
// build of it that answers otherwise at one known cycle and rings the ball
// in a layer of its own. The viewer shows where the answers first differ,
// the two answers for the cycle on screen, and the new build's drawings
// under their own switch; a build that answers as the record says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

#include "display/play/replay_session.h"
#include "display/play/replay_timeline.h"
#include "display/play/rerun_study.h"
#include "display/windows/rerun_window.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "loader/module_loader.h"
#include "simulation/contract_team.h"
#include "tests/display/replay_viewer.h"
#include "tests/support/recorded_play.h"

namespace tarvo {
namespace {

constexpr int64_t kTicks = 20 * 2000;
// The changed build's 38th call: decision cycle 13, robot 2.
constexpr int64_t kDiffersAt = 1300;

// 20 s of the two chasers, bound in this process, from the kick-off.
Record chasersRecord() {
    const ModuleBinding one = bindStrategyModule("chaser 1", CHASER1_PATH);
    const ModuleBinding two = bindStrategyModule("chaser 2", CHASER2_PATH);
    EXPECT_TRUE(one.ok && two.ok) << one.error << two.error;
    ContractTeam chaser1(one.module), chaser2(two.module);
    Record record;
    std::string error;
    EXPECT_TRUE(recordFromKickOff(chaser1, chaser2, kTicks, record, error)) << error;
    return record;
}

const Record& sharedRecord() {
    static const Record record = chasersRecord();
    return record;
}

struct Viewer : test::ReplayViewer {
    Viewer() : ReplayViewer(sharedRecord(), "CHASER1", "CHASER2", "chasers.tarvo") {}
    // How many of the screen's pixels are the changed build's magenta ring.
    int magentaPixels() {
        const QImage screen = form1->screenImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x) {
                const QRgb p = screen.pixel(x, y);
                if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 200) ++n;
            }
        return n;
    }
};

TEST(RerunView, AChangedBuildShowsItsFirstDifferenceItsAnswersAndItsOwnDrawings) {
    Viewer v;
    TForm1& form1 = *v.form1;
    const int before = v.magentaPixels();
    EXPECT_EQ(before, 0);
    std::string error;
    // In a module host of its own, as modules play by default.
    ASSERT_TRUE(form1.rerunModule(1, CHANGED_DRAWING_CHASER1_PATH, 0, error)) << error;
    const RerunWindow* w = form1.rerunWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    // At the kick-off's placement no cycle has been asked yet: the build
    // has not stopped.
    QApplication::processEvents();
    EXPECT_EQ(w->cycle()->text().toStdString(), "No decision cycle yet at the tick shown.");
    const std::string result = w->result()->text().toStdString();
    EXPECT_NE(result.find("First difference: decision cycle at 0.6 s (tick 1300), robot 2"),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("1 of 400 decision cycles differ"), std::string::npos) << result;
    // On the timeline, in its own mark's tip.
    const ScrubBar* bar = form1.timeline()->bar();
    EXPECT_TRUE(bar->tipAt(bar->xOf(kDiffersAt)).contains("re-run of team 1: first difference, robot 2"));

    // The button lands on that cycle; the table sets the two answers side by side.
    w->goToFirst()->click();
    QApplication::processEvents();
    EXPECT_EQ(v.world.ticks, kDiffersAt);
    EXPECT_TRUE(w->cycle()->text().contains("tick 1300"));
    const QTableWidget* t = w->answers();
    EXPECT_TRUE(t->item(1, 2)->text().startsWith("drive: speed 1234,"))
        << t->item(1, 2)->text().toStdString();
    EXPECT_NE(t->item(1, 1)->text(), t->item(1, 2)->text());
    EXPECT_EQ(t->item(1, 3)->text(), "differs");
    for (int row : {0, 2}) {
        EXPECT_EQ(t->item(row, 1)->text(), t->item(row, 2)->text());
        EXPECT_EQ(t->item(row, 3)->text(), "same");
    }
    // A cycle later they agree again.
    form1.stepForward(100);
    EXPECT_TRUE(w->cycle()->text().contains("tick 1400"));
    EXPECT_EQ(t->item(1, 3)->text(), "same");

    // Its drawings: on with the re-run, under a switch and a layer of their
    // own, apart from the record's (whose module drew nothing).
    EXPECT_TRUE(form1.overlays().rerunDrawings);
    EXPECT_TRUE(w->drawings()->isChecked());
    EXPECT_GT(v.magentaPixels(), 20);
    ASSERT_NE(form1.rerun()->drawingAt(v.world.ticks), nullptr);
    EXPECT_EQ(form1.rerun()->drawingAt(v.world.ticks)->team, 1);
    OverlaySettings recordOnly = form1.overlays();
    recordOnly.rerunDrawings = false;
    recordOnly.team1Drawings = true;
    form1.setOverlays(recordOnly);
    EXPECT_EQ(v.magentaPixels(), 0);
    EXPECT_FALSE(w->drawings()->isChecked());
    form1.actions().rerunDrawings->trigger();
    EXPECT_GT(v.magentaPixels(), 20);
    bool layerListed = false;
    for (QAction* layer : form1.findChildren<QAction*>())
        if (layer->text() == "re-run: aim") {
            layerListed = true;
            layer->trigger();  // switched off, the layer alone
        }
    EXPECT_TRUE(layerListed);
    EXPECT_EQ(v.magentaPixels(), 0);
}

TEST(RerunView, ABuildThatAnswersAsTheRecordSaysSo) {
    Viewer v;
    TeamSetup inProcess;
    inProcess.inProcess = true;
    v.form1->setRerunSetup(inProcess);
    std::string error;
    ASSERT_TRUE(v.form1->rerunModule(2, CHASER2_PATH, 0, error)) << error;
    RerunWindow* w = v.form1->rerunWindow();
    const std::string result = w->result()->text().toStdString();
    EXPECT_NE(result.find("Same answers as the record everywhere it was asked"), std::string::npos) << result;
    EXPECT_NE(result.find("0 of 400 decision cycles differ"), std::string::npos) << result;
    EXPECT_FALSE(w->goToFirst()->isEnabled());
    // Closed by hand, its switch reads off; Shift+R brings it back.
    w->close();
    EXPECT_FALSE(v.form1->actions().rerunWindow->isChecked());
    v.form1->actions().rerunWindow->trigger();
    EXPECT_TRUE(w->isVisible());
    v.form1->seekTo(5000);
    EXPECT_TRUE(w->cycle()->text().contains("tick 5000"));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(w->answers()->item(row, 3)->text(), "same");
}

TEST(RerunView, AModuleThatCannotPlayIsRefusedWithTheLoadersLine) {
    Viewer v;
    std::string error;
    EXPECT_FALSE(v.form1->rerunModule(1, "/nonexistent/libNOPE.so", 0, error));
    EXPECT_NE(error.find("/nonexistent/libNOPE.so"), std::string::npos) << error;
    EXPECT_EQ(v.form1->rerunWindow(), nullptr);
    // A re-run cancelled on its way (the progress bar's "Cancel") shows nothing, and says where it stopped.
    std::string notice;
    const auto cancelled = RerunStudy::run(sharedRecord(), 1, CHASER1_PATH, 0, TeamSetup{}, error, notice,
                                           [](int64_t tick) { return tick < 2000; });
    EXPECT_EQ(cancelled, nullptr);
    EXPECT_EQ(error, "the re-run was cancelled at tick 2000");
}

}  // namespace
}  // namespace tarvo
