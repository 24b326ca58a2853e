// N matches stepped decision cycle by decision cycle, for training: one side
// answers from an array the agent fills, the other is a module, a Python team
// or nobody. Each match pauses just before the tick of its next decision
// cycle, where the agent sees what that cycle's snapshot will show.
//
// The matches are played on a pool of worker threads. Each match has module
// copies of its own (module_copies.h), so any thread may play it and its
// result never depends on the thread count. Each worker has a contiguous
// range of matches it plays first; a thread done with its own takes up the
// matches still waiting in the others' ranges (from their ends), so a thread
// that is late (asleep, or without a processor) delays a batch by no more
// than the match it plays. The calling thread works as worker 0. Matches sent
// on their own (send/recv) go through one queue that every thread serves. With a
// Python team everything runs in the calling thread, which holds Python's
// lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "loader/match_clock.h"
#include "match_core.h"
#include "record/scenario.h"
#include "python_team.h"
#include "runner/referee_log.h"
#include "simulation/mirrored_team.h"
#include "simulation/teams.h"
#include "simulation/world.h"
#include "spin_judge.h"

namespace tarvo::python {

// Action bounds of one robot: action 0..1, speed -2000..2000 (faster than 2000
// moves no faster), turn -360..360 degrees.
constexpr int16_t kMaxAgentSpeed = 2000;
constexpr int16_t kMaxAgentTurn = 360;

// A team that answers nothing and never fails: an agent's placements when
// it has no placement team (its robots keep their places).
class NoTeam final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements&) override {}
    void decide(const World&, const Decision&, TeamAnswers&) override {}
};

// The agent's side: answers the stored actions; placements come from a
// placement team (a module, or a Python team) so restarts stay the contract's.
// It forwards to the placement team, so a placement module that can no
// longer play is the agent's side's forfeit, as it would be in the runner.
class AgentTeam : public ForwardingTeam {
public:
    AgentTeam() : ForwardingTeam(&none_) {}
    void setPlacement(Team* placement) { inner_ = placement != nullptr ? placement : &none_; }

    TeamAnswers actions{};
    uint8_t playing = 7;  // robots that answer (bit n - 1 for robot n); the others stand still

    // The decisions are the agent's: the placement team is never asked one.
    void decisionDue(const World&, const Decision&) override {}
    void decide(const World&, const Decision&, TeamAnswers& answers) override {
        answers = actions;
        for (std::size_t r = 0; r < 3; ++r)
            if ((playing >> r & 1) == 0) answers[r] = {1, 0, 0};  // a turn by 0: stop where it is
    }

private:
    NoTeam none_;
};

// Where an episode starts, once the kick-off placement is done, and which of
// the agent's robots play in it.
struct Scenario {
    struct Place {
        bool set = false;
        bool heading = false;  // set the heading too
        int16_t x = 0, y = 0, degrees = 0;
    };
    std::array<Place, 7> bodies{};  // index body + 3
    uint8_t playing = 7;
    // A scenario file's moment to start from instead of the kick-off (the
    // places above then move bodies of it).
    std::optional<tarvo::Scenario> moment;
};

// The strategy snapshot a decision cycle would build from the world as it
// stands, in the worldView layout (7 x heading, x, y, vx, vy).
void buildView(const World& world, BodyView out[7]);

class EnvCore {
public:
    // One factory call per match for the opponent and for the agent's
    // placements, with the match's slot: the teams of one slot are never
    // called from two threads at once, those of two slots may be.
    using TeamFactory = std::function<OwnedTeam(int slot)>;

    // Who the agents are and how they see the field.
    struct Frame {
        // Team 2's agent sees the field in its own frame, as a team written
        // for team 1 sees it from the other side (simulation/mirrored_team.h),
        // and answers in that frame.
        bool teamFrame = false;
        // Both teams are agents (self-play): two observations and two action
        // triples per match, team 1's first; the opponent factory then gives
        // team 2's placements.
        bool bothSides = false;
    };

    // workers: threads that play the matches (the caller's among them); 1
    // plays everything in the calling thread, as does a Python team.
    EnvCore(int matches, int agentSide, const TeamFactory& opponent, const TeamFactory& placement,
            int64_t limitTicks, int workers, Frame frame);
    ~EnvCore();
    EnvCore(const EnvCore&) = delete;
    EnvCore& operator=(const EnvCore&) = delete;

    int size() const { return static_cast<int>(slots_.size()); }
    int workers() const { return workers_; }
    // Whether the threads spin briefly for the next batch before they sleep
    // now: always, never, or (the default) while the processors are theirs.
    bool spins() const { return workers_ > 1 && judge_.spinning(); }
    void setSpin(SpinJudge::Mode mode) { judge_.setMode(mode); }
    int agentSide() const { return side_; }
    bool needsGil() const { return python_; }

    // Every match on one clock: match i plays numbers i + 1, i + 1 + N,
    // i + 1 + 2N, ... of the seed, one per episode, whatever order they end in.
    void setClock(const MatchClockSetting& clock);
    // Match i alone on a clock of its own: numbers 1, 2, ... of its seed.
    void setClock(int i, const MatchClockSetting& clock);
    int64_t matchNumber(int i) const { return slot(i).match; }
    // The scenario of slot i's following episodes (the default: none).
    void setScenario(int i, const Scenario& scenario) { slot(i).scenario = scenario; }

    // Fresh matches in the given slots, kicked off and played to their first
    // decision point (observations in obs(i)).
    void reset(const int* ids, std::size_t n);
    // actions: matches x 3 robots x (action, speed, turn), already within
    // bounds. Plays every match to its next decision point. With autoReset,
    // a match that ended leaves its last observation, score and ticks in the
    // final outputs and starts afresh; reset is the caller's otherwise.
    void step(const int16_t* actions, bool autoReset);

    // The asynchronous pair: send starts the given matches on their next
    // cycle (actions: n x 9) and returns at once; recv waits for `count` of
    // the matches sent and writes their ids, in the order they were ready.
    void send(const int* ids, std::size_t n, const int16_t* actions, bool autoReset);
    void recv(int* ids, std::size_t count);
    // Matches sent and not yet received.
    std::size_t pending() const { return sent_; }
    bool inFlight(int i) const { return slot(i).inFlight; }

    // Observations per match: 1, or 2 with both sides agents.
    int views() const { return views_; }
    BodyView* obs(int i) { return &obs_[static_cast<std::size_t>(i * views_) * 7]; }
    BodyView* finalObs(int i) { return &finalObs_[static_cast<std::size_t>(i * views_) * 7]; }
    int16_t* scored() { return scored_.data(); }
    int16_t* conceded() { return conceded_.data(); }
    uint8_t* truncated() { return truncated_.data(); }
    // The match ended before its time: a team forfeited (see forfeit(i)) or
    // a Python team failed (see error(i)).
    uint8_t* terminated() { return terminated_.data(); }
    uint8_t* resetFlags() { return wasReset_.data(); }
    // Score (left, right goal) and running ticks of the match that just
    // ended in a slot that reset itself.
    int16_t* finalScore() { return finalScore_.data(); }
    // Score (left, right goal) of each match as it stands after the last step.
    int16_t* score() { return score_.data(); }
    int64_t* finalTicks() { return finalTicks_.data(); }
    int64_t finalMatch(int i) const { return slot(i).finalMatch; }

    const std::optional<Forfeit>& forfeit(int i) const { return slot(i).lastForfeit; }
    // The Python team's failure that ended the last step of slot i, if any.
    const std::optional<TeamFailure>& error(int i) const { return slot(i).error; }
    const World& world(int i) const { return slot(i).world; }
    const RefereeLog& events(int i) const { return slot(i).events; }
    int64_t limitTicks() const { return limit_; }
    // Set while the world of slot i stopped inside a tick (a Python team
    // failed); cleared by a reset.
    bool failed(int i) const { return slot(i).failed; }

private:
    struct Slot {
        World world;
        RefereeLog events;
        AgentTeam agent;
        AgentTeam agent2;  // team 2's, when both sides are agents
        MirroredTeam agentMirror{&agent};
        MirroredTeam agent2Mirror{&agent2};
        OwnedTeam opponent;
        OwnedTeam placement;
        bool failed = false;
        bool inFlight = false;
        MatchClockSetting clock;
        Scenario scenario;
        int64_t match = 0;                       // its number on the clock
        int64_t nextMatch = 1, matchStride = 1;  // the numbers of its next episodes
        int64_t finalMatch = 0;
        std::optional<Forfeit> forfeit;          // a team that could no longer play
        std::optional<Forfeit> lastForfeit;      // the forfeit the last step or reset ended in
        std::optional<TeamFailure> error;        // a Python team's failure in the last step
        std::unique_ptr<Team> served1, served2;  // the two teams behind the clock
    };
    struct Job {
        int slot;
        bool reset;
        bool autoReset;
        bool async;
    };

    Slot& slot(int i) { return *slots_[static_cast<std::size_t>(i)]; }
    const Slot& slot(int i) const { return *slots_[static_cast<std::size_t>(i)]; }
    Teams teamsOf(Slot& s) const;
    void playToDecisionPoint(Slot& s);
    void restart(int i);
    bool checkForfeit(Slot& s);
    void applyScenario(Slot& s);
    void observe(int i);
    void setActions(int i, const int16_t* actions);
    void resetSlot(int i);
    void stepSlot(int i, bool autoReset);
    void endEpisode(int i, bool autoReset);
    void run(const Job& job);
    // The synchronous batch: with every slot, played by whichever threads
    // take the slots up first, each worker its own range first, the caller
    // as worker 0; with some slots, in the calling thread.
    void runBatch(const int* ids, std::size_t n, bool reset, bool autoReset);
    // Plays every slot of batch `generation` still waiting, starting with
    // worker `worker`'s own range.
    void playBatch(uint64_t generation, int worker);
    // Whether this thread took up the slot for batch `generation`.
    bool claim(std::size_t slot, uint64_t generation);
    // The asynchronous jobs of the shared queue, each reported ready as it ends.
    void serveQueue();
    void finished(const Job& job);
    // Serves the queue in the calling thread until `count` matches are ready.
    void waitForReady(std::size_t count);
    void dropQueued(const Job& stopped);
    void workerLoop(int worker);
    void noteWorkerError();
    void wakeWorkers();
    void rethrowWorkerError();

    int side_;
    bool frame_;
    bool both_;
    int views_;
    int64_t limit_;
    int workers_;
    bool python_ = false;
    TeamFactory opponentFactory_, placementFactory_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<BodyView> obs_, finalObs_;
    std::vector<int16_t> scored_, conceded_, finalScore_, score_;
    std::vector<int64_t> finalTicks_;
    std::vector<uint8_t> truncated_, terminated_, wasReset_;

    std::vector<int> allIds_;
    std::vector<std::size_t> chunkStart_;  // each worker's first slot, and the end

    // The pool. A batch of every slot is announced by a new generation; each
    // slot is taken up by claiming it for that generation (from the one
    // before), so a thread that comes late to a batch finds nothing to play,
    // and counted off in slotsDone_ once played. Asynchronous jobs go
    // through one queue per worker (the slot's range), under mutex_.
    struct alignas(64) Claim {
        std::atomic<uint64_t> generation{0};
    };
    std::mutex mutex_;
    std::condition_variable done_;     // an async job finished
    std::atomic<uint32_t> signal_{0};  // changes at every new batch, queued job, or stop
    // What a thread reads to take up a batch, in one cache line: the
    // generation and the batch's flags, written before the generation.
    struct alignas(64) Batch {
        std::atomic<uint64_t> generation{0};
        bool reset = false, autoReset = false;
    };
    Batch batch_;
    alignas(64) std::atomic<int> slotsDone_{0};
    std::unique_ptr<Claim[]> claims_;  // by slot
    // One queue every thread takes jobs from, the caller's own while it
    // waits in recv: a match waits for the first thread free, not for the
    // one whose range holds it.
    std::deque<Job> queue_;
    alignas(64) std::atomic<int> queued_{0};  // jobs in the queue, read while spinning
    std::vector<int> ready_;                  // async matches finished, not yet received
    std::atomic<std::size_t> readyCount_{0};  // ready_.size(), read while spinning
    std::size_t wanted_ = 0;                  // what recv waits for: woken once, when ready_ holds it
    std::size_t sent_ = 0;                    // async matches sent, not yet received
    std::exception_ptr workerError_;          // a job that threw on a worker thread
    std::atomic<bool> stopping_{false};
    SpinJudge judge_;
    std::vector<std::thread> threads_;
};

}  // namespace tarvo::python
