#include "tests/support/posed_human.h"

#include "math/coord_system.h"
#include "math/rotation.h"

namespace posed_human {

namespace {

struct BodyRest
{
    int parent;
    Point offset;
};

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
};

constexpr int kZyx[3] = {3, 2, 1};
constexpr int kYzx[3] = {2, 3, 1};
constexpr int kYxz[3] = {2, 1, 3};

// The body's rotation relative to its parent for the pose.
void jointRotation(float* out, const Pose& pose, int body)
{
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

} // namespace

void buildModel(AnalysisModel& model)
{
    for (int id = 1; id <= BodyCount; ++id) {
        auto* node = new AnalysisModel::Node;
        node->parent = kBodies[id - 1].parent;
        node->translation = kBodies[id - 1].offset;
        model.setNode(id, node);
    }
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
    p.kneeXOffset = 2.0f;
    p.ankleXOffset = 1.5f;
    p.toeOffsets = {1.0f, -2.0f, 5.0f};
    p.markerCount = 18;
    p.sysVarCount = 43;
}

void bodyPoses(const AnalysisModel& model, const Pose& pose, RigidTransform* out)
{
    out[0].setIdentity();
    for (int k = 1; k < model.orderCount; ++k) {
        const int id = model.order[k];
        const AnalysisModel::Node& node = *model.nodes[id];
        RigidTransform& t = out[id];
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
        multiplyVectorMatrix3(t.t, node.translation, parent.R);
        t.t.add(parent.t);
    }
}

Point worldPoint(const AnalysisModel& model, const Pose& pose, int body, const Point& local)
{
    RigidTransform poses[BodyCount + 1];
    bodyPoses(model, pose, poses);
    Point out;
    multiplyVectorMatrix3(out, local, poses[body].R);
    out.add(poses[body].t);
    return out;
}

void openloopMarkers(const AnalysisModel& model, const Problem& p, const Pose& pose,
                     Point* markers)
{
    RigidTransform poses[BodyCount + 1];
    bodyPoses(model, pose, poses);
    auto at = [&](int body, Point local) {
        Point out;
        multiplyVectorMatrix3(out, local, poses[body].R);
        out.add(poses[body].t);
        return out;
    };
    const Point toe = toPoint(p.toeOffsets);
    markers[0] = at(Hips, {5, 0, 0});
    markers[1] = at(Hips, {-5, 0, 0});
    markers[2] = at(LeftLowerLeg, {p.kneeXOffset, 0, 0});
    markers[3] = at(RightLowerLeg, {-p.kneeXOffset, 0, 0});
    markers[4] = at(LeftFoot, {p.ankleXOffset, 0, 0});
    markers[5] = at(RightFoot, {-p.ankleXOffset, 0, 0});
    markers[6] = at(LeftShoulder, kBodies[LeftUpperArm - 1].offset);
    markers[7] = at(RightShoulder, kBodies[RightUpperArm - 1].offset);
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

} // namespace posed_human
