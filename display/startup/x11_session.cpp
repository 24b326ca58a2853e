/*
 * Talks to the X server through xcb for two purposes. Before Qt starts, usesX11 and
 * canOpenX11Display tell from the environment and a trial connection whether a display can be
 * used. Once a window exists, setWindowFrame borrows Qt's own connection, has motifHintsFor
 * translate the frame into Motif bits and stores them as a property on the window.
 */
#include "display/startup/x11_session.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarvo {

namespace {
// From the Motif window-manager protocol.
constexpr unsigned long kHintsFunctions = 1ul << 0;
constexpr unsigned long kHintsDecorations = 1ul << 1;
constexpr unsigned long kFuncResize = 1ul << 1;
constexpr unsigned long kFuncMove = 1ul << 2;
constexpr unsigned long kFuncMinimize = 1ul << 3;
constexpr unsigned long kFuncMaximize = 1ul << 4;
constexpr unsigned long kFuncClose = 1ul << 5;
// Bit 2, the protocol's resize handles, has no constant here because neither frame asks for it.
constexpr unsigned long kDecorBorder = 1ul << 1;
constexpr unsigned long kDecorTitle = 1ul << 3;
constexpr unsigned long kDecorMenu = 1ul << 4;
constexpr unsigned long kDecorMinimize = 1ul << 5;
constexpr unsigned long kDecorMaximize = 1ul << 6;

// Waits for the server's answer. The 0 asks it to create the atom if it does not exist yet; a
// failed request gives a null reply and so XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}
}  // namespace

// A non-empty platform name decides alone: "offscreen" with DISPLAY ":0" gives false. Only the
// first three characters are compared, so "xcb" followed by parameters counts too.
bool usesX11(const char* qpaPlatform, const char* display) {
    if (qpaPlatform && *qpaPlatform) return std::strncmp(qpaPlatform, "xcb", 3) == 0;
    return display && *display;
}

bool canOpenX11Display(const char* name) {
    // A failed xcb_connect still returns an object, in an error state, so failure shows only in
    // xcb_connection_has_error and the object has to be released either way.
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return ok;
}

MotifHints motifHintsFor(WindowFrame frame) {
    switch (frame) {
        case WindowFrame::FixedWithButtons:
            // No resize handles: the frame cannot be dragged to another size.
            // The resize function stays, because window managers refuse to
            // maximise a window that they may not resize, and this one opens
            // maximised.
            return {kHintsFunctions | kHintsDecorations,
                    kFuncResize | kFuncMove | kFuncMinimize | kFuncMaximize | kFuncClose,
                    kDecorBorder | kDecorTitle | kDecorMenu | kDecorMinimize | kDecorMaximize, 0, 0};
        case WindowFrame::DialogWithoutButtons:
            return {kHintsFunctions | kHintsDecorations, kFuncMove, kDecorBorder | kDecorTitle, 0, 0};
    }
    // Reached only by a value outside the enumerators; zero flags put none of the other fields in
    // force.
    return {};
}

void setWindowFrame(QWidget& window, WindowFrame frame) {
    // The offscreen platform answers for X11 too, without a connection.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t hintsAtom = atom(connection, "_MOTIF_WM_HINTS");
    if (hintsAtom == XCB_ATOM_NONE) return;
    // The struct's long fields can be 64 bits wide, so it cannot be sent as it is.
    const MotifHints h = motifHintsFor(frame);
    // Five 32-bit items, as the protocol lays them out.
    const uint32_t data[5] = {static_cast<uint32_t>(h.flags), static_cast<uint32_t>(h.functions),
                              static_cast<uint32_t>(h.decorations), static_cast<uint32_t>(h.inputMode),
                              static_cast<uint32_t>(h.status)};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, hintsAtom, hintsAtom, 32, 5, data);
    // xcb buffers requests; without the flush the property could stay unsent for a while.
    xcb_flush(connection);
}

}  // namespace tarvo
