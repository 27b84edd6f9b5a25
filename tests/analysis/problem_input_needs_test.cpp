#include "analysis/problem_input_needs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProblemInputNeedsTest, FromTheProblemTypes)
{
    struct Case {
        const char* name;
        std::vector<int> types;
        bool optical;
        bool imus;
        ProblemInputNeeds expected;
    };
    const Case cases[] = {
        {"no problem", {}, true, false, {true, false, true}},
        {"optical off", {5}, false, false, {false, false, false}},
        {"an analyze problem with IMUs", {5}, true, true, {false, true, true}},
        {"only remote problems", {6, 6}, true, false, {false, false, false}},
        {"remote and marker", {6, 4}, true, false, {false, false, true}},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> problems;
        setProblemArrayCount(problems, static_cast<int>(c.types.size()));
        for (size_t p = 0; p < c.types.size(); ++p) {
            problems[p].type = c.types[p];
            if (c.imus) problems[p].analysis.imus.resize(1);
        }
        ProblemInputNeeds needs;
        getProblemInputNeeds(problems, c.optical, needs);
        EXPECT_EQ(needs.noTracking, c.expected.noTracking) << c.name;
        EXPECT_EQ(needs.imuInputUsed, c.expected.imuInputUsed) << c.name;
        EXPECT_EQ(needs.opticalInputNeeded, c.expected.opticalInputNeeded) << c.name;
        setProblemArrayCount(problems, 0);
    }
}

}  // namespace
