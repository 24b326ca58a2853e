// A team whose strategy module plays in a module host of its own: a separate,
// sandboxed process started with exec, so that it shares nothing of the
// simulator's memory. Each restart and each decision cycle is one round trip
// through a shared page (the three robots of a team see the same snapshot).
//
// A call is late when its host spent more processor time on it than the
// budget: processor time, not wall time, so that a busy machine or the
// other team's slowness never makes an answer late. A late answer is thrown
// away as if the module had written nothing and is counted as an overrun.
// A host that crashes, exits, breaks its sandbox, has not answered by the
// hard limit (wall time from when the request was posted), uses more
// processor time than its calls allow, keeps a processor busy between calls,
// overruns too often or takes too much wall time for the match time played
// is killed, and the team fails for good: failed() turns true and failure()
// names the team, the module, the tick and what happened. Whatever the module
// prints comes out on the simulator's stderr, each line headed with the
// team's name, up to a cap per match.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "isolation/host_template.h"
#include "isolation/machine_share.h"
#include "isolation/output_lines.h"
#include "simulation/match_constants.h"
#include "simulation/teams.h"

namespace tarvo {

namespace host {
struct Page;
}

struct IsolationSettings {
    int64_t budgetMs = kDefaultBudgetMs;  // processor time a team's call may take
    int64_t hardLimitMs =
        kDefaultHardLimitMs;  // wall time; past this the host is killed and the team forfeits
    int64_t cpuSeconds = 0;   // the processor time each thread of the host may use, a backstop; 0: none
    // A team that overruns in more than this share of its calls, once it has
    // made overrunMinCalls, forfeits; 100: never.
    int64_t overrunPercent = 50;
    int64_t overrunMinCalls = 100;
    // A team whose calls have taken more wall time than this multiple of the
    // match time played, and wallGraceMs more, forfeits; 0: no bound.
    int64_t wallFactor = 10;
    int64_t wallGraceMs = 10'000;
    int64_t addressSpaceMb = 1024;
    int64_t stderrCapBytes = 16 * 1024;  // module output passed on per team and match
    bool passOutput = true;              // false: what the module prints is dropped
    bool startOnly = false;              // the constructor starts the host; awaitReady() waits for it
    // Whether the host spins briefly for the next request before it sleeps:
    // faster while there are spare processors, slower once every one is
    // busy. Judged (see MatchShare) by the load as the match goes, for
    // machineJobs matches at once on this machine.
    MatchShare::Mode spin = MatchShare::Mode::Judged;
    int64_t machineJobs = 1;
    std::string hostPath;  // empty: tarvo-module-host beside the running executable
};

class IsolatedTeam : public Team {
public:
    // Starts the host for team `team` (1 or 2) and waits until the module is
    // loaded (or has failed to load). `modulePath` is the file, as it names
    // it in messages. With `moduleFd` (a sealed copy of the module, see
    // loader/module_file.h, kept open by the caller while the host starts)
    // the host loads that copy, never the file at the path.
    IsolatedTeam(int team, std::string modulePath, const IsolationSettings& settings, int moduleFd = -1);
    ~IsolatedTeam() override;
    IsolatedTeam(const IsolatedTeam&) = delete;
    IsolatedTeam& operator=(const IsolatedTeam&) = delete;

    // Waits until the module is loaded (or has failed to); false when the
    // team cannot play. Called by the first place() or decide() if not before;
    // the accessors below say what happened once it has returned.
    bool awaitReady();

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;
    void decisionDue(const World& world, const Decision& previous) override;
    bool failed() const override { return failed_; }
    std::string failure() const override { return failure_; }
    int64_t overruns() const override { return overruns_; }

    // The module could not be loaded at all (missing, not a module, lacks an
    // entry point): a fault of the command line rather than of a match.
    bool loadRefused() const { return loadRefused_; }
    // The loader's words when loadRefused(), one line.
    const std::string& loadError() const { return loadError_; }
    // The parts of the sandbox the kernel refused, in a few words; empty
    // when the sandbox is complete.
    const std::string& sandboxGaps() const { return sandboxGaps_; }

    // When the failure happened (monotonic ns), to tell which of two teams
    // failing in one tick failed first; 0 before a failure.
    int64_t failedAtNs() const override { return failedAtNs_; }

    // While this team waits for its answer it also watches `other` (the
    // other team of the match), so that the other's answer time is its own
    // however late the simulator comes to read it. Both ways, once. This
    // team's host then takes the other's share of the machine: the two
    // hosts spin, or keep to the match's processor, together.
    void watchAlongside(IsolatedTeam& other);
    // Whether the host may spin while it waits for the next request, as
    // judged last.
    bool hostSpins() const { return share_ != nullptr && share_->hostsSpin(); }

    // "team 1 (module path)".
    std::string label() const;
    // The host's process id; -1 before it starts (or when none was started).
    pid_t hostPid() const { return pid_; }
    // A new match begins with the same host: its output cap starts afresh.
    void newMatch() { output_.restart(); }

private:
    enum class Wait { Answered, Late, Dead, HardLimit, Charged };

    void start();
    int createPage(std::string& why);
    bool createOutputPipe(int& writeEnd, std::string& why);
    bool spawnHost(const std::string& hostPath, int pageFd, int outputWrite, std::string& why);
    // The host forked from the template of this module, if a batch started one.
    HostRequestResult hostFromTemplate(const std::string& hostPath, int pageFd, int outputWrite,
                                       std::string& why);
    void hostStarted(pid_t pid);
    bool hostIsReady(std::string& why);
    void readSandboxGaps();
    // A request is posted, then its answer waited for.
    void post(int32_t op, const World& world);
    Wait await(const World& world);
    Wait roundTrip(int32_t op, const World& world) {
        post(op, world);
        return await(world);
    }
    void postDecision(const World& world, const Decision& previous);
    Wait waitForAnswer(uint32_t sequence, int64_t deadlineNs);
    // Looks at this team's answer and host on behalf of the other team's wait.
    void watchFromOutside(int64_t now);
    // The host's processor time so far, ns.
    int64_t hostCpuNs() const;
    Wait judgeCall(const World& world);
    void handleFailure(Wait wait, int64_t tick);
    bool hostExited(int& status);
    void fail(const std::string& what, int64_t tick);
    // The module cannot be loaded (a command-line fault, not a forfeit).
    void refuseLoad(const std::string& why);
    // Before a request: asks the host for the drawings whole or only counted,
    // as the debug channel's collector in view wants them.
    void askDrawings();
    // After an answer: hands what the module drew in that call to the debug
    // channel's collector of this call, if one is open.
    void takeDrawings(const World& world);
    std::string phaseText() const;
    std::string describeDeath(int status) const;
    void stopHost();
    void drainOutput(bool final);

    int team_;
    std::string modulePath_;
    int moduleFd_;
    IsolationSettings settings_;
    host::Page* page_ = nullptr;
    pid_t pid_ = -1;
    // A host forked from a template: not this process's child, so signalled,
    // waited for and let go through the template (see host_template.h).
    TemplateHost templated_;
    bool reaped_ = false;
    bool started_ = false;  // awaitReady() has run
    int reapedStatus_ = 0;
    int outputFd_ = -1;
    uint32_t sequence_ = 0;
    bool failed_ = false;
    bool loadRefused_ = false;
    std::string failure_;
    std::string loadError_;
    std::string sandboxGaps_;
    bool oneThread_ = false;    // the decision filter is in force: the host cannot start a thread
    int readyFilters_ = -1;     // the host's seccomp filters when it was found ready (/proc), -1: unknown
    int readyNoNewPrivs_ = -1;  // its no-new-privileges then, -1: unknown
    int64_t overruns_ = 0;
    int64_t roundTrips_ = 0;
    int64_t calls_ = 0;
    int64_t postedAtNs_ = 0;
    // The host's processor time at the request: read then only while the
    // host spins between calls; otherwise the reading at the last answer.
    int64_t postedCpuNs_ = 0;
    bool cpuReadAtPost_ = false;
    bool toldToSpin_ = false;    // what the last request told the host, which it waits under now
    int64_t answeredCpuNs_ = 0;  // the host's processor time when its last answer was read
    int64_t arrivedAtNs_ = 0;    // when the other team's wait saw this answer; 0: not seen
    int64_t deathSeenNs_ = 0;    // when the other team's wait saw this host end
    int64_t callWallNs_ = 0;     // wall time of all calls, each from post to answer
    int64_t idleCpuNs_ = 0;      // processor time between calls
    int64_t failedAtNs_ = 0;
    std::string charge_;  // why judgeCall() charged the team
    clockid_t cpuClock_ = 0;
    bool haveCpuClock_ = false;
    IsolatedTeam* sibling_ = nullptr;
    // Shared with the other team of the match once watchAlongside() is called.
    std::shared_ptr<MatchShare> share_;
    // A decision posted ahead by decisionDue(), and what it was asked with.
    bool decisionPosted_ = false;
    int64_t postedTick_ = -1;
    Decision postedPrevious_;
    bool drawingsWhole_ = false;  // the request in progress asked for the drawings whole
    OutputLines output_;
};

// A team in a module host that can be played afresh: the desktop program
// starts a new host for a team that failed when the next match kicks off.
// Every question goes to the host it plays in now.
class RestartableTeam : public ForwardingTeam {
public:
    // moduleFd as for IsolatedTeam, kept open by the caller for as long as
    // this team may restart.
    RestartableTeam(int team, std::string modulePath, const IsolationSettings& settings, int moduleFd = -1);
    ~RestartableTeam() override;
    RestartableTeam(const RestartableTeam&) = delete;
    RestartableTeam& operator=(const RestartableTeam&) = delete;

    IsolatedTeam& current() { return *current_; }
    // Ends the host and starts a new one (waiting until it is ready); the
    // new host watches alongside the other team's as the old one did.
    void restart();
    // As IsolatedTeam::watchAlongside, for whichever hosts the two teams
    // play in now and after any restart of either.
    void watchAlongside(RestartableTeam& other);
    // Before a kick-off: a fresh host for a team that failed, a fresh
    // output cap for one that did not.
    void newMatch() {
        if (failed()) {
            restart();
        } else {
            current_->newMatch();
        }
    }

private:
    int team_;
    std::string modulePath_;
    int moduleFd_;
    IsolationSettings settings_;
    std::unique_ptr<IsolatedTeam> current_;
    RestartableTeam* partner_ = nullptr;
};

// The kernel's CPU-time limit for a host that plays a match of `ticks`, in
// seconds: a backstop behind the simulator's own limits, so high that only
// a host the simulator could not stop reaches it (a host's processor time
// stays below the wall time its calls may take).
int64_t hostCpuBackstopSeconds(const IsolationSettings& settings, int64_t ticks);

// Plain words for a sandbox gap, said once per process on stderr by callers
// that want it said once ("tarvo-match: ..."). Returns false if it had been
// said already.
bool sayOnce(const std::string& line);

}  // namespace tarvo
