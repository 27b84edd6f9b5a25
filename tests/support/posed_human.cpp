/*
 * Builds a jointed standing body from a table of rest offsets, poses it by walking from parent to
 * child, and reads marker positions off the posed bodies. Marker offsets come partly from that
 * table and partly from the Problem, so a problem set up here agrees with the markers made for it.
 * Vectors are rows: a point is multiplied by its body's rotation, then the body's origin is added.
 * A closedloop case needs the closedloop model, then setupClosedloop, then fitClubToHands with the
 * same pose that the markers are made from.
 */
#include "tests/support/posed_human.h"

#include "math/coord_system.h"
#include "math/rotation.h"

namespace posed_human {

namespace {

// A body's rest place: the id of its parent (0 is the root) and its origin in the parent's frame.
struct BodyRest
{
    int parent;
    Point offset;
};

// Entries stand in the order of the Body ids, so a body is found at id - 1. Offsets add up along
// the parents: the left foot rests at y = 38 - 2 - 17 - 17 = 2, the right hand at x = -3 - 4 = -7,
// and the right club 14 further on at x = 7, where the left hand rests.
const BodyRest kBodies[BodyCount] = {
    {0, {0, 38, 0}},             // hips
    {Hips, {0, 4, 0}},           // back
    {Hips, {4, -2, 0}},          // left upper leg
    {LeftUpperLeg, {0, -17, 0}},  // left lower leg
    {LeftLowerLeg, {0, -17, 0}},  // left foot
    {Hips, {-4, -2, 0}},         // right upper leg
    {RightUpperLeg, {0, -17, 0}},
    {RightLowerLeg, {0, -17, 0}},
    {Back, {3, 16, 0}},           // left shoulder
    {LeftShoulder, {4, 0, 0}},    // left upper arm
    {LeftUpperArm, {0, -11, 0}},  // left lower arm
    {LeftLowerArm, {0, -10, 0}},  // left hand
    {Back, {-3, 16, 0}},
    {RightShoulder, {-4, 0, 0}},
    {RightUpperArm, {0, -11, 0}},
    {RightLowerArm, {0, -10, 0}},
    {Back, {0, 20, 0}},  // head
    {Back, {0, 8, 0}},            // mid torso (closedloop)
    {LeftHand, {0, 0, 0}},        // left club
    {RightHand, {14, 0, 0}},      // right club: the left club's place
};

// The club marker in the club's frame, which is the left hand's (the wrist markers sit at the
// hands' origins).
const Point kClubMarker = {-7, -3, 2};

// Both points are in the back's frame; closedloopMarkers converts the first one to the mid
// torso's.
const Point kBackLocals = {0, 14, -3};
const Point kMidBackLocals = {0, 10, -3};

// Axis orders with 1 for x, 2 for y and 3 for z; the angles in a Pose stay indexed x, y, z
// whatever the order.
constexpr int kZyx[3] = {3, 2, 1};
constexpr int kYzx[3] = {2, 3, 1};
constexpr int kYxz[3] = {2, 1, 3};

// The body's rotation relative to its parent for the pose.
void jointRotation(float* out, const Pose& pose, int body)
{
    // Bodies that have no joint in the pose, such as the back, the shoulders, the feet and the
    // clubs, keep this identity and follow their parent rigidly.
    identityMatrix3(out);
    for (int s = 0; s < 2; ++s) {
        if (body == (s == 0 ? LeftUpperLeg : RightUpperLeg))
            VtMatrix3fFromEulerAngles(out, pose.hip[s], kZyx);
        if (body == (s == 0 ? LeftLowerLeg : RightLowerLeg)) rotationMatrixX(out, pose.knee[s]);
        if (body == (s == 0 ? LeftUpperArm : RightUpperArm))
            VtMatrix3fFromEulerAngles(out, pose.arm[s], kZyx);
        if (body == (s == 0 ? LeftLowerArm : RightLowerArm)) rotationMatrixX(out, pose.elbow[s]);
        if (body == (s == 0 ? LeftHand : RightHand))
            VtMatrix3fFromEulerAngles(out, pose.hand[s], kYxz);
    }
}

// Where the body-local point lies when the bodies have the poses.
Point carried(const RigidTransform* poses, int body, const Point& local)
{
    Point out;
    multiplyVectorMatrix3(out, local, poses[body].R);
    out.add(poses[body].t);
    return out;
}

} // namespace

void buildModel(AnalysisModel& model, bool closedloop)
{
    // The three closedloop bodies have the highest ids, so stopping at Head leaves exactly them
    // out.
    const int last = closedloop ? RightClub : Head;
    for (int id = 1; id <= last; ++id) {
        auto* node = new AnalysisModel::Node;
        node->parent = kBodies[id - 1].parent;
        node->translation = kBodies[id - 1].offset;
        // The rest positions stay the same: the mid torso is 8 above the back, so a shoulder goes
        // from 16 to 8 above its parent and the head from 20 to 12.
        if (closedloop && (id == LeftShoulder || id == RightShoulder || id == Head)) {
            node->parent = MidTorso;  // the mid torso takes 8 of the back's length
            node->translation.y -= 8.0f;
        }
        model.setNode(id, node);
    }
    // Ids alone do not put parents first: in the closedloop model the left shoulder (9) hangs on
    // the mid torso (18). bodyPoses therefore walks this order, which has to be computed after the
    // nodes are in place.
    model.computeOrder();
    model.resetPoses();
}

void setupOpenloop(Problem& p)
{
    p.type = 1;
    p.hipsId = Hips, p.backId = Back, p.headId = Head;
    p.leftUpperLegId = LeftUpperLeg, p.leftLowerLegId = LeftLowerLeg, p.leftFootId = LeftFoot;
    p.rightUpperLegId = RightUpperLeg, p.rightLowerLegId = RightLowerLeg,
    p.rightFootId = RightFoot;
    p.leftShoulderId = LeftShoulder, p.leftUpperArmId = LeftUpperArm,
    p.leftLowerArmId = LeftLowerArm, p.leftHandId = LeftHand;
    p.rightShoulderId = RightShoulder, p.rightUpperArmId = RightUpperArm,
    p.rightLowerArmId = RightLowerArm, p.rightHandId = RightHand;
    p.useHands = 1;
    // openloopMarkers reads these offsets back from the problem and negates x for the right side,
    // so changing them here moves the markers too.
    p.kneeXOffset = 2.0f;
    p.ankleXOffset = 1.5f;
    p.toeOffsets = {1.0f, -2.0f, 5.0f};
    p.markerCount = 18;
    p.sysVarCount = 43;
}

void setupClosedloop(Problem& p)
{
    // Has to come first, since the lines below replace some of its values, among them the type,
    // the use of hands and the counts.
    setupOpenloop(p);
    p.type = 2;
    p.useHands = 0;
    p.midTorsoId = MidTorso, p.leftClubId = LeftClub, p.rightClubId = RightClub;
    p.backLocalsGiven = 1;
    p.backLocals = toVtPoint(kBackLocals);
    p.midBackLocals = toVtPoint(kMidBackLocals);
    p.elbowXOffset = 2.0f;
    p.feetLocalsGiven = 1;
    // Marker numbers from 1, three for the left foot and then three for the right, in the order of
    // the foot locals below: marker 5 is markers[4], the left ankle, 15 the toe and 19 the third
    // point.
    const int footMarkers[6] = {5, 15, 19, 6, 16, 20};
    for (int k = 0; k < 6; ++k) p.footMarkers[k] = footMarkers[k];
    const VtPoint leftFoot[3] = {{p.ankleXOffset, 0, 0}, p.toeOffsets, {-1, -2, 2}};
    for (int k = 0; k < 3; ++k) {
        p.leftFootLocals[k] = leftFoot[k];
        // The right foot mirrors the left in x: the toe (1, -2, 5) becomes (-1, -2, 5).
        p.rightFootLocals[k] = {-leftFoot[k].x, leftFoot[k].y, leftFoot[k].z};
    }
    p.markerCount = 22;
    p.sysVarCount = 55;

    // Reads elbowXOffset, so it must follow that assignment.
    p.armChain.setReference(p.leftShoulderLocals, p.rightShoulderLocals, p.elbowXOffset);
}

void fitClubToHands(const AnalysisModel& model, const Pose& pose, Problem& p)
{
    RigidTransform poses[BodyCount + 1];
    bodyPoses(model, pose, poses);
    const RigidTransform& left = poses[LeftHand];
    const RigidTransform& right = poses[RightHand];
    // The club lies in the left hand's frame: its origin is the left hand's, and in the
    // right hand it has the rotation and origin that this pose gives it.
    Point grip, rightInClub;
    // The left hand's origin as seen from the right hand, and below it the right hand's origin as
    // seen from the club.
    RigidTransform::toLocal(grip, right, left.t);
    RigidTransform::toLocal(rightInClub, left, right.t);
    float identity[9], clubInRight[9];
    identityMatrix3(identity);
    float rightT[9];
    transposeMatrix3(rightT, right.R);
    // With row vectors the left factor acts first: left.R takes a club direction to the world, and
    // the transposed right.R takes it on into the right hand's frame.
    multiplyMatrix3(clubInRight, left.R, rightT);
    const Point zero = {0, 0, 0};
    Point forearm, upperArm;
    // The left arm's lengths serve both sides, because kBodies gives both arms the same offsets,
    // (0, -11, 0) and (0, -10, 0).
    pointPositionInAncestor(forearm, model, LeftHand, LeftLowerArm);
    pointPositionInAncestor(upperArm, model, LeftLowerArm, LeftUpperArm);
    // The last two points repeat the upper arms' offsets from the shoulders in kBodies and must
    // change with them.
    p.armChain.setPoints(zero, grip, forearm, forearm, upperArm, upperArm, Point{4, 0, 0},
                         Point{-4, 0, 0});
    p.armChain.setHandRotations(identity, clubInRight);
    // Three points in the club's frame: the right hand's origin, the left hand's origin (zero) and
    // the club marker, which closedloopMarkers writes as markers 12, 11 and 17.
    const float reference[9] = {rightInClub.x, rightInClub.y, rightInClub.z, 0, 0, 0,
                                kClubMarker.x, kClubMarker.y, kClubMarker.z};
    p.armChain.setBaseRotation(reference);
    p.armChain.setReference(p.leftShoulderLocals, p.rightShoulderLocals, p.elbowXOffset);
}

void bodyPoses(const AnalysisModel& model, const Pose& pose, RigidTransform* out)
{
    // Entry 0 is set here, so the loop starts at 1. Entries of ids that the model lacks are not
    // written: after an openloop model the club entries must not be read.
    out[0].setIdentity();
    for (int k = 1; k < model.orderCount; ++k) {
        const int id = model.order[k];
        const AnalysisModel::Node& node = *model.nodes[id];
        RigidTransform& t = out[id];
        // The hips take their whole pose from the Pose; the node's own translation and rotation
        // are not used.
        if (id == Hips) {
            VtMatrix3fFromEulerAngles(t.R, pose.hips, kYzx);
            t.t = pose.hipPosition;
            continue;
        }
        float local[9], joint[9];
        jointRotation(joint, pose, id);
        multiplyMatrix3(local, joint, node.rotation);
        const RigidTransform& parent = out[node.parent];
        multiplyMatrix3(t.R, local, parent.R);
        // Only the parent's rotation moves a body's origin. Bending a knee leaves the lower leg's
        // origin in place and swings the foot.
        multiplyVectorMatrix3(t.t, node.translation, parent.R);
        t.t.add(parent.t);
    }
}

Point worldPoint(const AnalysisModel& model, const Pose& pose, int body, const Point& local)
{
    RigidTransform poses[BodyCount + 1];
    bodyPoses(model, pose, poses);
    return carried(poses, body, local);
}

void openloopMarkers(const AnalysisModel& model, const Problem& p, const Pose& pose,
                     Point* markers)
{
    RigidTransform poses[BodyCount + 1];
    bodyPoses(model, pose, poses);
    auto at = [&](int body, const Point& local) { return carried(poses, body, local); };
    // The shoulder markers sit at the upper arm's origin but are carried by the shoulder body, so
    // arm angles do not move them.
    const Point shoulderWidth = kBodies[LeftUpperArm - 1].offset;
    const Point toe = toPoint(p.toeOffsets);
    markers[0] = at(Hips, {5, 0, 0});
    markers[1] = at(Hips, {-5, 0, 0});
    markers[2] = at(LeftLowerLeg, {p.kneeXOffset, 0, 0});
    markers[3] = at(RightLowerLeg, {-p.kneeXOffset, 0, 0});
    markers[4] = at(LeftFoot, {p.ankleXOffset, 0, 0});
    markers[5] = at(RightFoot, {-p.ankleXOffset, 0, 0});
    markers[6] = at(LeftShoulder, shoulderWidth);
    markers[7] = at(RightShoulder, Point{-shoulderWidth.x, 0, 0});
    markers[8] = at(LeftLowerArm, {p.elbowXOffset, 0, 0});
    markers[9] = at(RightLowerArm, {-p.elbowXOffset, 0, 0});
    markers[10] = at(LeftHand, {0, 0, 0});
    markers[11] = at(RightHand, {0, 0, 0});
    markers[12] = at(Head, {3, 4, 0});
    markers[13] = at(Head, {-3, 4, 0});
    markers[14] = at(LeftFoot, toe);
    markers[15] = at(RightFoot, {-toe.x, toe.y, toe.z});
    markers[16] = at(LeftHand, {0, -4, 2});
    markers[17] = at(RightHand, {0, -4, 2});
}

void closedloopMarkers(const AnalysisModel& model, const Problem& p, const Pose& pose,
                       Point* markers)
{
    // Fills the first 18 markers; the second marker of each hand, markers[16] and markers[17], is
    // then replaced by the club and back markers.
    openloopMarkers(model, p, pose, markers);
    RigidTransform poses[BodyCount + 1];
    bodyPoses(model, pose, poses);
    auto at = [&](int body, const Point& local) { return carried(poses, body, local); };
    const Point midTorso = kBodies[MidTorso - 1].offset;
    markers[16] = at(LeftHand, kClubMarker);
    // The back point in the mid torso's frame, which starts 8 higher: y = 14 - 8 = 6.
    markers[17] = at(MidTorso, Point{kBackLocals.x, kBackLocals.y - midTorso.y, kBackLocals.z});
    markers[18] = at(LeftFoot, toPoint(p.leftFootLocals[2]));
    markers[19] = at(RightFoot, toPoint(p.rightFootLocals[2]));
    markers[20] = at(Back, Point{kMidBackLocals.x + 3, kMidBackLocals.y, kMidBackLocals.z});
    markers[21] = at(Back, Point{kMidBackLocals.x - 3, kMidBackLocals.y, kMidBackLocals.z});
}

} // namespace posed_human
