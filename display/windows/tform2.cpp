#include "display/windows/tform2.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include "display/windows/tform1.h"

namespace tarvo {

TForm2* Form2 = nullptr;

namespace {

constexpr QSize kClientSize{231, 75};  // pixels
constexpr QPoint kPosition{34, 83};    // frame's top-left corner, pixels
constexpr int kFontPixels = 11;

QLabel* makeLabel(QWidget* parent, const QString& text, QRect frame, Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);  // a fixed frame: text that does not fit is cut off
    label->setAlignment(alignment | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QString& caption, QRect frame) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(frame);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

TForm2::TForm2(TForm1& mainWindow)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      mainWindow_(mainWindow) {
    setObjectName("Form2");
    setWindowTitle("I TARVO");
    QFont font("Arial");
    font.setPixelSize(kFontPixels);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setFixedSize(kClientSize);
    move(kPosition);

    // Labels first: the buttons lie above them where they overlap.
    Label2 = makeLabel(this, "0", {13, 7, 62, 16}, Qt::AlignRight);
    Label3 = makeLabel(this, QString::fromUtf8("décimos de segundos"), {81, 7, 136, 16}, Qt::AlignLeft);
    Label1 = makeLabel(this, "0 x 0", {94, 21, 62, 16}, Qt::AlignHCenter);
    Label4 = makeLabel(this, QString(), {24, 24, 65, 14}, Qt::AlignLeft);
    Button3 = makeButton(this, "para/cont.", {147, 22, 75, 21});
    Button2 = makeButton(this, QString::fromUtf8("Iniciar Simulação"), {7, 47, 129, 21});
    Button1 = makeButton(this, "Terminar", {147, 47, 75, 21});
    Label1->setObjectName("Label1");
    Label2->setObjectName("Label2");
    Label3->setObjectName("Label3");
    Label4->setObjectName("Label4");
    // The labels' captions and frames are the panel's own; what each number
    // is shows when the pointer rests on it.
    Label2->setToolTip("match time in tenths of a second");
    Label3->setToolTip(
        QString::fromUtf8("the ball's speed in field units a second (until the first readout: the "
                          "unit of the match time beside it)"));
    Label1->setToolTip("the score: goals into the left goal x goals into the right goal");
    Label4->setToolTip("the ball's direction of motion in degrees, at the last decision cycle");
    Button1->setObjectName("Button1");
    Button2->setObjectName("Button2");
    Button3->setObjectName("Button3");
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

void TForm2::Button1Click() {
    mainWindow_.endRequested();
    QCoreApplication::exit(0);
}

void TForm2::Button2Click() { mainWindow_.kickOffMatch(); }

void TForm2::Button3Click() { mainWindow_.togglePause(); }

void TForm2::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    FormPaint();
}

void TForm2::FormPaint() {
    // Window operations do not belong inside a paint; do them right after.
    if (forwardPending_) return;
    forwardPending_ = true;
    QTimer::singleShot(0, this, [this] { bringMainWindowForward(); });
}

void TForm2::bringMainWindowForward() {
    forwardPending_ = false;
    if (!mainWindow_.isVisible()) mainWindow_.show();
    // The panel repaints whenever a readout changes, many times a second in
    // a match. Bringing the main window forward each time would pull it back
    // over whatever other program the user turns to, so this only happens
    // while the user is working with this program, and only when the main
    // window is not already the active one.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    if (QApplication::activeWindow() == &mainWindow_) return;
    mainWindow_.raise();
    mainWindow_.activateWindow();
}

void TForm2::closeEvent(QCloseEvent* event) {
    // The panel has no close button and cannot be closed by itself; the
    // program ends through "Terminar" or by closing the main window.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

}  // namespace tarvo
