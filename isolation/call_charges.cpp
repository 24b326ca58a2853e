// What a call of an IsolatedTeam costs it: whether the answer was in time,
// what ends the team (processor time, wall time, overruns, its host's
// death, the hard limit) and the words its failure is told in.
#include "isolation/isolated_team.h"

#include <seccomp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "isolation/host_page.h"
#include "isolation/isolated_team_parts.h"

namespace tarvo {

using namespace host;
using namespace isolated;

namespace {

std::string signalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string callName(int number) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
    std::string text = name != nullptr ? name : "system call " + std::to_string(number);
    std::free(name);
    return text;
}

}  // namespace

int64_t IsolatedTeam::hostCpuNs() const {
    timespec t{};
    if (!haveCpuClock_ || clock_gettime(cpuClock_, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// An answer came: was it in time, and may the team go on?
IsolatedTeam::Wait IsolatedTeam::judgeCall(const World& world) {
    const int64_t arrived = arrivedAtNs_ != 0 ? arrivedAtNs_ : nowNs();
    const int64_t cpu = hostCpuNs();
    // A host under its filters serves on one thread (neither lets it start
    // another), so a call cannot have used more processor time than the wall
    // time from its request to its answer. The kernel's count, read from
    // outside, now and then says more: time the host ran just before the
    // request (its wait, or interrupts served on its processor) is counted
    // only when the kernel next brings a running task's count up to date.
    // Such time is not the call's.
    const int64_t callCpu =
        oneThread_ ? std::min(cpu - postedCpuNs_, arrived - postedAtNs_) : cpu - postedCpuNs_;
    // The rest since the last answer the host ran between calls (at least:
    // where the request's reading was not taken, the time between calls
    // that fits into the call's wall time counts as the call's).
    const int64_t gapCpu = cpu - answeredCpuNs_ - callCpu;
    idleCpuNs_ += gapCpu;
    if (charge_.empty() &&
        (gapCpu > kIdleCpuPerGapNs || idleCpuNs_ > kIdleCpuFreeNs + kIdleCpuPerCallNs * calls_)) {
        charge_ = "kept a processor busy between calls (" + millis(idleCpuNs_) +
                  " of processor time while it had nothing to do)";
    }
    answeredCpuNs_ = cpu;
    callWallNs_ += arrived - postedAtNs_;
    ++calls_;
    if (!charge_.empty()) return Wait::Charged;
    const int64_t budgetNs = settings_.budgetMs * kNsPerMs;
    const int64_t cpuLimit = kCpuAllowanceNs + budgetNs * calls_;
    if (haveCpuClock_ && cpu > cpuLimit) {
        charge_ = "used up its processor time (" + millis(cpu) + " in " + std::to_string(calls_) +
                  " calls, where the budget allows " + millis(cpuLimit) + ")";
        return Wait::Charged;
    }
    const int64_t playedNs = world.ticks * kNsPerTick;
    if (settings_.wallFactor > 0 &&
        callWallNs_ > settings_.wallFactor * playedNs + settings_.wallGraceMs * kNsPerMs) {
        charge_ = "took " + millis(callWallNs_) + " of wall time in its calls for " + millis(playedNs) +
                  " of match time (the limit is " + std::to_string(settings_.wallFactor) +
                  " times the match time and " + std::to_string(settings_.wallGraceMs) + " ms more)";
        return Wait::Charged;
    }
    // Late: the host spent more processor time on the call than the budget.
    if ((haveCpuClock_ ? callCpu : arrived - postedAtNs_) <= budgetNs) return Wait::Answered;
    ++overruns_;
    if (settings_.overrunPercent < 100 && calls_ >= settings_.overrunMinCalls &&
        overruns_ * 100 > settings_.overrunPercent * calls_) {
        charge_ = "overran its budget of " + std::to_string(settings_.budgetMs) + " ms in " +
                  std::to_string(overruns_) + " of its " + std::to_string(calls_) + " calls (the limit is " +
                  std::to_string(settings_.overrunPercent) + " %)";
        return Wait::Charged;
    }
    return Wait::Late;
}

void IsolatedTeam::handleFailure(Wait wait, int64_t tick) {
    if (wait == Wait::Dead) {
        if (deathSeenNs_ != 0) failedAtNs_ = deathSeenNs_;
        fail(describeDeath(reapedStatus_), tick);
    } else if (wait == Wait::HardLimit) {
        failedAtNs_ = postedAtNs_ + settings_.hardLimitMs * kNsPerMs;
        fail("did not answer within the hard limit of " + std::to_string(settings_.hardLimitMs) + " ms " +
                 phaseText(),
             tick);
    } else if (wait == Wait::Charged) {
        fail(charge_, tick);
    }
}

void IsolatedTeam::fail(const std::string& what, int64_t tick) {
    failed_ = true;
    if (failedAtNs_ == 0) failedAtNs_ = nowNs();
    failure_ = label() + " " + what + " at tick " + std::to_string(tick);
    stopHost();
    drainOutput(false);
}

void IsolatedTeam::refuseLoad(const std::string& why) {
    loadRefused_ = true;
    loadError_ = "cannot load " + label() + ": " + why;
    failed_ = true;
    failure_ = loadError_;
}

std::string IsolatedTeam::phaseText() const {
    // The page is the module's to scribble on: take only values that make sense.
    const int32_t phase = page_ != nullptr ? page_->phase.load() : kPhaseStarting;
    const int32_t robot = page_ != nullptr ? page_->robot.load() : 0;
    const std::string forRobot =
        robot >= 1 && robot <= 3 ? " for robot " + std::to_string(robot) : std::string();
    switch (phase) {
        case kPhaseLoading:
            return "while loading";
        case kPhasePosiciona:
            return "in POSICIONA" + forRobot;
        case kPhaseAcaorobo:
            return "in ACAOROBO" + forRobot;
        case kPhaseWaiting:
            return "between calls";
        default:
            return "while starting";
    }
}

std::string IsolatedTeam::describeDeath(int status) const {
    const std::string where = phaseText();
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU) return "used up its CPU-time limit (SIGXCPU) " + where;
        if (sig == SIGSYS) return "was stopped by the sandbox (SIGSYS) " + where;
        return "was killed by " + signalName(sig) + " (" + strsignal(sig) + ") " + where;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == kExitRefusedCall) {
            const int32_t call = page_ != nullptr ? page_->refusedCall.load() : -1;
            return "made a system call that the sandbox refuses (" +
                   (call >= 0 ? callName(call) : std::string("unknown")) + ") " + where;
        }
        if (code == kExitBadStart) return "could not start its module host " + where;
        return "exited with status " + std::to_string(code) + " " + where;
    }
    return "ended " + where;
}

}  // namespace tarvo
