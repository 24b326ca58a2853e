// A re-run beside a replay: a module (a new build of one team's) asked every
// question the record's module for that team was asked, through the
// runner's re-run, with every answer kept, not only the differing ones, and
// what it drew through the debug channel, so that the viewer shows, for the
// cycle on screen, what it would have answered next to what the record's
// module answered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loader/debug_drawings.h"
#include "record/record.h"
#include "runner/rerun.h"
#include "runner/team_setup.h"

namespace tarvo {

class RerunStudy {
public:
    // Asks the module at `path` for team `team` (1 or 2), written for side
    // `own` (0: the side the record says), played as `setup` says (in a
    // module host of its own unless in-process). Null with a one-line error
    // when the module cannot play or the record's re-play diverges; `notice`
    // gets a line to say of a sandbox the kernel refused in part.
    // `goOn` (may be empty) hears the tick of every answer as the re-run
    // goes; false cancels it (null, with an error saying so).
    static std::unique_ptr<RerunStudy> run(const Record& record, int team, const std::string& path, int own,
                                           const TeamSetup& setup, std::string& error, std::string& notice,
                                           std::function<bool(int64_t)> goOn = {});

    int team() const { return team_; }
    const std::string& path() const { return path_; }
    const RerunOutcome& outcome() const { return outcome_; }
    // The first difference, or null when the module agreed everywhere it was asked.
    const RerunDifference* firstDifference() const {
        return outcome_.differences.empty() ? nullptr : &outcome_.differences.front();
    }
    // The decision cycle in force at running tick `tick`: the last one at
    // or before it; null before the first, or past where the module stopped.
    const RerunAnswer* cycleAt(int64_t tick) const;
    // Every answer compared, decision cycles and restarts, in tick order.
    const std::vector<RerunAnswer>& answers() const { return answers_; }
    // What the module drew (frames numbered with its team), and its frame in
    // force at `tick`: its drawing stands until its next cycle.
    const DebugDrawings& drawings() const { return drawings_; }
    const DebugFrame* drawingAt(int64_t tick) const { return drawings_.at(team_, tick); }

private:
    RerunStudy(int team, std::string path) : team_(team), path_(std::move(path)) {}

    int team_;
    std::string path_;
    RerunOutcome outcome_;
    std::vector<RerunAnswer> answers_;
    std::vector<std::size_t> cycles_;  // indexes of answers_ that are decision cycles
    DebugDrawings drawings_;
};

}  // namespace tarvo
