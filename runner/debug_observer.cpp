/*
 * Wraps each team that is present in a DebugTeam and adds up, per team, the frames or ready-made
 * counts reported back, for the match result.
 */
#include "runner/debug_observer.h"

namespace tarvo {

void DebugObserver::begin(const World& world, Teams& teams, Readouts*& out) {
    // Goes first, so that the DebugTeams enclose any wrappers the inner observer installs.
    if (inner_) inner_->begin(world, teams, out);
    if (teams.team1 != nullptr) teams.team1 = &one_.emplace(teams.team1, 1, *this, mirrored_[0]);
    if (teams.team2 != nullptr) teams.team2 = &two_.emplace(teams.team2, 2, *this, mirrored_[1]);
}

void DebugObserver::drawn(DebugFrame frame) {
    countFrame(frame, counts_[frame.team == 2 ? 1 : 0]);
    if (also_ != nullptr) also_->drawn(frame);
    if (keep_) drawings_.add(std::move(frame));
}

void DebugObserver::counted(int team, const DebugCounts& frame) {
    addCounts(frame, counts_[team == 2 ? 1 : 0]);
}

void DebugObserver::report(MatchResult& result) const {
    if (counts_[0] != DebugCounts{} || counts_[1] != DebugCounts{}) result.debug = counts_;
}

}  // namespace tarvo
