/*
 * Adds match results into running totals and turns them into a few lines of text. Each result
 * passes through add() once, while text() only reads the totals and divides them by the matches
 * played, so it can be called at any point in a series. One team's wins are printed as the other's
 * losses, so the two sides always agree.
 */
#include "runner/match_summary.h"

#include <cstdio>

namespace tarvo {

namespace {

std::string count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Gives 0.00 before any match was played instead of dividing by zero; 7 goals in 3 matches give
// "2.33".
std::string mean(int64_t total, int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", n > 0 ? static_cast<double>(total) / n : 0.0);
    return text;
}

}  // namespace

void MatchSummary::add(const MatchResult& r) {
    ++played_;
    // The score is counted from the referee's goals, not the 16-bit counters.
    int64_t left = 0, right = 0;
    for (const GoalEvent& g : r.goals) {
        (g.goal == Goal::Left ? left : right)++;
        // An own goal still counts for the side that goal belongs to; this tally is kept beside
        // the score, by the team that caused it.
        if (g.ownGoal) (g.team == 1 ? team1OwnGoals_ : team2OwnGoals_)++;
    }
    for (const FoulEvent& f : r.fouls) (f.team == 1 ? team1Fouls_ : team2Fouls_)++;
    team1Goals_ += left;
    team2Goals_ += right;
    // Goals scored before the forfeit are already in the totals, so they still weigh in the means.
    if (r.forfeit) {
        ++forfeits_;
        ++(r.forfeit->team == 1 ? team2Wins_ : team1Wins_);  // a forfeit loses, whatever the score
    } else if (left > right) {
        ++team1Wins_;
    } else if (left < right) {
        ++team2Wins_;
    } else {
        ++draws_;
    }
}

std::string MatchSummary::text(const std::string& team1Label, const std::string& team2Label) const {
    std::string t = count(played_, "match", "matches") + " played";
    if (forfeits_ > 0) t += ", " + count(forfeits_, "forfeit", "forfeits");
    // Failed matches are not part of played_ and so do not lower the means.
    if (failed_ > 0) t += ", " + count(failed_, "match", "matches") + " failed";
    t += "\n";
    t += "team 1 (" + team1Label + "): " + count(team1Wins_, "win", "wins") + ", " +
         count(draws_, "draw", "draws") + ", " + count(team2Wins_, "loss", "losses") + ", " +
         mean(team1Goals_, played_) + " goals a match\n";
    t += "team 2 (" + team2Label + "): " + count(team2Wins_, "win", "wins") + ", " +
         count(draws_, "draw", "draws") + ", " + count(team1Wins_, "loss", "losses") + ", " +
         mean(team2Goals_, played_) + " goals a match\n";
    t += "goals a match " + mean(team1Goals_ + team2Goals_, played_) + ", fouls a match " +
         mean(team1Fouls_ + team2Fouls_, played_) + " (team 1 " + mean(team1Fouls_, played_) + ", team 2 " +
         mean(team2Fouls_, played_) + ")\n";
    t += "own goals " + std::to_string(team1OwnGoals_ + team2OwnGoals_) + " in all (team 1 " +
         std::to_string(team1OwnGoals_) + ", team 2 " + std::to_string(team2OwnGoals_) + ")\n";
    return t;
}

}  // namespace tarvo
