// A match's statistics, worked out from what the core reports (the robots'
// contacts with the ball, the referee's goals and fouls) and from the world
// after every running tick. Nothing else goes in, so a record's re-play,
// which has no module, gives the same numbers as the match it holds, and
// watching never changes a tick. docs/statistics.md defines every figure and
// event.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "simulation/readouts.h"
#include "simulation/world.h"

namespace tarvo {

// The heat map's grid: cells of 100 x 100 field units, 13 across, 9 down.
constexpr int kHeatCell = 100;
constexpr int kHeatColumns = 13;
constexpr int kHeatRows = 9;
constexpr int kHeatCells = kHeatColumns * kHeatRows;
// A robot gains the ball once it has been the only robot in contact for
// this many running ticks (or the ball left it free sooner); contacts by two
// opposing robots closer together than this are a contest.
constexpr int64_t kContestTicks = 20;
// A defender's touch whose contacts span fewer running ticks than this only
// deflects a shot: a goal after it is the shooter's, not an own goal.
constexpr int64_t kDeflectionTicks = 20;
// ... and reaches the goal within this many running ticks of it (0.2 s);
// until then the deflecting defender has not gained the ball.
constexpr int64_t kDeflectionGoalTicks = 400;

// What happened, in the order of the match (see docs/statistics.md).
enum class PlayKind : uint8_t {
    Touch,         // a robot gained the ball
    Contest,       // robots of both teams in contact within kContestTicks
    Pass,          // a kick to nobody in particular that is neither a shot nor a clearance
    Interception,  // an opponent gained the ball after a pass
    Recovery,      // any other gain that changed the team in possession
    Shot,          // a kick from the attacking half whose path reaches the goal mouth
    Clearance,     // the same kick from a team's own half
    Goal,          // a goal, credited to the team it counts for
    OwnGoal,       // a goal put in by a robot of the team that concedes it
    Foul,          // two robots of one team in one goal area
};
enum class PlayOutcome : uint8_t {
    None,
    Completed,    // pass: a team-mate gained the ball next
    Intercepted,  // pass: an opponent gained it next
    Restart,      // pass: a goal or foul came first
    Scored,       // shot: the ball went in
    Saved,        // shot: the defending keeper, in its goal area, touched it first
    Blocked,      // shot: another defender touched it first
    OffTarget,    // shot: anything else
    Deflected,    // goal: the referee's last touch was a defender's deflection
};
const char* playKindName(PlayKind kind);
const char* playOutcomeName(PlayOutcome outcome);

struct PlayEvent {
    int64_t tick = 0;  // running tick: a gain's first contact, a kick's last one, a goal's or foul's tick
    PlayKind kind = PlayKind::Touch;
    int team = 0;   // 1 or 2 (a contest: the team that challenged)
    int robot = 0;  // 1..3; 0 where no robot is meant (a foul, a goal nobody touched)
    PlayOutcome outcome = PlayOutcome::None;
    bool operator==(const PlayEvent&) const = default;
};

struct TeamStats {
    int64_t possessionTicks = 0;  // running ticks from this team's gains to the other's or a restart
    int64_t touches = 0;          // gains of the ball by its robots
    int64_t contacts = 0;         // ticks in which one of its robots was in contact with the ball
    int64_t kicks = 0;            // contacts that left the ball faster than before
    int64_t contests = 0;         // contests its robots were in
    int64_t passes = 0;           // pass attempts
    int64_t passesCompleted = 0;  // ... that a team-mate gained
    int64_t interceptions = 0;    // opponents' passes it gained
    int64_t recoveries = 0;       // other gains that took the ball from the opponents
    int64_t shots = 0;
    int64_t shotsOnTarget = 0;  // scored or saved
    int64_t shotsSaved = 0;
    int64_t shotsBlocked = 0;
    int64_t shotsOffTarget = 0;
    int64_t clearances = 0;
    int64_t goals = 0;              // goals into the goal this team attacks (its tally)
    int64_t ownGoals = 0;           // goals conceded that its robot put in, not deflections of a shot
    int64_t ownGoalsLastTouch = 0;  // goals conceded that its robot touched last (the referee's fact)
    int64_t fouls = 0;              // two of its robots in one goal area
    bool operator==(const TeamStats&) const = default;
};

// Every whole-number team figure: its JSON name, its caption in a viewer,
// and where it is kept. The JSON, the wire and the viewers list them in this order.
struct TeamFigure {
    const char* json;
    const char* caption;
    int64_t TeamStats::*field;
};
std::span<const TeamFigure> teamFigures();

struct RobotStats {
    double distance = 0;  // field units travelled over the running ticks, restarts left out
    // Running ticks with the robot's centre in its own third (the one of the
    // goal it defends), the middle third and the third it attacks.
    std::array<int64_t, 3> thirds{};
    // Running ticks per heat-map cell, row by row from y = 0 (cell x / 100, y / 100).
    std::array<int64_t, kHeatCells> heat{};
    bool operator==(const RobotStats&) const = default;
};

struct MatchStats {
    int64_t ticks = 0;                   // running ticks watched
    std::array<TeamStats, 2> teams{};    // team 1, team 2
    std::array<RobotStats, 6> robots{};  // team 1's robots 1..3, then team 2's
    int64_t contestedTicks = 0;          // running ticks from a contest's start to the next gain or restart
    // Running ticks with the ball's centre in the left, middle and right
    // third of the field (team 1 attacks the left goal).
    std::array<int64_t, 3> ballThirds{};
    std::array<int64_t, kHeatCells> ballHeat{};  // as a robot's heat map
    std::vector<PlayEvent> events;               // in tick order

    // This team's share of the ticks in which either team had the ball, 0..1.
    double possession(int team) const;
    // Running ticks in which neither team had the ball (after a restart, before a gain).
    int64_t looseTicks() const { return ticks - teams[0].possessionTicks - teams[1].possessionTicks; }
    RobotStats& robot(int team, int number) {
        return robots[static_cast<std::size_t>(3 * (team - 1) + number - 1)];
    }
    const RobotStats& robot(int team, int number) const {
        return robots[static_cast<std::size_t>(3 * (team - 1) + number - 1)];
    }
    TeamStats& team(int t) { return teams[static_cast<std::size_t>(t - 1)]; }
    const TeamStats& team(int t) const { return teams[static_cast<std::size_t>(t - 1)]; }
    bool operator==(const MatchStats&) const = default;
};

// Watches one match. Put its readouts() in front of the match's own (they
// pass every report on), then call ticked() after every running tick and
// finish() after the last one. It only reads: the match plays exactly as it
// would unwatched.
class MatchStatsCollector {
public:
    MatchStatsCollector();
    ~MatchStatsCollector();
    MatchStatsCollector(const MatchStatsCollector&) = delete;
    MatchStatsCollector& operator=(const MatchStatsCollector&) = delete;

    // Readouts that note the contacts and the referee's events on their way to `inner`.
    Readouts& readouts(Readouts& inner);
    // After each running tick, with the world as the tick left it.
    void ticked(const World& world);
    // After the last tick: settles what is still open and hands the figures over.
    MatchStats finish();

private:
    class Listener;
    friend class Listener;
    struct Detector;
    std::unique_ptr<Detector> detector_;
    std::unique_ptr<Listener> listener_;
};

// Whether a ball at `ball` (its position and velocity after a kick) heads
// into the goal that team `team` attacks, and whether its speed would carry
// it over that goal line, friction first after `frictionCountdown` ticks.
struct ShotCheck {
    bool shot = false;      // its path reaches the mouth
    bool onTarget = false;  // and it rolls that far
};
ShotCheck checkShot(const Body& ball, int16_t frictionCountdown, int team);

// The "stats" member of a match's JSON: {"ticks":..,"teams":[...],"robots":[...],
// "ball":{...},"events":[...]}.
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
