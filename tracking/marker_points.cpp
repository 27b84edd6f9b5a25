#include "tracking/marker_points.h"

#include "tracking/rays_to_point.h"

#include <algorithm>

bool computeAllMarkerPoints(MarkerResultTable& table, const Glob_t* const* rayTable,
                            int markerCount, float limit, const Dlt_t& calibration)
{
    return computeMarkerPoints(rayTable, table.points, table.rayRecords, table.rayCounts,
                               table.errors, markerCount, limit, calibration);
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
    const std::ptrdiff_t stride = calibration.cameraCount;
    runHomeWorkItems(pool, (markerCount + kBlockMarkers - 1) / kBlockMarkers, [&](int, int block) {
        const int first = block * kBlockMarkers;
        const int count = std::min(kBlockMarkers, markerCount - first);
        computeMarkerPoints(rayTable + first * stride, table.points + first,
                            table.rayRecords + first, table.rayCounts + first,
                            table.errors + first, count, limit, calibration);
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
