#include "tracking/marker_ray_table.h"

#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_rig.h"
#include "tracking/identification_state.h"
#include "tracking/marker_points.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::SyntheticFrame;
using test_support::SyntheticRig;
using test_support::SyntheticRigOptions;

TEST(BuildMarkerRayTable, LaterGlobOfACameraWinsTheCellButBothCount)
{
    GlobLists globs(2);
    globs[0].count = 4;
    globs[0].globs[0].markerId = 2;
    globs[0].globs[1].markerId = 2;
    globs[0].globs[2].markerId = -1;
    globs[0].globs[3].markerId = 3;  // outside the 3 markers
    globs[1].count = 1;
    globs[1].globs[0].markerId = 0;
    const Glob_t* table[3 * 2];
    for (const Glob_t*& cell : table) cell = &globs[1].globs[0];  // stale contents
    int rays[3] = {9, 9, 9};
    buildMarkerRayTable(globs, table, rays, 3, 2);
    EXPECT_EQ(rays[0], 1);
    EXPECT_EQ(rays[1], 0);
    EXPECT_EQ(rays[2], 2);
    EXPECT_EQ(table[2 * 2 + 0], &globs[0].globs[1]);
    EXPECT_EQ(table[0 * 2 + 1], &globs[1].globs[0]);
    EXPECT_EQ(table[0 * 2 + 0], nullptr);
    EXPECT_EQ(table[1 * 2 + 0], nullptr);
    EXPECT_EQ(table[2 * 2 + 1], nullptr);

    const Glob_t* found[2];
    EXPECT_EQ(findMarkerGlobs(found, globs, 2, -1, 2), 1);
    EXPECT_EQ(found[0], &globs[0].globs[0]) << "the first labelled glob";
    EXPECT_EQ(findMarkerGlobs(found, globs, 0, 1, 2), 0);
    EXPECT_EQ(found[1], nullptr);
}

// A table of cells cells in storage, starting offset cells past a 64-byte boundary.
const Glob_t** cellsFrom(std::vector<const Glob_t*>& storage, int cells, int offset)
{
    storage.assign(cells + 8 + offset, nullptr);
    const std::uintptr_t misalignment =
        reinterpret_cast<std::uintptr_t>(storage.data()) / sizeof(Glob_t*) % 8;
    return storage.data() + (8 - misalignment) % 8 + offset;
}

struct RigCase
{
    const char* name;
    int cameras;
    int markers;
};

// A rig frame with a fifth of the rays dropped and spurious globs, and ways to spoil its labels.
struct LabelledRigFrame
{
    LabelledRigFrame(int cameras, int markers)
        : rig(options(cameras, markers)), markerCount(markers)
    {
        rig.generate(2, frame);
    }
    static SyntheticRigOptions options(int cameras, int markers)
    {
        SyntheticRigOptions o = test_support::rigOptions(cameras, markers);
        o.dropoutRate = 0.2f;
        o.spuriousGlobs = 7;
        return o;
    }
    // Every 13th glob of a camera labelled with an id past the markers.
    void labelBeyondTheMarkers()
    {
        for (int c = 0; c < rig.cameraCount(); ++c) {
            GlobList_t& list = frame.globs[c];
            for (int g = 0; g + 1 < list.count; g += 13)
                list.globs[g].markerId = markerCount + g % 3;
        }
    }
    // Every 17th glob of a camera labelled like the next one.
    void labelSomeMarkersTwice()
    {
        for (int c = 0; c < rig.cameraCount(); ++c) {
            GlobList_t& list = frame.globs[c];
            for (int g = 5; g + 1 < list.count; g += 17)
                list.globs[g].markerId = list.globs[g + 1].markerId;
        }
    }

    const SyntheticRig rig;
    SyntheticFrame frame;
    int markerCount;
};

// The pooled build against the serial one on rig frames whose labels hold every case the
// table knows: unlabelled and spurious globs, ids beyond the markers, a camera labelling one
// marker twice (the later glob wins, both count), cameras in whole and partial blocks of 8,
// a table holding stale pointers, on a 64-byte boundary (whole blocks of cells written as
// cache lines) and off it, over pools of 1, 3, 7 and no threads. Table cells (and the cells
// past the markers' rows) and ray counts must be equal byte for byte, the block counts grown
// once and then reused.
TEST(BuildMarkerRayTable, PooledBuildGivesTheTableAndCountsOfTheSerialOne)
{
    const RigCase cases[] = {
        {"32 cameras, whole blocks", 32, 300},
        {"20 cameras, a partial block", 20, 420},
        {"9 cameras, one camera in the last block", 9, 900},
        {"below the pool's size: serial", 8, 40},
    };
    test_support::PlainThreadPool one(1);
    test_support::PlainThreadPool three(3);
    test_support::PlainThreadPool seven(7);
    test_support::CallerOnlyPool callerOnly(3);
    test_support::CallerOnlyPool noThreads(0);
    const struct
    {
        const char* name;
        WorkerPool* pool;
    } pools[] = {{"1 thread", &one},
                 {"3 threads", &three},
                 {"7 threads", &seven},
                 {"caller only", &callerOnly},
                 {"no threads", &noThreads}};
    for (const RigCase& k : cases) {
        const int M = k.markers;
        const int C = k.cameras;
        LabelledRigFrame labelled(C, M);
        SyntheticFrame& frame = labelled.frame;
        labelled.labelBeyondTheMarkers();
        labelled.labelSomeMarkersTwice();
        const int cells = M * C + 16;  // rows of the markers and cells past them
        std::vector<const Glob_t*> serial(cells, &frame.globs[0].globs[0]);
        auto serialResults = std::make_unique<MarkerResultTable>();
        buildMarkerRayTable(frame.globs, serial.data(), serialResults->rayCounts, M, C);
        for (const auto& p : pools) {
            // Cells from a 64-byte boundary, and one cell past it.
            for (int offset : {0, 1}) {
                const std::string name = std::string(k.name) + ", " + p.name +
                                         (offset == 0 ? ", aligned" : ", unaligned");
                std::vector<const Glob_t*> storage;
                const Glob_t** pooled = cellsFrom(storage, cells, offset);
                std::fill(pooled, pooled + M * C, &frame.globs[C - 1].globs[1]);
                std::copy(serial.begin() + M * C, serial.end(), pooled + M * C);
                auto pooledResults = std::make_unique<MarkerResultTable>();
                VtDArray<int> blockCounts;
                for (int round = 0; round < 2; ++round) {
                    const int* blockData = blockCounts.data();
                    const int blockCount = blockCounts.count();
                    buildMarkerRayTable(frame.globs, pooled, pooledResults->rayCounts, M, C,
                                        p.pool, blockCounts);
                    if (round == 1) {
                        EXPECT_EQ(blockCounts.data(), blockData) << name;
                        EXPECT_EQ(blockCounts.count(), blockCount) << name;
                    }
                    EXPECT_EQ(std::memcmp(pooled, serial.data(), cells * sizeof(Glob_t*)), 0)
                        << name;
                    EXPECT_EQ(std::memcmp(pooledResults->rayCounts, serialResults->rayCounts,
                                          M * sizeof(int)),
                              0)
                        << name;
                }
            }
        }
    }
    EXPECT_GT(one.runs, 0);
    EXPECT_GT(three.runs, 0);
    EXPECT_GT(seven.runs, 0);
}

// More markers than a block's map holds at once (the table's rows are then filled in turns):
// hand-made lists whose ids run past the first turn's rows and past the markers, a glob of
// each camera labelled like the one before it.
TEST(BuildMarkerRayTable, PooledBuildOfMoreMarkersThanOneMapHolds)
{
    const int C = 16;
    const int M = kMaxMarkers + 300;
    auto globs = std::make_unique<GlobLists>(C);
    for (int c = 0; c < C; ++c) {
        GlobList_t& list = (*globs)[c];
        list.count = 900;
        for (int g = 0; g < list.count; ++g)
            list.globs[g].markerId = (g * 7 + c * 131) % (M + 40) - (g % 50 == 0 ? 1 + M : 0);
        list.globs[11].markerId = list.globs[10].markerId;
    }
    std::vector<const Glob_t*> serial(M * C, &(*globs)[0].globs[0]);
    std::vector<int> serialCounts(M, 9);
    buildMarkerRayTable(*globs, serial.data(), serialCounts.data(), M, C);
    test_support::PlainThreadPool threads(3);
    std::vector<const Glob_t*> storage;
    const Glob_t** pooled = cellsFrom(storage, M * C, 0);
    std::fill(pooled, pooled + M * C, &(*globs)[1].globs[3]);
    std::vector<int> pooledCounts(M, 7);
    VtDArray<int> blockCounts;
    buildMarkerRayTable(*globs, pooled, pooledCounts.data(), M, C, &threads, blockCounts);
    EXPECT_GT(threads.runs, 0);
    EXPECT_EQ(std::vector<const Glob_t*>(pooled, pooled + M * C), serial);
    EXPECT_EQ(pooledCounts, serialCounts);
    EXPECT_GT(std::count_if(serial.begin() + kMaxMarkers * C, serial.end(),
                            [](const Glob_t* cell) { return cell != nullptr; }),
              0);
}

// Every marker's slot from computeAllMarkerPoints, serial and over the pool, against the
// per-row solve of computeMarkerPoints on rig frames: blocks of markers that end inside the
// set, markers with one ray and with none, cameras that label a marker twice (a count above
// the row's cells). Points, errors and ray records must be equal byte for byte, and so the
// flag of an error above the limit.
TEST(ComputeAllMarkerPoints, SerialAndPooledSlotsAreThoseOfThePerRowSolve)
{
    const RigCase cases[] = {
        {"40 cameras, pooled", 40, 330},
        {"9 cameras, many markers, pooled", 9, 1300},
        {"below the pool's size: serial", 8, 40},
    };
    test_support::PlainThreadPool threads(3);
    test_support::CallerOnlyPool callerOnly(3);
    for (const RigCase& k : cases) {
        const int M = k.markers;
        const int C = k.cameras;
        LabelledRigFrame labelled(C, M);
        const SyntheticRig& rig = labelled.rig;
        SyntheticFrame& frame = labelled.frame;
        labelled.labelSomeMarkersTwice();
        for (int c = 0; c < C; ++c) {
            GlobList_t& list = frame.globs[c];
            // Most cameras lose markers 3 and 4 and some markers lose every ray; camera 0
            // labels a second glob as marker 4 (two rays, one cell).
            for (int g = 0; g < list.count; ++g) {
                const int id = list.globs[g].markerId;
                if (((id == 3 || id == 4) && c > 0) || id % 29 == 7) list.globs[g].markerId = -1;
                else if (id == 5 && c == 0) list.globs[g].markerId = 4;
            }
        }
        std::vector<const Glob_t*> table(M * C);
        auto reference = std::make_unique<MarkerResultTable>();
        buildMarkerRayTable(frame.globs, table.data(), reference->rayCounts, M, C);
        ASSERT_EQ(reference->rayCounts[3], 1) << k.name;
        ASSERT_GE(reference->rayCounts[4], 2) << k.name;
        ASSERT_EQ(std::count(table.begin() + 4 * C, table.begin() + 5 * C, nullptr), C - 1)
            << k.name;
        computeMarkerPoints(table.data(), reference->points, reference->rayRecords,
                            reference->rayCounts, reference->errors, M, 0.0f, rig.calibration());
        float largest = 0.0f;
        for (int m = 0; m < M; ++m) largest = std::max(largest, reference->errors[m]);
        ASSERT_GT(largest, 0.0f) << k.name;
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr),
                                 static_cast<WorkerPool*>(&threads),
                                 static_cast<WorkerPool*>(&callerOnly)}) {
            const std::string name = std::string(k.name) + (pool == nullptr ? ", no pool"
                                                            : pool == &threads ? ", threads"
                                                                               : ", caller only");
            for (const float limit : {0.5f * largest, largest}) {
                auto results = std::make_unique<MarkerResultTable>();
                std::memset(results.get(), 0x7f, sizeof(MarkerResultTable));
                std::memcpy(results->rayCounts, reference->rayCounts, M * sizeof(int));
                const bool above =
                    pool == nullptr
                        ? computeAllMarkerPoints(*results, table.data(), M, limit,
                                                 rig.calibration())
                        : computeAllMarkerPoints(*results, table.data(), M, limit,
                                                 rig.calibration(), pool);
                EXPECT_EQ(above, limit < largest) << name;
                EXPECT_EQ(std::memcmp(results->points, reference->points, M * sizeof(Point)), 0)
                    << name;
                EXPECT_EQ(std::memcmp(results->errors, reference->errors, M * sizeof(float)), 0)
                    << name;
                EXPECT_EQ(std::memcmp(results->rayRecords, reference->rayRecords,
                                      M * sizeof(results->rayRecords[0])),
                          0)
                    << name;
            }
        }
    }
    EXPECT_GT(threads.runs, 0);
}

class RigMarkerPointsTest : public ::testing::Test
{
protected:
    RigMarkerPointsTest() : rig(options())
    {
        rig.generate(3, frame);
        M = rig.markerCount();
        C = rig.cameraCount();
        table.resize(M * C);
        buildMarkerRayTable(frame.globs, table.data(), results->rayCounts, M, C);
    }
    static SyntheticRigOptions options()
    {
        SyntheticRigOptions o = test_support::rigOptions(6, 30);
        o.dropoutRate = 0.3f;
        o.spuriousGlobs = 5;
        return o;
    }

    SyntheticRig rig;
    SyntheticFrame frame;
    int M = 0;
    int C = 0;
    std::vector<const Glob_t*> table;
    std::unique_ptr<MarkerResultTable> results = std::make_unique<MarkerResultTable>();
};

TEST_F(RigMarkerPointsTest, AllMarkerPointsMatchTheTruthAndTheSingleWriters)
{
    EXPECT_FALSE(computeAllMarkerPoints(*results, table.data(), M, 1.0f, rig.calibration()));
    EXPECT_TRUE(computeAllMarkerPoints(*results, table.data(), M, -1.0f, rig.calibration()));
    auto single = std::make_unique<MarkerResultTable>();
    std::memcpy(single->rayCounts, results->rayCounts, sizeof single->rayCounts);
    int seenByTwo = 0;
    for (int m = 0; m < M; ++m) {
        std::vector<const Glob_t*> row(C);
        EXPECT_EQ(results->rayCounts[m], test_support::trueMarkerRow(frame, m, row.data()));
        setMarkerPointFromRayTable(m, table.data(), *single, rig.calibration());
        EXPECT_EQ(std::memcmp(&single->points[m], &results->points[m], sizeof(Point)), 0);
        EXPECT_EQ(single->errors[m], results->errors[m]);
        EXPECT_EQ(std::memcmp(single->rayRecords[m], results->rayRecords[m], 6 * sizeof(float)),
                  0);
        if (results->rayCounts[m] < 2) continue;
        ++seenByTwo;
        EXPECT_NEAR(results->points[m].distanceTo(frame.truePoints[m]), 0.0f, 0.05f) << m;
    }
    EXPECT_GT(seenByTwo, M / 2);
}

TEST_F(RigMarkerPointsTest, CameraListWriterUsesOnlyTheListedRays)
{
    int m = 0;
    while (m < M && results->rayCounts[m] < 3) ++m;
    ASSERT_LT(m, M);
    const Glob_t* const* row = table.data() + m * C;
    std::vector<int> cameras;
    for (int c = 0; c < C; ++c)
        if (row[c] != nullptr) cameras.push_back(c);
    setMarkerPointFromRays(m, row, cameras.data(), 1, *results, rig.calibration());
    EXPECT_EQ(results->errors[m], 0.0f);
    EXPECT_EQ(results->points[m].x, 0.0f);
    const Dlt_t::Float3& origin = rig.calibration().position[cameras[0]];
    EXPECT_EQ(results->rayRecords[m][0], origin.x);
    EXPECT_EQ(results->rayRecords[m][3], row[cameras[0]]->direction.x);
    setMarkerPointFromRays(m, row, cameras.data(), 2, *results, rig.calibration());
    EXPECT_NEAR(results->points[m].distanceTo(frame.truePoints[m]), 0.0f, 0.05f);
    EXPECT_EQ(results->rayRecords[m][0], 0.0f);
}

} // namespace
