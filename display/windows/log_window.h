// The match log: the rows of the match over time (runner/match_log.h, the
// same as tarvo-match --replay FILE --log lists): cycle by cycle what each
// robot was told, wrote and answered, the placements, the referee's goals and
// fouls, the statistics' play events, possession and the modules' values, in
// the order of the match. Filters by team, robot, kind and text as --log's
// options do; a click jumps there; the row in force follows the play.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runner/match_log.h"

namespace tarvo {

class LogWindow : public QWidget {
public:
    explicit LogWindow(QWidget* parent);

    void setRows(std::vector<LogRow> rows);
    const std::vector<LogRow>& rows() const { return rows_; }
    // Called with a row's tick when it is clicked.
    void onChosen(std::function<void(int64_t)> chosen) { chosen_ = std::move(chosen); }
    // Marks the last shown row at or before `tick` as current.
    void follow(int64_t tick);

    // Columns: "time" (as "12.3 s"), "tick", "kind", "what" (the row's line).
    QTreeWidget* list() const { return list_; }
    QComboBox* teamFilter() const { return team_; }    // "all teams", "team 1", "team 2"
    QComboBox* robotFilter() const { return robot_; }  // "all robots", "robot 1".."robot 3"
    // "all kinds", "events" (every row but cycles and placements), then each kind by its name.
    QComboBox* kindFilter() const { return kind_; }
    QLineEdit* textFilter() const { return text_; }
    // The filter the choices make, as --log's --team, --robot, --kind and --grep make it.
    LogFilter filter() const;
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
