#include "tracking/predictions.h"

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
    list.count = markerCount;
    for (int m = 0; m < markerCount; ++m) list.entries[m].markerId = -1;
}

}  // namespace

void generatePredictions(const GlobLists& globs, int* emptyFrameCounters, PrevGlobLists& recent,
                         PrevGlobLists& older, int markerCount, const Point* finalPositions,
                         const bool* visible, const int* lastRayCounts,
                         const Point* previousFinalPositions, const bool* velocityValid,
                         const int* earlierRayCounts, const Dlt_t& calibration)
{
    // Stack scratch: the weights live for this call only.
    float recentWeights[kMaxMarkers];
    float olderWeights[kMaxMarkers];
    for (int m = 0; m < markerCount; ++m) {
        recentWeights[m] = predictionWeight(lastRayCounts[m]);
        olderWeights[m] = predictionWeight(earlierRayCounts[m]);
    }

    for (int c = 0; c < calibration.cameraCount; ++c) {
        int& empty = emptyFrameCounters[c];
        if (globs[c].count > 0) {
            if (!cameraInUse(empty)) {
                // Back from a dormant period: both lists start again from 3-D positions.
                resetList(recent[c], markerCount);
                resetList(older[c], markerCount);
                fillMissingPredictions(older, c, previousFinalPositions, velocityValid,
                                       olderWeights, markerCount, calibration);
            }
            empty = 0;
        } else {
            ++empty;
            if (empty == kDormantEmptyFrames) {
                recent[c].count = 0;
                older[c].count = 0;
            }
            if (!cameraInUse(empty)) continue;
        }
        if (recent[c].count != 0) {
            fillMissingPredictions(recent, c, finalPositions, visible, recentWeights,
                                   markerCount, calibration);
        }
    }
}

void fillMissingPredictions(PrevGlobLists& lists, int c, const Point* positions,
                            const bool* valid, const float* weights, int markerCount,
                            const Dlt_t& calibration)
{
    PrevGlobEntry* entries = lists[c].entries;
    for (int m = 0; m < markerCount; ++m) {
        PrevGlobEntry& e = entries[m];
        if (e.markerId != -1 || !valid[m]) continue;
        project(calibration, c, positions[m], e.x, e.y);
        e.markerId = m;
        e.rayError = -1.0f;
        e.weight = weights[m];
        e.motion = -1.0f;
    }
}

void updateCameraPredictions(PrevGlobLists& recent, const PrevGlobLists& older,
                             const GlobLists& globs, int cameraCount, const int* keepLabels)
{
    for (int c = 0; c < cameraCount; ++c) {
        if (globs[c].count > 0) updatePredictionMotion(recent[c], older[c], keepLabels);
    }
}

void updatePredictionMotion(PrevGlobList_s& recent, const PrevGlobList_s& older,
                            const int* keepLabels)
{
    for (int m = 0; m < recent.count; ++m) {
        if (keepLabels[m] != 0 || older.entries[m].markerId == -1) continue;
        PrevGlobEntry& e = recent.entries[m];
        const float dx = e.x - older.entries[m].x;
        const float dy = e.y - older.entries[m].y;
        const float d2 = dx * dx + dy * dy;
        e.motion = d2 > kMaxMotion * kMaxMotion ? kMaxMotion : std::sqrt(d2);
    }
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
    for (int m = 0; m < referenceCount; ++m) solvedVelocities[m] = {0.0f, 0.0f, 0.0f};

    for (int c = 0; c < calibration.cameraCount; ++c) {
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
    e.weight = 2.5f;
}
