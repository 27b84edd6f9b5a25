/*
 * Asks for a pose of one body, lets the solver fill in variable values, and checks those values or
 * the pose they give when applied through the body map. Maps come from sixDofBodyMap, where id 0
 * leaves a degree of freedom undriven, and a locked id set freezes variables that are driven. With
 * the check option off a call returns true even when the pose is missed; with it on, a miss
 * returns false and leaves two messages in VtDefaultStatus, which the fixture clears around each
 * test.
 */
#include "poses/pose_setting.h"

#include "math/rotation.h"
#include "poses/body_coord_systems.h"
#include "tests/poses/pose_chain.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr float kPi = 3.1415927f;

const int kRotationOrders[6][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}, {3, 2, 1}};

class PoseSetting : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(PoseSetting, CombinationSpreadsTheChangeOverItsUnlockedMembers)
{
    // 2 a + b with a = variable 1, b = variable 2.
    VtDArray<int> ids;
    ids.append(1);
    ids.append(2);
    VtDArray<float> coefficients;
    coefficients.append(2.0f);
    coefficients.append(1.0f);
    const VaCombRotation comb(0, coefficients, ids, 0.0f);
    // The change is shared in proportion to the coefficients. With both free, 3 / (2 * 2 + 1 * 1)
    // = 0.6, so a gets 2 * 0.6 = 1.2 and b gets 1 * 0.6. With b held at 0.5, a supplies the rest:
    // (3 - 0.5) / 2 = 1.25.
    struct Case
    {
        const char* name;
        bool lockB;
        float startB, a, b;
    } cases[] = {
        {"both free", false, 0.0f, 1.2f, 0.6f},
        {"b locked at 0.5", true, 0.5f, 1.25f, 0.5f},
    };
    for (const Case& c : cases) {
        VaLockedIdSet locked;
        if (c.lockB) {
            locked.present = true;
            locked.ids.insert(2);
        }
        VtDArray<VaVar> values(2);
        values[1] = VaVar(c.startB);
        setTransformValue({&comb, &locked}, values, 3.0f);
        EXPECT_NEAR(values[0].value, c.a, 1e-6f) << c.name;
        EXPECT_NEAR(values[1].value, c.b, 1e-6f) << c.name;
        EXPECT_NEAR(comb.value(values), 3.0f, 1e-6f) << c.name;

        VaSysVarComb reduced;
        VtDArray<VaVar> start(2);
        start[1] = VaVar(c.startB);
        reduceCombByLockedIds(reduced, {&comb, &locked}, comb, start);
        // A locked term moves into the constant at its current value: 1 * 0.5 leaves 2 a + 0.5,
        // one term instead of two.
        EXPECT_EQ(reduced.termCount(), c.lockB ? 1 : 2) << c.name;
        EXPECT_FLOAT_EQ(reduced.constant(), c.lockB ? 0.5f : 0.0f) << c.name;
        EXPECT_EQ(transformUsesUnlockedSysVar({&comb, &locked}, 2), !c.lockB) << c.name;
    }
}

TEST_F(PoseSetting, RotationAboutAnUndrivenAxisIsTurnedOntoTheDrivenOne)
{
    // Only Z is driven (variable 1); 2.0 rad about X is (2, 0, 0), past a quarter turn on the
    // undriven X axis, so its equivalent triple is used and reduced to Z = pi.
    float desired[9];
    rotationMatrixX(desired, 2.0f);
    for (const auto& order : kRotationOrders) {
        const int none[3] = {0, 0, 0}, r[3] = {0, 0, 1};
        const VaExtBodyMap map = sixDofBodyMap(1, none, order, r);
        VtDArray<VaVar> values(1);
        // In each order the equivalent triple has X at 2 - pi or pi - 2, within a quarter turn,
        // and Y and Z at pi or -pi. Only Z has a variable to take its angle; the call still
        // returns true because the check is off.
        EXPECT_TRUE(setBodyRotationTranslation(desired, VtPoint{0, 0, 0}, values, {&map, nullptr}, nullptr,
                                               VaPoseSetOptions()));
        // A turn by pi and one by -pi are the same rotation, so either sign will do.
        EXPECT_NEAR(std::fabs(values[0].value), kPi, 1e-5f) << order[0] << order[1] << order[2];
    }
}

TEST_F(PoseSetting, LockedRotationsStayAndTheCheckReportsBothMessages)
{
    const int order[3] = {3, 2, 1};
    const int t[3] = {1, 2, 3}, r[3] = {4, 5, 6};
    const VaExtBodyMap map = sixDofBodyMap(1, t, order, r);
    VaLockedIdSet locked;
    locked.present = true;
    locked.ids = {4, 5, 6};
    VtDArray<VaVar> values(6);
    // A nonzero start shows that a locked variable keeps its value and is not reset to zero.
    values[3] = VaVar(0.05f);
    float desired[9];
    rotationMatrixY(desired, 0.6f);

    // Without the check the call succeeds though the pose is not reached.
    EXPECT_TRUE(setBodyRotationTranslation(desired, VtPoint{1, 2, 3}, values, {&map, &locked}, nullptr,
                                           VaPoseSetOptions()));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    VaPoseSetOptions check;
    check.check = true;
    EXPECT_FALSE(setBodyRotationTranslation(desired, VtPoint{1, 2, 3}, values, {&map, &locked}, nullptr, check));
    EXPECT_FLOAT_EQ(values[3].value, 0.05f);
    EXPECT_FLOAT_EQ(values[4].value, 0.0f);
    EXPECT_FLOAT_EQ(values[5].value, 0.0f);
    // Messages are listed newest first, so the angles at index 1 were reported before the size of
    // the error at index 0.
    const std::vector<std::string> texts = statusTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].rfind("Desired angles = ", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find("\nModified angles = "), std::string::npos) << texts[1];
    EXPECT_EQ(texts[0].rfind("Rotation would be off by ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[0].substr(texts[0].size() - 10), " radians.\n");
    EXPECT_TRUE(VtDefaultStatus.first()->isError());
}

TEST_F(PoseSetting, LockedTranslationGivesTheTranslationMessages)
{
    const int order[3] = {1, 2, 3};
    const int t[3] = {1, 0, 3}, r[3] = {4, 5, 6};
    const VaExtBodyMap map = sixDofBodyMap(1, t, order, r);
    VtDArray<VaVar> values(6);
    VaPoseSetOptions check;
    check.check = true;
    float unit[9];
    VtMatrix3fSetScalar(unit, 1.0f);
    // Y has no variable: the target 2 is not reached; X and Z are.
    EXPECT_FALSE(setBodyRotationTranslation(unit, VtPoint{1, 2, 3}, values, {&map, nullptr}, nullptr, check));
    EXPECT_FLOAT_EQ(values[0].value, 1.0f);
    EXPECT_FLOAT_EQ(values[2].value, 3.0f);
    const std::vector<std::string> texts = statusTexts();
    ASSERT_EQ(texts.size(), 2u);
    // Y stays at 0 against a target of 2, hence the 2 inches. The unit rotation can be reached, so
    // no rotation message joins these two.
    EXPECT_EQ(texts[1], "Translation would be off by 2 inches.");
    EXPECT_EQ(texts[0], "Desired translation: 1,2,3\nActual translation: 1,0,3");
}

TEST_F(PoseSetting, RandomSixDofPosesAreReproducedForEveryRotationOrder)
{
    // The fixed seed repeats the same poses on each run. Angles of up to 3 radians go past a
    // quarter turn, so the solver may find another triple than the one drawn; that is why poses
    // are compared below and not variables.
    std::mt19937 random(45);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), offset(-20.0f, 20.0f);
    for (const auto& order : kRotationOrders) {
        const int t[3] = {1, 2, 3}, r[3] = {4, 5, 6};
        const VaExtBodyMap map = sixDofBodyMap(1, t, order, r);
        for (int trial = 0; trial < 20; ++trial) {
            VtDArray<VaVar> source(6);
            for (int i = 0; i < 3; ++i) source[i] = VaVar(offset(random));
            for (int i = 3; i < 6; ++i) source[i] = VaVar(angle(random));
            VtCoordSystem desired, reached;
            // The target is made by the map itself, so it can be reached and the check must pass.
            map.apply(source, desired);
            VtDArray<VaVar> values(6);
            VaPoseSetOptions check;
            check.check = true;
            EXPECT_TRUE(setBodyCoordSystem(desired, values, {&map, nullptr}, &source, check));
            map.apply(values, reached);
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(reached[i], desired[i], 1e-4f) << "order " << order[0] << order[1] << order[2];
        }
    }
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST_F(PoseSetting, ScaleVariablesHoldScaleMinusOne)
{
    VaExtBodyMap map(1);
    // Slots 0 and 2 are the x and z scales. With no variable for y, its scale reads as 1 and the
    // 7.0 set below is dropped. The other two are stored as 1.5 - 1 = 0.5 and 0.25 - 1 = -0.75.
    map.setFurtherSysVarId(0, 1);
    map.setFurtherSysVarId(2, 2);
    VtDArray<VaVar> values(2);
    VtPoint scale;
    getScaleValues(values, map, scale);
    EXPECT_EQ(scale.x, 1.0f);
    EXPECT_EQ(scale.y, 1.0f);
    EXPECT_EQ(scale.z, 1.0f);
    setScaleValues(values, map, VtPoint{1.5f, 7.0f, 0.25f});
    EXPECT_EQ(values[0].value, 0.5f);
    EXPECT_EQ(values[1].value, -0.75f);
}

TEST_F(PoseSetting, RelativePosesOfAFrameWithItselfAndOntoABaseFrame)
{
    const int order[3] = {3, 1, 2};
    const int t[3] = {1, 2, 3}, r[3] = {4, 5, 6};
    const VaExtBodyMap map = sixDofBodyMap(1, t, order, r);
    VtDArray<VaVar> A(6), B(6), zero(6);
    const float a[6] = {1.0f, -3.0f, 2.0f, 0.4f, -0.3f, 1.1f};
    const float b[6] = {-2.0f, 0.5f, 4.0f, -0.7f, 0.2f, 0.6f};
    for (int i = 0; i < 6; ++i) {
        A[i] = VaVar(a[i]);
        B[i] = VaVar(b[i]);
    }
    for (int mode = 0; mode <= 2; ++mode) {
        float R[9];
        VtPoint tr;
        getRelativeTransform(R, tr, VaReadOnlyBodyMapWrapper{&map, nullptr}, A, A, mode);
        // The condition i % 4 == 0 picks elements 0, 4 and 8, the diagonal of the 3 by 3 matrix,
        // so R must be exactly the identity.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], i % 4 == 0 ? 1.0f : 0.0f) << mode;
        EXPECT_EQ(tr.x, 0.0f);
        EXPECT_EQ(tr.y, 0.0f);
        EXPECT_EQ(tr.z, 0.0f);

        // The identity pose added onto B reproduces B's pose.
        VtDArray<VaVar> dst(6);
        addPoseDifference(dst, {&map, nullptr}, zero, B, mode);
        VtCoordSystem expected, actual;
        map.apply(B, expected);
        map.apply(dst, actual);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "mode " << mode;

        // Modes 1 and 2 take the difference so that adding it back onto B gives A.
        if (mode == 0) continue;
        VtDArray<VaVar> difference(6), rebuilt(6);
        // The difference is stored in the variables of the same map, so it can go straight into
        // addPoseDifference. Both calls need the same mode and the same base B for the round trip
        // to end at A.
        writePoseDifference(difference, {&map, nullptr}, A, B, mode);
        addPoseDifference(rebuilt, {&map, nullptr}, difference, B, mode);
        VtCoordSystem poseA, poseRebuilt;
        map.apply(A, poseA);
        map.apply(rebuilt, poseRebuilt);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(poseRebuilt[i], poseA[i], 1e-4f) << "mode " << mode;
    }
}

} // namespace
