#pragma once

// A scene for the Identify stage: the synthetic rig's frames with predictions at the true
// positions (3-D and, in every camera, 2-D entries of this and the last frame), and every
// record identifyGlobs reads or writes, owned here.

#include "tests/support/synthetic_rig.h"
#include "tests/support/test_frame_context.h"
#include "tracking/identify_stage.h"

#include <memory>

namespace identify_test {

struct Scene
{
    explicit Scene(const test_support::SyntheticRigOptions& options)
        : rig(options), C(options.cameraCount), M(options.markerCount),
          table(std::make_unique<MarkerResultTable>()),
          motion(std::make_unique<MarkerMotionState>())
    {
        recent.resize(C);
        older.resize(C);
        occlusions.resize(C);
        for (int c = 0; c < C; ++c) {
            occlusions[c].count = 0;
            recent[c].count = M;
            older[c].count = M;
        }
        rayTable.assign(static_cast<std::size_t>(M) * C, nullptr);
        predicted.assign(M, Point{0, 0, 0});
        has3D.assign(M, true);
        variances.assign(M, 4.0f);
        keepLabels.assign(M, 0);
        disabled.assign(C, false);
        references.assign(M, Point{0, 0, 0});
        for (int m = 0; m < M; ++m) references[m] = rig.markerPosition(m, 0);
        ranges.resize(1);
        ranges[0] = MarkerRange{0, M};
        stats.cameraBytes.assign(C, 0);

        run.markerCount = M;
        run.predictionWeight = 1.0f;
        run.errorTolerance = 5.0f;
    }

    // Takes frame frameIndex of the rig, labels cleared, with predictions at the truth.
    void takeFrame(int frameIndex)
    {
        rig.generate(frameIndex, frame);
        globs = frame.globs;
        for (int c = 0; c < C; ++c) {
            for (int g = 0; g < globs[c].count; ++g) globs[c].globs[g].markerId = -1;
        }
        for (int m = 0; m < M; ++m) predicted[m] = rig.markerPosition(m, frameIndex);
        predictIn(recent, frameIndex);
        predictIn(older, frameIndex - 1);
    }
    void predictIn(PrevGlobLists& lists, int frameIndex)
    {
        for (int c = 0; c < C; ++c) {
            for (int m = 0; m < M; ++m) {
                float x = 0.0f;
                float y = 0.0f;
                rig.calibration().projectPoint(toVtPoint(rig.markerPosition(m, frameIndex)), c,
                                               x, y);
                lists[c].entries[m] = {x, y, m, 0.0f, 0.0f, 0.5f};
            }
        }
    }

    // The run values' pointers into this scene (set on every call: a scene may have moved).
    void bindRun()
    {
        run.calibration = &rig.calibration();
        run.rayTable = rayTable.data();
        run.results = table.get();
        run.recent = &recent;
        run.older = &older;
        run.predicted = predicted.data();
        run.has3D = has3D.data();
        run.forbidden = &forbidden;
        run.problemRanges = &ranges;
        run.referencePositions = references.data();
        run.constraints = &constraints;
        run.motion = motion.get();
        run.rayCounts = &rayCounts;
        run.frame = &context;
    }

    void identify(WorkerPool* pool = nullptr, bool referenceRead = false)
    {
        bindRun();
        identifyGlobs(globs, pool, stats, variances.data(), matrices, occlusions, disabled,
                      keepLabels.data(), referenceRead, run, stage);
    }

    // Globs of the rig frame whose label differs from the truth (spurious globs count when
    // labelled).
    int wrongLabels() const
    {
        int wrong = 0;
        for (int c = 0; c < C; ++c) {
            for (int g = 0; g < globs[c].count; ++g) {
                if (globs[c].globs[g].markerId != frame.trueLabels[c][g]) ++wrong;
            }
        }
        return wrong;
    }

    test_support::SyntheticRig rig;
    int C;
    int M;
    test_support::SyntheticFrame frame;
    GlobLists globs;
    CostMatrices matrices;
    PrevGlobLists recent;
    PrevGlobLists older;
    Occlusions occlusions;
    VtDArray<const Glob_t*> rayTable;
    std::unique_ptr<MarkerResultTable> table;
    std::unique_ptr<MarkerMotionState> motion;
    VtDArray<Point> predicted;
    VtDArray<bool> has3D;
    VtDArray<float> variances;
    VtDArray<int> keepLabels;
    VtDArray<bool> disabled;
    VtDArray<Point> references;
    VtDArray<MarkerRange> ranges;
    ForbiddenPairList forbidden;
    TrackerConstraints constraints;
    MarkerStatistics stats;
    VtDArray<int> rayCounts;
    IdentifyRunValues run;
    test_support::TestFrameContext context;  // the frame's values; a settled run by default
    IdentifyStage stage;
};

using test_support::rigOptions;

}  // namespace identify_test
