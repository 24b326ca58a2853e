// The decision window: a small window over the field that shows, for the
// robot last clicked, what its module was shown at its last decision cycle
// (every body's position, heading and velocity as the view gave them), what
// the module answered for it, and the text the module gave it, if any.
#pragma once

#include <QLabel>
#include <QTableWidget>
#include <QWidget>

#include <string>

#include "display/play/decision_log.h"

namespace tarvo {

class DecisionWindow : public QWidget {
public:
    explicit DecisionWindow(QWidget* parent);

    // Shows body `robot` (+-1..+-3) with its team's last decision and the
    // text its module gave the robot through the debug channel (empty: none).
    void show(int robot, const TeamDecision& decision, const std::string& teamName,
              const std::string& text = {});
    int robot() const { return robot_; }

    // The view's rows, in the module's order (body -3 first, the ball in the
    // middle): body, x, y, heading, vx, vy.
    QTableWidget* view() const { return view_; }
    // "team 1 (ZORVIK1) robot 2, decision cycle at tick 12300 (6.1 s)"
    QLabel* title() const { return title_; }
    // "drive at speed 1700" or "turn by 45 degrees", with the triple itself.
    QLabel* answer() const { return answer_; }
    // "Its text: ..." when the module gave the robot one.
    QLabel* text() const { return text_; }
    // The robot's counts from the match's statistics (a replay); empty: none.
    void setCounts(const QString& counts);
    QLabel* counts() const { return counts_; }

private:
    int robot_ = 0;
    TeamDecision shown_;
    QLabel* title_;
    QTableWidget* view_;
    QLabel* answer_;
    QLabel* text_;
    QLabel* counts_;
};

}  // namespace tarvo
