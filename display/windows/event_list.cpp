/*
 * Lists match events one to a row and turns clicks into jumps. setEvents() fills the rows and a
 * vector of ticks under the same indices; a click looks its tick up there and hands it to the
 * callback, while follow() searches the vector for the row to mark. The search is binary, so
 * events must come in ascending order of tick.
 */
#include "display/windows/event_list.h"

#include <QApplication>
#include <QHeaderView>

#include <algorithm>

#include "display/play/replay_timeline.h"

namespace tarvo {

EventList::EventList(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("EventList");
    setHeaderLabels({"time", "tick", "event", "team", "robot", "own"});
    headerItem()->setToolTip(3, "a goal: the team it counts for; a foul: the team that fouled");
    headerItem()->setToolTip(4, "a goal: the robot that touched the ball last");
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::NoFocus);  // the keys stay with the window's actions
    setAutoFillBackground(true);
    setPalette(QApplication::palette());  // the toolkit's own colours, not the field window's green
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Does nothing until a callback is set with onChosen().
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const int row = indexOfTopLevelItem(item);
        if (row >= 0 && chosen_) chosen_(ticks_[static_cast<std::size_t>(row)]);
    });
}

void EventList::setEvents(const std::vector<MatchEvent>& events, const std::string& team1Name,
                          const std::string& team2Name) {
    clear();
    ticks_.clear();
    // Forgets the marked row, so the next follow() marks one afresh even if its index is the same
    // as before.
    followed_ = -1;
    QList<QTreeWidgetItem*> rows;
    for (const MatchEvent& e : events) {
        // A goal's team is the one it counts for; an own goal's robot is the
        // other team's, named with its team.
        auto teamText = [&](int team) {
            return QString::number(team) + " " + QString::fromStdString(team == 1 ? team1Name : team2Name);
        };
        QString robot;
        // Fouls, and goals with no known scorer, leave the cell empty. An own goal by robot 2 of
        // team 1 reads "2 of 1" and that team's name, while the team column names team 2.
        if (e.goal && e.scorer != 0)
            robot = e.ownGoal() ? QString("%1 of %2").arg(e.scorerRobot()).arg(teamText(e.scorerTeam()))
                                : QString::number(e.scorerRobot());
        auto* row = new QTreeWidgetItem(QStringList{ReplayTimeline::timeText(e.tick), QString::number(e.tick),
                                                    e.goal ? "goal" : "foul", teamText(e.team), robot,
                                                    e.ownGoal() ? "own goal" : ""});
        row->setToolTip(5, e.ownGoal() ? "own goal" : "");
        row->setToolTip(2, plainTip(QString::fromStdString(eventText(e, team1Name, team2Name))));
        rows.push_back(row);
        ticks_.push_back(e.tick);
    }
    addTopLevelItems(rows);
}

// With events at 1000 and 5000 and a lead of 2000, tick 3000 already marks the second: the search
// is for the last event at or before 5000. Of events at the same tick the last is marked.
void EventList::follow(int64_t tick, int64_t lead) {
    const auto after = std::upper_bound(ticks_.begin(), ticks_.end(), tick + lead);
    const int row = static_cast<int>(after - ticks_.begin()) - 1;
    // Returning early while the row stays the same leaves the user's scrolling alone during play.
    if (row == followed_) return;
    followed_ = row;
    // No event has been reached yet, so nothing stays marked.
    if (row < 0) {
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    QTreeWidgetItem* item = topLevelItem(row);
    setCurrentItem(item);
    scrollToItem(item);
}

}  // namespace tarvo
