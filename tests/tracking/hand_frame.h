#pragma once

// A hand-made identification frame for the tests of the steps after the per-camera
// assignment: the synthetic rig's cameras, globs imaged from chosen points, cost matrices
// whose candidate lists and costs the test writes, the row lists packed from them, and the
// marker ray table and result table built from the globs' labels.

#include "tests/support/synthetic_rig.h"
#include "tracking/cost_matrices.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/marker_result_table.h"
#include "tracking/row_candidate_lists.h"

#include <memory>
#include <utility>
#include <vector>

namespace hand_frame {

using test_support::rigOptions;

struct HandFrame
{
    HandFrame(int cameras, int markers)
        : rig(rigOptions(cameras, markers)), C(cameras), M(markers), globs(cameras),
          matrices(cameras), rayTable(size_t(cameras) * markers, nullptr),
          table(std::make_unique<MarkerResultTable>())
    {
        for (int c = 0; c < C; ++c) globs[c].count = 0;
        rowLists.reserve(C);
        predicted.assign(M, Point{0, 0, 0});
        has3D.assign(M, 0);
        variances.assign(M, 1.0f);
        keepLabels.assign(M, 0);
        nll.assign(M, -5.0f);
        columns.resize(C);
    }

    const Dlt_t& calibration() const { return rig.calibration(); }

    // A glob of camera c imaging point p (moved by (dx, dy) pixels), labelled markerId.
    int addGlob(int c, const Point& p, int markerId, float dx = 0.0f, float dy = 0.0f)
    {
        float x, y;
        calibration().projectPoint(toVtPoint(p), c, x, y);
        x += dx;
        y += dy;
        GlobList_t& list = globs[c];
        list.globs[list.count] = Glob_t{x, y, markerId, 0.0f, rig.pixelRay(c, x, y)};
        return list.count++;
    }
    // Candidate g of marker m in camera c with its cost (lists in the order given).
    void candidate(int c, int m, int g, float cost) { columns[c].push_back({m, {g, cost}}); }

    // Matrices and row lists from the candidates, then the ray table and points from the
    // labels (limit: the combine limit of computeAllMarkerPoints).
    void build(float limit = 1.0f)
    {
        for (int c = 0; c < C; ++c) {
            CostMatrix_t& matrix = matrices[c];
            matrix.size = globs[c].count > 0 ? M : 0;
            matrix.row_count = globs[c].count;
            matrix.reserveCells();
            short* area = matrix.indexArea.data();
            int at = 0;
            for (int m = 0; m < matrix.size; ++m) {
                matrix.col_valid_rows[m] = area + at;
                for (const auto& [marker, entry] : columns[c]) {
                    if (marker != m) continue;
                    area[at++] = short(entry.first);
                    matrix.value(entry.first, m) = entry.second;
                }
                area[at++] = -1;
            }
            packRowCandidateLists(rowLists, c, matrix);
        }
        rebuildTable(limit);
    }
    void rebuildTable(float limit = 1.0f)
    {
        buildMarkerRayTable(globs, rayTable.data(), table->rayCounts, M, C);
        computeAllMarkerPoints(*table, rayTable.data(), M, limit, calibration());
    }

    const Glob_t** row(int m) { return rayTable.data() + size_t(m) * C; }
    int rays(int m) const { return table->rayCounts[m]; }
    const bool* has3DFlags() const { return reinterpret_cast<const bool*>(has3D.data()); }

    test_support::SyntheticRig rig;
    int C;
    int M;
    GlobLists globs;
    CostMatrices matrices;
    RowCandidateLists rowLists;
    std::vector<const Glob_t*> rayTable;
    std::unique_ptr<MarkerResultTable> table;
    std::vector<Point> predicted;
    std::vector<char> has3D;  // read as bool
    std::vector<float> variances;
    std::vector<int> keepLabels;
    std::vector<float> nll;
    std::vector<std::vector<std::pair<int, std::pair<int, float>>>> columns;
};

}  // namespace hand_frame
