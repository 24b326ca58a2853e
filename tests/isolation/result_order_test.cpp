// The order in which results are written: match order, and no finished
// match held back behind a silent one for longer than the hold-back.
#include <gtest/gtest.h>

#include <map>

#include "runner/result_order.h"

namespace tarvo {
namespace {

std::vector<int64_t> matchesOf(const ResultOrder::Ready& ready) {
    std::vector<int64_t> m;
    for (const auto& [match, outcome] : ready) m.push_back(match);
    return m;
}

TEST(ResultOrderTest, WritesInMatchOrderAsSoonAsAllBeforeAreIn) {
    ResultOrder order(1000);
    EXPECT_EQ(matchesOf(order.finished(1, {})), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.finished(2, {})), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.finished(0, {})), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(matchesOf(order.rest()), std::vector<int64_t>{});
}

TEST(ResultOrderTest, OnlyASilentMatchLetsLaterOnesPass) {
    ResultOrder order(1000);
    std::map<int64_t, int64_t> heard = {{0, 0}};
    const auto lastHeard = [&](int64_t m) { return heard.count(m) ? heard[m] : -1; };
    order.finished(1, {});
    order.finished(3, {});
    // Match 0 is slow but keeps giving word: the others wait for it.
    heard[0] = 1500;
    EXPECT_EQ(matchesOf(order.due(2000, lastHeard)), std::vector<int64_t>{});
    // Silent for the hold-back: what has finished is written.
    EXPECT_EQ(matchesOf(order.due(2500, lastHeard)), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(matchesOf(order.finished(2, {})), std::vector<int64_t>{});
    EXPECT_EQ(matchesOf(order.finished(0, {})), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(matchesOf(order.finished(4, {})), std::vector<int64_t>{4});
}

TEST(ResultOrderTest, RestGivesWhatIsHeldWhenTheRunEnds) {
    ResultOrder order(1000);
    order.finished(2, {});
    order.finished(1, {});
    EXPECT_EQ(matchesOf(order.rest()), (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace tarvo
