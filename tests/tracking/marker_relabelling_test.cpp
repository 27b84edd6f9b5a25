#include "tracking/marker_relabelling.h"

#include "tests/support/plain_thread_pool.h"
#include "tests/tracking/hand_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using hand_frame::HandFrame;

int countBelowForTest(const PointDistanceMatrix& matrix, float t)
{
    int count = 0;
    for (int k = 0; k < matrix.rows * matrix.columns; ++k) count += matrix.values[k] < t;
    return count;
}

TEST(BisectAssignmentThresholdTest, InitialValueWhenAcceptableAndZeroWhenNothingIs)
{
    PointDistanceMatrix matrix;
    matrix.rows = matrix.columns = 11;
    matrix.values.resize(121);
    for (int k = 0; k < 121; ++k) matrix.values[k] = float(k);  // 110 values below 110
    EXPECT_EQ(bisectAssignmentThreshold(matrix, 100.0f), 100.0f);
    const float t = bisectAssignmentThreshold(matrix, 200.0f);
    EXPECT_LE(countBelowForTest(matrix, t), 110);
    EXPECT_GT(t, 109.0f);
    for (float& v : matrix.values) v = 0.0f;
    EXPECT_EQ(bisectAssignmentThreshold(matrix, 100.0f), 0.0f);
}

TEST(AssignmentHelpersTest, InverseAndIdentity)
{
    const int A[4] = {2, -1, 0, 3};
    int inverse[4];
    invertAssignment(inverse, A, 4);
    EXPECT_EQ(std::vector<int>(inverse, inverse + 4), (std::vector<int>{2, -1, 0, 3}));
    EXPECT_TRUE(isNonIdentityAssignment(A, 4));
    const int I[3] = {0, 1, 2};
    EXPECT_FALSE(isNonIdentityAssignment(I, 3));
}

// Markers 0, 1, 2 at distinct points, each seen by cameras 0 and 1 (glob index = marker).
HandFrame threeMarkers(int cameras = 4)
{
    HandFrame frame(cameras, 3);
    const Point points[3] = {{0, 0, 0}, {100, 0, 0}, {0, 200, 0}};
    for (int m = 0; m < 3; ++m) {
        frame.addGlob(0, points[m], m);
        frame.addGlob(1, points[m], m);
    }
    frame.build();
    return frame;
}

TEST(RelabelMarkersTest, CyclesMoveEverySlotAndMinusOneClearsIt)
{
    struct Case
    {
        const char* name;
        std::vector<int> assignment;
        bool changed;
    };
    const Case cases[] = {
        {"identity", {0, 1, 2}, false},
        {"three-cycle", {1, 2, 0}, true},
        {"none for marker 1", {0, -1, 2}, true},
        // A path whose end (none) comes first: slot 2 receives nobody and ends empty.
        {"path from none", {-1, 0, 1}, true},
    };
    for (const Case& c : cases) {
        HandFrame frame = threeMarkers();
        const Point before[3] = {frame.table->points[0], frame.table->points[1],
                                 frame.table->points[2]};
        std::vector<int> A = c.assignment;
        EXPECT_EQ(relabelMarkers(frame.globs, frame.rayTable.data(), A.data(), *frame.table,
                                 nullptr, frame.C, 3, nullptr, nullptr),
                  c.changed)
            << c.name;
        for (int old = 0; old < 3; ++old) {
            const int now = c.assignment[old];
            for (int cam = 0; cam < 2; ++cam)
                EXPECT_EQ(frame.globs[cam].globs[old].markerId, now) << c.name << " " << old;
            if (now < 0) continue;
            EXPECT_EQ(frame.row(now)[0], &frame.globs[0].globs[old]) << c.name << " " << old;
            EXPECT_EQ(frame.rays(now), 2) << c.name;
            EXPECT_EQ(frame.table->points[now].x, before[old].x) << c.name << " " << old;
            EXPECT_EQ(frame.table->points[now].y, before[old].y) << c.name << " " << old;
        }
        for (int slot = 0; slot < 3; ++slot) {
            const bool received =
                std::count(c.assignment.begin(), c.assignment.end(), slot) > 0;
            if (!received) {
                EXPECT_EQ(frame.rays(slot), 0) << c.name << " " << slot;
            }
        }
    }
}

TEST(RelabelMarkersTest, GlobThatIsNoCandidateOfItsNewMarkerIsReleased)
{
    HandFrame frame = threeMarkers();
    // Marker 0 becomes 1: camera 0's glob is a candidate of 1, camera 1's is not.
    frame.candidate(0, 1, 0, 1.0f);
    frame.build();
    std::vector<int> A = {1, 0, 2};
    relabelMarkers(frame.globs, frame.rayTable.data(), A.data(), *frame.table, nullptr, frame.C,
                   3, &frame.matrices, &frame.calibration());
    EXPECT_EQ(frame.globs[0].globs[0].markerId, 1);
    EXPECT_EQ(frame.globs[1].globs[0].markerId, -1);
    EXPECT_EQ(frame.rays(1), 1);
    EXPECT_EQ(frame.row(1)[0], &frame.globs[0].globs[0]);
    EXPECT_EQ(frame.table->errors[1], 0.0f) << "the slot is recomputed from its one ray";
    EXPECT_NE(frame.table->rayRecords[1][3], 0.0f);
}

// Reference positions swap markers 1 and 2; the constraint 0-1 (length 100) holds only for the
// frame's own labels unless the matrix forbids the swap.
struct ReassignScene
{
    explicit ReassignScene(int cameras = 4) : frame(threeMarkers(cameras))
    {
        const Point points[3] = {frame.table->points[0], frame.table->points[2],
                                 frame.table->points[1]};
        pointDistanceMatrix(matrix, frame.table->points, points, false, 3, nullptr);
        matrix.rows = 3;
        Constraint_t k;
        k.marker1 = 0;
        k.marker2 = 1;
        k.min = 95;
        k.max = 105;
        k.ref = 100;
        k.scaled = 1;
        constraints.list.resize(1);
        constraints.list[0] = k;
        constraints.usable = true;
    }

    bool iterate(int maxPasses = -1)
    {
        return reassignMarkersIteratively(matrix, costs, frame.globs, frame.rayTable.data(),
                                          *frame.table, kReassignThreshold, frame.C,
                                          frame.keepLabels.data(), constraints, 3, scratch,
                                          maxPasses);
    }

    HandFrame frame;
    PointDistanceMatrix matrix;
    TrackerConstraints constraints;
    ReassignScratch scratch;
    float costs[3] = {0, 0, 0};
};

TEST(ReassignMarkersTest, OnceRelabelsToTheReferenceAndIdentityChangesNothing)
{
    ReassignScene scene;
    EXPECT_TRUE(reassignMarkersOnce(scene.matrix, scene.frame.globs, scene.frame.rayTable.data(),
                                    *scene.frame.table, scene.frame.C, kReassignSeedingThreshold,
                                    3, scene.scratch));
    EXPECT_EQ(scene.frame.globs[0].globs[1].markerId, 2);
    EXPECT_EQ(scene.frame.globs[0].globs[2].markerId, 1);

    HandFrame frame = threeMarkers();
    PointDistanceMatrix same;
    pointDistanceMatrix(same, frame.table->points, frame.table->points, false, 3, nullptr);
    same.rows = 3;
    EXPECT_FALSE(reassignMarkersOnce(same, frame.globs, frame.rayTable.data(), *frame.table,
                                     frame.C, kReassignThreshold, 3, scene.scratch));
}

TEST(ReassignMarkersTest, IterativeFormForbidsViolatingPairsUntilTheCheckPasses)
{
    // The swap breaks 0-1 and flags both ends; forbidding (0, 0) costs no more than
    // (2, 1), so marker 0 loses its reference and the next pass passes the check.
    ReassignScene scene;
    EXPECT_TRUE(scene.iterate());
    EXPECT_GT(scene.matrix.values[0], kReassignThreshold) << "the pair is forbidden";
    EXPECT_EQ(scene.matrix.values[2 * 3 + 1], 0.0f);
    EXPECT_EQ(scene.frame.globs[0].globs[0].markerId, -1);
    EXPECT_EQ(scene.frame.globs[0].globs[1].markerId, 2);
    EXPECT_EQ(scene.frame.globs[0].globs[2].markerId, 1);
    EXPECT_EQ(scene.frame.rays(0), 0);
    EXPECT_NEAR(scene.frame.table->points[2].x, 100.0f, 1e-3f);

    ReassignScene passing;
    passing.constraints.list.resize(0);
    EXPECT_TRUE(passing.iterate()) << "stops at the first pass that passes the check";
    EXPECT_EQ(passing.frame.globs[0].globs[1].markerId, 2);
}

TEST(ReassignMarkersTest, LoweredCapWarnsAndMoreCamerasStayInBounds)
{
    ReassignScene scene;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(scene.iterate(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: marker reassignment stopped after 1 passes\n");
    for (int m = 0; m < 3; ++m) EXPECT_EQ(scene.frame.globs[1].globs[m].markerId, m);

    // The same scratch with a frame of more cameras: the saved rows grow.
    ReassignScene small(2);
    small.iterate();
    ReassignScene large(6);
    large.frame.addGlob(5, Point{0, 100, 0}, 2);
    large.frame.rebuildTable();
    std::swap(large.scratch, small.scratch);
    large.iterate();
    EXPECT_EQ(large.frame.globs[5].globs[0].markerId, 1) << "old marker 2 is now 1";
    EXPECT_EQ(large.frame.row(1)[5], &large.frame.globs[5].globs[0]);
    EXPECT_EQ(large.frame.rays(1), 3);
}

}  // namespace

TEST(PointDistanceMatrixTest, PooledRowsEqualTheSerialMatrixBitForBit)
{
    // Sizes below and above the pooled size, with weights and without.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    for (const int n : {40, 300}) {
        std::vector<Point> P(n), Q(n);
        std::vector<float> weights(n);
        for (int i = 0; i < n; ++i) {
            P[i] = Point{coordinate(random), coordinate(random), coordinate(random)};
            Q[i] = Point{coordinate(random), coordinate(random), coordinate(random)};
            weights[i] = 0.5f + std::abs(coordinate(random)) / 500.0f;
        }
        for (const bool useWeights : {false, true}) {
            PointDistanceMatrix serial, pooled;
            pointDistanceMatrix(serial, P.data(), Q.data(), useWeights, n, weights.data());
            test_support::PlainThreadPool pool(3);
            pointDistanceMatrix(pooled, P.data(), Q.data(), useWeights, n, weights.data(), &pool);
            ASSERT_EQ(pooled.columns, n);
            EXPECT_EQ(std::memcmp(serial.values.data(), pooled.values.data(),
                                  sizeof(float) * static_cast<std::size_t>(n) * n),
                      0)
                << n << (useWeights ? " weighted" : "");
            EXPECT_EQ(pool.runs, n * n >= 20000 ? 1 : 0) << n;
        }
    }
}
