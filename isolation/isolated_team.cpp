#include "isolation/isolated_team.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "isolation/futex.h"
#include "isolation/host_page.h"
#include "isolation/terminal_text.h"
#include "loader/host_clock.h"
#include "loader/module_loader.h"

namespace tarvo {

namespace {

using namespace host;

// The simulator spins this long for an answer before it sleeps: a module
// host that is awake answers in a few microseconds. Measured best both
// when the hosts spin between requests and when they sleep (every core has
// a match to play).
constexpr int64_t kSpinNs = 20'000;
// While it sleeps it looks after the host and its output this often.
constexpr int64_t kSliceNs = 1'000'000;
// A round trip every so often also passes on what the module printed.
constexpr int64_t kDrainEveryRoundTrips = 64;
// Loading a module gets the hard limit and this much more.
constexpr int64_t kLoadGraceMs = 1000;
// How long a host that was told to quit gets before it is killed.
constexpr int64_t kQuitGraceNs = 50'000'000;

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

std::string gapNames(uint32_t gaps) {
    std::string text;
    const auto add = [&](uint32_t bit, const char* what) {
        if ((gaps & bit) == 0) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(kNoNewPrivileges, "no-new-privileges");
    add(kSeccompFilter, "seccomp filter");
    add(kResourceLimits, "resource limits");
    add(kDeathSignal, "death signal");
    add(kClosingDescriptors, "closing descriptors");
    add(kFileAccess, "Landlock file access");
    return text;
}

// A descriptor at 10 or above, so that moving it to 0..3 in the host never
// meets itself.
int highDescriptor(int fd) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

}  // namespace

bool sayOnce(const std::string& line) {
    static std::mutex lock;
    static std::set<std::string> said;
    const std::lock_guard<std::mutex> guard(lock);
    return said.insert(line).second;
}

IsolatedTeam::IsolatedTeam(int team, std::string modulePath, const IsolationSettings& settings) :
    team_(team), modulePath_(std::move(modulePath)), settings_(settings) {
    start();
    if (!settings.startOnly) awaitReady();
}

RestartableTeam::RestartableTeam(int team, std::string modulePath, const IsolationSettings& settings) :
    team_(team), modulePath_(std::move(modulePath)), settings_(settings),
    current_(std::make_unique<IsolatedTeam>(team_, modulePath_, settings_)) {}

void RestartableTeam::restart() {
    current_.reset();  // the old host ends before the new one starts
    IsolationSettings settings = settings_;
    settings.startOnly = false;
    current_ = std::make_unique<IsolatedTeam>(team_, modulePath_, settings);
}

IsolatedTeam::~IsolatedTeam() {
    if (pid_ > 0 && !reaped_ && page_ != nullptr) {
        page_->op = kOpQuit;
        page_->request.store(++sequence_, std::memory_order_seq_cst);
        futexWake(page_->request);
        const int64_t until = nowNs() + kQuitGraceNs;
        int status = 0;
        while (!hostExited(status) && nowNs() < until) {
            const timespec pause{0, 200'000};
            nanosleep(&pause, nullptr);
        }
    }
    stopHost();
    drainOutput(true);
    if (page_ != nullptr) munmap(page_, kPageBytes);
    if (outputFd_ >= 0) close(outputFd_);
}

std::string IsolatedTeam::label() const {
    return "team " + std::to_string(team_) + " (module " + modulePath_ + ")";
}

void IsolatedTeam::start() {
    const auto refuse = [&](const std::string& why) {
        started_ = true;
        failed_ = true;
        failure_ = label() + " cannot be started at tick 0: " + why;
    };
    std::string why;
    if (!isRegularFile(modulePath_, why)) {
        // Nothing is opened or started for a pipe, a device or a missing file.
        refuseLoad(why);
        started_ = true;
        return;
    }
    const std::string hostPath = settings_.hostPath.empty()
                                     ? executableDirectory() + "/tarvo-module-host"
                                     : settings_.hostPath;

    int pageFd = memfd_create("tarvo-team-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (pageFd < 0) return refuse(std::string("no shared memory: ") + std::strerror(errno));
    pageFd = highDescriptor(pageFd);
    // Sealed at its size: the host can neither shrink the page under the
    // simulator's feet nor grow it.
    if (pageFd < 0 || ftruncate(pageFd, static_cast<off_t>(kPageBytes)) != 0 ||
        fcntl(pageFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        if (pageFd >= 0) close(pageFd);
        return refuse(std::string("no shared memory: ") + std::strerror(errno));
    }
    void* shared = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, pageFd, 0);
    if (shared == MAP_FAILED) {
        close(pageFd);
        return refuse(std::string("no shared memory: ") + std::strerror(errno));
    }
    page_ = static_cast<Page*>(shared);
    // The host's start-up report counts as the first round trip.
    page_->request.store(kReadySequence);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(pageFd);
        return refuse(std::string("no pipe for its output: ") + std::strerror(errno));
    }
    outputFd_ = highDescriptor(output[0]);
    const int outputWrite = highDescriptor(output[1]);
    if (outputFd_ < 0 || outputWrite < 0) {
        close(pageFd);
        if (outputWrite >= 0) close(outputWrite);
        return refuse(std::string("no pipe for its output: ") + std::strerror(errno));
    }
    fcntl(outputFd_, F_SETFL, O_NONBLOCK);
    fcntl(outputFd_, F_SETPIPE_SZ, 1 << 20);  // room for a chatty module between drains

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pageFd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // Its own signal mask and dispositions, not the simulator's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string parent = std::to_string(getpid());
    const std::string cpu = std::to_string(settings_.cpuSeconds);
    const std::string memory = std::to_string(settings_.addressSpaceMb);
    std::vector<char*> argv = {const_cast<char*>(hostPath.c_str()),
                               const_cast<char*>(modulePath_.c_str()),
                               const_cast<char*>(parent.c_str()), const_cast<char*>(cpu.c_str()),
                               const_cast<char*>(memory.c_str()),
                               const_cast<char*>(settings_.spin ? "spin" : "sleep"), nullptr};
    // A clean environment: nothing of the simulator's settings reaches the
    // module but the time zone, so that its local time is the user's.
    std::string tz;
    std::vector<char*> envp;
    if (const char* zone = std::getenv("TZ")) {
        tz = std::string("TZ=") + zone;
        envp.push_back(tz.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, hostPath.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pageFd);
    close(outputWrite);
    if (rc != 0) return refuse("cannot run " + hostPath + ": " + std::strerror(rc));
    pid_ = pid;
    sequence_ = kReadySequence;
}

bool IsolatedTeam::awaitReady() {
    if (started_) return !failed_;
    started_ = true;
    if (failed_) return false;
    const Wait wait = waitForAnswer(kReadySequence, (settings_.hardLimitMs + kLoadGraceMs) * 1'000'000);
    if (wait == Wait::Dead) {
        fail(describeDeath(reapedStatus_), 0);
        return false;
    }
    if (wait == Wait::HardLimit) {
        fail("did not finish loading within " +
                 std::to_string(settings_.hardLimitMs + kLoadGraceMs) + " ms",
             0);
        return false;
    }
    if (page_->state.load() == kLoadFailed) {
        refuseLoad(std::string(page_->message, strnlen(page_->message, kMessageBytes)));
        stopHost();
        return false;
    }
    const uint32_t gaps = page_->sandboxGaps.load();
    if (gaps != 0) {
        sandboxGaps_ = gapNames(gaps);
        const std::string details(page_->message, strnlen(page_->message, kMessageBytes));
        if (!details.empty()) sandboxGaps_ += " (" + details + ")";
    }
    return true;
}

bool IsolatedTeam::hostExited(int& status) {
    if (pid_ <= 0 || reaped_) return reaped_;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) reaped_ = true;
    return reaped_;
}

IsolatedTeam::Wait IsolatedTeam::waitForAnswer(uint32_t sequence, int64_t limitNs) {
    const int64_t start = nowNs();
    const auto answered = [&] {
        return page_->answer.load(std::memory_order_acquire) == sequence;
    };
    for (int i = 0;; ++i) {
        if (answered()) return Wait::Answered;
        host::spinPause();
        if ((i & 63) == 63 && nowNs() - start > kSpinNs) break;
    }
    for (;;) {
        page_->simulatorSleeping.store(1, std::memory_order_seq_cst);
        const uint32_t seen = page_->answer.load(std::memory_order_seq_cst);
        if (seen != sequence) {
            const timespec slice{0, kSliceNs};
            futexWait(page_->answer, seen, &slice);
        }
        page_->simulatorSleeping.store(0, std::memory_order_relaxed);
        if (answered()) return Wait::Answered;
        int status = 0;
        if (hostExited(status)) {
            reapedStatus_ = status;
            return Wait::Dead;
        }
        drainOutput(false);
        if (nowNs() - start >= limitNs) return Wait::HardLimit;
    }
}

void IsolatedTeam::post(int32_t op) {
    page_->op = op;
    // The time of day this process would serve a module called here; the
    // host serves its module the same for the length of the call.
    const std::optional<int32_t> clock = hostTimeOfDay();
    page_->clockKnown = clock ? 1 : 0;
    page_->clockHundredths = clock.value_or(0);
    const uint32_t sequence = ++sequence_;
    postedAtNs_ = nowNs();
    page_->request.store(sequence, std::memory_order_seq_cst);
    if (page_->hostSleeping.load(std::memory_order_seq_cst) != 0) futexWake(page_->request);
}

IsolatedTeam::Wait IsolatedTeam::await() {
    Wait wait = waitForAnswer(sequence_, settings_.hardLimitMs * 1'000'000 - (nowNs() - postedAtNs_));
    if (wait == Wait::Answered && nowNs() - postedAtNs_ > settings_.budgetMs * 1'000'000) {
        ++overruns_;
        wait = Wait::Late;
    }
    if (++roundTrips_ % kDrainEveryRoundTrips == 0) drainOutput(false);
    return wait;
}

void IsolatedTeam::handleFailure(Wait wait, int64_t tick) {
    if (wait == Wait::Dead) {
        fail(describeDeath(reapedStatus_), tick);
    } else if (wait == Wait::HardLimit) {
        fail("did not answer within the hard limit of " + std::to_string(settings_.hardLimitMs) +
                 " ms " + phaseText(),
             tick);
    }
}

void IsolatedTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    if (!awaitReady()) return;
    if (decisionPosted_) {  // a hint not followed by its decision: let it finish
        decisionPosted_ = false;
        const Wait stale = await();
        if (stale == Wait::Dead || stale == Wait::HardLimit) return handleFailure(stale, world.ticks);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        page_->placements[i][0] = robots[i].x;
        page_->placements[i][1] = robots[i].y;
        page_->placements[i][2] = robots[i].heading;
    }
    page_->kind = kind;
    const Wait wait = roundTrip(kOpPlace);
    if (wait == Wait::Answered) {
        for (std::size_t i = 0; i < 3; ++i)
            robots[i] = {page_->placements[i][0], page_->placements[i][1], page_->placements[i][2]};
    }
    handleFailure(wait, world.ticks);
}

void IsolatedTeam::postDecision(const World& world, const Decision& previous) {
    std::memcpy(page_->view, world.worldView.slot.data(), TARVO_WORLD_VIEW_BYTES);
    page_->triple[0] = previous.action;
    page_->triple[1] = previous.speed;
    page_->triple[2] = previous.turn;
    post(kOpDecide);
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
        const Wait stale = await();  // the host answers one request at a time
        if (stale == Wait::Dead || stale == Wait::HardLimit) return handleFailure(stale, world.ticks);
    }
    if (!decisionPosted_) postDecision(world, previous);
    decisionPosted_ = false;
    const Wait wait = await();
    if (wait == Wait::Answered) {
        for (std::size_t i = 0; i < 3; ++i)
            answers[i] = {page_->answers[i][0], page_->answers[i][1], page_->answers[i][2]};
    }
    handleFailure(wait, world.ticks);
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
    case kPhaseLoading: return "while loading";
    case kPhasePosiciona: return "in POSICIONA" + forRobot;
    case kPhaseAcaorobo: return "in ACAOROBO" + forRobot;
    case kPhaseWaiting: return "between calls";
    default: return "while starting";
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

void IsolatedTeam::fail(const std::string& what, int64_t tick) {
    failed_ = true;
    failure_ = label() + " " + what + " at tick " + std::to_string(tick);
    stopHost();
    drainOutput(false);
}

void IsolatedTeam::stopHost() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void IsolatedTeam::drainOutput(bool final) {
    if (outputFd_ >= 0) {
        char buffer[8192];
        for (;;) {
            const ssize_t n = read(outputFd_, buffer, sizeof buffer);
            if (n > 0) {
                passOn(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    if (final && !pendingLine_.empty()) passOn("\n", 1);
}

void IsolatedTeam::passOn(const char* data, std::size_t size) {
    const std::string prefix = "team " + std::to_string(team_) + " (" + terminalText(baseName(modulePath_)) + "): ";
    const auto emit = [](const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t w = write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            done += static_cast<std::size_t>(w);
        }
    };
    if (!settings_.passOutput) return;
    for (std::size_t i = 0; i < size; ++i) {
        if (capped_) return;
        const char c = data[i];
        if (c != '\n') {
            // A very long line is cut into pieces of its own.
            pendingLine_ += c;
            if (pendingLine_.size() < 1024) continue;
        }
        passedOn_ += static_cast<int64_t>(pendingLine_.size()) + 1;
        if (passedOn_ > settings_.stderrCapBytes) {
            capped_ = true;
            emit(prefix + "[more output left out: over " +
                 std::to_string(settings_.stderrCapBytes) + " bytes in one match]\n");
            pendingLine_.clear();
            return;
        }
        emit(prefix + terminalText(pendingLine_) + "\n");
        pendingLine_.clear();
    }
}

}  // namespace tarvo
