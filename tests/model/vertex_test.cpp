/*
 * Checks the text record of a vertex: three coordinates, then effects that each start with a
 * numeric code, then -1 as the end mark. Most tests go through readVertex and written, which turn
 * text into a vertex and back, and look for parse errors in VtDefaultStatus. The last test covers
 * copying a vertex and changing its flex2 weights and bodies.
 */
#include "model/vertex.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace {

// The status is shared by the whole program, so clearing it on both sides keeps hasMessages()
// about the running test alone.
class VertexTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// A failed read still returns a vertex; the failure shows only in VtDefaultStatus, which the
// caller has to check.
VaVertex readVertex(const char* text)
{
    VaVertex vertex;
    std::istringstream in(text);
    vertex.read(in);
    return vertex;
}

std::string written(const VaVertex& vertex)
{
    std::ostringstream out;
    // The expected texts have six decimals. Fixed notation with the stream's default precision of
    // six gives them; without it a zero would print as plain 0.
    out.setf(std::ios::fixed, std::ios::floatfield);
    vertex.write(out);
    return out.str();
}

TEST_F(VertexTest, OriginWithoutEffectsWritesBackItsRecord)
{
    VaVertex vertex = readVertex("0 0 0 -1");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(vertex.effects.count(), 0);
    EXPECT_EQ(written(vertex), "0.000000   0.000000   0.000000   -1\n");
}

TEST_F(VertexTest, RepeatedFlexCodesMergeIntoOneEffect)
{
    // Code 2 takes a weight. The two weights add up, 0.25 + 0.5 = 0.75, which is exact in binary,
    // so plain equality works.
    VaVertex flex = readVertex("1 2 3  2 0.25  2 0.5  -1");
    ASSERT_EQ(flex.effects.count(), 1);
    EXPECT_EQ(flex.effects[0]->kind, kVertexFlex);
    EXPECT_EQ(static_cast<VaVertexFlexEffect*>(flex.effects[0])->weight, 0.75f);

    // Code 3 takes a weight and a body id and merges per body: body 7 gets 0.5 + 0.25, body 8
    // stays separate, and the order of first appearance is kept.
    VaVertex flex2 = readVertex("1 2 3  3 0.5 7  3 0.25 7  3 0.5 8  -1");
    ASSERT_EQ(flex2.effects.count(), 2);
    const auto* first = static_cast<VaVertexFlex2Effect*>(flex2.effects[0]);
    const auto* second = static_cast<VaVertexFlex2Effect*>(flex2.effects[1]);
    EXPECT_EQ(first->bodyId, 7);
    EXPECT_EQ(first->weight, 0.75f);
    EXPECT_EQ(second->bodyId, 8);
    EXPECT_EQ(second->weight, 0.5f);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST_F(VertexTest, RefusesUnknownCodesAndCutRecords)
{
    struct Case { const char* name; const char* text; const char* message; };
    // Even a vertex without effects needs the closing -1, so a bare "1 2 3" is an error. Only the
    // first message is compared.
    const Case cases[] = {
        {"blend has no code", "1 2 3 4 -1", "Unknown vertex effect type - 4."},
        {"end after position", "1 2 3", "Unable to read effect type."},
        {"short position", "1 2", "Unable to read x,y and z."},
        {"flex without weight", "1 2 3 2", "Unable to read flex effect."},
        {"flex2 without body", "1 2 3 3 0.5", "Unable to read flex2 effect."},
    };
    for (const Case& c : cases) {
        readVertex(c.text);
        ASSERT_TRUE(VtDefaultStatus.hasMessages()) << c.name;
        EXPECT_EQ(statusTexts().front(), c.message) << c.name;
        VtDefaultStatus.clear();
    }
}

TEST_F(VertexTest, BulgeAndMorphSwapTheirCodesAndKinds)
{
    // Code 0 is a bulge with nine numbers and code 1 a morph with six. Counting upwards shows
    // where a number lands: vn is the eighth for the bulge and the fourth for the morph.
    VaVertex vertex = readVertex("0 0 0  0 1 2 3 4 5 6 7 8 9  1 1 2 3 4 5 6  -1");
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(vertex.effects.count(), 2);
    EXPECT_EQ(vertex.effects[0]->kind, kVertexBulge);
    EXPECT_EQ(vertex.effects[1]->kind, kVertexMorph);
    EXPECT_EQ(static_cast<VaVertexBulgeEffect*>(vertex.effects[0])->vn, 8);
    EXPECT_EQ(static_cast<VaVertexMorphL1V2Effect*>(vertex.effects[1])->vn, 4);

    const std::string text = written(vertex);
    // Position 0 means the text starts with this, so the bulge is written under code 0 again.
    EXPECT_EQ(text.find("0.000000   0.000000   0.000000   0 "), 0u);
    EXPECT_NE(text.find("\n 1 1.000000"), std::string::npos);
    VaVertex back = readVertex(text.c_str());
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(back.effects.count(), 2);
    EXPECT_EQ(back.effects[0]->kind, kVertexBulge);
    EXPECT_EQ(back.effects[1]->kind, kVertexMorph);
}

TEST_F(VertexTest, BlendEffectsAreLeftOutOfTheRecord)
{
    VaVertex vertex(1, 2, 3);
    vertex.effects.add(new VaVertexBlendEffect());
    vertex.effects.add(new VaVertexFlexEffect(0.5f));
    // The notice about the blend goes to standard output, not to the status, so capturing has to
    // start before the vertex is written.
    testing::internal::CaptureStdout();
    const std::string text = written(vertex);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown effect type\n");
    EXPECT_EQ(text, "1.000000   2.000000   3.000000   2 0.500000 -1\n");
    VaVertex back = readVertex(text.c_str());
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(back.effects.count(), 1);
    EXPECT_EQ(back.effects[0]->kind, kVertexFlex);
}

TEST_F(VertexTest, CopiesCloneEffectsAndWeightsNormalise)
{
    VaVertex source(1, 2, 3);
    source.effects.add(new VaVertexFlexEffect(0.5f));
    source.effects.add(new VaVertexFlex2Effect(1.5f, 2));
    source.effects.add(new VaVertexFlex2Effect(0.5f, 3));
    {
        // The inner scope destroys the copy before the source is checked again, so effects shared
        // between the two would not survive unnoticed.
        VaVertex copy(source);
        ASSERT_EQ(copy.effects.count(), 3);
        EXPECT_NE(copy.effects[0], source.effects[0]);
        // Only flex2 weights are scaled to sum to 1: 1.5 / (1.5 + 0.5) = 0.75. The plain flex
        // keeps its 0.5 and is not part of the sum.
        copy.normalizeFlex2Weights();
        EXPECT_EQ(static_cast<VaVertexFlex2Effect*>(copy.effects[1])->weight, 0.75f);
        EXPECT_EQ(static_cast<VaVertexFlexEffect*>(copy.effects[0])->weight, 0.5f);
    }
    EXPECT_EQ(static_cast<VaVertexFlex2Effect*>(source.effects[1])->weight, 1.5f);
    EXPECT_TRUE(source.hasDistinctFlex2Bodies());
    // Afterwards both flex2 effects name the same body; they are not merged, so the distinctness
    // check fails.
    source.replaceFlex2BodyId(3, 2);
    EXPECT_FALSE(source.hasDistinctFlex2Bodies());
}

}  // namespace
