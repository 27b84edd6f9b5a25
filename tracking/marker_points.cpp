#include "tracking/marker_points.h"

#include "tracking/rays_to_point.h"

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
