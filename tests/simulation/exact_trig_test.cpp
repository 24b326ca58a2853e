// The trig tables every build of the core reads hold exactly what this
// machine's C library computes, entry for entry, and they cover every
// argument a match gives. A table made by another library, or a lookup that
// lands on a neighbouring entry, fails here before it changes a match.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "simulation/contacts.h"
#include "simulation/decisions.h"
#include "simulation/exact_trig.h"
#include "simulation/library_trig.h"

namespace tarvo {
namespace {

// Bit for bit, so that -0.0 and 0.0 (or two NaNs) are told apart.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(ExactTrig, EveryHeadingEntryIsTheLibrarysResultAndIsTheOneLookedUp) {
    ASSERT_EQ(headingTableSize(), static_cast<std::size_t>(kMaxTableHeading - kMinTableHeading + 1));
    int wrong = 0;
    for (int h = kMinTableHeading; h <= kMaxTableHeading; ++h) {
        const HeadingTrig library = libraryHeadingTrig(h);
        const HeadingTrig entry = headingTableEntry(static_cast<std::size_t>(h - kMinTableHeading));
        const HeadingTrig looked = headingTrig(h);
        if (!sameBits(entry.cos, library.cos) || !sameBits(entry.sin, library.sin) ||
            !sameBits(looked.cos, library.cos) || !sameBits(looked.sin, library.sin)) {
            if (++wrong <= 5) ADD_FAILURE() << "heading " << h;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ExactTrig, EveryKickEntryIsTheLibrarysResultAndIsTheOneLookedUp) {
    std::size_t i = 0;
    int wrong = 0;
    for (int dx = -(kKickReach - 1); dx <= kKickReach - 1; ++dx) {
        for (int dy = -(kKickReach - 1); dy <= kKickReach - 1; ++dy) {
            const bool inside = dx * dx + dy * dy < kKickReach * kKickReach;
            EXPECT_EQ(kickOffsetInTable(dx, dy), inside) << dx << ", " << dy;
            if (!inside) continue;
            ASSERT_LT(i, kickTableSize());
            const KickTrig library = libraryKickTrig(dx, dy);
            const KickTrig back = libraryKickTrigBack(dx, dy);
            const KickTrig entry = kickTableEntry(i++);
            const KickTrig looked = kickTrig(dx, dy);
            if (!sameBits(entry.cos, library.cos) || !sameBits(entry.sin, library.sin) ||
                !sameBits(looked.cos, library.cos) || !sameBits(looked.sin, library.sin) ||
                !sameBits(back.cos, entry.cos) || !sameBits(back.sin, -entry.sin)) {
                if (++wrong <= 5) ADD_FAILURE() << "offset " << dx << ", " << dy;
            }
        }
    }
    EXPECT_EQ(i, kickTableSize());
    EXPECT_EQ(wrong, 0);
}

TEST(ExactTrig, OutsideTheTablesTheNativeBuildAsksTheLibrary) {
    for (int h : {kMinTableHeading - 1, kMaxTableHeading + 1, 5000, -32768, 32767}) {
        EXPECT_FALSE(headingInTable(h));
        EXPECT_TRUE(sameBits(headingTrig(h).cos, libraryHeadingTrig(h).cos)) << h;
        EXPECT_TRUE(sameBits(headingTrig(h).sin, libraryHeadingTrig(h).sin)) << h;
    }
    for (auto [dx, dy] : {std::pair{58, 0}, std::pair{0, -58}, std::pair{42, 41}, std::pair{-30000, 30000}}) {
        EXPECT_FALSE(kickOffsetInTable(dx, dy));
        EXPECT_TRUE(sameBits(kickTrig(dx, dy).cos, libraryKickTrig(dx, dy).cos)) << dx << ", " << dy;
    }
}

// The ball's direction in whole degrees still takes the C library's atan
// (its argument set, every ball velocity, is too large for a table), so
// it must not matter which library: no velocity a ball can have lies within
// a hair of a half degree, far more than any last-bit difference of atan.
// This walks all 8001 x 8001 of them.
TEST(ExactTrig, NoBallVelocityIsNearATieOfItsWholeDegreeDirection) {
    double closest = 1;
    int atVx = 0, atVy = 0;
    for (int vx = -kMaxBallComponent; vx <= kMaxBallComponent; ++vx) {
        for (int vy = -kMaxBallComponent; vy <= kMaxBallComponent; ++vy) {
            const double degrees = directionOf(vy, vx) * 180 / std::numbers::pi;
            const double fromTie = std::abs(degrees - std::floor(degrees) - 0.5);
            if (fromTie < closest) {
                closest = fromTie;
                atVx = vx;
                atVy = vy;
            }
        }
    }
    // atan's last bit is about 1e-14 of a degree here.
    EXPECT_GT(closest, 1e-9) << "velocity " << atVx << ", " << atVy;
    Body ball;
    ball.vx = static_cast<int16_t>(atVx);
    ball.vy = static_cast<int16_t>(atVy);
    EXPECT_EQ(ballDirectionDegrees(ball),
              static_cast<int16_t>(std::nearbyint(directionOf(atVy, atVx) * 180 / std::numbers::pi)));
}

}  // namespace
}  // namespace tarvo
