/*
 * Prepares a human problem for solving by filling in defaults and derived values and by checking
 * that the analysis model has the bodies the problem type needs. The body tables pair an index
 * into HumanBodyIds with the label used when a body is reported. The checks and the shoulder
 * offsets both get their body numbers from humanBodyIds, and both write their results into the
 * Problem.
 */
#include "analysis/human_model.h"

#include "params/human_body_ids.h"
#include "params/problem_types.h"
#include "system/system_services.h"

namespace {

using I = HumanBodyIds;

struct NamedBody
{
    I::Index index;
    const char* name;
};

const NamedBody kCommonBodies[] = {
    {I::Hips, "hips"},
    {I::Back, "back"},
    {I::LeftUpperLeg, "left upper leg"},
    {I::LeftLowerLeg, "left lower leg"},
    {I::LeftFoot, "left foot"},
    {I::RightUpperLeg, "right upper leg"},
    {I::RightLowerLeg, "right lower leg"},
    {I::RightFoot, "right foot"},
    {I::LeftShoulder, "left shoulder"},
    {I::LeftUpperArm, "left upper arm"},
    {I::LeftLowerArm, "left lower arm"},
    {I::LeftHand, "left hand"},
    {I::RightShoulder, "right shoulder"},
    {I::RightUpperArm, "right upper arm"},
    {I::RightLowerArm, "right lower arm"},
    {I::RightHand, "right hand"},
};
const NamedBody kOpenloopBodies[] = {{I::Head, "head"}};
const NamedBody kClosedloopBodies[] = {
    {I::MidTorso, "mid torso"}, {I::LeftClub, "left club"}, {I::RightClub, "right club"}};

// Taking the table by reference keeps its array type, so the loop knows the length and tables of
// different sizes share this code.
template <typename List>
void requireBodies(const AnalysisModel& model, const HumanBodyIds& ids, const List& bodies)
{
    for (const NamedBody& b : bodies) requireModelBody(model, ids[b.index], b.name);
}

// The shoulder's translation plus those of its ancestors up to (not including) the one whose
// parent is the hips body.
Point shoulderOffset(const AnalysisModel& model, int shoulder, int hips, const char* name)
{
    requireModelBody(model, shoulder, name);
    const AnalysisModel::Node* node = model.nodes[shoulder];
    Point sum = node->translation;
    // For a chain shoulder, chest, back, hips the sum is shoulder plus chest: the back's parent is
    // the hips, so the loop stops before adding it. A shoulder directly under the hips skips the
    // loop and gives its own translation.
    for (int i = node->parent; i != hips;) {
        if (!model.hasBody(i)) {
            VtStr message;
            message.format("Body %d (%s) has no hips body %d above it", shoulder, name, hips);
            VtTerminate(message.c_str());
        }
        const AnalysisModel::Node* ancestor = model.nodes[i];
        if (ancestor->parent == hips) break;
        sum.add(ancestor->translation);
        i = ancestor->parent;
    }
    return sum;
}

} // namespace

void checkHumanModelBodies(const AnalysisModel* model, Problem& p)
{
    if (model == nullptr) return;
    const bool closed = p.type == kProblemClosedloop;
    if (p.feetLocalsGiven) {
        // The first three entries belong to the left foot and the last three to the right. The two
        // layouts differ only in the third marker of each foot.
        const int open[6] = {5, 15, 18, 6, 16, 19};
        const int closedMarkers[6] = {5, 15, 19, 6, 16, 20};
        for (int k = 0; k < 6; ++k) p.footMarkers[k] = closed ? closedMarkers[k] : open[k];
        // The openloop foot solve reads markers up to 19 and writes variables 49 and 50.
        if (p.type == kProblemOpenloop &&
            (computeProblemMarkerCount(p) < 19 || computeProblemSysVarCount(p) < 50)) {
            VtTerminate("An openloop problem with foot marker positions needs 19 markers and 50 "
                        "system variables.");
        }
    }
    if (!p.backLocalsGiven) {
        p.backLocals = {0.0f, 20.0f, 0.0f};
        // Only an all-zero mid-back point is replaced, so a point set by the problem survives.
        if (closed && p.midBackLocals.x == 0.0f && p.midBackLocals.y == 0.0f &&
            p.midBackLocals.z == 0.0f) {
            p.midBackLocals = {0.0f, 8.0f, p.backLocals.z};
        }
    }
    // Other problem types still get the foot markers and back defaults above, but have no standard
    // bodies to check.
    if (p.type != kProblemOpenloop && !closed) return;
    const HumanBodyIds ids = humanBodyIds(p);
    requireBodies(*model, ids, kCommonBodies);
    if (closed) {
        requireBodies(*model, ids, kClosedloopBodies);
    } else {
        requireBodies(*model, ids, kOpenloopBodies);
    }
}

void computeShoulderOffsets(const AnalysisModel& model, Problem& p)
{
    const HumanBodyIds ids = humanBodyIds(p);
    const Point left = shoulderOffset(model, ids[I::LeftShoulder], ids[I::Hips], "left shoulder");
    const Point right =
        shoulderOffset(model, ids[I::RightShoulder], ids[I::Hips], "right shoulder");
    p.leftShoulderOffset = {left.x, left.y, left.z};
    p.rightShoulderOffset = {right.x, right.y, right.z};
}
