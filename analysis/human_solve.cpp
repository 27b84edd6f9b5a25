/*
 * Turns one frame of marker positions into joint angles by plain geometry, going from the hips
 * outwards. HumanSolve::run fixes the order: a step reads the pose its parent left in model.poses,
 * builds the measured world rotation, and takes the angles of the correction between the two.
 * Steps that have children then write the corrected pose back, so the order of the calls matters.
 * The free functions at the end hold the geometry of single joints and know nothing of variable
 * slots. In closedloop problems the club is placed first and both arms are then fitted between the
 * shoulders and its grips.
 */
#include "analysis/human_solve.h"

#include "analysis/point_triples.h"
#include "math/coord_system.h"
#include "math/rotation.h"
#include "params/problem_types.h"

#include <cmath>
#include <utility>

namespace {

using I = HumanBodyIds;

constexpr float kPi = 3.14159265358979f;
// Axis numbers 1, 2, 3 are x, y, z. The list sets the order of the factors; the angles still come
// out per axis, so angles[0] is about x for each of the lists.
constexpr int kZyx[3] = {3, 2, 1};
constexpr int kYzx[3] = {2, 3, 1};
constexpr int kYxz[3] = {2, 1, 3};

Point sub(const Point& a, const Point& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// There is no test for zero length: coincident points give 0/0, a NaN that travels through the
// matrices until Variables::set refuses it.
Point unit(const Point& a)
{
    const float l = std::sqrt(pointDot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

Point cross(const Point& a, const Point& b)
{
    Point out;
    pointCross(out, a, b);
    return out;
}

Point mid(const Point& a, const Point& b)
{
    Point out;
    pointMidpoint(out, a, b);
    return out;
}

float length(const Point& a)
{
    return std::sqrt(pointDot(a, a));
}

void setRows(float* M, const Point& a, const Point& b, const Point& c)
{
    M[0] = a.x, M[1] = a.y, M[2] = a.z;
    M[3] = b.x, M[4] = b.y, M[5] = b.z;
    M[6] = c.x, M[7] = c.y, M[8] = c.z;
}

// Since a pose maps p to p R, row r of a rotation is the body's own axis r seen in the parent or
// world frame.
Point row(const float* M, int r)
{
    return {M[3 * r], M[3 * r + 1], M[3 * r + 2]};
}

// M v (column product): a world direction in the frame of a pose with rotation M.
Point inFrame(const float* M, const Point& v)
{
    Point out;
    multiplyMatrix3Vector(out, M, v);
    return out;
}

// v M (row product): a local point carried by M.
Point carried(const Point& v, const float* M)
{
    Point out;
    multiplyVectorMatrix3(out, v, M);
    return out;
}

// out = A^T B.
void transposeTimes(float* out, const float* A, const float* B)
{
    // With L and M as matching frames stored in rows, L^T M is the rotation that carries each row
    // of L onto the same row of M.
    float At[9];
    transposeMatrix3(At, A);
    multiplyMatrix3(out, At, B);
}

// out = A B^T.
void timesTranspose(float* out, const float* A, const float* B)
{
    // Used to get the left correction C with C B = A, that is, what has to be put in front of the
    // present rotation B to reach A.
    float Bt[9];
    transposeMatrix3(Bt, B);
    multiplyMatrix3(out, A, Bt);
}

// M = L M for a left factor L.
void premultiply(float* M, const float* L)
{
    // The product goes through a buffer because M is both an input and the destination.
    float out[9];
    multiplyMatrix3(out, L, M);
    copyMatrix3(M, out);
}

void premultiplyX(float* M, float angle)
{
    float X[9];
    rotationMatrixX(X, angle);
    premultiply(M, X);
}

// Per-axis Euler angles of M for the axis list.
void eulerAngles(float* angles, const float* M, const int* axes)
{
    matrix3ToEulerAngles(angles, axes, M);
}

// The frame of a triangle: first axis towards the wrist point, third normal to the
// triangle, second completing it.
void triangleFrame(float* F, const Point& origin, const Point& elbow, const Point& wrist)
{
    // The wrist direction is kept exactly and the elbow only picks the plane. The same
    // construction on model and measured points gives frames that can be matched. Three points on
    // one line leave no normal.
    const Point x = unit(sub(wrist, origin));
    const Point z = unit(cross(x, sub(elbow, origin)));
    setRows(F, x, cross(z, x), z);
}

// The local frame [l; x'; n] of a direction l towards a marker.
void localUpFrame(float* L, const Point& towards)
{
    // The body's x axis plays the part of the side direction, so a measured frame matched to this
    // one needs a side that points along the body's x. For towards = (0,1,0) the rows are (0,1,0),
    // (1,0,0), (0,0,-1), the same as measuredUpFrame gives for up = y and side = x, and the
    // rotation between them is the identity.
    const Point l = unit(towards);
    const Point n = unit(cross(l, Point{1, 0, 0}));
    setRows(L, l, cross(n, l), n);
}

// The measured frame [u; s'; z] from the direction up and a side direction.
void measuredUpFrame(float* M, const Point& up, const Point& side)
{
    // Up is kept exactly; side only fixes the twist about it and need not be perpendicular.
    const Point u = unit(up);
    const Point z = unit(cross(u, side));
    setRows(M, u, cross(z, u), z);
}

// The variables of the problem's slice; a non-finite value leaves its variable alone.
class Variables
{
public:
    explicit Variables(float* values) : m_values(values) {}
    void set(int id, float value)
    {
        // Ids count from 1, and an id of 0 or less means there is no slot to write. An id must not
        // exceed the length of the slice.
        if (id > 0 && std::isfinite(value)) m_values[id - 1] = value;
    }

private:
    float* m_values;
};

// The frame's marker positions, with the wrist and hand markers of the swap check.
class Markers
{
public:
    Markers(const Point* positions, int count) : m_positions(positions), m_count(count)
    {
        // The first markers are copied so that a label swap stays inside this solve and the
        // caller's array is left as it was.
        for (int k = 0; k < kLocal && k < count; ++k) m_local[k] = positions[k];
    }
    // Marker number (from 1); a number outside the problem gives the origin.
    const Point& operator[](int number) const
    {
        if (number >= 1 && number <= kLocal && number <= m_count) return m_local[number - 1];
        if (number >= 1 && number <= m_count) return m_positions[number - 1];
        return kOrigin;
    }
    void swap(int a, int b)
    {
        // Both markers must lie in the copied range and in the problem; otherwise nothing is
        // swapped.
        if (a < 1 || b < 1 || a > kLocal || b > kLocal || a > m_count || b > m_count) return;
        std::swap(m_local[a - 1], m_local[b - 1]);
    }

private:
    static constexpr int kLocal = 24;
    static constexpr Point kOrigin = {0, 0, 0};
    const Point* m_positions;
    int m_count;
    Point m_local[kLocal] = {};
};

// An id of 0 marks an unassigned marker, and three points are needed to fix a full pose.
bool allSet(const int* ids)
{
    return ids[0] != 0 && ids[1] != 0 && ids[2] != 0;
}

// The hand pose of a hand-marker triple placed from its three local points.
RigidTransform handPose(const Markers& m, const int* ids, const VtPoint* locals)
{
    // Also used for the foot triples. The local origin maps to t, so the result's t is the body's
    // joint in world space.
    const Point target[3] = {m[ids[0]], m[ids[1]], m[ids[2]]};
    const Point source[3] = {toPoint(locals[0]), toPoint(locals[1]), toPoint(locals[2])};
    RigidTransform out;
    transformBetweenPointTriples(out, target, source);
    return out;
}

const AnalysisModel::Node& node(const AnalysisModel& model, int id)
{
    requireModelBody(model, id, "human");
    return *model.nodes[id];
}

// Marker numbers and variable slots of one side, both counted from 1. Three-slot lists are indexed
// by axis: the left hip writes x to 9, y to 14 and z to 10. The table below fills the fields by
// position, so their order must match it.
struct Side
{
    const char* shoulderLink;
    I::Index upperLeg, lowerLeg, foot, shoulder, upperArm, lowerArm, hand;
    int knee, ankle, toe, shoulderMarker, elbowMarker, wristMarker;
    float sign;  // -1 mirrors the x offsets for the right side
    int hipVars[3], kneeVar, footVars[3], shoulderVars[2], armVars[3], elbowVar, handVars[3];
};

// Left is index 0 and right index 1. The club and closedloop arm steps index their paired arrays
// and the slide variables by the same k.
const Side kSides[2] = {
    {"left_shoulder/back", I::LeftUpperLeg, I::LeftLowerLeg, I::LeftFoot, I::LeftShoulder,
     I::LeftUpperArm, I::LeftLowerArm, I::LeftHand, 3, 5, 15, 7, 9, 11, 1.0f, {9, 14, 10}, 13,
     {28, 37, 49}, {39, 40}, {17, 22, 18}, 21, {32, 34, 30}},
    {"right_shoulder/back", I::RightUpperLeg, I::RightLowerLeg, I::RightFoot, I::RightShoulder,
     I::RightUpperArm, I::RightLowerArm, I::RightHand, 4, 6, 16, 8, 10, 12, -1.0f, {11, 16, 12},
     15, {29, 38, 50}, {41, 42}, {19, 24, 20}, 23, {33, 35, 31}},
};

// One instance serves one frame. What a later step needs but the pose cache does not hold, such as
// the hip position, foot fits and wrist points, is kept in members.
class HumanSolve
{
public:
    HumanSolve(AnalysisModel& model, const Problem& p, const Point* markers, float* values)
        : m_model(model), m_p(p), m_ids(humanBodyIds(p)), m_m(markers, p.markerCount),
          m_vars(values), m_closed(p.type == kProblemClosedloop), m_back(p.backLocalsGiven ? 1 : 0)
    {
    }

    void run()
    {
        // Comes first because the club, shoulder and arm steps read the wrist markers.
        if (m_p.useHands) checkHandLabels();
        solveHips();
        for (const Side& side : kSides) solveLegOf(side);
        // Needs the lower-leg poses and, with foot markers, the fits stored by solveLegOf.
        for (const Side& side : kSides) solveFootOf(side);
        if (m_closed) solveClub();
        solveBack();
        if (m_closed && m_p.backLocalsGiven) solveMidTorso();
        const int armParent = m_closed ? m_ids[I::MidTorso] : m_ids[I::Back];
        // Both shoulders are finished before either arm, since the closedloop arm solve takes the
        // two shoulder joints at once.
        for (const Side& side : kSides) solveShoulderOf(side, armParent);
        if (m_closed) {
            solveArmsThroughClub();
        } else {
            for (const Side& side : kSides) solveArmOf(side);
            for (const Side& side : kSides) solveHandOf(side);
        }
        solveHead();
    }

private:
    int id(I::Index index) const { return m_ids[index]; }
    RigidTransform& pose(I::Index index) { return m_model.poses[id(index)]; }
    // With a back marker the hand markers move up by one: in openloop 17 is then the back marker,
    // which leaves 18 for the left hand and 19 for the right.
    int handMarker(const Side& side) const { return (side.sign > 0 ? 17 : 18) + m_back; }
    const int* handMarkerIds(const Side& side) const
    {
        return side.sign > 0 ? m_p.leftHandMarkers : m_p.rightHandMarkers;
    }
    const VtPoint* handLocals(const Side& side) const
    {
        return side.sign > 0 ? m_p.leftHandLocals : m_p.rightHandLocals;
    }

    // A hand marker nearer the elbow than the wrist along the forearm swaps with the wrist.
    void checkHandLabels()
    {
        for (const Side& side : kSides) {
            // The sign of the dot product decides. With the elbow at 0, the wrist at 10 and the
            // hand at 7 on one line, it is 10 * (7 - 10) = -30, so the two labels are exchanged.
            const Point forearm = sub(m_m[side.wristMarker], m_m[side.elbowMarker]);
            const Point hand = sub(m_m[handMarker(side)], m_m[side.wristMarker]);
            if (pointDot(forearm, hand) < 0.0f) m_m.swap(side.wristMarker, handMarker(side));
        }
    }

    void solveHips()
    {
        // E is a measured reference point above the hips and P the same point in the hips frame.
        // Local offsets given in the back frame get there by adding the back's rest translation.
        Point E, P;
        const AnalysisModel::Node& back = node(m_model, id(I::Back));
        if (!m_p.backLocalsGiven) {
            E = mid(m_m[7], m_m[8]);
            P = {0, 10, 0};
        } else if (m_closed) {
            E = mid(m_m[21], m_m[22]);
            P = toPoint(m_p.midBackLocals);
            P.add(back.translation);
        } else {
            E = m_m[17];
            P = toPoint(m_p.backLocals);
            P.add(back.translation);
        }
        const HipFrame hips = solveHipFrame(m_p, m_m[1], m_m[2], E, P);
        const Point& rest = node(m_model, id(I::Hips)).translation;
        // The variables hold the scaled displacement from the rest translation, not the position:
        // a rest y of 90 and a solved y of 95 give 5 times the scale.
        m_vars.set(1, (hips.position.x - rest.x) * m_p.hipTranslationScale[0]);
        m_vars.set(2, (hips.position.y - rest.y) * m_p.hipTranslationScale[1]);
        m_vars.set(3, (hips.position.z - rest.z) * m_p.hipTranslationScale[2]);
        // Closedloop uses slot 36 because solveClub writes the club position to 43 to 45.
        m_vars.set(m_closed ? 36 : 43, hips.angles[0]);
        m_vars.set(4, hips.angles[1]);
        m_vars.set(5, hips.angles[2]);
        RigidTransform& hipsPose = pose(I::Hips);
        copyMatrix3(hipsPose.R, hips.rotation);
        hipsPose.t = hips.position;
        m_hipPosition = hips.position;
        // These calls name the hips as parent, so they stand after the hips pose has been written.
        m_model.requirePose(id(I::Back), id(I::Hips));
        m_model.requirePose(id(I::LeftUpperLeg), id(I::Hips));
        m_model.requirePose(id(I::RightUpperLeg), id(I::Hips));
    }

    bool footMarkersGiven() const { return m_p.feetLocalsGiven != 0; }
    // Six ids in one array, the left foot's three first.
    const int* footTriple(const Side& side) const
    {
        return side.sign > 0 ? m_p.footMarkers : m_p.footMarkers + 3;
    }
    const VtPoint* footLocals(const Side& side) const
    {
        return side.sign > 0 ? m_p.leftFootLocals : m_p.rightFootLocals;
    }

    void solveLegOf(const Side& side)
    {
        const LegBodies leg = {id(side.upperLeg), id(side.lowerLeg), id(side.foot)};
        Point ankleTarget = m_m[side.ankle];
        float ankleOffset = side.sign * m_p.ankleXOffset;
        if (footMarkersGiven()) {
            m_footFit[side.sign > 0 ? 0 : 1] = handPose(m_m, footTriple(side), footLocals(side));
            // The fitted foot origin is the ankle joint itself, so the sideways offset of an ankle
            // marker no longer applies.
            ankleTarget = m_footFit[side.sign > 0 ? 0 : 1].t;
            ankleOffset = 0.0f;
        }
        const LegAngles angles = solveLeg(m_model, leg, m_m[side.knee], ankleTarget,
                                          side.sign * m_p.kneeXOffset, ankleOffset);
        for (int k = 0; k < 3; ++k) m_vars.set(side.hipVars[k], angles.hip[k]);
        m_vars.set(side.kneeVar, angles.knee);
        // Has to follow solveLeg, which corrects the upper leg's rotation. The knee angle then
        // goes in as a left factor, a turn about the lower leg's own x axis.
        m_model.requirePose(leg.lower, leg.upper);
        premultiplyX(m_model.poses[leg.lower].R, angles.knee);
        if (!footMarkersGiven()) m_model.requirePose(leg.foot, leg.lower);
    }

    void solveFootOf(const Side& side)
    {
        const int foot = id(side.foot);
        if (!footMarkersGiven()) {
            Point offset = toPoint(m_p.toeOffsets);
            offset.x *= side.sign;
            const FootAngles angles = solveFoot(m_model, foot, offset, m_m[side.toe]);
            // One toe marker cannot show a turn about the line to it, so the third foot variable
            // is not written on this path.
            m_vars.set(side.footVars[0], angles.pitch);
            m_vars.set(side.footVars[1], angles.yaw);
            return;
        }
        // The foot refreshed from the lower leg as if its rest rotation were the identity.
        const AnalysisModel::Node& n = node(m_model, foot);
        const RigidTransform& lower = m_model.poses[n.parent];
        RigidTransform& footPose = m_model.poses[foot];
        copyMatrix3(footPose.R, lower.R);
        const RigidTransform& fit = m_footFit[side.sign > 0 ? 0 : 1];
        float relative[9], angles[3];
        timesTranspose(relative, fit.R, footPose.R);
        eulerAngles(angles, relative, kZyx);
        for (int k = 0; k < 3; ++k) m_vars.set(side.footVars[k], angles[k]);
        footPose.t = fit.t;
    }

    void solveBack()
    {
        const int back = id(I::Back);
        RigidTransform& backPose = m_model.poses[back];
        float R[9];
        if (!m_p.backLocalsGiven) {
            // The hip-to-shoulder line is kept exactly as y, and the shoulder line is squared up
            // against it. Side = x and up = y give z = x × y and the identity rotation.
            const Point up = unit(sub(mid(m_m[7], m_m[8]), m_hipPosition));
            const Point side = unit(sub(m_m[7], m_m[8]));
            const Point z = unit(cross(side, up));
            setRows(R, cross(up, z), up, z);
        } else {
            float L[9], M[9];
            // The first axis runs from the back's joint to the marker, or to the midpoint of the
            // pair in closedloop. The side markers only settle the twist about that line.
            localUpFrame(L, toPoint(m_closed ? m_p.midBackLocals : m_p.backLocals));
            if (m_closed) {
                measuredUpFrame(M, sub(mid(m_m[21], m_m[22]), backPose.t),
                                sub(m_m[21], m_m[22]));
            } else {
                measuredUpFrame(M, sub(m_m[17], backPose.t), sub(m_m[7], m_m[8]));
            }
            transposeTimes(R, L, M);
        }
        float relative[9], angles[3];
        // Must be taken before backPose.R is overwritten below, as it measures against the
        // rotation held until then.
        timesTranspose(relative, R, m_p.backLocalsGiven ? backPose.R : pose(I::Hips).R);
        eulerAngles(angles, relative, kZyx);
        for (int k = 0; k < 3; ++k) m_vars.set(6 + k, angles[k]);
        copyMatrix3(backPose.R, R);
    }

    void solveMidTorso()
    {
        const int torso = id(I::MidTorso);
        m_model.requirePose(torso, id(I::Back), "mid_torso/back");
        RigidTransform& torsoPose = m_model.poses[torso];
        Point origin;
        pointPositionInAncestor(origin, m_model, torso, id(I::Back));
        float L[9], M[9], R[9];
        // The back marker's local position is given in the back frame; subtracting the torso's
        // origin there makes it a direction from the torso joint.
        localUpFrame(L, sub(toPoint(m_p.backLocals), origin));
        const Point u = unit(sub(m_m[18], torsoPose.t));
        const Point s = unit(sub(m_m[21], m_m[22]));
        const Point hx = row(pose(I::Hips).R, 0);
        // hx turned towards s by 1.3 times the angle between them; hx itself when they agree
        // (no axis to turn about).
        Point side = hx;
        const float cosine = pointDot(hx, s);
        // The test is also false for a NaN cosine, so if markers 21 and 22 coincide the side stays
        // hx.
        if (cosine < 1.0f) {
            // Rodrigues' formula; its term along the axis drops out because the axis is
            // perpendicular to hx. If s is 20 degrees from hx, side is turned by 26 and ends 6
            // degrees beyond s.
            const Point axis = unit(cross(hx, s));
            const float theta = 1.3f * std::acos(cosine);
            const float c = std::cos(theta);
            pointAddScaled(side, Point{hx.x * c, hx.y * c, hx.z * c}, cross(axis, hx),
                           std::sin(theta));
        }
        measuredUpFrame(M, u, side);
        transposeTimes(R, L, M);
        float relative[9], angles[3];
        timesTranspose(relative, R, torsoPose.R);
        eulerAngles(angles, relative, kZyx);
        for (int k = 0; k < 3; ++k) m_vars.set(53 + k, angles[k]);
        copyMatrix3(torsoPose.R, R);
    }

    // The club root from the club marker and the two wrist markers, each hand's slide along
    // the club so that its forearm keeps its length, and the chain's lower bones with the
    // slides.
    void solveClub()
    {
        m_chain.rotateRoot(m_m[17], m_m[11], m_m[12], m_clubRotation, m_clubPosition);
        Point attach[2];
        m_chain.firstArmOffset(m_clubRotation, m_clubPosition, attach[0]);
        m_chain.secondArmOffset(m_clubRotation, m_clubPosition, attach[1]);
        Point lowerBones[2];
        for (int k = 0; k < 2; ++k) {
            const Side& side = kSides[k];
            const int hand = id(side.hand);
            Point F;
            pointPositionInAncestor(F, m_model, hand, id(side.lowerArm));
            const float e = m_p.elbowXOffset;
            const Point elbowToGrip = sub(m_m[side.elbowMarker], attach[k]);
            // The elbow marker sits e to the side of the joint, so the joint-to-grip length is the
            // other leg of a right triangle. A marker distance of 26 with e = 10 gives sqrt(676 -
            // 100) = 24; a forearm of 25 then needs a slide of 1.
            float slide = length(F) - std::sqrt(pointDot(elbowToGrip, elbowToGrip) - e * e);
            const float limit = k == 0 ? m_p.leftHandMaxTranslation : m_p.rightHandMaxTranslation;
            if (slide > limit) slide = limit;
            if (slide < -limit) slide = -limit;
            // A marker closer to the grip than e makes the root NaN, which passes both limit
            // tests. Zero is put in here because the slide also enters the chain's lower bone, not
            // just a variable.
            if (!std::isfinite(slide)) slide = 0.0f;
            m_vars.set(51 + k, slide);
            // The slide runs along the hand's y axis, taken from its rest rotation in the
            // lower-arm frame.
            pointAddScaled(lowerBones[k], F, row(node(m_model, hand).rotation, 1), slide);
        }
        // Must be done before solveArmsThroughClub, which solves with these bones.
        m_chain.setEndPoints(lowerBones[0], lowerBones[1]);
        RigidTransform& club = pose(I::LeftClub);
        copyMatrix3(club.R, m_clubRotation);
        club.t = m_clubPosition;
        pose(I::RightClub).t = m_clubPosition;
        m_vars.set(43, m_clubPosition.x);
        m_vars.set(44, m_clubPosition.y);
        m_vars.set(45, m_clubPosition.z);
        float angles[3];
        eulerAngles(angles, m_clubRotation, kZyx);
        for (int k = 0; k < 3; ++k) m_vars.set(46 + k, angles[k]);
    }

    // Both arms from the shoulder joints to the club's grips, bent towards the elbow markers.
    void solveArmsThroughClub()
    {
        // The chain solve takes both shoulder joints together, so both upper-arm poses are needed
        // before it.
        for (const Side& side : kSides) m_model.requirePose(id(side.upperArm), id(side.shoulder));
        float W[2][9], upper[2][9], elbow[2];
        Point grip[2];
        m_chain.solveBothArmsTwist(m_clubRotation, m_clubPosition, pose(I::LeftUpperArm).t,
                                   pose(I::RightUpperArm).t, m_m[9], m_m[10], W[0], grip[0],
                                   elbow[0], upper[0], W[1], grip[1], elbow[1], upper[1]);
        for (int k = 0; k < 2; ++k) {
            const Side& side = kSides[k];
            RigidTransform& upperPose = pose(side.upperArm);
            float correction[9], angles[3];
            // The correction is measured against the pose before the copy below replaces it; the
            // same order holds for the hand further down.
            timesTranspose(correction, upper[k], upperPose.R);
            eulerAngles(angles, correction, kZyx);
            for (int a = 0; a < 3; ++a) m_vars.set(side.armVars[a], angles[a]);
            m_vars.set(side.elbowVar, elbow[k]);
            copyMatrix3(upperPose.R, upper[k]);
            m_model.requirePose(id(side.lowerArm), id(side.upperArm));
            premultiplyX(pose(side.lowerArm).R, elbow[k]);
            m_model.requirePose(id(side.hand), id(side.lowerArm));
            // This reference hides the free function handPose for the rest of the loop body.
            RigidTransform& handPose = pose(side.hand);
            float relative[9];
            timesTranspose(relative, W[k], handPose.R);
            eulerAngles(angles, relative, kYzx);
            for (int a = 0; a < 3; ++a) m_vars.set(side.handVars[a], angles[a]);
            copyMatrix3(handPose.R, W[k]);
            handPose.t = grip[k];
        }
    }

    Point wristPoint(const Side& side)
    {
        const int* ids = handMarkerIds(side);
        // With a full openloop triple the wrist is the origin of the fitted hand; otherwise the
        // wrist marker itself is used.
        if (!m_closed && allSet(ids)) return handPose(m_m, ids, handLocals(side)).t;
        return m_m[side.wristMarker];
    }

    void solveShoulderOf(const Side& side, int parent)
    {
        const int shoulder = id(side.shoulder);
        const char* link = side.shoulderLink;
        if (m_closed) link = side.sign > 0 ? "left_shoulder/mid_torso" : "right_shoulder/mid_torso";
        m_model.requirePose(shoulder, parent, link);
        // Kept for solveArmOf, which aims the forearm at this point and pins the hand to it.
        m_wrist[side.sign > 0 ? 0 : 1] = wristPoint(side);
        // The upper arm's origin plus the marker's local offset: where the shoulder marker should
        // lie in the shoulder body's frame.
        Point offset = node(m_model, id(side.upperArm)).translation;
        offset.add(side.sign > 0 ? m_p.leftShoulderLocals : m_p.rightShoulderLocals);
        const ShoulderAngles angles =
            solveShoulder(m_model, shoulder, m_m[side.shoulderMarker], offset);
        m_vars.set(side.shoulderVars[0], angles.y);
        m_vars.set(side.shoulderVars[1], angles.z);
    }

    void solveArmOf(const Side& side)
    {
        const int upper = id(side.upperArm), lower = id(side.lowerArm), hand = id(side.hand);
        m_model.requirePose(upper, id(side.shoulder));
        RigidTransform& upperPose = m_model.poses[upper];
        const AnalysisModel::Node& lowerNode = node(m_model, lower);
        ArmInputs arm;
        arm.shoulder = upperPose.t;
        arm.elbowMarker = m_m[side.elbowMarker];
        arm.wrist = m_wrist[side.sign > 0 ? 0 : 1];
        // Points into the live pose, so the solution must be complete before upperPose.R is
        // premultiplied below.
        arm.upperRotation = upperPose.R;
        arm.lowerRestRotation = lowerNode.rotation;
        pointPositionInAncestor(arm.lowerOrigin, m_model, lower, upper);
        arm.elbowOffset = side.sign * m_p.elbowXOffset;
        pointPositionInAncestor(arm.wristInLower, m_model, hand, lower);
        arm.wristInLower.add(side.sign > 0 ? m_p.leftWristLocals : m_p.rightWristLocals);
        const ArmSolution solution = solveHumanArm(arm);
        float angles[3];
        eulerAngles(angles, solution.correction, kZyx);
        for (int k = 0; k < 3; ++k) m_vars.set(side.armVars[k], angles[k]);
        m_vars.set(side.elbowVar, solution.elbow);
        premultiply(upperPose.R, solution.correction);
        m_model.requirePose(lower, upper);
        premultiplyX(m_model.poses[lower].R, solution.elbow);
        m_model.requirePose(hand, lower);
        // The hand's position is set to the measured wrist, whatever small gap the fixed bone
        // lengths leave.
        m_model.poses[hand].t = arm.wrist;
    }

    void solveHandOf(const Side& side)
    {
        const int* ids = handMarkerIds(side);
        float angles[3];
        // A full triple gives the whole hand rotation and writes to the slots named by the
        // problem. Failing that, a single hand marker is used if hands are enabled; with neither,
        // no hand variable is written.
        if (allSet(ids)) {
            const RigidTransform fit = handPose(m_m, ids, handLocals(side));
            float relative[9];
            timesTranspose(relative, fit.R, pose(side.hand).R);
            eulerAngles(angles, relative, kYxz);
            const int* vars = side.sign > 0 ? m_p.leftHandSysVars : m_p.rightHandSysVars;
            for (int k = 0; k < 3; ++k) m_vars.set(vars[k], angles[k]);
        } else if (m_p.useHands) {
            solveHand(angles, m_m[side.wristMarker], m_m[handMarker(side)],
                      pose(side.lowerArm).R);
            for (int k = 0; k < 3; ++k) m_vars.set(side.handVars[k], angles[k]);
        }
    }

    void solveHead()
    {
        const int head = id(I::Head);
        if (m_closed) {
            m_model.requirePose(head, id(I::MidTorso), "head/mid_torso");
        } else {
            m_model.requirePose(head, id(I::Back), "head/back");
        }
        const int parent = m_closed ? node(m_model, id(I::LeftShoulder)).parent
                                    : node(m_model, head).parent;
        const float* parentR = m_model.poses[parent].R;
        const Point side = unit(sub(m_m[13], m_m[14]));
        const Point up = unit(sub(mid(m_m[13], m_m[14]), m_model.poses[head].t));
        const Point r2w = unit(cross(side, up));
        const Point r1w = cross(r2w, side);
        // Expressed in the parent's frame, these are the rows of the head's rotation relative to
        // the parent, and the angles are read straight from their entries.
        const Point r0 = inFrame(parentR, side), r1 = inFrame(parentR, r1w),
                    r2 = inFrame(parentR, r2w);
        // h is the cosine of the z angle, taken as not negative, which keeps that angle within a
        // quarter turn. If r1 lies exactly along the parent's x axis, h is 0 and the x and y
        // angles become 0/0 and keep their old values, while z still gets its quarter turn.
        const float h = std::sqrt(r1.y * r1.y + r1.z * r1.z);
        m_vars.set(25, std::atan2(r1.z / h, r1.y / h));
        m_vars.set(26, std::atan2(r2.x / h, r0.x / h));
        m_vars.set(27, std::atan2(-r1.x, h));
    }

    AnalysisModel& m_model;
    const Problem& m_p;
    const HumanBodyIds m_ids;
    Markers m_m;
    Variables m_vars;
    const bool m_closed;
    const int m_back;
    Point m_hipPosition = {0, 0, 0};
    RigidTransform m_footFit[2] = {};
    Point m_wrist[2] = {};
    // Initialised from m_p, so it must stay declared after it.
    ArmPairChain m_chain = m_p.armChain;  // its lower bones change with the hands' slides
    float m_clubRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Point m_clubPosition = {0, 0, 0};
};

} // namespace

void solveHumanModel(AnalysisModel& model, const Problem& problem, const Point* markers,
                     float* values)
{
    // The solver object is temporary; what outlasts the call is the pose cache in model and the
    // contents of values.
    HumanSolve(model, problem, markers, values).run();
}

HipFrame solveHipFrame(const ProblemTypeParams& p, const Point& A, const Point& B,
                       const Point& E, const Point& P)
{
    const Point u = unit(sub(A, B));
    const Point M = mid(A, B);
    const Point v0 = unit(sub(E, M));
    const Point w = unit(cross(u, v0));
    float Hm[9], L[9], R[9];
    setRows(Hm, u, cross(w, u), w);
    const Point r = {1, 0, 0};
    // The marker midpoint lies at (0, yOffset, -zOffset) in the hips frame, and c is the direction
    // from there to P. For P = (0,10,0), a y offset of 2 and a z offset of 0, it is unit(0,8,0) =
    // (0,1,0).
    const Point c = unit(Point{P.x, P.y - p.hipMarkerYOffset, P.z + p.hipMarkerZOffset});
    setRows(L, r, c, cross(r, c));
    transposeTimes(R, L, Hm);
    HipFrame out;
    eulerAngles(out.angles, R, kYzx);
    out.angles[0] *= p.hipXRotationScale;
    // The rotation is rebuilt after the x angle is scaled, so that the pose and the position below
    // agree with the angles handed out.
    VtMatrix3fFromEulerAngles(out.rotation, out.angles, kYzx);
    const Point offset = carried(Point{0, -p.hipMarkerYOffset, p.hipMarkerZOffset}, out.rotation);
    pointAdd(out.position, M, offset);
    return out;
}

LegAngles solveLeg(AnalysisModel& model, const LegBodies& leg, const Point& knee,
                   const Point& ankleTarget, float kneeOffset, float ankleOffset)
{
    const AnalysisModel::Node& lower = node(model, leg.lower);
    const AnalysisModel::Node& foot = node(model, leg.foot);
    RigidTransform& upper = model.poses[leg.upper];
    const Point joint = upper.t;

    // Direction from the hip joint to the knee marker in the upper-leg frame. The marker offset is
    // along the lower leg's x axis, hence the rest rotation.
    Point k = carried(Point{kneeOffset, 0, 0}, lower.rotation);
    k = unit(Point{k.x + lower.translation.x, k.y + lower.translation.y,
                   k.z + lower.translation.z});
    const Point m = unit(inFrame(upper.R, sub(knee, joint)));
    float R1[9];
    // R1 points the model's knee direction at the marker. That leaves one freedom, the twist about
    // k, which the loop finds from the ankle.
    rotationMatrixBetweenVectors(R1, cross(k, m), pointDot(k, m));

    Point a = carried(Point{ankleOffset, 0, 0}, foot.rotation);
    a.add(foot.translation);

    float R1U[9], Z[9], Cr[9];
    multiplyMatrix3(R1U, R1, upper.R);
    const Point t = inFrame(R1U, sub(ankleTarget, joint));
    // Z turns k onto the z axis, so a twist about k can be read as a plain angle in the xy plane.
    rotationMatrixBetweenVectors(Z, cross(k, Point{0, 0, 1}), k.z);
    const Point tz = carried(t, Z);
    float kneeAngle = 0.75f;
    // Twist and knee angle depend on each other, so each round finds the twist for the present
    // knee angle and then the knee angle for that twist.
    for (int round = 0; round < 5; ++round) {
        Point rotated;
        pointRotateX(rotated, a, kneeAngle);
        Point q = carried(rotated, lower.rotation);
        q.add(lower.translation);
        const Point qz = carried(q, Z);
        const float twist = std::atan2(tz.y, tz.x) - std::atan2(qz.y, qz.x);
        float K[9];
        rotationMatrixAxisAngle(K, k, twist);
        multiplyMatrix3(Cr, K, R1);
        Point back;
        // Takes the twist back out of the target, so that the knee angle can be read in the yz
        // plane of the unbent lower leg.
        rotateVectorAboutAxis(back, t, k, -twist);
        const Point w = inFrame(lower.rotation, sub(back, lower.translation));
        kneeAngle = std::atan2(w.z, w.y) - std::atan2(a.z, a.y);
        // The difference of two atan2 values can fall below -pi: -3.5 becomes 2.78 and is kept.
        // What is still outside 0 to pi, such as -0.2, is set to 0, a straight knee.
        if (kneeAngle < -kPi) kneeAngle += 2.0f * kPi;
        if (kneeAngle < 0.0f || kneeAngle > kPi) kneeAngle = 0.0f;
    }
    LegAngles out;
    eulerAngles(out.hip, Cr, kZyx);
    out.knee = kneeAngle;
    premultiply(upper.R, Cr);
    return out;
}

FootAngles solveFoot(AnalysisModel& model, int foot, const Point& o, const Point& toe)
{
    RigidTransform& pose = model.poses[foot];
    const Point d = inFrame(pose.R, sub(toe, pose.t));
    FootAngles out;
    out.yaw = std::atan2(d.x, d.z) - std::atan2(o.x, o.z);
    // The horizontal length does not change with yaw, so pitch can be taken from d directly. With
    // its minus sign, o = (0,0,10) and d = (0,10,10) give 3pi/4 - pi = -pi/4.
    out.pitch = std::atan2(d.y, -std::sqrt(d.x * d.x + d.z * d.z)) -
                std::atan2(o.y, -std::sqrt(o.x * o.x + o.z * o.z));
    float X[9], Y[9], XY[9];
    rotationMatrixX(X, out.pitch);
    rotationMatrixY(Y, out.yaw);
    multiplyMatrix3(XY, X, Y);
    premultiply(pose.R, XY);
    return out;
}

ShoulderAngles solveShoulder(AnalysisModel& model, int shoulder, const Point& target,
                             const Point& o)
{
    RigidTransform& pose = model.poses[shoulder];
    const Point d = inFrame(pose.R, sub(target, pose.t));
    ShoulderAngles out;
    out.y = std::atan2(d.x, d.z) - std::atan2(o.x, o.z);
    float Y[9], Z[9], ZY[9];
    rotationMatrixY(Y, out.y);
    // The z angle is measured after the y turn has been applied, so the two must be found in this
    // order and combined as Z Y.
    const Point d2 = inFrame(Y, d);
    out.z = std::atan2(d2.y, d2.x) - std::atan2(o.y, o.x);
    rotationMatrixZ(Z, out.z);
    multiplyMatrix3(ZY, Z, Y);
    premultiply(pose.R, ZY);
    return out;
}

ArmSolution solveHumanArm(const ArmInputs& arm)
{
    const Point& S = arm.shoulder;
    const Point& U = arm.lowerOrigin;
    const Point& F = arm.wristInLower;
    const float e = arm.elbowOffset;
    Point E, J;
    // The marker gives only the direction; the distance comes from the model, as the marker lies
    // at U + (e,0,0). With |U| = 24 along y and e = 7 it is 25. J is placed likewise at forearm
    // length, so the measured triangle has the model's two sides.
    pointAddScaled(E, S, unit(sub(arm.elbowMarker, S)), std::sqrt(pointDot(U, U) + e * e));
    pointAddScaled(J, E, unit(sub(arm.wrist, E)), length(F));

    // From the elbow back to the shoulder, in the lower arm's rest frame.
    const Point v = inFrame(arm.lowerRestRotation, Point{-U.x, -U.y, -U.z});
    const float d = pointDistance(S, J);
    const float f2 = F.y * F.y + F.z * F.z, v2 = v.y * v.y + v.z * v.z;
    const float dx = v.x - F.x;
    // Law of cosines in the plane across the elbow's x axis. Bending does not change the x parts,
    // so dx is taken out of the distance. With f2 = 9, v2 = 16, d = 5 and dx = 0 the cosine is 0,
    // a right angle.
    float cosine = (f2 + v2 - (d * d - dx * dx)) / (2.0f * std::sqrt(f2 * v2));
    // Written as a negated test so that NaN, as well as values above 1, ends up as 1.
    if (!(cosine <= 1.0f)) cosine = 1.0f;
    const float alpha = clampedAcos(cosine);
    const float beta = std::atan2(v.z, v.y) - std::atan2(F.z, F.y);
    // The same shoulder-to-wrist distance is met by two bends, one on each side; D and N are their
    // angles, brought back by full turns.
    float D = alpha - beta, N = -(alpha + beta);
    while (D > kPi) D -= 2.0f * kPi;
    while (N < -kPi) N += 2.0f * kPi;
    // N is used unless it is negative while D is not. For alpha = 2 and beta = -3.14, D wraps from
    // 5.14 to -1.14 and N is 1.14, so N stays and the elbow is -1.14.
    if (D >= 0.0f && N < 0.0f) N = D;

    ArmSolution out;
    out.elbow = -N;
    float X[9], XR[9];
    rotationMatrixX(X, out.elbow);
    multiplyMatrix3(XR, X, arm.lowerRestRotation);
    // Wrist position in the upper-arm frame with the elbow already bent, so the model triangle has
    // the shape of the measured one.
    Point wristLocal = carried(F, XR);
    wristLocal.add(U);
    const Point elbowLocal = {U.x + e, U.y, U.z};
    float L[9], M[9], LtM[9];
    triangleFrame(L, Point{0, 0, 0}, elbowLocal, wristLocal);
    triangleFrame(M, S, E, J);
    transposeTimes(LtM, L, M);
    // LtM is the full new upper-arm rotation; dividing out the present one leaves the left factor
    // the caller applies.
    timesTranspose(out.correction, LtM, arm.upperRotation);
    return out;
}

void solveHand(float* angles, const Point& wristMarker, const Point& handMarker,
               const float* lowerRotation)
{
    Point a = unit(inFrame(lowerRotation, sub(handMarker, wristMarker)));
    // The hand's y axis runs from the hand marker back to the wrist.
    a.negate();
    // One marker does not show the twist about a, so z is chosen perpendicular to the forearm's y
    // axis. Keeping q.z from being negative prevents a half-turn flip.
    Point q = unit(cross(a, Point{0, 1, 0}));
    if (q.z < 0.0f) q.negate();
    const Point r = cross(a, q);
    float M[9], raw[3];
    setRows(M, r, a, q);
    eulerAngles(raw, M, kYxz);
    const float zero[3] = {0, 0, 0};
    nearestEulerAngles(angles, zero, raw, kYxz);
}

float planeAngle(float a, float b)
{
    // Scaling does not change the angle, but it makes the pair (0, 0) give NaN, where a bare atan2
    // would return 0.
    const float l = std::sqrt(a * a + b * b);
    return std::atan2(a / l, b / l);
}

float planeAngleSwapped(float a, float b)
{
    const float l = std::sqrt(a * a + b * b);
    return std::atan2(b / l, a / l);
}
