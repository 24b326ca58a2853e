/*
 * Keeps one byte per tile and a flag telling whether anything was marked. Until reset() has laid
 * the grid, marking does nothing; afterwards marks pile up until take() turns them into a region
 * and clears them in the same pass. Marks on the same tile merge, so the result depends on the
 * tiles touched and not on how often.
 */
#include "display/drawing/dirty_tiles.h"

#include <QRect>

#include <algorithm>

namespace tarvo {

void DirtyTiles::reset(QSize imageSize) {
    size_ = imageSize;
    // Rounds up so that a partly filled tile at the edge counts: 253 pixels give (253 + 31) / 32 =
    // 8 columns.
    columns_ = (std::max(0, imageSize.width()) + kTileSize - 1) / kTileSize;
    rows_ = (std::max(0, imageSize.height()) + kTileSize - 1) / kTileSize;
    tiles_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0);
    any_ = false;
}

void DirtyTiles::markAll() {
    if (tiles_.empty()) return;
    std::fill(tiles_.begin(), tiles_.end(), uint8_t{1});
    any_ = true;
}

void DirtyTiles::mark(int left, int top, int right, int bottom) {
    if (tiles_.empty() || right < left || bottom < top) return;
    // Only the far ends are clamped, so left and top must not be negative.
    const int c0 = left / kTileSize;
    const int c1 = std::min(columns_ - 1, right / kTileSize);
    const int r0 = top / kTileSize;
    const int r1 = std::min(rows_ - 1, bottom / kTileSize);
    for (int r = r0; r <= r1; ++r) {
        uint8_t* row = &tiles_[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_)];
        for (int c = c0; c <= c1; ++c) row[c] = 1;
    }
    any_ = true;
}

QRegion DirtyTiles::take() {
    QRegion region;
    if (!any_) return region;
    // One band per tile row, runs of marked tiles sorted by x: the banded,
    // non-overlapping form that QRegion::setRects accepts as it is.
    std::vector<QRect> rects;
    for (int r = 0; r < rows_; ++r) {
        uint8_t* row = &tiles_[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_)];
        const int y = r * kTileSize;
        // The last row and column are cut to the image: with a height of 92, the third row starts
        // at 64 and is 28 high.
        const int h = std::min(kTileSize, size_.height() - y);
        int c = 0;
        while (c < columns_) {
            if (!row[c]) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < columns_ && row[c]) row[c++] = 0;
            const int x = start * kTileSize;
            const int w = std::min(c * kTileSize, size_.width()) - x;
            rects.emplace_back(x, y, w, h);
        }
    }
    any_ = false;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace tarvo
