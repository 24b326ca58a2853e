/*
 * Turns a record and its log into curves to draw. plotData does the expensive part once, replaying
 * the record and sorting the log's rows, and plotSeries then derives any kind from that data
 * without another replay. plotRange gives the vertical span of the resulting series. Samples of
 * the bodies carry no tick of their own: index k stands for tick k * kEvery throughout.
 */
#include "runner/match_plot.h"

#include <algorithm>
#include <cmath>

#include "record/replay.h"
#include "simulation/readouts.h"

namespace tarvo {

const char* plotKindCaption(PlotKind kind) {
    switch (kind) {
        case PlotKind::BallSpeed:
            return "ball's speed";
        case PlotKind::Distance:
            return "each robot's distance to the ball";
        case PlotKind::Speed:
            return "each robot's speed";
        case PlotKind::HeadingError:
            return "each robot's heading error to the ball";
        case PlotKind::Possession:
            return "possession";
        case PlotKind::Values:
            return "the modules' values";
    }
    return "?";
}

PlotData plotData(const Record& record, const MatchLog& log) {
    PlotData data;
    World world = makeInitialWorld();
    // Only the bodies matter here, so the replay's readouts go to a plain Readouts that nobody
    // reads.
    Readouts nowhere;
    RecordPlayer player(record, world, nowhere);
    auto keep = [&] {
        BodyTable<BodyView> places;
        for (int i = kFirstBody; i <= kLastBody; ++i) {
            const Body& b = world.bodies[i];
            places[i] = {b.heading, b.x, b.y, b.vx, b.vy};
        }
        return places;
    };
    // The world before the first step is sample 0. A replay of 25 ticks then adds samples at 10
    // and 20, while lastTick still says 25.
    data.places.push_back(keep());
    while (player.step() == RecordPlayer::Step::Ticked)
        if (world.ticks % PlotData::kEvery == 0) data.places.push_back(keep());
    data.lastTick = world.ticks;

    // This entry makes the ball loose until the log says otherwise. A row that is itself at tick 0
    // comes after it and wins in possessionAt.
    data.possession.push_back({0, 0});
    for (const LogRow& r : log.rows) {
        if (r.kind == LogKind::Possession) data.possession.push_back({r.tick, r.team});
        if (r.kind != LogKind::Values) continue;
        for (const DebugValue& v : r.values) {
            const auto same = [&](const NamedValue& n) { return n.team == r.team && n.name == v.name; };
            // A value is identified by team and name together, so both teams may use the same name
            // and get separate curves.
            auto found = std::find_if(data.values.begin(), data.values.end(), same);
            if (found == data.values.end()) {
                data.values.push_back({r.team, v.name, {}});
                // push_back may move the vector's storage, so the iterator has to be taken anew.
                found = data.values.end() - 1;
            }
            found->points.push_back({r.tick, v.value});
        }
    }
    // The sort must be stable to keep the order of first appearance within a team: 2 aim, 1 goal,
    // 1 aim becomes 1 goal, 1 aim, 2 aim.
    std::stable_sort(data.values.begin(), data.values.end(),
                     [](const NamedValue& a, const NamedValue& b) { return a.team < b.team; });
    return data;
}

int possessionAt(const PlotData& data, int64_t tick) {
    // Finds the first change after tick; the one before it is in force. With changes at 0 (loose),
    // 40 (team 1) and 90 (team 2), tick 89 gives 1 and tick 90 gives 2. The entries must be in
    // tick order. Before the first entry, or with none, the answer is 0.
    const auto after =
        std::upper_bound(data.possession.begin(), data.possession.end(), tick,
                         [](int64_t t, const std::pair<int64_t, int>& p) { return t < p.first; });
    return after == data.possession.begin() ? 0 : (after - 1)->second;
}

double headingError(const BodyView& robot, const BodyView& ball) {
    // Without a direction to the ball, atan2 would yield 0 and the result would merely reflect the
    // robot's heading.
    if (robot.x == ball.x && robot.y == ball.y) return 0;
    const double aim = std::atan2(ball.y - robot.y, ball.x - robot.x) * 180 / M_PI;
    // The heading is whole degrees, not reduced: bring the turn into -180..180.
    double turn = std::fmod(aim - robot.heading, 360.0);
    // fmod keeps the sign of its argument and stays within 360 either way, so one correction is
    // enough. Heading 350 and aim 10 give -340, which becomes 20. Exactly -180 becomes 180, so a
    // half turn has one value.
    if (turn > 180) turn -= 360;
    if (turn <= -180) turn += 360;
    return turn;
}

std::vector<PlotSeries> plotSeries(PlotKind kind, const PlotData& data) {
    auto each = [&](auto value) {
        std::vector<PlotPoint> points;
        points.reserve(data.places.size());
        for (std::size_t k = 0; k < data.places.size(); ++k)
            points.push_back({static_cast<int64_t>(k) * PlotData::kEvery, value(data.places[k])});
        return points;
    };
    auto robots = [&](auto value) {
        std::vector<PlotSeries> out;
        for (int team : {1, 2})
            for (int n = 1; n <= 3; ++n) {
                // Team 2's robots sit at negative body indices: 2.3 is body -3.
                const int i = team == 1 ? n : -n;
                out.push_back({std::to_string(team) + "." + std::to_string(n), team, n,
                               each([&](const BodyTable<BodyView>& b) { return value(b[i], b[kBall]); })});
            }
        return out;
    };
    const auto speed = [](const BodyView& b) {
        return std::hypot(static_cast<double>(b.vx), static_cast<double>(b.vy));
    };
    switch (kind) {
        case PlotKind::BallSpeed:
            return {{"ball", 0, 0, each([&](const BodyTable<BodyView>& b) { return speed(b[kBall]); })}};
        case PlotKind::Distance:
            return robots([](const BodyView& r, const BodyView& ball) {
                return std::hypot(ball.x - r.x, ball.y - r.y);
            });
        case PlotKind::Speed:
            return robots([&](const BodyView& r, const BodyView&) { return speed(r); });
        case PlotKind::HeadingError:
            return robots([](const BodyView& r, const BodyView& ball) { return headingError(r, ball); });
        case PlotKind::Possession: {
            std::vector<PlotPoint> points;
            points.reserve(data.places.size());
            // Possession is sampled at the same ticks as the bodies, so a change that lasts only
            // from tick 12 to 18 doesn't show.
            for (std::size_t k = 0; k < data.places.size(); ++k) {
                const int64_t tick = static_cast<int64_t>(k) * PlotData::kEvery;
                const int team = possessionAt(data, tick);
                points.push_back({tick, team == 1 ? 1.0 : team == 2 ? -1.0 : 0.0});
            }
            return {{"possession", 0, 0, std::move(points)}};
        }
        case PlotKind::Values: {
            std::vector<PlotSeries> out;
            // These points keep the ticks at which the module gave them, so the series may differ
            // in length and spacing.
            for (const NamedValue& v : data.values)
                out.push_back({std::to_string(v.team) + ": " + v.name, v.team, 0, v.points});
            return out;
        }
    }
    return {};
}

PlotRange plotRange(const std::vector<PlotSeries>& series) {
    // Starting from 0 keeps zero in the range: values from 3 to 8 give 0 to 8. A NaN value loses
    // both comparisons and leaves the range unchanged.
    PlotRange r{0, 0};
    for (const PlotSeries& s : series)
        for (const PlotPoint& p : s.points) {
            r.low = std::min(r.low, p.value);
            r.high = std::max(r.high, p.value);
        }
    // The two can be equal only when both are 0, that is with no points or nothing but zeros; the
    // range is then 0 to 1, so that a scale can divide by its height.
    if (r.high == r.low) r.high = r.low + 1;
    return r;
}

}  // namespace tarvo
