#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "tracking/ray_set_evaluation.h"

// The candidate points of the per-camera assignment: ray sets that are not (or no longer)
// any marker's, waiting for the global assignment of candidates to markers. A candidate's
// globs are unassigned (marker id -1) while it is a candidate.

constexpr int kMaxCandidates = 1700;

// At most kMaxCandidates candidates of up to one ray per camera. Storage is sized by
// reset() and kept, so a steady-state call allocates nothing.
struct CandidateSet
{
    // No candidates; rows of cameraCount entries (grown when the camera count grows).
    void reset(int cameraCount);
    CamGlob* row(int c) { return rows.data() + c * cameraCount; }
    const CamGlob* row(int c) const { return rows.data() + c * cameraCount; }
    // Candidate c's point, residual and ray record from its rays (updateCandidate).
    void update(int c, const GlobLists& globs, const Dlt_t& calibration);

    int count = 0;
    int cameraCount = 0;
    VtDArray<int> rayCounts;          // per candidate
    VtDArray<CamGlob> rows;           // kMaxCandidates rows of cameraCount entries
    VtDArray<Point> points;           // least-squares point of two or more rays, else 0
    VtDArray<float> residuals;        // largest squared ray distance from the point
    VtDArray<float[6]> rayRecords;    // origin and direction of a one-ray candidate, else 0
};
