#include "tracking/identify_stage.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/plain_thread_pool.h"
#include "tests/support/test_services.h"
#include "tests/tracking/cost_matrix_scene.h"
#include "tests/tracking/identify_scene.h"
#include "tracking/marker_points.h"
#include "tracking/marker_ray_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using identify_test::Scene;

Scene settledScene(int frameIndex)
{
    test_support::SyntheticRigOptions o = identify_test::rigOptions(8, 12);
    o.pixelNoise = 0.2f;
    o.spuriousGlobs = 1;
    Scene s(o);
    s.takeFrame(frameIndex);
    return s;
}

TEST(IdentifyStage, RunsThePipelineOnlyWhenTheCamerasDisagreeAndNoSkipCountdownRuns)
{
    struct Case
    {
        const char* name;
        float errorTolerance;
        int solveHoldFrames;
        bool pipeline;
    };
    const Case cases[] = {
        {"consistent frame skips the pipeline", 5.0f, 0, false},
        {"rays that miss each other run it", 1e-4f, 0, true},
        {"the skip countdown holds it", 1e-4f, 3, false},
    };
    for (const Case& c : cases) {
        Scene s = settledScene(5);
        s.context.ownCountdowns.solveHold = c.solveHoldFrames;
        s.run.errorTolerance = c.errorTolerance;
        s.identify();
        EXPECT_EQ(s.stage.summary().pipelineRan, c.pipeline) << c.name;
        if (!c.pipeline && c.solveHoldFrames == 0) {
            EXPECT_EQ(s.wrongLabels(), 0) << c.name;
            for (int m = 0; m < s.M; ++m) EXPECT_EQ(s.rayCounts[m], s.C) << c.name << m;
        }
    }
}

TEST(IdentifyStage, ReassignsIn3DOnlyAroundAReinitialisationAndNeverWithAGlobIdMapping)
{
    struct Case
    {
        const char* name;
        bool referenceRead;
        bool mapping;
        bool countdown;
        int rerefFrame;
        bool reassigned;
    };
    const Case cases[] = {
        {"countdown with references", true, false, true, -1, true},
        {"countdown with a glob id mapping", true, true, true, -1, false},
        {"countdown without references", false, false, true, -1, false},
        {"settled run on the reref frame", true, false, false, 100, true},
        {"settled run on another frame", true, false, false, 7, false},
        {"glob id mapping on the reref frame", true, true, false, 100, false},
    };
    for (const Case& c : cases) {
        Scene s = settledScene(0);
        s.context.ownCountdowns.reinit = c.countdown ? 1 : 0;
        s.context.frameCounter = 100;
        s.run.globIdMapping = c.mapping;
        s.run.rerefFrame = c.rerefFrame;
        s.identify(nullptr, c.referenceRead);
        EXPECT_EQ(s.stage.summary().reassigned3D, c.reassigned) << c.name;
        EXPECT_FALSE(s.stage.summary().relabelled) << c.name;
        EXPECT_EQ(s.wrongLabels(), 0) << c.name;
    }
}

// Identification reports its ray table current, and it is: every cell and ray count as a
// build from the ids it left gives, after the steps that move rays (the pipeline, 3-D
// deassign with predictions off the truth, the release of rays below the visibility, Combine
// and Reassign 3D around a re-initialisation), serial and pooled.
TEST(IdentifyStage, LeavesTheRayTableAndRayCountsAsABuildFromItsIdsGives)
{
    struct Case
    {
        const char* name;
        float errorTolerance;
        Point predictionShift;
        int minVisibility;
        bool reinit;
        Point referenceShift;
        bool pipeline;
    };
    const Case cases[] = {
        {"settled frame", 5.0f, {0, 0, 0}, 2, false, {0, 0, 0}, false},
        {"rays that miss each other", 1e-4f, {0, 0, 0}, 2, false, {0, 0, 0}, true},
        {"predictions off the truth", 0.05f, {3, -2, 1}, 2, false, {0, 0, 0}, true},
        {"rays below the visibility released", 1e-2f, {0, 0, 0}, 7, false, {0, 0, 0}, true},
        {"combine and reassign 3D", 5.0f, {0, 0, 0}, 2, true, {0, 0, 0}, false},
        {"reassign 3D against moved references", 0.5f, {3, 0, 0}, 2, true, {40, 0, 0}, true},
    };
    for (const Case& c : cases) {
        for (int threads : {0, 4}) {
            Scene s = settledScene(5);
            s.run.errorTolerance = c.errorTolerance;
            s.run.minVisibility = c.minVisibility;
            s.context.ownCountdowns.reinit = c.reinit ? 1 : 0;
            const auto shift = [](Point& p, const Point& d) {
                p = Point{p.x + d.x, p.y + d.y, p.z + d.z};
            };
            for (Point& p : s.predicted) shift(p, c.predictionShift);
            for (Point& p : s.references) shift(p, c.referenceShift);
            // Stale cells and counts where the pass's build has to clear them.
            for (const Glob_t*& cell : s.rayTable) cell = &s.globs[0].globs[0];
            for (int m = 0; m < s.M; ++m) s.table->rayCounts[m] = 99;
            std::unique_ptr<test_support::PlainThreadPool> pool;
            if (threads > 0) pool = std::make_unique<test_support::PlainThreadPool>(threads);
            s.identify(pool.get(), c.reinit);
            const std::string name = std::string(c.name) + ", " + std::to_string(threads);
            EXPECT_TRUE(s.stage.summary().rayTableCurrent) << name;
            EXPECT_EQ(s.stage.summary().pipelineRan, c.pipeline) << name;
            EXPECT_EQ(s.stage.summary().reassigned3D, c.reinit) << name;
            std::vector<const Glob_t*> cells(s.rayTable.count());
            std::vector<int> counts(s.M);
            buildMarkerRayTable(s.globs, cells.data(), counts.data(), s.M, s.C);
            EXPECT_TRUE(std::equal(cells.begin(), cells.end(), s.rayTable.data())) << name;
            EXPECT_TRUE(std::equal(counts.begin(), counts.end(), s.table->rayCounts)) << name;
        }
    }
}

// A settled frame identified, then marker 3's rays of cameras 4 to 7 handed to marker 9,
// whose own globs are left unassigned: one marker seen as two.
struct SplitMarker : ::testing::Test
{
    SplitMarker() : s(settledScene(5))
    {
        s.identify();
        for (int c = 0; c < s.C; ++c) {
            for (int g = 0; g < s.globs[c].count; ++g) {
                int& id = s.globs[c].globs[g].markerId;
                if (id == 9) id = -1;
                else if (id == 3 && c >= 4) id = 9;
            }
        }
        rebuild();
    }
    void rebuild()
    {
        buildMarkerRayTable(s.globs, s.rayTable.data(), s.table->rayCounts, s.M, s.C);
        computeAllMarkerPoints(*s.table, s.rayTable.data(), s.M, 25.0f, s.rig.calibration());
    }
    int combine()
    {
        CombineChains chains{VtDArray<int>(s.M, -1), VtDArray<int>(s.M, -1),
                             VtDArray<int>(s.M, -1), VtDArray<int>(s.M, -1)};
        GlobAssignmentFrame frame;
        frame.globs = &s.globs;
        frame.costs = &s.matrices;
        frame.rayTable = s.rayTable.data();
        frame.results = s.table.get();
        frame.calibration = &s.rig.calibration();
        frame.keepLabels = s.keepLabels.data();
        frame.markerCount = s.M;
        frame.cameraCount = s.C;
        return combineMarkers(frame, 25.0f, chains);
    }
    Scene s;
};

TEST_F(SplitMarker, CombineMergesIntoTheMarkerWhoseCandidatesHoldTheRays)
{
    ASSERT_EQ(s.table->rayCounts[3], 4);
    ASSERT_EQ(s.table->rayCounts[9], 4);
    EXPECT_EQ(combine(), 1);
    EXPECT_EQ(s.table->rayCounts[3], s.C);
    EXPECT_EQ(s.table->rayCounts[9], 0);
    EXPECT_FLOAT_EQ(s.table->errors[9], 0.0f);
    const Point truth = s.rig.markerPosition(3, 5);
    EXPECT_NEAR(s.table->points[3].x, truth.x, 1.0f);
    for (int c = 0; c < s.C; ++c) {
        EXPECT_EQ(s.rayTable[9 * s.C + c], nullptr);
        const int g = s.frame.globOfMarker[c][3];
        EXPECT_EQ(s.globs[c].globs[g].markerId, 3) << c;
        EXPECT_EQ(s.rayTable[3 * s.C + c], &s.globs[c].globs[g]) << c;
    }
    // The other markers are far apart and stay.
    for (int m = 0; m < s.M; ++m) {
        if (m != 3 && m != 9) {
            EXPECT_EQ(s.table->rayCounts[m], s.C) << m;
        }
    }
}

// A merge moves ids, cells and ray counts together: the table is what a build from the ids
// gives.
TEST_F(SplitMarker, CombineLeavesTheRayTableAsABuildFromTheIdsGives)
{
    ASSERT_EQ(combine(), 1);
    std::vector<const Glob_t*> cells(s.rayTable.count());
    std::vector<int> counts(s.M);
    buildMarkerRayTable(s.globs, cells.data(), counts.data(), s.M, s.C);
    EXPECT_TRUE(std::equal(cells.begin(), cells.end(), s.rayTable.data()));
    EXPECT_TRUE(std::equal(counts.begin(), counts.end(), s.table->rayCounts));
}

TEST_F(SplitMarker, NeverMergesMarkersThatShareACameraOrKeepTheirLabels)
{
    // A copy of marker 3's glob in camera 0, labelled 9: both now see camera 0.
    GlobList_t& list = s.globs[0];
    list.globs[list.count] = list.globs[s.frame.globOfMarker[0][3]];
    list.globs[list.count].markerId = 9;
    ++list.count;
    rebuild();
    EXPECT_FALSE(tryCombineMarkers(3, 9, s.rayTable.data(), s.globs, s.matrices, *s.table,
                                   s.rig.calibration(), 25.0f));
    EXPECT_EQ(combine(), 0);
    EXPECT_EQ(s.table->rayCounts[9], 5);

    --list.count;
    rebuild();
    s.keepLabels[9] = 1;
    EXPECT_EQ(combine(), 0);
    EXPECT_EQ(s.table->rayCounts[3], 4);
}

TEST_F(SplitMarker, RefusesAUnionBeyondTheLimitOrListedByNeither)
{
    // Marker 4's far rays are no partner for marker 9.
    EXPECT_FALSE(tryCombineMarkers(9, 4, s.rayTable.data(), s.globs, s.matrices, *s.table,
                                   s.rig.calibration(), 25.0f));
    // With every column emptied no marker lists the union's globs.
    for (int c = 0; c < s.C; ++c) {
        for (int m = 0; m < s.matrices[c].size; ++m) s.matrices[c].col_valid_rows[m][0] = -1;
    }
    EXPECT_FALSE(tryCombineMarkers(3, 9, s.rayTable.data(), s.globs, s.matrices, *s.table,
                                   s.rig.calibration(), 25.0f));
    EXPECT_EQ(s.table->rayCounts[3], 4);
}

TEST(IdentifyStageDeathTest, EndsTheRunWhenACameraOverflowsTheCompactLists)
{
    // 1700 glob rows and 1700 markers that each list 127 globs fill the area exactly; one
    // more candidate overflows it.
    CostMatrix_t matrix;
    matrix.size = kMaxMarkers;
    matrix.row_count = kMaxMarkers;
    VtDArray<short> lists(kMaxMarkers * (kMaxMarkerCandidates + 2), -1);
    for (int m = 0; m < kMaxMarkers; ++m) {
        short* list = lists.data() + m * (kMaxMarkerCandidates + 2);
        const int n = kMaxMarkerCandidates + (m == 0 ? 1 : 0);
        for (int k = 0; k < n; ++k) list[k] = short((m + k) % kMaxMarkers);
        matrix.col_valid_rows[m] = list;
    }
    RowCandidateLists rows;
    rows.reserve(1);
    GlobList_t globs;
    globs.count = kMaxMarkers;
    VtDArray<int> assignment(kMaxMarkers, -1);
    AssignmentSolver solver;
    EXPECT_EXIT(
        {
            test_support::fillTestSystemServices();
            assignCameraFromMatrix(globs, matrix, rows, 0, 20.0f, assignment.data(), solver);
        },
        ::testing::ExitedWithCode(1), "Compact index overflow.  Needed 217601\n");
}

// Cameras of different sizes whose lists fill the index area unevenly: camera `overflowing`
// (when in range) holds one candidate too many; every glob starts with label 1000 + glob.
struct CameraAssignmentRig
{
    static constexpr int kCameras = 7;

    explicit CameraAssignmentRig(int overflowing) : matrices(kCameras), globs(kCameras)
    {
        std::mt19937 random(11);
        const int sizes[kCameras] = {900, kMaxMarkers, 1500, kMaxMarkers, 300, kMaxMarkers, 1200};
        for (int c = 0; c < kCameras; ++c) {
            CostMatrix_t& matrix = matrices[c];
            globs[c].count = sizes[c];
            for (int g = 0; g < sizes[c]; ++g) globs[c].globs[g].markerId = 1000 + g;
            matrix.row_count = sizes[c];
            if (c == overflowing) {
                // 1700 rows and 1700 markers of 127 globs fill the area; one more overflows.
                matrix.size = kMaxMarkers;
                overflowLists.resize(kMaxMarkers * (kMaxMarkerCandidates + 2), -1);
                for (int m = 0; m < kMaxMarkers; ++m) {
                    short* list = overflowLists.data() + m * (kMaxMarkerCandidates + 2);
                    const int n = kMaxMarkerCandidates + (m == 0 ? 1 : 0);
                    for (int k = 0; k < n; ++k) list[k] = short((m + k) % kMaxMarkers);
                    matrix.col_valid_rows[m] = list;
                }
                continue;
            }
            matrix.size = 40 + c * 7;
            matrix.reserveCells();
            std::uniform_real_distribution<float> value(0.0f, 30.0f);
            for (int i = 0; i < matrix.size * matrix.row_count; ++i)
                matrix.values[i] = value(random);
            short* area = matrix.indexArea.data();
            for (int m = 0; m < matrix.size; ++m) {
                matrix.col_valid_rows[m] = area;
                for (int g = static_cast<int>(random() % 9); g < matrix.row_count;
                     g += 1 + static_cast<int>(random() % 12))
                    *area++ = static_cast<short>(g);
                *area++ = -1;
            }
            // Odd cameras' costs stay in the cells only.
            if (c % 2 == 0) copyListCosts(matrix);
        }
        lists.reserve(kCameras);
        for (int i = 0; i < 4; ++i) {
            scratch.push_back(std::make_unique<CameraAssignmentScratch>());
        }
    }

    void assign(WorkerPool* pool)
    {
        assignAllCameras(globs, matrices, kCameras, 20.0f, lists, scratch, records, pool);
    }

    // Every glob's label, camera after camera.
    std::vector<int> labels() const
    {
        std::vector<int> all;
        for (int c = 0; c < kCameras; ++c) {
            for (int g = 0; g < globs[c].count; ++g) all.push_back(globs[c].globs[g].markerId);
        }
        return all;
    }

    CostMatrices matrices;
    GlobLists globs;
    VtDArray<short> overflowLists;
    RowCandidateLists lists;
    std::vector<std::unique_ptr<CameraAssignmentScratch>> scratch;
    CameraAssignmentRecords records;
};

unsigned labelHash(const std::vector<int>& labels)
{
    unsigned hash = 2166136261u;
    for (int label : labels) hash = (hash ^ static_cast<unsigned>(label)) * 16777619u;
    return hash;
}

const CameraAssignmentRig* g_terminatingRig = nullptr;

// All cameras assigned in one pooled pass label every glob as each camera's own assignment on
// its matrix does, at every thread count.
TEST(IdentifyStage, PooledCameraAssignmentsEqualEachCamerasOwnBitForBit)
{
    CameraAssignmentRig serial(-1);
    std::vector<int> expected;
    {
        CameraAssignmentRig own(-1);
        AssignmentSolver solver;
        VtDArray<int> assignment(GlobList_t::kCapacity, -1);
        for (int c = 0; c < CameraAssignmentRig::kCameras; ++c) {
            assignCameraFromMatrix(own.globs[c], own.matrices[c], own.lists, c, 20.0f,
                                   assignment.data(), solver);
        }
        expected = own.labels();
    }
    int assigned = 0;
    for (int label : expected) assigned += label >= 0 && label < 1000;
    EXPECT_GT(assigned, 350);
    serial.assign(nullptr);
    EXPECT_EQ(serial.labels(), expected);
    for (int threads : {1, 3}) {
        test_support::PlainThreadPool pool(threads);
        CameraAssignmentRig pooled(-1);
        pooled.assign(&pool);
        pooled.assign(&pool);  // a second frame on the same records
        EXPECT_EQ(pooled.labels(), expected) << threads << " pool threads";
    }
}

// Record 0 assigns every camera of a frame; in the next, record 3, which assigned none,
// assigns them all in the room it already has, with the same labels.
TEST(IdentifyStage, APooledRecordThatAssignedNoCameraHasRoomForTheLargest)
{
    std::vector<int> expected;
    {
        CameraAssignmentRig own(-1);
        own.assign(nullptr);
        expected = own.labels();
    }
    CameraAssignmentRig rig(-1);
    test_support::LeadingRecordPool byRecord0(0), byRecord3(3);
    rig.assign(&byRecord0);
    EXPECT_EQ(rig.labels(), expected);
    CameraAssignmentRig again(-1);
    std::swap(again.scratch, rig.scratch);
    std::swap(again.records, rig.records);
    std::swap(again.lists, rig.lists);
    const allocation_counter::Snapshot before = allocation_counter::now();
    again.assign(&byRecord3);
    const allocation_counter::Snapshot after = allocation_counter::now();
    EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
    EXPECT_EQ(again.labels(), expected);
}

// A camera that is not the first handed out overflows: the run ends with its message, the
// cameras before it labelled and it and the ones after it as they were, whichever thread took
// which camera.
TEST(IdentifyStageDeathTest, AnOverflowingCameraLeavesItAndTheLaterCamerasAsTheyWere)
{
    constexpr int kOverflowing = 3;
    std::vector<int> expected;
    {
        CameraAssignmentRig own(kOverflowing);
        AssignmentSolver solver;
        VtDArray<int> assignment(GlobList_t::kCapacity, -1);
        for (int c = 0; c < kOverflowing; ++c) {
            assignCameraFromMatrix(own.globs[c], own.matrices[c], own.lists, c, 20.0f,
                                   assignment.data(), solver);
        }
        expected = own.labels();
    }
    char pattern[128];
    std::snprintf(pattern, sizeof pattern, "Compact index overflow.  Needed 217601\nlabels %u\n",
                  labelHash(expected));
    for (int threads : {0, 3}) {
        EXPECT_EXIT(
            {
                test_support::PlainThreadPool pool(threads);
                CameraAssignmentRig rig(kOverflowing);
                g_terminatingRig = &rig;
                VtSystemServices services;
                services.terminate = [](const char*) {
                    std::fprintf(stderr, "labels %u\n", labelHash(g_terminatingRig->labels()));
                    std::_Exit(1);
                };
                VtSetSystemServices(services);
                rig.assign(threads > 0 ? &pool : nullptr);
            },
            ::testing::ExitedWithCode(1), pattern)
            << threads << " pool threads";
    }
}

// Everything a rig frame's build and per-camera assignments leave behind: every glob's label
// and, per camera, the listed cells' bits and the packed row lists with their cost bits.
std::vector<unsigned> builtAndAssigned(const cost_matrix_test::Scene& s,
                                       const RowCandidateLists& lists)
{
    std::vector<unsigned> all;
    auto bits = [](float x) {
        unsigned u;
        std::memcpy(&u, &x, sizeof u);
        return u;
    };
    for (int c = 0; c < s.C; ++c) {
        for (int g = 0; g < s.globs[c].count; ++g)
            all.push_back(static_cast<unsigned>(s.globs[c].globs[g].markerId));
        const CostMatrix_t& matrix = s.matrices[c];
        for (int m = 0; m < matrix.size; ++m) {
            for (const int g : s.candidates(c, m)) all.push_back(bits(matrix.cost(g, m)));
        }
        all.push_back(lists.costsPacked[c] ? 1u : 0u);
        for (int g = 0; g < matrix.row_count; ++g) {
            const short* row = lists.row(c, g);
            for (int k = 0; row[k] >= 0; ++k) {
                all.push_back(static_cast<unsigned>(row[k]));
                all.push_back(lists.costsPacked[c] ? bits(lists.rowCosts[c][g][k]) : 0u);
            }
            all.push_back(~0u);
        }
    }
    return all;
}

// Cameras assigned each on the thread that built its matrix, right after the build in the
// same pooled step, leave the cells, packed lists, costs and labels of the build followed by
// the pooled assignments, bit for bit at every thread count and over two frames on the same
// records.
TEST(IdentifyStage, CamerasAssignedAfterTheirBuildsEqualBuildThenAssignBitForBit)
{
    constexpr float kWorst = 20.0f;
    auto frames = [&](int threads, bool afterEachBuild) {
        cost_matrix_test::PlainThreadPool pool(threads);
        WorkerPool* workers = threads > 0 ? &pool : nullptr;
        cost_matrix_test::Scene s = cost_matrix_test::rigScene(8, 150);
        RowCandidateLists lists;
        lists.reserve(s.C);
        CameraAssignmentRecords records;
        records.reserve(s.C);
        std::vector<std::unique_ptr<CameraAssignmentScratch>> scratch;
        for (int i = 0; i <= threads; ++i)
            scratch.push_back(std::make_unique<CameraAssignmentScratch>());
        s.scratch.resize(threads + 1);
        std::vector<unsigned> result;
        for (int frame = 0; frame < 2; ++frame) {
            if (afterEachBuild) {
                auto assign = [&](int record, int camera) {
                    assignCameraOfAll(s.globs, s.matrices, camera, kWorst, lists,
                                      *scratch[record], records);
                };
                createCostMatrices2(s.matrices, s.globs, s.recent, s.older, s.predicted.data(),
                                    reinterpret_cast<const bool*>(s.has3D.data()), s.U, s.c,
                                    s.d, s.e, s.w.data(), s.v.data(), s.occlusions, s.M, s.C,
                                    s.forbidden, s.spheres, s.rig.calibration(),
                                    s.keepLabels.data(), s.disabled, s.scratch, workers,
                                    assign);
                settleCameraAssignments(s.globs, s.matrices, s.C, records);
            } else {
                s.build(workers);
                assignAllCameras(s.globs, s.matrices, s.C, kWorst, lists, scratch, records,
                                 workers);
            }
            const std::vector<unsigned> now = builtAndAssigned(s, lists);
            result.insert(result.end(), now.begin(), now.end());
        }
        int labelled = 0;
        for (int c = 0; c < s.C; ++c) {
            for (int g = 0; g < s.globs[c].count; ++g) labelled += s.globs[c].globs[g].markerId >= 0;
        }
        EXPECT_GT(labelled, s.C * s.M / 2) << threads << " pool threads";
        return result;
    };
    const std::vector<unsigned> expected = frames(0, false);
    for (int threads : {0, 1, 3}) {
        EXPECT_EQ(frames(threads, true), expected) << threads << " pool threads";
    }
}

// A stage keeps a marker's cost terms while its variance and the prediction weight keep
// their bits: a second pass after a change builds every camera's costs and labels as a new
// stage does on the changed values.
TEST(IdentifyStage, APassAfterChangedVariancesOrWeightCostsAsANewStage)
{
    struct Case
    {
        const char* name;
        int marker;           // whose variance changes, -1: none
        float before, after;  // its variance in the first and the second pass
        float weight;         // the second pass's prediction weight
    };
    const Case cases[] = {
        {"nothing changed", -1, 4.0f, 4.0f, 1.0f},
        {"one variance changed", 7, 4.0f, 9.0f, 1.0f},
        {"the weight changed", -1, 4.0f, 4.0f, 0.5f},
        {"a variance's zero changed sign", 3, 0.0f, -0.0f, 1.0f},
    };
    const auto costBits = [](const Scene& s) {
        std::vector<unsigned> bits;
        for (int c = 0; c < s.C; ++c) {
            const CostMatrix_t& matrix = s.matrices[c];
            for (int g = 0; g < matrix.row_count; ++g) {
                for (int m = 0; m < matrix.size; ++m) {
                    unsigned b = 0;
                    const float cost = matrix.cost(g, m);
                    std::memcpy(&b, &cost, sizeof b);
                    bits.push_back(b);
                }
                bits.push_back(static_cast<unsigned>(s.globs[c].globs[g].markerId));
            }
        }
        return bits;
    };
    for (const Case& k : cases) {
        Scene kept = settledScene(5);
        if (k.marker >= 0) kept.variances[k.marker] = k.before;
        kept.identify();
        kept.takeFrame(5);
        if (k.marker >= 0) kept.variances[k.marker] = k.after;
        kept.run.predictionWeight = k.weight;
        kept.identify();

        Scene fresh = settledScene(5);
        if (k.marker >= 0) fresh.variances[k.marker] = k.after;
        fresh.run.predictionWeight = k.weight;
        fresh.identify();
        EXPECT_EQ(costBits(kept), costBits(fresh)) << k.name;
    }
}

TEST(IdentifyStage, ACameraWithoutGlobsChangesNothing)
{
    Scene s = settledScene(5);
    s.globs[2].count = 0;
    s.identify();
    EXPECT_EQ(s.matrices[2].row_count, 0);
    for (int m = 0; m < s.M; ++m) {
        EXPECT_EQ(s.rayTable[m * s.C + 2], nullptr);
        EXPECT_EQ(s.rayCounts[m], s.C - 1) << m;
    }
    EXPECT_EQ(s.wrongLabels(), 0);
}

}  // namespace
