#include "env_core.h"

#include <algorithm>

#include "python_team.h"
#include "loader/clocked_team.h"
#include "runner/match_play.h"
#include "simulation/decisions.h"
#include "simulation/match_constants.h"
#include "simulation/mirrored_team.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo::python {

void buildView(const World& world, BodyView out[7]) {
    // As runDecisionCycle builds worldView: robots' headings reduced keeping
    // their sign, the ball's heading its direction of motion.
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = world.bodies[i];
        BodyView& v = out[i + 3];
        v.heading = static_cast<int16_t>(b.heading % 360);
        v.x = b.x;
        v.y = b.y;
        v.vx = b.vx;
        v.vy = b.vy;
    }
    out[3].heading = ballDirectionDegrees(world.bodies[kBall]);
}

EnvCore::EnvCore(int matches, int agentSide, const TeamFactory& opponent, const TeamFactory& placement,
                 int64_t limitTicks, int workers, Frame frame)
    : side_(frame.bothSides ? 1 : agentSide),
      frame_(frame.teamFrame),
      both_(frame.bothSides),
      views_(frame.bothSides ? 2 : 1),
      limit_(limitTicks),
      workers_(std::max(1, std::min(workers, matches))),
      opponentFactory_(opponent),
      placementFactory_(placement) {
    const auto n = static_cast<std::size_t>(matches);
    // Slot i in chunk c when c * n / workers <= i < (c + 1) * n / workers.
    const auto chunks = static_cast<std::size_t>(workers_);
    for (std::size_t c = 0; c <= chunks; ++c) chunkStart_.push_back(c * n / chunks);
    for (std::size_t i = 0; i < n; ++i) {
        auto s = std::make_unique<Slot>();
        s->opponent = opponent(static_cast<int>(i));
        s->placement = placement(static_cast<int>(i));
        s->agent.setPlacement(s->placement.team.get());
        // With both sides agents, the opponent's factory gives team 2's placements.
        if (both_) s->agent2.setPlacement(s->opponent.team.get());
        python_ = python_ || s->opponent.python || s->placement.python;
        slots_.push_back(std::move(s));
    }
    // A Python team needs Python's lock at every call: one thread plays all.
    if (python_) {
        workers_ = 1;
        chunkStart_ = {0, n};
    }
    obs_.resize(n * 7 * static_cast<std::size_t>(views_));
    finalObs_.resize(n * 7 * static_cast<std::size_t>(views_));
    scored_.resize(n);
    conceded_.resize(n);
    finalScore_.resize(n * 2);
    score_.resize(n * 2);
    finalTicks_.resize(n);
    truncated_.resize(n);
    terminated_.resize(n);
    wasReset_.resize(n);
    setClock(MatchClockSetting{});
    judge_.setThreads(workers_ - 1);
    claims_ = std::make_unique<Claim[]>(n);
    for (int i = 0; i < matches; ++i) allIds_.push_back(i);
    for (int w = 1; w < workers_; ++w) threads_.emplace_back([this, w] { workerLoop(w); });
}

EnvCore::~EnvCore() {
    stopping_.store(true);
    wakeWorkers();
    for (std::thread& t : threads_) t.join();
}

void EnvCore::wakeWorkers() {
    // Each sleeping worker wakes on its own futex word: no lock to take in
    // turn on the way out, as a condition variable's waiters would.
    signal_.fetch_add(1, std::memory_order_acq_rel);
    signal_.notify_all();
}

void EnvCore::setClock(const MatchClockSetting& clock) {
    for (int i = 0; i < size(); ++i) {
        Slot& s = slot(i);
        s.clock = clock;
        s.nextMatch = i + 1;
        s.matchStride = size();
    }
}

void EnvCore::setClock(int i, const MatchClockSetting& clock) {
    Slot& s = slot(i);
    s.clock = clock;
    s.nextMatch = 1;
    s.matchStride = 1;
}

Teams EnvCore::teamsOf(Slot& s) const { return {s.served1.get(), s.served2.get()}; }

bool EnvCore::checkForfeit(Slot& s) {
    // A module in a host of its own that can no longer play ends the match,
    // by the runner's rule (of two in one tick, the one that failed first).
    if (!s.forfeit) s.forfeit = tarvo::forfeitOf(teamsOf(s), s.world.ticks);
    return s.forfeit.has_value();
}

void EnvCore::playToDecisionPoint(Slot& s) {
    // The next tick is a decision tick when the countdown stands at 1.
    const Teams t = teamsOf(s);
    if (checkForfeit(s)) return;
    do {
        s.events.setTick(s.world.ticks + 1);
        tick(s.world, t, s.events);
        if (checkForfeit(s)) return;
    } while (s.world.decisionCountdown != 1);
}

void EnvCore::restart(int i) {
    Slot& s = slot(i);
    // A team that failed stays failed: a new match gets a new one.
    if (s.opponent.team && s.opponent.team->failed()) {
        s.opponent = opponentFactory_(i);
        if (both_) s.agent2.setPlacement(s.opponent.team.get());
    }
    if (s.placement.team && s.placement.team->failed()) {
        s.placement = placementFactory_(i);
        s.agent.setPlacement(s.placement.team.get());
    }
    s.forfeit.reset();
    s.match = s.nextMatch;
    s.nextMatch += s.matchStride;
    // In the team's own frame a team-2 agent is a team written for team 1,
    // played across the centre line as any such module is.
    Team* agent = &s.agent;
    if (frame_ && side_ == 2) agent = &s.agentMirror;
    Team* opponent = s.opponent.team.get();
    if (both_) opponent = frame_ ? static_cast<Team*>(&s.agent2Mirror) : &s.agent2;
    s.served1 = servedClock(side_ == 1 ? agent : opponent, s.clock, s.match);
    s.served2 = servedClock(side_ == 1 ? opponent : agent, s.clock, s.match);
    s.world = s.scenario.moment ? scenarioWorld(*s.scenario.moment) : makeInitialWorld();
    s.events = RefereeLog();
    s.events.setTick(0);
    s.failed = true;  // until the kick-off and the first cycle are played whole
    if (s.scenario.moment)
        restartScenario(s.world, teamsOf(s), s.events, *s.scenario.moment);
    else
        kickOff(s.world, teamsOf(s), s.events);
    applyScenario(s);
    playToDecisionPoint(s);
    s.failed = false;
}

void EnvCore::observe(int i) {
    // Each agent's snapshot: the field as it is, or in its team's own frame.
    const Slot& s = slot(i);
    score_[static_cast<std::size_t>(i) * 2] = s.world.scoreLeftGoal;
    score_[static_cast<std::size_t>(i) * 2 + 1] = s.world.scoreRightGoal;
    if (both_) {
        buildView(s.world, obs(i));
        if (frame_) {
            buildView(mirroredWorld(s.world), obs(i) + 7);
        } else {
            buildView(s.world, obs(i) + 7);
        }
    } else if (frame_ && side_ == 2) {
        buildView(mirroredWorld(s.world), obs(i));
    } else {
        buildView(s.world, obs(i));
    }
}

void EnvCore::setActions(int i, const int16_t* a) {
    Slot& s = slot(i);
    for (std::size_t r = 0; r < 3; ++r) s.agent.actions[r] = {a[r * 3], a[r * 3 + 1], a[r * 3 + 2]};
    if (!both_) return;
    for (std::size_t r = 0; r < 3; ++r)
        s.agent2.actions[r] = {a[9 + r * 3], a[9 + r * 3 + 1], a[9 + r * 3 + 2]};
}

void EnvCore::applyScenario(Slot& s) {
    s.agent.playing = s.scenario.playing;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Scenario::Place& p = s.scenario.bodies[static_cast<std::size_t>(i + 3)];
        if (!p.set) continue;
        Body& b = s.world.bodies[i];
        b.x = p.x;
        b.y = p.y;
        if (p.heading && i != kBall) b.heading = p.degrees;
        b.vx = 0;
        b.vy = 0;
    }
}

void EnvCore::resetSlot(int i) {
    Slot& s = slot(i);
    const auto k = static_cast<std::size_t>(i);
    s.error.reset();
    wasReset_[k] = 0;
    scored_[k] = 0;
    conceded_[k] = 0;
    truncated_[k] = 0;
    try {
        restart(i);
    } catch (const TeamFailure& f) {
        s.error = f;
    }
    observe(i);
    s.lastForfeit = s.forfeit;
    terminated_[k] = s.forfeit.has_value() || s.error.has_value();
}

void EnvCore::endEpisode(int i, bool autoReset) {
    // The match that ended stays readable in the final outputs.
    Slot& s = slot(i);
    const auto k = static_cast<std::size_t>(i);
    std::copy(obs(i), obs(i) + 7 * views_, finalObs(i));
    finalScore_[k * 2] = s.world.scoreLeftGoal;
    finalScore_[k * 2 + 1] = s.world.scoreRightGoal;
    finalTicks_[k] = s.world.ticks;
    s.finalMatch = s.match;
    if (!autoReset) return;
    wasReset_[k] = 1;
    try {
        restart(i);
        observe(i);
    } catch (const TeamFailure& f) {
        // The fresh match failed at once: it ends the next step.
        if (!s.error) s.error = f;
    }
}

void EnvCore::stepSlot(int i, bool autoReset) {
    Slot& s = slot(i);
    const auto k = static_cast<std::size_t>(i);
    wasReset_[k] = 0;
    scored_[k] = 0;
    conceded_[k] = 0;
    if (s.failed) {
        // Its world stopped inside a tick: nothing more to play in it.
        truncated_[k] = 0;
        terminated_[k] = 1;
        s.lastForfeit.reset();
        endEpisode(i, autoReset);
        return;
    }
    s.error.reset();
    const int16_t left = s.world.scoreLeftGoal, right = s.world.scoreRightGoal;
    try {
        playToDecisionPoint(s);
    } catch (const TeamFailure& f) {
        s.failed = true;
        s.error = f;
    } catch (...) {
        s.failed = true;  // stopped inside a tick (Ctrl-C in a Python team)
        throw;
    }
    // Team 1 attacks the left goal, team 2 the right one.
    const auto dl = static_cast<int16_t>(s.world.scoreLeftGoal - left);
    const auto dr = static_cast<int16_t>(s.world.scoreRightGoal - right);
    scored_[k] = side_ == 1 ? dl : dr;
    conceded_[k] = side_ == 1 ? dr : dl;
    // Truncated at the last decision point before the limit: one more cycle
    // would play past it.
    const bool ended = s.forfeit.has_value() || s.error.has_value();
    const bool done = !ended && s.world.ticks + kDecisionPeriod > limit_;
    truncated_[k] = done;
    terminated_[k] = ended;
    s.lastForfeit = s.forfeit;
    observe(i);
    if (done || ended) endEpisode(i, autoReset);
}

void EnvCore::run(const Job& job) {
    if (job.reset) {
        resetSlot(job.slot);
    } else {
        stepSlot(job.slot, job.autoReset);
    }
}

namespace {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether ready() came true within spinNs of spinning.
template <class F>
bool spinUntil(F&& ready, int64_t spinNs) {
    if (spinNs <= 0) return ready();
    const int64_t end = steadyNowNs() + spinNs;
    for (unsigned k = 0;; ++k) {
        if (ready()) return true;
        relax();
        if ((k & 63) == 63 && steadyNowNs() >= end) return false;
    }
}

}  // namespace

bool EnvCore::claim(std::size_t slot, uint64_t generation) {
    // Claimed for this batch only from the one before: a thread that read an
    // older generation finds every claim past it.
    std::atomic<uint64_t>& c = claims_[slot].generation;
    uint64_t before = generation - 1;
    return c.load(std::memory_order_relaxed) == before &&
           c.compare_exchange_strong(before, generation, std::memory_order_acq_rel);
}

void EnvCore::playBatch(uint64_t generation, int worker) {
    // Each count goes in as soon as it is known: the batch ends with the last.
    const auto counted = [this](int played) {
        if (played > 0 && slotsDone_.fetch_add(played, std::memory_order_acq_rel) + played == size())
            slotsDone_.notify_one();
    };
    const auto play = [&](std::size_t i) {
        if (!claim(i, generation)) return 0;
        try {
            run(Job{static_cast<int>(i), batch_.reset, batch_.autoReset, false});
        } catch (...) {
            noteWorkerError();
        }
        return 1;
    };
    const auto w = static_cast<std::size_t>(worker);
    int played = 0;
    for (std::size_t i = chunkStart_[w]; i < chunkStart_[w + 1]; ++i) played += play(i);
    counted(played);
    // Then what the others have not begun, from the ends of their ranges,
    // where their owners come last.
    for (int k = 1; k < workers_; ++k) {
        const auto c = static_cast<std::size_t>((worker + k) % workers_);
        for (std::size_t i = chunkStart_[c + 1]; i-- > chunkStart_[c];) counted(play(i));
    }
}

void EnvCore::noteWorkerError() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workerError_) workerError_ = std::current_exception();
}

void EnvCore::finished(const Job& job) {
    // Called with mutex_ held. The caller waits for a count: it is woken once,
    // by the job that makes it up, not by every job on the way.
    ready_.push_back(job.slot);
    readyCount_.store(ready_.size(), std::memory_order_release);
    if (wanted_ != 0 && ready_.size() >= wanted_) done_.notify_one();
}

void EnvCore::serveQueue() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
        const Job job = queue_.front();
        queue_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        try {
            run(job);
        } catch (...) {
            lock.lock();
            if (!workerError_) workerError_ = std::current_exception();
            finished(job);
            continue;
        }
        lock.lock();
        finished(job);
    }
}

void EnvCore::workerLoop(int worker) {
    SpinJudge::Watch watch(judge_);
    uint64_t seen = 0;  // the generation at construction: a batch may come before this thread runs
    for (;;) {
        const auto ready = [&] {
            return batch_.generation.load(std::memory_order_acquire) != seen ||
                   queued_.load(std::memory_order_relaxed) > 0 || stopping_.load();
        };
        // The signal is read before the check, so that work announced after
        // the check changes it and the wait returns at once.
        const uint32_t signal = signal_.load(std::memory_order_acquire);
        if (!spinUntil(ready, judge_.spinNs())) {
            signal_.wait(signal, std::memory_order_acquire);
            continue;
        }
        if (stopping_.load()) return;
        const uint64_t g = batch_.generation.load(std::memory_order_acquire);
        if (g != seen) {
            seen = g;
            playBatch(g, worker);
            watch.afterBatch();
        }
        if (queued_.load(std::memory_order_relaxed) > 0) serveQueue();
    }
}

void EnvCore::rethrowWorkerError() {
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(e, workerError_);
    }
    if (e) std::rethrow_exception(e);
}

void EnvCore::runBatch(const int* ids, std::size_t n, bool reset, bool autoReset) {
    const bool whole = n == allIds_.size() && std::equal(ids, ids + n, allIds_.begin());
    if (workers_ == 1 || !whole) {
        // A Python team's Ctrl-C goes out from here as it came.
        for (std::size_t j = 0; j < n; ++j) run(Job{ids[j], reset, autoReset, false});
        return;
    }
    batch_.reset = reset;
    batch_.autoReset = autoReset;
    slotsDone_.store(0, std::memory_order_relaxed);
    const uint64_t g = batch_.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    wakeWorkers();
    playBatch(g, 0);
    const auto allDone = [this] { return slotsDone_.load(std::memory_order_acquire) == size(); };
    if (!spinUntil(allDone, judge_.spinNs()))
        for (int done; (done = slotsDone_.load(std::memory_order_acquire)) != size();)
            slotsDone_.wait(done, std::memory_order_acquire);
    rethrowWorkerError();
}

void EnvCore::waitForReady(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Play what waits while the results are not in, as any worker.
        while (ready_.size() < count && !queue_.empty()) {
            const Job job = queue_.front();
            queue_.pop_front();
            queued_.fetch_sub(1, std::memory_order_relaxed);
            lock.unlock();
            try {
                run(job);
            } catch (...) {
                // A Python team's Ctrl-C, say: the run stops here, and the
                // jobs not yet run are dropped (their matches stay where they
                // were; the stopped one is marked failed).
                lock.lock();
                dropQueued(job);
                throw;
            }
            lock.lock();
            finished(job);
        }
        if (ready_.size() >= count) break;
        // As the synchronous step: spin a little for the last results (a
        // wake-up from sleep costs tens of microseconds), then sleep until
        // the job that makes up the count wakes this thread, once.
        lock.unlock();
        const auto arrived = [&] {
            return readyCount_.load(std::memory_order_acquire) >= count ||
                   queued_.load(std::memory_order_relaxed) > 0;
        };
        const bool spun = spinUntil(arrived, judge_.spinNs());
        lock.lock();
        if (spun) continue;
        wanted_ = count;
        done_.wait(lock, [&] { return ready_.size() >= count; });
        wanted_ = 0;
    }
    lock.unlock();
    rethrowWorkerError();
}

void EnvCore::dropQueued(const Job& stopped) {
    // Called with mutex_ held, in the calling thread, which alone plays
    // Python teams: no worker thread has jobs.
    queue_.push_front(stopped);
    for (const Job& job : queue_) {
        --sent_;
        slot(job.slot).inFlight = false;
    }
    queue_.clear();
    queued_.store(0);
}

void EnvCore::reset(const int* ids, std::size_t n) { runBatch(ids, n, true, false); }

void EnvCore::step(const int16_t* actions, bool autoReset) {
    for (int i = 0; i < size(); ++i) setActions(i, actions + static_cast<std::size_t>(i) * 9 * views_);
    runBatch(allIds_.data(), allIds_.size(), false, autoReset);
}

void EnvCore::send(const int* ids, std::size_t n, const int16_t* actions, bool autoReset) {
    for (std::size_t j = 0; j < n; ++j) {
        setActions(ids[j], actions + j * 9 * views_);
        slot(ids[j]).inFlight = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_ += n;
        for (std::size_t j = 0; j < n; ++j) queue_.push_back(Job{ids[j], false, autoReset, true});
        queued_.fetch_add(static_cast<int>(n), std::memory_order_relaxed);
    }
    if (workers_ > 1) wakeWorkers();
}

void EnvCore::recv(int* ids, std::size_t count) {
    waitForReady(count);
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(count), ids);
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(count));
    readyCount_.store(ready_.size(), std::memory_order_release);
    sent_ -= count;
    for (std::size_t j = 0; j < count; ++j) slot(ids[j]).inFlight = false;
}

}  // namespace tarvo::python
