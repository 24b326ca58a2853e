// A value over the match, for a viewer's plot under the field: the ball's
// speed, each robot's distance to the ball, its speed, its heading error to
// the ball, possession, or the named values the modules gave. The bodies
// come from a re-play of the record, every 10th running tick; possession and
// the values from the match's log (match_log.h), so that the plot and the
// log never disagree.
//
//   const MatchLog log = buildMatchLog(record);
//   const PlotData data = plotData(record, log);
//   for (const PlotSeries& s : plotSeries(PlotKind::Distance, data)) ...
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record/record.h"
#include "runner/match_log.h"
#include "simulation/world.h"

namespace tarvo {

enum class PlotKind : uint8_t { BallSpeed, Distance, Speed, HeadingError, Possession, Values };
constexpr PlotKind kPlotKinds[] = {PlotKind::BallSpeed,    PlotKind::Distance,   PlotKind::Speed,
                                   PlotKind::HeadingError, PlotKind::Possession, PlotKind::Values};
// "ball's speed", "each robot's distance to the ball", ...: what a chooser lists.
const char* plotKindCaption(PlotKind kind);

struct PlotPoint {
    int64_t tick = 0;
    double value = 0;
    bool operator==(const PlotPoint&) const = default;
};

struct PlotSeries {
    std::string label;  // "ball", "1.2" (team 1's robot 2), "possession", "2: aim" (team 2's value "aim")
    int team = 0;       // 1 or 2; 0 for the ball and possession
    int robot = 0;      // 1..3; 0 where no robot is meant
    std::vector<PlotPoint> points;  // in tick order
};

// A module's named value over the match: a point at each cycle or restart
// that gave it.
struct NamedValue {
    int team = 1;
    std::string name;
    std::vector<PlotPoint> points;
};

struct PlotData {
    static constexpr int64_t kEvery = 10;  // running ticks between two places
    // places[k]: the bodies after running tick k * kEvery (k = 0: before the first).
    std::vector<BodyTable<BodyView>> places;
    // Who has the ball from when: [tick, team] at each change (team 0: loose), from tick 0.
    std::vector<std::pair<int64_t, int>> possession;
    std::vector<NamedValue> values;  // team 1's in the order first given, then team 2's
    int64_t lastTick = 0;
};

// Re-plays the record for the places (up to a divergence, where the log
// stops too) and takes possession and the values from its log.
PlotData plotData(const Record& record, const MatchLog& log);

// The team in possession at running tick `tick` (0: nobody).
int possessionAt(const PlotData& data, int64_t tick);
// The turn, -180..180 degrees (clockwise on the screen positive), from a
// robot's heading to the direction of the ball; 0 when they stand on one spot.
double headingError(const BodyView& robot, const BodyView& ball);

// The series of one kind: a point every 10 ticks for the bodies (possession
// as 1 for team 1, -1 for team 2, 0 for nobody), a point a cycle for the
// values. The robots in the order 1.1, 1.2, 1.3, 2.1, 2.2, 2.3.
std::vector<PlotSeries> plotSeries(PlotKind kind, const PlotData& data);

// The values a plot spans: the series' lowest and highest over the match,
// 0 among them; never an empty range.
struct PlotRange {
    double low = 0, high = 1;
    bool operator==(const PlotRange&) const = default;
};
PlotRange plotRange(const std::vector<PlotSeries>& series);

}  // namespace tarvo
