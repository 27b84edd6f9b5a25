/*
 * Keeps, for each camera, a recent and an older list of expected image positions, where the list
 * index is the marker and a marker id of -1 means absent. Each frame prepareCamera updates the
 * camera's empty-frame counter and decides whether its lists are reset, emptied or kept; then
 * fillEntry projects 3-D positions into absent recent entries, and moveEntry measures how far each
 * entry lies from its older counterpart. Filling has to come before motion, because a fill
 * overwrites both position and motion. generatePredictions does the fill alone,
 * generateAndMovePredictions does both per camera, and buildMarkerPredictions seeds the lists from
 * reference positions.
 */
#include "tracking/predictions.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kMaxMotion = 512.0f;

void project(const Dlt_t& calibration, int c, const Point& p, float& x, float& y)
{
    calibration.projectPoint(toVtPoint(p), c, x, y);
}

// Count markerCount, every marker id -1.
void resetList(PrevGlobList_s& list, int markerCount)
{
    // Setting the count here also revives a list that dormancy had emptied, which is what lets
    // prepareCamera ask for a fill on the same frame.
    list.count = markerCount;
    for (int m = 0; m < markerCount; ++m) list.entries[m].markerId = -1;
}

// What the Generate stage reads, shared by every camera.
struct GenerateInputs
{
    const GlobLists& globs;
    // One counter per camera, written by prepareCamera while the other per-marker arrays here are
    // only read.
    int* emptyFrameCounters;
    PrevGlobLists& recent;
    PrevGlobLists& older;
    int markerCount;
    const Point* finalPositions;
    const bool* visible;
    // Read only when a camera returns from dormancy, to rebuild its older list.
    const Point* previousFinalPositions;
    const bool* velocityValid;
    const Dlt_t& calibration;
    // Points into the stack arrays of withGenerateInputs, so this struct must not outlive that
    // call.
    const float* recentWeights;
    const float* olderWeights;
};

// Calls body with the stage's inputs and the projection weights from the ray counts (stack
// scratch that lives for the call only).
template <typename Body>
void withGenerateInputs(const GlobLists& globs, int* emptyFrameCounters, PrevGlobLists& recent,
                        PrevGlobLists& older, int markerCount, const Point* finalPositions,
                        const bool* visible, const int* lastRayCounts,
                        const Point* previousFinalPositions, const bool* velocityValid,
                        const int* earlierRayCounts, const Dlt_t& calibration, Body body)
{
    // Fixed-size scratch: markerCount must not exceed kMaxMarkers, or the loop below writes past
    // both arrays.
    float recentWeights[kMaxMarkers];
    float olderWeights[kMaxMarkers];
    for (int m = 0; m < markerCount; ++m) {
        recentWeights[m] = predictionWeight(lastRayCounts[m]);
        olderWeights[m] = predictionWeight(earlierRayCounts[m]);
    }
    // The initialisers are positional and must follow the member order of GenerateInputs. Two
    // neighbouring pairs share a type, so a swap would still compile. The body has to finish all
    // its work, pooled work included, before it returns, as the weights die with this frame.
    body(GenerateInputs{globs, emptyFrameCounters, recent, older, markerCount, finalPositions,
                        visible, previousFinalPositions, velocityValid, calibration,
                        recentWeights, olderWeights});
}

// Camera c's part of generatePredictions. Returns whether its recent list is to be filled
// from the final positions (the caller does that).
bool prepareCamera(const GenerateInputs& in, int c)
{
    int& empty = in.emptyFrameCounters[c];
    if (in.globs[c].count > 0) {
        // Tests the counter as the previous frames left it, so this must precede the reset to 0
        // below; otherwise a return from dormancy would go unnoticed.
        if (!cameraInUse(empty)) {
            // Back from a dormant period: both lists start again from 3-D positions.
            resetList(in.recent[c], in.markerCount);
            resetList(in.older[c], in.markerCount);
            // Only the older list is filled here, from the positions one step further back; the
            // caller fills the recent one. With both present, motion can be measured on the first
            // frame back.
            fillMissingPredictions(in.older, c, in.previousFinalPositions, in.velocityValid,
                                   in.olderWeights, in.markerCount, in.calibration);
        }
        empty = 0;
    } else {
        ++empty;
        // Equality rather than at-least, so the lists are emptied once, on the frame the counter
        // reaches the threshold.
        if (empty == kDormantEmptyFrames) {
            in.recent[c].count = 0;
            in.older[c].count = 0;
        }
        if (!cameraInUse(empty)) return false;
    }
    // A count of 0 marks a list that holds no predictions, so there is nothing to complete; a
    // camera with a few empty frames still gets its absent entries filled.
    return in.recent[c].count != 0;
}

// Entry m of camera c, when absent and its marker valid, becomes the projected position.
void fillEntry(PrevGlobEntry& e, int m, int c, const Point* positions, const bool* valid,
               const float* weights, const Dlt_t& calibration)
{
    // An entry that already has a marker id keeps its own image position; the projection only
    // stands in for a missing one.
    if (e.markerId != -1 || !valid[m]) return;
    project(calibration, c, positions[m], e.x, e.y);
    e.markerId = m;
    e.rayError = -1.0f;
    e.weight = weights[m];
    // Stays -1 unless moveEntry later finds an older entry to measure against.
    e.motion = -1.0f;
}

void moveEntry(PrevGlobEntry& e, const PrevGlobEntry& before, int m, const int* keepLabels)
{
    // A non-zero keep flag, or no older entry, leaves the motion as it was.
    if (keepLabels[m] != 0 || before.markerId == -1) return;
    const float dx = e.x - before.x;
    const float dy = e.y - before.y;
    const float d2 = dx * dx + dy * dy;
    // Compared squared, so the root is taken only within the cap. An offset of (300, 400) gives
    // 250000, below 262144, so motion 500; (600, 0) gives 360000 and is capped to 512.
    e.motion = d2 > kMaxMotion * kMaxMotion ? kMaxMotion : std::sqrt(d2);
}

// Camera c's Generate stage and then its image motion, in one sweep over its lists: entry
// m's motion reads only entry m, after its fill.
void generateCamera(const GenerateInputs& in, int c, const int* keepLabels)
{
    // The index test comes first because the caller loops over the glob lists, whose number may
    // differ from the calibration's cameras. prepareCamera must also run before the recent count
    // is read below, since it can change that count.
    const bool fill = c < in.calibration.cameraCount && prepareCamera(in, c);
    const bool move = in.globs[c].count > 0;
    PrevGlobEntry* now = in.recent[c].entries;
    const PrevGlobEntry* before = in.older[c].entries;
    const int filled = fill ? in.markerCount : 0;
    const int moved = move ? in.recent[c].count : 0;
    // Entries needing both steps are handled together, then whichever range is longer finishes
    // alone. With 40 markers and no globs this frame, filled is 40 and moved 0, so only the second
    // loop runs.
    const int both = std::min(filled, moved);
    for (int m = 0; m < both; ++m) {
        fillEntry(now[m], m, c, in.finalPositions, in.visible, in.recentWeights, in.calibration);
        moveEntry(now[m], before[m], m, keepLabels);
    }
    for (int m = both; m < filled; ++m)
        fillEntry(now[m], m, c, in.finalPositions, in.visible, in.recentWeights, in.calibration);
    for (int m = both; m < moved; ++m) moveEntry(now[m], before[m], m, keepLabels);
}

}  // namespace

void generatePredictions(const GlobLists& globs, int* emptyFrameCounters, PrevGlobLists& recent,
                         PrevGlobLists& older, int markerCount, const Point* finalPositions,
                         const bool* visible, const int* lastRayCounts,
                         const Point* previousFinalPositions, const bool* velocityValid,
                         const int* earlierRayCounts, const Dlt_t& calibration)
{
    withGenerateInputs(globs, emptyFrameCounters, recent, older, markerCount, finalPositions,
                       visible, lastRayCounts, previousFinalPositions, velocityValid,
                       earlierRayCounts, calibration, [&](const GenerateInputs& in) {
        for (int c = 0; c < calibration.cameraCount; ++c) {
            if (prepareCamera(in, c)) {
                fillMissingPredictions(recent, c, finalPositions, visible, in.recentWeights,
                                       markerCount, calibration);
            }
        }
    });
}

void generateAndMovePredictions(const GlobLists& globs, int* emptyFrameCounters,
                                PrevGlobLists& recent, PrevGlobLists& older, int markerCount,
                                const Point* finalPositions, const bool* visible,
                                const int* lastRayCounts, const Point* previousFinalPositions,
                                const bool* velocityValid, const int* earlierRayCounts,
                                const Dlt_t& calibration, const int* keepLabels,
                                WorkerPool* pool, int pooledEntries)
{
    // Widened before multiplying, so the product of cameras and markers cannot overflow int.
    pool = poolForWork(pool, static_cast<long long>(globs.count()) * markerCount, pooledEntries);
    withGenerateInputs(globs, emptyFrameCounters, recent, older, markerCount, finalPositions,
                       visible, lastRayCounts, previousFinalPositions, velocityValid,
                       earlierRayCounts, calibration, [&](const GenerateInputs& in) {
        runHomeWorkItems(pool, globs.count(),
                         [&](int, int c) { generateCamera(in, c, keepLabels); });
    });
}

void fillMissingPredictions(PrevGlobLists& lists, int c, const Point* positions,
                            const bool* valid, const float* weights, int markerCount,
                            const Dlt_t& calibration)
{
    PrevGlobEntry* entries = lists[c].entries;
    for (int m = 0; m < markerCount; ++m)
        fillEntry(entries[m], m, c, positions, valid, weights, calibration);
}

void updateCameraPredictions(PrevGlobLists& recent, const PrevGlobLists& older,
                             const GlobLists& globs, int cameraCount, const int* keepLabels)
{
    for (int c = 0; c < cameraCount; ++c) {
        // Without globs this frame a camera's recent entries keep the motion they had.
        if (globs[c].count > 0) updatePredictionMotion(recent[c], older[c], keepLabels);
    }
}

void updatePredictionMotion(PrevGlobList_s& recent, const PrevGlobList_s& older,
                            const int* keepLabels)
{
    // Bounded by the recent count alone; the older count is not consulted, so older entries up to
    // there must exist and show absence through marker id -1.
    for (int m = 0; m < recent.count; ++m)
        moveEntry(recent.entries[m], older.entries[m], m, keepLabels);
}

void buildMarkerPredictions(int referenceCount, const int* emptyFrameCounters,
                            PrevGlobLists& recent, PrevGlobLists& older, bool referenceRead,
                            int markerCount, bool* visible, bool* velocityValid,
                            bool* lastSolved, bool* solvedVelocityValid,
                            Point* solvedVelocities, const Dlt_t& calibration,
                            const Point* referencePositions)
{
    for (int m = 0; m < markerCount; ++m) {
        visible[m] = false;
        velocityValid[m] = false;
        lastSolved[m] = false;
        solvedVelocityValid[m] = false;
    }
    // Runs to referenceCount, not markerCount, so solvedVelocities needs room for that many
    // entries.
    for (int m = 0; m < referenceCount; ++m) solvedVelocities[m] = {0.0f, 0.0f, 0.0f};

    for (int c = 0; c < calibration.cameraCount; ++c) {
        // A dormant camera is left untouched here; prepareCamera rebuilds its lists when globs
        // return.
        if (!cameraInUse(emptyFrameCounters[c])) continue;
        for (int m = 0; m < markerCount; ++m) {
            if (referenceRead) {
                predictMarkerInCamera(recent, c, m, referencePositions, calibration);
            } else {
                recent[c].entries[m].markerId = -1;
            }
        }
        recent[c].count = markerCount;
        older[c].count = markerCount;
    }
    invalidatePredictionRange(older, 0, markerCount, emptyFrameCounters, calibration);
}

void invalidatePredictionRange(PrevGlobLists& lists, int first, int end,
                               const int* emptyFrameCounters, const Dlt_t& calibration)
{
    for (int c = 0; c < calibration.cameraCount; ++c) {
        if (!cameraInUse(emptyFrameCounters[c])) continue;
        for (int m = first; m < end; ++m) lists[c].entries[m].markerId = -1;
    }
}

void predictMarkerInCamera(PrevGlobLists& lists, int c, int m, const Point* positions,
                           const Dlt_t& calibration)
{
    PrevGlobEntry& e = lists[c].entries[m];
    project(calibration, c, positions[m], e.x, e.y);
    e.markerId = m;
    // The same value predictionWeight gives for a marker with no rays.
    e.weight = 2.5f;
}
