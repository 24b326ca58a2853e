/*
 * Hands each C drawing call of a module to one shared collector pointer, or drops it while that is
 * null. DebugTeam sets the pointer after begin() and clears it before end(), so a call made
 * between cycles reaches no frame.
 */
#include "loader/host_debug.h"

namespace {
// Set on the modules' thread right around each call.
tarvo::DebugCollector* drawing = nullptr;
}  // namespace

extern "C" void tarvo_host_debug_text(int16_t robotNumber, const char* text) {
    if (drawing != nullptr) drawing->text(robotNumber, text);
}
extern "C" void tarvo_host_debug_dot(const char* layer, uint32_t rgb, int16_t x, int16_t y) {
    if (drawing != nullptr) drawing->dot(layer, rgb, x, y);
}
extern "C" void tarvo_host_debug_line(const char* layer, uint32_t rgb, int16_t x1, int16_t y1, int16_t x2,
                                      int16_t y2) {
    if (drawing != nullptr) drawing->line(layer, rgb, x1, y1, x2, y2);
}
extern "C" void tarvo_host_debug_circle(const char* layer, uint32_t rgb, int16_t x, int16_t y,
                                        int16_t radius) {
    if (drawing != nullptr) drawing->circle(layer, rgb, x, y, radius);
}
extern "C" void tarvo_host_debug_label(const char* layer, uint32_t rgb, int16_t x, int16_t y,
                                       const char* text) {
    if (drawing != nullptr) drawing->label(layer, rgb, x, y, text);
}
extern "C" void tarvo_host_debug_mark(const char* text) {
    if (drawing != nullptr) drawing->mark(text);
}

extern "C" void tarvo_host_debug_value(const char* name, double value) {
    if (drawing != nullptr) drawing->value(name, value);
}

namespace tarvo {

// The pointer is borrowed, so it must be reset before the collector goes away. Calls don't nest:
// null does not bring back a collector set earlier.
void setHostDebugCollector(DebugCollector* collector) { drawing = collector; }
// Not null does not mean a frame is open: DebugTeam::decisionDue sets a collector without begin(),
// which active() tells apart.
DebugCollector* hostDebugCollector() { return drawing; }

}  // namespace tarvo
