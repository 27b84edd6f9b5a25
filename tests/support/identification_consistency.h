#pragma once

// The consistency check of the identification records: every glob's marker id, the marker
// ray table's cells, the markers' ray counts and their result slots agree with each other.

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "tracking/marker_result_table.h"
#include "tracking/rays_to_point.h"

#include <cmath>
#include <sstream>
#include <string>

namespace test_support {

// Empty when consistent, else the first disagreement found:
// - a glob labelled m sits in cell (m, its camera), and every cell's glob is labelled m;
// - m's ray count is the number of its cells;
// - m's result slot is what its rays give: point and error (within tolerance) above one ray,
//   the ray record of its one ray, zeros without rays.
inline std::string identificationInconsistency(const GlobLists& globs,
                                               const Glob_t* const* rayTable,
                                               const MarkerResultTable& results,
                                               int markerCount, const Dlt_t& calibration,
                                               float tolerance = 1e-3f)
{
    const int C = calibration.cameraCount;
    std::ostringstream out;
    for (int c = 0; c < C; ++c) {
        for (int g = 0; g < globs[c].count; ++g) {
            const int m = globs[c].globs[g].markerId;
            if (m < 0) continue;
            if (m >= markerCount || rayTable[m * C + c] != &globs[c].globs[g]) {
                out << "glob " << g << " of camera " << c << " labelled " << m
                    << " is not in its cell";
                return out.str();
            }
        }
    }
    for (int m = 0; m < markerCount; ++m) {
        const Glob_t* const* row = rayTable + m * C;
        int cells = 0;
        for (int c = 0; c < C; ++c) {
            if (row[c] == nullptr) continue;
            ++cells;
            if (row[c]->markerId != m) {
                out << "cell (" << m << ", " << c << ") holds a glob labelled " << row[c]->markerId;
                return out.str();
            }
        }
        if (cells != results.rayCounts[m]) {
            out << "marker " << m << " counts " << results.rayCounts[m] << " rays but has " << cells;
            return out.str();
        }
        Point p;
        float record[6];
        const float error = markerPointFromCameraRays(row, cells, p, record, calibration);
        const Point& q = results.points[m];
        bool same = std::fabs(error - results.errors[m]) <= tolerance * (1.0f + error) &&
                    std::fabs(p.x - q.x) <= tolerance * (1.0f + std::fabs(p.x)) &&
                    std::fabs(p.y - q.y) <= tolerance * (1.0f + std::fabs(p.y)) &&
                    std::fabs(p.z - q.z) <= tolerance * (1.0f + std::fabs(p.z));
        for (int k = 0; k < 6; ++k) same = same && std::fabs(record[k] - results.rayRecords[m][k]) <= tolerance;
        if (!same) {
            out << "result slot of marker " << m << " does not match its " << cells << " rays";
            return out.str();
        }
    }
    return std::string();
}

} // namespace test_support
