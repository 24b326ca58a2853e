// How a front end plays the two teams' strategy modules: which files, bound
// into the process or each in a sandboxed module host of its own, and with
// which limits. The desktop program, tarvo-match and the Python package all
// set their teams up here, so that they agree on the shipped modules' paths,
// the label a module is known by (in reports and in a record's header), a
// host's CPU-time limit, what a sandbox the kernel refuses in part means,
// and that both hosts of a match start before either is waited for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isolation/isolated_team.h"
#include "loader/module_file.h"
#include "loader/module_loader.h"
#include "simulation/match_constants.h"
#include "simulation/teams.h"

namespace tarvo {

// The shipped module a team plays when none is given: "ZORVIK1" or "ZORVIK2".
const char* shippedModuleName(int team);

// The length of a match that ends when its player says, not after a number
// of ticks (the desktop's).
constexpr int64_t kNoSetLength = -1;

// A module host's CPU-time limit in seconds for matches of `ticks` running
// ticks: the kernel's backstop behind the host's own limits (see
// hostCpuBackstopSeconds); 0 (none) for matches of no set length.
int64_t hostCpuSeconds(int64_t ticks, int64_t budgetMs);

// The legend's short form of a module label: without "lib" and ".so"
// ("libMYBOT.so" is MYBOT).
std::string shortModuleName(const std::string& label);

struct TeamSetup {
    std::string given[2];    // team 1's and team 2's module files as given; empty: the shipped one
    bool inProcess = false;  // bind both modules into this process (trusted modules only)
    int64_t budgetMs = kDefaultBudgetMs;        // processor time a team's call may take
    int64_t hardLimitMs = kDefaultHardLimitMs;  // past this the host is killed and the team forfeits
    int64_t overrunPercent = IsolationSettings{}.overrunPercent;  // see IsolationSettings
    int64_t wallFactor = IsolationSettings{}.wallFactor;          // see IsolationSettings
    bool requireSandbox = false;  // a sandbox part the kernel refuses is an error, not a notice
    // Where the shipped modules and the module host are; empty: beside the
    // running executable.
    std::string shippedDir;
    // The teams' sealed copies (see openModules), kept by the caller for as
    // long as this setup is used; null: each binding and host opens the file
    // at the path afresh.
    const ModuleFile* files[2] = {nullptr, nullptr};

    // Opens both teams' module files once into sealed copies, for a batch
    // that hashes and plays each module from one content; false with a
    // one-line error. Point `files` at them to play from them.
    bool openModules(ModuleFile (&opened)[2], std::string& error) const;
    // Team `team`'s sealed copy's descriptor, or -1.
    int moduleFd(int team) const {
        const ModuleFile* f = files[team == 1 ? 0 : 1];
        return f != nullptr ? f->fd() : -1;
    }

    // The module file team `team` (1 or 2) plays.
    std::string modulePath(int team) const;
    // The label team `team`'s module is known by: the shipped module's name,
    // or the file's name without its folder ("libMYBOT.so").
    std::string moduleLabel(int team) const;
    // A module host's settings for matches of `ticks` running ticks (or
    // kNoSetLength); the host starts and is waited for in one step.
    IsolationSettings hostSettings(int64_t ticks) const;
    // Binds both modules into this process; false with the loader's one line.
    bool bindInProcess(BoundModules& modules, std::string& error) const;
    // Before any match, with the modules isolated: loads each once in a
    // quiet host of its own (both at once) and judges its sandbox. False with
    // a one-line error when a module cannot be loaded or, with
    // requireSandbox, its sandbox is incomplete; notices gets the lines to
    // say of a sandbox played on without, each once a process.
    bool checkHosted(int64_t ticks, std::string& error, std::vector<std::string>& notices) const;
};

// What a host that has loaded its module (or failed to) means for play.
struct HostVerdict {
    bool ok = true;
    std::string error;  // when !ok: the module cannot be loaded, or its sandbox is required and incomplete
    std::string
        notice;  // when ok and the sandbox is incomplete: the line to say, empty once said in this process
};
HostVerdict judgeHost(const IsolatedTeam& host, bool requireSandbox);

// The module host of a team type that lives in one: the team itself, or the
// one a restartable team plays in now.
inline IsolatedTeam& hostOf(IsolatedTeam& team) { return team; }
inline IsolatedTeam& hostOf(RestartableTeam& team) { return team.current(); }

// Both teams of a match, each module in a host of its own (IsolatedTeam, or
// RestartableTeam for a program that plays match after match). Both hosts
// are started before either is waited for, so the two modules load at the
// same time.
template <class HostedTeam>
class HostedTeams {
public:
    // fd1 and fd2: the modules' sealed copies, or -1 (see IsolatedTeam).
    HostedTeams(const std::string& path1, const std::string& path2, IsolationSettings settings, int fd1 = -1,
                int fd2 = -1)
        : one_(1, path1, startOnly(settings), fd1), two_(2, path2, startOnly(settings), fd2) {
        // Each team's answer time is its own, whichever is read first (and,
        // for restartable teams, after either plays in a fresh host).
        one_.watchAlongside(two_);
        hostOf(one_).awaitReady();
        hostOf(two_).awaitReady();
    }
    HostedTeams(const TeamSetup& setup, int64_t ticks)
        : HostedTeams(setup.modulePath(1), setup.modulePath(2), setup.hostSettings(ticks), setup.moduleFd(1),
                      setup.moduleFd(2)) {}

    HostedTeam& team(int team) { return team == 1 ? one_ : two_; }
    Teams teams() { return {&one_, &two_}; }

private:
    static IsolationSettings startOnly(IsolationSettings s) {
        s.startOnly = true;
        return s;
    }
    HostedTeam one_;
    HostedTeam two_;
};

}  // namespace tarvo
