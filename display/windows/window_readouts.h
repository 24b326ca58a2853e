// What the core reports, as the desktop program shows it: the field view's
// redraw happens at once on the field image; the panel's four texts are kept
// here and pushed to the labels by showOn(), which the main window calls at
// the display's rate. A label repaint costs far more than a tick, and text
// that changes faster than the screen refreshes is never seen anyway; the
// labels always end up with the latest text.
#pragma once

#include <QString>

#include "display/drawing/field_view.h"
#include "display/play/panel_values.h"

namespace tarvo {

class TForm2;

class WindowReadouts : public PanelTracker {
public:
    explicit WindowReadouts(FieldView& field) : field_(field) {}

    void redrawMovedBodies(const World& world) override { field_.redrawMovedBodies(world); }

    // Sets every label whose value changed since the last call.
    void showOn(TForm2& panel);

private:
    FieldView& field_;
    PanelValues shown_;  // what the labels show now
};

}  // namespace tarvo
