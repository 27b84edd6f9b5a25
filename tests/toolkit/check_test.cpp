/*
 * Pins that MOKAR_CHECK evaluates its condition once, and that a failed one reports file, line and
 * condition text before ending in SIGABRT.
 */
#include "toolkit/check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CheckTest, AHeldConditionIsEvaluatedOnceAndPasses) {
    int evaluations = 0;
    MOKAR_CHECK(++evaluations == 1);
    EXPECT_EQ(evaluations, 1);
}

TEST(CheckDeathTest, ABrokenConditionNamesFileLineAndConditionThenAborts) {
    const int count = 3;
    // The lambda must stay directly below, or + 1 is wrong.
    const int line = __LINE__ + 1;
    auto broken = [&] { MOKAR_CHECK(count < 3); };
    const std::string expected = "check_test\\.cpp:" + std::to_string(line) + ": check failed: count < 3";
    EXPECT_EXIT(broken(), ::testing::KilledBySignal(SIGABRT), expected);
}

}  // namespace
