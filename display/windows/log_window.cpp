#include "display/windows/log_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>

#include "display/play/replay_timeline.h"

namespace tarvo {

namespace {
std::string answerText(const Decision& d) {
    if (d.action == ACTION_DRIVE) return "drive at " + std::to_string(d.speed);
    if (d.action == ACTION_TURN) return "turn by " + std::to_string(d.turn) + " degrees";
    return "action " + std::to_string(d.action) + " (speed " + std::to_string(d.speed) + ", turn " +
           std::to_string(d.turn) + ")";
}

const char* kindCaption(LogKind kind) {
    switch (kind) {
        case LogKind::Cycle:
            return "cycle";
        case LogKind::Referee:
            return "referee";
        case LogKind::Play:
            return "play";
    }
    return "";
}
}  // namespace

std::vector<LogRow> logRows(const Record& record, const DebugDrawings& drawings,
                            const std::vector<MatchEvent>& events, const MatchStats& stats,
                            const std::string& team1Name, const std::string& team2Name,
                            const std::vector<std::pair<int64_t, BodyTable<BodyView>>>& views) {
    std::vector<LogRow> rows;
    for (const MatchEvent& e : events)
        rows.push_back({e.tick, LogKind::Referee, e.team, e.goal ? e.scorerRobot() : 0,
                        eventText(e, team1Name, team2Name)});
    for (const PlayEvent& e : stats.events) {
        std::string text = playKindName(e.kind);
        if (e.outcome != PlayOutcome::None) text += std::string(", ") + playOutcomeName(e.outcome);
        rows.push_back({e.tick, LogKind::Play, e.team, e.robot, text});
    }
    for (const RecordEntry& entry : record.entries) {
        if (entry.kind != EntryKind::Decide) continue;
        // The text the module gave in this very cycle, not a restart's at the same tick.
        const DebugFrame* cycle = nullptr;
        const std::vector<DebugFrame>& frames = drawings.frames(entry.team);
        auto it = std::lower_bound(frames.begin(), frames.end(), entry.tick,
                                   [](const DebugFrame& f, int64_t t) { return f.tick < t; });
        for (; it != frames.end() && it->tick == entry.tick; ++it)
            if (!it->restart) cycle = &*it;
        // The view in force at the cycle: the last one seen at or before its tick.
        const auto seen = std::upper_bound(views.begin(), views.end(), entry.tick,
                                           [](int64_t t, const auto& v) { return t < v.first; });
        const BodyTable<BodyView>* view = seen == views.begin() ? nullptr : &(seen - 1)->second;
        for (int r = 1; r <= 3; ++r) {
            std::string text = "answered " + answerText(entry.answers[static_cast<std::size_t>(r - 1)]);
            if (view) {
                // Briefly: where it was and which way it faced, where the ball was and how it moved.
                const BodyView& me = (*view)[entry.team == 1 ? r : -r];
                const BodyView& ball = (*view)[kBall];
                text += " | told: itself " + std::to_string(me.x) + "," + std::to_string(me.y) + " facing " +
                        std::to_string(me.heading) + ", ball " + std::to_string(ball.x) + "," +
                        std::to_string(ball.y) + " moving " + std::to_string(ball.vx) + "," +
                        std::to_string(ball.vy);
            }
            if (cycle && !cycle->texts[static_cast<std::size_t>(r - 1)].empty())
                text += " | wrote: " + cycle->texts[static_cast<std::size_t>(r - 1)];
            rows.push_back({entry.tick, LogKind::Cycle, entry.team, r, text});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const LogRow& a, const LogRow& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        return static_cast<int>(a.kind) > static_cast<int>(b.kind);  // events before the cycle's rows
    });
    return rows;
}

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("LogWindow");
    setWindowTitle("Match log");
    setPalette(QApplication::palette());
    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    team_ = new QComboBox(this);
    team_->addItems({"all teams", "team 1", "team 2"});
    robot_ = new QComboBox(this);
    robot_->addItems({"all robots", "robot 1", "robot 2", "robot 3"});
    kind_ = new QComboBox(this);
    kind_->addItems({"all kinds", "cycles", "goals and fouls", "play"});
    text_ = new QLineEdit(this);
    text_->setPlaceholderText("text");
    text_->setClearButtonEnabled(true);
    for (QWidget* w : std::initializer_list<QWidget*>{team_, robot_, kind_, text_}) filters->addWidget(w);
    layout->addLayout(filters);
    list_ = new QTreeWidget(this);
    list_->setHeaderLabels({"time", "tick", "kind", "team", "robot", "what"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list_);
    connect(team_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    connect(robot_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    connect(text_, &QLineEdit::textChanged, this, [this] { applyFilters(); });
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const int row = list_->indexOfTopLevelItem(item);
        if (row >= 0 && chosen_) chosen_(ticks_[static_cast<std::size_t>(row)]);
    });
    resize(620, 420);
}

void LogWindow::setRows(std::vector<LogRow> rows) {
    rows_ = std::move(rows);
    list_->clear();
    ticks_.clear();
    QList<QTreeWidgetItem*> items;
    for (const LogRow& r : rows_) {
        items.push_back(new QTreeWidgetItem(
            QStringList{ReplayTimeline::timeText(r.tick), QString::number(r.tick), kindCaption(r.kind),
                        r.team ? QString::number(r.team) : QString(),
                        r.robot ? QString::number(r.robot) : QString(), QString::fromStdString(r.text)}));
        ticks_.push_back(r.tick);
    }
    list_->addTopLevelItems(items);
    applyFilters();
}

void LogWindow::applyFilters() {
    const int team = team_->currentIndex();    // 0: all
    const int robot = robot_->currentIndex();  // 0: all
    const int kind = kind_->currentIndex();    // 0: all, then LogKind + 1
    const QString text = text_->text();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const LogRow& r = rows_[i];
        const bool shown =
            (team == 0 || r.team == team) && (robot == 0 || r.robot == robot) &&
            (kind == 0 || static_cast<int>(r.kind) == kind - 1) &&
            (text.isEmpty() ||
             list_->topLevelItem(static_cast<int>(i))->text(5).contains(text, Qt::CaseInsensitive));
        list_->topLevelItem(static_cast<int>(i))->setHidden(!shown);
    }
}

void LogWindow::follow(int64_t tick) {
    int row = static_cast<int>(std::upper_bound(ticks_.begin(), ticks_.end(), tick) - ticks_.begin()) - 1;
    while (row >= 0 && list_->topLevelItem(row)->isHidden()) --row;
    QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
    if (item == list_->currentItem()) return;
    list_->setCurrentItem(item);
    if (item) list_->scrollToItem(item);
}

int LogWindow::current() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? list_->indexOfTopLevelItem(item) : -1;
}

}  // namespace tarvo
