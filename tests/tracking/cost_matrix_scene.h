#pragma once

// A camera scene for the cost matrix tests: the synthetic rig's calibration, hand-placed or
// rig-imaged globs, prediction lists and the per-marker 3-D data, and a worker pool of plain
// threads that runs a stage body on every thread at once.

#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/cost_matrices.h"
#include "tracking/worker_pool.h"

#include <cmath>
#include <vector>

namespace cost_matrix_test {

using test_support::PlainThreadPool;

struct Scene
{
    explicit Scene(const test_support::SyntheticRigOptions& options)
        : rig(options), C(options.cameraCount), M(options.markerCount)
    {
        globs.resize(C);
        recent.resize(C);
        older.resize(C);
        matrices.resize(C);
        occlusions.resize(C);
        for (int c = 0; c < C; ++c) {
            globs[c].count = 0;
            occlusions[c].count = 0;
            for (PrevGlobLists* lists : {&recent, &older}) {
                (*lists)[c].count = M;
                for (int m = 0; m < M; ++m) (*lists)[c].entries[m] = {0, 0, -1, -1, 0, -1};
            }
        }
        predicted.assign(M, Point{0, 0, 0});
        has3D.assign(M, false);
        w.assign(M, 0.0f);
        v.assign(M, 0.0f);
        keepLabels.assign(M, 0);
        disabled.assign(C, false);
    }

    int addGlob(int c, float x, float y, int markerId = -1)
    {
        GlobList_t& list = globs[c];
        list.globs[list.count] = Glob_t{x, y, markerId, 0.0f, rig.pixelRay(c, x, y)};
        return list.count++;
    }
    // Recent entry of marker m in camera c (the older one stays absent).
    void predict(int c, int m, float x, float y, float weight = 0.0f, float motion = -1.0f)
    {
        recent[c].entries[m] = {x, y, m, weight > 0 ? -1.0f : 0.0f, weight, motion};
    }
    void predictOlder(int c, int m, float x, float y, float weight = 0.0f, float motion = -1.0f)
    {
        older[c].entries[m] = {x, y, m, weight > 0 ? -1.0f : 0.0f, weight, motion};
    }

    void build(WorkerPool* pool = nullptr)
    {
        const int records = (pool != nullptr ? pool->threadCount() : 0) + 1;
        if (scratch.count() < records) scratch.resize(records);
        createCostMatrices2(matrices, globs, recent, older, predicted.data(),
                            reinterpret_cast<const bool*>(has3D.data()), U, c, d, e, w.data(),
                            v.data(), occlusions, M, C, forbidden, spheres, rig.calibration(),
                            keepLabels.data(), disabled, scratch, pool);
    }

    // Column m of camera c: its glob rows in list order.
    std::vector<int> candidates(int camera, int m) const
    {
        std::vector<int> rows;
        const short* list = matrices[camera].col_valid_rows[m];
        for (int k = 0; list != nullptr && list[k] >= 0; ++k) rows.push_back(list[k]);
        return rows;
    }

    test_support::SyntheticRig rig;
    int C;
    int M;
    GlobLists globs;
    PrevGlobLists recent;
    PrevGlobLists older;
    CostMatrices matrices;
    Occlusions occlusions;
    ForbiddenPairList forbidden;
    VtDArray<ProbSphere> spheres;
    VtDArray<DefaultGlobQuery> scratch;
    VtDArray<bool> disabled;
    std::vector<Point> predicted;
    std::vector<char> has3D;  // read as bool
    std::vector<float> w;
    std::vector<float> v;
    std::vector<int> keepLabels;
    float U = 0.0f;
    float c = 20.0f;
    float d = 5.0f;
    float e = 10.0f;
};

// A rig frame (frame 2, unlabelled, with noise, dropouts and strays) with observed
// predictions from the two frames before it and 3-D predictions at the true positions for
// four markers in five; two problems.
inline Scene rigScene(int cameras, int markers)
{
    test_support::SyntheticRigOptions o = test_support::rigOptions(cameras, markers);
    o.pixelNoise = 0.5f;
    o.dropoutRate = 0.1f;
    o.spuriousGlobs = 10;
    o.labelGlobs = false;
    Scene s(o);
    const test_support::SyntheticFrame now = s.rig.frame(2);
    const test_support::SyntheticFrame before = s.rig.frame(1);
    const test_support::SyntheticFrame earlier = s.rig.frame(0);
    for (int c = 0; c < cameras; ++c) {
        s.globs[c] = now.globs[c];
        for (int m = 0; m < markers; ++m) {
            const int g1 = before.globOfMarker[c][m];
            const int g0 = earlier.globOfMarker[c][m];
            if (g1 >= 0) s.predict(c, m, before.globs[c].globs[g1].x, before.globs[c].globs[g1].y, 0, 1);
            if (g0 >= 0) s.predictOlder(c, m, earlier.globs[c].globs[g0].x, earlier.globs[c].globs[g0].y, 0, 1);
        }
    }
    s.U = 1.0f;
    for (int m = 0; m < markers; ++m) {
        s.has3D[m] = m % 5 != 0;
        s.predicted[m] = s.rig.markerPosition(m, 2);
        s.w[m] = 0.5f * std::log(6.28318530718f * 9.0f);
        s.v[m] = 1.0f / 18.0f;
    }
    s.spheres.resize(2);
    s.spheres[0] = {0, 0, 0, 0, 0, markers / 2};
    s.spheres[1] = {0, 0, 0, 0, markers / 2, markers};
    return s;
}

}  // namespace cost_matrix_test
