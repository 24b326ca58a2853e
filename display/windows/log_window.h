// The match log: cycle by cycle what each robot answered and what its module
// wrote for it, with the referee's goals and fouls and the statistics' play
// events (touches, passes, shots...) between, in tick order. Filters by team,
// robot, kind and text; a click jumps there; the row in force follows the play.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/play/match_events.h"
#include "loader/debug_drawings.h"
#include "record/record.h"
#include "runner/match_stats.h"

namespace tarvo {

enum class LogKind { Cycle, Referee, Play };

struct LogRow {
    int64_t tick = 0;
    LogKind kind = LogKind::Cycle;
    int team = 0;   // 1 or 2; 0 for none
    int robot = 0;  // 1..3; 0 for none
    std::string text;
    bool operator==(const LogRow&) const = default;
};

// Every row of a record's log, in tick order (at one tick: the referee's
// events, then the play events, then the cycle's robots 1..3 of team 1, then
// of team 2). `views`: the views handed to the modules from the tick each
// was first seen at, for what each robot was told (none: left out).
std::vector<LogRow> logRows(const Record& record, const DebugDrawings& drawings,
                            const std::vector<MatchEvent>& events, const MatchStats& stats,
                            const std::string& team1Name, const std::string& team2Name,
                            const std::vector<std::pair<int64_t, BodyTable<BodyView>>>& views = {});

class LogWindow : public QWidget {
public:
    explicit LogWindow(QWidget* parent);

    void setRows(std::vector<LogRow> rows);
    // Called with a row's tick when it is clicked.
    void onChosen(std::function<void(int64_t)> chosen) { chosen_ = std::move(chosen); }
    // Marks the last shown row at or before `tick` as current.
    void follow(int64_t tick);

    QTreeWidget* list() const { return list_; }
    QComboBox* teamFilter() const { return team_; }    // "all teams", "team 1", "team 2"
    QComboBox* robotFilter() const { return robot_; }  // "all robots", "robot 1".."robot 3"
    QComboBox* kindFilter() const { return kind_; }    // "all kinds", "cycles", "goals and fouls", "play"
    QLineEdit* textFilter() const { return text_; }
    // Index of the current row in the rows given, -1 for none.
    int current() const;

private:
    void applyFilters();

    QTreeWidget* list_;
    QComboBox* team_;
    QComboBox* robot_;
    QComboBox* kind_;
    QLineEdit* text_;
    std::vector<LogRow> rows_;
    std::vector<int64_t> ticks_;
    std::function<void(int64_t)> chosen_;
};

}  // namespace tarvo
