// Re-running a module against a record: the recorded match plays again
// exactly as it was (both sides answer from the record, so every cycle
// shows the view the recorded module saw), while a module of the caller's
// is asked the same questions for one side, with the same previous triple
// and, on the match clock, the same time of day. Each of its answers is
// compared with the recorded one. The recorded module itself agrees
// everywhere; a new version shows where it would have decided differently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "loader/debug_frame.h"
#include "record/record.h"
#include "simulation/teams.h"
#include "runner/match_result.h"
#include "runner/team_setup.h"

namespace tarvo {

// One decision cycle (or restart) where the module answered otherwise.
struct RerunDifference {
    int64_t tick = 0;        // the running tick of the cycle or the restart
    bool placement = false;  // a restart's placement rather than a decision
    int robot = 1;           // the first robot, 1..3, whose answer differs
    Decision answered;       // for a decision: the module's triple and the record's
    Decision recorded;
    Placement answeredPlace;  // for a placement
    Placement recordedPlace;
    bool operator==(const RerunDifference&) const = default;
};

struct RerunOutcome {
    // The record itself could not be played again (see divergedAt, divergence).
    bool diverged = false;
    int64_t divergedAt = 0;
    std::string divergence;

    int64_t cycles = 0;           // decision cycles compared
    int64_t differingCycles = 0;  // of them, those where an answer differs
    int64_t placements = 0;       // restarts compared
    int64_t differingPlacements = 0;
    // The differences in the order they came: the first alone, or all of
    // them when asked to go on.
    std::vector<RerunDifference> differences;
    // The module could not go on (it crashed, hung or broke its sandbox in a
    // host of its own); the comparison ends there. sameAsRecord: the record
    // ends with that team's forfeit in that tick, as it does when the
    // recorded module failed the same way.
    std::optional<Forfeit> failure;
    bool failedAsRecorded = false;
    bool stoppedAtFirst = false;  // stopped at the first difference (not asked to go on)
    bool cancelled = false;       // its listener ended it before the record's end
    // The record was played on the wall clock: a module that reads the time
    // of day cannot be shown the time the recorded one read.
    bool wallClock = false;
    // The side the module was asked as written for, and the side the
    // record's module for that team was written for: the module sees the
    // field as the recorded one did only where the two are the same.
    int own = 1;
    int recordedOwn = 1;

    // Whether the module agreed with the record everywhere it was asked.
    bool agrees() const { return differences.empty() && (!failure || failedAsRecorded); }
};

// Every answer the module gave beside the record's, in the order asked: a
// viewer shows them cycle by cycle, not only where they differ.
struct RerunAnswer {
    int64_t tick = 0;
    bool placement = false;
    TeamAnswers answered{};  // a decision cycle's: the module's three and the record's
    TeamAnswers recorded{};
    TeamPlacements answeredPlace{};  // a restart's
    TeamPlacements recordedPlace{};
};

// Hears of the re-run as it goes: each answer compared, and what the module
// drew through the debug channel (its frames carry the re-run team's
// number, turned back where it sees the field turned).
class RerunListener {
public:
    virtual ~RerunListener() = default;
    virtual void answered(const RerunAnswer& answer) = 0;
    virtual void drawn(DebugFrame /*frame*/) {}
    // Whether it takes the drawings (the module's debug channel is then heard).
    virtual bool wantsDrawings() const { return false; }
    // Asked after every answer heard: false ends the re-run there (a viewer's
    // "Cancel"), the outcome then says cancelled.
    virtual bool goOn() { return true; }
};

// Plays `record` again with `module` asked for side `team` (1 or 2) beside
// the record's answers. `all`: go on after the first difference and count
// them all. On the match clock the module reads the recorded match's time
// of day (served by this process; a module in a host of its own is sent it).
// `own`: the side the module was written for (1 or 2; 0: the side the
// record says its team's module was written for); on the other side it is
// shown the field turned half round, as in a match.
// `listener` (may be null) hears of every answer and drawing.
RerunOutcome rerunMatch(const Record& record, int team, Team& module, bool all, int own = 0,
                        RerunListener* listener = nullptr);

// The module at `path` made ready to be asked for team `team` of a record of
// `ticks` running ticks: bound into this process or started in a module
// host of its own, as `setup` says. In-process, `privateCopy` binds a copy
// that shares nothing with an earlier binding of the file (a program that
// re-runs again, or a rebuilt file, starts from fresh variables). Null with
// a one-line error; `notice` gets a line to say of a sandbox the kernel
// refused in part.
std::unique_ptr<Team> rerunModule(int team, const std::string& path, const TeamSetup& setup, int64_t ticks,
                                  bool privateCopy, std::string& error, std::string& notice);
// The side the record says team `team`'s module was written for.
int recordedOwnSide(const RecordHeader& header, int team);

// "drive: speed 1500, turn 0": an answer triple as a person reads it.
std::string decisionText(const Decision& d);
// Lines for a person: what was compared, the first difference, the counts.
std::string rerunText(const RerunOutcome& outcome, int team, const std::string& moduleLabel);
// One JSON object, no line break.
std::string rerunJson(const RerunOutcome& outcome, int team, const std::string& moduleLabel);

}  // namespace tarvo
