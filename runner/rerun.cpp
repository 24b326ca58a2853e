/*
 * Plays a recorded match again, asks a module the same questions for one side, and writes the
 * comparison as text or JSON. The module from rerunModule goes to rerunMatch, which wraps it in
 * layers for its side, the clock and its drawings, and seats a ComparingTeam where the recorded
 * team sat. The core plays on the recorded answers alone, so the module's answers change nothing
 * in the match. ComparingTeam and rerunMatch share one RerunOutcome: the first fills it call by
 * call, the second completes it after the loop, and rerunText and rerunJson only read it.
 */
#include "runner/rerun.h"

#include <cstdio>

#include "loader/clocked_team.h"
#include "loader/debug_team.h"
#include "loader/host_clock.h"
#include "loader/match_clock.h"
#include "loader/sided_team.h"
#include "record/replay.h"
#include "simulation/contract_team.h"
#include "simulation/world.h"
#include "runner/match_report.h"

namespace tarvo {

namespace {

// Stands for the re-run side: the core gets the record's answers, so the
// match stays the recorded one, and the module is asked the same question
// first, its answer compared with the record's.
class ComparingTeam final : public ForwardingTeam {
public:
    // What the match asks of the team (failed, failure, overruns) is the
    // recorded team's: the module only answers beside it.
    ComparingTeam(Team& recorded, Team& module, RerunOutcome& outcome, bool all, RerunListener* listener)
        : ForwardingTeam(&recorded),
          recorded_(recorded),
          module_(module),
          outcome_(outcome),
          all_(all),
          listener_(listener) {}

    // The module writes into a copy and the recorded team into the array the core uses, so only
    // the record moves the match. Once the comparison is over the recorded team is still asked,
    // because the step in progress may need its answer before the loop in rerunMatch looks at
    // done().
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        TeamPlacements mine = robots;  // where the module writes nothing, the robot stays
        if (asking()) module_.place(world, kind, mine);
        recorded_.place(world, kind, robots);
        if (!asking()) return;
        // Tested before the count, so a call in which the module failed is neither compared nor
        // shown to the listener.
        if (module_.failed()) {
            failedAt(world);
            return;
        }
        ++outcome_.placements;
        if (listener_) {
            RerunAnswer a;
            a.tick = world.ticks;
            a.placement = true;
            a.answeredPlace = mine;
            a.recordedPlace = robots;
            listener_->answered(a);
            // Cancelling does not return: the answer just heard is still compared and counted
            // below, and only later questions skip the module.
            if (!listener_->goOn()) cancel();
        }
        // At most one difference is noted for a restart, that of the lowest robot number. If
        // robots 2 and 3 both differ, differingPlacements rises by 1 and the entry says robot 2.
        for (int n = 1; n <= 3; ++n) {
            const std::size_t i = static_cast<std::size_t>(n - 1);
            if (mine[i] == robots[i]) continue;
            ++outcome_.differingPlacements;
            RerunDifference d;
            d.tick = world.ticks;
            d.placement = true;
            d.robot = n;
            d.answeredPlace = mine[i];
            d.recordedPlace = robots[i];
            differs(d);
            break;
        }
    }

    // Passed on to the module first, as in decide(), so it gets the same sequence of calls as the
    // recorded team until the comparison ends.
    void decisionDue(const World& world, const Decision& previous) override {
        if (asking()) module_.decisionDue(world, previous);
        recorded_.decisionDue(world, previous);
    }

    // The module's answers start value-initialised, not copied, so a robot it writes nothing for
    // is compared as an empty Decision; in place() such a robot keeps its position instead.
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        TeamAnswers mine{};
        if (asking()) module_.decide(world, previous, mine);
        recorded_.decide(world, previous, answers);
        if (!asking()) return;
        if (module_.failed()) {
            failedAt(world);
            return;
        }
        ++outcome_.cycles;
        if (listener_) {
            RerunAnswer a;
            a.tick = world.ticks;
            a.answered = mine;
            a.recorded = answers;
            listener_->answered(a);
            if (!listener_->goOn()) cancel();
        }
        // The three triples count as one cycle: with robots 1 and 3 differing, differingCycles
        // rises by 1 and the entry holds robot 1's two triples.
        for (int n = 1; n <= 3; ++n) {
            const std::size_t i = static_cast<std::size_t>(n - 1);
            if (mine[i] == answers[i]) continue;
            ++outcome_.differingCycles;
            RerunDifference d;
            d.tick = world.ticks;
            d.robot = n;
            d.answered = mine[i];
            d.recorded = answers[i];
            differs(d);
            break;
        }
    }

    // Whether the comparison is over: the module failed, or the first
    // difference was all that was asked for.
    bool done() const { return done_; }

private:
    bool asking() const { return !done_; }
    // Called right after a counter has risen, so differences.size() stays equal to differingCycles
    // plus differingPlacements.
    void differs(const RerunDifference& d) {
        outcome_.differences.push_back(d);
        if (!all_) {
            outcome_.stoppedAtFirst = true;
            done_ = true;
        }
    }
    void cancel() {
        outcome_.cancelled = true;
        done_ = true;
    }
    // Team 0 is a placeholder, since this class is not told which side it plays; rerunMatch puts
    // the number in. The tick must be that of the failed call, because it is looked up among the
    // recorded forfeits.
    void failedAt(const World& world) {
        outcome_.failure = Forfeit{0, world.ticks, module_.failure()};
        done_ = true;
    }

    // The teams and the outcome are held by reference and belong to rerunMatch or its caller, so
    // they must outlive this object.
    Team& recorded_;
    Team& module_;
    RerunOutcome& outcome_;
    bool all_;
    RerunListener* listener_;
    // Goes from false to true on a difference, a cancel or a failure and is not reset, so another
    // re-run needs a new object.
    bool done_ = false;
};

// The module's drawings passed on to whoever listens to the re-run.
class DrawingRelay final : public DebugListener {
public:
    explicit DrawingRelay(RerunListener& to) : to_(to) {}
    void drawn(DebugFrame frame) override { to_.drawn(std::move(frame)); }

private:
    RerunListener& to_;
};

// The record's forfeit of `team` in `tick`, if it has one.
bool recordedForfeit(const Record& record, int team, int64_t tick) {
    // Team and tick decide; the reason is not compared, so a module that fails in the recorded
    // tick for another reason still counts as failing as recorded.
    for (const RecordEntry& e : record.entries)
        if (e.kind == EntryKind::Forfeit && e.team == team && e.tick == tick) return true;
    return false;
}

}  // namespace

int recordedOwnSide(const RecordHeader& header, int team) {
    return team == 2 ? header.team2Own : header.team1Own;
}

RerunOutcome rerunMatch(const Record& record, int team, Team& module, bool all, int own,
                        RerunListener* listener) {
    RerunOutcome outcome;
    outcome.wallClock = record.header.clock == ClockMode::Wall;
    outcome.recordedOwn = recordedOwnSide(record.header, team);
    outcome.own = own == 0 ? outcome.recordedOwn : own;
    World world = makeInitialWorld();
    Readouts nobody;
    RecordPlayer player(record, world, nobody);

    // The module is told its sides as in a match, and on its other side sees
    // the field turned round; on the match clock it reads the recorded
    // match's time of day.
    SidedTeam sided(&module, HostSides{team, outcome.own});
    // Points at the outermost layer so far. SidedTeam is always there, ClockedTeam goes round it
    // on the match clock, and DebugTeam goes round the result when drawings are wanted; a call
    // from ComparingTeam enters at the last one added.
    Team* asked = &sided;
    std::optional<ClockedTeam> clocked;
    const bool matchClock = record.header.clock == ClockMode::Match;
    if (matchClock)
        asked = &clocked.emplace(&sided, matchStartTimeOfDay(record.header.seed, record.header.match));

    // What it draws is heard around its calls, turned back where it sees the field turned.
    std::optional<DrawingRelay> relay;
    // Declared after the relay it is given, so on return it is destroyed first and does not hold a
    // dead listener.
    std::optional<DebugTeam> drawing;
    if (listener && listener->wantsDrawings())
        asked = &drawing.emplace(asked, team, relay.emplace(*listener), sided.mirrored());

    // Taken before playWith() replaces the teams: ComparingTeam needs the recorded team it stands
    // in for, and the other side keeps its own.
    const Teams recorded = player.teams();
    ComparingTeam comparing(team == 1 ? *recorded.team1 : *recorded.team2, *asked, outcome, all, listener);
    player.playWith(team == 1 ? Teams{&comparing, recorded.team2} : Teams{recorded.team1, &comparing});
    // done() is looked at between steps, so the step in which the comparison ends is still
    // finished. A result other than Ticked ends the loop as well.
    while (!comparing.done() && player.step() == RecordPlayer::Step::Ticked) {}
    if (matchClock) setHostWallClock();  // nothing after the re-run reads its clock

    // A re-run that stops early can report only a divergence met by then, as the rest of the
    // record is not played.
    if (player.diverged()) {
        outcome.diverged = true;
        outcome.divergedAt = player.divergedAt();
        outcome.divergence = player.divergence();
    }
    if (outcome.failure) {
        outcome.failure->team = team;
        outcome.failedAsRecorded = recordedForfeit(record, team, outcome.failure->tick);
    }
    return outcome;
}

// Null comes back with `error` set. `ticks` matters only for a module in a host, and only there is
// `notice` written; `privateCopy` matters only in-process.
std::unique_ptr<Team> rerunModule(int team, const std::string& path, const TeamSetup& setup, int64_t ticks,
                                  bool privateCopy, std::string& error, std::string& notice) {
    if (setup.inProcess) {
        const std::string name = "team " + std::to_string(team);
        const ModuleBinding b = privateCopy ? bindPrivateCopy(name, path) : bindStrategyModule(name, path);
        if (!b.ok) {
            // A file that cannot be copied cannot be loaded either: said as a first load says it.
            const ModuleBinding plain = privateCopy ? bindStrategyModule(name, path) : b;
            // When binding the file itself works, the trouble lay with the copy and its own error
            // is told. Without privateCopy `plain` is the same failed binding as `b`.
            error = plain.ok ? b.error : plain.error;
            return nullptr;
        }
        return std::make_unique<ContractTeam>(b.module);
    }
    auto host = std::make_unique<IsolatedTeam>(team, path, setup.hostSettings(ticks));
    const HostVerdict verdict = judgeHost(*host, setup.requireSandbox);
    if (!verdict.ok) {
        // The refused host is destroyed with its unique_ptr on return, so the caller gets either a
        // team ready to be asked or null.
        error = verdict.error;
        return nullptr;
    }
    notice = verdict.notice;
    return host;
}

// An action that is neither drive nor turn is shown by its number, so an odd answer from a module
// stays visible.
std::string decisionText(const Decision& d) {
    const std::string what = d.action == ACTION_DRIVE  ? "drive"
                             : d.action == ACTION_TURN ? "turn"
                                                       : "action " + std::to_string(d.action);
    return what + ": speed " + std::to_string(d.speed) + ", turn " + std::to_string(d.turn);
}

namespace {

std::string placeText(const Placement& p) {
    // (Built by appending: "(" + std::string trips a false -Wrestrict in GCC 12.)
    std::string text = "(";
    text += std::to_string(p.x) + ", " + std::to_string(p.y) + ") heading " + std::to_string(p.heading);
    return text;
}

std::string differenceText(const RerunDifference& d) {
    // The longest head is 46 bytes with its terminator (a tick of 20 characters, a robot number of
    // 11), so 64 do not cut it.
    char head[64];
    std::snprintf(head, sizeof head, "tick %-9lld robot %d: ", static_cast<long long>(d.tick), d.robot);
    if (d.placement)
        return head + std::string("placed at ") + placeText(d.answeredPlace) + ", the record has " +
               placeText(d.recordedPlace);
    return head + decisionText(d.answered) + ", the record has " + decisionText(d.recorded);
}

std::string decisionJson(const Decision& d) {
    return "{\"action\":" + std::to_string(d.action) + ",\"speed\":" + std::to_string(d.speed) +
           ",\"turn\":" + std::to_string(d.turn) + "}";
}

std::string placementJson(const Placement& p) {
    return "{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) +
           ",\"heading\":" + std::to_string(p.heading) + "}";
}

// `placement` chooses both the kind and which pair of fields is read; the other pair holds only
// defaults. The keys are the same for both kinds, but the objects under them differ.
std::string differenceJson(const RerunDifference& d) {
    return "{\"tick\":" + std::to_string(d.tick) + ",\"kind\":\"" + (d.placement ? "placement" : "decision") +
           "\",\"robot\":" + std::to_string(d.robot) +
           ",\"answered\":" + (d.placement ? placementJson(d.answeredPlace) : decisionJson(d.answered)) +
           ",\"recorded\":" + (d.placement ? placementJson(d.recordedPlace) : decisionJson(d.recorded)) + "}";
}

}  // namespace

std::string rerunText(const RerunOutcome& o, int team, const std::string& label) {
    std::string t =
        "rerun       team " + std::to_string(team) + " played by " + label + " against the record\n";
    // The field is unturned for a module whose side equals `team`. For team 2 asked as side 1
    // against a recorded side 2, the text says turned where the recorded one saw it unturned, and
    // suggests 2=PATH:2. With both sides equal to `team`, no side line is written.
    const std::string side = std::to_string(o.own), recordedSide = std::to_string(o.recordedOwn);
    if (o.own != o.recordedOwn)
        t += "side        asked as written for side " + side +
             ", but the record's module was written for side " + recordedSide +
             ":\n            it sees the field " + (o.own == team ? "unturned" : "turned") +
             " where that one saw it " + (o.recordedOwn == team ? "unturned" : "turned") +
             ", so it may differ for that alone\n            (" + std::to_string(team) +
             "=PATH:" + recordedSide + " asks it as it played)\n";
    else if (o.own != team)
        t += "side        written for side " + side +
             ", so shown the field turned half round, as in the record\n";
    // A module that failed before any difference also gets "none" here; the failure line below
    // then tells the rest.
    if (o.differences.empty()) {
        t += "differences none\n";
    } else {
        t += std::string(o.stoppedAtFirst ? "first difference\n" : "differences\n");
        for (const RerunDifference& d : o.differences) t += "  " + differenceText(d) + "\n";
    }
    if (o.failure)
        t += "failure     " + o.failure->reason +
             (o.failedAsRecorded ? " (as the recorded module did)\n" : "\n");
    const std::string upTo = o.stoppedAtFirst ? " up to the first difference" : "";
    t += "cycles      " + std::to_string(o.cycles) + " compared" + upTo + ", " +
         std::to_string(o.differingCycles) + " differ\n";
    t += "restarts    " + std::to_string(o.placements) + " compared, " +
         std::to_string(o.differingPlacements) + " differ\n";
    if (o.wallClock)
        t += "clock       the record was played on the wall clock: a module that reads the time of day\n"
             "            reads today's, not the recorded match's\n";
    // agrees() accepts a failure the record has too, so this line can report agreement below a
    // failure line.
    t += o.agrees() ? "result      the module agrees with the record everywhere\n"
                    : "result      the module answers differently from the record\n";
    return t;
}

// The label and the failure reason are free text and go through jsonString; the rest are numbers
// and fixed words that need no escaping.
std::string rerunJson(const RerunOutcome& o, int team, const std::string& label) {
    std::string j = "{\"rerun\":{\"team\":" + std::to_string(team) + ",\"module\":" + jsonString(label) +
                    ",\"agrees\":" + (o.agrees() ? "true" : "false") +
                    ",\"cycles\":" + std::to_string(o.cycles) +
                    ",\"differing_cycles\":" + std::to_string(o.differingCycles) +
                    ",\"placements\":" + std::to_string(o.placements) +
                    ",\"differing_placements\":" + std::to_string(o.differingPlacements) +
                    ",\"stopped_at_first\":" + (o.stoppedAtFirst ? "true" : "false") + ",\"clock\":\"" +
                    (o.wallClock ? "wall" : "match") + "\"" + ",\"own_side\":" + std::to_string(o.own) +
                    ",\"recorded_own_side\":" + std::to_string(o.recordedOwn) + ",\"differences\":[";
    for (std::size_t i = 0; i < o.differences.size(); ++i) {
        if (i > 0) j += ',';
        j += differenceJson(o.differences[i]);
    }
    // The key is always written, with null for no failure, so a reader need not test whether it
    // exists.
    j += "],\"failure\":";
    if (o.failure)
        j += "{\"tick\":" + std::to_string(o.failure->tick) + ",\"reason\":" + jsonString(o.failure->reason) +
             ",\"as_recorded\":" + (o.failedAsRecorded ? "true" : "false") + "}";
    else
        j += "null";
    return j + "}}";
}

}  // namespace tarvo
