/*
 * Plays one match from its start to a collected result. playMatch picks the clock the modules
 * read, play builds the world and a MatchRun on it, and playOut ticks that run until its length is
 * reached, a team forfeits or the world stands still. start must come before the first tick, and
 * finish comes last because collecting the result empties the referee log. The team wrappers and
 * MatchRun share one call counter, which tells tick when a team may newly have failed.
 */
#include "runner/match_play.h"

#include <chrono>
#include <optional>

#include "loader/clocked_team.h"
#include "loader/host_clock.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world.h"
#include "runner/referee_log.h"

namespace tarvo {

// A side without a team can't forfeit. When both have failed, only a strictly earlier failure of
// team 2 names side 2: times 500 and 300 give side 2, while equal times give side 1.
std::optional<Forfeit> forfeitOf(const Teams& teams, int64_t tick) {
    const bool failed1 = teams.team1 != nullptr && teams.team1->failed();
    const bool failed2 = teams.team2 != nullptr && teams.team2->failed();
    // Both in one tick: the one that failed first, whatever order they were asked in.
    const int side = failed1 && failed2 ? (teams.team2->failedAtNs() < teams.team1->failedAtNs() ? 2 : 1)
                     : failed1          ? 1
                     : failed2          ? 2
                                        : 0;
    if (side == 0) return std::nullopt;
    const Team* team = side == 1 ? teams.team1 : teams.team2;
    return Forfeit{side, tick, team->failure()};
}

// Passes every call through and counts them. A team fails only in one of its
// calls, and calls come only in decision cycles and restarts, so the run
// asks the teams whether they failed only after a tick in which one was
// called, not after every tick through every wrapper.
class MatchRun::Counted final : public ForwardingTeam {
public:
    // The counter is a reference into the MatchRun that owns this wrapper, which is one reason a
    // run can't be copied.
    Counted(Team& inner, int64_t& calls) : ForwardingTeam(&inner), calls_(calls) {}
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        ++calls_;
        inner_->place(world, kind, robots);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        ++calls_;
        inner_->decide(world, previous, answers);
    }
    void decisionDue(const World& world, const Decision& previous) override {
        ++calls_;
        inner_->decisionDue(world, previous);
    }

private:
    int64_t& calls_;
};

MatchRun::MatchRun(World& world, const Teams& teams, MatchObserver* observer)
    : world_(world), observer_(observer), teams_(teams) {
    // The observer goes first, so that the counters end up outermost: the core calls Counted,
    // which calls the observer's wrapper or the team itself. teams_ is the run's own copy, so the
    // caller's Teams stays as it was.
    if (observer_) observer_->begin(world_, teams_, out_);
    // An absent team stays null rather than becoming a wrapper around nothing, because the null
    // tests elsewhere decide whether a side plays.
    if (teams_.team1 != nullptr)
        teams_.team1 = (counted1_ = std::make_unique<Counted>(*teams_.team1, calls_)).get();
    if (teams_.team2 != nullptr)
        teams_.team2 = (counted2_ = std::make_unique<Counted>(*teams_.team2, calls_)).get();
}

// Defined here because destroying the unique_ptr members needs the complete Counted, which the
// header only declares.
MatchRun::~MatchRun() = default;

void MatchRun::start(bool doKickOff, const Scenario* scenario) {
    played_ = 0;
    referee_.setTick(0);
    if (observer_) observer_->starting(world_, doKickOff);
    // A scenario takes precedence over doKickOff, though the observer has been told doKickOff as
    // it was passed.
    if (scenario) {
        restartScenario(world_, teams_, *out_, *scenario);
    } else if (doKickOff) {
        kickOff(world_, teams_, *out_);
    } else {
        world_.running = true;  // "para/cont." before the first kick-off
    }
    // A team that fails ends the match at the tick where it failed.
    forfeit_ = forfeitOf(teams_, 0);
    // The start's own calls have just been checked, so a first tick that calls no team needn't ask
    // again.
    callsSeen_ = calls_;
}

bool MatchRun::tick() {
    // The referee log gets the number this tick will have before the core runs and can report to
    // it. played_ itself moves only once the tick has run, so a false return leaves the count
    // alone and the observer unaware.
    referee_.setTick(played_ + 1);
    if (!tarvo::tick(world_, teams_, *out_)) return false;
    ++played_;
    if (observer_) observer_->ticked(world_);
    if (calls_ != callsSeen_) {
        callsSeen_ = calls_;
        // The first forfeit stands: a later failure of the other team replaces neither its side
        // nor its tick.
        if (!forfeit_) forfeit_ = forfeitOf(teams_, played_);
    }
    return true;
}

MatchResult MatchRun::finish() {
    if (observer_) observer_->finished(world_);
    MatchResult result;
    result.forfeit = forfeit_;
    collectResult(world_, played_, referee_, teams_, result);
    return result;
}

void playOut(MatchRun& run, int64_t ticks, const std::function<void(int64_t)>& progress) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextWord = Clock::now() + std::chrono::nanoseconds(kWordEveryNs);
    const auto wordDue = [&nextWord] {
        const Clock::time_point now = Clock::now();
        if (now < nextWord) return false;
        // The next deadline counts from now, not from the missed one, so a stretch of 2.5 s
        // without a look gives one report instead of a burst to catch up.
        nextWord = now + std::chrono::nanoseconds(kWordEveryNs);
        return true;
    };
    // A team that failed during the start has already set the forfeit, so such a match ends with 0
    // ticks played.
    while (run.played() < ticks && !run.forfeit()) {
        if (!run.tick()) break;  // a started match always runs
        const int64_t t = run.played();
        // The clock is read only at multiples of kWordCheckTicks, to keep its cost out of most
        // ticks. At t = 65536 the first test suffices and the deadline doesn't move, so another
        // report may follow at 65792. A match of 100 ticks reports nothing.
        if (progress && (t % kProgressEveryTicks == 0 || (t % kWordCheckTicks == 0 && wordDue())))
            progress(t);
    }
}

namespace {

MatchResult play(const Teams& calledTeams, int64_t ticks, bool doKickOff,
                 const std::function<void(int64_t)>& progress, MatchObserver* observer,
                 const Scenario* scenario) {
    // The run keeps a reference to this world, so the world is declared first and destroyed last.
    World world = scenario ? scenarioWorld(*scenario) : makeInitialWorld();
    MatchRun run(world, calledTeams, observer);
    run.start(doKickOff, scenario);
    playOut(run, ticks, progress);
    return run.finish();
}

}  // namespace

void collectResult(const World& world, int64_t played, RefereeLog& referee, const Teams& teams,
                   MatchResult& result) {
    result.scoreLeft = world.scoreLeftGoal;
    result.scoreRight = world.scoreRightGoal;
    result.ticks = played;
    result.matchMs = world.matchClock;
    result.goals = referee.takeGoals();
    result.goalsLeftOut = referee.goalsLeftOut();
    result.foulsLeftOut = referee.foulsLeftOut();
    result.fouls = referee.takeFouls();
    // overruns[0] belongs to team 1 and overruns[1] to team 2; an absent team's entry keeps its
    // default.
    if (teams.team1 != nullptr) result.overruns[0] = teams.team1->overruns();
    if (teams.team2 != nullptr) result.overruns[1] = teams.team2->overruns();
}

MatchResult playMatch(const Teams& teams, int64_t ticks, bool doKickOff, const MatchClockSetting& clock,
                      int64_t match, const std::function<void(int64_t)>& progress, MatchObserver* observer,
                      const Scenario* scenario) {
    MatchResult result;
    if (clock.mode == ClockMode::Match) {
        // The clocked wrappers must live until play returns, since the run calls the teams through
        // them.
        ClockedTeams clocked(teams, matchStartTimeOfDay(clock.seed, match));
        result = play(clocked.teams, ticks, doKickOff, progress, observer, scenario);
        setHostWallClock();  // nothing after the match reads its clock
        result.seed = clock.seed;
    } else {
        result = play(teams, ticks, doKickOff, progress, observer, scenario);
    }
    // play's result replaces the whole struct, so the clock and the seed can only be filled in
    // afterwards.
    result.clock = clock.mode;
    return result;
}

MatchResult playMatch(const Teams& teams, int64_t ticks, bool doKickOff,
                      const std::function<void(int64_t)>& progress) {
    return playMatch(teams, ticks, doKickOff, MatchClockSetting{}, 1, progress);
}

}  // namespace tarvo
