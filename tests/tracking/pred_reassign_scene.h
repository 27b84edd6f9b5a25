#pragma once

// A scene for the prediction-based reassignment: the synthetic rig's calibration, globs placed
// by hand (a ray of a camera through a 3-D point) or imaged by the rig, the marker ray table
// and result table built from the globs' labels, predictions, motion state, and the marker
// relabelling wrapped to record what it was given.

#include "tests/support/synthetic_rig.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/marker_relabelling.h"
#include "tracking/pred_reassign.h"
#include "tracking/rays_to_point.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace pred_reassign_test {

// The marker relabelling, recording the assignment it was given and how often it ran.
struct RecordingRelabel
{
    bool operator()(GlobLists& globs, const Glob_t** rayTable, int* a, MarkerResultTable& table,
                    const bool* allowed, int cameraCount, int n, const CostMatrices* matrices,
                    const Dlt_t* calibration)
    {
        ++calls;
        given.assign(a, a + n);
        return relabelMarkers(globs, rayTable, a, table, allowed, cameraCount, n, matrices,
                              calibration);
    }

    int calls = 0;
    std::vector<int> given;
};

struct Scene
{
    Scene(const test_support::SyntheticRigOptions& options)
        : rig(options), C(options.cameraCount), M(options.markerCount),
          table(std::make_unique<MarkerResultTable>()),
          motion(std::make_unique<MarkerMotionState>())
    {
        globs.resize(C);
        occlusions.resize(C);
        recent.resize(C);
        for (int c = 0; c < C; ++c) {
            globs[c].count = 0;
            occlusions[c].count = 0;
            recent[c].count = M;
            for (int m = 0; m < M; ++m) recent[c].entries[m] = {0, 0, -1, -1, 2.5f, -1};
        }
        rayTable.assign(static_cast<std::size_t>(M) * C, nullptr);
        predicted.assign(M, Point{0, 0, 0});
        has3D.assign(M, true);
        variances.assign(M, 2.0f);
        keepLabels.assign(M, 0);
        observations.assign(M, Point{0, 0, 0});
        lastRays.assign(M, 0);
        earlierRays.assign(M, 0);
    }

    // A glob of camera c on the ray through X, labelled markerId; returns its index.
    int addRay(int c, const Point& X, int markerId)
    {
        float x = 0.0f;
        float y = 0.0f;
        rig.calibration().projectPoint(toVtPoint(X), c, x, y);
        GlobList_t& list = globs[c];
        list.globs[list.count] = Glob_t{x, y, markerId, 0.0f, rig.pixelRay(c, x, y)};
        return list.count++;
    }
    // Takes the globs of a rig frame.
    void takeFrame(const test_support::SyntheticFrame& frame)
    {
        for (int c = 0; c < C; ++c) globs[c] = frame.globs[c];
    }
    // Marker m moved by velocity in the last frame to reach X, seen by rays cameras.
    void setMotion(int m, const Point& X, const Point& velocity, int rays)
    {
        motion->velocityValid[m] = true;
        motion->velocities[m] = velocity;
        motion->finalPositions[m] = {X.x - velocity.x, X.y - velocity.y, X.z - velocity.z};
        lastRays[m] = rays;
        earlierRays[m] = rays;
    }

    // Ray table, ray counts and points from the labels; observation points as the run loop
    // makes them (the rays' point near the prediction, else the prediction).
    void prepare()
    {
        buildMarkerRayTable(globs, rayTable.data(), table->rayCounts, M, C);
        for (int m = 0; m < M; ++m) {
            setMarkerPointFromRayTable(m, rayTable.data(), *table, rig.calibration());
            observations[m] = predicted[m];
            if (table->rayCounts[m] > 1 && has3D[m]) {
                rayPointNearPrediction(rayTable.data() + m * C, observations[m], rig.calibration(),
                                       variances[m], e);
            }
        }
    }

    bool run(bool withMatrices = false)
    {
        PredReassignFrame frame;
        frame.markerCount = M;
        frame.reasonableCost = T;
        frame.errorTolerance = e;
        frame.motion = motion.get();
        frame.lastRayCounts = lastRays.data();
        frame.earlierRayCounts = earlierRays.data();
        frame.relabelMarkers = relabel;
        return step.predReassign(globs, rayTable.data(), predicted.data(), has3D.data(),
                                 variances.data(), forbidden, *table, C, occlusions,
                                 keepLabels.data(), markerRadius, observations.data(),
                                 rig.calibration(), withMatrices ? &matrices : nullptr,
                                 withMatrices ? &recent : nullptr, frame);
    }

    // Camera c's cost matrix; column m lists the globs candidates(m) returns.
    template <class Candidates>
    void setColumns(int c, Candidates candidates)
    {
        if (matrices.count() < C) matrices.resize(C);
        CostMatrix_t& matrix = matrices[c];
        matrix.size = M;
        matrix.row_count = globs[c].count;
        matrix.reserveCells();
        short* list = matrix.indexArea.data();
        for (int m = 0; m < M; ++m) {
            matrix.col_valid_rows[m] = list;
            for (int g : candidates(m)) *list++ = static_cast<short>(g);
            *list++ = -1;
        }
    }
    // Camera c's matrix with marker m's candidate globs, the other columns empty.
    void setCandidates(int c, int m, const std::vector<int>& candidateGlobs)
    {
        setColumns(c, [&](int j) { return j == m ? candidateGlobs : std::vector<int>{}; });
    }
    // Every camera's matrix with each marker's true glob of frame as its only candidate, and
    // the recent lists observing every marker a camera saw.
    void setTrueCandidates(const test_support::SyntheticFrame& frame)
    {
        for (int c = 0; c < C; ++c) {
            setColumns(c, [&](int m) {
                const int g = frame.globOfMarker[c][m];
                if (g >= 0) recent[c].entries[m] = {0, 0, m, 0.0f, 0.0f, 1};
                return g >= 0 ? std::vector<int>{g} : std::vector<int>{};
            });
        }
    }

    // Column m's rows in list order.
    std::vector<int> column(int m) const
    {
        std::vector<int> rows;
        const short* list = step.matrix().col_valid_rows[m];
        for (int k = 0; list[k] >= 0; ++k) rows.push_back(list[k]);
        return rows;
    }
    const Glob_t* cell(int m, int c) const { return rayTable[m * C + c]; }

    test_support::SyntheticRig rig;
    int C;
    int M;
    GlobLists globs;
    std::vector<const Glob_t*> rayTable;
    std::unique_ptr<MarkerResultTable> table;
    std::unique_ptr<MarkerMotionState> motion;
    VtDArray<Point> predicted;
    VtDArray<bool> has3D;
    VtDArray<float> variances;
    VtDArray<int> keepLabels;
    VtDArray<Point> observations;
    VtDArray<int> lastRays;
    VtDArray<int> earlierRays;
    ForbiddenPairList forbidden;
    Occlusions occlusions;
    CostMatrices matrices;
    PrevGlobLists recent;
    VtNullable<float> markerRadius;
    float T = 20.0f;
    float e = 5.0f;
    RecordingRelabel relabel;
    PredReassignment step;
};

inline test_support::SyntheticRigOptions rigOptions(int cameras, int markers)
{
    test_support::SyntheticRigOptions o = test_support::rigOptions(cameras, markers);
    o.shuffleGlobs = false;
    return o;
}

// A rig frame with true labels, predictions at the true positions and the velocities of the
// frame before; every marker seen by every camera last frame.
inline void takeRigFrame(Scene& s, int frameIndex)
{
    const test_support::SyntheticFrame frame = s.rig.frame(frameIndex);
    s.takeFrame(frame);
    for (int m = 0; m < s.M; ++m) {
        const Point now = s.rig.markerPosition(m, frameIndex);
        const Point before = s.rig.markerPosition(m, frameIndex - 1);
        s.predicted[m] = now;
        s.setMotion(m, now, {now.x - before.x, now.y - before.y, now.z - before.z}, s.C);
    }
}

}  // namespace pred_reassign_test
