/*
 * Presents a finished re-run study in a small tool window and keeps one table in step with the
 * replay. setStudy takes the study and fills the fixed texts: the title, the first difference and
 * the counts. After that, follow is called with ticks; it looks up the cycle in force and rewrites
 * the table only when that cycle changes. The window keeps a pointer to the study, not a copy, so
 * the study must stay alive until the next setStudy; both follow and the button read through it.
 */
#include "display/windows/rerun_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QVBoxLayout>

#include "display/play/replay_timeline.h"

namespace tarvo {

namespace {

QString atText(int64_t tick) {
    return ReplayTimeline::timeText(tick) + " (tick " + QString::number(tick) + ")";
}

QString placeText(const Placement& p) {
    return QString("placed at (%1, %2) heading %3").arg(p.x).arg(p.y).arg(p.heading);
}

// Names the tick and the robot, then this build's answer before the record's. A difference at a
// restart compares placements and one in a decision cycle compares decisions, so only the pair of
// fields that belongs to d.placement is read.
QString differenceText(const RerunDifference& d) {
    const QString what = d.placement
                             ? "restart at " + atText(d.tick) + ", robot " + QString::number(d.robot) +
                                   ": this build " + placeText(d.answeredPlace) + ", the record " +
                                   placeText(d.recordedPlace)
                             : "decision cycle at " + atText(d.tick) + ", robot " + QString::number(d.robot) +
                                   ": this build " + QString::fromStdString(decisionText(d.answered)) +
                                   ", the record " + QString::fromStdString(decisionText(d.recorded));
    return "First difference: " + what + ".";
}

}  // namespace

RerunWindow::RerunWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("RerunWindow");
    setWindowTitle("Re-run");
    setPalette(QApplication::palette());  // the toolkit's colours, not the field window's green
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    auto label = [this] {
        auto* l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);  // module paths and answers, never markup
        l->setWordWrap(true);
        return l;
    };
    title_ = label();
    result_ = label();
    goToFirst_ = new QPushButton("Go to the first difference", this);
    connect(goToFirst_, &QPushButton::clicked, this, [this] {
        // The study is looked up at the click, not when the button is made, so this one connection
        // serves each later setStudy and does nothing before the first.
        if (study_ && study_->firstDifference() && goTo_) goTo_(study_->firstDifference()->tick);
    });
    cycle_ = label();
    answers_ = new QTableWidget(3, 4, this);
    answers_->setHorizontalHeaderLabels({"robot", "the record's module", "this build", ""});
    answers_->verticalHeader()->hide();
    answers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    answers_->setSelectionMode(QAbstractItemView::NoSelection);
    answers_->setFocusPolicy(Qt::NoFocus);
    answers_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    const int row = fontMetrics().height() + 6;
    answers_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    answers_->verticalHeader()->setDefaultSectionSize(row);
    answers_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for exactly the three robot rows, the header and the frame's two edges. The vertical
    // scroll bar is off, so a smaller height would cut off the last robot.
    answers_->setFixedHeight(3 * row + answers_->horizontalHeader()->sizeHint().height() +
                             2 * answers_->frameWidth());
    answers_->setMinimumWidth(480);
    drawings_ = new QCheckBox("Show this build's drawings (a layer of their own, dashed)", this);
    for (QWidget* w :
         std::initializer_list<QWidget*>{title_, result_, goToFirst_, cycle_, answers_, drawings_})
        layout->addWidget(w);
    layout->addStretch();
}

void RerunWindow::setStudy(const RerunStudy& study, const std::string& teamName) {
    study_ = &study;
    // Forgets the cycle shown, so that the next follow refills the table even if the new study has
    // its cycle at the same tick.
    shownCycle_ = -1;
    const RerunOutcome& o = study.outcome();
    title_->setText(QString("Team %1 (%2) re-run with %3")
                        .arg(study.team())
                        .arg(QString::fromStdString(teamName))
                        .arg(QString::fromStdString(study.path())));
    QString result;
    // With no difference found, agreement is claimed for the whole record only if the outcome
    // agrees; otherwise just up to the stop.
    if (const RerunDifference* first = study.firstDifference())
        result = differenceText(*first);
    else
        result = o.agrees() ? "Same answers as the record everywhere it was asked."
                            : "Same answers as the record up to where it stopped.";
    result += QString("\n%1 of %2 decision cycles differ, %3 of %4 restarts.")
                  .arg(o.differingCycles)
                  .arg(o.cycles)
                  .arg(o.differingPlacements)
                  .arg(o.placements);
    if (o.failure)
        result += QString("\nIt stopped at %1: %2%3")
                      .arg(atText(o.failure->tick))
                      .arg(QString::fromStdString(o.failure->reason))
                      .arg(o.failedAsRecorded ? " (as the record's module did)." : ".");
    if (o.own != o.recordedOwn)
        result += QString(
                      "\nAsked as written for side %1, but the record's module was written for side %2: "
                      "it sees the field otherwise, so it may differ for that alone.")
                      .arg(o.own)
                      .arg(o.recordedOwn);
    if (o.wallClock)
        result +=
            "\nThe record was played on the wall clock: a module that reads the time of day reads today's.";
    result_->setText(result);
    goToFirst_->setEnabled(study.firstDifference() != nullptr);
}

void RerunWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closed_) closed_();
}

void RerunWindow::follow(int64_t tick) {
    if (!study_) return;
    const RerunAnswer* a = study_->cycleAt(tick);
    const int64_t at = a ? a->tick : -1;
    // The same cycle needs no new table. The state without a cycle, -1, is never skipped, because
    // its text depends on the tick: it can change from none yet to stopped with no change of
    // cycle.
    if (at == shownCycle_ && shownCycle_ != -1) return;
    shownCycle_ = at;
    if (!a) {
        // Null both before the first cycle (a kick-off's placement comes
        // first) and past a module that stopped: only the second is a stop.
        const auto& failure = study_->outcome().failure;
        cycle_->setText(failure && tick >= failure->tick
                            ? "No answer from this build at the tick shown: it stopped."
                            : "No decision cycle yet at the tick shown.");
        answers_->clearContents();
        return;
    }
    cycle_->setText("Decision cycle at " + atText(a->tick) + ":");
    for (int n = 0; n < 3; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // The comparison is between the decisions themselves, not their texts; a row that differs
        // is bold and red in its four cells.
        const bool same = a->answered[i] == a->recorded[i];
        const QString cells[] = {QString::number(n + 1), QString::fromStdString(decisionText(a->recorded[i])),
                                 QString::fromStdString(decisionText(a->answered[i])),
                                 same ? "same" : "differs"};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (!same) {
                QFont bold = font();
                bold.setBold(true);
                item->setFont(bold);
                item->setForeground(QColor(180, 0, 0));
            }
            // The table owns the item and deletes the one it replaces, so the old cells need no
            // clean-up.
            answers_->setItem(n, c, item);
        }
    }
}

}  // namespace tarvo
