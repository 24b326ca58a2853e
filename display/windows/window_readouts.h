// What the core reports, as the desktop program shows it: the field view's
// redraw happens at once on the field image; the panel's four texts are kept
// here and pushed to the labels by showOn(), which the main window calls at
// the display's rate. A label repaint costs far more than a tick, and text
// that changes faster than the screen refreshes is never seen anyway; the
// labels always end up with the latest text.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

#include "display/drawing/field_view.h"
#include "simulation/readouts.h"

namespace tarvo {

class TForm2;

// What the panel's four labels show; an empty value is the label's first
// caption ("0", "décimos de segundos", "0 x 0", nothing).
struct PanelValues {
    std::optional<std::pair<int16_t, int16_t>> score;
    std::optional<int16_t> direction;
    std::optional<int32_t> speed;
    std::optional<int32_t> clock;
    bool operator==(const PanelValues&) const = default;
};

// Keeps the latest values the core reported for the panel.
class PanelTracker : public Readouts {
public:
    void showScore(int16_t left, int16_t right) override { values_.score = {left, right}; }
    void showBallDirection(int16_t degrees) override { values_.direction = degrees; }
    void showBallSpeed(int32_t speed) override { values_.speed = speed; }
    void showClock(int32_t tenths) override { values_.clock = tenths; }

    const PanelValues& values() const { return values_; }
    // As they were at some earlier point (a replay's seek).
    void setValues(const PanelValues& values) { values_ = values; }

private:
    PanelValues values_;
};

class WindowReadouts : public PanelTracker {
public:
    explicit WindowReadouts(FieldView& field) : field_(field) {}

    void redrawMovedBodies(const World& world) override { field_.redrawMovedBodies(world); }

    // Sets every label whose value changed since the last call.
    void showOn(TForm2& panel);

private:
    FieldView& field_;
    PanelValues shown_;  // what the labels show now
};

}  // namespace tarvo
