// Which parts of the field image changed since the screen was last refreshed
// from it. The image changes thousands of times per displayed frame; the
// screen only needs the union of what changed, kept as a coarse grid of
// tiles so that marking costs a few bit sets and the refreshed area stays
// close to what the bodies swept.
#pragma once

#include <QRegion>
#include <QSize>

#include <cstdint>
#include <vector>

namespace tarvo {

class DirtyTiles {
public:
    static constexpr int kTileSize = 32;  // tile side, pixels

    // Forgets every mark and lays a grid over an image of this size.
    void reset(QSize imageSize);
    // Marks the whole image.
    void markAll();
    // Marks the pixels left..right x top..bottom (inclusive, inside the image).
    void mark(int left, int top, int right, int bottom);
    // True when nothing changed since the last take().
    bool empty() const { return !any_; }
    // The changed area as a union of tile rectangles; clears every mark.
    QRegion take();

private:
    QSize size_;
    int columns_ = 0;
    int rows_ = 0;
    bool any_ = false;
    std::vector<uint8_t> tiles_;  // columns_ x rows_, 1 = changed
};

}  // namespace tarvo
