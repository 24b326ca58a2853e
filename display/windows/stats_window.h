// The statistics window of the replay viewer (S): each team's figures, the
// time shares and the ball's thirds, heat maps of each team's robots and of
// the ball, and the list of events (touches, contests, passes, shots, ...);
// a click on an event lands 2 s before it. The numbers are those of
// tarvo-match --replay FILE --stats, from the same code.
#pragma once

#include <QLabel>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "runner/match_stats.h"

namespace tarvo {

class StatsWindow : public QWidget {
public:
    explicit StatsWindow(QWidget* parent);

    void setStats(const MatchStats& stats, const std::string& team1Name, const std::string& team2Name);
    // Called with an event's tick when its row is clicked.
    void onChosen(std::function<void(int64_t)> chosen) { chosen_ = std::move(chosen); }

    // Rows: possession, then every team figure; columns: team 1, team 2.
    QTableWidget* figures() const { return figures_; }
    // "time with team 1 ..., team 2 ..., neither ..., contested ...; ball in the left third ..."
    QLabel* shares() const { return shares_; }
    // Team 1's, team 2's and the ball's heat map.
    const std::array<QLabel*, 3>& heatMaps() const { return heat_; }
    // One row per event: time, tick, event, team, robot, outcome.
    QTableWidget* events() const { return events_; }

private:
    QTableWidget* figures_;
    QLabel* shares_;
    std::array<QLabel*, 3> heat_{};
    QTableWidget* events_;
    std::vector<int64_t> ticks_;
    std::function<void(int64_t)> chosen_;
};

// A heat map as an image of 13 x 9 cells of `cell` pixels, row 0 at the top
// (y = 0, as the field is drawn): black for none, through red to yellow for
// the most ticks.
QImage heatImage(const std::array<int64_t, kHeatCells>& heat, int cell);

}  // namespace tarvo
