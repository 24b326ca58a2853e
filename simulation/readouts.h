// The one door through which the core reports to whoever shows the match:
// the panel's four readouts, the field view's redraw, the referee's
// decisions and the robots' touches of the ball (which the headless runner
// records). Every method has an empty default so a host implements only what
// it shows; none of them may change the match.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {

struct World;

enum class Goal { Left, Right };  // which goal the ball entered

class Readouts {
public:
    virtual ~Readouts() = default;

    // Score label: scoreLeftGoal then scoreRightGoal (see scoreText).
    virtual void showScore(int16_t /*left*/, int16_t /*right*/) {}
    // Ball-direction label: whole degrees, -90..270, every decision cycle.
    virtual void showBallDirection(int16_t /*degrees*/) {}
    // Ball-speed label: 1/2000 field unit per tick, every tenth running tick.
    virtual void showBallSpeed(int32_t /*speed*/) {}
    // Clock label: match time in tenths of a second.
    virtual void showClock(int32_t /*tenths*/) {}
    // The field view brings the bodies that moved up to date on the screen.
    virtual void redrawMovedBodies(const World& /*world*/) {}

    // Referee events, reported right after the score or placement changed.
    virtual void goalScored(Goal /*which*/) {}
    virtual void foulCommitted(int /*team*/) {}  // 1 or 2

    // Robot `robot` (body index +-1..+-3) touched the ball in the contact
    // step: reported for each kick, in pair order, so the last report of a
    // tick is the last touch.
    virtual void ballTouched(int /*robot*/) {}
};

// "left x right", the score label's text.
std::string scoreText(int16_t left, int16_t right);

// The square root of n >= 0 rounded to the nearest whole number.
int64_t roundedSquareRoot(int64_t n);

// updateSpeedReadout: every tenth running tick, the ball's speed and a redraw.
void updateSpeedReadout(World& world, Readouts& out);
// advanceClock: half a millisecond of match time; the clock label follows.
void advanceClock(World& world, Readouts& out);

}  // namespace tarvo
