#include "system/timing_clock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

TEST(TimingClockTest, StartsWithinTheFirstSecondAndFollowsTheMonotonicClock)
{
    const int64_t first = timingNow();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1000000);  // the origin is the whole second of the first read
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    const int64_t second = timingNow();
    EXPECT_GE(second - first, 20000);
    EXPECT_LT(second - first, 2000000);
}

}  // namespace
