// The desktop program survives a module: a team whose module host fails
// stops the match with a message naming team, module and tick, the windows
// stay, and the next kick-off plays that team in a fresh host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "isolation/isolated_team.h"

namespace tarvo {
namespace {

QMessageBox* shownMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

TEST(ModuleFailure, StopsTheMatchWithAMessageAndTheNextKickOffStartsAFreshHost) {
    const std::string crashing = std::string(HOSTILE_MODULES_DIR) + "/libhostile_crash_in_acaorobo.so";
    IsolationSettings settings;
    settings.budgetMs = 1000;
    RestartableTeam one(1, crashing, settings);
    RestartableTeam two(2, CHASER2_PATH, settings);
    World world;
    TForm1 form1(world, Teams{&one, &two});
    TForm2 form2(form1);
    form1.attachPanel(&form2);
    form1.setBeforeKickOff([&] {
        one.newMatch();
        two.newMatch();
    });
    form1.show();
    form2.show();

    form1.kickOffMatch();
    form1.stepForward(150);  // the first decision cycle comes at tick 100
    QApplication::processEvents();
    EXPECT_EQ(world.ticks, 100);  // the match stops at the tick of the failure
    EXPECT_FALSE(world.running);
    EXPECT_TRUE(form1.isVisible() && form2.isVisible());
    QMessageBox* box = shownMessageBox();
    ASSERT_NE(box, nullptr);
    // Shown as plain text: a module's words never render as markup.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    const std::string text = box->text().toStdString();
    EXPECT_NE(text.find("team 1 (module " + crashing + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos) << text;
    EXPECT_NE(text.find("at tick 100"), std::string::npos) << text;
    box->close();

    // A stopped match stays stopped.
    form1.togglePause();
    form1.stepForward(10);
    EXPECT_EQ(world.ticks, 100);

    // "Iniciar Simulação": a new host plays, and fails again in its own time.
    form1.kickOffMatch();
    EXPECT_FALSE(one.failed());
    form1.stepForward(50);
    EXPECT_EQ(world.ticks, 150);
    QApplication::processEvents();
    EXPECT_EQ(shownMessageBox(), nullptr);
}

}  // namespace
}  // namespace tarvo
