#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "tracking/marker_result_table.h"
#include "tracking/worker_pool.h"

// Marker points written into a marker result table: point, error and ray record of a slot
// from the marker's camera rays (tracking/rays_to_point.h); the slot's ray count is read,
// never written. Rays are marker rows (one cell per camera of calibration).

// Every marker 0 .. markerCount - 1 of the ray table at once. True when some marker's error
// is above limit. Allocation-free.
bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit, const Dlt_t& calibration);
// The same on trackerCalibration.
bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit);
// The same with blocks of markers spread over the pool (null: the caller does them all);
// each marker's slot is computed as above, so the table is the same at any thread count.
bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit, const Dlt_t& calibration,
                            WorkerPool* pool);

// Slot m from a marker row.
void setMarkerPointFromCameraRays(int m, const Glob_t* const* row, MarkerResultTable& table,
                                  const Dlt_t& calibration);
// Slot m from row m of a marker ray table.
void setMarkerPointFromRayTable(int m, const Glob_t* const* rayTable, MarkerResultTable& table,
                                const Dlt_t& calibration);
// Slot m from the count columns of row named by cameras.
void setMarkerPointFromRays(int m, const Glob_t* const* row, const int* cameras, int count,
                            MarkerResultTable& table, const Dlt_t& calibration);
// The same on markerResultTable and trackerCalibration.
void setMarkerPointFromRaysGlobal(int m, const Glob_t* const* row, const int* cameras,
                                  int count);
void setMarkerPointFromRayTableGlobal(int m, const Glob_t* const* rayTable);
