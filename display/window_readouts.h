// What the core reports, as the desktop program shows it: the field view's
// redraw happens at once on the field image; the panel's four texts are kept
// here and pushed to the labels by showOn(), which the main window calls at
// the display's rate. A label repaint costs far more than a tick, and text
// that changes faster than the screen refreshes is never seen anyway; the
// labels always end up with the latest text.
#pragma once

#include <QString>

#include <cstdint>

#include "display/field_view.h"
#include "simulation/readouts.h"

namespace tarvo {

class TForm2;

class WindowReadouts : public Readouts {
public:
    explicit WindowReadouts(FieldView& field) : field_(field) {}

    void showScore(int16_t left, int16_t right) override;
    void showBallDirection(int16_t degrees) override;
    void showBallSpeed(int32_t speed) override;
    void showClock(int32_t tenths) override;
    void redrawMovedBodies(const World& world) override { field_.redrawMovedBodies(world); }

    // Sets every label whose text changed since the last call.
    void showOn(TForm2& panel);

private:
    // One label's latest value and whether the label already shows it.
    struct Pending {
        int32_t value = 0;
        int32_t second = 0;  // the score's right-hand count
        bool changed = false;
    };

    FieldView& field_;
    Pending score_;
    Pending direction_;
    Pending speed_;
    Pending clock_;
};

}  // namespace tarvo
