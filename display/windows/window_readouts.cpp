/*
 * Turns the tracked panel values into label texts, formatting only those that differ from the
 * previous push.
 */
#include "display/windows/window_readouts.h"

#include <QLabel>

#include "display/windows/tform2.h"

namespace tarvo {

void WindowReadouts::showOn(TForm2& panel) {
    const PanelValues& v = values();
    // QLabel::setText ignores a text it already shows.
    if (v.score != shown_.score)
        panel.Label1->setText(v.score ? QString::fromStdString(scoreText(v.score->first, v.score->second))
                                      : QString("0 x 0"));
    if (v.clock != shown_.clock) panel.Label2->setText(QString::number(v.clock.value_or(0)));
    if (v.speed != shown_.speed)
        panel.Label3->setText(v.speed ? QString::number(*v.speed) : QString::fromUtf8("décimos de segundos"));
    // A direction of 0 shows "0"; an empty one, which setValues() can bring back, blanks the
    // label.
    if (v.direction != shown_.direction)
        panel.Label4->setText(v.direction ? QString::number(*v.direction) : QString());
    // Copied last, because the comparisons above need the previous values.
    shown_ = v;
}

}  // namespace tarvo
