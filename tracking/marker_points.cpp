#include "tracking/marker_points.h"

#include "tracking/rays_to_point.h"

#include <algorithm>
#include <cstddef>

namespace {

// Slots first .. end - 1 as computeMarkerPoints gives them, the rays of the marker two ahead
// listed and fetched while the current one is solved. True when some error is above limit.
bool computeMarkerRange(MarkerResultTable& table, const Glob_t* const* rayTable, int first,
                        int end, float limit, const Dlt_t& calibration)
{
    const int cameraCount = calibration.cameraCount;
    // Rows without cells give zeros; a row longer than a list is left to the plain loop.
    if (cameraCount < 1 || cameraCount > kMaxRowRays)
        return computeMarkerPoints(rayTable + first * static_cast<std::ptrdiff_t>(cameraCount),
                                   table.points + first, table.rayRecords + first,
                                   table.rayCounts + first, table.errors + first, end - first,
                                   limit, calibration);
    constexpr int kAhead = 2;
    RowRays listed[kAhead + 1];
    const auto row = [&](int m) {
        return rayTable + static_cast<std::ptrdiff_t>(m) * cameraCount;
    };
    // Markers of more than one ray are solved from the list (a camera that labelled two globs
    // with the marker counts twice but has one cell); the others as markerPointFromCameraRays
    // has them.
    const auto rays = [&](int m) -> RowRays& { return listed[(m - first) % (kAhead + 1)]; };
    const auto list = [&](int m) {
        if (table.rayCounts[m] > 1) listRowRays(row(m), cameraCount, rays(m));
    };
    for (int m = first; m < std::min(end, first + kAhead); ++m) list(m);
    bool exceeded = false;
    for (int m = first; m < end; ++m) {
        if (m + kAhead < end) list(m + kAhead);
        float error;
        if (table.rayCounts[m] > 1) {
            std::fill(table.rayRecords[m], table.rayRecords[m] + 6, 0.0f);
            error = intersectRaysWithError(row(m), rays(m).cameras, rays(m).count,
                                           table.points[m], calibration);
        } else {
            error = markerPointFromCameraRays(row(m), table.rayCounts[m], table.points[m],
                                              table.rayRecords[m], calibration);
        }
        table.errors[m] = error;
        if (error > limit) exceeded = true;
    }
    return exceeded;
}

} // namespace

bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit, const Dlt_t& calibration)
{
    return computeMarkerRange(table, rayTable, 0, markerCount, limit, calibration);
}

bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit)
{
    return computeAllMarkerPoints(table, rayTable, markerCount, limit, trackerCalibration);
}

bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit, const Dlt_t& calibration,
                            WorkerPool* pool)
{
    long long rays = 0;
    for (int m = 0; m < markerCount; ++m) rays += std::max(0, table.rayCounts[m]);
    // Below some thousands of rays one thread is sooner.
    constexpr long long kPooledRays = 8000;
    pool = poolForWork(pool, rays, kPooledRays);
    if (pool == nullptr)
        return computeAllMarkerPoints(table, rayTable, markerCount, limit, calibration);
    constexpr int kBlockMarkers = 32;
    runHomeWorkItems(pool, (markerCount + kBlockMarkers - 1) / kBlockMarkers, [&](int, int block) {
        const int first = block * kBlockMarkers;
        computeMarkerRange(table, rayTable, first, std::min(markerCount, first + kBlockMarkers),
                           limit, calibration);
    });
    // A marker's error is above the limit exactly when the serial form would say so.
    for (int m = 0; m < markerCount; ++m)
        if (table.errors[m] > limit) return true;
    return false;
}

void setMarkerPointFromCameraRays(int m, const Glob_t* const* row, MarkerResultTable& table,
                                  const Dlt_t& calibration)
{
    table.errors[m] = markerPointFromCameraRays(row, table.rayCounts[m], table.points[m],
                                                table.rayRecords[m], calibration);
}

void setMarkerPointFromRayTable(int m, const Glob_t* const* rayTable, MarkerResultTable& table,
                                const Dlt_t& calibration)
{
    setMarkerPointFromCameraRays(m, rayTable + m * calibration.cameraCount, table, calibration);
}

void setMarkerPointFromRays(int m, const Glob_t* const* row, const int* cameras, int count,
                            MarkerResultTable& table, const Dlt_t& calibration)
{
    table.errors[m] = markerPointFromRays(row, cameras, count, table.points[m],
                                          table.rayRecords[m], calibration);
}

void setMarkerPointFromRaysGlobal(int m, const Glob_t* const* row, const int* cameras, int count)
{
    setMarkerPointFromRays(m, row, cameras, count, markerResultTable, trackerCalibration);
}

void setMarkerPointFromRayTableGlobal(int m, const Glob_t* const* rayTable)
{
    setMarkerPointFromRayTable(m, rayTable, markerResultTable, trackerCalibration);
}
