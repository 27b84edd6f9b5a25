/*
 * Tests the body tree that the analysis works on: slots indexed by body id, the order derived from
 * the parent links, and the poses composed along the path to an ancestor. Most trees are built by
 * hand with setNode, followed by computeOrder and resetPoses before poses are used; one is read
 * from a model file and compared with the same human built in memory. Further tests check the body
 * ids and defaults of a Problem against a model and the shoulder offsets summed from it. Failures
 * end the process, so they are checked with death tests, which need the system services filled
 * beforehand.
 */
#include "analysis/analysis_model.h"

#include "analysis/analysis_services.h"
#include "analysis/human_model.h"
#include "math/rotation.h"
#include "params/problem_types.h"
#include "tests/support/human_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

namespace {

// Every test may end the run the way a program does.
const bool g_servicesFilled = (test_support::fillTestSystemServices(), true);

// Makes a node for setNode. The tests never delete it; it is left with the model. The default
// angle of 0 gives an identity rotation.
AnalysisModel::Node* node(int parent, Point translation, float xAngle = 0.0f)
{
    auto* n = new AnalysisModel::Node;
    n->parent = parent;
    n->translation = translation;
    rotationMatrixX(n->rotation, xAngle);
    return n;
}

// Bodies 1 (parent 0) and 3 (parent 1), slot 2 empty.
void buildChain(AnalysisModel& model)
{
    model.setNode(1, node(0, {1, 2, 3}, 0.5f));
    model.setNode(3, node(1, {0, 4, 0}, 0.25f));
    // The order depends on the parent links, so it is computed after the last setNode; a test that
    // adds nodes later has to compute it again.
    model.computeOrder();
    model.resetPoses();
}

TEST(AnalysisModel, SlotsOrderAndPoses)
{
    AnalysisModel model;
    buildChain(model);
    // The count is the highest slot plus one, so body 3 gives 4, with the empty slot 2 included.
    // The order skips empty slots: the root, 1 and 3.
    EXPECT_EQ(model.nodeCount, 4);
    EXPECT_EQ(model.nodes[2], nullptr);
    ASSERT_EQ(model.orderCount, 3);
    EXPECT_EQ(model.order[1], 1);
    EXPECT_EQ(model.order[2], 3);
    // A reset gives identity poses; the nodes' own offsets and angles are not applied yet.
    EXPECT_EQ(model.poses[3].R[0], 1.0f);
    EXPECT_EQ(model.poses[3].t.y, 0.0f);
}

TEST(AnalysisModel, OrderHoldsOnlyNodesReachableFromTheRoot)
{
    AnalysisModel model;
    buildChain(model);
    model.setNode(5, node(6, {0, 0, 0}));  // 5 and 6 are each other's parent
    model.setNode(6, node(5, {0, 0, 0}));
    model.setNode(7, node(9, {0, 0, 0}));  // parent 9 does not exist
    model.setNode(8, node(3, {0, 0, 0}));
    model.computeOrder();
    // Body 8 is reached over 0, 1, 3. Bodies 5, 6 and 7 have no path from the root and drop out,
    // and the array is sized to what remains.
    ASSERT_EQ(model.orderCount, 4);
    ASSERT_EQ(model.order.count(), 4);
    EXPECT_EQ(model.order[0], 0);
    EXPECT_EQ(model.order[1], 1);
    EXPECT_EQ(model.order[2], 3);
    EXPECT_EQ(model.order[3], 8);
}

TEST(AnalysisModel, MarkerBodyTakesItsMarkerIntoVariablesAndPose)
{
    AnalysisModel model;
    buildChain(model);
    // Starts from a wrong pose, so the checks below show that both the rotation and the
    // translation are replaced.
    model.poses[3].t = {7, 7, 7};
    rotationMatrixX(model.poses[3].R, 0.3f);
    const Point markers[] = {{9, 9, 9}, {1.5f, -2, 4.25f}};
    float sysVars[6] = {-1, -1, -1, -1, -1, -1};
    MarkerParams_t marker;
    marker.bodyId = 3;
    // Marker ids count from 1, so id 2 picks the second point, (1.5, -2, 4.25).
    marker.markerId = 2;
    // Variable ids count from 1 too: x goes to variable 5 (index 4), y to variable 1 (index 0) and
    // z to variable 3 (index 2). The other entries keep their -1.
    marker.sysVars[0] = 5;
    marker.sysVars[1] = 1;
    marker.sysVars[2] = 3;
    solveMarkerBody(model, marker, markers, sysVars);
    const float expected[6] = {-2, -1, 4.25f, -1, 1.5f, -1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(sysVars[k], expected[k]) << k;
    const RigidTransform& pose = model.poses[3];
    // Indexes 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(pose.R[k], k % 4 == 0 ? 1.0f : 0.0f) << k;
    EXPECT_EQ(pose.t.x, 1.5f);
    EXPECT_EQ(pose.t.y, -2.0f);
    EXPECT_EQ(pose.t.z, 4.25f);
    EXPECT_EQ(model.poses[1].t.x, 0.0f);  // other bodies untouched
}

TEST(AnalysisModel, TransformsComposeChildFirst)
{
    AnalysisModel model;
    buildChain(model);
    RigidTransform t;
    // A body relative to itself is the identity, with no step up the tree.
    bodyTransformToAncestor(t, model, 3, 3);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(t.R[k], k % 4 == 0 ? 1.0f : 0.0f);

    bodyTransformToAncestor(t, model, 3, 0);
    float r1[9], expected[9];
    rotationMatrixX(r1, 0.5f);
    // Both rotations are about the x axis, so their angles add: 0.5 + 0.25 = 0.75.
    rotationMatrixX(expected, 0.75f);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(t.R[k], expected[k], 1e-6f);
    // (0, 4, 0) R1 + (1, 2, 3): the second row of R1 times 4.
    EXPECT_NEAR(t.t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.t.y, 4.0f * r1[4] + 2.0f, 1e-6f);
    EXPECT_NEAR(t.t.z, 4.0f * r1[5] + 3.0f, 1e-6f);

    Point origin;
    pointPositionInAncestor(origin, model, 3, 0);
    EXPECT_NEAR(origin.y, t.t.y, 1e-6f);
    pointPositionInAncestor(origin, model, 3, 1);
    // Seen from its direct parent, body 3 sits at its bare translation, so the value is exact.
    EXPECT_EQ(origin.y, 4.0f);

    // With the root at identity, the pose that requirePose gives body 3 must match the transform
    // composed above.
    model.poses[0].setIdentity();
    model.requirePose(3, 0);
    EXPECT_NEAR(model.poses[3].t.z, t.t.z, 1e-6f);
    EXPECT_NEAR(model.poses[3].R[5], t.R[5], 1e-6f);
    Point moved;
    // The body's own origin maps to the translation of its pose.
    model.transformPoint(moved, 3, {0, 0, 0});
    EXPECT_NEAR(moved.y, t.t.y, 1e-6f);
}

TEST(AnalysisModel, MissingBodiesAndAncestorsEndTheRun)
{
    AnalysisModel model;
    buildChain(model);
    RigidTransform t;
    Point p;
    // The climb from 3 goes over 1 to 0 without meeting 2, and this message names the body where
    // it ended. pointPositionInAncestor, two checks further on, names the body it started from.
    EXPECT_EXIT(bodyTransformToAncestor(t, model, 3, 2), testing::ExitedWithCode(1),
                "Body 0 has no ancestor 2");
    EXPECT_EXIT(pointPositionInAncestor(p, model, 0, 5), testing::ExitedWithCode(1),
                "Body 0 has no ancestor 5");
    EXPECT_EXIT(pointPositionInAncestor(p, model, 3, 2), testing::ExitedWithCode(1),
                "Body 3 has no ancestor 2");
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(requireModelBody(model, 2, "back"), testing::ExitedWithCode(1),
                "Body 2 \\(back\\) is not in the graphic model");
    EXPECT_EXIT(model.requirePose(3, 2, "for the hand"), testing::ExitedWithCode(1),
                "Body 3 does not have ancestor 2 for the hand");
    // Id 7 lies past the last slot, whereas body 2 above is an empty slot inside the array.
    EXPECT_EXIT(model.updatePose(7, 0), testing::ExitedWithCode(1), "No body 7 in the model");
}

TEST(AnalysisModel, ReadsSlotsParentsAndOffsetsFromTheGraphicModelFile)
{
    VtDefaultStatus.clear();
    test_support::fillTestToolkitServices();
    test_support::TempDir dir;
    const std::string path = dir.file("human.mdl");
    writeHumanModelFile(path);
    VaGraphicModel built;
    buildHumanModel(built);

    AnalysisModel model;
    // Slot 40 lies beyond the file's 17 bodies, so a leftover node would raise the node count
    // checked below.
    model.setNode(40, node(0, {9, 9, 9}));  // an earlier model is replaced
    testing::internal::CaptureStderr();
    readAnalysisModel(model, path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Reading model " + path + "\nDone reading model\n");

    ASSERT_EQ(model.nodeCount, 18);
    // The root has no node of its own, yet it takes part in the order as entry 0.
    EXPECT_EQ(model.nodes[0], nullptr);
    for (int id = 1; id < 18; ++id) {
        const AnalysisModel::Node& n = *model.nodes[id];
        const VaBody& body = *built.bodies[id];
        EXPECT_EQ(n.parent, body.parentId()) << id;
        const VtPoint offset = body.frame().translation();
        EXPECT_EQ(n.translation.x, offset.x) << id;
        EXPECT_EQ(n.translation.y, offset.y) << id;
        EXPECT_EQ(n.translation.z, offset.z) << id;
        EXPECT_EQ(n.rotation[0], 1.0f) << id;
        EXPECT_EQ(n.scaled, 0) << id;
    }
    ASSERT_EQ(model.orderCount, 18);
    EXPECT_EQ(model.order[0], 0);
    EXPECT_EQ(model.order[1], 1);  // the hips, the only child of the root
    EXPECT_EQ(model.poses.count(), 18);
    EXPECT_EQ(model.scalingFinished, 0);
    Point hand;
    pointPositionInAncestor(hand, model, 12, 0);  // left hand in the world
    // The rotations are identity, so the z offsets from the hips to the hand simply add up to 37.
    EXPECT_FLOAT_EQ(hand.z, 38.0f + 4 + 16 - 11 - 10);

    EXPECT_EXIT(readAnalysisModel(model, dir.file("missing.mdl").c_str()),
                testing::ExitedWithCode(1),
                "Reading model .*missing.mdl\n(.|\n)*Unable to open '.*missing.mdl'");
}

// A model with every body id 1..30, each a child of the root.
void buildFlatModel(AnalysisModel& model, int offset = 0)
{
    // The offset shifts the ids: with 100 the bodies are 101 to 130, and the slots below them stay
    // empty.
    for (int id = 1; id <= 30; ++id) model.setNode(id + offset, node(0, {0, 0, 0}));
}

// Numbers the twenty body ids of a problem from 1 in the order of the list, so the hips get 1 and
// the head gets 18. The tests below rely on those two values.
void setIds(Problem& p)
{
    int* ids[] = {&p.hipsId,          &p.backId,          &p.midTorsoId,      &p.leftUpperLegId,
                  &p.leftLowerLegId,  &p.leftFootId,      &p.rightUpperLegId, &p.rightLowerLegId,
                  &p.rightFootId,     &p.leftShoulderId,  &p.leftUpperArmId,  &p.leftLowerArmId,
                  &p.leftHandId,      &p.rightShoulderId, &p.rightUpperArmId, &p.rightLowerArmId,
                  &p.rightHandId,     &p.headId,          &p.leftClubId,      &p.rightClubId};
    int id = 1;
    for (int* v : ids) *v = id++;
}

TEST(HumanModelBodies, DefaultsAndBodyChecks)
{
    AnalysisModel model;
    buildFlatModel(model);
    Problem p;
    p.type = kProblemClosedloop;
    p.feetLocalsGiven = 1;
    setIds(p);
    checkHumanModelBodies(&model, p);
    EXPECT_EQ(p.footMarkers[2], 19);
    EXPECT_EQ(p.footMarkers[5], 20);
    EXPECT_EQ(p.backLocals.y, 20.0f);
    EXPECT_EQ(p.midBackLocals.y, 8.0f);

    Problem open;
    open.type = kProblemOpenloop;
    setIds(open);
    // The node count is 31, the first id past the last body.
    open.headId = model.nodeCount;
    EXPECT_EXIT(checkHumanModelBodies(&model, open), testing::ExitedWithCode(1),
                "Body 31 \\(head\\) is not in the graphic model");
    // The death test above ran in a child process, so this problem is still unchanged. Without a
    // model the call returns normally despite the bad head id, and fills in no back position.
    checkHumanModelBodies(nullptr, open);  // no model: nothing checked
    EXPECT_EQ(open.backLocals.y, 0.0f);

    AnalysisModel shifted;
    buildFlatModel(shifted, 100);
    open.headId = 18;
    // The offset is added to each id before the lookup: hips 1 becomes 101 and head 18 becomes
    // 118, both present in the shifted model.
    open.bodyIdOffset = 100;
    checkHumanModelBodies(&shifted, open);
    open.bodyIdOffset.setNull();
    // Without the offset the ids point at empty slots again, and the hips are the first to be
    // reported.
    EXPECT_EXIT(checkHumanModelBodies(&shifted, open), testing::ExitedWithCode(1),
                "Body 1 \\(hips\\) is not in the graphic model");
}

TEST(HumanModelBodies, ShoulderOffsetsStopBelowTheHips)
{
    AnalysisModel model;
    model.setNode(1, node(0, {9, 9, 9}));   // hips
    model.setNode(2, node(1, {0, 10, 0}));  // back
    model.setNode(3, node(2, {1, 1, 0}));   // left shoulder under the back
    model.setNode(4, node(2, {0, 2, 0}));   // neck
    model.setNode(5, node(4, {-1, 1, 0}));  // right shoulder under the neck
    Problem p;
    p.hipsId = 1;
    p.leftShoulderId = 3;
    p.rightShoulderId = 5;
    // Adds the translations from the shoulder upwards and stops before the body directly under the
    // hips. Right: (-1, 1, 0) + (0, 2, 0) = (-1, 3, 0), without the back's 10. Left: the shoulder
    // hangs on the back itself, so its own (1, 1, 0) is the result.
    computeShoulderOffsets(model, p);
    EXPECT_EQ(p.leftShoulderOffset.x, 1.0f);
    EXPECT_EQ(p.leftShoulderOffset.y, 1.0f);
    EXPECT_EQ(p.rightShoulderOffset.x, -1.0f);
    EXPECT_EQ(p.rightShoulderOffset.y, 3.0f);

    // No body has id 7, so the climb reaches the root without finding the hips.
    p.hipsId = 7;
    EXPECT_EXIT(computeShoulderOffsets(model, p), testing::ExitedWithCode(1),
                "Body 3 \\(left shoulder\\) has no hips body 7 above it");
}

TEST(AnalysisServices, AnalysisProblemsWithUnreadableDefinitionsEndTheSetUp)
{
    test_support::fillTestSystemServices();
    test_support::fillTestToolkitServices();
    installAnalysisServices();
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 1);
    problems[0].type = kProblemAnalyze;
    // The test does not write this file. The path is relative, so the working directory must not
    // hold one of that name.
    problems[0].analysis.problemDefinitionFile = "arm.pd";
    int sysVars = 0;
    int markers = 0;
    EXPECT_EXIT(setupProblemTypes(nullptr, problems, sysVars, markers),
                testing::ExitedWithCode(1), "Terminate: message=.*arm\\.pd");
}

} // namespace
