/*
 * Compares small skeletons by frames, driven degrees of freedom and names, and checks the
 * remapping of a motion onto fresh variables. Skeleton pairs a model with a mapping in which each
 * child rotates about X, so a test can change one side and see whether the match still holds.
 * Degrees of freedom are numbered 1 to 3 for translations and 4 to 6 for rotations, each along X,
 * Y, Z.
 */
#include "poses/skeleton_matching.h"

#include "tests/support/model_builders.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

namespace {

using SkeletonMatchingTest = test_support::DefaultStatusTest;

using test_support::translationFrame;

// A map of body id driving the DOFs given as {dof, variable}.
VaUnlockedBodyMap mapOf(int bodyId, std::initializer_list<std::pair<int, int>> dofs)
{
    VaUnlockedBodyMap map(bodyId);
    for (const auto& [dof, id] : dofs) map.addTransform(dof, id);
    return map;
}

TEST_F(SkeletonMatchingTest, FramesAgreeWithinAThousandth)
{
    // The two offsets lie just either side of the 0.001 limit. Rotations are compared separately,
    // so they agree in both cases.
    struct Case { const char* name; float dx; bool equal; };
    const Case cases[] = {{"0.0009 apart", 0.0009f, true}, {"0.0011 apart", 0.0011f, false}};
    for (const Case& c : cases) {
        VaBodyObj a, b;
        a.setCoordinateSystem(translationFrame(1, 2, 3));
        b.setCoordinateSystem(translationFrame(1 + c.dx, 2, 3));
        EXPECT_EQ(VaBodyTranslationsEqual(a, b), c.equal) << c.name;
        EXPECT_TRUE(VaBodyRotationsEqual(a, b)) << c.name;
    }
}

// Root with children named by names, all at (1, 0, 0); each child's map drives rotation X.
struct Skeleton {
    explicit Skeleton(std::initializer_list<const char*> names, float offset = 1.0f)
    {
        model.addRootBody();
        int id = 1;
        for (const char* name : names) {
            model.addBody(id, 0, name, translationFrame(offset, 0, 0));
            mapping.addBodyMap(mapOf(id, {{4, 1}}));
            ++id;
        }
    }
    VaGraphicModel model;
    VaLockedIdMapping mapping;
};

TEST_F(SkeletonMatchingTest, MatchesChildrenByShapeThenByName)
{
    VaBodyNameMap names;
    {
        Skeleton a({"arm"}), b({"limb"});
        // With a single candidate of the same shape the name does not matter, so arm is paired
        // with limb; the roots are entered in the map as well.
        EXPECT_TRUE(VaModelsSkeletonMatch(a.model, a.mapping, b.model, b.mapping, &names, false));
        EXPECT_EQ(names.at("arm"), "limb");
        EXPECT_EQ(names.at("ReferenceSystemZero"), "ReferenceSystemZero");
    }
    {
        // Two candidates, one carrying the name: that one.
        Skeleton a({"arm", "leg"}), b({"leg", "arm"});
        // The ids are swapped between the models, arm being body 1 in a and body 2 in b, so
        // pairing by id would give the wrong names.
        EXPECT_TRUE(VaModelsSkeletonMatch(a.model, a.mapping, b.model, b.mapping, &names, false));
        EXPECT_EQ(names.at("arm"), "arm");
        EXPECT_EQ(names.at("leg"), "leg");
    }
    {
        // Two candidates both named like the child: no match, out untouched.
        Skeleton a({"arm", "x"}), b({"arm", "arm"});
        VaBodyNameMap untouched{{"keep", "me"}};
        EXPECT_FALSE(VaModelsSkeletonMatch(a.model, a.mapping, b.model, b.mapping, &untouched, false));
        EXPECT_EQ(untouched.size(), 1u);
    }
    {
        // Different body maps or different child counts.
        Skeleton a({"arm"}), b({"arm"});
        // An extra rotation about Y in b alone makes the two body maps differ.
        b.mapping.bodyMap(1)->addTransform(5, 2);
        EXPECT_FALSE(VaModelsSkeletonMatch(a.model, a.mapping, b.model, b.mapping, nullptr, false));
        Skeleton c({"arm", "leg"});
        EXPECT_FALSE(VaModelsSkeletonMatch(a.model, a.mapping, c.model, c.mapping, nullptr, false));
    }
    {
        // Nothing driven below the roots: any bodies match.
        Skeleton a({"arm"}), b({"x", "y"});
        VaLockedIdMapping none;
        // The child counts differ, 1 against 2, but with empty mappings that is not held against
        // the match.
        EXPECT_TRUE(VaModelsSkeletonMatch(a.model, none, b.model, none, nullptr, false));
    }
}

TEST_F(SkeletonMatchingTest, DrivenTranslationsMayBeIgnored)
{
    Skeleton a({"arm"}, 1.0f), b({"arm"}, 2.0f);
    a.mapping.bodyMap(1)->addTransform(1, 2);
    b.mapping.bodyMap(1)->addTransform(1, 2);
    // The arms lie at x = 1 and x = 2, so they do not match until the last argument lets a driven
    // translation be ignored.
    EXPECT_FALSE(VaModelsSkeletonMatch(a.model, a.mapping, b.model, b.mapping, nullptr, false));
    EXPECT_TRUE(VaModelsSkeletonMatch(a.model, a.mapping, b.model, b.mapping, nullptr, true));

    VtList<VaBody*> top;
    VaCollectTopDrivenBodies(top, a.model, a.mapping);
    ASSERT_EQ(top.count, 1);
    VaUnlockedTransform* driven[6];
    // The array is indexed by degree of freedom minus 1: entry 0 is translation X and entry 3
    // rotation X. Entries without a driven transform are set to null, so a null map clears what
    // the first call stored.
    VaDrivenDofTransforms(driven, a.mapping.bodyMap(1));
    EXPECT_NE(driven[0], nullptr);
    EXPECT_EQ(driven[1], nullptr);
    EXPECT_NE(driven[3], nullptr);
    VaDrivenDofTransforms(driven, nullptr);
    EXPECT_EQ(driven[3], nullptr);
}

TEST_F(SkeletonMatchingTest, RemapGivesMovingBodiesFreshVariablesInSlotOrder)
{
    // Body 1 rotates about Z on variable 1; body 2 translates on variable 2; body 3 is
    // unmapped and unrotated (skipped); body 4 is unmapped but turned against the source.
    VaGraphicModel source;
    source.addRootBody();
    for (int id = 1; id <= 4; ++id) source.addBody(id, 0, "b", translationFrame(0, 0, 0));
    // The target starts as a copy, so the turn of body 4 and the added body 5 are its only
    // differences from the source.
    VaGraphicModel target(source);
    target.bodies[4]->frame().rotateLocalZ(0.25f);
    target.addBody(5, 0, "extra", translationFrame(0, 0, 0));
    VaGraphicMapping mapping;
    mapping.addBodyMap(mapOf(1, {{6, 1}}));
    mapping.addBodyMap(mapOf(2, {{1, 2}}));
    VaMotion motion(2, 1);
    motion.frameAt(0)->values()[0].value = 0.5f;
    motion.frameAt(0)->values()[1].value = 3.0f;

    VaGraphicMapping newMapping;
    VaMotion newMotion;
    VaRemapMotionToSixDof(newMapping, newMotion, target, source, mapping, motion);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Body 5 has no source body."});
    // Body 1 only rotates and gets 3 variables, body 2 translates and gets all 6, and body 4 gets
    // 3 for its turn: 3 + 6 + 3 = 12. Within a body translations come first, then rotations from z
    // to x, so body 2 has translation X on 4 and rotation X on 9, and body 4 starts at 10.
    EXPECT_EQ(newMotion.sysVarCount(), 12);
    ASSERT_EQ(newMapping.bodyMapCount(), 3);
    const VaUnlockedBodyMap& one = *newMapping.bodyMap(1);
    EXPECT_FALSE(one.translationX()->isDriven());
    EXPECT_EQ(one.rotationZ()->sysVarId(), 1);
    EXPECT_EQ(one.rotationX()->sysVarId(), 3);
    const VaUnlockedBodyMap& two = *newMapping.bodyMap(2);
    EXPECT_EQ(two.translationX()->sysVarId(), 4);
    EXPECT_EQ(two.rotationX()->sysVarId(), 9);
    EXPECT_EQ(newMapping.bodyMap(3), nullptr);
    EXPECT_EQ(newMapping.bodyMap(4)->rotationZ()->sysVarId(), 10);

    const VtDArray<VaVar>& values = newMotion.frameAt(0)->values();
    EXPECT_NEAR(values[0].value, 0.5f, 1e-6f);  // body 1's rotation Z
    EXPECT_NEAR(values[3].value, 3.0f, 1e-6f);  // body 2's translation X
    EXPECT_NEAR(values[4].value, 0.0f, 1e-6f);
    EXPECT_NEAR(values[6].value, 0.0f, 1e-6f);  // body 2 does not rotate
}

}  // namespace
