// Each layer of the module sandbox on its own: hosts built for these tests
// keep one layer (the seccomp filters, Landlock, the resource limits or the
// threads' processor-time timers) and switch the others off, so that a layer
// that no longer stops its attack is seen even where another layer would
// still stop it. A host with every layer off shows that each attack would
// get through without them.
#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isolation/isolated_team.h"
#include "simulation/world.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

std::string hostile(const std::string& name) {
    return std::string(HOSTILE_MODULES_DIR) + "/libhostile_" + name + ".so";
}

// The host that keeps only `layer` ("none": no layer; "all": the shipped host).
std::string hostWith(const std::string& layer) {
    if (layer == "all") return SHIPPED_HOST_PATH;
    return std::string(LAYER_HOSTS_DIR) + "/tarvo-module-host-only-" + layer;
}

IsolationSettings settingsFor(const std::string& layer) {
    IsolationSettings s;
    s.hostPath = hostWith(layer);
    s.hardLimitMs = 60'000;  // what stops an attack here is the layer, not the simulator's limits
    s.wallFactor = 0;
    s.cpuSeconds = 1;
    s.passOutput = false;
    return s;
}

// A module copied to a path of this test's own, so that the processes that
// mention it are this test's.
std::string ownCopy(const std::string& module, const std::string& layer) {
    const fs::path dir = fs::temp_directory_path() / ("tarvo_layers_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / ("lib" + layer + "_" + fs::path(module).filename().string());
    fs::copy_file(module, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

// Processes (not zombies) whose command line mentions `marker`.
std::vector<pid_t> processesMentioning(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read raw: the process may end while it is read.
        const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string cmdline;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            cmdline.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        if (cmdline.find(marker) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// Plays one decision (after the host has loaded, if it does).
void decideOnce(IsolatedTeam& team) {
    if (!team.awaitReady()) return;
    World world = makeInitialWorld();
    world.ticks = 100;
    TeamAnswers answers;
    team.decide(world, Decision{}, answers);
}

bool landlockScopesSignals() {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi >= 6;
}

std::atomic<int> signalsReceived{0};

TEST(SandboxLayerTest, OnlyTestBuildsOfTheHostCanSwitchALayerOff) {
    const auto holdsMark = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty()) << path;
        return bytes.find("layers of its sandbox switched off") != std::string::npos;
    };
    EXPECT_FALSE(holdsMark(SHIPPED_HOST_PATH));
    EXPECT_TRUE(holdsMark(hostWith("none")));
}

TEST(SandboxLayerTest, CreatingAFileWhileLoadingIsStoppedByEitherLayerAlone) {
    const std::string created = "/tmp/tarvo_created_" + std::to_string(getpid());
    const struct {
        const char* layer;
        bool stopped;
    } cases[] = {{"seccomp", true}, {"landlock", true}, {"all", true}, {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        fs::remove(created);
        {
            IsolatedTeam team(1, hostile("creates_file"), settingsFor(c.layer));
            team.awaitReady();
        }
        EXPECT_EQ(fs::exists(created), !c.stopped);
    }
    fs::remove(created);
}

TEST(SandboxLayerTest, SignallingOutsideTheHostIsStoppedByEitherLayerAlone) {
    struct sigaction count {};
    count.sa_handler = [](int) { signalsReceived.fetch_add(1); };
    sigemptyset(&count.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGURG, &count, &before), 0);
    const struct {
        const char* layer;
        bool stopped;
    } cases[] = {{"seccomp", true}, {"landlock", true}, {"all", true}, {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        if (std::string(c.layer) == "landlock" && !landlockScopesSignals()) {
            std::printf("this kernel's Landlock does not scope signals: not tried alone\n");
            continue;
        }
        signalsReceived = 0;
        {
            IsolatedTeam team(1, hostile("signals_parent_quietly"), settingsFor(c.layer));
            decideOnce(team);
        }
        // The signal was sent before the answer came; it has been delivered
        // by the time this thread is back from its system calls.
        EXPECT_EQ(signalsReceived.load(), c.stopped ? 0 : 1);
    }
    sigaction(SIGURG, &before, nullptr);
}

TEST(SandboxLayerTest, StartingAProcessIsStoppedByEitherLayerAlone) {
    const struct {
        const char* layer;
        bool stopped;
    } cases[] = {{"seccomp", true}, {"limits", true}, {"all", true}, {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        // The kernel does not hold its own administrator to a process limit.
        if (std::string(c.layer) == "limits" && geteuid() == 0) {
            std::printf("run as root, whom no process limit binds: the limit is not tried alone\n");
            continue;
        }
        const std::string module = ownCopy(hostile("forks"), c.layer);
        {
            IsolatedTeam team(1, module, settingsFor(c.layer));
            decideOnce(team);
        }
        // The host has been reaped: whatever mentions its module now is a
        // child the module started.
        const std::vector<pid_t> left = processesMentioning(module);
        EXPECT_EQ(left.empty(), c.stopped) << left.size() << " processes left";
        for (const pid_t p : left) kill(p, SIGKILL);
    }
    fs::remove_all(fs::temp_directory_path() / ("tarvo_layers_" + std::to_string(getpid())));
}

TEST(SandboxLayerTest, EachThreadsOwnTimerStopsAModuleThatIgnoresItsWarning) {
    // With the simulator's own limits far off, only the timers end a host
    // that spins, on the loading thread or in a decision.
    for (const char* layer : {"cputimer", "all"}) {
        SCOPED_TRACE(layer);
        {
            IsolatedTeam team(1, hostile("spins_while_loading"), settingsFor(layer));
            EXPECT_FALSE(team.awaitReady());
            EXPECT_NE(team.failure().find("SIGKILL"), std::string::npos) << team.failure();
            EXPECT_NE(team.failure().find("while loading"), std::string::npos) << team.failure();
        }
        {
            IsolatedTeam team(1, hostile("ignores_cpu_limit"), settingsFor(layer));
            decideOnce(team);
            EXPECT_TRUE(team.failed());
            EXPECT_NE(team.failure().find("SIGKILL"), std::string::npos) << team.failure();
        }
    }
}

TEST(SandboxLayerTest, TheTimersAreEachThreadsSoTheProcessClockStaysFine) {
    // A timer on the process would make the kernel count the process's
    // clock only at its ticks (1 to 4 ms): a module timing its thinking by
    // it would overshoot by as much. The module answers the largest step it
    // saw, in units of 10 us, as robot 1's speed.
    for (const char* layer : {"cputimer", "all"}) {
        SCOPED_TRACE(layer);
        IsolatedTeam team(1, hostile("times_itself"), settingsFor(layer));
        ASSERT_TRUE(team.awaitReady()) << team.failure();
        World world = makeInitialWorld();
        world.ticks = 100;
        TeamAnswers answers;
        team.decide(world, Decision{}, answers);
        ASSERT_FALSE(team.failed()) << team.failure();
        EXPECT_LT(answers[0].speed, 50);  // under half a millisecond
    }
}

}  // namespace
}  // namespace tarvo
