// Restart placements of both shipped strategies, linked in directly.
#include <gtest/gtest.h>

#include "placement_expectations.h"
#include "team1_strategy.h"
#include "team2_strategy.h"

namespace tarvo::testing {
namespace {

// Shares its table with the test of the loaded modules, so a failure there but not here points to
// the built module and not to the placement code.
TEST(Placement, Team1WritesItsTableForEveryKindAndRobot) {
    expectPlacementTable(Team::One, &team1::placeRobot);
}

TEST(Placement, Team2WritesItsTableForEveryKindAndRobot) {
    expectPlacementTable(Team::Two, &team2::placeRobot);
}

// A valid kind with robot 4 still writes heading 180.
TEST(Placement, Team1OutOfRangeWritesOnlyTheDefaultHeadingOrNothing) {
    expectOutOfRangePlacements(Team::One, &team1::placeRobot);
}

TEST(Placement, Team2OutOfRangeWritesOnlyTheDefaultHeadingOrNothing) {
    expectOutOfRangePlacements(Team::Two, &team2::placeRobot);
}

}  // namespace
}  // namespace tarvo::testing
