/*
 * Turns a record into a list of rows (what each robot was told and answered, goals, fouls, plays,
 * possession), and filters rows or writes them as text and JSON. buildThrough() plays the record
 * again with each recorded team wrapped in a LoggingTeam and LoggingReadouts listening for the
 * referee's events; they and the drawing callback fill one shared LogBuilder. After the last step
 * it works in the debug texts and values, the credited scorers, the play events and the possession
 * changes, in that order, because each pass relies on the rows before it. The formatting functions
 * need only a finished row, and logRowMatches() searches the same text they print.
 */
#include "runner/match_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "loader/debug_frame.h"
#include "record/replay.h"
#include "runner/json_text.h"
#include "runner/match_result.h"
#include "simulation/match_constants.h"
#include "simulation/teams.h"

namespace tarvo {

// The time is cut to tenths, not rounded, so it never runs ahead of a tick, and a negative count
// reads 0.0. At 1000 ticks a second, say, 12345 ticks make 123 tenths and the text "12.3".
std::string matchTimeText(int64_t ticks) {
    const int64_t tenths = std::max<int64_t>(0, ticks) / (kTicksPerSecond / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

const char* logKindName(LogKind kind) {
    switch (kind) {
        case LogKind::Cycle:
            return "cycle";
        case LogKind::Place:
            return "place";
        case LogKind::Goal:
            return "goal";
        case LogKind::Foul:
            return "foul";
        case LogKind::Forfeit:
            return "forfeit";
        case LogKind::Play:
            return "play";
        case LogKind::Possession:
            return "possession";
        case LogKind::Values:
            return "values";
    }
    // Reached only by a value outside the enum; leaving out a default case lets the compiler warn
    // when a new kind has no name.
    return "?";
}

// A play row goes under the name of its play event, so filters and JSON tell a pass from a shot
// without looking further.
std::string logRowKind(const LogRow& row) {
    return row.kind == LogKind::Play ? playKindName(row.play.kind) : logKindName(row.kind);
}

namespace {

// The play events the log lists as play rows: goals and fouls are the
// referee's rows (a goal's row names the scorer the statistics credit).
bool isPlayRow(PlayKind kind) {
    return kind != PlayKind::Goal && kind != PlayKind::OwnGoal && kind != PlayKind::Foul;
}

// These must agree with isPlayRow(): a kind it lets through but this table lacks would appear in
// the log, yet isLogKindName() would refuse its name.
const PlayKind kPlayRowKinds[] = {PlayKind::Touch,        PlayKind::Contest,  PlayKind::Pass,
                                  PlayKind::Interception, PlayKind::Recovery, PlayKind::Shot,
                                  PlayKind::Clearance};
// LogKind::Play is absent because logRowKind() gives such rows the name of their play kind
// instead.
const LogKind kOwnKinds[] = {LogKind::Cycle,   LogKind::Place,      LogKind::Goal,  LogKind::Foul,
                             LogKind::Forfeit, LogKind::Possession, LogKind::Values};

// The action and its amount, then the other output, which the next call
// starts from all the same.
std::string decisionText(const Decision& d) {
    if (d.action == ACTION_TURN)
        return "turn " + std::to_string(d.turn) + " (speed " + std::to_string(d.speed) + ")";
    if (d.action == ACTION_DRIVE)
        return "drive " + std::to_string(d.speed) + " (turn " + std::to_string(d.turn) + ")";
    // An action that is neither turn nor drive is shown as its raw number with both outputs.
    return "action " + std::to_string(d.action) + " speed " + std::to_string(d.speed) + " turn " +
           std::to_string(d.turn);
}

std::string heldFrom(const HeldOutputs& h) {
    // LoggingTeam::decide() sets 0 only for robot 1 in its team's first cycle.
    if (h.from == 0) return "nobody's outputs";
    return "robot " + std::to_string(h.from) + "'s outputs" + (h.previousCycle ? " of the cycle before" : "");
}

std::string viewJson(const BodyView& v) {
    return "{\"x\":" + std::to_string(v.x) + ",\"y\":" + std::to_string(v.y) +
           ",\"heading\":" + std::to_string(v.heading) + ",\"vx\":" + std::to_string(v.vx) +
           ",\"vy\":" + std::to_string(v.vy) + "}";
}

std::string decisionJson(const Decision& d) {
    return "{\"action\":" + std::to_string(d.action) + ",\"speed\":" + std::to_string(d.speed) +
           ",\"turn\":" + std::to_string(d.turn) + "}";
}

std::string lower(std::string s) {
    // std::tolower() is undefined for negative values other than EOF, which a plain char above 127
    // may be; hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string logRowText(const LogRow& row) {
    // Team 2's robot 3 reads "2.3", a row for the whole team 2 reads "2", and team 0 leaves the
    // text empty.
    const std::string who =
        row.team == 0 ? std::string()
                      : std::to_string(row.team) + (row.robot ? "." + std::to_string(row.robot) : "");
    switch (row.kind) {
        case LogKind::Cycle:
        case LogKind::Place: {
            std::string t = who;
            // A placement is told no view, only the restart's kind: the
            // line gives the ball's spot and where the robot was put.
            if (row.kind == LogKind::Cycle)
                t += " me " + std::to_string(row.self.x) + "," + std::to_string(row.self.y) + " h" +
                     std::to_string(row.self.heading);
            t += " ball " + std::to_string(row.ball.x) + "," + std::to_string(row.ball.y) + " v" +
                 std::to_string(row.ball.vx) + "," + std::to_string(row.ball.vy) + " -> ";
            if (row.kind == LogKind::Cycle)
                t += decisionText(row.answer) + " [started from " + heldFrom(row.held) + ": " +
                     decisionText(row.held.values) + "]";
            else
                t += "place " + std::to_string(row.place.x) + "," + std::to_string(row.place.y) + " h" +
                     std::to_string(row.place.heading) + " (restart " + std::to_string(row.placeKind) + ")";
            if (!row.text.empty()) t += " \"" + row.text + "\"";
            return t;
        }
        case LogKind::Goal: {
            std::string t = "for team " + std::to_string(row.team) + " (" +
                            (row.goal == Goal::Left ? "left" : "right") + " goal)";
            // The row's team is the one the goal counts for, so an own goal's scorer belongs to
            // the other team, 3 - team: with robot 2 and a goal for team 1 the text is "own goal
            // by 2.2". Robot 0 means there is nobody to name.
            if (row.robot != 0)
                t += std::string(row.ownGoal ? ", own goal by " : ", by ") +
                     std::to_string(row.play.kind == PlayKind::OwnGoal || row.ownGoal ? 3 - row.team
                                                                                      : row.team) +
                     "." + std::to_string(row.robot);
            if (row.play.outcome == PlayOutcome::Deflected) t += ", deflected";
            return t;
        }
        case LogKind::Foul:
            return "team " + std::to_string(row.team);
        case LogKind::Forfeit:
            return "team " + std::to_string(row.team) + ": " + row.reason;
        case LogKind::Possession:
            return row.team == 0 ? "ball loose" : "team " + std::to_string(row.team);
        case LogKind::Values: {
            std::string t = who + (row.restart ? " (placing)" : "");
            for (const DebugValue& v : row.values) t += " " + v.name + " = " + shortestNumber(v.value) + ";";
            // Drops the semicolon after the last value. Without the check, an empty list would
            // lose the last character of the team's number or of "(placing)".
            if (!row.values.empty()) t.pop_back();
            return t;
        }
        case LogKind::Play: {
            std::string t = who;
            if (row.play.outcome != PlayOutcome::None)
                t += std::string(" ") + playOutcomeName(row.play.outcome);
            return t;
        }
    }
    return who;
}

// The fields up to "robot" are the same for every kind; the switch adds the kind's own, and "line"
// closes the object with the text logRowText() gives, so a reader of the JSON need not rebuild it.
std::string logRowJson(const LogRow& row) {
    std::string j = "{\"tick\":" + std::to_string(row.tick) +
                    ",\"time\":" + jsonString(matchTimeText(row.tick)) +
                    ",\"kind\":" + jsonString(logRowKind(row)) + ",\"team\":" + std::to_string(row.team) +
                    ",\"robot\":" + std::to_string(row.robot);
    switch (row.kind) {
        case LogKind::Cycle:
            j += ",\"me\":" + viewJson(row.self) + ",\"ball\":" + viewJson(row.ball) +
                 ",\"answer\":" + decisionJson(row.answer) + ",\"held\":" + decisionJson(row.held.values) +
                 ",\"held_from\":" + std::to_string(row.held.from) +
                 ",\"held_previous_cycle\":" + (row.held.previousCycle ? "true" : "false") +
                 ",\"text\":" + jsonString(row.text);
            break;
        case LogKind::Place:
            j += ",\"me\":" + viewJson(row.self) + ",\"ball\":" + viewJson(row.ball) +
                 ",\"place\":{\"x\":" + std::to_string(row.place.x) +
                 ",\"y\":" + std::to_string(row.place.y) +
                 ",\"heading\":" + std::to_string(row.place.heading) +
                 "},\"place_kind\":" + std::to_string(row.placeKind) + ",\"text\":" + jsonString(row.text);
            break;
        case LogKind::Goal:
            j += std::string(",\"goal\":") + (row.goal == Goal::Left ? "\"left\"" : "\"right\"") +
                 ",\"own_goal\":" + (row.ownGoal ? "true" : "false") +
                 ",\"deflected\":" + (row.play.outcome == PlayOutcome::Deflected ? "true" : "false");
            break;
        case LogKind::Forfeit:
            j += ",\"reason\":" + jsonString(row.reason);
            break;
        case LogKind::Play:
            // The key is there even without an outcome, as a bare null and not as a string.
            j += ",\"outcome\":" + (row.play.outcome == PlayOutcome::None
                                        ? std::string("null")
                                        : jsonString(playOutcomeName(row.play.outcome)));
            break;
        case LogKind::Values: {
            j += std::string(",\"restart\":") + (row.restart ? "true" : "false") + ",\"values\":{";
            for (std::size_t k = 0; k < row.values.size(); ++k)
                j += (k ? "," : "") + jsonString(row.values[k].name) + ":" +
                     shortestNumber(row.values[k].value);
            j += "}";
            break;
        }
        // Team and tick already say all there is to say about these two kinds.
        case LogKind::Foul:
        case LogKind::Possession:
            break;
    }
    return j + ",\"line\":" + jsonString(logRowText(row)) + "}";
}

bool isLogKindName(const std::string& name) {
    for (LogKind k : kOwnKinds)
        if (name == logKindName(k)) return true;
    for (PlayKind k : kPlayRowKinds)
        if (name == playKindName(k)) return true;
    return false;
}

// Built from the same tables as isLogKindName(), so the names listed are the names accepted.
std::string logKindNames() {
    std::string names;
    for (LogKind k : kOwnKinds) names += (names.empty() ? "" : ", ") + std::string(logKindName(k));
    // The comma needs no test here, because the loop before has already put names in.
    for (PlayKind k : kPlayRowKinds) names += ", " + std::string(playKindName(k));
    return names;
}

// A zero or empty field of the filter lets everything through. The fields that are set must all
// hold, while the names in `kinds` are alternatives to each other.
bool logRowMatches(const LogRow& row, const LogFilter& filter) {
    const bool referee =
        row.kind == LogKind::Goal || row.kind == LogKind::Foul || row.kind == LogKind::Forfeit;
    // Goals, fouls and forfeits pass whatever team or robot is asked for, but still have to meet
    // the kinds and the text. Other rows are compared strictly: a robot filter drops possession
    // and values rows, whose robot is 0, and a team filter drops "ball loose", whose team is 0.
    if (!referee) {
        if (filter.team != 0 && row.team != filter.team) return false;
        if (filter.robot != 0 && row.robot != filter.robot) return false;
    }
    if (!filter.kinds.empty() &&
        std::find(filter.kinds.begin(), filter.kinds.end(), logRowKind(row)) == filter.kinds.end())
        return false;
    if (!filter.text.empty()) {
        // The kind is put in front, so a search for "PASS 1.2" finds a pass by team 1's robot 2;
        // both sides are lowered first.
        const std::string line = lower(logRowKind(row) + " " + logRowText(row));
        if (line.find(lower(filter.text)) == std::string::npos) return false;
    }
    return true;
}

// Counts the events up to and including `tick`. Passes, shots and clearances are all kicks as
// well: two passes, a shot and a clearance give kicks 4, passes 2, shots 1.
RobotCounts robotCounts(const MatchStats& stats, int team, int robot, int64_t tick) {
    RobotCounts c;
    for (const PlayEvent& e : stats.events) {
        // Stopping here relies on the events being in tick order; an earlier tick after a later
        // one would go uncounted.
        if (e.tick > tick) break;
        if (e.team != team || e.robot != robot) continue;
        switch (e.kind) {
            case PlayKind::Touch:
                ++c.touches;
                break;
            case PlayKind::Pass:
                ++c.passes;
                ++c.kicks;
                break;
            case PlayKind::Shot:
                ++c.shots;
                ++c.kicks;
                break;
            case PlayKind::Clearance:
                ++c.kicks;
                break;
            default:
                break;
        }
    }
    return c;
}

namespace {

// Rows as the re-play makes them, in its order; the play events, known
// only once the statistics are settled, are merged in by tick at the end.
struct LogBuilder {
    std::vector<LogRow> rows;
    // Each team's decision-cycle count so far (the match's first cycle holds nobody's outputs).
    std::array<int64_t, 2> cycles{0, 0};
    // The debug texts and values by team, tick and whether drawn for a restart.
    std::map<std::tuple<int, int64_t, bool>, std::array<std::string, 3>> texts;
    // Same key as `texts`. The restart flag keeps a placement and a decision of the same team on
    // the same tick apart.
    std::map<std::tuple<int, int64_t, bool>, std::vector<DebugValue>> values;
    // The tick being played, set by buildThrough() before each step. LoggingReadouts stamps its
    // rows with it, as its callbacks are not handed the world.
    int64_t tick = 0;
};

// Team 1's robots stand at 1 to 3 and team 2's at -1 to -3, so robot 3 of team 2 is read at -3.
BodyView viewOf(const World& world, int team, int n) { return world.worldView[team == 1 ? n : -n]; }

// Stands between the core and a recorded team: notes what each robot was
// told and what the record answers for it.
class LoggingTeam final : public ForwardingTeam {
public:
    LoggingTeam(Team* inner, int team, LogBuilder& log) : ForwardingTeam(inner), team_(team), log_(log) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        // The recorded team has to answer first: the rows below copy its placements out of
        // `robots`.
        inner_->place(world, kind, robots);
        for (int n = 1; n <= 3; ++n) {
            LogRow r;
            r.tick = world.ticks;
            r.kind = LogKind::Place;
            r.team = team_;
            r.robot = n;
            // A restart is placed before the world view is rebuilt: the
            // bodies as they stand are what the placement starts from.
            const Body& b = world.bodies[team_ == 1 ? n : -n];
            r.self = {b.heading, b.x, b.y, b.vx, b.vy};
            const Body& ball = world.bodies[kBall];
            // The heading comes first in a view; for the ball it is filled with 0.
            r.ball = {0, ball.x, ball.y, ball.vx, ball.vy};
            // Robots are numbered from 1, the answers from 0.
            r.place = robots[static_cast<std::size_t>(n - 1)];
            r.placeKind = kind;
            log_.rows.push_back(r);
        }
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_->decide(world, previous, answers);
        // Counted per team, and raised on each call: only the call that finds the count at 0 is
        // the first.
        const bool first = log_.cycles[static_cast<std::size_t>(team_ - 1)]++ == 0;
        for (int n = 1; n <= 3; ++n) {
            LogRow r;
            r.tick = world.ticks;
            r.kind = LogKind::Cycle;
            r.team = team_;
            r.robot = n;
            r.self = viewOf(world, team_, n);
            r.ball = world.worldView[kBall];
            r.answer = answers[static_cast<std::size_t>(n - 1)];
            // The outputs run on from robot to robot. Robot 2 starts from robot 1's answer and
            // robot 3 from robot 2's, while robot 1 starts from `previous`, which is robot 3's
            // answer of the cycle before. In the first cycle there is no such robot, so `from`
            // stays 0 and previousCycle false.
            if (n == 1) {
                r.held.values = previous;
                r.held.from = first ? 0 : 3;
                r.held.previousCycle = !first;
            } else {
                r.held.values = answers[static_cast<std::size_t>(n - 2)];
                r.held.from = n - 1;
            }
            log_.rows.push_back(r);
        }
    }

private:
    int team_;
    LogBuilder& log_;
};

// Writes the referee's rows during the re-play. It remembers the last robot to touch the ball so
// that a goal can name a scorer at once.
class LoggingReadouts final : public Readouts {
public:
    explicit LoggingReadouts(LogBuilder& log) : log_(log) {}
    void ballTouched(int robot) override { lastTouch_ = robot; }
    void goalScored(Goal which) override {
        // A first attribution from the last touch alone; buildThrough() overwrites robot and own
        // goal with what the statistics credit once they are settled.
        const GoalEvent g = attributeGoal(log_.tick, which, lastTouch_);
        LogRow r;
        r.tick = log_.tick;
        r.kind = LogKind::Goal;
        r.team = which == Goal::Left ? 1 : 2;  // team 1 attacks the left goal
        r.goal = which;
        r.robot = g.robot;
        r.ownGoal = g.ownGoal;
        log_.rows.push_back(r);
        // Forgotten at a goal, and at a foul below, so that a touch before the restart is not
        // credited with a goal after it.
        lastTouch_ = 0;
    }
    void foulCommitted(int team) override {
        LogRow r;
        r.tick = log_.tick;
        r.kind = LogKind::Foul;
        r.team = team;
        log_.rows.push_back(r);
        lastTouch_ = 0;
    }

private:
    LogBuilder& log_;
    int lastTouch_ = 0;
};

// Possession as the statistics count it: a team has the ball from one of
// its gains (a touch) until the other's or a restart.
void addPossession(std::vector<LogRow>& rows) {
    std::vector<LogRow> out;
    out.reserve(rows.size() + rows.size() / 8);
    int holder = 0;
    for (const LogRow& r : rows) {
        // The row that causes a change goes in first, so the possession row follows its cause.
        out.push_back(r);
        int now = holder;
        if (r.kind == LogKind::Play && r.play.kind == PlayKind::Touch) now = r.team;
        if (r.kind == LogKind::Goal || r.kind == LogKind::Foul) now = 0;
        if (now == holder) continue;
        holder = now;
        LogRow p;
        p.tick = r.tick;
        p.kind = LogKind::Possession;
        p.team = holder;
        out.push_back(p);
    }
    rows.swap(out);
}

// The player is built by a callback because it needs the world and the readouts, which are created
// in here; this way one function serves a record in memory and one read from a stream.
MatchLog buildThrough(const std::function<RecordPlayer&(Readouts&, World&)>& make) {
    LogBuilder log;
    World world = makeInitialWorld();
    LoggingReadouts referee(log);
    MatchStatsCollector stats;
    RecordPlayer& player = make(stats.readouts(referee), world);
    // Kept because playWith() puts the logging teams in their place: the wrappers forward to
    // these, and the forfeit check at the end asks these whether they failed.
    const Teams recorded = player.teams();
    LoggingTeam team1(recorded.team1, 1, log), team2(recorded.team2, 2, log);
    player.playWith({&team1, &team2});
    // Frames without texts or values are not stored, so a failed lookup later simply means nothing
    // was drawn. A second frame with the same key replaces the first.
    player.onDrawing([&](const DebugFrame& f) {
        if (f.texts != std::array<std::string, 3>{}) log.texts[{f.team, f.tick, f.restart}] = f.texts;
        if (!f.values.empty()) log.values[{f.team, f.tick, f.restart}] = f.values;
    });
    for (;;) {
        log.tick = world.ticks + 1;  // the events of a step belong to the tick it plays
        const RecordPlayer::Step step = player.step();
        // Any other result ends the loop, and the statistics are not told of that step. Why it
        // ended is read from the player below, and the rows gathered so far are still returned.
        if (step != RecordPlayer::Step::Ticked) break;
        stats.ticked(world);
    }
    MatchLog out;
    out.lastTick = world.ticks;
    out.readError = player.readError();
    out.diverged = player.diverged();
    out.divergedAt = player.divergedAt();
    out.divergence = player.divergence();
    // These rows carry the last tick and are added after all others, which keeps the list in tick
    // order for the merge below.
    for (const Team* t : {recorded.team1, recorded.team2})
        if (t->failed()) {
            LogRow r;
            r.tick = world.ticks;
            r.kind = LogKind::Forfeit;
            r.team = t == recorded.team1 ? 1 : 2;
            r.reason = t->failure();
            log.rows.push_back(r);
        }
    out.stats = stats.finish();

    // A new list is built because values rows have to go in between; inserting into the old one
    // would shift its tail each time.
    std::vector<LogRow> withValues;
    withValues.reserve(log.rows.size());
    for (LogRow& r : log.rows) {
        withValues.push_back(std::move(r));
        // This reference is good only until the next push_back(), which may move the rows; the
        // values row is therefore filled from it first.
        LogRow& row = withValues.back();
        if (row.kind != LogKind::Cycle && row.kind != LogKind::Place) continue;
        const std::tuple<int, int64_t, bool> key{row.team, row.tick, row.kind == LogKind::Place};
        const auto found = log.texts.find(key);
        if (found != log.texts.end()) row.text = found->second[static_cast<std::size_t>(row.robot - 1)];
        // A team's values of the call follow its three robots' rows.
        const auto given = log.values.find(key);
        // Robot 3's row is the last one that place() and decide() write for a call, so the values
        // go in once, after it.
        if (row.robot != 3 || given == log.values.end()) continue;
        LogRow v;
        v.tick = row.tick;
        v.kind = LogKind::Values;
        v.team = row.team;
        v.restart = row.kind == LogKind::Place;
        v.values = given->second;
        withValues.push_back(std::move(v));
    }
    log.rows = std::move(withValues);
    // The goal rows name the scorer the statistics credit (a deflection is the shooter's).
    std::vector<LogRow> plays;
    for (const PlayEvent& e : out.stats.events) {
        if (e.kind == PlayKind::Goal || e.kind == PlayKind::OwnGoal) {
            // The goal rows are found by tick alone, so their stamps must agree with the ticks of
            // the statistics' events. The event itself becomes no row of its own, or the goal
            // would be listed twice.
            for (LogRow& r : log.rows)
                if (r.kind == LogKind::Goal && r.tick == e.tick) {
                    r.play = e;
                    r.robot = e.robot;
                    r.ownGoal = e.kind == PlayKind::OwnGoal;
                }
            continue;
        }
        // Skips fouls, which already have the referee's row.
        if (!isPlayRow(e.kind)) continue;
        LogRow r;
        r.tick = e.tick;
        r.kind = LogKind::Play;
        r.team = e.team;
        r.robot = e.robot;
        r.play = e;
        plays.push_back(r);
    }
    // A play event of a tick comes before that tick's decisions and restarts:
    // the touch happened in the tick, the cycle after it.
    std::vector<LogRow> merged;
    merged.reserve(log.rows.size() + plays.size());
    std::size_t p = 0;
    // Merges two lists that are each in tick order. The comparison takes equal ticks too: a touch
    // at tick 40 goes in before a goal row of tick 40. The other way round, addPossession() would
    // see the goal first and leave the ball with the toucher's team through the restart.
    for (const LogRow& r : log.rows) {
        while (p < plays.size() && plays[p].tick <= r.tick) merged.push_back(plays[p++]);
        merged.push_back(r);
    }
    while (p < plays.size()) merged.push_back(plays[p++]);
    addPossession(merged);
    out.rows = std::move(merged);
    return out;
}

}  // namespace

MatchLog buildMatchLog(const Record& record) {
    // Declared outside the lambda so that the player outlives the call that makes it;
    // buildThrough() goes on using the reference it gets back. The lambda's written return type
    // matters too, since a deduced one would return a copy.
    std::unique_ptr<RecordPlayer> player;
    return buildThrough([&](Readouts& out, World& world) -> RecordPlayer& {
        player = std::make_unique<RecordPlayer>(record, world, out);
        return *player;
    });
}

// Differs only in what the player reads from; a failure while reading shows in the log's
// readError.
MatchLog buildMatchLog(RecordStream& stream) {
    std::unique_ptr<RecordPlayer> player;
    return buildThrough([&](Readouts& out, World& world) -> RecordPlayer& {
        player = std::make_unique<RecordPlayer>(stream, world, out);
        return *player;
    });
}

}  // namespace tarvo
