/*
 * Checks what a VhPDD record derives from its contents: marker counts, highest ids, the variables
 * that drive a body, and equality of includes. Records are built in memory with the add and append
 * calls, without reading a file.
 */
#include "problem/problem_definition.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> values(const VtArray<int>& array) { return std::vector<int>(array.begin(), array.end()); }

TEST(ProblemDefinitionTest, CountsAndHighestIdsCoverEveryKind)
{
    VhPDD record;
    EXPECT_EQ(record.maxSysVarId(), 0);
    EXPECT_EQ(record.maxMarkerId(), 0);
    EXPECT_EQ(record.maxGraphicsNumber(), 0);
    EXPECT_EQ(record.markerCount(), 0);
    EXPECT_TRUE(record.isEmpty());
    EXPECT_TRUE(record.isCompletelyEmpty());

    for (int id : {1, 2, 3}) {
        VhPDDRealMarker marker;
        marker.id = id;
        record.appendRealMarker(marker);
    }
    for (int id : {4, 6}) {
        VhPDDArtificialMarker pair;
        pair.id = id;
        // The pairs are (4, 9) and (6, 7). The highest id, 9, is a second id and not in the last
        // pair, so a maximum over id alone would give 6. A pair counts as two markers: 3 + 2 * 2 =
        // 7.
        pair.secondId = id == 4 ? 9 : 7;
        record.addArtificialMarker(pair);
    }
    record.addBody("Pelvis", "ReferenceSystemZero", -1);
    EXPECT_EQ(record.markerCount(), 7);
    EXPECT_EQ(record.maxMarkerId(), 9);
    EXPECT_EQ(record.maxGraphicsNumber(), 0);
    EXPECT_FALSE(record.isEmpty());
}

TEST(ProblemDefinitionTest, BodiesStartWithTheirOrderAndReportTheVariablesThatDriveThem)
{
    EXPECT_EQ(values(VhPDDBodyMap().transformationOrder), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    VhPDD record;
    VhPDDBodyMap* body = record.addBody("Arm", "ReferenceSystemZero", 3);
    EXPECT_EQ(values(body->transformationOrder), (std::vector<int>{1, 2, 3, 6, 5, 4}));

    body->setMappingVar(0, 3);
    VhBasicVarMapping<float> combination;
    combination.variable = -3;
    combination.terms.append({5, 1.0f});
    combination.terms.append({3, 2.0f});
    body->setMapping1(3, combination);
    // Index 3 already has a combination, and variable 5 is still reported afterwards, so this call
    // does not remove it. Variable 3 is listed once, although index 0 and a term both use it.
    body->setMappingVar(3, 7);
    body->typeOneVariable = 9;
    EXPECT_EQ(values(body->usedSysVars()), (std::vector<int>{3, 5, 7, 9}));
    EXPECT_TRUE(record.isSysVarUsed(5));
    EXPECT_FALSE(record.isSysVarUsed(4));
    EXPECT_TRUE(record.hasLinearCombinations());
}

TEST(ProblemDefinitionTest, IncludesCompareWithoutTheirFileNames)
{
    VhPDD a;
    VhPDD b;
    a.addInclude("one.pdf", "_L", 0, -1);
    b.addInclude("two.pdf", "_L", 0, -1);
    EXPECT_TRUE(a == b);
    b.appendIncludeSuffix("_1");
    EXPECT_FALSE(a == b);
}

}  // namespace
