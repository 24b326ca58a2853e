/*
 * Builds a small tool window once and then rewrites its contents at each call of show(). The
 * constructor lays out labels around a table of seven bodies; show() writes the title, the table
 * and the answer from one team decision, then fits the height to the wrapped text. The robot and
 * decision last drawn are kept, so the table is refilled only when one of them changes.
 * setCounts() works apart from this and only fills or hides its own label.
 */
#include "display/windows/decision_window.h"

#include <QApplication>
#include <QHeaderView>
#include <QVBoxLayout>

#include "display/play/replay_timeline.h"

namespace tarvo {

namespace {
// "team 1 robot 2", "ball": a body of the view by its index.
QString bodyName(int i) {
    // The sign carries the team and the size the robot: 2 gives "team 1 robot 2", -2 gives "team 2
    // robot 2".
    if (i == 0) return "ball";
    return QString("team %1 robot %2").arg(i > 0 ? 1 : 2).arg(i > 0 ? i : -i);
}

QString answerText(const Decision& d) {
    // The raw triple is appended in every case, so the numbers can be read even when the action is
    // unknown or ignores one of them.
    const QString triple = QString(" (action %1, speed %2, turn %3)").arg(d.action).arg(d.speed).arg(d.turn);
    if (d.action == ACTION_DRIVE) return "drive at speed " + QString::number(d.speed) + triple;
    if (d.action == ACTION_TURN) return "turn by " + QString::number(d.turn) + " degrees" + triple;
    return "no action the simulator knows: the robot goes on as it was" + triple;
}
}  // namespace

// The widgets made here are children of the window or join its layout, so Qt deletes them with it
// and the pointers need no destructor.
DecisionWindow::DecisionWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("DecisionWindow");
    setWindowTitle("Last decision");
    setPalette(QApplication::palette());  // the toolkit's colours, not the field window's green
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    // Team names and module text are shown as given: left to detect the format itself, a label
    // could take text with tags in it for rich text.
    title_->setTextFormat(Qt::PlainText);
    // Seven rows for bodies -3 to 3. The six columns must stay in step with the header labels and
    // with the cells built in show().
    view_ = new QTableWidget(7, 6, this);
    view_->setHorizontalHeaderLabels({"body", "x", "y", "heading", "vx", "vy"});
    view_->verticalHeader()->hide();
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setFocusPolicy(Qt::NoFocus);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // All seven rows at once, without a scroll bar.
    const int row = fontMetrics().height() + 6;
    // Fixed rows make the height computed below exact; rows sized by their contents could outgrow
    // it, and there is no scroll bar to reach them.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(row);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Seven rows, the header, and the frame's top and bottom edges. With a font 16 pixels high a
    // row is 22, so the rows alone take 154.
    view_->setFixedHeight(7 * row + view_->horizontalHeader()->sizeHint().height() + 2 * view_->frameWidth());
    answer_ = new QLabel(this);
    answer_->setTextFormat(Qt::PlainText);
    answer_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(new QLabel("What the module was shown:", this));
    layout->addWidget(view_);
    layout->addWidget(answer_);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    layout->addWidget(text_);
    counts_ = new QLabel(this);
    counts_->setTextFormat(Qt::PlainText);
    counts_->setWordWrap(true);
    counts_->hide();
    layout->addWidget(counts_);
    // Only the starting width matters for long: show() keeps the width the user has set and
    // changes the height alone.
    resize(440, sizeHint().height());
}

// An empty string hides the label, so it takes no room in the layout. The height is fitted in
// show(), so counts set before that call are measured with the rest.
void DecisionWindow::setCounts(const QString& counts) {
    counts_->setText(counts);
    counts_->setVisible(!counts.isEmpty());
}

// The robot must be +-1 to +-3, since its number less one indexes the team's answers. The function
// hides QWidget::show(), which is why the last line names the base class.
void DecisionWindow::show(int robot, const TeamDecision& decision, const std::string& teamName,
                          const std::string& text) {
    const int team = robot > 0 ? 1 : 2;
    const int number = robot > 0 ? robot : -robot;
    QString title =
        QString("team %1 (%2) robot %3").arg(team).arg(QString::fromStdString(teamName)).arg(number);
    // A negative tick marks a team that has not been asked yet; the table and the answer below
    // test for it too.
    if (decision.tick < 0) {
        title += ", before its first decision cycle";
    } else {
        title += QString(", decision cycle at tick %1 (%2)")
                     .arg(decision.tick)
                     .arg(ReplayTimeline::timeText(decision.tick));
    }
    title_->setText(title);
    // robot_ starts at 0, which no robot has, so the first call fills the table.
    if (robot != robot_ || !(decision == shown_)) {
        for (int i = kFirstBody; i <= kLastBody; ++i) {
            // The view is indexed by body number, negatives included, while table rows count from
            // 0: with body -3 first, the ball lands in row 3.
            const int row = i - kFirstBody;
            const BodyView& b = decision.view[i];
            const QString cells[] = {bodyName(i) + (i == robot ? "  (this robot)" : ""),
                                     QString::number(b.x),
                                     QString::number(b.y),
                                     QString::number(b.heading),
                                     QString::number(b.vx),
                                     QString::number(b.vy)};
            for (int col = 0; col < 6; ++col) {
                // Before the first decision only the names are shown, since the view holds no
                // numbers the module was given.
                auto* item = new QTableWidgetItem(decision.tick < 0 && col > 0 ? QString() : cells[col]);
                if (col > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                if (i == robot) {
                    QFont bold = font();
                    bold.setBold(true);
                    item->setFont(bold);
                }
                // The table takes ownership of the item and deletes the one it replaces, so
                // refilling does not leak.
                view_->setItem(row, col, item);
            }
        }
    }
    if (decision.tick < 0) {
        answer_->setText("It has not been asked yet.");
    } else {
        // A team's module has one set of outputs for its three robots: each
        // call starts from what the call before it left, whichever robot's.
        QString whose;
        // Robot 3 was handed answers[1], robot 2's answer in the same cycle; robot 1 comes first
        // and was handed what the team held before the cycle.
        Decision handedIn = decision.previous;
        if (number > 1) {
            handedIn = decision.answers[static_cast<std::size_t>(number - 2)];
            whose = QString("robot %1's answer, left by its call just before in this cycle").arg(number - 1);
        } else if (decision.cycleBefore) {
            whose = "robot 3's answer, left by its call in the cycle before";
        } else {
            whose = "nobody's answer yet (the match's first cycle)";
        }
        answer_->setText(
            "It answered: " + answerText(decision.answers[static_cast<std::size_t>(number - 1)]) +
            QString("\nIts outputs held before the call: team %1's one shared set, ").arg(team) + whose +
            ": " + answerText(handedIn));
    }
    text_->setText(text.empty() ? QString() : "Its text: " + QString::fromStdString(text));
    text_->setVisible(!text.empty());
    // Stored only after the comparison above, which needs the values of the call before.
    robot_ = robot;
    shown_ = decision;
    // Tall enough for every line, however the answer and the text wrap.
    layout()->activate();
    // The layout is activated first so that this height counts the new texts and labels just shown
    // or hidden. A layout whose height does not depend on its width answers -1, hence the test.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > 0) resize(width(), needed);
    QWidget::show();
}

}  // namespace tarvo
