// tarvo-module-host: plays one team's strategy module in a process of its own.
//
// Started by the simulator (never by hand) as
//   tarvo-module-host MODULE PARENT_PID CPU_SECONDS ADDRESS_SPACE_MB [4]
// with the shared page on descriptor 3, /dev/null on 0, and stdout and stderr
// on a pipe that the simulator passes on with the team's name. It loads the
// module, closes itself in, reports on the page and then answers one request
// at a time until the simulator tells it to quit or goes away.
//
// Or, for a batch of matches, as a template host (see host_page.h):
//   tarvo-module-host MODULE PARENT_PID --template
// with the module's sealed copy on descriptor 4 and its requests on 3. It
// does once what every host would do before loading its module (the loader's
// work on the host itself, compiling the filters, reading the library
// folders) and forks a host for each request, which starts from there: it
// has never seen a module, and nothing of one match reaches the next.
//
// The module is loaded on a thread of its own, under the loading filter
// only, while the main thread is already under the decision filter: the
// module's constructors run nowhere else. The main thread reports the module
// ready once the loading thread has ended, and answers every request itself,
// so whatever a constructor writes on the page, each answer comes from under
// the decision filter. (The simulator checks that the loading thread is gone
// before it believes a report.)
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "isolation/channel.h"
#include "isolation/descriptor_passing.h"
#include "isolation/host_page.h"
#include "isolation/landlock.h"
#include "isolation/sandbox.h"
#include "loader/debug_codec.h"
#include "loader/host_debug.h"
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
using tarvo::receiveWithFds;
using tarvo::sendWithFds;

Page* page = nullptr;

// The sandbox's layers: the two seccomp filters, Landlock (files and
// signals), the resource limits and each thread's processor-time timer. Every
// layer is always on. The module tests build copies of this host that keep
// one layer alone (TARVO_HOST_ONLY_LAYER, "none" for none), to show that
// each stops its attacks by itself; the shipped host is built without it,
// so the switch is not in it at all, and a test checks that the mark below
// is not either.
enum class Layer { Seccomp, Landlock, Limits, CpuTimer };

#ifdef TARVO_HOST_ONLY_LAYER
[[gnu::used]] const char kTestHostMark[] = "a module host for tests: layers of its sandbox switched off";
constexpr bool layerOn(Layer layer) {
    constexpr std::string_view only = TARVO_HOST_ONLY_LAYER;
    switch (layer) {
        case Layer::Seccomp:
            return only == "seccomp";
        case Layer::Landlock:
            return only == "landlock";
        case Layer::Limits:
            return only == "limits";
        case Layer::CpuTimer:
            return only == "cputimer";
    }
    return false;
}
#else
constexpr bool layerOn(Layer) { return true; }
#endif

// How long the host spins for the next request before it sleeps: requests of
// a running match come some ten microseconds apart, and a futex wake-up
// takes longer than that. Past kSpinNs it gives the processor away at each
// look (to the simulator, on a busy machine).
constexpr int64_t kSpinNs = 10'000;
constexpr int64_t kYieldNs = 200'000;

struct Arguments {
    const char* modulePath = nullptr;  // what the loader opens
    const char* shownPath = nullptr;   // what messages name the module by
    bool sealedCopy = false;           // the module is the copy on kHostModuleFd
    pid_t parent = 0;
    uint64_t cpuSeconds = 0;
    uint64_t addressSpaceMb = 0;
};

// What the loading thread leaves for the main thread.
struct Loaded {
    const char* path = nullptr;
    const char* shownPath = nullptr;
    bool sealedCopy = false;
    uint64_t cpuSeconds = 0;  // the processor time the loading thread may use
    uint32_t gaps = 0;
    std::string details;
    bool prepared = false;      // its timer, no new privileges and Landlock are in
    bool closedIn = false;      // started with no new privileges and Landlock in
    bool filterShared = false;  // the main thread installed the loading filter for it
    std::string error;          // set when the module cannot be played
    TarvoPosicionaFn posiciona = nullptr;
    TarvoAcaoroboFn acaorobo = nullptr;
};

[[noreturn]] void quit(int status) {
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

void copyMessage(const std::string& text) {
    const std::size_t n = std::min(text.size(), kMessageBytes - 1);
    std::memcpy(page->message, text.data(), n);
    page->message[n] = '\0';
}

Channel answers() { return Channel(page->answer, page->simulatorSleeping); }
Channel requests() { return Channel(page->request, page->hostSleeping); }

[[noreturn]] void failLoad(const std::string& why) {
    copyMessage(why);
    page->state.store(kLoadFailed);
    answers().post(kReadySequence);
    quit(kExitLoadFailed);
}

void addDetail(std::string& details, const std::string& more) {
    if (more.empty()) return;
    if (!details.empty()) details += "; ";
    details += more;
}

// The command line, the page on descriptor 3, every other descriptor closed.
Arguments startUp(int argc, char** argv, uint32_t& gaps, std::string& details) {
    // Go when the simulator goes, even if it is killed outright.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        gaps |= kDeathSignal;
        details = "death signal (" + std::string(std::strerror(errno)) + ")";
    }
    if (argc != 5 && !(argc == 6 && std::atoi(argv[5]) == kHostModuleFd)) {
        std::fputs("tarvo-module-host: started by the simulator only\n", stderr);
        quit(kExitBadStart);
    }
    Arguments args;
    // A module named without a folder is the file in the current folder, as
    // the runner's own loader takes it: dlopen would search the library path.
    static std::string modulePath;
    modulePath = std::strchr(argv[1], '/') != nullptr ? argv[1] : std::string("./") + argv[1];
    args.shownPath = modulePath.c_str();
    // Handed a sealed copy, the host loads that and never opens the file at
    // the path, which may hold something else by now.
    static std::string copyPath;
    args.sealedCopy = argc == 6;
    if (args.sealedCopy) copyPath = "/proc/self/fd/" + std::to_string(kHostModuleFd);
    args.modulePath = args.sealedCopy ? copyPath.c_str() : modulePath.c_str();
    args.parent = static_cast<pid_t>(std::atoll(argv[2]));
    args.cpuSeconds = std::strtoull(argv[3], nullptr, 10);
    args.addressSpaceMb = std::strtoull(argv[4], nullptr, 10);
    if (getppid() != args.parent) quit(kExitBadStart);  // the simulator is already gone

    void* shared = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (shared == MAP_FAILED) {
        std::fputs("tarvo-module-host: no shared page on descriptor 3\n", stderr);
        quit(kExitBadStart);
    }
    page = static_cast<Page*>(shared);
    // Nothing but stdin, stdout and stderr stays open: the module reaches no
    // pipe, file or socket of the simulator's. Its own sealed copy stays
    // until the loader has mapped it.
    const unsigned keep = args.sealedCopy ? kHostModuleFd : 3u;
    close(3);
    if (syscall(SYS_close_range, keep + 1, ~0u, 0u) != 0) {
        for (unsigned fd = keep + 1; fd < 1024; ++fd) close(static_cast<int>(fd));
        if (fcntl(static_cast<int>(keep) + 1, F_GETFD) != -1 || fcntl(3, F_GETFD) != -1) {
            gaps |= kClosingDescriptors;
            addDetail(details, "closing descriptors");
        }
    }
    page->phase.store(kPhaseStarting);
    page->refusedCall.store(-1);
    return args;
}

// Line-buffered stdout with a buffer of its own, so that printing never
// needs to look at the descriptor after the sandbox is closed; the time zone
// read while its file can still be read (localtime would open it on first use).
// One malloc arena: the loading thread allocates from the main thread's
// (which waits for it meanwhile) instead of reserving and trimming an arena
// of its own, four calls and a heap's worth of first touches a host.
void prepareTheCLibrary() {
    static char stdoutBuffer[4096];
    std::setvbuf(stdout, stdoutBuffer, _IOLBF, sizeof stdoutBuffer);
    tzset();
    mallopt(M_ARENA_MAX, 1);
}

// What every thread of the host gets: the process-wide limits and the
// refused-call report; and the main thread's processor-time limit (the
// loading thread sets its own).
uint32_t limitTheProcess(const Arguments& args, std::string& details) {
    catchRefusedCalls(page);
    uint32_t gaps = layerOn(Layer::CpuTimer) ? limitThreadProcessorTime(args.cpuSeconds, details) : 0;
    SandboxLimits limits;
#ifndef TARVO_HOST_UNDER_ASAN
    // The sanitizer's shadow memory needs more address space than any limit.
    limits.addressSpaceBytes = args.addressSpaceMb << 20;
#endif
    return gaps | (layerOn(Layer::Limits) ? setResourceLimits(limits, details) : 0);
}

// No new privileges and Landlock, for the calling thread. A sealed copy
// needs no rule of its own: it is reached through its descriptor, not
// through any folder, so the file at the module's path is left unreadable.
uint32_t closeInForLoading(const char* path, bool sealedCopy, std::string& details) {
    uint32_t gaps = forbidNewPrivileges(details);
    if (layerOn(Layer::Landlock)) gaps |= restrictFileAccess(sealedCopy ? nullptr : path, details);
    return gaps;
}

// The loading thread's own limits and closing in, before the loading filter
// (the filter lets it set up none of them). A thread started after the main
// thread closed itself in has both its no new privileges and its Landlock
// domain from it.
void prepareLoadingThread(Loaded& loaded) {
    if (layerOn(Layer::CpuTimer)) loaded.gaps |= limitThreadProcessorTime(loaded.cpuSeconds, loaded.details);
    if (!loaded.closedIn) loaded.gaps |= closeInForLoading(loaded.path, loaded.sealedCopy, loaded.details);
    loaded.prepared = true;
}

// The view a module reads is a private copy at the very end of a page, with
// an unmapped page behind it: a module that writes past the view faults. A
// template host maps it once, untouched, and every host it forks has a copy
// of its own.
BodyView* guardedView = nullptr;

BodyView* mapGuardedView() {
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* area = mmap(nullptr, static_cast<std::size_t>(2 * pageSize), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(area);
    if (mprotect(base + pageSize, static_cast<std::size_t>(pageSize), PROT_NONE) != 0) return nullptr;
    return reinterpret_cast<BodyView*>(base + pageSize - TARVO_WORLD_VIEW_BYTES);
}

// The loading thread: its own sandbox for loading, the module's
// constructors, its entry points; then it ends.
void* loadModule(void* argument) {
    Loaded& loaded = *static_cast<Loaded*>(argument);
    const char* path = loaded.path;
    if (!loaded.prepared) prepareLoadingThread(loaded);
    if (layerOn(Layer::Seccomp) && !loaded.filterShared) loaded.gaps |= installLoadingFilter(loaded.details);
    forgetPreparedFileRules();  // both threads are closed in now
    struct stat st {};
    if (stat(path, &st) != 0) {
        loaded.error = std::string("cannot load ") + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        loaded.error = std::string("cannot load ") + path + ": not a regular file";
        return nullptr;
    }
    page->phase.store(kPhaseLoading);
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        std::string why = error != nullptr ? error : "unknown reason";
        // A library the module needs was not found, or not where the host
        // may read it.
        if ((loaded.gaps & kFileAccess) == 0 && why.compare(0, std::strlen(path), path) != 0)
            why += " (a module loads only libraries from the system's library folders)";
        loaded.error = std::string("cannot load ") + path + ": " + why;
        return nullptr;
    }
    // Mapped now: the copy's descriptor goes, as every other did.
    if (loaded.sealedCopy) close(kHostModuleFd);
    loaded.posiciona = reinterpret_cast<TarvoPosicionaFn>(dlsym(handle, "POSICIONA"));
    loaded.acaorobo = reinterpret_cast<TarvoAcaoroboFn>(dlsym(handle, "ACAOROBO"));
    if (loaded.posiciona == nullptr)
        loaded.error = std::string(path) + " lacks the entry point POSICIONA";
    else if (loaded.acaorobo == nullptr)
        loaded.error = std::string(path) + " lacks the entry point ACAOROBO";
    return nullptr;
}

// A loading error names the module by the path it was given by, not by the
// descriptor of its sealed copy.
std::string namingShownPath(std::string text, const Loaded& loaded) {
    if (!loaded.sealedCopy) return text;
    const std::string copy = loaded.path;
    for (std::size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at)) {
        text.replace(at, copy.size(), loaded.shownPath);
        at += std::strlen(loaded.shownPath);
    }
    return text;
}

// Starts the loading thread, which closes itself in and then waits: it must
// exist before the process may start no more threads, take the loading
// filter with the main thread, and may not load before the main thread is
// under the decision filter.
struct LoadingThread {
    pthread_t thread{};
    pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
    sem_t prepared{};
    Loaded* loaded = nullptr;
    bool started = false;
};

void* gatedLoad(void* argument) {
    auto& t = *static_cast<LoadingThread*>(argument);
    prepareLoadingThread(*t.loaded);
    sem_post(&t.prepared);
    pthread_mutex_lock(&t.gate);
    pthread_mutex_unlock(&t.gate);
    return loadModule(t.loaded);
}

// The loading thread's stack, of the default size with a guard page below
// it, mapped by a template host once (and never touched there): a forked
// host starts the thread on its own copy without mapping one.
struct ThreadStack {
    void* base = nullptr;
    std::size_t bytes = 0;
} loadingStack;

#ifndef TARVO_HOST_UNDER_ASAN
ThreadStack mapThreadStack() {
    pthread_attr_t defaults;
    std::size_t bytes = 0;
    if (pthread_getattr_default_np(&defaults) != 0) return {};
    pthread_attr_getstacksize(&defaults, &bytes);
    pthread_attr_destroy(&defaults);
    const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN) || bytes % pageSize != 0) return {};
    void* area = mmap(nullptr, bytes + pageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (area == MAP_FAILED) return {};
    if (mprotect(area, pageSize, PROT_NONE) != 0) {
        munmap(area, bytes + pageSize);
        return {};
    }
    return {static_cast<char*>(area) + pageSize, bytes};
}
#endif

void startLoadingThread(LoadingThread& t, Loaded& loaded) {
    t.loaded = &loaded;
    sem_init(&t.prepared, 0, 0);
    pthread_mutex_lock(&t.gate);
    pthread_attr_t attributes;
    const bool own = loadingStack.base != nullptr && pthread_attr_init(&attributes) == 0;
    if (own && pthread_attr_setstack(&attributes, loadingStack.base, loadingStack.bytes) == 0)
        t.started = pthread_create(&t.thread, &attributes, gatedLoad, &t) == 0;
    else
        t.started = pthread_create(&t.thread, nullptr, gatedLoad, &t) == 0;
    if (own) pthread_attr_destroy(&attributes);
}

// The loading filter, once the loading thread has closed itself in: for
// both threads at once where the kernel will (it then prepares the filter
// once), else for this one, the loading thread installing its own.
uint32_t installLoadingFilters(LoadingThread& t, std::string& details) {
    if (t.started) {
        while (sem_wait(&t.prepared) != 0 && errno == EINTR) {}
        if (installLoadingFilterOnAllThreads()) {
            t.loaded->filterShared = true;
            return 0;
        }
    }
    return installLoadingFilter(details);
}

void runLoadingThread(LoadingThread& t) {
    if (!t.started) {
        pthread_mutex_unlock(&t.gate);
        // No thread to be had: load here, closed in as this thread already
        // is (the simulator will see).
        t.loaded->prepared = t.loaded->filterShared = true;
        loadModule(t.loaded);
        return;
    }
    pthread_mutex_unlock(&t.gate);
    pthread_join(t.thread, nullptr);
}

void reportReady(uint32_t gaps, const std::string& details) {
    copyMessage(details);
    page->sandboxGaps.store(gaps);
    page->phase.store(kPhaseWaiting);
    page->state.store(kReady);
    answers().post(kReadySequence);
}

// How long the host may spin now: not at all while the simulator says the
// machine has no processor to spare for it; otherwise the most while its
// spinning pays, less each time it finds itself pushed off the processor (a
// busy machine, where the spin takes a core that another match needs).
struct Spinner {
    bool allowed = false;
    int64_t budgetNs = 0;

    SpinPolicy policy() const { return {budgetNs, kSpinNs}; }
    void allow(bool yes) {
        if (yes && !allowed) budgetNs = kYieldNs;
        if (!yes) budgetNs = 0;
        allowed = yes;
    }
    void learn(bool pushedOff) {
        if (pushedOff) {
            budgetNs /= 2;
        } else if (allowed && budgetNs < kYieldNs) {
            budgetNs += budgetNs / 8 + 1000;
        }
    }
};

uint32_t waitForRequest(uint32_t done, Spinner& spinner) {
    const Channel channel = requests();
    for (bool first = true;; first = false) {
        bool pushedOff = false;
        const uint32_t r =
            Channel(channel).wait(done, first ? spinner.policy() : SpinPolicy{}, kNoDeadline, &pushedOff);
        if (first) spinner.learn(pushedOff);
        if (r != done) return r;
    }
}

void place(TarvoPosicionaFn posiciona) {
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
}

void decide(TarvoAcaoroboFn acaorobo, BodyView* view) {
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
}

// What the module draws during a call (the host serves the debug channel's
// functions); it goes back on the page with the answer.
tarvo::DebugCollector drawing;

// Written straight onto the page, whole or counted as the simulator asked:
// it waits for the answer meanwhile. Most calls draw nothing, and then the
// length is left as it is when it already says so: a store on every call
// would pull its line over from the simulator's processor and back.
void putDrawings() {
    if (page->debugBytes != 0) page->debugBytes = 0;
    if (!drawing.end()) return;
    if (page->debugWhole == 1) {
        // The collector's budget keeps every frame within the area.
        page->debugBytes =
            static_cast<uint32_t>(tarvo::encodeDebugFrame(drawing.frame(), page->debug, kDebugAreaBytes));
        return;
    }
    const tarvo::DebugCounts c = drawing.counts();
    const auto word = [](int64_t n) { return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX)); };
    const DebugTally tally = {word(c.texts), word(c.shapes), word(c.marks), word(c.dropped), word(c.cut)};
    std::memcpy(page->debug, &tally, sizeof tally);
    page->debugBytes = sizeof tally;
}

[[noreturn]] void serve(const Loaded& loaded, BodyView* view) {
    Spinner spinner;
    uint32_t done = kReadySequence;
    for (;;) {
        // The word the last request came with (the module may have written
        // on it since, which costs only its own host's processor time).
        spinner.allow(page->hostMaySpin.load(std::memory_order_relaxed) == 1);
        const uint32_t sequence = waitForRequest(done, spinner);
        const int32_t op = page->op;
        if (op == kOpPlace) {
            drawing.begin(0, 0, true);
            tarvo::setHostDebugCollector(&drawing);
            place(loaded.posiciona);
            tarvo::setHostDebugCollector(nullptr);
            putDrawings();
        } else if (op == kOpDecide) {
            drawing.begin(0, 0, false);
            tarvo::setHostDebugCollector(&drawing);
            decide(loaded.acaorobo, view);
            tarvo::setHostDebugCollector(nullptr);
            putDrawings();
        } else {
            std::fflush(nullptr);
            quit(0);
        }
        page->phase.store(kPhaseWaiting);
        answers().post(sequence);
        done = sequence;
    }
}

// From the page mapped on: the module loaded, the sandbox closed, requests
// answered until the end.
[[noreturn]] void playModule(const Arguments& args, uint32_t gaps, std::string details) {
    BodyView* view = guardedView != nullptr ? guardedView : mapGuardedView();
    if (view == nullptr) failLoad(std::string("cannot map the view: ") + std::strerror(errno));

    Loaded loaded;
    loaded.path = args.modulePath;
    loaded.shownPath = args.shownPath;
    loaded.sealedCopy = args.sealedCopy;
    loaded.cpuSeconds = args.cpuSeconds;
    LoadingThread loader;
    // Closed in first, so that the loading thread starts so (it is no
    // different for it: the same rules, the same module).
    gaps |= closeInForLoading(args.modulePath, args.sealedCopy, details);
    loaded.closedIn = true;
    startLoadingThread(loader, loaded);  // before the process may start no more
    gaps |= limitTheProcess(args, details);
    if (layerOn(Layer::Seccomp)) gaps |= installLoadingFilters(loader, details);
    page->phase.store(kPhaseStarting);
    if (layerOn(Layer::Seccomp)) gaps |= installDecisionFilter(details);

    runLoadingThread(loader);
    if (!loaded.error.empty()) failLoad(namingShownPath(loaded.error, loaded));
    gaps |= loaded.gaps;
    addDetail(details, loaded.details);
    reportReady(gaps, details);
    serve(loaded, view);
}

// The template host: the hosts it has forked, each with its requester's
// connection, until the requester closes it.
struct Forked {
    pid_t pid = 0;
    int connection = -1;
    int pidFd = -1;
    bool endSent = false;
};

// Closes every descriptor from `from` on but those in `keep` (sorted).
void closeAllBut(unsigned from, const std::vector<int>& keep) {
    for (const int k : keep) {
        if (k < 0 || static_cast<unsigned>(k) < from) continue;
        if (static_cast<unsigned>(k) > from) syscall(SYS_close_range, from, static_cast<unsigned>(k - 1), 0u);
        from = static_cast<unsigned>(k) + 1;
    }
    syscall(SYS_close_range, from, ~0u, 0u);
}

// A forked host, before anything of its own: its page, its output, nothing
// of the template's open but its module's copy (and the file rules made
// ahead, which go once it is closed in).
[[noreturn]] void becomeHost(pid_t templatePid, const char* shownPath, const HostRequest& request,
                             const int (&fds)[kHostRequestFds], int rulesFd) {
    uint32_t gaps = 0;
    std::string details;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        gaps |= kDeathSignal;
        details = "death signal (" + std::string(std::strerror(errno)) + ")";
    }
    if (getppid() != templatePid) quit(kExitBadStart);  // the template is already gone
    void* shared = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[1], 0);
    if (shared == MAP_FAILED) quit(kExitBadStart);
    page = static_cast<Page*>(shared);
    if (dup2(fds[2], STDOUT_FILENO) < 0 || dup2(fds[2], STDERR_FILENO) < 0) quit(kExitBadStart);
    std::vector<int> keep = {kHostModuleFd, rulesFd};
    std::sort(keep.begin(), keep.end());
    closeAllBut(3, keep);
    page->phase.store(kPhaseStarting);
    page->refusedCall.store(-1);

    Arguments args;
    args.shownPath = shownPath;
    static const std::string copyPath = "/proc/self/fd/" + std::to_string(kHostModuleFd);
    args.modulePath = copyPath.c_str();
    args.sealedCopy = true;
    args.parent = templatePid;
    args.cpuSeconds = request.cpuSeconds;
    args.addressSpaceMb = request.addressSpaceMb;
    playModule(args, gaps, details);
}

// One request from the socket; false at its end (the simulator has gone).
// A malformed request is dropped, with every descriptor it brought.
bool takeRequest(const char* shownPath, int rulesFd, std::vector<Forked>& forked) {
    HostRequest request{};
    std::vector<int> given;
    int flags = 0;
    const ssize_t n =
        receiveWithFds<kHostRequestFds>(kTemplateRequestFd, &request, sizeof request, 0, given, &flags);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    const bool whole = n == static_cast<ssize_t>(sizeof request) && request.magic == kHostRequestMagic &&
                       given.size() == kHostRequestFds && (flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!whole) {
        for (const int fd : given) close(fd);
        return true;
    }
    int fds[kHostRequestFds];
    std::copy(given.begin(), given.end(), fds);
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) becomeHost(self, shownPath, request, fds, rulesFd);
    HostReply reply{pid > 0 ? pid : 0, pid > 0 ? 0 : errno};
    const int pidFd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    sendWithFds<1>(fds[0], &reply, sizeof reply, &pidFd, pidFd >= 0 ? 1 : 0);
    close(fds[1]);
    close(fds[2]);
    if (pid <= 0) {
        close(fds[0]);
        return true;
    }
    forked.push_back({pid, fds[0], pidFd, false});
    return true;
}

// A host that has ended: its status to its requester, the host itself kept
// unreaped (its id stays its own) until the requester lets go.
void reportEnd(Forked& f) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(f.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
        return;
    const int status = info.si_code == CLD_EXITED   ? (info.si_status & 0xff) << 8
                       : info.si_code == CLD_DUMPED ? (info.si_status & 0x7f) | 0x80
                                                    : info.si_status & 0x7f;
    const HostEnd end{status};
    sendWithFds<1>(f.connection, &end, sizeof end, nullptr, 0);
    f.endSent = true;
}

void release(Forked& f) {
    kill(f.pid, SIGKILL);
    while (waitpid(f.pid, nullptr, 0) < 0 && errno == EINTR) {}
    close(f.connection);
    if (f.pidFd >= 0) close(f.pidFd);
}

[[noreturn]] void runTemplate(const char* shownPath, pid_t parent) {
    // Go when the simulator goes, the hosts forked from here with it (their
    // death signal): when its process ends, seen on a pidfd, not when the
    // thread that started the template does, which a death signal would
    // follow; by the death signal where the kernel has no pidfds.
    const int parentFd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (parentFd < 0) prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != parent) quit(kExitBadStart);
    std::vector<int> own = {kTemplateRequestFd, kHostModuleFd, parentFd};
    std::sort(own.begin(), own.end());
    closeAllBut(3, own);
    prepareTheCLibrary();
    prepareSandboxAhead();
    guardedView = mapGuardedView();
#ifndef TARVO_HOST_UNDER_ASAN
    // (The sanitizer keeps its own books of thread stacks.)
    loadingStack = mapThreadStack();
#endif
    const int rulesFd = preparedFileRulesFd();
    // What compiling the filters left free goes back: every fork copies the
    // tables of the pages still mapped, and each host would copy a page the
    // moment it writes on one.
    malloc_trim(0);
    std::vector<Forked> forked;
    std::vector<pollfd> polls;
    for (;;) {
        polls.assign(1, pollfd{kTemplateRequestFd, POLLIN, 0});
        polls.push_back({parentFd, POLLIN, 0});
        for (const Forked& f : forked) {
            polls.push_back({f.connection, POLLIN, 0});
            polls.push_back({f.endSent ? -1 : f.pidFd, POLLIN, 0});
        }
        // A host without a pidfd (an old kernel) is looked at now and then.
        const bool look = std::any_of(forked.begin(), forked.end(),
                                      [](const Forked& f) { return !f.endSent && f.pidFd < 0; });
        if (poll(polls.data(), polls.size(), look ? 10 : -1) < 0 && errno != EINTR) break;
        for (std::size_t i = forked.size(); i-- > 0;) {
            Forked& f = forked[i];
            if (!f.endSent && (polls[3 + 2 * i].revents != 0 || f.pidFd < 0)) reportEnd(f);
            // Anything on the connection is its end: the requester only closes it.
            if (polls[2 + 2 * i].revents != 0) {
                release(f);
                forked.erase(forked.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (parentFd >= 0 && polls[1].revents != 0) break;
        if (polls[0].revents != 0 && !takeRequest(shownPath, rulesFd, forked)) break;
    }
    for (Forked& f : forked) release(f);
    quit(0);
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
extern "C" __attribute__((visibility("default"))) int tarvo_host_sides(int32_t* playing, int32_t* own) {
    if (page == nullptr || page->sidesKnown != 1 || playing == nullptr || own == nullptr) return 0;
    *playing = page->playingSide;
    *own = page->ownSide;
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[3], "--template") == 0) {
        static std::string shownPath;
        shownPath = std::strchr(argv[1], '/') != nullptr ? argv[1] : std::string("./") + argv[1];
        runTemplate(shownPath.c_str(), static_cast<pid_t>(std::atoll(argv[2])));
    }
    uint32_t gaps = 0;
    std::string details;
    const Arguments args = startUp(argc, argv, gaps, details);
    prepareTheCLibrary();
    playModule(args, gaps, details);
}
