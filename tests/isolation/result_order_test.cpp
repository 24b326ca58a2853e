// The order in which results are written: match order, and no finished
// match held back behind a stuck one for longer than the hold-back.
#include <gtest/gtest.h>

#include "tools/result_order.h"

namespace tarvo {
namespace {

std::vector<int64_t> matchesOf(const ResultOrder::Ready& ready) {
    std::vector<int64_t> m;
    for (const auto& [match, outcome] : ready) m.push_back(match);
    return m;
}

TEST(ResultOrderTest, WritesInMatchOrderAsSoonAsAllBeforeAreIn) {
    ResultOrder order(1000);
    EXPECT_EQ(matchesOf(order.finished(1, {}, 0)), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.finished(2, {}, 10)), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.finished(0, {}, 20)), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(matchesOf(order.rest()), std::vector<int64_t>{});
}

TEST(ResultOrderTest, AStuckMatchHoldsNothingBackLongerThanTheHoldBack) {
    ResultOrder order(1000);
    order.finished(1, {}, 0);
    order.finished(3, {}, 500);
    EXPECT_EQ(matchesOf(order.due(999)), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.due(1000)), (std::vector<int64_t>{1, 3}));
    // Match 2 has waited only behind match 0 since then: its own clock runs.
    EXPECT_EQ(matchesOf(order.finished(2, {}, 1100)), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.finished(0, {}, 1200)), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(matchesOf(order.finished(4, {}, 1300)), std::vector<int64_t>{4});
}

TEST(ResultOrderTest, RestGivesWhatIsHeldWhenTheRunEnds) {
    ResultOrder order(1000);
    order.finished(2, {}, 0);
    order.finished(1, {}, 0);
    EXPECT_EQ(matchesOf(order.rest()), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace tarvo
