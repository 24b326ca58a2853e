// What one team's module drew in one restart or decision cycle through the
// debug channel (tarvo_strategy.h): its robots' texts, the shapes on the
// field, each in a named layer, and its timeline markers. A frame names its
// own layers, so one frame can be shown without any other (a replay that
// seeks straight to a cycle). Plain values: the match keeps them, records
// carry them, the desktop and the browser draw them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo_strategy.h"

namespace tarvo {

constexpr std::size_t kDebugTextBytes = TARVO_DEBUG_TEXT_BYTES;
constexpr std::size_t kDebugLabelBytes = TARVO_DEBUG_LABEL_BYTES;
constexpr std::size_t kDebugMarkBytes = TARVO_DEBUG_MARK_BYTES;
constexpr std::size_t kDebugLayerBytes = TARVO_DEBUG_LAYER_BYTES;
constexpr std::size_t kDebugShapesPerCycle = TARVO_DEBUG_SHAPES_PER_CYCLE;
constexpr std::size_t kDebugMarksPerCycle = TARVO_DEBUG_MARKS_PER_CYCLE;
constexpr std::size_t kDebugLayersPerCycle = TARVO_DEBUG_LAYERS_PER_CYCLE;
constexpr std::size_t kDebugValuesPerCycle = TARVO_DEBUG_VALUES_PER_CYCLE;
constexpr std::size_t kDebugValueNameBytes = TARVO_DEBUG_VALUE_NAME_BYTES;
// All of a team's drawings of one cycle together, as they travel and are
// kept (loader/debug_codec.h): what fits on a module host's page beside the
// answers. Only a frame of long texts and many long labels comes near it.
constexpr std::size_t kDebugFrameBudgetBytes = 3392;

enum class DebugShapeKind : uint8_t { Dot = 1, Line = 2, Circle = 3, Label = 4 };

// A plain value of 20 bytes: a module may draw thousands a second.
struct DebugShape {
    DebugShapeKind kind = DebugShapeKind::Dot;
    uint8_t layer = 0;   // index into the frame's layers
    uint16_t label = 0;  // a label's text: index into the frame's labels
    uint32_t rgb = 0;    // 0xRRGGBB
    int16_t x = 0;       // the dot, the line's start, the circle's centre, the label's left end
    int16_t y = 0;
    int16_t x2 = 0;  // the line's end
    int16_t y2 = 0;
    int16_t radius = 0;  // the circle's, at least 1
    bool operator==(const DebugShape&) const = default;
};

// A named number a module gives in a cycle, for a viewer's plot.
struct DebugValue {
    std::string name;
    double value = 0;  // finite
    bool operator==(const DebugValue&) const = default;
};

struct DebugFrame {
    int team = 1;                      // 1 or 2: the team whose module drew it
    int64_t tick = 0;                  // the running tick of the cycle or restart (0: the kick-off)
    bool restart = false;              // drawn while placing for a restart, not in a decision cycle
    std::array<std::string, 3> texts;  // robots 1..3; empty: none
    std::vector<std::string> layers;   // the layer names the shapes use, in first use
    std::vector<DebugShape> shapes;    // in the order drawn
    std::vector<std::string> labels;   // the labels' texts, in the order drawn
    std::vector<std::string> marks;    // timeline markers, in the order drawn
    std::vector<DebugValue> values;    // named values, in the order first given
    int64_t dropped = 0;               // drawings left out: past a cap, or without a layer or text
    int64_t cut = 0;                   // texts cut to their cap

    bool empty() const;  // nothing drawn, nothing dropped
    bool operator==(const DebugFrame&) const = default;
};

// What a team drew over a match, counted.
struct DebugCounts {
    int64_t frames = 0;   // cycles and restarts in which it drew (or had drawings left out)
    int64_t texts = 0;    // robots' texts
    int64_t shapes = 0;   // dots, lines, circles and labels
    int64_t marks = 0;    // timeline markers
    int64_t dropped = 0;  // drawings left out (past a cap, no layer or text)
    int64_t cut = 0;      // texts cut to their cap
    bool operator==(const DebugCounts&) const = default;
    // Every count, for sums that cannot miss one (a count added above and
    // not here fails to compile, below).
    static constexpr std::array<int64_t DebugCounts::*, 6> kCounts{&DebugCounts::frames,  &DebugCounts::texts,
                                                                   &DebugCounts::shapes,  &DebugCounts::marks,
                                                                   &DebugCounts::dropped, &DebugCounts::cut};
};
static_assert(sizeof(DebugCounts) == DebugCounts::kCounts.size() * sizeof(int64_t),
              "every count of DebugCounts is in kCounts");
// Adds one frame to the counts.
void countFrame(const DebugFrame& frame, DebugCounts& counts);
// Adds counts to counts.
void addCounts(const DebugCounts& more, DebugCounts& counts);

// `text` as the channel keeps it: at most `cap` bytes, cut at a UTF-8
// character boundary, an invalid byte replaced by '?', control characters
// by spaces. `wasCut` tells whether anything was cut.
std::string cleanDebugText(std::string_view text, std::size_t cap, bool& wasCut);
// Whether `text` is as cleanDebugText keeps it (within its cap, it comes
// back unchanged): valid UTF-8 without control characters.
bool isCleanDebugText(std::string_view text);

// Collects what one team's module draws during one call: the host begins a
// frame before it calls the module and ends it after. The module's calls
// reach it through the serving functions below (in this process) or the
// host page (a module in a host of its own).
class DebugCollector {
public:
    // `mirrored`: the module plays the other side than its own and sees the
    // field turned half round about the centre spot, so what it draws is
    // turned back.
    void begin(int team, int64_t tick, bool restart, bool mirrored = false);
    // Ends the frame (the collector is idle until the next begin()) and says
    // whether anything was drawn or left out in it; take() then hands it over.
    bool end();
    DebugFrame take();
    bool active() const { return active_; }
    // The frame as drawn so far (or as it ended), left in place.
    const DebugFrame& frame() const { return frame_; }
    // What the frame holds, counted as one frame (DebugCounts::frames is 1).
    DebugCounts counts() const;

    // Whoever hears of this collector's frames only counts them: a module in
    // a host of its own then sends only what its frame held, counted (see
    // adoptCounts). Set once, before the match.
    void setCountsOnly(bool countsOnly) { countsOnly_ = countsOnly; }
    bool countsOnly() const { return countsOnly_; }

    void text(int robot, const char* text);
    void dot(const char* layer, uint32_t rgb, int16_t x, int16_t y);
    void line(const char* layer, uint32_t rgb, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
    void circle(const char* layer, uint32_t rgb, int16_t x, int16_t y, int16_t radius);
    void label(const char* layer, uint32_t rgb, int16_t x, int16_t y, const char* text);
    void mark(const char* text);
    void value(const char* name, double value);

    // Takes what a module in a host of its own drew in this call (read back
    // from the host's page, within the caps) as this frame's drawings,
    // turned back if this collector's side is mirrored.
    void adopt(DebugFrame drawn);
    // Takes what such a module drew in this call, counted only (a counts-only
    // collector's module host sends no more): counts() is then these.
    void adoptCounts(const DebugCounts& drawn);

private:
    // Whether `bytes` more still fit in kDebugFrameBudgetBytes; counts a drop if not.
    bool fits(std::size_t bytes);
    // A new shape in `layer`, or null when it is left out (and counted).
    DebugShape* shape(const char* layer, DebugShapeKind kind, uint32_t rgb);
    std::string clean(const char* text, std::size_t cap);

    // The mirror is a half turn about the centre spot (650, 450).
    int16_t fieldX(int16_t x) const { return mirrored_ ? static_cast<int16_t>(1300 - x) : x; }
    int16_t fieldY(int16_t y) const { return mirrored_ ? static_cast<int16_t>(900 - y) : y; }

    DebugFrame frame_;
    bool active_ = false;
    bool mirrored_ = false;
    bool countsOnly_ = false;
    bool touched_ = false;  // frame_ holds something to clear before the next frame
    bool adopted_ = false;  // adoptedCounts_ stands for this frame's drawings
    DebugCounts adoptedCounts_;
    std::size_t bytes_ = 0;  // the frame's size as debug_codec.h writes it
    // The layer names as the module passed them (before cleaning), beside
    // frame_.layers: a module names the same few layers again and again.
    std::vector<std::string> rawLayers_;
    std::vector<std::size_t> rawIndex_;  // each raw name's index in frame_.layers
};

}  // namespace tarvo
