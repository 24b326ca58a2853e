// The modules' generator: the seed a time of day gives, the draws that follow,
// and the bounds of randomBelow.
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "random_generator.h"

namespace tarvo::testing {
namespace {

// The last two cases isolate one field each: one hour adds 256, one hundredth adds 65536.
TEST(RandomGenerator, SeedPacksSecondAndHundredthsHighHourAndMinuteLow) {
    struct Case {
        TimeOfDay t;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {timeOfDay(0, 0, 0, 0), 0u},
        // (27 * 256 + 63) * 65536 + (13 * 256 + 45) = 6975 * 65536 + 3373
        {timeOfDay(13, 45, 27, 63), 457116973u},
        // (59 * 256 + 99) * 65536 + (23 * 256 + 59) = 15203 * 65536 + 5947
        {timeOfDay(23, 59, 59, 99), 996349755u},
        {timeOfDay(1, 0, 0, 0), 256u},
        {timeOfDay(0, 0, 0, 1), 65536u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.t.hour << ":" << c.t.minute << ":" << c.t.second << "." << c.t.hundredths);
        EXPECT_EQ(seedFromTimeOfDay(c.t), c.seed);
        setFakeTimeOfDay(c.t);
        // Without this preset the case with seed 0 could pass although reseedFromClock() wrote
        // nothing.
        randomSeed = 0xDEADBEEFu;
        reseedFromClock();
        EXPECT_EQ(randomSeed, c.seed);
    }
}

// Each draw first advances the seed and then scales the new value, so both the result and the
// stored seed are checked after it.
TEST(RandomGenerator, DrawsFollowTheCongruenceFromAKnownTime) {
    setFakeTimeOfDay(timeOfDay(13, 45, 27, 63));
    reseedFromClock();
    // 457116973 * 134775813 + 1 mod 2^32 = 3698226658; 3698226658 * 2 / 2^32 = 1.72
    EXPECT_EQ(randomBelow(2), 1);
    EXPECT_EQ(randomSeed, 3698226658u);
    // 3698226658 * 134775813 + 1 mod 2^32 = 33609067; 33609067 * 2000 / 2^32 = 15.65
    EXPECT_EQ(randomBelow(2000), 15);
    EXPECT_EQ(randomSeed, 33609067u);

    // From seed 0: 0 * 134775813 + 1 = 1, then 134775814.
    setFakeTimeOfDay(timeOfDay(0, 0, 0, 0));
    reseedFromClock();
    EXPECT_EQ(randomBelow(2), 0);  // 1 * 2 / 2^32
    EXPECT_EQ(randomSeed, 1u);
    // The product 134775814 * 720 is larger than 2^32, so it has to be formed in more than 32
    // bits; cut to 32, it would give a draw of 0.
    EXPECT_EQ(randomBelow(720), 22);  // 134775814 * 720 / 2^32 = 22.59
}

// Shows that a draw stays below n even for the largest seed: 65535 gives 65534, and n = 1 leaves
// only 0.
TEST(RandomGenerator, DrawIsTheIntegerPartOfSeedTimesNOverTwoToThe32) {
    struct Case {
        std::uint32_t seedBefore;  // the draw first advances this
        std::uint16_t n;
        std::uint16_t draw;
    };
    // 1298181734 * 134775813 + 1 = 2^32 - 1 (mod 2^32): the largest seed.
    // 2^32 - 1 times n over 2^32 is just below n: the draw is n - 1.
    const Case cases[] = {
        {1298181734u, 65535, 65534},
        {1298181734u, 2, 1},
        {1298181734u, 1, 0},
        {0u, 65535, 0},  // seed 1: 65535 / 2^32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seedBefore << ", n " << c.n);
        // Set directly and not through the clock, since the case needs an exact seed.
        randomSeed = c.seedBefore;
        EXPECT_EQ(randomBelow(c.n), c.draw);
    }
}

TEST(RandomGenerator, ReseedingInTheSameHundredthRepeatsTheDraws) {
    setFakeTimeOfDay(timeOfDay(9, 30, 12, 48));
    reseedFromClock();
    // Elements of a braced list are evaluated from left to right, so the three draws happen in the
    // written order.
    const std::uint16_t first[3] = {randomBelow(2), randomBelow(2000), randomBelow(720)};
    // Puts the seed back to its start; without it the next draws would continue the sequence
    // instead of repeating it.
    reseedFromClock();
    const std::uint16_t second[3] = {randomBelow(2), randomBelow(2000), randomBelow(720)};
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ(first[2], second[2]);
}

}  // namespace
}  // namespace tarvo::testing
