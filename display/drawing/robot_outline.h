// The four corners of a robot square: the one computation through which every
// robot is drawn and erased, so that drawing a square a second time from the
// same values hits exactly the same pixels.
#pragma once

#include <QPoint>

#include <array>
#include <cstdint>

namespace tarvo {

// Corners k = 0..3 of the square of half side size centred on (x, y) and
// turned by heading degrees (clockwise on screen), in logical field units.
// Extended precision throughout; each coordinate truncated toward zero and
// kept to its low 16 bits.
std::array<QPoint, 4> robotOutline(int16_t x, int16_t y, int16_t heading, int16_t size);

}  // namespace tarvo
