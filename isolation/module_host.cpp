// tarvo-module-host: plays one team's strategy module in a process of its own.
//
// Started by the simulator (never by hand) as
//   tarvo-module-host MODULE PARENT_PID CPU_SECONDS ADDRESS_SPACE_MB SPIN
// with the shared page on descriptor 3, /dev/null on 0, and stdout and stderr
// on a pipe that the simulator passes on with the team's name. It loads the
// module, closes itself in, reports on the page and then answers one request
// at a time until the simulator tells it to quit or goes away.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isolation/futex.h"
#include "isolation/host_page.h"
#include "isolation/sandbox.h"
#include "tarvo_strategy.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVO_HOST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVO_HOST_UNDER_ASAN 1
#endif
#endif

#ifdef TARVO_HOST_UNDER_ASAN
// A fault in a module is the module's own: the simulator reports the signal.
// The sanitizer's handlers and its leak check at exit would need calls the
// sandbox refuses.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:"
           "detect_leaks=0:allow_user_segv_handler=1";
}
#endif

namespace {

using namespace tarvo::host;

Page* page = nullptr;

// How long the host spins for the next request before it sleeps: requests of
// a running match come some ten microseconds apart, and a futex wake-up
// takes longer than that.
constexpr int64_t kSpinNs = 10'000;
constexpr int64_t kYieldNs = 200'000;
// A gap this long between two looks at the clock means another task ran.
constexpr int64_t kPushedOffNs = 30'000;

[[noreturn]] void quit(int status) { syscall(SYS_exit_group, status); __builtin_unreachable(); }

void copyMessage(const std::string& text) {
    const std::size_t n = std::min(text.size(), kMessageBytes - 1);
    std::memcpy(page->message, text.data(), n);
    page->message[n] = '\0';
}

void publishAnswer(uint32_t sequence) {
    page->answer.store(sequence, std::memory_order_seq_cst);
    if (page->simulatorSleeping.load(std::memory_order_seq_cst) != 0) futexWake(page->answer);
}

[[noreturn]] void failLoad(const std::string& why) {
    copyMessage(why);
    page->state.store(kLoadFailed);
    publishAnswer(kReadySequence);
    quit(kExitLoadFailed);
}

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How long the host may spin now: the most while its spinning pays, less
// each time it finds itself pushed off the processor (a busy machine, where
// the spin takes a core that another match needs).
int64_t spinBudgetNs = kYieldNs;
// Whether to spin at all: not when every core already has a match to play.
bool spinning = true;

uint32_t waitForRequest(uint32_t done) {
    // Spin first, then spin giving the processor away to whoever else wants
    // it (the simulator on a busy machine), then sleep.
    const int64_t start = nowNs();
    int64_t last = start;
    bool pushedOff = false;
    for (int i = 0;; ++i) {
        const uint32_t r = page->request.load(std::memory_order_acquire);
        if (r != done) {
            if (pushedOff) {
                spinBudgetNs /= 2;
            } else if (spinning && spinBudgetNs < kYieldNs) {
                spinBudgetNs += spinBudgetNs / 8 + 1000;
            }
            return r;
        }
        if ((i & 15) != 15) {
            spinPause();
            continue;
        }
        const int64_t now = nowNs();
        pushedOff = pushedOff || now - last > kPushedOffNs;
        last = now;
        const int64_t waited = now - start;
        if (waited > spinBudgetNs) break;
        if (waited > kSpinNs) sched_yield();
    }
    if (pushedOff) spinBudgetNs /= 2;
    for (;;) {
        page->hostSleeping.store(1, std::memory_order_seq_cst);
        uint32_t r = page->request.load(std::memory_order_seq_cst);
        if (r == done) {
            futexWait(page->request, done, nullptr);
            r = page->request.load(std::memory_order_seq_cst);
        }
        page->hostSleeping.store(0, std::memory_order_relaxed);
        if (r != done) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return r;
        }
    }
}

// The view a module reads is a private copy at the very end of a page, with
// an unmapped page behind it: a module that writes past the view faults.
BodyView* mapGuardedView() {
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* area = mmap(nullptr, static_cast<std::size_t>(2 * pageSize), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(area);
    if (mprotect(base + pageSize, static_cast<std::size_t>(pageSize), PROT_NONE) != 0) return nullptr;
    return reinterpret_cast<BodyView*>(base + pageSize - TARVO_WORLD_VIEW_BYTES);
}

}  // namespace

// The match clock as the simulator sent it with the request in progress, for
// modules that reseed from the host's time of day; 0 when the simulator plays
// on the wall clock.
extern "C" __attribute__((visibility("default"))) int tarvo_host_time_of_day(int32_t* hundredths) {
    if (page == nullptr || page->clockKnown != 1) return 0;
    *hundredths = page->clockHundredths;
    return 1;
}

// The sides as the simulator sent them with the request in progress.
extern "C" __attribute__((visibility("default"))) int tarvo_host_sides(int32_t* playing,
                                                                        int32_t* own) {
    if (page == nullptr || page->sidesKnown != 1 || playing == nullptr || own == nullptr) return 0;
    *playing = page->playingSide;
    *own = page->ownSide;
    return 1;
}

int main(int argc, char** argv) {
    uint32_t gaps = 0;
    std::string details;

    // Go when the simulator goes, even if it is killed outright.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        gaps |= kDeathSignal;
        details = "death signal (" + std::string(std::strerror(errno)) + ")";
    }
    if (argc != 6) {
        std::fputs("tarvo-module-host: started by the simulator only\n", stderr);
        return kExitBadStart;
    }
    const pid_t parent = static_cast<pid_t>(std::atoll(argv[2]));
    if (getppid() != parent) quit(kExitBadStart);  // the simulator is already gone

    void* shared = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (shared == MAP_FAILED) {
        std::fputs("tarvo-module-host: no shared page on descriptor 3\n", stderr);
        return kExitBadStart;
    }
    page = static_cast<Page*>(shared);
    // Nothing but stdin, stdout and stderr stays open: the module reaches no
    // pipe, file or socket of the simulator's.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (fcntl(3, F_GETFD) != -1) {
            gaps |= kClosingDescriptors;
            if (!details.empty()) details += "; ";
            details += "closing descriptors";
        }
    }
    page->phase.store(kPhaseStarting);
    page->refusedCall.store(-1);

    // Line-buffered stdout with a buffer of its own, so that printing never
    // needs to look at the descriptor after the sandbox is closed.
    static char stdoutBuffer[4096];
    std::setvbuf(stdout, stdoutBuffer, _IOLBF, sizeof stdoutBuffer);

    catchRefusedCalls(page);
    SandboxLimits limits;
    limits.cpuSeconds = std::strtoull(argv[3], nullptr, 10);
#ifndef TARVO_HOST_UNDER_ASAN
    // The sanitizer's shadow memory needs more address space than any limit.
    limits.addressSpaceBytes = std::strtoull(argv[4], nullptr, 10) << 20;
#endif
    gaps |= setResourceLimits(limits, details);
    gaps |= forbidNewPrivileges(details);
    // Read the time zone now, while the file can still be read: localtime
    // would otherwise open it on first use.
    tzset();
    const char* path = argv[1];
    gaps |= restrictFileAccess(path, details);
    gaps |= installLoadingFilter(details);

    spinning = std::strcmp(argv[5], "spin") == 0;
    if (!spinning) spinBudgetNs = 0;
    struct stat st {};
    if (stat(path, &st) != 0) failLoad(std::string("cannot load ") + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) failLoad(std::string("cannot load ") + path + ": not a regular file");
    BodyView* view = mapGuardedView();
    if (view == nullptr) failLoad(std::string("cannot map the view: ") + std::strerror(errno));

    page->phase.store(kPhaseLoading);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        std::string why = error != nullptr ? error : "unknown reason";
        // A library the module needs was not found, or not where the host
        // may read it.
        if ((gaps & kFileAccess) == 0 && why.compare(0, std::strlen(path), path) != 0)
            why += " (a module loads only libraries from the system's library folders)";
        failLoad(std::string("cannot load ") + path + ": " + why);
    }
    const auto posiciona = reinterpret_cast<TarvoPosicionaFn>(dlsym(handle, "POSICIONA"));
    if (posiciona == nullptr)
        failLoad(std::string(path) + " lacks the entry point POSICIONA");
    const auto acaorobo = reinterpret_cast<TarvoAcaoroboFn>(dlsym(handle, "ACAOROBO"));
    if (acaorobo == nullptr)
        failLoad(std::string(path) + " lacks the entry point ACAOROBO");

    page->phase.store(kPhaseStarting);
    gaps |= installDecisionFilter(details);

    copyMessage(details);
    page->sandboxGaps.store(gaps);
    page->phase.store(kPhaseWaiting);
    page->state.store(kReady);
    publishAnswer(kReadySequence);

    uint32_t done = kReadySequence;
    for (;;) {
        const uint32_t sequence = waitForRequest(done);
        const int32_t op = page->op;
        if (op == kOpPlace) {
            const int16_t kind = page->kind;
            page->phase.store(kPhasePosiciona);
            for (int16_t n = 1; n <= 3; ++n) {
                int16_t* p = page->placements[n - 1];
                int16_t x = p[0], y = p[1], heading = p[2];
                page->robot.store(n);
                posiciona(n, kind, &x, &y, &heading);
                p[0] = x;
                p[1] = y;
                p[2] = heading;
            }
        } else if (op == kOpDecide) {
            std::memcpy(view, page->view, TARVO_WORLD_VIEW_BYTES);
            int16_t action = page->triple[0], speed = page->triple[1], turn = page->triple[2];
            page->phase.store(kPhaseAcaorobo);
            for (int16_t n = 1; n <= 3; ++n) {
                page->robot.store(n);
                acaorobo(n, view, &action, &speed, &turn);
                int16_t* a = page->answers[n - 1];
                a[0] = action;
                a[1] = speed;
                a[2] = turn;
            }
        } else {
            std::fflush(nullptr);
            quit(0);
        }
        page->phase.store(kPhaseWaiting);
        publishAnswer(sequence);
        done = sequence;
    }
}
