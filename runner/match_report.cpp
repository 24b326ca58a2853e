/*
 * Turns a match's result into three forms: a block of text lines, a single line for a run of
 * several matches, and a JSON object. Nothing here keeps state; each function builds its string
 * from the result it is given. The text forms pass labels and forfeit reasons through
 * terminalText, the JSON forms pass free text through jsonString. Optional parts such as the
 * forfeit, the drawings and the statistics appear only when the result holds them, so a reader of
 * the JSON must accept their absence.
 */
#include "runner/match_report.h"

#include <cstdio>

#include "isolation/terminal_text.h"

namespace tarvo {

namespace {

// Only exactly 1 takes the singular: 0 gives "0 goals", 1 gives "1 goal".
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The clock and seed members of a match's JSON object, a comma before each.
std::string clockJson(ClockMode clock, uint64_t seed) {
    // With the wall clock the seed means nothing, so it is written as null rather than as a number
    // a tool might try to use.
    return std::string(",\"clock\":\"") + clockModeName(clock) +
           "\",\"seed\":" + (clock == ClockMode::Match ? std::to_string(seed) : "null");
}

}  // namespace

// Whole seconds, then the remainder padded to three digits: 61005 ms gives "61.005 s". Without the
// padding it would read "61.5 s".
std::string matchTimeText(int32_t matchMs) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d s", matchMs / 1000, matchMs % 1000);
    return text;
}

// Any team but 1 gets team 2's label, so callers must rule out team 0 (nobody touched the ball)
// first, as matchText does.
std::string teamText(int team, const TeamLabels& labels) {
    // The labels may come from a record's header: no control character
    // of theirs reaches the terminal.
    return "team " + std::to_string(team) + " (" + terminalText(team == 1 ? labels.team1 : labels.team2) +
           ")";
}

// The seed is ignored with the wall clock.
std::string clockText(ClockMode clock, uint64_t seed) {
    return clock == ClockMode::Match ? "match clock, seed " + std::to_string(seed) : "wall clock";
}

// Tallies the listed goals and fouls first, then writes the lines in a fixed order. The counts on
// the goals and fouls lines cover only the listed events; those beyond kMaxListedEvents appear on
// the "not listed" line, while the score comes from the result itself.
std::string matchText(const MatchResult& r, const TeamLabels& labels) {
    int left = 0, right = 0, team1 = 0, team2 = 0, own1 = 0, own2 = 0;
    for (const GoalEvent& g : r.goals) {
        (g.goal == Goal::Left ? left : right)++;
        // A goal nobody touched has team 0 and, from attributeGoal, no ownGoal flag, so it does
        // not end up in team 2's count.
        if (g.ownGoal) (g.team == 1 ? own1 : own2)++;
    }
    for (const FoulEvent& f : r.fouls) (f.team == 1 ? team1 : team2)++;
    std::string text;
    text += "score       " + scoreText(r.scoreLeft, r.scoreRight) + "\n";
    text += "match time  " + matchTimeText(r.matchMs) + " (" + std::to_string(r.ticks) + " ticks)\n";
    text += "goals       " + std::to_string(r.goals.size()) + " (left goal " + std::to_string(left) +
            ", right goal " + std::to_string(right) + ")\n";
    for (const GoalEvent& g : r.goals) {
        char head[64];
        // Fixed widths keep the scorers in one column. The buffer has room for the longest 64-bit
        // tick: 7 characters, 20 digits and sign, a space and 11 more.
        std::snprintf(head, sizeof head, "  tick %-9lld %-11s", static_cast<long long>(g.tick),
                      g.goal == Goal::Left ? "left goal" : "right goal");
        text += head;
        if (g.team == 0) {
            text += "no robot touched the ball\n";
        } else {
            text += teamText(g.team, labels) + " robot " + std::to_string(g.robot) +
                    (g.ownGoal ? ", own goal\n" : "\n");
        }
    }
    text += "own goals   " + std::to_string(own1 + own2) + " (team 1 " + std::to_string(own1) + ", team 2 " +
            std::to_string(own2) + ")\n";
    text += "fouls       " + std::to_string(r.fouls.size()) + " (team 1 " + std::to_string(team1) +
            ", team 2 " + std::to_string(team2) + ")\n";
    if (r.goalsLeftOut != 0 || r.foulsLeftOut != 0)
        text += "not listed  " + std::to_string(r.goalsLeftOut) + " goals, " +
                std::to_string(r.foulsLeftOut) + " fouls\n";
    if (r.overruns[0] != 0 || r.overruns[1] != 0)
        text += "overruns    team 1 " + std::to_string(r.overruns[0]) + ", team 2 " +
                std::to_string(r.overruns[1]) + " (late answers thrown away)\n";
    if (r.forfeit)
        text += "forfeit     team " + std::to_string(r.forfeit->team) +
                " loses: " + terminalText(r.forfeit->reason) + "\n";
    if (r.debug)
        for (std::size_t t = 0; t < 2; ++t) {
            const DebugCounts& c = (*r.debug)[t];
            // A team that drew nothing gets no line, even when the other team's drawings caused
            // the counts to be kept.
            if (c == DebugCounts{}) continue;
            text += "drawings    team " + std::to_string(t + 1) + ": " + std::to_string(c.frames) +
                    " cycles, " + std::to_string(c.texts) + " texts, " + std::to_string(c.shapes) +
                    " shapes, " + std::to_string(c.marks) + " marks" +
                    (c.dropped + c.cut > 0 ? ", " + std::to_string(c.dropped) + " left out past a cap, " +
                                                 std::to_string(c.cut) + " texts cut"
                                           : std::string()) +
                    "\n";
        }
    // statsText inserts the labels as they come, so they are passed through terminalText here.
    if (r.stats) text += statsText(*r.stats, terminalText(labels.team1), terminalText(labels.team2));
    text += "clock       " + clockText(r.clock, r.seed) + "\n";
    return text;
}

// Condenses the match into one line without a line break. Own goals and a forfeit are mentioned
// only when there are some.
std::string matchLine(int64_t match, const MatchResult& r) {
    std::size_t own = 0;
    for (const GoalEvent& g : r.goals) own += g.ownGoal ? 1 : 0;
    std::string line = "match " + std::to_string(match) + ": " + scoreText(r.scoreLeft, r.scoreRight) + ", " +
                       plural(r.goals.size(), "goal", "goals");
    if (own > 0) line += " (" + plural(own, "own goal", "own goals") + ")";
    return line + ", " + plural(r.fouls.size(), "foul", "fouls") + ", " + matchTimeText(r.matchMs) +
           (r.forfeit ? ", team " + std::to_string(r.forfeit->team) +
                            " forfeits: " + terminalText(r.forfeit->reason)
                      : std::string());
}

// Builds the object by hand, so each later member brings its own leading comma. Overruns are
// written even when zero, unlike in matchText.
std::string matchJson(int64_t match, const MatchResult& r) {
    std::string json = "{\"match\":" + std::to_string(match) + clockJson(r.clock, r.seed) +
                       ",\"score_left\":" + std::to_string(r.scoreLeft) +
                       ",\"score_right\":" + std::to_string(r.scoreRight) +
                       ",\"ticks\":" + std::to_string(r.ticks) +
                       ",\"match_ms\":" + std::to_string(r.matchMs) + ",\"goals\":[";
    for (std::size_t i = 0; i < r.goals.size(); ++i) {
        if (i > 0) json += ',';
        const GoalEvent& g = r.goals[i];
        // Team and robot become null together when no robot touched the ball, so a tool cannot
        // mistake 0 for a real team.
        json += "{\"tick\":" + std::to_string(g.tick) + ",\"goal\":\"" +
                (g.goal == Goal::Left ? "left" : "right") +
                "\",\"team\":" + (g.team == 0 ? "null" : std::to_string(g.team)) +
                ",\"robot\":" + (g.team == 0 ? "null" : std::to_string(g.robot)) +
                ",\"own_goal\":" + (g.ownGoal ? "true" : "false") + "}";
    }
    json += "],\"fouls\":[";
    for (std::size_t i = 0; i < r.fouls.size(); ++i) {
        if (i > 0) json += ',';
        json += "{\"tick\":" + std::to_string(r.fouls[i].tick) +
                ",\"team\":" + std::to_string(r.fouls[i].team) + "}";
    }
    json += "]";
    // Both counts appear as soon as either is not zero.
    if (r.goalsLeftOut != 0 || r.foulsLeftOut != 0)
        json += ",\"goals_left_out\":" + std::to_string(r.goalsLeftOut) +
                ",\"fouls_left_out\":" + std::to_string(r.foulsLeftOut);
    json += ",\"overruns\":[" + std::to_string(r.overruns[0]) + "," + std::to_string(r.overruns[1]) + "]";
    if (r.forfeit)
        json += ",\"forfeit\":{\"team\":" + std::to_string(r.forfeit->team) +
                ",\"tick\":" + std::to_string(r.forfeit->tick) +
                ",\"reason\":" + jsonString(r.forfeit->reason) + "}";
    if (r.debug) json += ",\"debug\":" + debugCountsJson(*r.debug);
    if (r.stats) json += ",\"stats\":" + statsJson(*r.stats);
    json += "}";
    return json;
}

// Both teams are written, even one whose counts are all zero; the array index plus 1 is the team
// number.
std::string debugCountsJson(const std::array<DebugCounts, 2>& counts) {
    std::string j = "[";
    for (std::size_t t = 0; t < 2; ++t) {
        const DebugCounts& c = counts[t];
        if (t > 0) j += ',';
        j += "{\"team\":" + std::to_string(t + 1) + ",\"frames\":" + std::to_string(c.frames) +
             ",\"texts\":" + std::to_string(c.texts) + ",\"shapes\":" + std::to_string(c.shapes) +
             ",\"marks\":" + std::to_string(c.marks) + ",\"dropped\":" + std::to_string(c.dropped) +
             ",\"cut\":" + std::to_string(c.cut) + "}";
    }
    return j + "]";
}

// Shares the match, clock and seed members with matchJson; "failed":true tells the two kinds of
// object apart.
std::string failedMatchJson(int64_t match, const std::string& error, const MatchClockSetting& clock) {
    return "{\"match\":" + std::to_string(match) + clockJson(clock.mode, clock.seed) +
           ",\"failed\":true,\"error\":" + jsonString(error) + "}";
}

}  // namespace tarvo
