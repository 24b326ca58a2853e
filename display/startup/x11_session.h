// What the desktop program asks of the X server itself, beside Qt: whether a
// display can be opened at all (so that a stale DISPLAY gets a clear message
// instead of the toolkit's abort), and the Motif window-manager hints that
// say which frame and title-bar buttons each window has.
#pragma once

#include <string>

class QWidget;

namespace tarvo {

// True when the toolkit will talk to an X server: QT_QPA_PLATFORM unset (and
// DISPLAY set) or naming xcb.
bool usesX11(const char* qpaPlatform, const char* display);

// Opens and closes a connection to the X display `name` (as DISPLAY holds
// it). False when no server answers there or it refuses the connection.
bool canOpenX11Display(const char* name);

// The frames the two windows have.
enum class WindowFrame {
    // A fixed frame: no sizing border; title bar with the system menu,
    // minimise and maximise buttons; can be moved, maximised and closed.
    FixedWithButtons,
    // A dialog frame with a title bar and nothing on it: can be moved only.
    DialogWithoutButtons,
};

// The _MOTIF_WM_HINTS value (flags, functions, decorations, input mode,
// status) for a frame.
struct MotifHints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long inputMode;
    unsigned long status;
    bool operator==(const MotifHints&) const = default;
};
MotifHints motifHintsFor(WindowFrame frame);

// Sets the hints on a top-level window (creating its native window if need
// be). Does nothing on a platform other than X11. A window manager that
// honours them shows the frame asked for; one that ignores them shows its own.
void setWindowFrame(QWidget& window, WindowFrame frame);

}  // namespace tarvo
