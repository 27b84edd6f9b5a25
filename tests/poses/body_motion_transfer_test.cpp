/*
 * Checks copying the motion of a body, with or without its descendants, from one chain and
 * variable layout into another. Two Pair chains, each with its own mapping, go to changeBodyMotion
 * together with motions mostly built by motionOf. The tests then read the destination back
 * variable by variable, or compare it with a copy taken before the call where nothing may change.
 * Messages arrive through the global VtDefaultStatus, so the fixture empties it around each test,
 * and the test that loops over cases empties it again for each case.
 */
#include "poses/body_motion_transfer.h"

#include "tests/poses/pose_chain.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const int kOrder[3] = {3, 2, 1};

// A named body b with a child c, both six-DOF; variables from firstVariable on, body by body
// (tx, ty, tz, then rx, ry, rz by id), plus optional extra children without maps.
struct Pair
{
    // The bodies refer to one another by address, so the declaration order matters: root must
    // exist before b, and b before c.
    PoseTestBody root{0, nullptr, poseTestOffset(0, 0, 0)};
    PoseTestBody b{1, &root, poseTestOffset(0, 0, 10)};
    PoseTestBody c{2, &b, poseTestOffset(0, 0, 5)};
    // Declared after b, so the extra bodies are destroyed before the parent they point to. Holding
    // them by pointer keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<PoseTestBody>> extra;
    VaLockedMapping mapping;

    explicit Pair(int firstVariable, int extraChildren = 0)
    {
        b.setName("b");
        c.setName("c");
        for (int k = 0; k < extraChildren; ++k) extra.push_back(std::make_unique<PoseTestBody>(3 + k, &b, poseTestOffset(1, 0, 0)));
        for (int id = 1; id <= 2; ++id) {
            // Six consecutive variables per body: with firstVariable 21, b gets 21 to 26 and c
            // gets 27 to 32.
            const int base = firstVariable + 6 * (id - 1);
            const int t[3] = {base, base + 1, base + 2}, r[3] = {base + 3, base + 4, base + 5};
            mapping.addBodyMap(sixDofBodyMap(id, t, kOrder, r));
        }
    }
};

// Index v of frame id holds scale * id + 0.01 * v, so with scale 0.1 index 4 of frame 3 is 0.34.
// Scale 0 leaves 0.01 * v in every frame, a known pattern in which an overwritten variable shows
// up.
VaMotion motionOf(int first, int last, int count, float scale)
{
    VaMotion motion;
    for (int id = first; id <= last; ++id) {
        VaFrame frame(id, count);
        for (int v = 0; v < count; ++v) frame[v] = VaVar(scale * static_cast<float>(id) + 0.01f * static_cast<float>(v));
        motion.insertFrame(frame);
    }
    return motion;
}

class BodyMotionTransfer : public ::testing::Test
{
protected:
    // Messages left by an earlier test would break the exact message lists compared below.
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(BodyMotionTransfer, SameLayoutPairsEveryVariableWithItsTwin)
{
    // The layouts differ only by an offset: source indices 0 to 11 correspond to destination
    // indices 20 to 31.
    const Pair source(1), destination(21);
    const VaMotion sourceMotion = motionOf(1, 5, 12, 0.1f);
    VaMotion destinationMotion = motionOf(1, 5, 32, 0.0f);
    VtDArray<int> all;
    for (int code = 0; code < 6; ++code) all.append(code);
    // The flag true takes the child c along, so twelve variables are transferred and not just the
    // six of b.
    changeBodyMotion(destination.b, destination.mapping, destinationMotion, source.b, source.mapping, sourceMotion, 1,
                     5, 1, true, nullptr, 0, &all);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    for (int f = 0; f < 5; ++f) {
        const VaFrame& in = *sourceMotion.frameAt(f);
        const VaFrame& out = *destinationMotion.frameAt(f);
        for (int v = 0; v < 12; ++v) EXPECT_EQ(out[20 + v].value, in[v].value) << "frame " << f << " variable " << v;
        for (int v = 0; v < 20; ++v) EXPECT_EQ(out[v].value, 0.01f * static_cast<float>(v)) << "untouched " << v;
    }
}

TEST_F(BodyMotionTransfer, OnlyAllowedDofsAndFramesPairedWithinTheRangeAreCopied)
{
    const Pair source(1), destination(1);
    // Source frames 3, 4, 6, 7 go to destination ids 1, 2, 4, 5; the range ends at 4.
    VaMotion sourceMotion = motionOf(3, 7, 12, 0.1f);
    // Leaves a gap without renumbering the later frames: destination frame 3 pairs with source
    // frame 5, finds nothing and keeps its values.
    sourceMotion.removeFrame(5, false);
    VaMotion destinationMotion = motionOf(1, 8, 12, 0.0f);
    // Codes 0 to 2 are the translations and 3 to 5 are rx, ry, rz, so only indices 3 to 5 of b may
    // change.
    VtDArray<int> rotations;
    for (int code = 3; code < 6; ++code) rotations.append(code);
    // Destination frames 1 to 4 with the source starting at 3, hence the offset of 2 in the lookup
    // below. The flag false leaves c out.
    changeBodyMotion(destination.b, destination.mapping, destinationMotion, source.b, source.mapping, sourceMotion, 1,
                     4, 3, false, nullptr, 0, &rotations);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    for (int id = 1; id <= 8; ++id) {
        const VaFrame& out = *destinationMotion.findFrame(id);
        const VaFrame* in = id <= 4 ? sourceMotion.findFrame(id + 2) : nullptr;
        for (int v = 0; v < 12; ++v) {
            const bool copied = in != nullptr && v >= 3 && v < 6;
            EXPECT_EQ(out[v].value, copied ? (*in)[v].value : 0.01f * static_cast<float>(v)) << id << " " << v;
        }
    }
}

TEST_F(BodyMotionTransfer, ChildCountOffByOneRefusesTheTransfer)
{
    const Pair source(1, 1), destination(1);
    const VaMotion sourceMotion = motionOf(1, 3, 12, 0.1f);
    VaMotion destinationMotion = motionOf(1, 3, 12, 0.0f);
    const VaMotion before = destinationMotion;
    changeBodyMotion(destination.b, destination.mapping, destinationMotion, source.b, source.mapping, sourceMotion, 1,
                     3, 1, true, nullptr, 0, nullptr);
    EXPECT_EQ(statusTexts(),
              (std::vector<std::string>{
                  "Unable to change the motion of body 'b' and descendants.",
                  "The number of children (2) of body b does not match the number of children (1) of body b."}));
    // The refusal is complete: even b, whose own six variables would match, stays unchanged.
    EXPECT_TRUE(destinationMotion == before);
}

TEST_F(BodyMotionTransfer, AnotherCoefficientIsNoCandidateAndAnAmbiguousMatchFallsBackToTheTransformOrder)
{
    struct Case
    {
        const char* name;
        std::vector<int> ids;
        std::vector<float> coefficients;
        std::vector<std::string> messages;
    } cases[] = {
        // 0.5 times variable 6 is no candidate for the source's variable 6: nothing is paired.
        {"other coefficient", {6}, {0.5f}, {}},
        // Variables 6 and 7 both drive rz with coefficient 1: the match is ambiguous, and the
        // plain source rotation meets a combination in the transform-order check.
        {"ambiguous",
         {6, 7},
         {1.0f, 1.0f},
         {"Unable to change the motion of body 'b'.",
          "The transformation order for the source body 'b' and the destination body 'b' do not match."}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        const Pair source(1);
        Pair destination(1);
        VaExtBodyMap map(*destination.mapping.bodyMap(1));
        VtDArray<int> ids;
        VtDArray<float> coefficients;
        for (int id : c.ids) ids.append(id);
        for (float k : c.coefficients) coefficients.append(k);
        // The combination takes the place of rz, which sits at position 3, right after the three
        // translations, because kOrder puts z first.
        const std::unique_ptr<VaUnlockedTransform> rz(VaMakeCombTransform(6, ids, coefficients, 0.0f));
        map.replaceAt(3, *rz);
        destination.mapping.removeBodyMap(1);
        destination.mapping.addBodyMap(map);
        const VaMotion sourceMotion = motionOf(1, 2, 12, 0.1f);
        VaMotion destinationMotion = motionOf(1, 2, 12, 0.0f);
        const VaMotion before = destinationMotion;
        VtDArray<int> rzCode;
        // Code 5 limits the transfer to rz, the one transform that was replaced, so the outcome
        // depends on this match alone.
        rzCode.append(5);
        changeBodyMotion(destination.b, destination.mapping, destinationMotion, source.b, source.mapping, sourceMotion,
                         1, 2, 1, false, nullptr, 0, &rzCode);
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        EXPECT_TRUE(destinationMotion == before) << c.name;
    }
}

TEST_F(BodyMotionTransfer, OntoABaseMotionAddsThePoseAndSkipsFramesTheBaseLacks)
{
    const Pair source(1), destination(1);
    // The source pose is the identity (all zero), so the result is the base frame's pose.
    VaMotion zeroSource;
    for (int id = 1; id <= 3; ++id) zeroSource.insertFrame(VaFrame(id, 12));
    // The largest angles, 0.63 to 0.65 in frame 3, stay well below a quarter turn, so equal poses
    // also mean equal angles and the variables can be compared one by one.
    VaMotion base = motionOf(1, 3, 12, 0.2f);
    base.removeFrame(2, false);
    VaMotion destinationMotion = motionOf(1, 3, 12, 0.0f);
    changeBodyMotion(destination.b, destination.mapping, destinationMotion, source.b, source.mapping, zeroSource, 1, 3,
                     1, false, &base, 0, nullptr);
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Frame 2 is not in the base motion."}));
    EXPECT_TRUE(VtDefaultStatus.first()->isWarning());
    for (int id : {1, 3}) {
        const VaFrame& out = *destinationMotion.findFrame(id);
        const VaFrame& expected = *base.findFrame(id);
        for (int v = 0; v < 6; ++v) EXPECT_NEAR(out[v].value, expected[v].value, 1e-5f) << id << " " << v;
    }
    // The skipped frame keeps the 0 that motionOf gave it; the base pose removed above would have
    // put 0.4 here.
    EXPECT_EQ((*destinationMotion.findFrame(2))[0].value, 0.0f);
}

} // namespace
