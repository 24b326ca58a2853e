// The two decorative bitmaps along the bottom of the main window's layout,
// drawn in code at their stored sizes (24-bit colour) and stretched by their
// picture controls.
#pragma once

#include <QImage>

namespace tarvo {

constexpr int kTeamsBannerWidth = 253;  // pixels
constexpr int kTeamsBannerHeight = 92;
constexpr int kTitleBannerWidth = 384;
constexpr int kTitleBannerHeight = 78;

// Image2's bitmap: the two teams' robots facing each other over the ball.
QImage teamsBanner();
// Image1's bitmap: the program's name over a mown-grass stripe.
QImage titleBanner();

}  // namespace tarvo
