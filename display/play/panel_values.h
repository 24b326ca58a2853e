// The panel's four values as the core last reported them. Kept apart from
// the labels that show them, so that a replay can save and restore them
// with its worlds without knowing the windows.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "simulation/readouts.h"

namespace tarvo {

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

}  // namespace tarvo
