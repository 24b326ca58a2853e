// Plays a series of matches, a few at a time, each in a process of its own.
//
// Strategy modules keep module-wide variables (the shipped ones their random
// seed), so two matches must never run in one loaded copy at once. The
// modules are bound once in the runner; every match process is forked from
// it and so starts from its own copy of each module, as freshly loaded, at
// the cost of a fork. A module that crashes takes down only its match.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "isolation/channel.h"
#include "loader/match_clock.h"
#include "simulation/teams.h"
#include "runner/match_result.h"

namespace tarvo {

// Now on CLOCK_MONOTONIC in ns: the clock of MatchPool::lastHeardNs.
using host::monotonicNs;

struct MatchOutcome {
    bool ok = false;
    MatchResult result;  // when ok
    std::string error;   // when !ok: why the match has no result, one line
};

class MatchPool {
public:
    // Called once per match as it ends, in the order they end; match from 0.
    using FinishedFn = std::function<void(int64_t match, MatchOutcome outcome)>;
    // Called now and then with the running ticks played by all matches so far.
    using ProgressFn = std::function<void(int64_t ticksPlayed)>;

    // Why run() returned.
    enum class End { AllPlayed, Stopped };

    MatchPool(const Teams& teams, int64_t ticks, bool kickOff, MatchClockSetting clock = {})
        : teams_(teams), ticks_(ticks), kickOff_(kickOff), clock_(clock) {}

    // Plays match number `match` (from 1) inside its own process and fills
    // result; false with a one-line error when the match cannot be completed.
    // A module host started here is a child of the match process, as it
    // must be.
    using PlayFn = std::function<bool(int64_t match, const std::function<void(int64_t)>& progress,
                                      MatchResult& result, std::string& error)>;
    // Replaces the default play (playMatch with the pool's teams, ticks,
    // kick-off and clock), for instance to record each match or to play
    // modules in hosts of their own.
    void setPlay(PlayFn play) { play_ = std::move(play); }
    // Match i of the next run plays match number first + i + 1 of its seed
    // (a batch split in parts plays each part as the whole batch would).
    void setFirstMatch(int64_t first) { firstMatch_ = first; }
    // Descriptors a match process keeps (every other of the runner's is
    // closed there): the modules' sealed copies its hosts load.
    void keepOpen(std::vector<int> fds) { keep_ = std::move(fds); }

    // Stops early when `stopFd` becomes readable (a self-pipe that a signal
    // handler writes to) or when `outputFd` reports an error (its reader went
    // away); both optional (-1). `idle` is called at least every
    // `idleEveryMs` while matches run, for callers that hold results back.
    void watch(int stopFd, int outputFd, std::function<void()> idle, int idleEveryMs) {
        stopFd_ = stopFd;
        outputFd_ = outputFd;
        idle_ = std::move(idle);
        idleEveryMs_ = idleEveryMs;
    }
    // Asks run() to stop; callable from the callbacks.
    void stop() { stopRequested_ = true; }
    // When the process of a running match last gave word (it started, or
    // sent progress), on monotonicNs(); -1 for a match not running.
    int64_t lastHeardNs(int64_t match) const {
        const auto it = lastHeard_.find(match);
        return it == lastHeard_.end() ? -1 : it->second;
    }

    // Plays `matches` matches, at most `jobs` at a time; returns when all have
    // ended, or at once when stopped: every match process (and whatever it
    // started) is ended first, and no callback comes for those matches.
    // With more jobs than free file descriptors it waits for a slot.
    End run(int64_t matches, int64_t jobs, const FinishedFn& finished, const ProgressFn& progress = {});

private:
    class Run;  // one run's match processes and the steps of its loop

    Teams teams_;
    int64_t ticks_;
    bool kickOff_;
    MatchClockSetting clock_;  // match i (from 0) plays match number firstMatch_ + i + 1 of its seed
    PlayFn play_;
    int64_t firstMatch_ = 0;
    std::vector<int> keep_;
    int stopFd_ = -1;
    int outputFd_ = -1;
    std::function<void()> idle_;
    int idleEveryMs_ = -1;
    bool stopRequested_ = false;
    std::map<int64_t, int64_t> lastHeard_;
};

}  // namespace tarvo
