// The tally of a series of matches: wins, draws and losses of each side, the
// mean goals and fouls, and the own goals.
#pragma once

#include <cstdint>
#include <string>

#include "runner/match_result.h"

namespace tarvo {

class MatchSummary {
public:
    // Counts a played match.
    void add(const MatchResult& result);
    // Counts a match that could not be played.
    void addFailure() { ++failed_; }

    int64_t played() const { return played_; }
    int64_t failed() const { return failed_; }
    int64_t forfeits() const { return forfeits_; }
    int64_t team1Wins() const { return team1Wins_; }  // more goals in the left goal
    int64_t draws() const { return draws_; }
    int64_t team2Wins() const { return team2Wins_; }

    // A few lines; the labels name the two modules.
    std::string text(const std::string& team1Label, const std::string& team2Label) const;

private:
    int64_t played_ = 0;
    int64_t failed_ = 0;
    int64_t forfeits_ = 0;  // played matches that a team lost by forfeit
    int64_t team1Wins_ = 0;
    int64_t draws_ = 0;
    int64_t team2Wins_ = 0;
    int64_t team1Goals_ = 0;  // goals into the left goal
    int64_t team2Goals_ = 0;  // goals into the right goal
    int64_t team1Fouls_ = 0;
    int64_t team2Fouls_ = 0;
    int64_t team1OwnGoals_ = 0;  // goals into the right goal touched last by team 1
    int64_t team2OwnGoals_ = 0;
};

}  // namespace tarvo
