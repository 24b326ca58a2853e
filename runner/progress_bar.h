// A one-line progress bar on stderr, drawn only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvo {

class ProgressBar {
public:
    // total: the units of work (running ticks of all matches); matches: how many.
    ProgressBar(int64_t total, int64_t matches);
    // Whether anything is drawn at all.
    bool enabled() const { return enabled_; }
    // Redraws for `done` units and `ended` matches ended, at most every 50 ms unless forced.
    void update(int64_t done, int64_t ended, bool force = false);
    // Removes the bar from its line, so other output can be written there.
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    int64_t total_;
    int64_t matches_;
    int64_t done_ = 0;
    int64_t ended_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace tarvo
