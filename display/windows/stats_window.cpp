/*
 * Shows a match's statistics: a table of team figures, three heat maps, a line of time shares and
 * a table of events. Data enters through setStats, which may be called again, for example when the
 * team names change, and then overwrites the earlier contents. Beside the events table it fills
 * ticks_ in the same row order, and a click on row n passes ticks_[n] to the handler given to
 * onChosen. heatImage turns cell counts into a picture and depends on nothing in the window.
 */
#include "display/windows/stats_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include "display/play/replay_timeline.h"

namespace tarvo {

namespace {

// One decimal and a percent sign: 1 of 8 gives 12.5 %. A whole of zero gives 0.0 % instead of a
// division by zero, as for a match with no ticks.
QString percent(int64_t part, int64_t all) {
    return QString::number(all > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(all) : 0.0, 'f',
                           1) +
           " %";
}

QTableWidget* plainTable(int columns, const QStringList& headers, QWidget* parent) {
    auto* table = new QTableWidget(0, columns, parent);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setFocusPolicy(Qt::NoFocus);  // the keys stay with the main window's actions
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

}  // namespace

QImage heatImage(const std::array<int64_t, kHeatCells>& heat, int cell) {
    QImage image(kHeatColumns * cell, kHeatRows * cell, QImage::Format_RGB32);
    // At least 1, so a map with no ticks divides by 1 and comes out in one dark colour. The scale
    // is each map's own: equal colours in two maps don't mean equal counts.
    const int64_t most = std::max<int64_t>(1, *std::max_element(heat.begin(), heat.end()));
    for (int row = 0; row < kHeatRows; ++row) {
        for (int column = 0; column < kHeatColumns; ++column) {
            const double t =
                static_cast<double>(heat[static_cast<std::size_t>(row * kHeatColumns + column)]) /
                static_cast<double>(most);
            // Two ramps over t, the cell's share of the fullest cell. Red rises over the first
            // half and green over the second, while blue fades: t = 0 gives (0, 0, 60), t = 0.5
            // gives (255, 0, 30) and t = 1 gives (255, 255, 0).
            const QColor colour(static_cast<int>(255 * std::min(1.0, 2 * t)),
                                static_cast<int>(255 * std::max(0.0, 2 * t - 1)),
                                static_cast<int>(60 * (1 - t)));
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x) image.setPixelColor(column * cell + x, row * cell + y, colour);
        }
    }
    return image;
}

StatsWindow::StatsWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("StatsWindow");
    setWindowTitle("Match statistics");
    setPalette(QApplication::palette());  // the toolkit's colours, not the field window's green
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    figures_ = plainTable(2, {"team 1", "team 2"}, this);
    // plainTable hides this header, but here it carries the captions of the figures.
    figures_->verticalHeader()->show();
    figures_->setSelectionMode(QAbstractItemView::NoSelection);
    top->addWidget(figures_);
    auto* maps = new QVBoxLayout();
    for (std::size_t k = 0; k < heat_.size(); ++k) {
        heat_[k] = new QLabel(this);
        heat_[k]->setTextFormat(Qt::PlainText);
        maps->addWidget(heat_[k]);
    }
    maps->addStretch();
    top->addLayout(maps);
    layout->addLayout(top);
    shares_ = new QLabel(this);
    shares_->setTextFormat(Qt::PlainText);
    shares_->setWordWrap(true);
    layout->addWidget(shares_);
    layout->addWidget(new QLabel("Events (a click lands 2 s before one):", this));
    events_ = plainTable(6, {"time", "tick", "event", "team", "robot", "outcome"}, this);
    connect(events_, &QTableWidget::cellClicked, this, [this](int row, int) {
        // Read at the click, so the rows of the latest setStats count; a row without a tick is
        // ignored.
        if (row >= 0 && row < static_cast<int>(ticks_.size()) && chosen_)
            chosen_(ticks_[static_cast<std::size_t>(row)]);
    });
    layout->addWidget(events_, 1);
    resize(640, 720);
}

void StatsWindow::setStats(const MatchStats& stats, const std::string& team1Name,
                           const std::string& team2Name) {
    const std::array<QString, 2> names{QString::fromStdString(team1Name), QString::fromStdString(team2Name)};
    figures_->setHorizontalHeaderLabels({"team 1 (" + names[0] + ")", "team 2 (" + names[1] + ")"});
    const std::span<const TeamFigure> all = teamFigures();
    // Row 0 is possession, so figure k of teamFigures stands in row k + 1; rows collects the
    // captions in that same order.
    figures_->setRowCount(static_cast<int>(all.size()) + 1);
    QStringList rows{"possession"};
    for (int team = 1; team <= 2; ++team)
        figures_->setItem(0, team - 1,
                          new QTableWidgetItem(QString::number(100 * stats.possession(team), 'f', 1) + " %"));
    for (std::size_t k = 0; k < all.size(); ++k) {
        rows.push_back(all[k].caption);
        // Each figure holds a pointer to a member of the team's statistics, so a figure added to
        // teamFigures gets its row here with no change to this loop.
        for (int team = 1; team <= 2; ++team)
            figures_->setItem(static_cast<int>(k) + 1, team - 1,
                              new QTableWidgetItem(QString::number(stats.team(team).*all[k].field)));
    }
    figures_->setVerticalHeaderLabels(rows);

    shares_->setText("time with team 1 " + percent(stats.teams[0].possessionTicks, stats.ticks) +
                     ", team 2 " + percent(stats.teams[1].possessionTicks, stats.ticks) + ", neither " +
                     percent(stats.looseTicks(), stats.ticks) + ", contested " +
                     percent(stats.contestedTicks, stats.ticks) + "; the ball in the left third " +
                     percent(stats.ballThirds[0], stats.ticks) + ", the middle " +
                     percent(stats.ballThirds[1], stats.ticks) + ", the right third " +
                     percent(stats.ballThirds[2], stats.ticks));

    std::array<std::array<int64_t, kHeatCells>, 2> teams{};
    for (int team = 1; team <= 2; ++team)
        for (int n = 1; n <= 3; ++n)
            for (int c = 0; c < kHeatCells; ++c)
                teams[static_cast<std::size_t>(team - 1)][static_cast<std::size_t>(c)] +=
                    stats.robot(team, n).heat[static_cast<std::size_t>(c)];
    const std::array<const std::array<int64_t, kHeatCells>*, 3> maps{&teams[0], &teams[1], &stats.ballHeat};
    const std::array<QString, 3> captions{"team 1 (" + names[0] + ")", "team 2 (" + names[1] + ")",
                                          "the ball"};
    for (std::size_t k = 0; k < heat_.size(); ++k) {
        // At 14 pixels a cell, a map of 13 by 9 cells is 182 by 126 pixels.
        heat_[k]->setPixmap(QPixmap::fromImage(heatImage(*maps[k], 14)));
        heat_[k]->setToolTip("heat map, " + captions[k]);
        heat_[k]->setAccessibleName("heat map, " + captions[k]);
    }

    events_->setRowCount(static_cast<int>(stats.events.size()));
    // Emptied and refilled with the rows, or a click after a second setStats would jump to an
    // event of the old list.
    ticks_.clear();
    for (std::size_t k = 0; k < stats.events.size(); ++k) {
        const PlayEvent& e = stats.events[k];
        const int row = static_cast<int>(k);
        // The event's team must be 1 or 2, as it indexes names. A robot number of 0 leaves its
        // cell empty.
        const QStringList cells{ReplayTimeline::timeText(e.tick),
                                QString::number(e.tick),
                                QString(playKindName(e.kind)).replace('_', ' '),
                                QString::number(e.team) + " " + names[static_cast<std::size_t>(e.team - 1)],
                                e.robot != 0 ? QString::number(e.robot) : QString(),
                                QString(playOutcomeName(e.outcome)).replace('_', ' ')};
        for (int c = 0; c < cells.size(); ++c) events_->setItem(row, c, new QTableWidgetItem(cells[c]));
        ticks_.push_back(e.tick);
    }
}

}  // namespace tarvo
