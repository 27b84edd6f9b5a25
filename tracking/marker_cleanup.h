#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "toolkit/array.h"
#include "tracking/distance_constraints.h"
#include "tracking/identification_state.h"
#include "tracking/marker_result_table.h"

// Clean-up steps of the Identify stage that take globs away from markers whose assignment
// contradicts what else is known: markers that break their distance constraints lose all
// their globs, and markers seen by too few cameras keep only the rays that a tracked 2-D
// prediction supports. Both change the glob lists' marker ids, the marker ray table (rows of
// calibration.cameraCount cells) and the result table together. Main thread;
// allocation-free.

// While scoreConstraintViolationsFromCosts (with the 3-D deassign costs, keep-labels markers
// excluded) flags markers, every flagged marker loses all its globs and its slot is cleared
// (ray count, error, point and ray record 0). Stops when a pass flags nothing (the top
// scorer keeps its labels) or after maxPasses passes, the latter with a one-line warning.
// True when some marker was dropped.
bool dropConstraintViolators(const Glob_t** rayTable, const float* costs, int cameraCount,
                             MarkerResultTable& table, const int* keepLabels, GlobLists& globs,
                             const TrackerConstraints& constraints, int markerCount,
                             int maxPasses = kMaxMarkers);

// Every marker without keep-labels seen by 0 < n < minVisibility cameras loses, in every
// camera not tracking-disabled, the glob whose camera has no tracked 2-D prediction of it (no
// entry, or a projected one: weight above 0), or every glob when n < minKeepVisibility; its
// point is then recomputed from its row. disabled may hold fewer entries than cameras (the
// rest are enabled).
void releaseUnsupportedMarkerRays(const Dlt_t& calibration, int markerCount,
                                  const int* keepLabels, const VtDArray<bool>& disabled,
                                  const Glob_t** rayTable, MarkerResultTable& table,
                                  const PrevGlobLists& recent, int minVisibility,
                                  int minKeepVisibility, GlobLists& globs);

// --- Steps ---

// Unassigns the glob of cell (m, c) and clears the cell; the ray count is not touched.
void releaseCell(const Glob_t** rayTable, int m, int c, int cameraCount, GlobLists& globs);
// Clears slot m of the table: ray count, error, point and ray record 0.
void clearMarkerSlot(MarkerResultTable& table, int m);
