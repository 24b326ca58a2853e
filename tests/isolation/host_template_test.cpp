// Hosts forked from a template host: each starts as fresh as a host started
// alone, is no child of the process that asked for it, and goes with it.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "isolation/host_template.h"
#include "isolation/isolated_team.h"
#include "loader/module_file.h"
#include "simulation/world.h"
#include "tests/isolation/paired_decision.h"

namespace tarvo {
namespace {

const std::string kRemembers = std::string(HOSTILE_MODULES_DIR) + "/libhostile_remembers_calls.so";

// Whether `pid` has ended: gone, or a zombie that whoever inherited it has
// not reaped yet.
bool ended(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

// Until `pid` has ended, or some seconds have passed (only a fault takes
// that long): whether it ended.
bool goneInTime(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct Templated {
    ModuleFile file;
    std::unique_ptr<HostTemplate> host;
    Templated() {
        std::string error;
        EXPECT_TRUE(file.open("the test module", kRemembers, error)) << error;
        host = HostTemplate::start(SHIPPED_HOST_PATH, kRemembers, file.fd(), error);
        EXPECT_NE(host, nullptr) << error;
    }
};

TEST(HostTemplateTest, EachMatchsHostStartsWithNothingOfTheLastOne) {
    Templated t;
    ASSERT_NE(t.host, nullptr);
    IsolationSettings settings;
    settings.hostPath = SHIPPED_HOST_PATH;
    const World world = makeInitialWorld();
    pid_t earlier = -1;
    for (int match = 0; match < 3; ++match) {
        SCOPED_TRACE(match);
        IsolatedTeam team(1, kRemembers, settings, t.file.fd());
        ASSERT_TRUE(team.awaitReady()) << team.failure();
        EXPECT_EQ(team.sandboxGaps(), "");
        // Within a match the module's count goes on; a new match's host
        // starts it at 0 again.
        for (int restart = 0; restart < 2; ++restart) {
            TeamPlacements robots{};
            team.place(world, PLACE_KICKOFF, robots);
            ASSERT_FALSE(team.failed()) << team.failure();
            for (int n = 0; n < 3; ++n) EXPECT_EQ(robots[n].heading, 3 * restart + n);
        }
        // The template's child, not this process's: a host started alone
        // would be reaped here.
        const pid_t pid = team.hostPid();
        ASSERT_GT(pid, 0);
        EXPECT_NE(pid, earlier);
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        earlier = pid;
    }
    EXPECT_TRUE(goneInTime(earlier));
}

TEST(HostTemplateTest, SleepingHostsFromTemplatesKeepToTheSimulatorsProcessor) {
    // Not this process's children, but placed all the same.
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing to keep to";
    Templated a, b;
    ASSERT_NE(a.host, nullptr);
    ASSERT_NE(b.host, nullptr);
    IsolationSettings settings;
    settings.hostPath = SHIPPED_HOST_PATH;
    settings.spin = MatchShare::Mode::Never;
    {
        IsolatedTeam one(1, kRemembers, settings, a.file.fd());
        IsolatedTeam two(2, kRemembers, settings, b.file.fd());
        test::decideAlongside(one, two);
        ASSERT_FALSE(one.failed()) << one.failure();
        cpu_set_t simulator, host;
        ASSERT_EQ(sched_getaffinity(0, sizeof simulator, &simulator), 0);
        EXPECT_EQ(CPU_COUNT(&simulator), 1);
        for (const pid_t pid : {one.hostPid(), two.hostPid()}) {
            ASSERT_EQ(sched_getaffinity(pid, sizeof host, &host), 0);
            EXPECT_TRUE(CPU_EQUAL(&host, &simulator)) << "host " << pid;
        }
    }
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, &all));
}

TEST(HostTemplateTest, AHostGoesWithTheProcessThatAskedForIt) {
    Templated t;
    ASSERT_NE(t.host, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t asker = fork();
    ASSERT_GE(asker, 0);
    if (asker == 0) {
        // A match process that dies with its host running: no destructor
        // says goodbye.
        IsolationSettings settings;
        settings.hostPath = SHIPPED_HOST_PATH;
        auto* team = new IsolatedTeam(1, kRemembers, settings, t.file.fd());
        const pid_t pid = team->awaitReady() ? team->hostPid() : -1;
        (void)!write(fds[1], &pid, sizeof pid);
        _exit(0);
    }
    close(fds[1]);
    pid_t host = -1;
    ASSERT_EQ(read(fds[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
    close(fds[0]);
    ASSERT_GT(host, 0);
    ASSERT_EQ(waitpid(asker, nullptr, 0), asker);
    EXPECT_TRUE(goneInTime(host));
}

TEST(HostTemplateTest, ATemplateTakesItsHostsWithIt) {
    Templated t;
    ASSERT_NE(t.host, nullptr);
    IsolationSettings settings;
    settings.hostPath = SHIPPED_HOST_PATH;
    IsolatedTeam team(1, kRemembers, settings, t.file.fd());
    ASSERT_TRUE(team.awaitReady()) << team.failure();
    const pid_t pid = team.hostPid();
    t.host.reset();
    EXPECT_TRUE(goneInTime(pid));
    // The team learns that its host is gone as of a host that was killed.
    TeamPlacements robots{};
    team.place(makeInitialWorld(), PLACE_KICKOFF, robots);
    EXPECT_TRUE(team.failed());
    EXPECT_NE(team.failure().find("SIGKILL"), std::string::npos) << team.failure();
}

}  // namespace
}  // namespace tarvo
