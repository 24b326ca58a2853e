// The control panel: a small dialog-framed window that stays above the field
// view, with the clock, the ball's speed, the score, the ball's direction and
// the three buttons that start, pause and end the simulation.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace tarvo {

class TForm1;

// TForm2: the control panel, the clock, the score and the three buttons.
class TForm2 : public QWidget {
public:
    // Builds the panel for the given main window (not shown yet).
    explicit TForm2(TForm1& mainWindow);

    QLabel* Label1;        // score
    QLabel* Label2;        // clock, tenths of a second
    QLabel* Label3;        // "décimos de segundos", then the ball's speed
    QLabel* Label4;        // the ball's direction, degrees
    QPushButton* Button1;  // "Terminar"
    QPushButton* Button2;  // "Iniciar Simulação"
    QPushButton* Button3;  // "para/cont."

    // "Terminar": ends the program with exit code 0.
    void Button1Click();
    // "Iniciar Simulação": the kick-off.
    void Button2Click();
    // "para/cont.": pauses or continues the ticks.
    void Button3Click();
    // The panel was painted: the main window is shown and brought forward.
    void FormPaint();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void bringMainWindowForward();

    TForm1& mainWindow_;
    bool forwardPending_ = false;
};

// The panel of this run, set at start-up.
extern TForm2* Form2;

}  // namespace tarvo
