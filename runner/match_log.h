// The match over time, from a record's re-play: cycle by cycle what each
// robot was told (its view, briefly), what its module wrote (the debug
// text) and what it answered, with the referee's events and the play events
// of the statistics (docs/statistics.md) in between, and possession as it
// changes hands. One implementation for tarvo-match --replay --log, the
// Python package and the browser viewer (compiled with the core), so that
// all three list the same rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/debug_frame.h"
#include "record/record.h"
#include "record/record_stream.h"
#include "runner/match_stats.h"
#include "simulation/world.h"

namespace tarvo {

// "14.3": match time of running tick `ticks` cut to the tenth, as the
// desktop panel's clock cuts it (tick 1999 is still 0.9). Every viewer
// and the log show time so.
std::string matchTimeText(int64_t ticks);

enum class LogKind : uint8_t {
    Cycle,       // a robot's decision: view, text, answer
    Place,       // a robot's placement for a restart
    Goal,        // the referee's goal; team: the team it counts for
    Foul,        // the referee's foul; team: the fouling team
    Forfeit,     // a team could not go on
    Play,        // a play event of the statistics (see `play`)
    Possession,  // the team in possession changed (team 0: the ball is loose after a restart)
    Values,      // the named values a team's module gave in a cycle or restart (tarvo_host_debug_value)
};
const char* logKindName(LogKind kind);

// Who left the outputs a robot's call starts from: a team has one set of
// outputs, shared by its three robots, so robot n's call begins with what
// robot n-1's call left there (robot 1's with robot 3's of the cycle before).
struct HeldOutputs {
    Decision values{};
    int from = 0;  // the robot (1..3) whose call left them; 0: nobody yet (the match's first cycle)
    bool previousCycle = false;  // left by robot 3 in the cycle before
};

struct LogRow {
    int64_t tick = 0;
    LogKind kind = LogKind::Cycle;
    int team = 0;   // 1 or 2; 0 where no team is meant (the ball loose)
    int robot = 0;  // 1..3; 0 where no robot is meant
    // Cycle and Place: what the robot was told (the world view it was given).
    BodyView self{};
    BodyView ball{};
    // Cycle: the answer; Place: the placement (x, y, heading).
    Decision answer{};
    Placement place{};
    HeldOutputs held;
    int16_t placeKind = 0;  // Place: PLACE_*
    std::string text;       // Cycle and Place: the module's debug text for this robot in this call
    // Play: the statistics' event; Goal: the scorer's attribution (kind
    // Goal or OwnGoal, robot, outcome Deflected) when the statistics give one.
    PlayEvent play{};
    Goal goal = Goal::Left;          // Goal: the goal the ball went into
    bool ownGoal = false;            // Goal: put in by a robot of the conceding team
    std::string reason;              // Forfeit: why
    std::vector<DebugValue> values;  // Values: as the module gave them
    bool restart = false;            // Values: given while placing for a restart
};

// A short line of what the row holds, after its time and kind:
// "1.2 me 400,350 h0 ball 650,450 v0,0 -> drive 1700 (held: robot 1's drive 1700) "chaser: go"".
std::string logRowText(const LogRow& row);
// The row as one JSON object (no line break).
std::string logRowJson(const LogRow& row);
// The row's kind as a filter names it: "cycle", "place", "goal", "foul",
// "forfeit", "possession", "values", or the play event's kind ("touch", "pass", ...).
std::string logRowKind(const LogRow& row);

struct LogFilter {
    int team = 0;                    // 0: both
    int robot = 0;                   // 0: all three
    std::string text;                // a part of the row's line, case not minded; empty: any
    std::vector<std::string> kinds;  // logRowKind names; empty: every kind
};
// The referee's rows (goal, foul, forfeit) stand between every team's and
// robot's rows: the team and robot filters keep them; the kind and text
// filters do not.
bool logRowMatches(const LogRow& row, const LogFilter& filter);
// Whether `name` is a kind a filter may name.
bool isLogKindName(const std::string& name);
// Every kind name, for help texts: "cycle, place, ...".
std::string logKindNames();

struct MatchLog {
    std::vector<LogRow> rows;  // in the order of the match
    MatchStats stats;          // the re-play's statistics (the play events among them)
    bool diverged = false;     // the re-play left its record; rows run up to there
    int64_t divergedAt = 0;
    std::string divergence;
    std::string readError;  // streamed: the file's fault that stopped the re-play
    int64_t lastTick = 0;
};

// The log of a record's re-play.
MatchLog buildMatchLog(const Record& record);
// The same, read chunk by chunk as tarvo-match --replay reads.
MatchLog buildMatchLog(RecordStream& stream);

// Per-robot counts for a viewer's inspector, from the play events: gains of
// the ball, kicks (passes, shots and clearances), passes and shots, up to
// and including running tick `tick`.
struct RobotCounts {
    int64_t touches = 0;
    int64_t kicks = 0;
    int64_t passes = 0;
    int64_t shots = 0;
};
RobotCounts robotCounts(const MatchStats& stats, int team, int robot, int64_t tick);

}  // namespace tarvo
