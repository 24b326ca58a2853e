/*
 * Steps a replay session as a source of match ticks and finds the drawings that belong to a tick.
 */
#include "display/play/replay_source.h"

#include <algorithm>

namespace tarvo {

bool ReplaySource::tick() {
    if (session_.stepForward()) return true;
    playing_ = false;  // the record's end
    return false;
}

const DebugFrame* ReplaySource::drawingAt(int team) const {
    return session_.drawings().at(team, session_.world().ticks);
}

// The binary search needs the frames in tick order. Restart frames at that tick are passed over,
// and null means no other frame has exactly this tick.
const DebugFrame* ReplaySource::cycleDrawing(int team, int64_t tick) const {
    const std::vector<DebugFrame>& frames = session_.drawings().frames(team);
    auto it = std::lower_bound(frames.begin(), frames.end(), tick,
                               [](const DebugFrame& f, int64_t t) { return f.tick < t; });
    for (; it != frames.end() && it->tick == tick; ++it)
        if (!it->restart) return &*it;
    return nullptr;
}

void ReplaySource::kickOff() {
    session_.seek(0);
    playing_ = true;
}

}  // namespace tarvo
