#pragma once

// An identification frame for the tests and benchmarks of the per-camera assignment steps:
// the synthetic rig's cameras, globs placed on rays towards chosen points or imaged from a
// rig frame, cost matrices whose candidate lists and costs the caller writes (or that come
// from image distances to the true projections), the row lists packed from them, and the
// marker ray table and result table built from the globs' labels.

#include "tests/support/identification_consistency.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/cost_matrices.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"
#include "tracking/row_candidate_lists.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class AssignmentFrameFixture
{
public:
    AssignmentFrameFixture(const SyntheticRigOptions& rigOptions, float reasonableCost,
                           float errorTolerance)
        : rig(rigOptions), C(rigOptions.cameraCount), M(rigOptions.markerCount), globs(C),
          costs(C), table(static_cast<std::size_t>(C) * M, nullptr),
          results(std::make_unique<MarkerResultTable>()), keep(M, 0), candidates(C)
    {
        clear();
        rowLists.reserve(C);
        frame.globs = &globs;
        frame.costs = &costs;
        frame.rayTable = table.data();
        frame.results = results.get();
        frame.calibration = &rig.calibration();
        frame.rowLists = &rowLists;
        frame.keepLabels = keep.data();
        frame.markerCount = M;
        frame.cameraCount = C;
        frame.reasonableCost = reasonableCost;
        frame.errorTolerance = errorTolerance;
    }
    // A hand frame of markerCount markers in cameraCount rig cameras.
    AssignmentFrameFixture(int markerCount, int cameraCount, float reasonableCost,
                           float errorTolerance)
        : AssignmentFrameFixture(handRig(markerCount, cameraCount), reasonableCost,
                                 errorTolerance)
    {
    }

    // No globs, no candidates.
    void clear()
    {
        for (int c = 0; c < C; ++c) {
            globs[c].count = 0;
            candidates[c].clear();
        }
    }

    // A glob of camera c on the ray towards target, labelled label; returns its slot.
    int addGlob(int c, const Point& target, int label = -1)
    {
        const VtPoint& o = rig.calibration().position[c];
        Point d{target.x - o.x, target.y - o.y, target.z - o.z};
        d.scale(1.0f / std::sqrt(pointDot(d, d)));
        const int slot = globs[c].count++;
        globs[c].globs[slot] = Glob_t{256.0f, 256.0f, label, 0.0f, d};
        return slot;
    }
    // Glob slot of camera c is a candidate of marker m at cost.
    void candidate(int c, int slot, int m, float cost) { candidates[c].push_back({m, slot, cost}); }
    // A glob labelled m that is m's candidate at cost; returns its slot.
    int addRay(int m, int c, const Point& target, float cost)
    {
        const int slot = addGlob(c, target, m);
        candidate(c, slot, m, cost);
        return slot;
    }

    // Rig frame frameIndex with its true labels; every glob is a candidate of each marker
    // whose true projection lies within radius pixels, at cost 1 + distance.
    void loadRigFrame(int frameIndex, float radius)
    {
        rig.generate(frameIndex, truth);
        clear();
        for (int c = 0; c < C; ++c) {
            globs[c] = truth.globs[c];
            for (int m = 0; m < M; ++m) {
                float x, y;
                const Point& p = truth.truePoints[m];
                rig.calibration().projectPoint(VtPoint{p.x, p.y, p.z}, c, x, y);
                for (int g = 0; g < globs[c].count; ++g) {
                    const float d = std::hypot(globs[c].globs[g].x - x, globs[c].globs[g].y - y);
                    if (d < radius) candidate(c, g, m, 1.0f + d);
                }
            }
        }
    }
    // Exchanges the labels of markers a's and b's globs in camera c (both must be seen).
    void swapLabels(int c, int a, int b)
    {
        const int ga = truth.globOfMarker[c][a], gb = truth.globOfMarker[c][b];
        std::swap(globs[c].globs[ga].markerId, globs[c].globs[gb].markerId);
    }
    // The globs whose label differs from the rig's truth (-1 for spurious globs).
    int wrongLabels() const
    {
        int wrong = 0;
        for (int c = 0; c < C; ++c)
            for (int g = 0; g < globs[c].count; ++g)
                wrong += globs[c].globs[g].markerId != truth.trueLabels[c][g] ? 1 : 0;
        return wrong;
    }

    // Matrices and row lists from the candidates, then the ray table and the points from the
    // labels.
    void build()
    {
        for (int c = 0; c < C; ++c) {
            CostMatrix_t& matrix = costs[c];
            matrix.size = globs[c].count > 0 ? M : 0;
            matrix.row_count = globs[c].count;
            matrix.reserveCells();
            std::vector<Candidate>& list = candidates[c];
            std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
                return a.marker != b.marker ? a.marker < b.marker : a.slot < b.slot;
            });
            short* area = matrix.indexArea.data();
            int at = 0;
            std::size_t next = 0;
            for (int m = 0; m < matrix.size; ++m) {
                matrix.col_valid_rows[m] = area + at;
                int listed = 0;
                for (; next < list.size() && list[next].marker == m; ++next) {
                    if (listed++ >= kMaxMarkerCandidates) continue;
                    area[at++] = static_cast<short>(list[next].slot);
                    matrix.value(list[next].slot, m) = list[next].cost;
                }
                area[at++] = -1;
            }
            packRowCandidateLists(rowLists, c, matrix);
        }
        rebuildTable();
    }
    void rebuildTable()
    {
        buildMarkerRayTable(globs, table.data(), results->rayCounts, M, C);
        computeAllMarkerPoints(*results, table.data(), M, 0.0f, rig.calibration());
    }

    std::string inconsistency() const
    {
        return identificationInconsistency(globs, table.data(), *results, M, rig.calibration());
    }
    bool hasRay(int m, int c) const { return table[static_cast<std::size_t>(m) * C + c] != nullptr; }
    int rays(int m) const { return results->rayCounts[m]; }
    float e2() const { return frame.errorTolerance * frame.errorTolerance; }
    const Dlt_t& calibration() const { return rig.calibration(); }

    SyntheticRig rig;
    int C;
    int M;
    GlobLists globs;
    CostMatrices costs;
    RowCandidateLists rowLists;
    std::vector<const Glob_t*> table;
    std::unique_ptr<MarkerResultTable> results;
    std::vector<int> keep;
    GlobAssignmentFrame frame;
    SyntheticFrame truth;

private:
    struct Candidate
    {
        int marker;
        int slot;
        float cost;
    };
    static SyntheticRigOptions handRig(int markers, int cameras)
    {
        return rigOptions(cameras, markers);
    }

    std::vector<std::vector<Candidate>> candidates;
};

} // namespace test_support
