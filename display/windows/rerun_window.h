// The re-run window ("Re-run"): beside a replay, what a new build of one
// team's module answered against the record. It says where its answers
// first differ (with a button that goes there), or that it agrees
// everywhere; and for the decision cycle on screen, robot by robot, what the
// record's module answered next to what the new build would have answered.
// A switch shows the new build's own drawings, in a layer of their own.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "display/play/rerun_study.h"

namespace tarvo {

class RerunWindow : public QWidget {
public:
    explicit RerunWindow(QWidget* parent);

    // The re-run to show; `teamName`: the record's module for that team.
    void setStudy(const RerunStudy& study, const std::string& teamName);
    // Shows the cycle in force at running tick `tick`.
    void follow(int64_t tick);
    // Called with the tick when "Go to the first difference" is pressed.
    void onGoTo(std::function<void(int64_t)> go) { goTo_ = std::move(go); }
    // Called when the user closes the window (its switch then reads off).
    void onClosed(std::function<void()> closed) { closed_ = std::move(closed); }

    // "team 1 (ZORVIK1) re-run with PATH"
    QLabel* title() const { return title_; }
    // Where the answers first differ, or that they never do, and the counts.
    QLabel* result() const { return result_; }
    QPushButton* goToFirst() const { return goToFirst_; }
    // "Decision cycle at 6.5 s (tick 1300)" over the table, or why there is none.
    QLabel* cycle() const { return cycle_; }
    // Robots 1..3: the record's answer, the new build's, "same" or "differs".
    QTableWidget* answers() const { return answers_; }
    // Whether the new build's drawings show (the main window's re-run switch).
    QCheckBox* drawings() const { return drawings_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    const RerunStudy* study_ = nullptr;
    QLabel* title_;
    QLabel* result_;
    QPushButton* goToFirst_;
    QLabel* cycle_;
    QTableWidget* answers_;
    QCheckBox* drawings_;
    std::function<void(int64_t)> goTo_;
    std::function<void()> closed_;
    int64_t shownCycle_ = -1;
};

}  // namespace tarvo
