#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "tracking/identification_state.h"
#include "tracking/worker_pool.h"

// The per-camera prediction lists: the "Generate" stage that fills them from 3-D positions
// before identification, their image motion, and the seeding from reference positions. All
// of it runs on the caller's thread (the combined Generate sweep may share its cameras with
// a pool), allocates nothing and keeps no state of its own.
//
// Per-marker arrays hold at least markerCount entries; per-camera arrays (empty-frame
// counters, lists) one per camera of the calibration.

// The Generate stage. Per camera with globs this frame: a camera that was dormant gets both
// lists reset and its older list filled from the previous final positions of markers with a
// valid velocity; its empty-frame counter becomes 0. Per camera without globs the counter
// grows, and at 3 both lists' counts become 0. Then every camera in use with a non-empty
// recent list gets its absent entries projected from the final positions of visible markers.
// Projection weights come from ray counts: above 1 gives 0.625, 1 gives 1.25, else 2.5 (last
// ray counts for the recent lists, earlier ray counts for the older lists).
void generatePredictions(const GlobLists& globs, int* emptyFrameCounters, PrevGlobLists& recent,
                         PrevGlobLists& older, int markerCount, const Point* finalPositions,
                         const bool* visible, const int* lastRayCounts,
                         const Point* previousFinalPositions, const bool* velocityValid,
                         const int* earlierRayCounts, const Dlt_t& calibration);

// generatePredictions and then updateCameraPredictions (keepLabels per marker), camera by
// camera in one sweep over each camera's lists; the lists are the same. With a pool, the
// cameras go to it from pooledEntries prediction entries (cameras x markers) on: each
// camera's sweep writes only its own lists and empty-frame counter, so the lists are the
// same whichever thread sweeps which camera.
constexpr int kPooledGenerateEntries = 8192;
void generateAndMovePredictions(const GlobLists& globs, int* emptyFrameCounters,
                                PrevGlobLists& recent, PrevGlobLists& older, int markerCount,
                                const Point* finalPositions, const bool* visible,
                                const int* lastRayCounts, const Point* previousFinalPositions,
                                const bool* velocityValid, const int* earlierRayCounts,
                                const Dlt_t& calibration, const int* keepLabels,
                                WorkerPool* pool = nullptr,
                                int pooledEntries = kPooledGenerateEntries);

// Motion of every camera with globs this frame (updatePredictionMotion on its recent list).
void updateCameraPredictions(PrevGlobLists& recent, const PrevGlobLists& older,
                             const GlobLists& globs, int cameraCount, const int* keepLabels);

// Seeds predictions from reference positions: clears the visible, velocity-valid, last-solved
// and solved-velocity-valid flags of the markerCount markers, zeroes the solved velocities of
// the referenceCount reference markers; per camera in use, entry m of the recent list is the
// projected reference position (absent when no reference was read), count markerCount, and
// the older list gets count markerCount with every entry absent.
void buildMarkerPredictions(int referenceCount, const int* emptyFrameCounters,
                            PrevGlobLists& recent, PrevGlobLists& older, bool referenceRead,
                            int markerCount, bool* visible, bool* velocityValid,
                            bool* lastSolved, bool* solvedVelocityValid,
                            Point* solvedVelocities, const Dlt_t& calibration,
                            const Point* referencePositions);

// --- Steps ---

// Projection weight of a marker seen by rayCount cameras.
inline float predictionWeight(int rayCount)
{
    return rayCount > 1 ? 0.625f : rayCount == 1 ? 1.25f : 2.5f;
}

// Every entry of camera c whose marker id is -1 and whose valid flag is set becomes the
// projected position {x, y, m, -1, weights[m], -1}; a point in the camera's own plane (or
// with a denominator that is not a number) projects to (-1, -1).
void fillMissingPredictions(PrevGlobLists& lists, int c, const Point* positions,
                            const bool* valid, const float* weights, int markerCount,
                            const Dlt_t& calibration);

// For every marker below recent.count whose keep-labels flag is 0 and whose older entry has a
// marker id: motion = image distance between the two entries, 512 when above 512.
void updatePredictionMotion(PrevGlobList_s& recent, const PrevGlobList_s& older,
                            const int* keepLabels);

// Marks entries first .. end - 1 absent in the list of every camera in use.
void invalidatePredictionRange(PrevGlobLists& lists, int first, int end,
                               const int* emptyFrameCounters, const Dlt_t& calibration);

// Entry m of camera c becomes position m projected, marker id m, weight 2.5 (the other words
// stay).
void predictMarkerInCamera(PrevGlobLists& lists, int c, int m, const Point* positions,
                           const Dlt_t& calibration);

