/*
 * Gathers the allowed distances between marker pairs of all problems into one list and checks it.
 * buildDistanceConstraints empties the list, lets each problem append its pairs, adds the
 * separately given constraints and validates the result last. Pairs are written with marker
 * indices from 0 within their problem, and ProblemConstraintList adds the problem's offset so that
 * all problems share one numbering.
 */
#include "params/distance_constraint.h"

#include "params/problem.h"
#include "system/system_services.h"

#include <cstdio>
#include <cstring>

// Each row holds two marker indices from 0 within the problem, then min, max and ref. Keep min <=
// ref <= max when editing a row, or validation rejects the whole list.
const Constraint_t kClosedloopConstraints[kClosedloopConstraintCount] = {
    {0, 1, 11.0024f, 14.1333f, 12.5f},    {0, 2, 20.0f, 26.0f, 22.0f},
    {1, 3, 18.0f, 26.0f, 22.0f},          {2, 4, 17.25f, 22.2f, 21.5f},
    {3, 5, 17.25f, 22.2f, 21.5f},         {4, 14, 8.5f, 11.0f, 10.75f},
    {5, 15, 8.5f, 11.0f, 10.75f},         {4, 18, 4.5f, 7.5f, 7.0f},
    {5, 19, 4.5f, 7.5f, 7.0f},            {18, 14, 5.554f, 6.27681f, 6.06455f},
    {19, 15, 6.05251f, 6.59335f, 6.29794f}, {6, 8, 8.53292f, 12.4678f, 11.3107f},
    {7, 9, 8.18138f, 12.7663f, 10.7402f}, {12, 13, 4.0f, 6.0f, 5.0f},
    {10, 11, 8.0f, 10.0f, 9.0f},          {11, 16, 12.5f, 14.5f, 13.5f},
    {16, 10, 20.0f, 24.0f, 22.0f},
};

const Constraint_t kOpenloopConstraints[kOpenloopConstraintCount] = {
    {0, 1, 11.0f, 14.1333f, 12.5f}, {0, 2, 20.0f, 26.0f, 22.0f},  {1, 3, 20.0f, 26.0f, 22.0f},
    {2, 4, 14.5f, 19.6f, 17.2f},    {3, 5, 14.5f, 19.6f, 17.2f},  {4, 14, 6.5f, 8.5f, 7.9f},
    {5, 15, 6.5f, 8.5f, 7.9f},      {0, 6, 16.3f, 30.0f, 20.0f},  {1, 7, 16.3f, 30.0f, 20.0f},
    {6, 7, 9.0f, 19.0f, 17.0f},     {6, 8, 7.0f, 13.0f, 10.0f},   {7, 9, 7.0f, 13.0f, 10.0f},
    {8, 10, 7.5f, 13.0f, 10.5f},    {9, 11, 7.5f, 13.0f, 10.5f},  {12, 13, 4.0f, 6.0f, 5.0f},
};

namespace {

constexpr int kOpenloopType = 1;
constexpr int kClosedloopType = 2;
constexpr int kObjectType = 3;
constexpr int kAnalyzeType = 5;

// Collects one problem's constraints with its marker offset applied.
class ProblemConstraintList
{
public:
    ProblemConstraintList(VtDArray<Constraint_t>& out, int offset)
        : m_out(out), m_offset(offset)
    {
    }

    void add(int a, int b, float min, float max, float ref)
    {
        // The two trailing members are set to 0 here, so an entry that carries values in them has
        // to go through copy instead.
        m_out.append({a + m_offset, b + m_offset, min, max, ref, 0, 0});
    }
    void add(const Constraint_t& c) { add(c.marker1, c.marker2, c.min, c.max, c.ref); }
    // A copy that keeps the scaling words.
    void copy(Constraint_t c)
    {
        // The parameter is taken by value, so the problem's own constraints stay unshifted and a
        // later rebuild does not add the offset twice.
        c.marker1 += m_offset;
        c.marker2 += m_offset;
        m_out.append(c);
    }

    // Every pair i < j of the object's marker ids (from 1), in list order.
    void addObjectPairs(const ObjectParams_t& object)
    {
        // Ids {3, 5, 9} with offset 10 give the pairs (12, 14), (12, 18) and (14, 18). Fewer than
        // two ids give no pair.
        const VtDArray<int>& ids = object.markerIds;
        for (int i = 0; i < ids.count(); ++i)
            for (int j = i + 1; j < ids.count(); ++j)
                add(ids[i] - 1, ids[j] - 1, 4.0f, 6.0f, 5.0f);
    }

    // (1, 3) and (2, 3) of one foot's markers (from 1), when all three are set.
    void addFoot(const int* markers)
    {
        // An id of 0 means not set; one unset marker drops both pairs of the foot.
        if (markers[0] == 0 || markers[1] == 0 || markers[2] == 0) return;
        add(markers[0] - 1, markers[2] - 1, 0.5f, 1.5f, 1.0f);
        add(markers[1] - 1, markers[2] - 1, 0.5f, 1.5f, 1.0f);
    }

    // The three pairs of one hand's markers (from 1), when all three are set.
    void addHand(const int* markers)
    {
        const int a = markers[0], b = markers[1], c = markers[2];
        if (a == 0 || b == 0 || c == 0) return;
        add(a - 1, b - 1, 2.0f, 4.0f, 3.0f);
        add(a - 1, c - 1, 2.0f, 4.0f, 3.0f);
        add(b - 1, c - 1, 2.0f, 4.0f, 3.0f);
    }

    void addFace(const FaceParams_t& face)
    {
        // There is no test for unset ids here, so all five must be given. The chin is tied to
        // three of the face markers, not to the first.
        const int f1 = face.faceMarkers[0] - 1, f2 = face.faceMarkers[1] - 1;
        const int f3 = face.faceMarkers[2] - 1, f4 = face.faceMarkers[3] - 1;
        const int chin = face.chinMarker - 1;
        add(f1, f3, 0.5f, 2.0f, 1.0f);
        add(f1, f4, 0.5f, 2.0f, 1.0f);
        add(f2, f4, 0.5f, 2.0f, 1.0f);
        add(f2, f3, 0.5f, 2.0f, 1.0f);
        add(chin, f2, 1.5f, 2.5f, 2.0f);
        add(chin, f3, 2.0f, 4.0f, 3.0f);
        add(chin, f4, 2.0f, 4.0f, 3.0f);
    }

private:
    VtDArray<Constraint_t>& m_out;
    int m_offset;
};

}  // namespace

void appendProblemDistanceConstraints(VtDArray<Constraint_t>& constraints, const Problem& problem)
{
    ProblemConstraintList list(constraints, problem.markerIdOffset);
    // These go through copy rather than add because their scaling words must survive.
    if (problem.type == kAnalyzeType)
        for (const Constraint_t& c : problem.analysis.constraints) list.copy(c);
    if (problem.hipMarker3 != 0) {
        // hipMarker3 counts from 1 and is tied to the problem's first two markers; a value of 17
        // gives the pairs (0, 16) and (1, 16).
        list.add(0, problem.hipMarker3 - 1, 0.5f, 1.5f, 1.0f);
        list.add(1, problem.hipMarker3 - 1, 0.5f, 1.5f, 1.0f);
    }
    if (problem.feetLocalsGiven != 0) {
        list.addFoot(problem.footMarkers);
        // The second foot's three ids follow the first's in the same array, and each foot is
        // tested on its own.
        list.addFoot(problem.footMarkers + 3);
    }
    if (problem.backLocalsGiven != 0) {
        // The closed-loop table already uses index 16 for another marker, so the back marker sits
        // at 17 there.
        const int back = problem.type == kClosedloopType ? 17 : 16;
        list.add(6, back, 0.5f, 2.0f, 1.0f);
        list.add(7, back, 0.5f, 2.0f, 1.0f);
    }
    if (problem.type == kClosedloopType) {
        // These pairs do not depend on backLocalsGiven. Index 21 is the highest used for this
        // type, so offset + 21 must be below the marker total.
        list.add(20, 21, 0.5f, 2.0f, 1.0f);
        list.add(20, 17, 0.5f, 2.0f, 1.0f);
        list.add(21, 17, 0.5f, 2.0f, 1.0f);
        list.add(0, 20, 0.5f, 2.0f, 1.0f);
        list.add(1, 21, 0.5f, 2.0f, 1.0f);
        for (const Constraint_t& c : kClosedloopConstraints) list.add(c);
    }
    if (problem.type == kOpenloopType) {
        // A back marker takes index 16 and moves the two markers tied to 10 and 11 up by one: they
        // are 16 and 17 without it, 17 and 18 with it.
        const int k = problem.backLocalsGiven != 0 ? 1 : 0;
        if (problem.backLocalsGiven != 0) {
            list.add(0, 16, 0.5f, 2.0f, 1.0f);
            list.add(1, 16, 0.5f, 2.0f, 1.0f);
        }
        if (problem.useHands != 0) {
            list.add(16 + k, 10, 3.0f, 7.0f, 6.0f);
            list.add(17 + k, 11, 3.0f, 7.0f, 6.0f);
        }
        // Hand triples do not depend on useHands; they are left out when one of their ids is 0.
        list.addHand(problem.leftHandMarkers);
        list.addHand(problem.rightHandMarkers);
        for (const Constraint_t& c : kOpenloopConstraints) list.add(c);
    }
    if (problem.type == kObjectType) list.addObjectPairs(problem.object);
    // The objects and faces lists are added for any problem type, on top of the pairs chosen by
    // type.
    for (const ObjectParams_t& object : problem.objects) list.addObjectPairs(object);
    for (const FaceParams_t& face : problem.faces) list.addFace(face);
}

const char* invalidDistanceConstraint(const Constraint_t& c, int markerTotal)
{
    if (c.marker1 < 0 || c.marker1 >= markerTotal) return "Invalid marker1";
    if (c.marker2 < 0 || c.marker2 >= markerTotal) return "Invalid marker2";
    if (c.min < 0.0f) return "Invalid min length";
    if (c.max < 0.0f) return "Invalid max length";
    // Equal bounds are allowed, so min = ref = max passes. A min above max is also caught here,
    // since no ref can lie between them: min 6, max 4, ref 5 fails on min > ref.
    if (c.ref < 0.0f || c.min > c.ref || c.max < c.ref) return "Invalid ref length";
    return nullptr;
}

void validateDistanceConstraints(const VtDArray<Constraint_t>& constraints, int markerTotal)
{
    for (const Constraint_t& c : constraints) {
        const char* invalid = invalidDistanceConstraint(c, markerTotal);
        if (invalid == nullptr) continue;
        std::fprintf(stderr, "%s\n", invalid);
        // The text itself selects the extra output, so it must match the string returned by
        // invalidDistanceConstraint exactly.
        if (std::strcmp(invalid, "Invalid ref length") == 0) {
            std::fprintf(stderr, "  ref %g\n  min %g\n  max %g\n", static_cast<double>(c.ref),
                         static_cast<double>(c.min), static_cast<double>(c.max));
        }
        VtTerminate("Internal configuration error");
    }
}

void buildDistanceConstraints(VtDArray<Constraint_t>& constraints,
                              const VtDArray<Problem>& problems,
                              const VtDArray<Constraint_t>& constraintParams, int markerTotal)
{
    constraints.resize(0);
    for (const Problem& problem : problems) appendProblemDistanceConstraints(constraints, problem);
    // No offset is added to these, so their marker indices must already use the numbering shared
    // by all problems.
    constraints.appendAll(constraintParams);
    // Checking comes last so that it sees the shifted indices and the added parameters as well.
    validateDistanceConstraints(constraints, markerTotal);
}
