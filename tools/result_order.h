// The order in which the runner writes results: match order, except that a
// finished match is never held back behind an unfinished one for longer than
// a set time; past it, every finished match is written (each line names its
// match), and the late one follows when it ends.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tools/match_pool.h"

namespace tarvo {

class ResultOrder {
public:
    using Ready = std::vector<std::pair<int64_t, MatchOutcome>>;  // match (from 0), outcome

    explicit ResultOrder(int64_t holdBackNs) : holdBackNs_(holdBackNs) {}

    // Match `match` ended at nowNs (any steady clock); returns what may be written now, in order.
    Ready finished(int64_t match, MatchOutcome outcome, int64_t nowNs);
    // What has waited too long by nowNs.
    Ready due(int64_t nowNs);
    // Everything still held, in match order (the run is ending).
    Ready rest();

private:
    Ready takeInOrder();
    int64_t holdBackNs_;
    int64_t next_ = 0;                 // the first match not yet written
    std::set<int64_t> writtenAhead_;   // matches after next_ already written
    std::map<int64_t, std::pair<MatchOutcome, int64_t>> held_;  // outcome, when it ended
};

}  // namespace tarvo
