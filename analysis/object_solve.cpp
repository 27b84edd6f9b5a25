/*
 * Turns the markers listed for an object into a rigid pose, keeps that pose in the model and
 * writes its angles and translation to the system variables. The point count picks the route: a
 * direct frame between two point triples, or a weighted fit that also replaces the markers. Both
 * routes must pass isFinitePose before anything outside the function is written, so a degenerate
 * frame changes nothing the caller can see. Marker and variable ids count from 1, hence the "- 1"
 * at each array access.
 */
#include "analysis/object_solve.h"

#include "math/point_triples.h"
#include "math/rotation.h"
#include "toolkit/array.h"

#include <cmath>
#include <cstdio>

namespace {

// Objects of up to this many markers are fitted in stack storage; larger ones (rare) take
// heap scratch for the call.
constexpr int kStackFitPoints = 32;

// Only neighbouring axes must differ, so 1,2,1 passes as well as 1,2,3, while 1,1,2 is refused.
bool isAxisList(const int* axes)
{
    for (int k = 0; k < 3; ++k)
        if (axes[k] < 1 || axes[k] > 3) return false;
    return axes[1] != axes[0] && axes[1] != axes[2];
}

Point mapLocal(const RigidTransform& pose, const Point& u)
{
    Point p;
    multiplyVectorMatrix3(p, u, pose.R);
    p.add(pose.t);
    return p;
}

// Rigid fit of the first n locals onto the listed markers (weights 1); the fitted positions
// replace the markers when the fit is finite. False for a degenerate fit.
bool fitObject(RigidTransform& pose, const ObjectParams_t& object, int n, Point* markers)
{
    float stackWeights[kStackFitPoints];
    Point stackMeasured[kStackFitPoints];
    Point stackFitted[kStackFitPoints];
    VtDArray<float> heapWeights;
    VtDArray<Point> heapMeasured;
    VtDArray<Point> heapFitted;
    float* weights = stackWeights;
    Point* measured = stackMeasured;
    Point* fitted = stackFitted;
    // 32 points still fit the stack arrays and 33 go to the heap. The heap arrays are locals of
    // the function, so the pointers taken here stay valid until it returns.
    if (n > kStackFitPoints) {
        heapWeights.resize(n);
        heapMeasured.resize(n);
        heapFitted.resize(n);
        weights = heapWeights.data();
        measured = heapMeasured.data();
        fitted = heapFitted.data();
    }
    // Gathers the scattered markers into one run, so that measured[i] faces pointLocals[i]; an id
    // of 7 reads markers[6].
    for (int i = 0; i < n; ++i) {
        weights[i] = 1.0f;
        measured[i] = markers[object.markerIds[i] - 1];
    }
    fitRigidTransform(n, weights, measured, object.pointLocals.data(), pose.R, pose.t, fitted);
    // Must come before the write-back, or a degenerate fit would overwrite the markers with
    // non-finite positions.
    if (!isFinitePose(pose)) return false;
    for (int i = 0; i < n; ++i) markers[object.markerIds[i] - 1] = fitted[i];
    return true;
}

} // namespace

float solveObjectBody(AnalysisModel& model, const ObjectParams_t& object, Point* markers,
                      float* sysVars)
{
    // A body id outside the model's poses still gets its variables written; only the caching is
    // skipped.
    const bool cached = object.bodyId >= 0 && object.bodyId < model.poses.count();
    RigidTransform pose;
    bool solved = false;
    // Three locals with fewer than three marker ids take the fit below instead, since the direct
    // frame reads three ids.
    if (object.pointLocals.count() == 3 && object.markerIds.count() >= 3) {
        const Point measured[3] = {markers[object.markerIds[0] - 1],
                                   markers[object.markerIds[1] - 1],
                                   markers[object.markerIds[2] - 1]};
        transformBetweenPointTriples(pose, measured, object.pointLocals.data());
        solved = isFinitePose(pose);
    } else {
        int n = object.markerIds.count();
        // Six locals and four ids give four pairs; with none at all the fit is not called and the
        // object counts as unsolved.
        if (object.pointLocals.count() < n) n = object.pointLocals.count();
        solved = n > 0 && fitObject(pose, object, n, markers);
    }
    if (!solved) return cached ? model.poses[object.bodyId].t.z : 0.0f;
    if (cached) model.poses[object.bodyId] = pose;

    // A refused order skips only the angles; the translation below is still written.
    if (isAxisList(object.rotationOrder)) {
        float angles[3] = {0.0f, 0.0f, 0.0f};
        matrix3ToEulerAngles(angles, object.rotationOrder, pose.R);
        for (int k = 0; k < 3; ++k)
            if (object.rotationSysVars[k] > 0) sysVars[object.rotationSysVars[k] - 1] = angles[k];
    }
    const float translation[3] = {pose.t.x, pose.t.y, pose.t.z};
    for (int k = 0; k < 3; ++k)
        if (object.translationSysVars[k] > 0)
            sysVars[object.translationSysVars[k] - 1] = translation[k];
    return pose.t.z;
}

bool isFinitePose(const RigidTransform& pose)
{
    for (float r : pose.R)
        if (!std::isfinite(r)) return false;
    return std::isfinite(pose.t.x) && std::isfinite(pose.t.y) && std::isfinite(pose.t.z);
}

void printTripleFitErrors(const RigidTransform& pose, const Point* measured, const Point* local)
{
    float errors[3];
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        errors[i] = mapLocal(pose, local[i]).distanceTo(measured[i]);
        sum += errors[i] * errors[i];
    }
    // The last figure is the root of the sum, not a mean: errors of 3, 0 and 4 end in 5.
    std::printf("errors = %g,%g,%g = %g\n", errors[0], errors[1], errors[2], std::sqrt(sum));
}
