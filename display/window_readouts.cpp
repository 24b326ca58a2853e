/*
 * Holds the latest match values between repaints. Each report overwrites its slot and sets the
 * changed flag, even for an equal value; showOn() turns flagged slots into text and clears the
 * flags, so many reports between two calls cost one setText() per label.
 */
#include "display/window_readouts.h"

#include <QLabel>

#include "display/tform2.h"

namespace tarvo {

void WindowReadouts::showScore(int16_t left, int16_t right) {
    score_ = {left, right, true};
}

void WindowReadouts::showBallDirection(int16_t degrees) {
    direction_ = {degrees, 0, true};
}

void WindowReadouts::showBallSpeed(int32_t speed) {
    speed_ = {speed, 0, true};
}

void WindowReadouts::showClock(int32_t tenths) {
    clock_ = {tenths, 0, true};
}

void WindowReadouts::showOn(TForm2& panel) {
    // QLabel::setText ignores a text it already shows.
    if (score_.changed) {
        // Narrowing back to int16_t loses nothing, since showScore() stored two int16_t counts.
        panel.Label1->setText(QString::fromStdString(
            scoreText(static_cast<int16_t>(score_.value), static_cast<int16_t>(score_.second))));
        score_.changed = false;
    }
    if (clock_.changed) {
        panel.Label2->setText(QString::number(clock_.value));
        clock_.changed = false;
    }
    if (speed_.changed) {
        panel.Label3->setText(QString::number(speed_.value));
        speed_.changed = false;
    }
    if (direction_.changed) {
        panel.Label4->setText(QString::number(direction_.value));
        direction_.changed = false;
    }
}

}  // namespace tarvo
