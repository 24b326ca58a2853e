// The host's side of the debug channel: the functions a module looks up
// (TARVO_HOST_DEBUG_* in tarvo_strategy.h) and where they draw. As with the
// match clock, an executable exports them with tarvo_serve_host_debug(target)
// in CMake; until a collector is set, or when none is, every call is ignored.
#pragma once

#include <cstdint>

#include "loader/debug_frame.h"

extern "C" {
__attribute__((visibility("default"))) void tarvo_host_debug_text(int16_t robotNumber, const char* text);
__attribute__((visibility("default"))) void tarvo_host_debug_dot(const char* layer, uint32_t rgb, int16_t x,
                                                                 int16_t y);
__attribute__((visibility("default"))) void tarvo_host_debug_line(const char* layer, uint32_t rgb, int16_t x1,
                                                                  int16_t y1, int16_t x2, int16_t y2);
__attribute__((visibility("default"))) void tarvo_host_debug_circle(const char* layer, uint32_t rgb,
                                                                    int16_t x, int16_t y, int16_t radius);
__attribute__((visibility("default"))) void tarvo_host_debug_label(const char* layer, uint32_t rgb, int16_t x,
                                                                   int16_t y, const char* text);
__attribute__((visibility("default"))) void tarvo_host_debug_mark(const char* text);
__attribute__((visibility("default"))) void tarvo_host_debug_value(const char* name, double value);
}

namespace tarvo {

// From now on the modules called in this process draw into `collector`
// (null: nowhere). Modules are called from one thread; so is this.
void setHostDebugCollector(DebugCollector* collector);
// The collector the modules draw into now, or null.
DebugCollector* hostDebugCollector();

}  // namespace tarvo
