// Paired matches: each seed played twice, the second time with the two
// modules exchanging sides, and the pairs scored for the first module
// (pentanomial counts), optionally under a sequential test that stops as
// soon as its answer is clear.
//
// Pair k (from 1) is matches 2k - 1 and 2k of the run. In its first leg
// module A plays team 1 and module B team 2; in the second, B plays team 1
// and A team 2. Both legs read the match clock of match number k, so the
// two legs start from the same time of day. Each module is told its own
// side and sees the field mirrored when it plays the other one.
//
// Pairs are counted in pair order, however the matches finish, so a run's
// counts after k pairs, and where a sequential test stops, depend on the
// seed only, never on the number of jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/match_clock.h"
#include "runner/batch_teams.h"
#include "runner/match_pool.h"
#include "runner/match_result.h"
#include "record/record.h"
#include "runner/sprt.h"
#include "simulation/teams.h"

namespace tarvo {

// A strategy module and the side it was written for.
struct SidedModule {
    std::string path;  // as given (empty: the shipped module of its side)
    int own = 1;       // 1 or 2
    bool operator==(const SidedModule&) const = default;
};

// "PATH" (written for `slot`, 1 or 2) or "PATH:1" / "PATH:2" (written for
// that side). False with a message for an empty path.
bool parseSidedModule(const std::string& text, int slot, SidedModule& out, std::string& error);

// Which pair and leg (1 or 2) match number `match` (from 1) of a paired run is.
struct PairLeg {
    int64_t pair = 1;
    int leg = 1;
};
PairLeg pairLegOf(int64_t match);

// The points module A takes from one leg, in half points: 2 for a win, 1
// for a draw, 0 for a loss. A team that forfeits loses, whatever the score.
int halfPointsOfA(const MatchResult& result, int leg);

// The JSON line of a paired match: the runner's line with "pair" and "leg".
std::string pairedMatchJson(int64_t match, const MatchResult& result);

// Where a paired run stands.
struct PairedProgress {
    Pentanomial pentanomial;        // the pairs counted so far
    SideResults sides;              // their matches, by the side module A played
    std::optional<SprtState> sprt;  // with a sequential test
    int64_t failedPairs = 0;        // pairs with a match that could not be played
};

struct PairedRunSettings {
    int ownA = 1;  // the sides module A and module B were written for
    int ownB = 2;
    int64_t ticks = 0;
    bool kickOff = true;
    MatchClockSetting clock;
    int64_t pairs = 1;      // pairs to play; with sprt, the cap (sprt->maxPairs)
    int64_t firstPair = 0;  // the run plays pairs firstPair + 1 .. firstPair + pairs
    int64_t jobs = 1;
    std::optional<SprtSettings> sprt;
    // With a folder: every match's record goes to recordDir/match-N.tarvo,
    // its header this one with the match number and the two legs' modules
    // (recordA is module A's description, recordB module B's).
    std::string recordDir;
    RecordHeader recordHeader;
    RecordedModule recordA, recordB;
};

struct PairedRunCallbacks {
    // Every match, in match order, as its pair is counted (match from 1).
    std::function<void(int64_t match, const MatchOutcome& outcome)> match;
    // After each pair is counted.
    std::function<void(const PairedProgress& progress)> pair;
    // Stops the run when readable (a signal's self-pipe); -1 for none.
    int stopFd = -1;
    int outputFd = -1;
};

struct PairedRunResult {
    PairedProgress progress;
    bool stopped = false;  // by stopFd or a closed output, before the end
};

// Plays the run: module A (the teams' module 0) and B with their own sides,
// each match in a process of its own (MatchPool) and played as every
// match of a batch is (runner/match_recipe.h).
PairedRunResult runPairs(const PairedRunSettings& settings, const BatchTeams& teams,
                         const PairedRunCallbacks& callbacks);

}  // namespace tarvo
