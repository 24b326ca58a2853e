/*
 * Derives a match's statistics from the ball contacts, goals and fouls reported during each tick
 * and from the world after it. A listener placed in front of the match's readouts queues the
 * reports and passes them on; ticked() then has the detector read the queue against the finished
 * tick, and finish() closes whatever is still open. The detector follows one robot's run of
 * contacts at a time, and from it settles touches, passes, shots and possession, often some ticks
 * after they began. The rest writes the figures as JSON or text, encodes and decodes them for
 * exact transfer, and sums them over matches.
 */
#include "runner/match_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <sstream>

#include "record/forwarding_readouts.h"

namespace tarvo {

namespace {

constexpr int kGoalMouthLow = 300;  // a goal needs 300 < y < 600, as the referee counts it
constexpr int kGoalMouthHigh = 600;
constexpr int kFrictionPeriod = 100;  // ticks between the ball's friction steps
// A ball at speed 100 thus covers 100 * 100 / 2000 = 5 field units in 100 ticks.
constexpr int kStepThreshold = 2000;  // speed units per field unit a tick
constexpr int kHalfLine = kFieldWidth / 2;
// Stands for "no contact yet". Half the minimum, so that now - kNever is a huge positive number
// and does not overflow.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 2;

// The sign of a body index gives the team; the ball must be ruled out first, or it would count as
// some team's.
int teamOf(int body) { return body > 0 ? 1 : 2; }
int numberOf(int body) { return body > 0 ? body : -body; }

// Team 1 attacks the left goal, team 2 the right one.
bool inAttackingHalf(int team, int x) { return team == 1 ? x < kHalfLine : x > kHalfLine; }

// The robot's centre inside the goal area of the goal its team defends
// (team 1 the right one): where a keeper saves.
bool inOwnGoalArea(int team, const Body& b) {
    // The bounds are strict: a robot at y = 200 or, for team 1, at x = 1150 is outside.
    if (!(200 < b.y && b.y < 700)) return false;
    return team == 1 ? b.x > 1150 : b.x < 150;
}

// Squared speeds are enough for comparing and need no root. The factors are widened first, so the
// products and their sum are not limited to int.
int64_t speedSquared(const Body& b) { return int64_t{b.vx} * b.vx + int64_t{b.vy} * b.vy; }

// 0, 1, 2 from left to right: the thirds split at x = 1300/3 and 2600/3.
int thirdAt(int16_t x) {
    // Comparing 3x with the width avoids rounding the borders: x = 433 gives 1299 < 1300, the left
    // third, and x = 434 gives 1302, the middle one.
    const int three = 3 * x;
    return three < kFieldWidth ? 0 : three < 2 * kFieldWidth ? 1 : 2;
}

// Numbers the cells row by row, the order heatJson reads them in. The clamps put a body beyond the
// last full cell or outside the field into the nearest edge cell, so the index stays inside the
// table.
int heatCell(const Body& b) {
    const int column = std::clamp(b.x / kHeatCell, 0, kHeatColumns - 1);
    const int row = std::clamp(b.y / kHeatCell, 0, kHeatRows - 1);
    return row * kHeatColumns + column;
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Gives "0.00" when there is nothing to divide by.
std::string mean(int64_t total, int64_t n) {
    return fixed(n > 0 ? static_cast<double>(total) / static_cast<double>(n) : 0.0, 2);
}

// 1 of 3 gives "33.3 %"; a total of zero gives "0.0 %".
std::string share(int64_t part, int64_t all) {
    return fixed(all > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(all) : 0.0, 1) + " %";
}

// One table drives statsJson, encodeStats, decodeStats and StatsTotals::add. Its order is also the
// order of the numbers in the encoded text, so moving or adding a row makes text encoded before
// unreadable or misread.
constexpr TeamFigure kTeamFigures[] = {
    {"possession_ticks", "possession (ticks)", &TeamStats::possessionTicks},
    {"touches", "touches", &TeamStats::touches},
    {"contacts", "contacts", &TeamStats::contacts},
    {"kicks", "kicks", &TeamStats::kicks},
    {"contests", "contests", &TeamStats::contests},
    {"passes", "passes", &TeamStats::passes},
    {"passes_completed", "passes completed", &TeamStats::passesCompleted},
    {"interceptions", "interceptions", &TeamStats::interceptions},
    {"recoveries", "recoveries", &TeamStats::recoveries},
    {"shots", "shots", &TeamStats::shots},
    {"shots_on_target", "shots on target", &TeamStats::shotsOnTarget},
    {"shots_saved", "shots saved", &TeamStats::shotsSaved},
    {"shots_blocked", "shots blocked", &TeamStats::shotsBlocked},
    {"shots_off_target", "shots off target", &TeamStats::shotsOffTarget},
    {"clearances", "clearances", &TeamStats::clearances},
    {"goals", "goals", &TeamStats::goals},
    {"own_goals", "own goals", &TeamStats::ownGoals},
    {"own_goals_last_touch", "own goals, last touch", &TeamStats::ownGoalsLastTouch},
    {"fouls", "fouls", &TeamStats::fouls},
};

// Limits for decodeStats. They count on Foul and Deflected being the last values of their enums; a
// value added after them would be refused.
constexpr int kEventKinds = static_cast<int>(PlayKind::Foul) + 1;
constexpr int kOutcomes = static_cast<int>(PlayOutcome::Deflected) + 1;

}  // namespace

// The names are part of the JSON; a value outside the enum gives "?".
const char* playKindName(PlayKind kind) {
    switch (kind) {
        case PlayKind::Touch:
            return "touch";
        case PlayKind::Contest:
            return "contest";
        case PlayKind::Pass:
            return "pass";
        case PlayKind::Interception:
            return "interception";
        case PlayKind::Recovery:
            return "recovery";
        case PlayKind::Shot:
            return "shot";
        case PlayKind::Clearance:
            return "clearance";
        case PlayKind::Goal:
            return "goal";
        case PlayKind::OwnGoal:
            return "own_goal";
        case PlayKind::Foul:
            return "foul";
    }
    return "?";
}

// None gives an empty string here, but statsJson writes null for it without asking.
const char* playOutcomeName(PlayOutcome outcome) {
    switch (outcome) {
        case PlayOutcome::None:
            return "";
        case PlayOutcome::Completed:
            return "completed";
        case PlayOutcome::Intercepted:
            return "intercepted";
        case PlayOutcome::Restart:
            return "restart";
        case PlayOutcome::Scored:
            return "goal";
        case PlayOutcome::Saved:
            return "saved";
        case PlayOutcome::Blocked:
            return "blocked";
        case PlayOutcome::OffTarget:
            return "off_target";
        case PlayOutcome::Deflected:
            return "deflected";
    }
    return "?";
}

std::span<const TeamFigure> teamFigures() { return kTeamFigures; }

// The share of the time either team held the ball, not of the whole match: 300 and 100 ticks give
// team 1 0.75, however long neither had it. Zero when nobody held it.
double MatchStats::possession(int team) const {
    const int64_t both = teams[0].possessionTicks + teams[1].possessionTicks;
    if (both == 0) return 0.0;
    return static_cast<double>(teams[static_cast<std::size_t>(team - 1)].possessionTicks) /
           static_cast<double>(both);
}

// The event detector. Reports are kept in their order through a tick and
// read once the tick is over, when the ball's state after it is known.
struct MatchStatsCollector::Detector {
    struct Report {
        enum Kind { Contact, GoalIn, Foul } kind;
        int value;  // the robot's body index; the goal (0 left, 1 right); the team
    };
    // One robot's contacts since another robot's, or since the restart.
    struct Run {
        // closeRun() and restart() set this to 0, which marks the whole run as absent whatever the
        // other fields hold.
        int robot = 0;  // body index; 0: none
        int64_t first = 0;
        int64_t last = 0;
        bool gained = false;    // counted as a touch already
        bool lastKick = false;  // its latest contact left the ball faster
        Body ball{};            // the ball after the tick of its latest contact
        int16_t friction = 0;   // the friction countdown then
    };
    // A kick whose end is not known yet. It is counted as a pass only when the next robot gains
    // the ball or play restarts.
    struct OpenPass {
        bool open = false;
        int64_t tick = 0;
        int team = 0;
        int robot = 0;
    };
    // A shot waiting for its outcome; settleShot() counts it. onTarget is the forecast made at the
    // kick and matters only in goal(), to tell a deflected shot from an own goal.
    struct OpenShot {
        bool open = false;
        int64_t tick = 0;
        int team = 0;
        int robot = 0;
        bool onTarget = false;
        int defender = 0;  // body index of the first defender in contact since; 0: none yet
        bool keeper = false;
        int64_t defenderFirst = 0;
        int64_t defenderLast = 0;
    };

    MatchStats stats;
    // Filled by the Listener during a tick and emptied by tick().
    std::vector<Report> reports;
    // Set at the start of tick() and used only by the calls it makes; the world belongs to the
    // caller.
    const World* world = nullptr;
    int64_t now = 0;
    // Set by restart(), read by countTick() and cleared at the end of the same tick.
    bool restartedThisTick = false;
    bool havePositions = false;
    // The bodies after the previous tick, from which countTick() measures the distance covered.
    BodyTable<Body> previous{};
    int64_t ballSpeedBefore = 0;  // squared, after the previous tick (0 after a restart)

    Run run;
    std::array<int64_t, 2> lastContact{kNever, kNever};  // per team, since the restart
    bool inContest = false;
    int64_t contestSince = 0;
    // Possession time is credited only when it changes hands or play restarts; until then only
    // holderSince marks it.
    int holder = 0;  // the team in possession; 0: neither since the restart
    int64_t holderSince = 0;
    OpenPass pass;
    OpenShot shot;

    // The tick may lie in the past, as a pass is entered with the tick of its kick once its end is
    // known. The list is therefore out of order until finish() sorts it.
    void event(int64_t tick, PlayKind kind, int team, int robot, PlayOutcome outcome = PlayOutcome::None) {
        stats.events.push_back({tick, kind, team, robot, outcome});
    }

    void tick(const World& w) {
        world = &w;
        now = w.ticks;
        // Before the reports, so that a robot alone with the ball long enough has its touch
        // confirmed before a contact of this tick can end its run as contested.
        confirmRun();
        for (const Report& r : reports) {
            if (r.kind == Report::Contact)
                contact(r.value);
            else if (r.kind == Report::GoalIn)
                goal(r.value == 0 ? Goal::Left : Goal::Right);
            else
                foul(r.value);
        }
        reports.clear();
        // Again after the reports: a contact may just have settled the shot that held a defender's
        // gain back.
        confirmRun();
        // Must run before restartedThisTick is cleared, or the jump back to the starting places
        // would count as distance.
        countTick(w);
        // The measure for the next tick's contacts: contact() calls one a kick when the ball is
        // faster than this.
        ballSpeedBefore = speedSquared(w.bodies[kBall]);
        restartedThisTick = false;
    }

    // The robot has been alone with the ball for long enough: it gained it.
    // A defender deflecting a shot gains nothing while the shot is open.
    void confirmRun() {
        // The time counts from the run's first contact, and the robot need not touch the ball
        // throughout; another robot's contact would have started a new run.
        if (run.robot == 0 || run.gained || now - run.first < kContestTicks) return;
        // A shot's first defender has to wait kDeflectionGoalTicks from its first contact, as the
        // ball may still go in off it. After that the shot is settled as saved or blocked before
        // the gain is booked.
        if (shot.open && run.robot == shot.defender) {
            if (now - shot.defenderFirst < kDeflectionGoalTicks) return;
            settleShot(defended());
        }
        gain();
    }

    void contact(int body) {
        const int team = teamOf(body);
        TeamStats& figures = stats.team(team);
        ++figures.contacts;
        const Body& ball = world->bodies[kBall];
        // Compared on the ball after the whole tick: from (3, 4) to (6, 0) is 36 > 25, a kick,
        // while a mere change of direction at the same speed is none. Two robots touching in one
        // tick are judged by the same ball.
        const bool kick = speedSquared(ball) > ballSpeedBefore;
        figures.kicks += kick;
        // Index 2 - team is the other team: team 1 looks at entry 1, team 2 at entry 0. The
        // contact is contested if an opponent touched the ball less than kContestTicks ago.
        const bool contested = now - lastContact[static_cast<std::size_t>(2 - team)] < kContestTicks;
        lastContact[static_cast<std::size_t>(team - 1)] = now;
        if (run.robot != body) {
            // The old run must be closed before it is overwritten. Closing may open a pass or a
            // shot from its last kick, which this same contact can then settle.
            closeRun(contested);
            // A struggle counts once, however often the ball changes robots, until a gain or a
            // restart ends it. Both teams get the contest, but the event names only the robot
            // whose contact began it.
            if (contested && !inContest) {
                inContest = true;
                contestSince = now;
                ++stats.teams[0].contests;
                ++stats.teams[1].contests;
                event(now, PlayKind::Contest, team, numberOf(body));
            }
            run = Run{body, now, now, false, false, {}, 0};
        }
        // Refreshed on each contact, so that kicked() later judges the ball as it left the robot
        // and not where it has rolled since.
        run.last = now;
        run.lastKick = kick;
        run.ball = ball;
        run.friction = world->frictionCountdown;
        // Comes after closeRun(), which may only now have opened the shot this contact answers.
        shotContact(body);
    }

    // The run ends: another robot touched the ball, or play restarts.
    // `contested`: it ended in a contest, so the ball never left it free.
    void closeRun(bool contested) {
        if (run.robot == 0) return;
        if (!run.gained) {
            // A brief touch inside a contest is dropped: no touch, no possession and no pass.
            if (contested) {
                run.robot = 0;
                return;
            }
            // A brief touch that nobody contested still counts, so a one-touch pass is seen.
            gain();
        }
        // Only the latest contact decides; a robot that kicked and then merely slowed the ball has
        // not passed it.
        if (!contested && run.lastKick) kicked();
        run.robot = 0;
    }

    // Books the touch and with it the end of a contest, of an open pass and of the other team's
    // possession. Everything is dated to the run's first contact, not to the tick that confirmed
    // it.
    void gain() {
        run.gained = true;
        const int team = teamOf(run.robot);
        const int number = numberOf(run.robot);
        TeamStats& figures = stats.team(team);
        ++figures.touches;
        event(run.first, PlayKind::Touch, team, number);
        if (inContest) {
            stats.contestedTicks += run.first - contestSince;
            inContest = false;
        }
        // Remembered so that winning the ball from a pass counts as an interception and not as a
        // recovery too.
        bool intercepted = false;
        if (pass.open) {
            pass.open = false;
            if (pass.team != team) {
                intercepted = true;
                ++stats.team(pass.team).passes;
                event(pass.tick, PlayKind::Pass, pass.team, pass.robot, PlayOutcome::Intercepted);
                ++figures.interceptions;
                event(run.first, PlayKind::Interception, team, number);
            } else if (pass.robot != number) {
                // The pass is entered with the passer's number and the tick of the kick, although
                // the receiver's gain is what completes it.
                ++figures.passes;
                ++figures.passesCompleted;
                event(pass.tick, PlayKind::Pass, team, pass.robot, PlayOutcome::Completed);
            }
            // The passer itself gaining it again (after a contest) was no pass.
        }
        // A gain by the same team leaves its possession running. Otherwise the former holder gets
        // the time up to this first contact: held since tick 100 and lost at 250 makes 150 ticks.
        // The first gain after a restart takes the ball from nobody and is no recovery.
        if (holder != team) {
            if (holder != 0) {
                stats.team(holder).possessionTicks += run.first - holderSince;
                if (!intercepted) {
                    ++figures.recoveries;
                    event(run.first, PlayKind::Recovery, team, number);
                }
            }
            holder = team;
            holderSince = run.first;
        }
    }

    // The run's last contact left the ball free and faster: a shot, a
    // clearance or a pass, by where it was kicked from and where it heads.
    void kicked() {
        const int team = teamOf(run.robot);
        const int number = numberOf(run.robot);
        const ShotCheck check = checkShot(run.ball, run.friction, team);
        // The same kick at goal is a shot from the attacking half and a clearance from elsewhere,
        // a ball exactly on the half line included. What does not head for the opponents' goal is
        // held as a pass, even a kick towards the team's own goal.
        if (check.shot && inAttackingHalf(team, run.ball.x)) {
            shot = OpenShot{true, run.last, team, number, check.onTarget, 0, false, 0, 0};
        } else if (check.shot) {
            ++stats.team(team).clearances;
            event(run.last, PlayKind::Clearance, team, number);
        } else {
            pass = OpenPass{true, run.last, team, number};
        }
    }

    // Whoever touches the ball after a shot decides what it was.
    void shotContact(int body) {
        // A contact of the shooting team ends the shot: off target if no defender touched it,
        // otherwise by what the first defender did. A second defender ends it in the same way.
        if (!shot.open) return;
        if (teamOf(body) == shot.team) return settleShot(defended());
        if (shot.defender == 0) {
            shot.defender = body;
            // Judged once, at the first contact; where the defender moves afterwards changes
            // nothing.
            shot.keeper = inOwnGoalArea(teamOf(body), world->bodies[body]);
            shot.defenderFirst = now;
        } else if (body != shot.defender) {
            return settleShot(defended());
        }
        // Both ends count: contacts at ticks 50 and 52 make 3 ticks, even if the ball was free at
        // 51.
        shot.defenderLast = now;
        // A longer touch than a deflection: the defender has stopped it.
        if (shot.defenderLast - shot.defenderFirst + 1 >= kDeflectionTicks) settleShot(defended());
    }

    // Off target here means that no defender touched the ball, whatever checkShot() had forecast.
    PlayOutcome defended() const {
        return shot.defender == 0 ? PlayOutcome::OffTarget
               : shot.keeper      ? PlayOutcome::Saved
                                  : PlayOutcome::Blocked;
    }

    // Does nothing without an open shot, so callers need not check. On target covers goals and
    // saves only, which is why statsText can take the scored shots as the difference of the two.
    void settleShot(PlayOutcome outcome) {
        if (!shot.open) return;
        shot.open = false;
        TeamStats& figures = stats.team(shot.team);
        ++figures.shots;
        figures.shotsOnTarget += outcome == PlayOutcome::Scored || outcome == PlayOutcome::Saved;
        figures.shotsSaved += outcome == PlayOutcome::Saved;
        figures.shotsBlocked += outcome == PlayOutcome::Blocked;
        figures.shotsOffTarget += outcome == PlayOutcome::OffTarget;
        event(shot.tick, PlayKind::Shot, shot.team, shot.robot, outcome);
    }

    void goal(Goal which) {
        const int scoring = which == Goal::Left ? 1 : 2;  // team 1 attacks the left goal
        const int conceding = 3 - scoring;
        ++stats.team(scoring).goals;
        // Copied now because closeRun() clears the run, and the cases below still need the last
        // toucher.
        const int last = run.robot;  // the referee's last touch since the restart
        const bool ownTouch = last != 0 && teamOf(last) == conceding;
        // Follows the last touch alone; ownGoals, further down, leaves out the shots on target
        // that a defender deflected in.
        stats.team(conceding).ownGoalsLastTouch += ownTouch;
        if (ownTouch && shot.open && shot.team == scoring && shot.onTarget) {
            run = Run{};  // the defender only deflected the shot: no play of its own
        } else {
            // May open a shot from the last kick, the usual way for a goal's shot to be found, so
            // it must come before the test for one below.
            closeRun(inContest);
            // A kick into its own goal was no pass.
            if (ownTouch && pass.open && pass.team == conceding && pass.robot == numberOf(last))
                pass.open = false;
        }
        // A shot that went in, or one on target that defenders only deflected in.
        if (shot.open && shot.team == scoring && (!ownTouch || shot.onTarget)) {
            // The goal goes to the shooter, even if a defender touched the ball last.
            const int shooter = shot.robot;
            settleShot(PlayOutcome::Scored);
            event(now, PlayKind::Goal, scoring, shooter,
                  ownTouch ? PlayOutcome::Deflected : PlayOutcome::None);
        } else {
            // Reached by an own goal, or by a goal without an open shot of the scoring team. An
            // earlier shot, if any, is settled first by what defenders did to it.
            settleShot(defended());
            if (ownTouch) {
                ++stats.team(conceding).ownGoals;
                event(now, PlayKind::OwnGoal, conceding, numberOf(last));
            } else {
                // Robot 0 means that nobody touched the ball since the restart.
                event(now, PlayKind::Goal, scoring, last != 0 ? numberOf(last) : 0);
            }
        }
        restart();
    }

    // A foul belongs to the team, so its event has robot 0. The run is closed before the shot is
    // settled, as closing it may open one, and restart() comes last because it wipes the run.
    void foul(int team) {
        ++stats.team(team).fouls;
        event(now, PlayKind::Foul, team, 0);
        closeRun(inContest);
        settleShot(defended());
        restart();
    }

    // After a restart (or at the end) nobody has the ball.
    void restart() {
        // Nobody received the ball: it counts as a pass but not as a completed one.
        if (pass.open) {
            pass.open = false;
            ++stats.team(pass.team).passes;
            event(pass.tick, PlayKind::Pass, pass.team, pass.robot, PlayOutcome::Restart);
        }
        if (inContest) {
            // The current tick is included, here and for possession below: held since tick 100
            // with a restart in tick 149 makes 50 ticks. In gain() there is no + 1, as that tick
            // already belongs to the new holder. Contested time is added beside possession, not
            // taken out of it.
            stats.contestedTicks += now + 1 - contestSince;
            inContest = false;
        }
        if (holder != 0) {
            stats.team(holder).possessionTicks += now + 1 - holderSince;
            holder = 0;
        }
        run = Run{};
        // Contacts from before the restart must not make the first one after it look contested.
        lastContact = {kNever, kNever};
        restartedThisTick = true;
        ballSpeedBefore = 0;
    }

    // Counts every running tick, those with a restart too; only the distance is skipped there.
    void countTick(const World& w) {
        ++stats.ticks;
        // A restart puts the robots on their places: that jump is not travelled.
        const bool moved = havePositions && !restartedThisTick;
        for (int body = kFirstBody; body <= kLastBody; ++body) {
            const Body& b = w.bodies[body];
            if (body == kBall) {
                ++stats.ballThirds[static_cast<std::size_t>(thirdAt(b.x))];
                ++stats.ballHeat[static_cast<std::size_t>(heatCell(b))];
                continue;
            }
            RobotStats& robot = stats.robot(teamOf(body), numberOf(body));
            if (moved) {
                const int dx = b.x - previous[body].x;
                const int dy = b.y - previous[body].y;
                if (dx != 0 || dy != 0) {
                    // Most ticks move a robot by one unit on an axis or both.
                    const int sq = dx * dx + dy * dy;
                    // The two commonest steps, 1 and the diagonal, are answered without computing
                    // a root.
                    robot.distance += sq == 1 ? 1.0 : sq == 2 ? std::numbers::sqrt2 : std::sqrt(sq);
                }
            }
            // Team 1 defends the right goal: its own third is the right one.
            const int third = thirdAt(b.x);
            // Mirrored for team 1 so that index 0 is the own third for both: a team 1 robot at x =
            // 1200 is in third 2 and counts under 0.
            ++robot.thirds[static_cast<std::size_t>(body > 0 ? 2 - third : third)];
            ++robot.heat[static_cast<std::size_t>(heatCell(b))];
        }
        // Stored on a restart tick as well, so that the next tick measures from the new places.
        previous = w.bodies;
        havePositions = true;
    }

    // Closes the run, the shot and then the rest in the order foul() uses, without booking a foul.
    MatchStats finish() {
        closeRun(inContest);
        settleShot(defended());
        restart();  // full time: an open pass ends as at a restart
        // Passes and shots were entered late with early ticks. The stable sort puts them in order
        // of time and keeps events of one tick in the order they were found.
        std::stable_sort(stats.events.begin(), stats.events.end(),
                         [](const PlayEvent& a, const PlayEvent& b) { return a.tick < b.tick; });
        return stats;
    }
};

// Notes the contacts and the referee's events, and passes everything on.
class MatchStatsCollector::Listener final : public ForwardingReadouts {
public:
    Listener(Detector& detector, Readouts& inner) : ForwardingReadouts(inner), detector_(detector) {}
    // The contact is only noted here: the ball's state after the tick, which decides whether it
    // was a kick, is not known yet.
    void ballTouched(int robot) override {
        detector_.reports.push_back({Detector::Report::Contact, robot});
        ForwardingReadouts::ballTouched(robot);
    }
    void goalScored(Goal which) override {
        detector_.reports.push_back({Detector::Report::GoalIn, which == Goal::Left ? 0 : 1});
        ForwardingReadouts::goalScored(which);
    }
    void foulCommitted(int team) override {
        detector_.reports.push_back({Detector::Report::Foul, team});
        ForwardingReadouts::foulCommitted(team);
    }

private:
    // Owned by the collector, like the listener itself.
    Detector& detector_;
};

MatchStatsCollector::MatchStatsCollector() : detector_(std::make_unique<Detector>()) {}
// Defined here because Detector and Listener are complete types only in this file, which
// destroying them requires.
MatchStatsCollector::~MatchStatsCollector() = default;

// The match must report to the returned object instead of `inner`. A second call replaces the
// listener, so the reference from an earlier call must no longer be used.
Readouts& MatchStatsCollector::readouts(Readouts& inner) {
    listener_ = std::make_unique<Listener>(*detector_, inner);
    return *listener_;
}

// To be called once per running tick, after the tick's reports have come in.
void MatchStatsCollector::ticked(const World& world) { detector_->tick(world); }

MatchStats MatchStatsCollector::finish() { return detector_->finish(); }

ShotCheck checkShot(const Body& ball, int16_t frictionCountdown, int team) {
    ShotCheck check;
    // The ball's centre must pass x = size (the left goal, team 1's target)
    // or x = 1300 - size (the right goal, team 2's).
    const bool left = team == 1;
    const double line = left ? ball.size : kFieldWidth - ball.size;
    const double gap = left ? ball.x - line : line - ball.x;
    const int towards = left ? -ball.vx : ball.vx;
    if (gap < 0) {
        // Already past the line: a goal if it is inside the mouth.
        check.shot = check.onTarget = ball.y > kGoalMouthLow && ball.y < kGoalMouthHigh;
        return check;
    }
    // A ball that stands or rolls away is no shot; this also keeps the division below from a zero
    // or negative divisor.
    if (towards <= 0) return check;
    const double y = ball.y + static_cast<double>(ball.vy) * gap / towards;
    if (!(y > kGoalMouthLow && y < kGoalMouthHigh)) return check;
    check.shot = true;
    // Friction takes 5 % every 100 ticks (truncated): add up how far the
    // ball rolls along x until it stands.
    int speed = std::abs(static_cast<int>(ball.vx));
    double reach = 0;
    // The first stretch runs only to the next friction step, which may be less than a full period
    // away.
    int ticks = std::max(frictionCountdown - 1, 0);
    while (speed > 0) {
        reach += static_cast<double>(speed) * ticks / kStepThreshold;
        if (reach > gap) {
            check.onTarget = true;
            break;
        }
        // The truncation makes the speed fall at each step, 100, 95, 90, 85 and in the end 1 to 0,
        // so the loop ends.
        speed = 19 * speed / 20;
        ticks = kFrictionPeriod;
    }
    return check;
}

namespace {

// An array of rows, each an array of cells, in heatCell()'s numbering.
std::string heatJson(const std::array<int64_t, kHeatCells>& heat) {
    std::string j = "[";
    for (int row = 0; row < kHeatRows; ++row) {
        j += row > 0 ? ",[" : "[";
        for (int c = 0; c < kHeatColumns; ++c) {
            if (c > 0) j += ',';
            j += std::to_string(heat[static_cast<std::size_t>(row * kHeatColumns + c)]);
        }
        j += ']';
    }
    return j + "]";
}

double fraction(int64_t part, int64_t all) {
    return all > 0 ? static_cast<double>(part) / static_cast<double>(all) : 0.0;
}

}  // namespace

// Writes one object without a line break. Possession there is the share of held time, while
// time_shares are of all ticks: 300 and 100 ticks in a match of 1000 give team 1 0.75 and 0.3.
std::string statsJson(const MatchStats& s) {
    std::string j = "{\"ticks\":" + std::to_string(s.ticks) + ",\"teams\":[";
    for (int t = 1; t <= 2; ++t) {
        const TeamStats& x = s.team(t);
        if (t == 2) j += ',';
        j += "{\"team\":" + std::to_string(t) + ",\"possession\":" + fixed(s.possession(t), 4);
        for (const TeamFigure& f : kTeamFigures)
            j += ",\"" + std::string(f.json) + "\":" + std::to_string(x.*f.field);
        j += '}';
    }
    j += "],\"robots\":[";
    for (int t = 1; t <= 2; ++t) {
        for (int n = 1; n <= 3; ++n) {
            const RobotStats& r = s.robot(t, n);
            // Only team 1's robot 1 gives a sum of 2, so just the first entry goes without a
            // comma.
            if (t + n > 2) j += ',';
            j += "{\"team\":" + std::to_string(t) + ",\"robot\":" + std::to_string(n) +
                 ",\"distance\":" + fixed(r.distance, 1) +
                 ",\"own_third_ticks\":" + std::to_string(r.thirds[0]) +
                 ",\"middle_third_ticks\":" + std::to_string(r.thirds[1]) +
                 ",\"attacking_third_ticks\":" + std::to_string(r.thirds[2]) +
                 ",\"heat\":" + heatJson(r.heat) + '}';
        }
    }
    j += "],\"time_shares\":{\"team1\":" + fixed(fraction(s.teams[0].possessionTicks, s.ticks), 4) +
         ",\"team2\":" + fixed(fraction(s.teams[1].possessionTicks, s.ticks), 4) +
         ",\"loose\":" + fixed(fraction(s.looseTicks(), s.ticks), 4) +
         ",\"contested\":" + fixed(fraction(s.contestedTicks, s.ticks), 4) +
         "},\"loose_ticks\":" + std::to_string(s.looseTicks()) +
         ",\"contested_ticks\":" + std::to_string(s.contestedTicks) +
         ",\"ball\":{\"left_third_ticks\":" + std::to_string(s.ballThirds[0]) +
         ",\"middle_third_ticks\":" + std::to_string(s.ballThirds[1]) +
         ",\"right_third_ticks\":" + std::to_string(s.ballThirds[2]) + ",\"heat\":" + heatJson(s.ballHeat) +
         "},\"events\":[";
    for (std::size_t k = 0; k < s.events.size(); ++k) {
        const PlayEvent& e = s.events[k];
        if (k > 0) j += ',';
        j += "{\"tick\":" + std::to_string(e.tick) + ",\"kind\":\"" + playKindName(e.kind) +
             "\",\"team\":" + std::to_string(e.team) + ",\"robot\":" + std::to_string(e.robot) +
             ",\"outcome\":" +
             (e.outcome == PlayOutcome::None ? std::string("null")
                                             : "\"" + std::string(playOutcomeName(e.outcome)) + "\"") +
             '}';
    }
    return j + "]}";
}

// Puts the labels in unchanged, so the caller must make them fit for the terminal, as matchText
// does.
std::string statsText(const MatchStats& s, const std::string& team1Label, const std::string& team2Label) {
    std::string t;
    for (int team = 1; team <= 2; ++team) {
        const TeamStats& x = s.team(team);
        t += team == 1 ? "stats       " : "            ";
        t += "team " + std::to_string(team) + " (" + (team == 1 ? team1Label : team2Label) +
             "): possession " + fixed(100 * s.possession(team), 1) + " %, " + std::to_string(x.shots) +
             " shots (" + std::to_string(x.shotsOnTarget) +
             " on target: " + std::to_string(x.shotsOnTarget - x.shotsSaved) + " scored, " +
             std::to_string(x.shotsSaved) + " saved; " + std::to_string(x.shotsBlocked) + " blocked, " +
             std::to_string(x.shotsOffTarget) + " off target), " + std::to_string(x.passes) + " passes (" +
             std::to_string(x.passesCompleted) + " completed), " + std::to_string(x.interceptions) +
             " interceptions, " + std::to_string(x.recoveries) + " recoveries, " +
             std::to_string(x.clearances) + " clearances, " + std::to_string(x.touches) + " touches, " +
             std::to_string(x.contests) + " contests (" + std::to_string(x.contacts) + " contacts), " +
             std::to_string(x.ownGoals) + " own goals (" + std::to_string(x.ownGoalsLastTouch) +
             " by the last touch)\n";
    }
    t += "  ball: thirds left " + share(s.ballThirds[0], s.ticks) + ", middle " +
         share(s.ballThirds[1], s.ticks) + ", right " + share(s.ballThirds[2], s.ticks) +
         "; time with team 1 " + share(s.teams[0].possessionTicks, s.ticks) + ", team 2 " +
         share(s.teams[1].possessionTicks, s.ticks) + ", neither " + share(s.looseTicks(), s.ticks) +
         ", contested " + share(s.contestedTicks, s.ticks) + "\n";
    for (int team = 1; team <= 2; ++team) {
        for (int n = 1; n <= 3; ++n) {
            const RobotStats& r = s.robot(team, n);
            // At least 1, so that a match without ticks shows 0 % instead of dividing by zero.
            const double all = static_cast<double>(std::max<int64_t>(s.ticks, 1));
            t += "  team " + std::to_string(team) + " robot " + std::to_string(n) + ": " +
                 fixed(r.distance, 0) + " units, thirds own " +
                 fixed(100 * static_cast<double>(r.thirds[0]) / all, 0) + " %, middle " +
                 fixed(100 * static_cast<double>(r.thirds[1]) / all, 0) + " %, attacking " +
                 fixed(100 * static_cast<double>(r.thirds[2]) / all, 0) + " %\n";
        }
    }
    return t;
}

// Writes numbers separated by spaces and without names, so decodeStats() must read exactly this
// order; a change to one needs the same change in the other.
std::string encodeStats(const MatchStats& s) {
    std::string text = std::to_string(s.ticks);
    const auto put = [&text](int64_t v) { text += ' ' + std::to_string(v); };
    for (const TeamStats& x : s.teams) {
        for (const TeamFigure& f : kTeamFigures) put(x.*f.field);
    }
    for (const RobotStats& r : s.robots) {
        char distance[40];
        std::snprintf(distance, sizeof distance, " %a", r.distance);  // exact, both ways
        text += distance;
        for (int64_t v : r.thirds) put(v);
        for (int64_t v : r.heat) put(v);
    }
    put(s.contestedTicks);
    for (int64_t v : s.ballThirds) put(v);
    for (int64_t v : s.ballHeat) put(v);
    // The count goes first, as the events are the one part whose length varies.
    put(static_cast<int64_t>(s.events.size()));
    for (const PlayEvent& e : s.events) {
        put(e.tick);
        put(static_cast<int64_t>(e.kind));
        put(e.team);
        put(e.robot);
        put(static_cast<int64_t>(e.outcome));
    }
    return text;
}

// Reads what encodeStats() wrote and refuses anything missing, negative, out of range or left
// over. The result is built aside, so `s` stays as it was on failure.
bool decodeStats(const std::string& text, MatchStats& s) {
    std::istringstream in(text);
    const auto get = [&in](int64_t& v) { return static_cast<bool>(in >> v) && v >= 0; };
    const auto getIn = [&get](int64_t low, int64_t high, int64_t& v) {
        return get(v) && v >= low && v <= high;
    };
    MatchStats out;
    if (!get(out.ticks)) return false;
    for (TeamStats& x : out.teams) {
        for (const TeamFigure& f : kTeamFigures)
            if (!get(x.*f.field)) return false;
    }
    for (RobotStats& r : out.robots) {
        std::string word;
        if (!(in >> word)) return false;
        char* end = nullptr;
        // strtod reads the hexadecimal form that %a writes, which stream extraction does not do
        // reliably. The whole word must be used up, and !(distance >= 0) refuses NaN as well as
        // negatives.
        r.distance = std::strtod(word.c_str(), &end);
        if (end == word.c_str() || *end != '\0' || !(r.distance >= 0)) return false;
        for (int64_t& v : r.thirds)
            if (!get(v)) return false;
        for (int64_t& v : r.heat)
            if (!get(v)) return false;
    }
    if (!get(out.contestedTicks)) return false;
    for (int64_t& v : out.ballThirds)
        if (!get(v)) return false;
    for (int64_t& v : out.ballHeat)
        if (!get(v)) return false;
    // Checked before the reserve below, so that a damaged count cannot ask for a huge amount of
    // memory.
    int64_t events = 0;
    // No more events than running ticks' worth of characters could hold.
    if (!getIn(0, static_cast<int64_t>(text.size()), events)) return false;
    out.events.reserve(static_cast<std::size_t>(events));
    for (int64_t k = 0; k < events; ++k) {
        int64_t tick = 0, kind = 0, team = 0, robot = 0, outcome = 0;
        // Robot 0 is allowed, as fouls and untouched goals carry it; team 0 is not.
        if (!get(tick) || !getIn(0, kEventKinds - 1, kind) || !getIn(1, 2, team) || !getIn(0, 3, robot) ||
            !getIn(0, kOutcomes - 1, outcome))
            return false;
        out.events.push_back({tick, static_cast<PlayKind>(kind), static_cast<int>(team),
                              static_cast<int>(robot), static_cast<PlayOutcome>(outcome)});
    }
    std::string rest;
    if (in >> rest) return false;
    s = std::move(out);
    return true;
}

// Adds up the counts, but for possession each match's share. Matches with 0.75 and 0.25 average
// 0.5, whatever their lengths.
void StatsTotals::add(const MatchStats& s) {
    ++matches_;
    for (std::size_t t = 0; t < 2; ++t) {
        for (const TeamFigure& f : kTeamFigures) teams_[t].*f.field += s.teams[t].*f.field;
        possession_[t] += s.possession(static_cast<int>(t) + 1);
    }
}

// Averages per match; before any match has been added every figure is zero. The labels go in
// unchanged.
std::string StatsTotals::text(const std::string& team1Label, const std::string& team2Label) const {
    std::string t;
    for (int team = 1; team <= 2; ++team) {
        const TeamStats& x = teams_[static_cast<std::size_t>(team - 1)];
        const double possession =
            matches_ > 0 ? possession_[static_cast<std::size_t>(team - 1)] / static_cast<double>(matches_)
                         : 0.0;
        t += "team " + std::to_string(team) + " (" + (team == 1 ? team1Label : team2Label) +
             ") a match: possession " + fixed(100 * possession, 1) + " %, " + mean(x.shots, matches_) +
             " shots (" + mean(x.shotsOnTarget, matches_) + " on target), " + mean(x.passes, matches_) +
             " passes (" + mean(x.passesCompleted, matches_) + " completed), " +
             mean(x.interceptions, matches_) + " interceptions, " + mean(x.recoveries, matches_) +
             " recoveries, " + mean(x.touches, matches_) + " touches\n";
    }
    return t;
}

}  // namespace tarvo
