// The drawings of a whole match, to show beside it: every frame each team
// drew, kept in tick order, and the frame in force at any tick (a team's
// drawing stands until its next cycle). The desktop's and the browser's
// overlays read a cycle's drawings here, from a live match (add() each
// frame as the match plays) or from a record's re-play.
//
//   DebugDrawings drawings;
//   drawings.add(frame);                                 // as frames come
//   if (const DebugFrame* f = drawings.at(1, tick)) ...  // team 1's at that tick
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "loader/debug_frame.h"

namespace tarvo {

class DebugDrawings {
public:
    // Keeps a frame. Frames of a team come in tick order (a restart's frame
    // and a decision's of the same tick both stay, the later one in force).
    void add(DebugFrame frame) {
        std::vector<DebugFrame>& list = frames_[index(frame.team)];
        list.push_back(std::move(frame));
    }
    // Team `team`'s frame in force at running tick `tick`: its latest frame
    // drawn at or before it; null when it drew nothing yet.
    const DebugFrame* at(int team, int64_t tick) const {
        const std::vector<DebugFrame>& list = frames_[index(team)];
        const auto after = std::upper_bound(list.begin(), list.end(), tick,
                                            [](int64_t t, const DebugFrame& f) { return t < f.tick; });
        return after == list.begin() ? nullptr : &*(after - 1);
    }
    // Every frame of a team, in tick order.
    const std::vector<DebugFrame>& frames(int team) const { return frames_[index(team)]; }
    // Forgets the frames after `tick` (a live match put back to an earlier state).
    void dropAfter(int64_t tick) {
        for (std::vector<DebugFrame>& list : frames_)
            while (!list.empty() && list.back().tick > tick) list.pop_back();
    }
    void clear() { frames_ = {}; }

private:
    static std::size_t index(int team) { return team == 2 ? 1 : 0; }
    std::array<std::vector<DebugFrame>, 2> frames_;
};

}  // namespace tarvo
