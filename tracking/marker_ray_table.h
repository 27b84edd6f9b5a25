#pragma once

#include "capture/glob.h"
#include "tracking/worker_pool.h"

// The marker ray table: one glob pointer per marker and camera, rows of cameraCount cells
// marker after marker; cell (m, c) is the glob of camera c assigned to marker m, or null.
// The caller owns the table (at least markerCount x cameraCount cells) and the ray counts.

// Clears the rows and ray counts of markers 0 .. markerCount - 1, then enters every glob
// whose marker id lies in 0 .. markerCount - 1 into its cell and counts it. A later glob of
// the same camera with the same id replaces the cell but still counts. Ids outside the range
// are left out.
void buildMarkerRayTable(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                         int markerCount, int cameraCount);

// The same table and ray counts, with the cameras in blocks of kRayTableBlockCameras (a row's
// cells of one block fill one cache line when cameraCount is a multiple of it and the table
// is 64-byte aligned) shared over the pool's threads (null: the caller does all) when the
// table is large enough. blockRayCounts holds each block's counts; it grows to
// blocks x markerCount and never shrinks.
constexpr int kRayTableBlockCameras = 8;
void buildMarkerRayTable(const GlobLists& globs, const Glob_t** rayTable, int* rayCounts,
                         int markerCount, int cameraCount, WorkerPool* pool,
                         VtDArray<int>& blockRayCounts);

// For every camera but excludedCamera, the first glob labelled markerId (null where none);
// result holds cameraCount pointers. Returns how many were found.
int findMarkerGlobs(const Glob_t** result, const GlobLists& globs, int markerId,
                    int excludedCamera, int cameraCount);
