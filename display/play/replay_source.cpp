/*
 * Hands each request to the replay session and itself keeps only whether play is on, which the
 * record's end clears.
 */
#include "display/play/replay_source.h"

namespace tarvo {

bool ReplaySource::tick() {
    if (session_.stepForward()) return true;
    playing_ = false;  // the record's end
    return false;
}

const DebugFrame* ReplaySource::drawingAt(int team) const {
    return session_.drawings().at(team, session_.world().ticks);
}

void ReplaySource::kickOff() {
    session_.seek(0);
    playing_ = true;
}

}  // namespace tarvo
