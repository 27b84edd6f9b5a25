/*
 * Runs a table of problem types through getProblemInputNeeds, which updates a record the caller
 * has already filled in rather than building a fresh one. Each case therefore gives the record
 * before and after the call, so a field the function leaves alone can be told from one it sets.
 * The problem array is sized, filled, passed and emptied again within one pass of the loop, so no
 * case sees another's problems.
 */
#include "analysis/problem_input_needs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The record starts as the caller set it; each case shows what the problems change.
TEST(ProblemInputNeedsTest, FromTheProblemTypes)
{
    struct Case {
        const char* name;
        std::vector<int> types;
        bool optical;
        bool imus;
        ProblemInputNeeds before;
        ProblemInputNeeds expected;
    };
    const Case cases[] = {
        {"no problem", {}, true, false, {false, true, false}, {true, false, true}},
        {"no problem, optical off", {}, false, false, {false, false, true}, {false, false, false}},
        {"optical off keeps the mode flag", {5}, false, false, {true, false, true}, {true, false, false}},
        {"an analyze problem with IMUs", {5}, true, true, {false, false, false}, {false, true, true}},
        {"a marker problem's IMUs do not count", {4}, true, true, {false, false, false}, {false, false, true}},
        {"only remote problems leave optical unset", {6, 6}, true, false, {false, false, false}, {false, false, false}},
        {"only remote problems leave optical set", {6, 6}, true, false, {true, false, true}, {true, false, true}},
        {"remote and marker", {6, 4}, true, false, {false, false, false}, {false, false, true}},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> problems;
        setProblemArrayCount(problems, static_cast<int>(c.types.size()));
        for (size_t p = 0; p < c.types.size(); ++p) {
            problems[p].type = c.types[p];
            // Each problem of the case gets one IMU whatever its type, so the type 4 case shows
            // that a filled IMU list alone is not enough.
            if (c.imus) problems[p].analysis.imus.resize(1);
        }
        ProblemInputNeeds needs = c.before;
        getProblemInputNeeds(problems, c.optical, needs);
        EXPECT_EQ(needs.noTracking, c.expected.noTracking) << c.name;
        EXPECT_EQ(needs.imuInputUsed, c.expected.imuInputUsed) << c.name;
        EXPECT_EQ(needs.opticalInputNeeded, c.expected.opticalInputNeeded) << c.name;
        setProblemArrayCount(problems, 0);
    }
}

}  // namespace
