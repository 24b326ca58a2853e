/*
 * Answers requests for sines and cosines by indexing tables fixed at build time. An argument
 * outside them goes to the C library or, under TARVO_TRIG_TABLES_ONLY, ends in a refusal. Headings
 * index their table directly, while kick offsets fill a disc stored row by row without gaps, so
 * constexpr arrays of row starts and centres turn (dx, dy) into an entry.
 */
#include "simulation/exact_trig.h"

#include <array>

namespace tarvo {

namespace {

// Made at build time by tarvo_trig_tables_maker: kHeadingTable, kKickTable.
#include "trig_tables.inc"

constexpr int kKickSpan = kKickReach - 1;  // the largest |dx| or |dy| of a kick

// The largest |dy| with dx^2 + dy^2 < kKickReach^2.
constexpr int kickHalfWidth(int dx) {
    // The strict comparison has to agree with kickOffsetInTable: with a reach of 5, dx = 3 would
    // give 3, since 9 + 16 is not below 25.
    int h = 0;
    while (dx * dx + (h + 1) * (h + 1) < kKickReach * kKickReach) ++h;
    return h;
}

// Where each dx's row starts in the kick table.
constexpr std::array<int, 2 * kKickSpan + 2> kickRowStarts() {
    std::array<int, 2 * kKickSpan + 2> starts{};
    // A row holds twice its half width plus one entries, so the starts are a running sum, and the
    // extra last element is the whole table's length, which the static_assert below compares.
    for (int dx = -kKickSpan; dx <= kKickSpan; ++dx)
        starts[static_cast<std::size_t>(dx + kKickSpan + 1)] =
            starts[static_cast<std::size_t>(dx + kKickSpan)] + 2 * kickHalfWidth(dx) + 1;
    return starts;
}
constexpr auto kKickRowStarts = kickRowStarts();

// Where each dx's row has dy = 0.
constexpr std::array<int, 2 * kKickSpan + 1> kickRowCentres() {
    std::array<int, 2 * kKickSpan + 1> centres{};
    for (int dx = -kKickSpan; dx <= kKickSpan; ++dx)
        centres[static_cast<std::size_t>(dx + kKickSpan)] =
            kKickRowStarts[static_cast<std::size_t>(dx + kKickSpan)] + kickHalfWidth(dx);
    return centres;
}
constexpr auto kKickRowCentres = kickRowCentres();
static_assert(kKickRowStarts.back() == sizeof kKickTable / sizeof kKickTable[0],
              "the kick table was made for another reach");
static_assert(sizeof kHeadingTable / sizeof kHeadingTable[0] == kMaxTableHeading - kMinTableHeading + 1,
              "the heading table was made for other headings");

}  // namespace

bool headingInTable(int heading) { return heading >= kMinTableHeading && heading <= kMaxTableHeading; }

bool kickOffsetInTable(int dx, int dy) {
    // Far off the field the offset could overflow the square: ask in 64 bits.
    return static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy < kKickReach * kKickReach;
}

HeadingTrig headingTrig(int heading) {
    if (!headingInTable(heading)) {
#ifdef TARVO_TRIG_TABLES_ONLY
        refuseUntabledArgument("the heading of a driving robot", heading, 0);
#else
        return libraryHeadingTrig(heading);
#endif
    }
    // Heading kMinTableHeading is entry 0, so heading 90 reads entry 810.
    const double* e = kHeadingTable[heading - kMinTableHeading];
    return {e[0], e[1]};
}

KickTrig kickTrig(int dx, int dy) {
    if (!kickOffsetInTable(dx, dy)) {
#ifdef TARVO_TRIG_TABLES_ONLY
        refuseUntabledArgument("the offset of a kick", dx, dy);
#else
        return libraryKickTrig(dx, dy);
#endif
    }
    // The centre is the row's dy = 0 entry, so a negative dy steps back from it; the check above
    // keeps the index from running into a neighbouring row.
    const double* e = kKickTable[kKickRowCentres[static_cast<std::size_t>(dx + kKickSpan)] + dy];
    return {e[0], e[1]};
}

void checkBallVelocity([[maybe_unused]] int vx, [[maybe_unused]] int vy) {
#ifdef TARVO_TRIG_TABLES_ONLY
    if (vx < -kMaxBallComponent || vx > kMaxBallComponent || vy < -kMaxBallComponent ||
        vy > kMaxBallComponent)
        refuseUntabledArgument("the ball's velocity", vx, vy);
#endif
}

std::size_t headingTableSize() { return sizeof kHeadingTable / sizeof kHeadingTable[0]; }
HeadingTrig headingTableEntry(std::size_t i) { return {kHeadingTable[i][0], kHeadingTable[i][1]}; }
std::size_t kickTableSize() { return sizeof kKickTable / sizeof kKickTable[0]; }
KickTrig kickTableEntry(std::size_t i) { return {kKickTable[i][0], kKickTable[i][1]}; }

}  // namespace tarvo
