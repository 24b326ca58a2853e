// The order in which the runner writes results: match order, except that a
// finished match is never held back behind an earlier one that has gone
// silent (no word from its match process) for longer than a set time; then
// every finished match is written (each line names its match), and the
// silent one follows when it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "runner/match_pool.h"

namespace tarvo {

class ResultOrder {
public:
    using Ready = std::vector<std::pair<int64_t, MatchOutcome>>;  // match (from 0), outcome
    // When a running match last gave word of itself (any steady clock), or -1.
    using LastHeardFn = std::function<int64_t(int64_t match)>;

    explicit ResultOrder(int64_t silenceNs) : silenceNs_(silenceNs) {}

    // Match `match` ended; returns what may be written now, in match order.
    Ready finished(int64_t match, MatchOutcome outcome);
    // What may be written by nowNs because the match holding it back has
    // been silent too long.
    Ready due(int64_t nowNs, const LastHeardFn& lastHeard);
    // Everything still held, in match order (the run is ending).
    Ready rest();

private:
    Ready takeInOrder();
    int64_t silenceNs_;
    int64_t next_ = 0;                // the first match not yet written
    std::set<int64_t> writtenAhead_;  // matches after next_ already written
    std::map<int64_t, MatchOutcome> held_;
};

}  // namespace tarvo
