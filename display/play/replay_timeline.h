// The replay viewer's timeline, a strip along the bottom of the main window
// below the field: buttons for the previous goal or foul, a decision cycle
// back, play/pause, a decision cycle forward and the next goal or foul, the
// speed, a scrub bar over the whole match with a mark at every goal and foul,
// and the match time shown out of the whole.
#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "runner/match_stats.h"

namespace tarvo {

// A tooltip's text shown exactly as it is. Qt renders a tooltip that looks
// like markup as rich text, and these texts come from modules and records
// (a marker, a team's name): escaped, a marker's "<img src=...>" stays words.
QString plainTip(const QString& text);

// Answers a tooltip event on `widget` with tipAt(x) at the event's place, as
// plain text, hiding the tooltip where that is empty; false, doing nothing,
// for any other event.
bool showPlainTip(QWidget* widget, QEvent* event, const std::function<QString(int)>& tipAt);

// Which team had the ball over running ticks [from, to): a gain gives it
// to the gaining team, a goal or a foul to nobody, as the statistics count it.
struct PossessionSpan {
    int64_t from = 0, to = 0;
    int team = 0;  // 1 or 2
    bool operator==(const PossessionSpan&) const = default;
};
std::vector<PossessionSpan> possessionSpans(const std::vector<PlayEvent>& events, int64_t lastTick);

// The bar itself: a click or a drag seeks.
class ScrubBar : public QWidget {
public:
    struct Mark {
        int64_t tick;
        QColor colour;
        QString tip;          // shown when the pointer rests on the mark
        bool above = false;   // drawn over the marks without it (goals over fouls)
        bool module = false;  // a module's own marker: drawn in a lane of its own beneath the track
    };
    static constexpr int kModuleLane = 6;  // pixels at the bar's foot for the modules' markers

    explicit ScrubBar(QWidget* parent);
    // The ticks the bar spans: from the kick-off (a record), or from
    // `firstTick` (an instant replay's last 30 s).
    void setRange(int64_t lastTick, int64_t firstTick = 0) {
        lastTick_ = lastTick;
        firstTick_ = std::min(firstTick, lastTick);
        update();
    }
    void setMarks(std::vector<Mark> marks) {
        marks_ = std::move(marks);
        update();
    }
    // A strip beneath the track in each team's colour while it has the ball.
    void setPossession(std::vector<PossessionSpan> spans) {
        possession_ = std::move(spans);
        update();
    }
    // The team whose colour the strip shows at horizontal place x (0: neither).
    int possessionAt(int x) const;
    static constexpr int kStripHeight = 3;  // pixels, just above the modules' lane
    void setPosition(int64_t tick);
    int64_t position() const { return position_; }
    // Called with the tick under the pointer when the user clicks or drags.
    void onSeek(std::function<void(int64_t)> seek) { seek_ = std::move(seek); }
    // The tick at a horizontal place in the bar, and back.
    int64_t tickAt(int x) const;
    int xOf(int64_t tick) const;
    // The tooltip of the marks under horizontal place x (a few pixels
    // either side), one line each; empty where there is none.
    QString tipAt(int x) const;

    QSize sizeHint() const override { return {400, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect track() const;

    int64_t lastTick_ = 0;
    int64_t firstTick_ = 0;
    int64_t position_ = 0;
    std::vector<Mark> marks_;
    std::vector<PossessionSpan> possession_;
    std::function<void(int64_t)> seek_;
};

class ReplayTimeline : public QWidget {
public:
    static constexpr int kHeight = 36;  // pixels

    explicit ReplayTimeline(QWidget* parent);

    // Buttons, in their order, each showing and triggering an action.
    void setActions(const std::vector<QAction*>& actions);
    ScrubBar* bar() const { return bar_; }
    // The tick on screen and the speed text.
    void showAt(int64_t tick, int64_t lastTick, const QString& speed, int64_t firstTick = 0);
    // A record whose writer stopped early: the time says where it ends.
    void setIncomplete(bool incomplete) { incomplete_ = incomplete; }
    // A record whose seals do not bind its drawings (one before version 3):
    // the time says they are not proven.
    void setDrawingsUnproven(bool unproven) { drawingsUnproven_ = unproven; }
    QLabel* timeLabel() const { return time_; }
    // Match time as "123.4 s", from running ticks, cut to the tenth as the panel's clock cuts it.
    static QString timeText(int64_t ticks);

private:
    std::vector<QToolButton*> buttons_;
    ScrubBar* bar_;
    QLabel* time_;
    QLabel* speed_;
    bool incomplete_ = false;
    bool drawingsUnproven_ = false;
};

}  // namespace tarvo
