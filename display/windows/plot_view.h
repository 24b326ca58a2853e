// The plot under the field in the replay viewer: one kind of value over the
// whole match (runner/match_plot.h computes the series), a cursor at the
// tick on show that follows the play, and a click or a drag that seeks
// there. A chooser above it picks the kind; the series' labels stand beside it.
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

    explicit PlotView(QWidget* parent);

    // The match's places, possession and values; the series of the kind chosen follow.
    void setData(PlotData data);
    void setKind(PlotKind kind);
    PlotKind kind() const { return kind_; }
    QComboBox* kindChooser() const { return chooser_; }
    const std::vector<PlotSeries>& series() const { return series_; }
    PlotRange range() const { return range_; }
    // The cursor at running tick `tick`.
    void showAt(int64_t tick);
    int64_t cursor() const { return cursor_; }
    // Called with the tick under the pointer when the user clicks or drags.
    void onSeek(std::function<void(int64_t)> seek) { seek_ = std::move(seek); }

    // Where things land: the rectangle the series are drawn in, a tick's
    // column and a value's row in it, and the tick of a column.
    QRect plotRect() const;
    int xOf(int64_t tick) const;
    int yOf(double value) const;
    int64_t tickAt(int x) const;
    // The colour a series is drawn in: the ball's and possession's light,
    // each team's as the legend's swatches.
    static QColor colourOf(const PlotSeries& series);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void drawSeries();

    QComboBox* chooser_;
    PlotData data_;
    PlotKind kind_ = PlotKind::Distance;
    std::vector<PlotSeries> series_;
    PlotRange range_;
    QImage drawn_;  // the series drawn once, kept until the kind or the size changes
    int64_t cursor_ = 0;
    std::function<void(int64_t)> seek_;
};

}  // namespace tarvo
