// What the module of an IsolatedTeam draws (the debug channel): asked for
// whole or counted with each request, taken from the page with each answer.
#include "isolation/isolated_team.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "isolation/host_page.h"
#include "loader/debug_codec.h"
#include "loader/host_debug.h"

namespace tarvo {

using namespace host;

void IsolatedTeam::askDrawings() {
    // With nobody to take them (no collector), counted is the least to carry.
    const DebugCollector* collector = hostDebugCollector();
    drawingsWhole_ = collector != nullptr && !collector->countsOnly();
    // Stored only when it changes (about once a match): a store on every
    // request would pull the line it shares with the answer's length over
    // from the host's processor and back on every call.
    const int32_t whole = drawingsWhole_ ? 1 : 0;
    if (page_->debugWhole != whole) page_->debugWhole = whole;
}

void IsolatedTeam::takeDrawings(const World& world) {
    DebugCollector* collector = hostDebugCollector();
    if (collector == nullptr) return;
    // The page is the module's to scribble on: what it says is read once,
    // into this process, as what this team's request asked for (whatever
    // the page says it asked), and bounded by the channel's caps.
    const uint32_t n = page_->debugBytes;
    if (n == 0) return;
    DebugFrame refused;
    refused.dropped = 1;  // drawings the host could not have written: left out, counted
    if (!drawingsWhole_) {
        DebugTally tally;
        if (n == sizeof tally) std::memcpy(&tally, page_->debug, sizeof tally);
        if (n != sizeof tally || tally.texts > 3 || tally.shapes > kDebugShapesPerCycle ||
            tally.marks > kDebugMarksPerCycle) {
            DebugCounts counts;
            countFrame(refused, counts);
            return collector->adoptCounts(counts);
        }
        return collector->adoptCounts({1, tally.texts, tally.shapes, tally.marks, tally.dropped, tally.cut});
    }
    if (n > kDebugAreaBytes) return collector->adopt(std::move(refused));
    // Copied out once, its length bounded, and read from the copy.
    char bytes[kDebugAreaBytes];
    std::memcpy(bytes, page_->debug, n);
    DebugFrame frame;
    if (!decodeDebugFrame(std::string_view(bytes, n), team_, world.ticks, frame))
        return collector->adopt(std::move(refused));
    collector->adopt(std::move(frame));
}

}  // namespace tarvo
