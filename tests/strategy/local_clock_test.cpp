// The modules' clock as shipped: the real local time of day, down to the
// hundredth, and the host's match clock when the host serves one. This test
// program serves it (it exports tarvo_host_time_of_day), as tarvo-match does.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <time.h>

#include "loader/host_clock.h"
#include "local_clock.h"
#include "tarvo_strategy.h"

namespace tarvo::testing {
namespace {

// Hundredths after local midnight of a wall-clock instant.
int32_t localHundredths(const timespec& t) {
    tm local{};
    localtime_r(&t.tv_sec, &local);
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    return ((local.tm_hour * 60 + local.tm_min) * 60 + second) * 100 +
           static_cast<int32_t>(t.tv_nsec / 10'000'000);
}

int32_t hundredthsOf(const TimeOfDay& d) {
    return ((d.hour * 60 + d.minute) * 60 + d.second) * 100 + d.hundredths;
}

class LocalClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone half an hour off whole hours, without any zone files: a clock
        // that read UTC, or dropped the minutes' offset, would show.
        const char* old = getenv("TZ");
        savedTz_ = old ? old : "";
        hadTz_ = old != nullptr;
        setenv("TZ", "XST-5:30", 1);
        tzset();
        setHostWallClock();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        setHostWallClock();
    }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(LocalClockTest, RealClockGivesTheLocalTimeOfDayToTheHundredth) {
    // Read between two looks at the system clock; retried until both looks
    // fall in one hundredth, which then is the only right answer.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        timespec before{}, after{};
        clock_gettime(CLOCK_REALTIME, &before);
        const TimeOfDay read = readLocalTimeOfDay();
        clock_gettime(CLOCK_REALTIME, &after);
        const int32_t first = localHundredths(before);
        if (first != localHundredths(after)) continue;
        EXPECT_EQ(hundredthsOf(read), first);
        EXPECT_GE(read.hour, 0);
        EXPECT_LE(read.hour, 23);
        EXPECT_LE(read.minute, 59);
        EXPECT_LE(read.second, 59);
        EXPECT_LE(read.hundredths, 99);
        return;
    }
    FAIL() << "the system clock never stayed within one hundredth";
}

TEST_F(LocalClockTest, TheHostsMatchClockWinsUntilItGoesBackToTheWall) {
    struct Case {
        int32_t served;
        int hour, minute, second, hundredths;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {4'953'063, 13, 45, 30, 63},
        {TARVO_HUNDREDTHS_PER_DAY - 1, 23, 59, 59, 99},
        {TARVO_HUNDREDTHS_PER_DAY + 5, 0, 0, 0, 5},  // the host wraps a day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served);
        setHostTimeOfDay(c.served);
        const TimeOfDay t = readLocalTimeOfDay();
        EXPECT_EQ(t.hour, c.hour);
        EXPECT_EQ(t.minute, c.minute);
        EXPECT_EQ(t.second, c.second);
        EXPECT_EQ(t.hundredths, c.hundredths);
    }
    setHostWallClock();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int32_t real = localHundredths(now);
    int32_t off = hundredthsOf(readLocalTimeOfDay()) - real;
    if (off < 0) off += TARVO_HUNDREDTHS_PER_DAY;
    EXPECT_LE(off, 500);  // the real clock again (within a few seconds on a busy machine)
}

}  // namespace
}  // namespace tarvo::testing
