/*
 * Plays pairs of matches with the modules swapping sides and scores them for module A. A MatchPool
 * runs the matches and may finish them in any order; a PairCounter holds the outcomes back until
 * both legs of the next pair are in, then adds them to the progress. Its answer that the run is
 * decided stops the pool. Match numbers run on across firstPair and start at 1, whereas the pool's
 * result index starts at 0.
 */
#include "runner/paired_matches.h"

#include "runner/match_recipe.h"
#include "runner/match_records.h"
#include "runner/match_report.h"

namespace tarvo {

// "a.so:2" gives path "a.so" and side 2; "a.so:3" is taken whole as a path, with the slot as its
// side. ":1" leaves no path and fails, and out is then untouched.
bool parseSidedModule(const std::string& text, int slot, SidedModule& out, std::string& error) {
    SidedModule m{text, slot};
    const std::size_t n = text.size();
    if (n >= 2 && text[n - 2] == ':' && (text[n - 1] == '1' || text[n - 1] == '2')) {
        m.path = text.substr(0, n - 2);
        m.own = text[n - 1] - '0';
    }
    if (m.path.empty()) {
        error = "a module needs a path (PATH, or PATH:1 / PATH:2 for the side it was written for)";
        return false;
    }
    out = m;
    return true;
}

// Matches 5 and 6 both give pair 3: (5 + 1) / 2 = 3, and (6 + 1) / 2 rounds down to 3. The odd one
// is leg 1.
PairLeg pairLegOf(int64_t match) { return PairLeg{(match + 1) / 2, match % 2 == 1 ? 1 : 2}; }

// In leg 2 module A is team 2, so a score of 3 left and 1 right is a loss for A and gives 0.
int halfPointsOfA(const MatchResult& r, int leg) {
    const int slotOfA = leg == 1 ? 1 : 2;
    if (r.forfeit) return r.forfeit->team == slotOfA ? 0 : 2;
    // Team 1 scores into the left goal, team 2 into the right one.
    const int goalsOfA = slotOfA == 1 ? r.scoreLeft : r.scoreRight;
    const int goalsOfB = slotOfA == 1 ? r.scoreRight : r.scoreLeft;
    return goalsOfA > goalsOfB ? 2 : goalsOfA == goalsOfB ? 1 : 0;
}

std::string pairedMatchJson(int64_t match, const MatchResult& result) {
    const PairLeg pl = pairLegOf(match);
    std::string json = matchJson(match, result);
    // Inserts before the last character, so matchJson must end in its closing brace with nothing
    // after it.
    json.insert(json.size() - 1,
                ",\"pair\":" + std::to_string(pl.pair) + ",\"leg\":" + std::to_string(pl.leg));
    return json;
}

namespace {

// Takes outcomes as they finish and counts whole pairs in pair order.
class PairCounter {
public:
    PairCounter(const PairedRunSettings& s, const PairedRunCallbacks& c) : settings_(s), callbacks_(c) {
        // Gives the progress a test state from the start, so a run stopped before its first pair
        // still has bounds to report.
        if (s.sprt) progress_.sprt = sprtState(Pentanomial{}, *s.sprt);
    }

    // match: the run's own match number, from 1. True once the run is decided.
    bool finished(int64_t match, MatchOutcome outcome) {
        waiting_.emplace(match, std::move(outcome));
        // One outcome can release several pairs: if matches 1, 3 and 4 are waiting, match 2 lets
        // pairs 1 and 2 be counted. The loop ends at the pair that decides, even if later ones are
        // complete.
        while (!decided_) {
            // With firstPair 10 and 2 pairs counted, this is 2 * 12 + 1 = 25, the first leg of
            // pair 13.
            const int64_t first = 2 * (settings_.firstPair + counted_) + 1;
            const auto leg1 = waiting_.find(first);
            const auto leg2 = waiting_.find(first + 1);
            if (leg1 == waiting_.end() || leg2 == waiting_.end()) break;
            count(first, leg1->second, leg2->second);
            waiting_.erase(leg1);
            waiting_.erase(leg2);
        }
        return decided_;
    }

    const PairedProgress& progress() const { return progress_; }

private:
    void count(int64_t first, const MatchOutcome& one, const MatchOutcome& two) {
        if (callbacks_.match) {
            callbacks_.match(first, one);
            callbacks_.match(first + 1, two);
        }
        // Failed pairs count here as well; otherwise the search would wait forever at the same
        // pair.
        ++counted_;
        // One failed leg discards the other leg's result too, so the scores hold whole pairs only.
        if (one.ok && two.ok) {
            const int first = halfPointsOfA(one.result, 1), second = halfPointsOfA(two.result, 2);
            // The sum runs from 0 to 4 half points: a win and a draw give 2 + 1 = 3, a pair worth
            // 1.5 points.
            progress_.pentanomial.add(first + second);
            progress_.sides.add(1, first);
            progress_.sides.add(2, second);
        } else {
            ++progress_.failedPairs;
        }
        if (settings_.sprt) {
            progress_.sprt = sprtState(progress_.pentanomial, *settings_.sprt);
            // A match that could not be played leaves the test without an
            // answer it could stand by: it stops there.
            if (progress_.sprt->verdict != SprtVerdict::Continue || progress_.failedPairs > 0)
                decided_ = true;
        }
        if (counted_ >= settings_.pairs) decided_ = true;
        // Called after the decision, so the last progress shown includes the final test state.
        if (callbacks_.pair) callbacks_.pair(progress_);
    }

    const PairedRunSettings& settings_;
    const PairedRunCallbacks& callbacks_;
    std::map<int64_t, MatchOutcome> waiting_;
    PairedProgress progress_;
    int64_t counted_ = 0;
    bool decided_ = false;
};

}  // namespace

PairedRunResult runPairs(const PairedRunSettings& settings, const BatchTeams& teams,
                         const PairedRunCallbacks& callbacks) {
    const int64_t pairs = settings.sprt ? settings.sprt->maxPairs : settings.pairs;
    // A copy, so that the counter finds the test's cap in pairs and needs no case of its own for
    // it.
    PairedRunSettings s = settings;
    s.pairs = pairs;
    Teams none;
    MatchPool pool(none, s.ticks, s.kickOff, s.clock);
    pool.setFirstMatch(2 * s.firstPair);
    pool.keepOpen(teams.keepOpen());
    pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress, MatchResult& result,
                     std::string& error) {
        // Leg 1: A on team 1; leg 2: B on team 1. Both legs read pair k's clock.
        const PairLeg pl = pairLegOf(match);
        const bool exchanged = pl.leg == 2;
        // Held until playRecipe returns, since the teams passed to it are taken from this object.
        const std::unique_ptr<MatchTeams> made = teams.make(match, exchanged, error);
        if (!made) return false;
        MatchRecipe recipe;
        recipe.ticks = s.ticks;
        recipe.kickOff = s.kickOff;
        recipe.clock = s.clock;
        // The sides follow the team, not the module: in leg 2 team 1 is module B and gets ownB.
        recipe.own1 = exchanged ? s.ownB : s.ownA;
        recipe.own2 = exchanged ? s.ownA : s.ownB;
        if (!s.recordDir.empty()) {
            recipe.recordFile = recordPath(s.recordDir, match);
            RecordHeader& h = recipe.recordHeader;
            h = s.recordHeader;
            h.match = match;
            h.team1 = exchanged ? s.recordB : s.recordA;
            h.team2 = exchanged ? s.recordA : s.recordB;
            h.team1Own = recipe.own1;
            h.team2Own = recipe.own2;
        }
        // The pair number is passed for the clock, not the match number, which would give the two
        // legs different times.
        return playRecipe(recipe, BatchTeams::teamsOf(*made, exchanged), pl.pair, progress, result, error);
    });
    pool.watch(callbacks.stopFd, callbacks.outputFd, {}, -1);
    PairCounter counter(s, callbacks);
    bool decided = false;
    const MatchPool::End end =
        pool.run(2 * pairs, std::max<int64_t>(1, s.jobs), [&](int64_t index, MatchOutcome outcome) {
            // Matches may still finish after the decision; they are dropped so the counts stay as
            // they were when it fell.
            if (decided) return;
            // With firstPair 10, index 0 is match 21, the first leg of pair 11.
            decided = counter.finished(2 * s.firstPair + index + 1, std::move(outcome));
            if (decided) pool.stop();
        });
    PairedRunResult r;
    r.progress = counter.progress();
    // A decided run also stops the pool, so the pool's end alone does not tell an interruption
    // from a verdict.
    r.stopped = end == MatchPool::End::Stopped && !decided;
    return r;
}

}  // namespace tarvo
