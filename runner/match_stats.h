// A match's statistics, worked out from what the core reports (the robots'
// touches of the ball, the referee's goals and fouls) and from the world
// after every running tick. Nothing else goes in, so a record's re-play,
// which has no module, gives the same numbers as the match it holds. The
// "Match statistics" in docs/headless-runner.md defines every figure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "simulation/readouts.h"
#include "simulation/world.h"

namespace tarvo {

// The heat map's grid: cells of 100 x 100 field units, 13 across, 9 down.
constexpr int kHeatCell = 100;
constexpr int kHeatColumns = 13;
constexpr int kHeatRows = 9;
// Kicks of one robot further apart than this (running ticks) are two touches.
constexpr int64_t kTouchGapTicks = 100;

struct TeamStats {
    int64_t possessionTicks = 0;  // running ticks in which this team touched the ball last
    int64_t touches = 0;          // runs of kicks by one robot (see kTouchGapTicks)
    int64_t kicks = 0;            // contacts of its robots with the ball, one per robot per tick
    int64_t shots = 0;            // touches after which the ball heads into the goal it attacks
    int64_t shotsOnTarget = 0;    // shots fast enough to reach that goal line on an empty field
    int64_t passes = 0;           // touches followed by a team-mate's touch
    int64_t interceptions = 0;    // touches that took the ball from an opponent's touch
    int64_t goals = 0;            // goals into the goal this team attacks (its tally)
    int64_t ownGoals = 0;         // goals into its own goal that its robot touched last
    int64_t fouls = 0;            // two of its robots in one goal area
    bool operator==(const TeamStats&) const = default;
};

struct RobotStats {
    double distance = 0;  // field units travelled over the running ticks, restarts left out
    // Running ticks with the robot's centre in its own third (the one of the
    // goal it defends), the middle third and the third it attacks.
    std::array<int64_t, 3> thirds{};
    // Running ticks per heat-map cell, row by row from y = 0 (cell x / 100, y / 100).
    std::array<int64_t, kHeatColumns * kHeatRows> heat{};
    bool operator==(const RobotStats&) const = default;
};

struct MatchStats {
    int64_t ticks = 0;                   // running ticks watched
    std::array<TeamStats, 2> teams{};    // team 1, team 2
    std::array<RobotStats, 6> robots{};  // team 1's robots 1..3, then team 2's
    // This team's share of the ticks in which either team had the ball, 0..1.
    double possession(int team) const;
    RobotStats& robot(int team, int number) {
        return robots[static_cast<std::size_t>(3 * (team - 1) + number - 1)];
    }
    const RobotStats& robot(int team, int number) const {
        return robots[static_cast<std::size_t>(3 * (team - 1) + number - 1)];
    }
    bool operator==(const MatchStats&) const = default;
};

// Watches one match. Put its readouts() in front of the match's own (they
// pass every report on), then call ticked() after every running tick and
// finish() after the last one.
class MatchStatsCollector {
public:
    MatchStatsCollector();
    ~MatchStatsCollector();
    MatchStatsCollector(const MatchStatsCollector&) = delete;
    MatchStatsCollector& operator=(const MatchStatsCollector&) = delete;

    // Readouts that note the touches and the referee's events on their way to `inner`.
    Readouts& readouts(Readouts& inner);
    // After each running tick, with the world as the tick left it.
    void ticked(const World& world);
    // After the last tick: closes the last touch and hands the figures over.
    MatchStats finish();

private:
    class Listener;
    friend class Listener;

    void kicked(int body);
    void restarted();
    void goal(Goal which);
    void closeTouch();
    void countTick(const World& world);

    MatchStats stats_;
    std::unique_ptr<Listener> listener_;
    int64_t tick_ = 1;           // the running tick whose reports come in
    int touching_ = 0;           // body of the current touch; 0: none since the last restart
    int64_t touchLastKick_ = 0;  // tick of its latest kick
    bool kickedThisTick_ = false;
    bool restartThisTick_ = false;
    bool touchBallKnown_ = false;  // touchBall_ holds the ball after the touch's latest kick
    bool havePositions_ = false;   // the previous tick's robot places are known
    Body touchBall_{};             // the ball after the tick of the touch's latest kick
    int16_t touchFriction_ = 0;    // the friction countdown then
    BodyTable<Body> previous_{};
};

// Whether a ball at `ball` (its position and velocity after a kick) heads
// into the goal that team `team` attacks, and whether its speed would carry
// it over that goal line, friction first after `frictionCountdown` ticks.
struct ShotCheck {
    bool shot = false;
    bool onTarget = false;
};
ShotCheck checkShot(const Body& ball, int16_t frictionCountdown, int team);

// The "stats" member of a match's JSON: {"teams":[...],"robots":[...]}.
std::string statsJson(const MatchStats& stats);
// A few lines for a single match's text, the labels naming the modules.
std::string statsText(const MatchStats& stats, const std::string& team1Label, const std::string& team2Label);
// One line of numbers, and back; false for a malformed line.
std::string encodeStats(const MatchStats& stats);
bool decodeStats(const std::string& text, MatchStats& stats);

// The statistics of several matches added up, for the summary.
class StatsTotals {
public:
    void add(const MatchStats& stats);
    int64_t matches() const { return matches_; }
    // Lines for the summary: each team's mean figures a match.
    std::string text(const std::string& team1Label, const std::string& team2Label) const;

private:
    int64_t matches_ = 0;
    std::array<TeamStats, 2> teams_{};
    std::array<double, 2> possession_{};  // sum of the matches' shares
};

}  // namespace tarvo
