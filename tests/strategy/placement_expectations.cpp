/*
 * Checks a placement function against fixed tables of expected positions, one for each team. Both
 * checks go through place(), which presets the outputs to kUnwritten, so that a value left alone
 * can be told from a written one. The function comes in as a pointer, and the same tables
 * therefore serve linked code and loaded modules.
 */
#include "placement_expectations.h"

#include <gtest/gtest.h>

#include "world_view_builder.h"

namespace tarvo::testing {

namespace {

struct Row {
    int16_t kind, robot, x, y, heading;
};

// Holds all 15 pairs of 5 kinds and 3 robots. The check walks the rows, so a pair without a row
// would go untested.
constexpr Row kTeam1Rows[] = {
    {PLACE_KICKOFF, 1, 1260, 450, 90},          {PLACE_KICKOFF, 2, 788, 550, 180},
    {PLACE_KICKOFF, 3, 603, 410, 180},          {PLACE_AFTER_LEFT_GOAL, 1, 1260, 450, 90},
    {PLACE_AFTER_LEFT_GOAL, 2, 900, 650, 180},  {PLACE_AFTER_LEFT_GOAL, 3, 900, 250, 180},
    {PLACE_AFTER_RIGHT_GOAL, 1, 1260, 450, 90}, {PLACE_AFTER_RIGHT_GOAL, 2, 788, 550, 180},
    {PLACE_AFTER_RIGHT_GOAL, 3, 603, 410, 36},  {PLACE_TEAM1_AREA_FOUL, 1, 1260, 450, 90},
    {PLACE_TEAM1_AREA_FOUL, 2, 1100, 250, 180}, {PLACE_TEAM1_AREA_FOUL, 3, 1100, 650, 180},
    {PLACE_TEAM2_AREA_FOUL, 1, 1260, 450, 90},  {PLACE_TEAM2_AREA_FOUL, 2, 600, 450, 180},
    {PLACE_TEAM2_AREA_FOUL, 3, 600, 250, 180},
};

// Some rows are team 1's turned about the point (650, 450): its robot 2 after a right goal, at
// 788, 550, 180, becomes 512, 350, 0 here after a left goal. The kickoff rows don't follow this
// rule, so the table can't be derived from the other.
constexpr Row kTeam2Rows[] = {
    {PLACE_KICKOFF, 1, 40, 450, 90},          {PLACE_KICKOFF, 2, 400, 250, 0},
    {PLACE_KICKOFF, 3, 400, 650, 0},          {PLACE_AFTER_LEFT_GOAL, 1, 40, 450, 90},
    {PLACE_AFTER_LEFT_GOAL, 2, 512, 350, 0},  {PLACE_AFTER_LEFT_GOAL, 3, 697, 490, 216},
    {PLACE_AFTER_RIGHT_GOAL, 1, 40, 450, 90}, {PLACE_AFTER_RIGHT_GOAL, 2, 400, 250, 0},
    {PLACE_AFTER_RIGHT_GOAL, 3, 400, 650, 0}, {PLACE_TEAM1_AREA_FOUL, 1, 40, 450, 90},
    {PLACE_TEAM1_AREA_FOUL, 2, 700, 450, 0},  {PLACE_TEAM1_AREA_FOUL, 3, 700, 650, 0},
    {PLACE_TEAM2_AREA_FOUL, 1, 40, 450, 90},  {PLACE_TEAM2_AREA_FOUL, 2, 200, 250, 0},
    {PLACE_TEAM2_AREA_FOUL, 3, 200, 650, 0},
};

struct Placed {
    int16_t x = kUnwritten, y = kUnwritten, heading = kUnwritten;
};

Placed place(TarvoPosicionaFn posiciona, int16_t robot, int16_t kind) {
    Placed p;
    // The call takes the robot before the kind, the reverse of the order in Row.
    posiciona(robot, kind, &p.x, &p.y, &p.heading);
    return p;
}

}  // namespace

void expectPlacementTable(Team team, TarvoPosicionaFn posiciona) {
    for (const Row& row : team == Team::One ? kTeam1Rows : kTeam2Rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << row.kind << ", robot " << row.robot);
        const Placed p = place(posiciona, row.robot, row.kind);
        EXPECT_EQ(p.x, row.x);
        EXPECT_EQ(p.y, row.y);
        EXPECT_EQ(p.heading, row.heading);
    }
}

void expectOutOfRangePlacements(Team team, TarvoPosicionaFn posiciona) {
    const int16_t defaultHeading = team == Team::One ? 180 : 0;
    // Relies on the five kinds having consecutive values.
    for (int16_t kind = PLACE_KICKOFF; kind <= PLACE_TEAM2_AREA_FOUL; ++kind) {
        // 0 and 4 lie just outside the valid range; -1 and 32767 would show an index computed
        // without a range check.
        for (int16_t robot : {int16_t{0}, int16_t{4}, int16_t{-1}, int16_t{32767}}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", robot " << robot);
            const Placed p = place(posiciona, robot, kind);
            EXPECT_EQ(p.x, kUnwritten);
            EXPECT_EQ(p.y, kUnwritten);
            EXPECT_EQ(p.heading, defaultHeading);
        }
    }
    // The kind outranks the robot: robot 4 gets the default heading with a valid kind, but nothing
    // at all with kind 0, 6 or -1.
    for (int16_t kind : {int16_t{0}, int16_t{6}, int16_t{-1}}) {
        for (int16_t robot : {int16_t{1}, int16_t{2}, int16_t{3}, int16_t{4}}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", robot " << robot);
            const Placed p = place(posiciona, robot, kind);
            EXPECT_EQ(p.x, kUnwritten);
            EXPECT_EQ(p.y, kUnwritten);
            EXPECT_EQ(p.heading, kUnwritten);
        }
    }
}

}  // namespace tarvo::testing
