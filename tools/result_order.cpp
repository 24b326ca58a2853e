/*
 * Finished matches wait in held_ until next_ reaches them or one of them grows overdue;
 * writtenAhead_ remembers those released early, so that next_ can later step over them.
 */
#include "tools/result_order.h"

namespace tarvo {

// If 1 and 2 went out early, the end of match 0 yields only 0 and moves next_ to 3.
ResultOrder::Ready ResultOrder::takeInOrder() {
    Ready ready;
    for (;;) {
        if (const auto it = held_.find(next_); it != held_.end()) {
            ready.emplace_back(next_, std::move(it->second.first));
            held_.erase(it);
        } else if (writtenAhead_.erase(next_) == 0) {
            break;
        }
        ++next_;
    }
    return ready;
}

ResultOrder::Ready ResultOrder::finished(int64_t match, MatchOutcome outcome, int64_t nowNs) {
    held_.emplace(match, std::make_pair(std::move(outcome), nowNs));
    Ready ready = takeInOrder();
    // After takeInOrder, only matches behind a gap are still held.
    Ready late = due(nowNs);
    ready.insert(ready.end(), std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()));
    return ready;
}

ResultOrder::Ready ResultOrder::due(int64_t nowNs) {
    bool overdue = false;
    for (const auto& [match, held] : held_) overdue = overdue || nowNs - held.second >= holdBackNs_;
    if (!overdue) return {};
    return rest();
}

ResultOrder::Ready ResultOrder::rest() {
    Ready ready;
    for (auto& [match, held] : held_) {
        ready.emplace_back(match, std::move(held.first));
        // next_ stays at the gap, and erasing the entry there later keeps the set small.
        writtenAhead_.insert(match);
    }
    held_.clear();
    return ready;
}

}  // namespace tarvo
