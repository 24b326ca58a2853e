/*
 * Holds finished matches by number and releases them in an unbroken run from next_, or all at once
 * after a silence; writtenAhead_ remembers the early ones so that next_ can pass over them later.
 */
#include "runner/result_order.h"

namespace tarvo {

ResultOrder::Ready ResultOrder::takeInOrder() {
    Ready ready;
    for (;;) {
        if (const auto it = held_.find(next_); it != held_.end()) {
            ready.emplace_back(next_, std::move(it->second));
            held_.erase(it);
        } else if (writtenAhead_.erase(next_) == 0) {
            break;
        }
        // If 1 and 2 went out early, the end of 0 returns 0 alone and moves next_ on to 3.
        ++next_;
    }
    return ready;
}

ResultOrder::Ready ResultOrder::finished(int64_t match, MatchOutcome outcome) {
    held_.emplace(match, std::move(outcome));
    return takeInOrder();
}

ResultOrder::Ready ResultOrder::due(int64_t nowNs, const LastHeardFn& lastHeard) {
    if (held_.empty()) return {};
    const int64_t heard = lastHeard(next_);
    if (heard < 0 || nowNs - heard < silenceNs_) return {};
    return rest();
}

ResultOrder::Ready ResultOrder::rest() {
    Ready ready;
    for (auto& [match, outcome] : held_) {
        ready.emplace_back(match, std::move(outcome));
        writtenAhead_.insert(match);
    }
    held_.clear();
    return ready;
}

}  // namespace tarvo
