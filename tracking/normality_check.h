#pragma once

#include "capture/glob.h"
#include "math/point.h"
#include "params/marker_ranges.h"
#include "toolkit/array.h"
#include "tracking/cost_matrices.h"
#include "tracking/identification_state.h"
#include "tracking/marker_result_table.h"

// The "Normality" stage of a feedback pass: per problem the least probable marker or glob
// assignment of the frame goes on the forbidden-pair list of the cost matrices, so that the
// repeated identification of the same frame cannot make it again. Main thread.

// The frame's values the check reads besides the per-marker arrays.
struct NormalityInputs
{
    const GlobLists* globs = nullptr;
    bool predictionsAvailable = false;
    const PrevGlobLists* recent = nullptr;    // observed ray errors of the last frame
    const Point* solved = nullptr;            // solved marker positions
    const float* variances = nullptr;         // sigma^2 per marker
    const VtDArray<float>* problemErrors = nullptr;
    const MarkerResultTable* table = nullptr;
    const int* keepLabels = nullptr;
    float normality = -1.0f;  // N (-normality); below 0 only the speed test runs
    float speed = -1.0f;      // S (-speed); below 0 no speed test
    const float* markerWeights = nullptr;
    const Point* constrained = nullptr;       // constrained points and their flags
    const bool* constrainedFlags = nullptr;
    const VtDArray<MarkerRange>* ranges = nullptr;  // one per problem
    int markerCount = 0;
    int cameraCount = 0;
    float reasonableCost = 0.0f;  // T
    float errorTolerance = 0.0f;  // e
};

// Scratch of the check: a marker ray table of the frame's labels, kept between frames.
struct NormalityScratch
{
    VtDArray<const Glob_t*> rayTable;
    VtDArray<int> rayCounts;
};

// Builds the local ray table from the glob lists, then findAbnormalAssignments for every
// problem in order. Records go on the list while it holds fewer than its capacity; each
// added record sets recordAdded.
void runNormalityCheck(ForbiddenPairList& forbidden, const NormalityInputs& inputs,
                       bool& recordAdded, NormalityScratch& scratch);

// --- Steps ---

// The check of problem p on the local ray table (rows of cameraCount cells).
void findAbnormalAssignments(const Glob_t* const* rayTable, ForbiddenPairList& forbidden,
                             int p, const NormalityInputs& inputs, bool& recordAdded);

// Adds {camera, glob, marker} when the list has room; true when added.
bool addForbiddenPair(ForbiddenPairList& forbidden, int camera, int glob, int marker);
