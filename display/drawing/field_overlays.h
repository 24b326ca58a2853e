// What a strategy developer may lay over the field view, each switched on
// its own and all off by default, so that the field looks as it always did:
// the robots' numbers, a mark of each robot's heading, the ball's trail, and
// what each team's module drew through the debug channel, layer by layer.
// They are painted over the field image on the screen, never into it, from
// where the view shows each body, so the image keeps its exclusive-or
// invariant whatever is switched.
#pragma once

#include <QPainter>
#include <QPoint>
#include <QRegion>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "display/drawing/field_view.h"
#include "loader/debug_frame.h"

namespace tarvo {

struct OverlaySettings {
    bool robotNumbers = false;
    bool headings = false;  // also redraws a robot that turns on the spot
    bool ballTrail = false;
    bool hidePictures = false;   // the two decorative pictures left out of the field image
    bool team1Drawings = false;  // what team 1's module drew
    bool team2Drawings = false;
    // Drawing layers switched off, by layerKey, sorted: each team's layers
    // are its own, whatever their names.
    std::vector<std::string> hiddenLayers;
    bool robotTrails = false;  // where each robot was shown over the last seconds
    // What a re-run's module drew (a new build of one team's, beside a
    // replay): drawn dashed, apart from the record's drawings.
    bool rerunDrawings = false;
    bool operator==(const OverlaySettings&) const = default;
    bool anyPainted() const {
        return robotNumbers || headings || ballTrail || team1Drawings || team2Drawings || robotTrails ||
               rerunDrawings;
    }
    // The re-run's layers go by this team number: "re-run: intent".
    static constexpr int kRerunLayers = 3;
    bool layerShown(int team, const std::string& name) const;
    // "team 1: intent": team 1's layer "intent", as its switch reads.
    static std::string layerKey(int team, const std::string& name);
};

class FieldOverlays {
public:
    // The ball's trail: where it was shown over the last 2 s of match time
    // (one point a redraw, every tenth tick).
    static constexpr std::size_t kTrailPoints = 400;
    // A shown jump longer than this (field units) breaks the trail: a restart, a seek.
    static constexpr int kTrailBreak = 300;

    void setSettings(const OverlaySettings& settings) { settings_ = settings; }
    const OverlaySettings& settings() const { return settings_; }

    // The ball, or body `body` (-3..3), was shown at a new place.
    void ballShownAt(QPoint at) { bodyShownAt(0, at); }
    void bodyShownAt(int body, QPoint at);
    void clearTrail() { trails_ = {}; }
    const std::deque<QPoint>& trail() const { return trailOf(0); }
    // Body `body`'s trail, field units; a break (a jump) is kBreak.
    const std::deque<QPoint>& trailOf(int body) const { return trails_[static_cast<std::size_t>(body + 3)]; }
    static constexpr QPoint kBreak{-30000, -30000};

    // Works out what to paint from where the view shows the bodies now, and
    // returns the part of the screen that needs painting again (what was
    // painted before and what will be now, where anything differs).
    // `drawings`: each team's frame in force, or null; `rerun`: the re-run
    // module's frame in force, or null.
    QRegion update(FieldView& view, const std::array<const DebugFrame*, 2>& drawings = {},
                   const DebugFrame* rerun = nullptr);
    // Paints the overlays within clip, over the field image already painted.
    void paint(QPainter& painter, const QRegion& clip) const;

private:
    struct Label {
        QPoint centre;
        QString text;
        bool operator==(const Label&) const = default;
    };
    struct Mark {
        QPoint from, to;
        bool operator==(const Mark&) const = default;
    };
    // A module's drawing, in device pixels.
    struct Drawn {
        DebugShapeKind kind;
        QRgb rgb;
        QPoint a, b;  // a dot's or circle's centre, a line's ends, a label's left end
        int radius = 0;
        QString text;
        bool dashed = false;  // a re-run's
        bool operator==(const Drawn&) const = default;
    };
    struct Picture {
        std::vector<Drawn> drawn;
        int drawnFont = 0;  // a label's text height, pixels
        std::vector<Label> labels;
        std::vector<Mark> marks;
        std::vector<std::vector<QPoint>> trail;  // device pixels, one polyline per unbroken piece
        std::vector<std::pair<int, std::vector<QPoint>>> robotTrails;  // body, one unbroken piece
        int labelSize = 0;                                             // pixels
        int markWidth = 0;
        bool operator==(const Picture&) const = default;
    };
    static QRegion regionOf(const Picture& picture);

    OverlaySettings settings_;
    std::array<std::deque<QPoint>, 7> trails_;  // bodies -3..3, field units; a break is marked by kBreak
    Picture painted_;
    QRegion paintedRegion_;
};

}  // namespace tarvo
