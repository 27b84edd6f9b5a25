/*
 * Checks a stack of stage timings, first as a local object, then through free functions that share
 * one stack. Opening a stage records its start, and closing it returns either the elapsed time or
 * that start. The death tests cover a sixth open stage and closing with none open.
 */
#include "driver/run/timing_stack.h"

#include "system/timing_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(TimingStackTest, SwitchEndsOneStageAndStartsTheNextAtTheSameReading)
{
    TimingStack stack;
    const int64_t start = stack.pushNow("Setup");
    EXPECT_EQ(stack.depth, 1);
    const int64_t setup = stack.switchTo("Reading");
    EXPECT_GE(setup, 0);
    ASSERT_EQ(stack.depth, 1);
    EXPECT_STREQ(stack.names[0], "Reading");
    // The next stage starts where the ended one stopped.
    EXPECT_EQ(stack.starts[0], start + setup);
    // Read before the pop, so the stage's elapsed time cannot be smaller than this reading minus
    // its start.
    const int64_t before = timingNow();
    const int64_t reading = stack.pop();
    EXPECT_EQ(stack.depth, 0);
    EXPECT_GE(reading, before - stack.starts[0]);
}

TEST(TimingStackTest, PushAtKeepsTheGivenStartAndPopStartReturnsIt)
{
    TimingStack stack;
    stack.pushAt("outer", 100);
    stack.pushAt("inner", 250);
    EXPECT_EQ(stack.popStart(), 250);
    EXPECT_EQ(stack.popStart(), 100);
    EXPECT_EQ(stack.depth, 0);
}

TEST(TimingStackTest, TheRunsStackBehindTheFreeFunctions)
{
    // The shared stack must be empty here for the depth to become 1, and the last pop empties it
    // again.
    timingPush("Setup");
    EXPECT_EQ(timingStack().depth, 1);
    EXPECT_GE(timingSwitch("Setup", "Reading"), 0);
    EXPECT_STREQ(timingStack().names[0], "Reading");
    timingPushAt("Inner", 7);
    EXPECT_EQ(timingPopStart(), 7);
    EXPECT_GE(timingPop("Reading"), 0);
    EXPECT_EQ(timingStack().depth, 0);
}

TEST(TimingStackDeathTest, ASixthOpenStagePrintsTheStackAndAborts)
{
    const auto pushSix = [] {
        TimingStack stack;
        for (const char* name : {"a", "b", "c", "d", "e", "f"}) stack.pushAt(name, 0);
    };
    // Stages a to e fill indices 0 to 4, so f is missing from the printed stack.
    EXPECT_DEATH(pushSix(), "^Timing stack overflow\n0: a\n1: b\n2: c\n3: d\n4: e\n$");
}

TEST(TimingStackDeathTest, ClosingAStageOfAnEmptyStackIsAFailedCheck)
{
    const auto closeUnopened = [](bool switching) {
        TimingStack stack;
        stack.pushAt("Setup", 0);
        stack.pop();
        if (switching) stack.switchTo("Reading");
        else stack.popStart();
    };
    EXPECT_DEATH(closeUnopened(false), "timing_stack.cpp:[0-9]+: check failed: depth > 0");
    EXPECT_DEATH(closeUnopened(true), "timing_stack.cpp:[0-9]+: check failed: depth > 0");
}

}  // namespace
