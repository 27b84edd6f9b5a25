/*
 * Tests how marker labels move between slots and how current marker points are matched to
 * reference points. A distance matrix is built first, a threshold search then limits which of its
 * cells may be used, the assignment solver picks pairs, and relabelling carries globs, ray rows
 * and points to the new slots. The hand-made scenes trace that path on three markers, with and
 * without a length constraint. The random ones compare the pooled, bounded and listed forms of the
 * matrix with the plain serial one, mostly bit for bit, because the readers must reach the same
 * assignment from each form.
 */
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

// The comparison is strict, so a value equal to t is not counted and neither is a NaN. rows must
// be set before the call, as it bounds the loop.
int countBelowForTest(const PointDistanceMatrix& matrix, float t)
{
    int count = 0;
    for (int k = 0; k < matrix.rows * matrix.columns; ++k) count += matrix.values[k] < t;
    return count;
}

// With the values 0 to 120, 100 cells lie below 100, which is few enough for the initial value to
// come back unchanged. Below 200 lie all 121, too many, so the search has to come down to where at
// most 110 remain: a result above 109 and up to 110 satisfies both checks. When every cell is 0,
// any positive threshold has 121 cells below it, and only 0 is left as the answer.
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

// An assignment maps old marker to new, with -1 for none. Here 0 goes to 2, 2 goes to 0 and 3
// stays, so the inverse has the same entries as A; nobody maps to 1, which is why inverse[1] must
// be written as -1.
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
    // Cameras 2 and up get no globs, so their cells in each ray row stay empty and every marker
    // starts with two rays. The camera count must be at least 2.
    HandFrame frame(cameras, 3);
    const Point points[3] = {{0, 0, 0}, {100, 0, 0}, {0, 200, 0}};
    for (int m = 0; m < 3; ++m) {
        frame.addGlob(0, points[m], m);
        frame.addGlob(1, points[m], m);
    }
    frame.build();
    return frame;
}

// Slots are permuted in place, so a move must not overwrite a slot whose contents are still to be
// moved. The cases cover a closed cycle (0 to 1, 1 to 2, 2 to 0) and an open path (2 to 1, 1 to 0,
// 0 dropped), which have to be walked differently.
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
        // Saved by value because the call rewrites these points in the same table.
        const Point before[3] = {frame.table->points[0], frame.table->points[1],
                                 frame.table->points[2]};
        // relabelMarkers gets a pointer to this copy, so the expectations below can go on reading
        // the case's own assignment.
        std::vector<int> A = c.assignment;
        EXPECT_EQ(relabelMarkers(frame.globs, frame.rayTable.data(), A.data(), *frame.table,
                                 nullptr, frame.C, 3, nullptr, nullptr),
                  c.changed)
            << c.name;
        // Globs were added in marker order, so the glob at index old is the one that carried label
        // old before the call, whatever its markerId says now.
        for (int old = 0; old < 3; ++old) {
            const int now = c.assignment[old];
            for (int cam = 0; cam < 2; ++cam)
                EXPECT_EQ(frame.globs[cam].globs[old].markerId, now) << c.name << " " << old;
            // A dropped marker has no slot to look up; its globs were already checked to carry -1.
            if (now < 0) continue;
            EXPECT_EQ(frame.row(now)[0], &frame.globs[0].globs[old]) << c.name << " " << old;
            EXPECT_EQ(frame.rays(now), 2) << c.name;
            EXPECT_EQ(frame.table->points[now].x, before[old].x) << c.name << " " << old;
            EXPECT_EQ(frame.table->points[now].y, before[old].y) << c.name << " " << old;
        }
        // A slot that no marker moves to must not keep its former rays: slot 1 when marker 1 is
        // dropped, slot 2 on the path from none.
        for (int slot = 0; slot < 3; ++slot) {
            const bool received =
                std::count(c.assignment.begin(), c.assignment.end(), slot) > 0;
            if (!received) {
                EXPECT_EQ(frame.rays(slot), 0) << c.name << " " << slot;
            }
        }
    }
}

// Unlike the cases above, this call passes the candidate matrices and the calibration, so a glob
// keeps its new label only if it is a candidate of that marker, and a slot that lost a ray is
// solved again.
TEST(RelabelMarkersTest, GlobThatIsNoCandidateOfItsNewMarkerIsReleased)
{
    HandFrame frame = threeMarkers();
    // Marker 0 becomes 1: camera 0's glob is a candidate of 1, camera 1's is not.
    frame.candidate(0, 1, 0, 1.0f);
    // Built a second time, since the candidate was added after threeMarkers had already built the
    // frame.
    frame.build();
    std::vector<int> A = {1, 0, 2};
    relabelMarkers(frame.globs, frame.rayTable.data(), A.data(), *frame.table, nullptr, frame.C,
                   3, &frame.matrices, &frame.calibration());
    EXPECT_EQ(frame.globs[0].globs[0].markerId, 1);
    EXPECT_EQ(frame.globs[1].globs[0].markerId, -1);
    EXPECT_EQ(frame.rays(1), 1);
    EXPECT_EQ(frame.row(1)[0], &frame.globs[0].globs[0]);
    EXPECT_EQ(frame.table->errors[1], 0.0f) << "the slot is recomputed from its one ray";
    // The record of a marker with a single ray holds that ray, and index 3 is the x component of
    // its direction. A nonzero value therefore shows that the record was written for the remaining
    // ray.
    EXPECT_NE(frame.table->rayRecords[1][3], 0.0f);
}

// Reference positions swap markers 1 and 2; the constraint 0-1 (length 100) holds only for the
// frame's own labels unless the matrix forbids the swap.
struct ReassignScene
{
    explicit ReassignScene(int cameras = 4) : frame(threeMarkers(cameras))
    {
        // Marker 0 keeps its place while the references of 1 and 2 are exchanged. The zero cells
        // of the matrix are then (0, 0), (1, 2) and (2, 1), which makes {0, 2, 1} the cheapest
        // assignment.
        const Point points[3] = {frame.table->points[0], frame.table->points[2],
                                 frame.table->points[1]};
        pointDistanceMatrix(matrix, frame.table->points, points, false, 3, nullptr);
        // The matrix build fills in columns; rows is set by the caller before the matrix is
        // searched or assigned.
        matrix.rows = 3;
        // With the frame's own labels the distance from 0 to 1 is 100, inside 95 to 105. After the
        // swap marker 1 sits at (0, 200, 0), the distance is 200 and the check fails.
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

    // The call may change the matrix, the labels and the table of the scene, so a second call on
    // the same scene does not start from the same state. The default of -1 does not cut the passes
    // short: the scene that needs two passes finishes with it.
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
    // Kept in the scene and not in iterate, so a test can hand a scratch already used on one frame
    // to another.
    ReassignScratch scratch;
    float costs[3] = {0, 0, 0};
};

// The single form takes no constraints, so it carries out the swap that breaks the length 0-1.
// With equal points on both sides the zero cells are on the diagonal, the assignment is the
// identity and the result is false.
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
    // Forbidding a pair means raising its cell in the caller's matrix above the threshold, so the
    // change is still visible after the call.
    EXPECT_GT(scene.matrix.values[0], kReassignThreshold) << "the pair is forbidden";
    EXPECT_EQ(scene.matrix.values[2 * 3 + 1], 0.0f);
    // Once (0, 0) is forbidden, the other references lie 200 and 100 away from marker 0 and are
    // matched at distance 0 by markers 2 and 1. Marker 0 is left without a label, and with one end
    // missing the constraint has no length to violate.
    EXPECT_EQ(scene.frame.globs[0].globs[0].markerId, -1);
    EXPECT_EQ(scene.frame.globs[0].globs[1].markerId, 2);
    EXPECT_EQ(scene.frame.globs[0].globs[2].markerId, 1);
    EXPECT_EQ(scene.frame.rays(0), 0);
    EXPECT_NEAR(scene.frame.table->points[2].x, 100.0f, 1e-3f);

    // With an empty constraint list nothing can be violated, so the swap of the first pass stands
    // and marker 0 keeps its reference.
    ReassignScene passing;
    passing.constraints.list.resize(0);
    EXPECT_TRUE(passing.iterate()) << "stops at the first pass that passes the check";
    EXPECT_EQ(passing.frame.globs[0].globs[1].markerId, 2);
}

TEST(ReassignMarkersTest, LoweredCapWarnsAndMoreCamerasStayInBounds)
{
    ReassignScene scene;
    // The capture has to start before the call that warns. The text is compared whole, so any
    // further output on stderr would fail the test as well.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(scene.iterate(1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: marker reassignment stopped after 1 passes\n");
    // The one allowed pass made the swap and failed the check. The labels must be back at their
    // starting values, not left at the rejected assignment.
    for (int m = 0; m < 3; ++m) EXPECT_EQ(scene.frame.globs[1].globs[m].markerId, m);

    // The same scratch with a frame of more cameras: the saved rows grow.
    ReassignScene small(2);
    // This run leaves a scratch sized for two cameras, which the larger scene then takes over.
    small.iterate();
    ReassignScene large(6);
    // Camera 5 lies beyond the rows saved for two cameras, so its ray survives the undo between
    // passes only if the scratch has grown. The scene's matrix was computed in the constructor and
    // is not affected by the added glob: the swap to be assigned stays the same.
    large.frame.addGlob(5, Point{0, 100, 0}, 2);
    large.frame.rebuildTable();
    std::swap(large.scratch, small.scratch);
    large.iterate();
    EXPECT_EQ(large.frame.globs[5].globs[0].markerId, 1) << "old marker 2 is now 1";
    EXPECT_EQ(large.frame.row(1)[5], &large.frame.globs[5].globs[0]);
    // Cameras 0 and 1 saw old marker 2 from the start and camera 5 was added, which makes three
    // rays that must all arrive in slot 1.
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
            // The weights are passed in both rounds, so the flag alone must decide whether they
            // count.
            pointDistanceMatrix(serial, P.data(), Q.data(), useWeights, n, weights.data());
            test_support::PlainThreadPool pool(3);
            pointDistanceMatrix(pooled, P.data(), Q.data(), useWeights, n, weights.data(), &pool);
            ASSERT_EQ(pooled.columns, n);
            EXPECT_EQ(std::memcmp(serial.values.data(), pooled.values.data(),
                                  sizeof(float) * static_cast<std::size_t>(n) * n),
                      0)
                << n << (useWeights ? " weighted" : "");
            // The pool is new for each comparison, so runs counts this one build. 40 * 40 is 1600
            // cells and stays on the caller; 300 * 300 is 90000 and reaches the pooled size of
            // 20000.
            EXPECT_EQ(pool.runs, n * n >= 20000 ? 1 : 0) << n;
        }
    }
}

TEST(PointDistanceMatrixTest, BoundedMatrixAgreesWhereverItsReadersLook)
{
    // Q is P shuffled and moved by a little noise, so every row has a few cells below the
    // limit. In groups of twelve points within 4 units of their centre the threshold search
    // must go below the limit; in the crowded case a row has more than can be listed.
    struct Case
    {
        const char* name;
        int n;
        int group;     // points around one centre
        float spread;  // half the cube's edge
        float noise;
        float limit;
        // False where some row has more cells below the limit than its list can hold; the matrix
        // then reports an infinite nearLimit and its lists must not be relied on.
        bool listed;
        bool notANumber = false;  // one point with a NaN coordinate: its row's cells are NaN
    };
    const Case cases[] = {
        {"small, seeding limit", 40, 1, 500.0f, 20.0f, kReassignSeedingThreshold, true},
        {"pooled, later limit", 1100, 1, 900.0f, 8.0f, kReassignThreshold, true},
        {"groups of twelve", 240, 12, 500.0f, 1.0f, kReassignThreshold, true},
        {"crowded rows", 300, 1, 40.0f, 2.0f, kReassignSeedingThreshold, false},
        {"rows not a multiple of four", 331, 1, 300.0f, 20.0f, kReassignSeedingThreshold, true},
        {"a point not a number", 40, 1, 500.0f, 20.0f, kReassignThreshold, true, true},
    };
    for (const Case& c : cases) {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> coordinate(-c.spread, c.spread);
        std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
        std::normal_distribution<float> noise(0.0f, c.noise);
        std::vector<Point> P(c.n), Q(c.n);
        // An offset of up to 2 on each axis keeps a point within about 3.5 of its centre and two
        // points of a group within about 7. In the case of 240 points this gives 240 * 12 = 2880
        // small cells before noise, enough to push the search below the limit.
        for (int i = 0; i < c.n; i += c.group) {
            const Point centre{coordinate(random), coordinate(random), coordinate(random)};
            for (int k = i; k < std::min(c.n, i + c.group); ++k) {
                P[k] = c.group == 1 ? centre
                                    : Point{centre.x + offset(random), centre.y + offset(random),
                                            centre.z + offset(random)};
            }
        }
        // The shuffle keeps the right assignment from being the identity, which could hide
        // mixed-up rows and columns.
        std::vector<int> order(c.n);
        for (int i = 0; i < c.n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int i = 0; i < c.n; ++i) {
            const Point& p = P[order[i]];
            Q[i] = Point{p.x + noise(random), p.y + noise(random), p.z + noise(random)};
        }
        // Set after Q was derived, so Q stays finite and the NaN cells are confined to row 5.
        if (c.notANumber) P[5].y = NAN;
        const int cells = c.n * c.n;
        PointDistanceMatrix full, bounded, pooledBounded;
        pointDistanceMatrix(full, P.data(), Q.data(), false, c.n, nullptr);
        pointDistanceMatrixBelow(bounded, P.data(), Q.data(), c.n, c.limit, nullptr);
        test_support::PlainThreadPool pool(3);
        pointDistanceMatrixBelow(pooledBounded, P.data(), Q.data(), c.n, c.limit, &pool);
        // The bounded build goes to the pool later than the plain one, at 100000 cells: 331 * 331
        // is 109561 and is pooled, 300 * 300 is 90000 and is not.
        EXPECT_EQ(pool.runs, cells >= 100000 ? 1 : 0) << c.name;
        full.rows = bounded.rows = pooledBounded.rows = c.n;
        ASSERT_EQ(bounded.columns, c.n) << c.name;
        EXPECT_EQ(bounded.nearLimit, c.listed ? c.limit : INFINITY) << c.name;
        // Compares the cells at or above the limit too, so the split into pool tasks may not show
        // even in values that are only bounds.
        EXPECT_EQ(std::memcmp(bounded.values.data(), pooledBounded.values.data(),
                              sizeof(float) * cells),
                  0)
            << c.name;
        EXPECT_EQ(std::memcmp(bounded.nearCounts.data(), pooledBounded.nearCounts.data(),
                              sizeof(int) * c.n),
                  0)
            << c.name;

        // Cells below the limit are the full matrix's, bit for bit, and listed; the others
        // are at least the limit, or NaN where the full matrix is.
        int mismatches = 0, listedWrongly = 0;
        for (int i = 0; i < c.n; ++i) {
            // Collected in ascending column order, which the stored list has to match as well.
            std::vector<int> below;
            for (int j = 0; j < c.n; ++j) {
                const float f = full.values[i * c.n + j], b = bounded.values[i * c.n + j];
                if (f < c.limit) {
                    below.push_back(j);
                    mismatches += std::memcmp(&f, &b, sizeof f) != 0;
                } else if (std::isnan(f)) {
                    mismatches += !std::isnan(b);
                } else {
                    // Written as a negated comparison so that a NaN in a cell that should be
                    // finite counts as a mismatch; b < limit would let it pass.
                    mismatches += !(b >= c.limit);
                }
            }
            if (!c.listed) continue;
            // Each row owns a fixed stretch of kListedPerRow entries, of which only the first
            // nearCounts[i] are meaningful.
            const int* columns =
                bounded.nearColumns.data() + i * PointDistanceMatrix::kListedPerRow;
            listedWrongly += std::vector<int>(columns, columns + bounded.nearCounts[i]) != below;
            listedWrongly += std::memcmp(columns, pooledBounded.nearColumns.data() +
                                                      i * PointDistanceMatrix::kListedPerRow,
                                         sizeof(int) * below.size()) != 0;
        }
        EXPECT_EQ(mismatches, 0) << c.name;
        EXPECT_EQ(listedWrongly, 0) << c.name;

        // With the rows listed, the cells not listed are never read: here they hold NaN.
        PointDistanceMatrix listedOnly = bounded;
        // A reader that touches an unlisted cell picks up a NaN here, and the comparisons with the
        // full matrix below can then expose it.
        if (c.listed) {
            for (int i = 0; i < c.n; ++i) {
                const int* columns =
                    bounded.nearColumns.data() + i * PointDistanceMatrix::kListedPerRow;
                const int* listedEnd = columns + bounded.nearCounts[i];
                for (int j = 0; j < c.n; ++j)
                    if (std::find(columns, listedEnd, j) == listedEnd)
                        listedOnly.values[i * c.n + j] = NAN;
            }
        }

        // The threshold search and the dense assignment give the same answers, also after
        // the iterative form raised an assigned cell above the threshold; the assignment from
        // the listed cells too, bit for bit.
        AssignmentSolver solver;
        std::vector<int> fullAssignment(c.n), boundedAssignment(c.n), listedAssignment(c.n);
        // The lists were made once for c.limit, and half of it must work from the same lists,
        // since each cell below a lower threshold is also below the limit.
        for (const float T0 : {c.limit, c.limit / 2.0f, 3.0f}) {
            for (int raised = 0; raised < 2; ++raised) {
                // The threshold found on the full matrix is used for every solve, so a difference
                // in the assignments comes from the cells and not from T.
                const float T = bisectAssignmentThreshold(full, T0);
                // Left out for the starting value 3, where many pairs within a group are already
                // too far apart to count and the search need not go lower.
                if (c.group > 10 && T0 > 10.0f) {
                    EXPECT_LT(T, T0) << c.name << " searches below " << T0;
                }
                EXPECT_EQ(bisectAssignmentThreshold(bounded, T0), T) << c.name << " " << T0;
                const float fullTotal = solver.solveDenseAssignment(
                    full.values.data(), c.n, c.n, fullAssignment.data(), T);
                const float boundedTotal = solver.solveDenseAssignment(
                    bounded.values.data(), c.n, c.n, boundedAssignment.data(), T);
                EXPECT_EQ(boundedAssignment, fullAssignment) << c.name << " " << T0;
                EXPECT_EQ(boundedTotal, fullTotal) << c.name << " " << T0;
                // Crowded rows have no complete list, so there the same solver entry has to work
                // from the bounded cells themselves.
                const PointDistanceMatrix& read = c.listed ? listedOnly : bounded;
                EXPECT_EQ(bisectAssignmentThreshold(read, T0), T) << c.name << " " << T0;
                const float listedTotal =
                    solvePointDistanceAssignment(solver, read, listedAssignment.data(), T);
                EXPECT_EQ(listedAssignment, fullAssignment) << c.name << " listed " << T0;
                EXPECT_EQ(std::memcmp(&listedTotal, &fullTotal, sizeof fullTotal), 0)
                    << c.name << " listed " << T0;
                const auto assigned =
                    std::find_if(fullAssignment.begin(), fullAssignment.end(),
                                 [](int j) { return j >= 0; });
                // Without an assigned pair there is no cell to raise, and a second round would
                // only repeat the first.
                if (assigned == fullAssignment.end()) break;
                const int i = static_cast<int>(assigned - fullAssignment.begin());
                // All three matrices are raised alike, or the next round would compare different
                // inputs. The column stays in the row's list although its value is now above T, so
                // a reader of the lists must still test the value. Raised cells are kept for the
                // following values of T0.
                full.values[i * c.n + *assigned] = T + 1.0f;
                bounded.values[i * c.n + *assigned] = T + 1.0f;
                listedOnly.values[i * c.n + *assigned] = T + 1.0f;
            }
        }
    }
}

TEST(PointDistanceMatrixTest, BoundedMatrixReusedAfterALargerOneEqualsAFreshOne)
{
    // 1100 markers on the pool, then the first 40 of them: the reused matrix keeps its
    // storage and gives the fresh matrix's cells, lists and limit.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-900.0f, 900.0f);
    std::normal_distribution<float> noise(0.0f, 5.0f);
    std::vector<Point> P(1100), Q(1100);
    for (int i = 0; i < 1100; ++i) {
        P[i] = Point{coordinate(random), coordinate(random), coordinate(random)};
        Q[i] = Point{P[i].x + noise(random), P[i].y + noise(random), P[i].z + noise(random)};
    }
    PointDistanceMatrix reused, fresh;
    test_support::PlainThreadPool pool(3);
    pointDistanceMatrixBelow(reused, P.data(), Q.data(), 1100, kReassignSeedingThreshold, &pool);
    EXPECT_EQ(pool.runs, 1);
    // Addresses taken before the smaller build; finding them unchanged afterwards shows that the
    // vectors did not reallocate.
    const float* values = reused.values.data();
    const int* columns = reused.nearColumns.data();
    pointDistanceMatrixBelow(reused, P.data(), Q.data(), 40, kReassignSeedingThreshold, &pool);
    pointDistanceMatrixBelow(fresh, P.data(), Q.data(), 40, kReassignSeedingThreshold, nullptr);
    EXPECT_EQ(reused.values.data(), values) << "no new storage";
    EXPECT_EQ(reused.nearColumns.data(), columns) << "no new storage";
    EXPECT_EQ(reused.columns, 40);
    EXPECT_EQ(reused.nearLimit, fresh.nearLimit);
    // The smaller matrix is packed with 40 cells to a row, not 1100, so its cells are the first
    // 1600 floats of the old storage.
    EXPECT_EQ(std::memcmp(reused.values.data(), fresh.values.data(), sizeof(float) * 40 * 40), 0);
    EXPECT_EQ(std::memcmp(reused.nearCounts.data(), fresh.nearCounts.data(), sizeof(int) * 40),
              0);
    // Only the counted entries of each row are compared, because the rest of a reused row may
    // still hold columns of the larger build.
    for (int i = 0; i < 40; ++i) {
        const int offset = i * PointDistanceMatrix::kListedPerRow;
        EXPECT_EQ(std::memcmp(reused.nearColumns.data() + offset, fresh.nearColumns.data() + offset,
                              sizeof(int) * fresh.nearCounts[i]),
                  0)
            << i;
    }
    reused.rows = fresh.rows = 40;
    EXPECT_EQ(bisectAssignmentThreshold(reused, kReassignSeedingThreshold),
              bisectAssignmentThreshold(fresh, kReassignSeedingThreshold));
}
