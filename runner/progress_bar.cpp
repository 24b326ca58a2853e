/*
 * Draws one line on stderr again and again from its start with a carriage return, so the bar
 * replaces itself instead of scrolling. update() sets shown_ when it has drawn, and clear() reads
 * it to know whether there is a line to wipe. When stderr is no terminal, both return at once.
 */
#include "runner/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace tarvo {

namespace {
constexpr int kBarWidth = 30;                             // characters between the brackets
constexpr std::chrono::milliseconds kRedrawInterval{50};  // at most 20 redraws a second
}  // namespace

ProgressBar::ProgressBar(int64_t total, int64_t matches)
    : enabled_(isatty(STDERR_FILENO) == 1), total_(total), matches_(matches) {}

void ProgressBar::update(int64_t done, int64_t ended, bool force) {
    if (!enabled_) return;
    done_ = done;
    ended_ = ended;
    const auto now = std::chrono::steady_clock::now();
    if (!force && shown_ && now - lastDrawn_ < kRedrawInterval) return;
    lastDrawn_ = now;
    // Without a total the share comes from the matches: 3 of 12 ended gives 0.25, which fills 7 of
    // the 30 places (7.5 cut down) and prints 25%.
    const double share = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_)
                                    : static_cast<double>(ended_) / static_cast<double>(matches_);
    const int filled = static_cast<int>(share * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled > kBarWidth ? kBarWidth : filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld matches", bar.c_str(), static_cast<int>(share * 100),
                 static_cast<long long>(ended_), static_cast<long long>(matches_));
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!enabled_ || !shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace tarvo
