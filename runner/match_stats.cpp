/*
 * Gathers a match's figures while it runs, then writes them as JSON, as text or as one line of
 * numbers that can be read back. During a tick the listener reports kicks, goals and fouls to the
 * collector; ticked() then closes the tick by crediting possession, storing the ball after a kick
 * and counting the robots' places. The current touch is the state that ties these together: the
 * next robot's kick turns it into a pass or an interception, and closing it decides whether it was
 * a shot. ticked() must therefore follow each tick's reports, and finish() must come last to judge
 * the touch still open.
 */
#include "runner/match_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "record/forwarding_readouts.h"

namespace tarvo {

namespace {

// Both bounds are exclusive: a ball at exactly y = 300 or y = 600 is outside the mouth.
constexpr int kGoalMouthLow = 300;  // a goal needs 300 < y < 600, as the referee counts it
constexpr int kGoalMouthHigh = 600;
constexpr int kFrictionPeriod = 100;  // ticks between the ball's friction steps
// At speed 2000 the ball rolls one field unit a tick; at 1000 it rolls 50 units in 100 ticks.
constexpr int kStepThreshold = 2000;  // speed units per field unit a tick

// Body 0 would come out as team 2, so callers test touching_ against 0 or skip the ball first.
int teamOf(int body) { return body > 0 ? 1 : 2; }
int numberOf(int body) { return body > 0 ? body : -body; }

// 0, 1, 2 from left to right: the thirds split at x = 1300/3 and 2600/3.
int thirdAt(int16_t x) {
    // Comparing 3 * x keeps the split exact in whole numbers: x = 433 gives 1299, below 1300, and
    // is in third 0, while x = 434 gives 1302 and is in third 1.
    const int three = 3 * x;
    return three < kFieldWidth ? 0 : three < 2 * kFieldWidth ? 1 : 2;
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// With no matches the mean is "0.00" instead of a division by zero; a total of 7 over 3 gives
// "2.33".
std::string mean(int64_t total, int64_t n) {
    return fixed(n > 0 ? static_cast<double>(total) / static_cast<double>(n) : 0.0, 2);
}

}  // namespace

// Ticks between a restart and the next touch belong to neither team and are left out of the sum.
// With 300 and 100 possession ticks the shares are 0.75 and 0.25; before any touch both are 0.
double MatchStats::possession(int team) const {
    const int64_t both = teams[0].possessionTicks + teams[1].possessionTicks;
    if (both == 0) return 0.0;
    return static_cast<double>(teams[static_cast<std::size_t>(team - 1)].possessionTicks) /
           static_cast<double>(both);
}

// Notes the touches and the referee's events, and passes everything on.
class MatchStatsCollector::Listener final : public ForwardingReadouts {
public:
    Listener(MatchStatsCollector& owner, Readouts& inner) : ForwardingReadouts(inner), owner_(owner) {}
    void ballTouched(int robot) override {
        owner_.kicked(robot);
        ForwardingReadouts::ballTouched(robot);
    }
    void goalScored(Goal which) override {
        owner_.goal(which);
        ForwardingReadouts::goalScored(which);
    }
    // The foul ends the current touch, which restarted() still judges as a possible shot before
    // forgetting who made it.
    void foulCommitted(int team) override {
        ++owner_.stats_.teams[static_cast<std::size_t>(team - 1)].fouls;
        owner_.restarted();
        ForwardingReadouts::foulCommitted(team);
    }

private:
    MatchStatsCollector& owner_;
};

// Constructor and destructor are defined here because the header only declares Listener, and
// unique_ptr needs the complete type to delete it.
MatchStatsCollector::MatchStatsCollector() = default;
MatchStatsCollector::~MatchStatsCollector() = default;

// The collector owns the listener. A second call replaces it, so the reference returned before is
// then no longer valid.
Readouts& MatchStatsCollector::readouts(Readouts& inner) {
    listener_ = std::make_unique<Listener>(*this, inner);
    return *listener_;
}

void MatchStatsCollector::kicked(int body) {
    kickedThisTick_ = true;
    TeamStats& team = stats_.teams[static_cast<std::size_t>(teamOf(body) - 1)];
    ++team.kicks;
    // The same robot's kick carries on its touch if at most kTouchGapTicks have passed since its
    // latest one, not since the first. After a kick at tick 250, one at 350 continues the touch
    // and one at 351 opens a new one.
    if (touching_ == body && tick_ - touchLastKick_ <= kTouchGapTicks) {
        touchLastKick_ = tick_;
        touchBallKnown_ = false;  // the ball after this kick is seen at the tick's end
        return;
    }
    // The old touch must be closed while touching_ still names its robot. A kick by an opponent is
    // then an interception for the new team, one by a team-mate a pass. The same robot coming back
    // after the gap counts as neither, just as a new touch.
    if (touching_ != 0) {
        closeTouch();
        if (teamOf(touching_) != teamOf(body))
            ++team.interceptions;
        else if (touching_ != body)
            ++stats_.teams[static_cast<std::size_t>(teamOf(body) - 1)].passes;
    }
    ++team.touches;
    touching_ = body;
    touchLastKick_ = tick_;
    touchBallKnown_ = false;
}

void MatchStatsCollector::closeTouch() {
    // Without a stored ball there is nothing to judge. Clearing the flag at the end makes a second
    // call harmless, so no touch adds its shot twice.
    if (touching_ == 0 || !touchBallKnown_) return;
    const ShotCheck check = checkShot(touchBall_, touchFriction_, teamOf(touching_));
    TeamStats& team = stats_.teams[static_cast<std::size_t>(teamOf(touching_) - 1)];
    // The two flags add 0 or 1 each.
    team.shots += check.shot;
    team.shotsOnTarget += check.onTarget;
    touchBallKnown_ = false;
}

// The goal counts for the team attacking that side, whoever touched the ball. If body +2 sends it
// into the right goal, team 2's goals and team 1's ownGoals both go up. restarted() has to come
// last, since it clears the toucher this test needs.
void MatchStatsCollector::goal(Goal which) {
    ++stats_.teams[which == Goal::Left ? 0 : 1].goals;  // team 1 attacks the left goal
    if (touching_ != 0) {
        const int team = teamOf(touching_);
        // Team 1 defends the right goal, team 2 the left one.
        if ((which == Goal::Left) == (team == 2)) ++stats_.teams[static_cast<std::size_t>(team - 1)].ownGoals;
    }
    restarted();
}

void MatchStatsCollector::restarted() {
    closeTouch();
    touching_ = 0;
    // Tells countTick that this tick's change of place is no travel; ticked() clears it again.
    restartThisTick_ = true;
}

void MatchStatsCollector::ticked(const World& world) {
    ++stats_.ticks;
    if (touching_ != 0) {
        // The whole tick goes to the team that touched last by its end, even if the ball changed
        // hands during it.
        ++stats_.teams[static_cast<std::size_t>(teamOf(touching_) - 1)].possessionTicks;
        // Only a tick with a new kick replaces the stored ball, so the touch is later judged by
        // the ball as its latest kick left it, not by where it rolled afterwards.
        if (kickedThisTick_ && touchLastKick_ == tick_) {
            touchBall_ = world.bodies[kBall];
            touchFriction_ = world.frictionCountdown;
            touchBallKnown_ = true;
        }
    }
    countTick(world);
    // The flags are cleared after countTick, which still reads restartThisTick_. The number set
    // below is the one the next tick's reports will carry: after world tick 250 they belong to
    // 251.
    kickedThisTick_ = false;
    restartThisTick_ = false;
    tick_ = world.ticks + 1;
}

void MatchStatsCollector::countTick(const World& world) {
    // A restart puts the robots on their places: that jump is not travelled.
    const bool moved = havePositions_ && !restartThisTick_;
    for (int body = kFirstBody; body <= kLastBody; ++body) {
        if (body == kBall) continue;
        const Body& b = world.bodies[body];
        RobotStats& robot = stats_.robot(teamOf(body), numberOf(body));
        // Only distance depends on this; thirds and heat are counted on the first tick and on
        // restart ticks too.
        if (moved) {
            const int dx = b.x - previous_[body].x;
            const int dy = b.y - previous_[body].y;
            if (dx != 0 || dy != 0) {
                // Most ticks move a robot by one unit on an axis or both.
                const int sq = dx * dx + dy * dy;
                // The two common squares skip the square root: a step of (1, -1) has sq 2 and adds
                // about 1.414.
                robot.distance += sq == 1 ? 1.0 : sq == 2 ? std::numbers::sqrt2 : std::sqrt(sq);
            }
        }
        // Team 1 defends the right goal: its own third is the right one.
        const int third = thirdAt(b.x);
        // Index 0 is the robot's own third and 2 the one it attacks, so team 1's thirds are
        // mirrored: the right third, 2, becomes 0. Team 2 defends the left goal and keeps the
        // number as it is.
        ++robot.thirds[static_cast<std::size_t>(body > 0 ? 2 - third : third)];
        // The clamp keeps a robot on the far edge inside the grid: x = 1300 would give column 13
        // and goes into 12. A robot at (450, 320) is in column 4, row 3, which is cell 3 * 13 + 4
        // = 43.
        const int column = std::clamp(b.x / kHeatCell, 0, kHeatColumns - 1);
        const int row = std::clamp(b.y / kHeatCell, 0, kHeatRows - 1);
        ++robot.heat[static_cast<std::size_t>(row * kHeatColumns + column)];
    }
    previous_ = world.bodies;
    havePositions_ = true;
}

// Returns a copy of the figures. The touch is dropped after being judged, so calling this again
// gives the same numbers.
MatchStats MatchStatsCollector::finish() {
    closeTouch();
    touching_ = 0;
    return stats_;
}

ShotCheck checkShot(const Body& ball, int16_t frictionCountdown, int team) {
    ShotCheck check;
    // The ball's centre must pass x = size (the left goal, team 1's target)
    // or x = 1300 - size (the right goal, team 2's).
    const bool left = team == 1;
    const double line = left ? ball.size : kFieldWidth - ball.size;
    // Distance still to go along x, and below it the speed in that direction; both are positive
    // for a ball in front of the line and rolling towards it, whichever side is attacked.
    const double gap = left ? ball.x - line : line - ball.x;
    const int towards = left ? -ball.vx : ball.vx;
    if (gap < 0) {
        // Already past the line: a goal if it is inside the mouth.
        check.shot = check.onTarget = ball.y > kGoalMouthLow && ball.y < kGoalMouthHigh;
        return check;
    }
    // A ball that stands or rolls away is no shot. This also keeps the division below from meeting
    // zero.
    if (towards <= 0) return check;
    // Height at which the straight path crosses the line, with no bounce off a wall. With gap 480,
    // towards 2000, y 400 and vy 500 it is 400 + 500 * 480 / 2000 = 520, inside the mouth.
    const double y = ball.y + static_cast<double>(ball.vy) * gap / towards;
    if (!(y > kGoalMouthLow && y < kGoalMouthHigh)) return check;
    check.shot = true;
    // Friction takes 5 % every 100 ticks (truncated): add up how far the
    // ball rolls along x until it stands.
    int speed = std::abs(static_cast<int>(ball.vx));
    double reach = 0;
    // The first stretch lasts only until the next friction step, later ones the full period. With
    // a countdown of 51, speed 2000 and gap 130, the first 50 ticks give 50 units; at 1900 the
    // next 100 add 95, and 145 is past the line.
    int ticks = std::max(frictionCountdown - 1, 0);
    while (speed > 0) {
        reach += static_cast<double>(speed) * ticks / kStepThreshold;
        if (reach > gap) {
            check.onTarget = true;
            break;
        }
        // Whole-number division lowers any positive speed by at least 1, and 1 becomes 0, so the
        // loop ends.
        speed = 19 * speed / 20;
        ticks = kFrictionPeriod;
    }
    return check;
}

std::string statsJson(const MatchStats& s) {
    std::string j = "{\"ticks\":" + std::to_string(s.ticks) + ",\"teams\":[";
    for (int t = 1; t <= 2; ++t) {
        const TeamStats& x = s.teams[static_cast<std::size_t>(t - 1)];
        if (t == 2) j += ',';
        // Possession is a share from 0 to 1 here, with four decimals; the text forms show it as a
        // percentage.
        j += "{\"team\":" + std::to_string(t) + ",\"possession\":" + fixed(s.possession(t), 4) +
             ",\"possession_ticks\":" + std::to_string(x.possessionTicks) +
             ",\"touches\":" + std::to_string(x.touches) + ",\"kicks\":" + std::to_string(x.kicks) +
             ",\"shots\":" + std::to_string(x.shots) +
             ",\"shots_on_target\":" + std::to_string(x.shotsOnTarget) +
             ",\"passes\":" + std::to_string(x.passes) +
             ",\"interceptions\":" + std::to_string(x.interceptions) +
             ",\"goals\":" + std::to_string(x.goals) + ",\"own_goals\":" + std::to_string(x.ownGoals) +
             ",\"fouls\":" + std::to_string(x.fouls) + "}";
    }
    j += "],\"robots\":[";
    for (int t = 1; t <= 2; ++t) {
        for (int n = 1; n <= 3; ++n) {
            const RobotStats& r = s.robot(t, n);
            // True for every robot but the first, team 1's robot 1, so the comma also falls
            // between the teams.
            if (t + n > 2) j += ',';
            j += "{\"team\":" + std::to_string(t) + ",\"robot\":" + std::to_string(n) +
                 ",\"distance\":" + fixed(r.distance, 1) +
                 ",\"own_third_ticks\":" + std::to_string(r.thirds[0]) +
                 ",\"middle_third_ticks\":" + std::to_string(r.thirds[1]) +
                 ",\"attacking_third_ticks\":" + std::to_string(r.thirds[2]) + ",\"heat\":[";
            // The flat heat array becomes nine rows of thirteen numbers, starting at y = 0.
            for (int row = 0; row < kHeatRows; ++row) {
                j += row > 0 ? ",[" : "[";
                for (int c = 0; c < kHeatColumns; ++c) {
                    if (c > 0) j += ',';
                    j += std::to_string(r.heat[static_cast<std::size_t>(row * kHeatColumns + c)]);
                }
                j += ']';
            }
            j += "]}";
        }
    }
    return j + "]}";
}

std::string statsText(const MatchStats& s, const std::string& team1Label, const std::string& team2Label) {
    std::string t;
    for (int team = 1; team <= 2; ++team) {
        const TeamStats& x = s.teams[static_cast<std::size_t>(team - 1)];
        t += team == 1 ? "stats       " : "            ";
        t += "team " + std::to_string(team) + " (" + (team == 1 ? team1Label : team2Label) +
             "): possession " + fixed(100 * s.possession(team), 1) + " %, " + std::to_string(x.shots) +
             " shots (" + std::to_string(x.shotsOnTarget) + " on target), " + std::to_string(x.passes) +
             " passes, " + std::to_string(x.interceptions) + " interceptions, " + std::to_string(x.touches) +
             " touches (" + std::to_string(x.kicks) + " kicks)\n";
    }
    for (int team = 1; team <= 2; ++team) {
        for (int n = 1; n <= 3; ++n) {
            const RobotStats& r = s.robot(team, n);
            // At least 1, so a match without ticks shows 0 % rather than dividing by zero. Each
            // percentage is rounded by itself, so the three need not add up to 100.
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

// The order of the numbers is the format: ticks, ten figures for each team, then distance, thirds
// and heat for each robot, 747 in all. decodeStats reads the same order, so a change to one needs
// the same change in the other.
std::string encodeStats(const MatchStats& s) {
    std::string text = std::to_string(s.ticks);
    const auto put = [&text](int64_t v) { text += ' ' + std::to_string(v); };
    for (const TeamStats& x : s.teams) {
        for (int64_t v : {x.possessionTicks, x.touches, x.kicks, x.shots, x.shotsOnTarget, x.passes,
                          x.interceptions, x.goals, x.ownGoals, x.fouls})
            put(v);
    }
    for (const RobotStats& r : s.robots) {
        char distance[40];
        // %a writes the double in hexadecimal, so no digit is lost to rounding: 0.5 becomes
        // 0x1p-1.
        std::snprintf(distance, sizeof distance, " %a", r.distance);  // exact, both ways
        text += distance;
        for (int64_t v : r.thirds) put(v);
        for (int64_t v : r.heat) put(v);
    }
    return text;
}

bool decodeStats(const std::string& text, MatchStats& s) {
    std::istringstream in(text);
    // Fails on a missing, malformed or overflowing number and on a negative one, since all these
    // figures are counts.
    const auto get = [&in](int64_t& v) { return static_cast<bool>(in >> v) && v >= 0; };
    MatchStats out;
    if (!get(out.ticks)) return false;
    for (TeamStats& x : out.teams) {
        for (int64_t* v : {&x.possessionTicks, &x.touches, &x.kicks, &x.shots, &x.shotsOnTarget, &x.passes,
                           &x.interceptions, &x.goals, &x.ownGoals, &x.fouls})
            if (!get(*v)) return false;
    }
    for (RobotStats& r : out.robots) {
        std::string word;
        // The distance is read as a word and given to strtod, which understands the hexadecimal
        // form.
        if (!(in >> word)) return false;
        char* end = nullptr;
        r.distance = std::strtod(word.c_str(), &end);
        // The whole word must be a number. Writing the test as !(>= 0) also turns away NaN, which
        // a plain < 0 would let through.
        if (end == word.c_str() || *end != '\0' || !(r.distance >= 0)) return false;
        for (int64_t& v : r.thirds)
            if (!get(v)) return false;
        for (int64_t& v : r.heat)
            if (!get(v)) return false;
    }
    std::string rest;
    // Anything but white space after the last number makes the line malformed. s is assigned only
    // past this point, so a failed call leaves it unchanged.
    if (in >> rest) return false;
    s = out;
    return true;
}

void StatsTotals::add(const MatchStats& s) {
    ++matches_;
    for (std::size_t t = 0; t < 2; ++t) {
        TeamStats& sum = teams_[t];
        const TeamStats& x = s.teams[t];
        // A new field in TeamStats needs its own line here to be summed. Robot figures are not
        // added up.
        sum.possessionTicks += x.possessionTicks;
        sum.touches += x.touches;
        sum.kicks += x.kicks;
        sum.shots += x.shots;
        sum.shotsOnTarget += x.shotsOnTarget;
        sum.passes += x.passes;
        sum.interceptions += x.interceptions;
        sum.goals += x.goals;
        sum.ownGoals += x.ownGoals;
        sum.fouls += x.fouls;
        // Shares are summed per match, so a short match weighs as much as a long one: 0.5 and 1.0
        // give a mean of 75 %, whatever their possession ticks.
        possession_[t] += s.possession(static_cast<int>(t) + 1);
    }
}

std::string StatsTotals::text(const std::string& team1Label, const std::string& team2Label) const {
    std::string t;
    for (int team = 1; team <= 2; ++team) {
        const TeamStats& x = teams_[static_cast<std::size_t>(team - 1)];
        const double share =
            matches_ > 0 ? possession_[static_cast<std::size_t>(team - 1)] / static_cast<double>(matches_)
                         : 0.0;
        t += "team " + std::to_string(team) + " (" + (team == 1 ? team1Label : team2Label) +
             ") a match: possession " + fixed(100 * share, 1) + " %, " + mean(x.shots, matches_) +
             " shots (" + mean(x.shotsOnTarget, matches_) + " on target), " + mean(x.passes, matches_) +
             " passes, " + mean(x.interceptions, matches_) + " interceptions, " + mean(x.touches, matches_) +
             " touches\n";
    }
    return t;
}

}  // namespace tarvo
