/*
 * Fits the model's segment lengths to measured marker distances, step by step over repeated calls.
 * scaleHumanModel handles the legs, the arms and then the torso, and records completion in
 * scalingFinished. Progress between calls lives in the bodies' scaled flags. An arm is worked
 * outwards from the shoulder, which itself waits for the torso, because each length is measured
 * from a joint position that must first be solved with the earlier lengths.
 */
#include "analysis/human_scaling.h"

#include "params/problem_types.h"
#include "system/system_services.h"

#include <cmath>
#include <cstdio>

namespace {

using I = HumanBodyIds;

const AnalysisModel::Node& node(const AnalysisModel& model, int id)
{
    requireModelBody(model, id, "human");
    return *model.nodes[id];
}

// The flag of a body stands for the link between it and its parent: the foot's flag tells whether
// the lower leg has its length, the hand's flag whether the forearm has.
bool scaled(const AnalysisModel& model, int id)
{
    return node(model, id).scaled != 0;
}

float squaredDistance(const Point& a, const Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

float length(const Point& a)
{
    return std::sqrt(pointDot(a, a));
}

// sqrt(d^2 - offset^2) + shift, or nothing when the square root's argument is not positive.
bool legLength(float& out, float squared, float offset, float shift)
{
    // Removes the marker's sideways offset by Pythagoras, then shifts along the segment. A squared
    // distance of 2500 with offset 30 and shift -5 gives sqrt(1600) - 5 = 35.
    const float v = squared - offset * offset;
    // Written as a negated comparison so that NaN is refused too.
    if (!(v > 0.0f)) return false;
    out = std::sqrt(v) + shift;
    return true;
}

} // namespace

bool scaleLeg(AnalysisModel& model, const ProblemTypeParams& p, const ScalingMarkers& m,
              int foot, int kneeMarker, int ankleMarker, bool hipsSeen)
{
    const int lower = node(model, foot).parent;
    const int upper = node(model, lower).parent;
    bool lowerDone = false;
    if (scaled(model, foot)) {
        lowerDone = true;
    } else if (m.seen(kneeMarker)) {
        const Point& knee = m[kneeMarker];
        if (p.feetLocalsGiven) {
            // The knee's y offset is subtracted here and added for the upper leg below: what the
            // marker's position along the leg takes from one segment it gives to the other.
            float target;
            if (legLength(target, squaredDistance(knee, model.poses[foot].t), p.kneeXOffset,
                          -p.kneeYOffset))
                lowerDone = model.scaleChain(foot, lower, target);
        } else {
            lowerDone = true;
            if (m.seen(ankleMarker)) {
                // Builds the vector between the knee and ankle markers as the unscaled model has
                // it, in the lower leg's frame. The ratio of measured to model distance then
                // scales the present link: 44 measured against 40 in the model turns a length of
                // 38 into 41.8.
                const AnalysisModel::Node& f = node(model, foot);
                Point ankle;
                multiplyVectorMatrix3(ankle, Point{p.ankleXOffset, 0, 0}, f.rotation);
                ankle.add(f.translation);
                ankle.x -= p.kneeXOffset;
                const float modelLength = length(ankle);
                const float measured = std::sqrt(squaredDistance(m[ankleMarker], knee));
                const float current = length(f.translation);
                if (modelLength > 0.0f)
                    model.scaleChain(foot, lower, measured * current / modelLength);
            }
        }
    }
    if (scaled(model, lower)) return lowerDone;
    if (!hipsSeen || !m.seen(kneeMarker)) return false;
    float target;
    if (legLength(target, squaredDistance(m[kneeMarker], model.poses[upper].t), p.kneeXOffset,
                  p.kneeYOffset))
        model.scaleChain(lower, upper, target);
    return lowerDone;
}

// The blocks run from the hand inwards, while the lengths are settled from the shoulder outwards.
// A link scaled in this call is therefore not used for the next one until a later call, when the
// poses have been solved with it.
bool scaleArm(AnalysisModel& model, const ProblemTypeParams& p, const ScalingMarkers& m,
              const ArmScaling& arm)
{
    bool forearmDone;
    if (scaled(model, arm.hand)) {
        forearmDone = true;
    } else {
        bool allSeen = true;
        for (const int id : arm.handMarkers)
            if (id != 0 && !m.seen(id)) allSeen = false;
        // The forearm has to wait for the lower arm's flag, since its length is measured against a
        // hand pose that depends on the upper arm's length.
        forearmDone = scaled(model, arm.lowerArm);
        if (allSeen && forearmDone) {
            Point handTrans;
            pointPositionInAncestor(handTrans, model, arm.hand, arm.lowerArm);
            std::fprintf(stderr, "hand_trans = %g %g %g\n", handTrans.x, handTrans.y, handTrans.z);
            float target;
            if (legLength(target, squaredDistance(model.poses[arm.hand].t, m[arm.elbowMarker]),
                          p.elbowXOffset, -p.elbowYOffset)) {
                std::fprintf(stderr, "lower_arm_length=%g\n", target);
                model.scaleChain(arm.hand, arm.lowerArm, target);
            } else {
                forearmDone = false;
            }
        }
    }
    if (scaled(model, arm.upperArm) && !scaled(model, arm.lowerArm)) {
        if (!m.seen(arm.elbowMarker)) return false;
        float target;
        if (legLength(target, squaredDistance(model.poses[arm.upperArm].t, m[arm.elbowMarker]),
                      p.elbowXOffset, p.elbowYOffset)) {
            model.scaleChain(arm.lowerArm, arm.upperArm, target);
            std::fprintf(stderr, "upper arm length = %g\n", target);
        }
    }
    if (scaled(model, arm.upperArm)) return forearmDone;

    // The shoulder's parent belongs to the torso, so this holds the arm back until the torso is
    // scaled.
    if (!scaled(model, node(model, arm.shoulder).parent) || !m.seen(arm.shoulderMarker))
        return false;
    // v is the upper arm's joint and w the shoulder marker, both in the shoulder's frame. w is
    // split into a part along v (parr) and a squared part across it (perp2), and only the part
    // along v is to change.
    Point v;
    pointPositionInAncestor(v, model, arm.upperArm, arm.shoulder);
    Point w = v;
    w.add(arm.shoulderLocals);
    const float vLength = length(v);
    if (!(vLength > 0.0f)) return false;
    const float parr = pointDot(v, w) / vLength;
    std::fprintf(stderr, "parr_dist = %g\n", parr);
    const float perp2 = pointDot(w, w) - parr * parr;
    std::fprintf(stderr, "perp_dist = %g\n", std::sqrt(perp2));
    const float g2 = squaredDistance(model.poses[arm.shoulder].t, m[arm.shoulderMarker]);
    std::fprintf(stderr, "global dist = %g\n", std::sqrt(g2));
    if (g2 <= perp2) VtTerminate("The shoulder offsets are too large");
    // With a length of v of 10, parr 12, perp2 25 and g2 250, the part along v should be sqrt(225)
    // = 15, so the target is 15 / 12 * 10 = 12.5.
    const float target = std::sqrt(g2 - perp2) / parr * vLength;
    std::fprintf(stderr, "shoulder length should be %g\n", target);
    // A parr of 0 gives no finite target; the shoulder then stays unscaled and is tried again on a
    // later call.
    if (std::isfinite(target)) model.scaleChain(arm.upperArm, arm.shoulder, target);
    return forearmDone;
}

void scaleTorso(AnalysisModel& model, const HumanBodyIds& ids, const ScalingMarkers& m,
                float referenceLength)
{
    const int top = node(model, ids[I::LeftShoulder]).parent;
    if (scaled(model, top)) return;
    Point head;
    pointMidpoint(head, m[13], m[14]);
    std::fprintf(stderr, "head global = ");
    head.print();
    const Point& hip = model.poses[ids[I::Hips]].t;
    std::fprintf(stderr, "\nhip origin = ");
    hip.print();
    const float torso = std::sqrt(squaredDistance(head, hip));
    std::fprintf(stderr, "\nTorso length = %g\n", torso);
    // One factor for the whole chain keeps the proportions between its bodies: a measured 55
    // against a reference of 50 scales each by 1.1. The hips themselves are left out.
    const float factor = torso / referenceLength;
    std::fprintf(stderr, "Torso scale factor = %g\n", factor);
    for (int i = top; i != ids[I::Hips] && i != 0; i = node(model, i).parent)
        model.scaleBody(i, factor);
}

float scaleHumanModel(AnalysisModel& model, const Problem& p, const Point* markers,
                      const int* rayCounts)
{
    const HumanBodyIds ids = humanBodyIds(p);
    const ScalingMarkers m = {markers, rayCounts, p.markerCount};
    const bool hipsSeen = m.seen(1) && m.seen(2);
    const bool feet = p.feetLocalsGiven != 0;
    const bool leftLeg = scaleLeg(model, p, m, ids[I::LeftFoot], 3, feet ? 0 : 5, hipsSeen);
    const bool rightLeg = scaleLeg(model, p, m, ids[I::RightFoot], 4, feet ? 0 : 6, hipsSeen);
    const bool legsDone = leftLeg && rightLeg;

    const bool closed = p.type == kProblemClosedloop;
    // With back locals given, the default hand markers move up by one: 17 becomes 18 on the left
    // and 18 becomes 19 on the right.
    const int b = p.backLocalsGiven ? 1 : 0;
    ArmScaling left = {ids[I::LeftShoulder], ids[I::LeftUpperArm], ids[I::LeftLowerArm],
                       ids[I::LeftHand], 7, 9, {11, p.useHands ? 17 + b : 0, 0},
                       toPoint(p.leftShoulderLocals)};
    ArmScaling right = {ids[I::RightShoulder], ids[I::RightUpperArm], ids[I::RightLowerArm],
                        ids[I::RightHand], 8, 10, {12, p.useHands ? 18 + b : 0, 0},
                        toPoint(p.rightShoulderLocals)};
    const int clubTriple[3] = {17, 11, 12};
    // Closedloop problems use the same three markers for both hands, whatever the problem lists.
    // Otherwise a listed triple replaces the defaults only when all three of its numbers are
    // non-zero.
    for (int k = 0; k < 3; ++k) {
        if (closed) {
            left.handMarkers[k] = right.handMarkers[k] = clubTriple[k];
            continue;
        }
        const bool leftGiven = p.leftHandMarkers[0] && p.leftHandMarkers[1] && p.leftHandMarkers[2];
        const bool rightGiven =
            p.rightHandMarkers[0] && p.rightHandMarkers[1] && p.rightHandMarkers[2];
        if (leftGiven) left.handMarkers[k] = p.leftHandMarkers[k];
        if (rightGiven) right.handMarkers[k] = p.rightHandMarkers[k];
    }
    const bool leftArm = scaleArm(model, p, m, left);
    const bool rightArm = scaleArm(model, p, m, right);

    // Hip width is derived from the shoulders: links of 18 and 20 give both upper legs 19. It
    // follows the arm steps so that lengths set in this call count, and the left leg's flag guards
    // both sides.
    if (closed && !scaled(model, ids[I::LeftUpperLeg]) && scaled(model, ids[I::LeftUpperArm]) &&
        scaled(model, ids[I::RightUpperArm])) {
        const float mean = 0.5f * (length(node(model, ids[I::LeftUpperArm]).translation) +
                                   length(node(model, ids[I::RightUpperArm]).translation));
        model.scaleChain(ids[I::LeftUpperLeg], ids[I::Hips], mean);
        model.scaleChain(ids[I::RightUpperLeg], ids[I::Hips], mean);
    }
    // Runs after the arms, so a shoulder waiting for the torso starts on a later call, with poses
    // solved for the new torso.
    if (p.torsoReferenceLength > 0.0f) scaleTorso(model, ids, m, p.torsoReferenceLength);
    model.scalingFinished = leftArm && rightArm ? (legsDone ? 1 : 0) : 0;
    return p.torsoReferenceLength > 0.0f ? 0.0f : p.torsoReferenceLength;
}
