// The replay viewer's list of goals and fouls, beside the field above the
// timeline: time, tick, what, team, robot, own goal. A click jumps there.
#pragma once

#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/play/match_events.h"

namespace tarvo {

class EventList : public QTreeWidget {
public:
    static constexpr int kWidth = 360;  // pixels

    explicit EventList(QWidget* parent);

    // One row per event, in the order given; the teams named as the legend names them.
    void setEvents(const std::vector<MatchEvent>& events, const std::string& team1Name,
                   const std::string& team2Name);
    // Called with the event's tick when its row is clicked (or chosen with the keys).
    void onChosen(std::function<void(int64_t)> chosen) { chosen_ = std::move(chosen); }
    // Marks as the current row the event being watched at `tick`: the last
    // one whose jump (`lead` ticks before it) lands at or before it.
    void follow(int64_t tick, int64_t lead);

private:
    std::vector<int64_t> ticks_;
    std::function<void(int64_t)> chosen_;
    int followed_ = -1;
};

}  // namespace tarvo
