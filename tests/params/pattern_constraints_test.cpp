/*
 * Checks that the patterns of several problems are merged into one pattern with run-wide marker
 * numbers, and that such a pattern can be tested for covering a given number of markers. Pattern
 * ids are one-based, so an id becomes itself plus the problem's markerIdOffset.
 */
#include "params/pattern_constraints.h"

#include "params/problem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Constraint = VhPointPattern::Constraint;

std::vector<std::string> idPairs(const VhPointPattern& pattern)
{
    std::vector<std::string> out;
    for (const Constraint& c : pattern.constraints)
        out.push_back(std::to_string(c.id1) + "-" + std::to_string(c.id2));
    return out;
}

// Two problems: markers 0..2 with pattern 1-2, 2-3, and markers 10..11 with pattern 1-2.
VtDArray<Problem> twoPatternProblems()
{
    VtDArray<Problem> problems(2);
    problems[0].markerCount = 3;
    problems[0].pattern.constraints.append({1, 2, 10.0f, 1.0f});
    problems[0].pattern.constraints.append({2, 3, 20.0f, 2.0f});
    problems[1].markerIdOffset = 10;
    problems[1].markerCount = 2;
    problems[1].pattern.constraints.append({1, 2, 30.0f, 3.0f});
    return problems;
}

TEST(PatternConstraintsTest, CombinesEveryProblemsPatternInRunNumbers)
{
    VhPointPattern combined;
    // Stale content: neither this constraint nor the include below may survive, since collecting
    // replaces the target.
    combined.constraints.append({7, 8, 1.0f, 1.0f});
    combined.addInclude("old.pat", 0);
    // Starts non-null, so the check below proves that collecting resets it.
    VtNullable<VtDArray<int>> patternInfo(VtDArray<int>(3, 0));

    const VtDArray<Problem> problems = twoPatternProblems();
    collectPatternConstraints(combined, patternInfo, problems);
    EXPECT_TRUE(patternInfo.isNull);
    // Ids 1 and 2 of the second problem become 1 + 10 and 2 + 10.
    EXPECT_EQ(idPairs(combined), (std::vector<std::string>{"1-2", "2-3", "11-12"}));
    EXPECT_EQ(combined.constraints[2].average, 30.0f);
    EXPECT_EQ(combined.constraints[2].weight, 3.0f);
    EXPECT_EQ(combined.includes.count, 0);
    EXPECT_EQ(problems[1].pattern.constraints[0].id1, 1);  // the problem's own is untouched
}

TEST(PatternConstraintsTest, CoverageNeedsEveryMarkerNumberInSomeConstraint)
{
    VhPointPattern combined;
    collectPatternConstraints(combined, twoPatternProblems());
    struct Case
    {
        int markerTotal;
        bool covered;
    };
    // Numbers 1, 2, 3, 11 and 12 occur; 4 .. 10 do not.
    const Case cases[] = {{0, true}, {3, true}, {2, true}, {4, false}, {12, false}};
    // Each number from 1 to the total must occur, and higher ones do not matter: 2 passes although
    // 3 is present, and 12 fails because 4 is absent. A total of 0 asks for nothing and passes.
    for (const Case& c : cases)
        EXPECT_EQ(constraintsCoverAllMarkers(combined, c.markerTotal), c.covered)
            << "total " << c.markerTotal;
    EXPECT_FALSE(constraintsCoverAllMarkers(VhPointPattern(), 1));
}

}  // namespace
