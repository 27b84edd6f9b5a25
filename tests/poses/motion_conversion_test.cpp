/*
 * Converts, resamples and retargets small made-up motions, then checks both the resulting frames
 * and the messages left in VtDefaultStatus. sourceMapping and sourceMotion supply a seven-variable
 * input for the conversion tests, while Models builds two models from one body chain for
 * retargeting. An error already in the shared status makes a conversion refuse, so it has to be
 * cleared between independent calls. Mappings number variables from 1 but frame values are indexed
 * from 0, so variable 3 is out[2].
 */
#include "poses/motion_conversion.h"

#include "tests/poses/pose_chain.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class MotionConversion : public ::testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Source: body 1 drives tx, ty, tz, rz, ry, rx by 1..6; body 2 its z rotation by 7.
VaLockedMapping sourceMapping()
{
    VaLockedMapping mapping;
    // Rotations are added in the order z, y, x, but r is indexed by axis, so r = {6, 5, 4} puts rz
    // on variable 4 and rx on 6.
    const int order[3] = {3, 2, 1};
    const int t[3] = {1, 2, 3}, r[3] = {6, 5, 4};
    mapping.addBodyMap(sixDofBodyMap(1, t, order, r));
    const int none[3] = {0, 0, 0}, r2[3] = {0, 0, 7};
    mapping.addBodyMap(sixDofBodyMap(2, none, order, r2));
    return mapping;
}

// Value v of frame id is 0.1 * id + v, so frame 2 holds 0.2, 1.2 and so on up to 6.2. The values
// within a frame differ, so one taken from the wrong variable shows up.
VaMotion sourceMotion(int frames)
{
    VaMotion motion;
    for (int id = 1; id <= frames; ++id) {
        VaFrame frame(id, 7);
        for (int v = 0; v < 7; ++v) frame[v] = VaVar(0.1f * static_cast<float>(id) + static_cast<float>(v));
        setTagValue(frame.tagListRef(), "take", "3");
        motion.insertFrame(frame);
    }
    return motion;
}

TEST_F(MotionConversion, VariablesFollowTheirTransformPositionsAndLeftOutOnesStayZero)
{
    const VaLockedMapping source = sourceMapping();
    // Target: body 1's tx on variable 3, ty and tz both on variable 1 (their mean), rz on the
    // locked variable 2, ry a combination of variable 4, rx on 5; body 2's rz on 6.
    VaLockedMapping target;
    // The transforms must be added in the source's order, tx, ty, tz, rz, ry, rx, because the two
    // maps are paired by position; another order would set different degrees of freedom against
    // each other.
    VaExtBodyMap first(1);
    first.addTransform(1, 3);
    first.addTransform(2, 1);
    first.addTransform(3, 1);
    first.addTransform(6, 2);
    VtDArray<int> ids;
    ids.append(4);
    // One term with coefficient 1 and constant 0 equals plain variable 4, yet the conversion does
    // not write through combinations, so out[3] stays zero.
    const std::unique_ptr<VaUnlockedTransform> comb(VaMakeCombTransform(5, ids, VtDArray<float>(1, 1.0f), 0.0f));
    first.appendClone(*comb);
    first.addTransform(4, 5);
    target.addBodyMap(first);
    const int order[3] = {3, 2, 1};
    const int none[3] = {0, 0, 0}, r2[3] = {0, 0, 6};
    target.addBodyMap(sixDofBodyMap(2, none, order, r2));
    target.lockedIds.present = true;
    target.lockedIds.ids = {2};
    target.setNumSystemVariables(6);

    const VaMotion motion = sourceMotion(3);
    VaMotion result;
    convertMotionBetweenMappings(result, motion, source, target);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(result.frameCount(), 3);
    for (int f = 0; f < 3; ++f) {
        const VaFrame& in = *motion.frameAt(f);
        const VaFrame& out = *result.frameAt(f);
        EXPECT_EQ(out.frameId(), in.frameId());
        EXPECT_EQ(out.valueCount(), 6);
        EXPECT_FLOAT_EQ(out[2].value, in[0].value) << "tx";
        // In the first frame ty is 1.1 and tz is 2.1, so variable 1 gets 1.6.
        EXPECT_FLOAT_EQ(out[0].value, 0.5f * (in[1].value + in[2].value)) << "mean of ty and tz";
        EXPECT_EQ(out[1].value, 0.0f) << "locked rz";
        EXPECT_EQ(out[3].value, 0.0f) << "combination ry";
        EXPECT_FLOAT_EQ(out[4].value, in[5].value) << "rx";
        EXPECT_FLOAT_EQ(out[5].value, in[6].value) << "body 2 rz";
        EXPECT_STREQ(getTagValue(out.tagList(), "take").c_str(), "3");
    }
}

TEST_F(MotionConversion, MismatchOrAnEarlierErrorRefusesTheConversion)
{
    const VaLockedMapping source = sourceMapping();
    const VaMotion motion = sourceMotion(2);
    // Kind 4 is the rotation about X, which cannot pair with the source's leading translation
    // along X. Kind 1 is that same translation, so in the second case the refusal comes from the
    // earlier error alone.
    struct Case
    {
        const char* name;
        int kindOfTx; // DOF number of the target's first transform
        bool earlierError;
        const char* cause;
    } cases[] = {
        {"rotation against translation", 4, false, "The body maps for body 1 do not match."},
        {"earlier error", 1, true, "earlier"},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        if (c.earlierError) VtDefaultStatus.error("earlier");
        VaLockedMapping target;
        VaExtBodyMap map(1);
        map.addTransform(c.kindOfTx, 1);
        target.addBodyMap(map);
        VaMotion result;
        convertMotionBetweenMappings(result, motion, source, target);
        // The newest message comes first, so the cause stands last, even when it was there before
        // the call.
        EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Unable to convert motion.", "Body mappings are incompatible.",
                                                          c.cause}))
            << c.name;
        EXPECT_EQ(result.frameCount(), 0) << c.name;
    }
    VtDefaultStatus.clear();
    VaLockedMapping unknown;
    unknown.addBodyMap(VaExtBodyMap(9));
    VaMotion result;
    convertMotionBetweenMappings(result, motion, source, unknown);
    EXPECT_TRUE(statusHasText("Could not find mapping for body id 9."));
}

TEST_F(MotionConversion, ResamplingPicksTheNearestSourceFrames)
{
    VaMotion motion;
    for (int id = 1; id <= 10; ++id) {
        VaFrame frame(id, 1);
        frame[0] = VaVar(static_cast<float>(id));
        motion.insertFrame(frame);
    }
    VaMotion half;
    // The new rate is passed before the old one. Going from 120 to 60 halves ten frames to five:
    // new frame d takes source frame 2 * d, so frame 3 holds 6, and ids count from 1 again.
    resampleMotion(half, motion, 60.0f, 120.0f);
    ASSERT_EQ(half.frameCount(), 5);
    for (int d = 1; d <= 5; ++d) {
        EXPECT_EQ(half.frameAt(d - 1)->frameId(), d);
        EXPECT_EQ((*half.frameAt(d - 1))[0].value, static_cast<float>(2 * d));
    }
    VaMotion none;
    // Ten frames at 120 per second last about 0.08 seconds, less than one frame at rate 1, so the
    // result is empty.
    resampleMotion(none, motion, 1.0f, 120.0f);
    EXPECT_EQ(none.frameCount(), 0);
}

// Both models and both mappings come from the same chain, so ids, names and variables agree and
// targetScale changes only the target's offsets.
struct Models
{
    PoseChain chain;
    VaGraphicModel source, target;
    VaLockedMapping targetMapping;

    explicit Models(float targetScale)
    {
        chain.buildModel(source);
        chain.buildModel(target, targetScale);
        targetMapping = VaLockedMapping(chain.mapping);
    }

    VaMotion motion(int frames) const
    {
        VaMotion m;
        for (int f = 1; f <= frames; ++f) m.insertFrame(VaFrame(f, chain.values(f)));
        return m;
    }
};

TEST_F(MotionConversion, RetargetingBetweenIdenticalModelsReproducesEveryPosedBody)
{
    Models models(1.0f);
    const VaMotion motion = models.motion(4);
    VaMotion result;
    VaPoseSetOptions options;
    options.check = true;
    retargetMotion(result, models.source, models.chain.mapping, motion, models.target, models.targetMapping, 1.0f,
                   true, false, options, false);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusTexts().front();
    ASSERT_EQ(result.frameCount(), 4);
    for (int f = 0; f < 4; ++f) {
        // Body poses are compared instead of variables, because spine1's z rotation is the mean of
        // two variables and different pairs can give the same angle. The root, id 0, is left out.
        for (int id = 1; id <= kPoseChainBodies; ++id) {
            VtCoordSystem expected, actual;
            getBodyGlobalCoordSystemForFrame(expected, *models.source.bodies[id], models.chain.mapping,
                                             motion.frameAt(f)->values());
            getBodyGlobalCoordSystemForFrame(actual, *models.target.bodies[id], models.targetMapping,
                                             result.frameAt(f)->values());
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-3f) << "frame " << f << " body " << id;
        }
    }
}

TEST_F(MotionConversion, RetargetingChecksOriginsAtThePositionScaleAndNamesMissingBodies)
{
    // The target's offsets are doubled, so a position scale of 2 brings the origins together: the
    // source pelvis at height 38 is compared at 76.
    Models twice(2.0f);
    const VaMotion motion = twice.motion(2);
    VaMotion result;
    retargetMotion(result, twice.source, twice.chain.mapping, motion, twice.target, twice.targetMapping, 2.0f, true,
                   false, VaPoseSetOptions(), false);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(result.frameCount(), 2);

    VaMotion refused;
    // Only the position scale differs from the call above: at 1 the pelvis stands at 38 against
    // 76, and no frame is converted.
    retargetMotion(refused, twice.source, twice.chain.mapping, motion, twice.target, twice.targetMapping, 1.0f, true,
                   false, VaPoseSetOptions(), false);
    EXPECT_EQ(statusTexts()[0], "The origin of body pelvis is not in the same position in the source and target models.");
    EXPECT_EQ(statusTexts()[1].rfind("The source body has a global position of [ ", 0), 0u) << statusTexts()[1];
    EXPECT_EQ(refused.frameCount(), 0);

    // A target without the source's head: an error, or a warning that lets the rest convert.
    Models headless(1.0f);
    // Body 6 is head in both models until this rename, so the source's head loses its partner by
    // name. The motion made above still fits, since both chains number their variables alike.
    headless.target.bodies[6]->setName("skull");
    for (bool warn : {false, true}) {
        VtDefaultStatus.clear();
        VaMotion out;
        retargetMotion(out, headless.source, headless.chain.mapping, motion, headless.target, headless.targetMapping,
                       1.0f, false, false, VaPoseSetOptions(), warn);
        EXPECT_EQ(statusTexts(),
                  (std::vector<std::string>{"Body head exists in the source but does not exist in the target."}));
        EXPECT_EQ(VtDefaultStatus.first()->isWarning(), warn);
        EXPECT_EQ(out.frameCount(), warn ? 2 : 0);
    }
}

} // namespace
