// IsolatedTeam's requests on the shared page: posting one, waiting for its
// answer while watching the host and the other team's, and the two calls a
// team answers.
#include "isolation/isolated_team.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "isolation/channel.h"
#include "isolation/host_page.h"
#include "isolation/isolated_team_parts.h"
#include "loader/host_clock.h"
#include "loader/host_sides.h"

namespace tarvo {

using namespace host;
using namespace isolated;

void IsolatedTeam::watchFromOutside(int64_t now) {
    if (page_ == nullptr || failed_ || reaped_) return;
    if (arrivedAtNs_ == 0 && sequence_ > kReadySequence &&
        page_->answer.load(std::memory_order_acquire) == sequence_)
        arrivedAtNs_ = now;
    int status = 0;
    if (deathSeenNs_ == 0 && hostExited(status)) deathSeenNs_ = now;
}

IsolatedTeam::Wait IsolatedTeam::waitForAnswer(uint32_t sequence, int64_t deadlineNs) {
    Channel answers(page_->answer, page_->simulatorSleeping);
    // Where the host shares the simulator's one processor, a spin would only
    // keep the host from answering; giving the processor away instead lets
    // both hosts of a decision cycle answer before the simulator looks
    // again, with no wake-up call from either (a sleep would have the first
    // answer wake the simulator, and the processor switch back and forth).
    const SpinPolicy spin =
        share_ != nullptr && share_->onOneProcessor() ? SpinPolicy{kYieldWaitNs, 0} : SpinPolicy{kSpinNs, -1};
    int64_t last = nowNs();
    bool extended = false;
    // The host's processor time from when this wait is a slice old, where
    // the request's own reading was not taken.
    int64_t sliceCpuNs = -1;
    for (bool first = true;; first = false) {
        const uint32_t seen = answers.load();
        if (seen == sequence) return Wait::Answered;
        const int64_t slice = std::min(deadlineNs, nowNs() + kSliceNs);
        if (answers.wait(seen, first ? spin : SpinPolicy{}, slice) == sequence) return Wait::Answered;
        int status = 0;
        if (hostExited(status)) return Wait::Dead;
        if (first && !cpuReadAtPost_) sliceCpuNs = hostCpuNs();
        const int64_t now = nowNs();
        if (sibling_ != nullptr) sibling_->watchFromOutside(now);
        drainOutput(false);
        // Time the simulator was not running is not the host's.
        if (now - last > kStallNs) deadlineNs += now - last;
        last = now;
        if (now < deadlineNs) continue;
        // A host that has not run at all since the request (the machine,
        // not the module) gets the hard limit once more. (Read from its
        // first slice on where the request was not read: a host that runs
        // at all runs within it.)
        if (!extended && sequence > kReadySequence && page_->phase.load() == kPhaseWaiting &&
            hostCpuNs() == (cpuReadAtPost_ ? postedCpuNs_ : sliceCpuNs)) {
            extended = true;
            deadlineNs = now + settings_.hardLimitMs * kNsPerMs;
            continue;
        }
        return Wait::HardLimit;
    }
}

void IsolatedTeam::post(int32_t op, const World& world) {
    (void)world;
    page_->op = op;
    // The time of day this process would serve a module called here; the
    // host serves its module the same for the length of the call.
    const std::optional<int32_t> clock = hostTimeOfDay();
    page_->clockKnown = clock ? 1 : 0;
    page_->clockHundredths = clock.value_or(0);
    const std::optional<HostSides> sides = hostSides();
    page_->sidesKnown = sides ? 1 : 0;
    page_->playingSide = sides ? sides->playing : 0;
    page_->ownSide = sides ? sides->own : 0;
    const int32_t spin = share_->beforeRequest() ? 1 : 0;
    if (page_->hostMaySpin.load(std::memory_order_relaxed) != spin)
        page_->hostMaySpin.store(spin, std::memory_order_relaxed);
    const uint32_t sequence = ++sequence_;
    // One look at the kernel's count of the host's processor time a call,
    // where the host sleeps between calls: from its last answer to its sleep
    // it runs a few microseconds, so the reading taken at that answer stands
    // for one taken now. A host told to spin may have spun since, which is
    // not the call's time: its count is read again.
    cpuReadAtPost_ = toldToSpin_;
    postedCpuNs_ = cpuReadAtPost_ ? hostCpuNs() : answeredCpuNs_;
    toldToSpin_ = spin == 1;
    arrivedAtNs_ = 0;
    Channel(page_->request, page_->hostSleeping).post(sequence);
    // The call's wall time runs from here: a stall of the simulator in the
    // wake-up call above (where a stopped process stops) is not the host's.
    postedAtNs_ = nowNs();
}

IsolatedTeam::Wait IsolatedTeam::await(const World& world) {
    Wait wait = waitForAnswer(sequence_, postedAtNs_ + settings_.hardLimitMs * kNsPerMs);
    if (wait == Wait::Answered) wait = judgeCall(world);
    if (++roundTrips_ % kDrainEveryRoundTrips == 0) drainOutput(false);
    return wait;
}

void IsolatedTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    if (!awaitReady()) return;
    if (decisionPosted_) {  // a hint not followed by its decision: let it finish
        decisionPosted_ = false;
        const Wait stale = await(world);
        if (stale == Wait::Dead || stale == Wait::HardLimit || stale == Wait::Charged)
            return handleFailure(stale, world.ticks);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        page_->placements[i][0] = robots[i].x;
        page_->placements[i][1] = robots[i].y;
        page_->placements[i][2] = robots[i].heading;
    }
    page_->kind = kind;
    askDrawings();
    const Wait wait = roundTrip(kOpPlace, world);
    if (wait == Wait::Answered) {
        for (std::size_t i = 0; i < 3; ++i)
            robots[i] = {page_->placements[i][0], page_->placements[i][1], page_->placements[i][2]};
        takeDrawings(world);
    }
    handleFailure(wait, world.ticks);
}

void IsolatedTeam::postDecision(const World& world, const Decision& previous) {
    std::memcpy(page_->view, world.worldView.slot.data(), TARVO_WORLD_VIEW_BYTES);
    page_->triple[0] = previous.action;
    page_->triple[1] = previous.speed;
    page_->triple[2] = previous.turn;
    askDrawings();
    post(kOpDecide, world);
    decisionPosted_ = true;
    postedTick_ = world.ticks;
    postedPrevious_ = previous;
}

void IsolatedTeam::decisionDue(const World& world, const Decision& previous) {
    if (failed_ || decisionPosted_ || !awaitReady()) return;
    postDecision(world, previous);
}

void IsolatedTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    // Until an answer comes in time, each robot keeps the triple as it was.
    answers.fill(previous);
    if (!awaitReady()) return;
    // A decision posted ahead stands if it was asked with what is asked now
    // (the view is rebuilt only at the start of a cycle, so the tick says it).
    if (decisionPosted_ && (postedTick_ != world.ticks || !(postedPrevious_ == previous))) {
        decisionPosted_ = false;
        const Wait stale = await(world);  // the host answers one request at a time
        if (stale == Wait::Dead || stale == Wait::HardLimit || stale == Wait::Charged)
            return handleFailure(stale, world.ticks);
    }
    if (!decisionPosted_) postDecision(world, previous);
    decisionPosted_ = false;
    const Wait wait = await(world);
    if (wait == Wait::Answered) {
        for (std::size_t i = 0; i < 3; ++i)
            answers[i] = {page_->answers[i][0], page_->answers[i][1], page_->answers[i][2]};
        takeDrawings(world);
    }
    handleFailure(wait, world.ticks);
}

}  // namespace tarvo
