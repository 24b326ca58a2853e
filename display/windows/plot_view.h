// The plot under the field in the replay viewer: one kind of value over the
// match (runner/match_plot.h computes the series), a cursor at the tick on
// show that follows the play, and a click or a drag that seeks there.
// Choosers above it pick the kind, one robot's line alone or all, and the
// span: the whole match, or a window of seconds around the tick on show.
#pragma once

#include <QComboBox>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "runner/match_plot.h"

namespace tarvo {

class PlotView : public QWidget {
public:
    static constexpr int kHeight = 150;  // pixels
    // The spans the span chooser offers, in running ticks (0: the whole match).
    static constexpr int64_t kSpans[] = {0, 10 * 2000, 30 * 2000};

    explicit PlotView(QWidget* parent);

    // The match's places, possession and values; the series of the kind chosen follow.
    void setData(PlotData data);
    void setKind(PlotKind kind);
    PlotKind kind() const { return kind_; }
    // Body +-1..+-3: that robot's line alone where the kind has one a robot; 0: all.
    void setRobot(int robot);
    int robot() const { return robot_; }
    // Running ticks around the cursor, one of kSpans.
    void setSpan(int64_t ticks);
    QComboBox* kindChooser() const { return kinds_; }
    QComboBox* robotChooser() const { return robots_; }  // "all robots", "1.1" .. "2.3"
    QComboBox* spanChooser() const { return spans_; }    // "whole match", "10 s", "30 s"
    // The series drawn, and the values they span over the match.
    const std::vector<PlotSeries>& series() const { return series_; }
    PlotRange range() const { return range_; }
    // The cursor at running tick `tick`.
    void showAt(int64_t tick);
    int64_t cursor() const { return cursor_; }
    // Called with the tick under the pointer when the user clicks or drags.
    void onSeek(std::function<void(int64_t)> seek) { seek_ = std::move(seek); }

    // Where things land: the rectangle the series are drawn in, the ticks
    // it spans, a tick's column and a value's row in it, and the tick of a column.
    QRect plotRect() const;
    int64_t from() const;
    int64_t to() const;
    int xOf(int64_t tick) const;
    int yOf(double value) const;
    int64_t tickAt(int x) const;
    // The colour a series is drawn in: the ball's and possession's light,
    // each team's as the legend's swatches.
    static QColor colourOf(const PlotSeries& series);
    // What the tooltip at horizontal place x says: the time there and each
    // series' value at its point nearest to it ("33.0 s  1.2: 126.3").
    QString tipAt(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void chosen();
    void drawSeries();
    void placeChoosers();

    QComboBox* kinds_;
    QComboBox* robots_;
    QComboBox* spans_;
    PlotData data_;
    PlotKind kind_ = PlotKind::Distance;
    int robot_ = 0;
    int64_t span_ = 0;
    std::vector<PlotSeries> series_;
    PlotRange range_;
    QImage drawn_;            // the series drawn, kept until they, the size or the ticks spanned change
    int64_t drawnFrom_ = -1;  // the first tick of what drawn_ shows
    int64_t cursor_ = 0;
    std::function<void(int64_t)> seek_;
};

}  // namespace tarvo
