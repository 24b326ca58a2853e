// What a module in its own host draws reaches the field view's overlay and
// the decision window, as from a module bound in the program.
#include <gtest/gtest.h>

#include <QApplication>

#include "display/windows/decision_window.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "isolation/isolated_team.h"

namespace tarvo {
namespace {

TEST(HostedModuleDrawings, ShowOverTheFieldAndInTheDecisionWindow) {
    IsolationSettings settings;
    settings.budgetMs = 1000;  // a loaded machine must not drop an answer
    RestartableTeam one(1, DRAWING_BOT_PATH, settings);
    RestartableTeam two(2, CHASER2_PATH, settings);
    World world;
    TForm1 form1(world, Teams{&one, &two});
    TForm2 form2(form1);
    form1.attachPanel(&form2);
    form1.show();
    QApplication::processEvents();
    form1.kickOffMatch();
    form1.stepForward(150);  // the first decision cycle, at tick 100
    ASSERT_EQ(world.ticks, 150);
    const DebugFrame* drawn = form1.player().source().drawingAt(1);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->tick, 100);
    EXPECT_FALSE(drawn->shapes.empty());
    EXPECT_EQ(form1.player().source().drawingAt(2), nullptr);  // the chaser draws nothing

    const QImage field = form1.fieldView().image();
    EXPECT_TRUE(form1.screenImage() == field);
    form1.actions().team1Drawings->trigger();
    EXPECT_FALSE(form1.screenImage() == field);
    form1.showDecisionOf(2);
    EXPECT_EQ(form1.decisionWindow()->text()->text().toStdString(), "Its text: " + drawn->texts[1]);
    EXPECT_FALSE(drawn->texts[1].empty());

    // Looked back on in an instant replay, the drawings stand as they were.
    const DebugFrame latest = *drawn;
    form1.stepForward(200);  // the cycles at 200 and 300
    form1.startInstantReplay();
    ASSERT_TRUE(form1.inInstantReplay());
    EXPECT_EQ(world.ticks, 0);
    form1.stepForward(150);
    ASSERT_NE(form1.player().source().drawingAt(1), nullptr);
    EXPECT_EQ(*form1.player().source().drawingAt(1), latest);
    EXPECT_EQ(form1.decisionWindow()->text()->text().toStdString(), "Its text: " + latest.texts[1]);
    form1.backToLive();
    EXPECT_EQ(form1.player().source().drawingAt(1)->tick, 300);
}

}  // namespace
}  // namespace tarvo
