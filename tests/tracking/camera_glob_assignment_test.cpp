#include "tracking/camera_glob_assignment.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/assignment_frame_fixture.h"
#include "tests/support/plain_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kT = 10.0f;
constexpr float kE = 2.0f;
// Rig frames: 0.2 px of noise puts true rays up to about 5 apart.
constexpr float kRigE = 6.0f;
constexpr float kCandidateRadius = 8.0f;

const Point kA{0.0f, 0.0f, 0.0f};
const Point kB{0.0f, 300.0f, 0.0f};

test_support::SyntheticRigOptions sceneOptions()
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(12, 60);
    options.pixelNoise = 0.2f;
    options.dropoutRate = 0.05f;
    options.spuriousGlobs = 2;
    return options;
}

// A rig frame whose labels are the truth, with markers a and b swapped in camera c (each
// glob listing the other marker too).
void swapInCamera(test_support::AssignmentFrameFixture& f, int c, int a, int b)
{
    f.candidate(c, f.truth.globOfMarker[c][a], b, 5.0f);
    f.candidate(c, f.truth.globOfMarker[c][b], a, 5.0f);
    f.swapLabels(c, a, b);
}

// Two markers seen by camera c.
std::pair<int, int> seenPair(const test_support::AssignmentFrameFixture& f, int c)
{
    int first = -1;
    for (int m = 0; m < f.M; ++m) {
        if (f.truth.globOfMarker[c][m] < 0) continue;
        if (first < 0) first = m;
        else return {first, m};
    }
    return {-1, -1};
}

} // namespace

TEST(CameraGlobAssignment, RigFrameWithSwappedLabelsEndsAtTheTruth)
{
    for (int frameIndex : {0, 7}) {
        auto f = std::make_unique<test_support::AssignmentFrameFixture>(sceneOptions(), kT, kRigE);
        f->loadRigFrame(frameIndex, kCandidateRadius);
        f->build();
        for (int m = 0; m < f->M; ++m) ASSERT_LT(f->results->errors[m], f->e2()) << m;
        const auto [a, b] = seenPair(*f, 3);
        swapInCamera(*f, 3, a, b);
        f->build();
        ASSERT_GE(f->results->errors[a], f->e2());

        auto assigner = std::make_unique<CameraGlobAssigner>();
        const MarkerPredictionInputs predictions;
        const CameraGlobAssignmentSummary summary =
            assignCameraGlobs(f->frame, predictions, *assigner);
        EXPECT_GT(summary.releasedRays, 0) << frameIndex;
        for (int m = 0; m < f->M; ++m)
            EXPECT_LT(f->results->errors[m], f->e2()) << "marker " << m << " frame " << frameIndex;
        EXPECT_EQ(f->wrongLabels(), 0) << frameIndex;
        EXPECT_EQ(f->inconsistency(), "") << frameIndex;
    }
}

TEST(CameraGlobAssignment, KeepLabelsOnlyInconsistencyDissolvesAndReassignsEveryMarker)
{
    auto f = std::make_unique<test_support::AssignmentFrameFixture>(sceneOptions(), kT, kRigE);
    f->loadRigFrame(2, kCandidateRadius);
    const auto [a, b] = seenPair(*f, 0);
    swapInCamera(*f, 0, a, b);
    f->build();
    // Only marker a is repairable; mark it and b keep-labels.
    f->keep[a] = 1;
    f->keep[b] = 1;
    int withRays = 0;
    for (int m = 0; m < f->M; ++m) withRays += f->rays(m) > 0 ? 1 : 0;

    auto assigner = std::make_unique<CameraGlobAssigner>();
    const CameraGlobAssignmentSummary summary =
        assignCameraGlobs(f->frame, MarkerPredictionInputs(), *assigner);
    EXPECT_EQ(summary.releasedRays, 0);
    EXPECT_EQ(summary.search[0].changes, 0);
    EXPECT_EQ(summary.generatedMarkers, 0);
    EXPECT_EQ(summary.candidates, withRays);
    EXPECT_EQ(summary.assignedCandidates, withRays);
    EXPECT_GE(summary.search[1].passes, 1);
    // The keep-labels markers keep their (swapped) globs.
    EXPECT_EQ(f->globs[0].globs[f->truth.globOfMarker[0][a]].markerId, b);
    EXPECT_EQ(f->inconsistency(), "");
}

TEST(CameraGlobAssignment, TooManyPointsStopsDissolvingOnce)
{
    test_support::AssignmentFrameFixture f(3, 3, kT, kE);
    for (int m = 0; m < 3; ++m)
        for (int c = 0; c < 2; ++c) f.addRay(m, c, Point{0.0f, 100.0f * m, 0.0f}, 1.0f);
    f.build();
    CandidateSet set;
    set.reset(3);
    set.count = kMaxCandidates - 1;
    MarkerCameraLists lists;
    lists.reset(3, 3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dissolveMarkersIntoCandidates(set, f.frame, lists));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many points to fix\n");
    EXPECT_EQ(set.count, kMaxCandidates);
    EXPECT_EQ(f.rays(0), 0);
    EXPECT_EQ(set.rayCounts[kMaxCandidates - 1], 2);
    EXPECT_EQ(f.rays(1), 2);
    EXPECT_EQ(f.rays(2), 2);
    EXPECT_EQ(f.inconsistency(), "");
}

TEST(CameraGlobAssignment, ScoresSumRayCostsUnlessThePredictionIsImprobable)
{
    // Candidate 0: two rays on A listing markers 0 and 1 (costs 2 and 3, then 4 and 1);
    // candidate 1: rays that share no marker.
    test_support::AssignmentFrameFixture f(2, 3, kT, kE);
    CandidateSet set;
    set.reset(3);
    const int g0 = f.addGlob(0, kA), g1 = f.addGlob(1, kA);
    f.candidate(0, g0, 0, 2.0f);
    f.candidate(0, g0, 1, 4.0f);
    f.candidate(1, g1, 0, 3.0f);
    f.candidate(1, g1, 1, 1.0f);
    const int h0 = f.addGlob(0, kB), h2 = f.addGlob(2, kB);
    f.candidate(0, h0, 0, 1.0f);
    f.candidate(2, h2, 1, 1.0f);
    f.build();
    set.count = 2;
    set.rayCounts[0] = 2;
    set.row(0)[0] = CamGlob{0, static_cast<std::int16_t>(g0)};
    set.row(0)[1] = CamGlob{1, static_cast<std::int16_t>(g1)};
    set.rayCounts[1] = 2;
    set.row(1)[0] = CamGlob{0, static_cast<std::int16_t>(h0)};
    set.row(1)[1] = CamGlob{2, static_cast<std::int16_t>(h2)};
    for (int c = 0; c < 2; ++c) set.update(c, f.globs, f.calibration());

    const Point predicted[2] = {kA, Point{kA.x + 500.0f, kA.y, kA.z}};
    const bool has3D[2] = {true, true};
    const float variances[2] = {1.0f, 1.0f};
    struct Case
    {
        const char* name;
        bool withPredictions;
        float marker0, marker1;
    };
    const Case cases[] = {
        {"no predictions: sums", false, (2 - kT) + (3 - kT), (4 - kT) + (1 - kT)},
        {"marker 1 predicted far: lowest ray cost only", true, (2 - kT) + (3 - kT), 1 - kT},
    };
    for (const Case& k : cases) {
        auto score = std::make_unique<CandidateScoreMatrix>();
        collectFreeMarkers(*score, f.frame);
        MarkerPredictionInputs inputs;
        if (k.withPredictions) inputs = MarkerPredictionInputs{predicted, has3D, variances};
        scoreCandidates(*score, set, f.frame, inputs);
        const short* row = score->rowPointers[0];
        ASSERT_EQ(row[0], 0) << k.name;
        ASSERT_EQ(row[1], 1) << k.name;
        EXPECT_EQ(row[2], -1) << k.name;
        EXPECT_FLOAT_EQ(score->score(0, 0), k.marker0) << k.name;
        EXPECT_FLOAT_EQ(score->score(0, 1), k.marker1) << k.name;
        EXPECT_EQ(score->rowPointers[1][0], -1) << k.name;
        EXPECT_TRUE(std::isnan(score->score(1, 0))) << k.name;
    }
    EXPECT_GE(predictionNegativeLogLikelihood(500.0f, kE, 1.0f), kT);
    EXPECT_NEAR(predictionNegativeLogLikelihood(0.0f, kE, 1.0f), 0.5f * std::log(6.2831853f), 1e-3f);
}

TEST(CameraGlobAssignment, OneRayCandidateTakesOverACostlierOneRayMarker)
{
    // Marker 0 has one ray (camera 0, cost 4), or a second one from camera 2; an unplaced
    // candidate's camera-1 glob lists it at cost `cost`, on a ray that meets marker 0's ray
    // or not.
    struct Case
    {
        const char* name;
        Point target;
        float cost;
        bool takesOver;
        int markerRays = 1;
    };
    const Case cases[] = {
        {"cheaper and not meeting: takes over", kB, 2.0f, true},
        {"cheaper but meeting: nothing changes", kA, 2.0f, false},
        {"not cheaper: nothing changes", kB, 5.0f, false},
        {"a two-ray marker: nothing changes", kB, 2.0f, false, 2},
    };
    for (const Case& k : cases) {
        test_support::AssignmentFrameFixture f(1, 4, kT, kE);
        const int h = f.addRay(0, 0, kA, 4.0f);
        if (k.markerRays == 2) f.addRay(0, 2, kA, 4.0f);
        const int g = f.addGlob(1, k.target);
        f.candidate(1, g, 0, k.cost);
        f.build();
        CandidateSet set;
        set.reset(4);
        set.count = 1;
        set.rayCounts[0] = 1;
        set.row(0)[0] = CamGlob{1, static_cast<std::int16_t>(g)};
        const int markers[1] = {-1};
        takeOverOneRayMarkers(set, markers, f.frame);
        EXPECT_EQ(f.globs[1].globs[g].markerId, k.takesOver ? 0 : -1) << k.name;
        EXPECT_EQ(f.globs[0].globs[h].markerId, k.takesOver ? -1 : 0) << k.name;
        EXPECT_EQ(f.rays(0), k.markerRays) << k.name;
        EXPECT_EQ(f.inconsistency(), "") << k.name;
    }
}

namespace {

// A rig frame's markers dissolved into candidates, with every third marker given a ray
// again so that it is not free, and predictions at the true points moved by up to 40 apart.
struct ScoredFrame
{
    ScoredFrame(int cameras, int markers)
    {
        test_support::SyntheticRigOptions options = test_support::rigOptions(cameras, markers);
        options.pixelNoise = 0.2f;
        options.spuriousGlobs = 3;
        f = std::make_unique<test_support::AssignmentFrameFixture>(options, kT, kRigE);
        f->loadRigFrame(5, kCandidateRadius);
        f->build();
        set.reset(cameras);
        lists.reset(markers, cameras);
        dissolveMarkersIntoCandidates(set, f->frame, lists);
        for (int m = 0; m < markers; m += 3) f->results->rayCounts[m] = 1;
        predicted.resize(markers);
        has3D = std::make_unique<bool[]>(markers);
        std::fill(has3D.get(), has3D.get() + markers, true);
        variances.assign(markers, 4.0f);
        for (int m = 0; m < markers; ++m) {
            const Point& p = f->truth.truePoints[m];
            predicted[m] = Point{p.x + static_cast<float>(m % 5) * 10.0f, p.y, p.z};
        }
        predictions = MarkerPredictionInputs{predicted.data(), has3D.get(), variances.data()};
    }
    void score(CandidateScoreMatrix& matrix)
    {
        collectFreeMarkers(matrix, f->frame);
        scoreCandidates(matrix, set, f->frame, predictions);
    }

    std::unique_ptr<test_support::AssignmentFrameFixture> f;
    CandidateSet set;
    MarkerCameraLists lists;
    std::vector<Point> predicted;
    std::unique_ptr<bool[]> has3D;
    std::vector<float> variances;
    MarkerPredictionInputs predictions;
};

// Expects the first count rows of a and b to list the same columns with the same scores bit
// for bit; returns the number of listed cells.
int expectSameScores(const CandidateScoreMatrix& a, const CandidateScoreMatrix& b, int count)
{
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        const short* ra = a.rowPointers[i];
        const short* rb = b.rowPointers[i];
        int k = 0;
        for (; ra[k] >= 0 && rb[k] >= 0; ++k) {
            if (ra[k] != rb[k]) {
                ADD_FAILURE() << "row " << i << ": column " << ra[k] << " against " << rb[k];
                return listed;
            }
            const float va = a.scorePointers[i][k];
            const float vb = b.scorePointers[i][k];
            EXPECT_EQ(std::memcmp(&va, &vb, sizeof va), 0) << i << " " << ra[k];
        }
        EXPECT_EQ(ra[k], rb[k]) << i;
        listed += k;
    }
    return listed;
}

// Rig frame 1 (dropouts, spurious globs) loaded and built twice: one for the serial step,
// one for the pooled step.
struct TwinRigFrames
{
    TwinRigFrames(int cameras, int markers)
    {
        test_support::SyntheticRigOptions options = test_support::rigOptions(cameras, markers);
        options.dropoutRate = 0.1f;
        options.spuriousGlobs = 2;
        serial = std::make_unique<test_support::AssignmentFrameFixture>(options, kT, kRigE);
        pooled = std::make_unique<test_support::AssignmentFrameFixture>(options, kT, kRigE);
        for (auto* f : {serial.get(), pooled.get()}) {
            f->loadRigFrame(1, kCandidateRadius);
            f->build();
        }
    }

    std::unique_ptr<test_support::AssignmentFrameFixture> serial, pooled;
};

} // namespace

TEST(CameraGlobAssignment, AScoreMatrixReusedAfterALargerFrameScoresAndSolvesLikeAFreshOne)
{
    // The score matrix keeps its rows and scores from frame to frame without clearing them:
    // after a frame of more candidates and more free markers, every row list, every listed
    // score and the assignment equal those of a fresh matrix bit for bit, and scoring the
    // frame again allocates nothing.
    ScoredFrame larger(12, 150);
    ScoredFrame frame(8, 60);
    ASSERT_GT(larger.set.count, frame.set.count);
    auto reused = std::make_unique<CandidateScoreMatrix>();
    larger.score(*reused);
    auto fresh = std::make_unique<CandidateScoreMatrix>();
    frame.score(*fresh);
    for (int round = 0; round < 2; ++round) {
        const allocation_counter::Snapshot before = allocation_counter::now();
        frame.score(*reused);
        const allocation_counter::Snapshot after = allocation_counter::now();
        if (round == 1) {
            EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
        }
        ASSERT_EQ(reused->freeCount, fresh->freeCount);
        EXPECT_GT(expectSameScores(*reused, *fresh, frame.set.count), frame.set.count / 2);
        std::vector<int> reusedAssignment(frame.set.count), freshAssignment(frame.set.count);
        AssignmentSolver solver;
        const float reusedSum =
            solveCandidateAssignment(*reused, reusedAssignment.data(), solver);
        const float freshSum = solveCandidateAssignment(*fresh, freshAssignment.data(), solver);
        EXPECT_EQ(reusedAssignment, freshAssignment);
        EXPECT_EQ(std::memcmp(&reusedSum, &freshSum, sizeof reusedSum), 0);
        EXPECT_NE(std::count(freshAssignment.begin(), freshAssignment.end(), -1),
                  static_cast<long>(freshAssignment.size()));
    }
}

TEST(CameraGlobAssignment, ScoresReadFromCostsPackedBesideTheRowListsEqualTheCellScores)
{
    // Cameras whose list costs are packed beside the row lists give their rays' costs from
    // there: with every other camera packed and its cells then spoilt, each row and each
    // listed score equals the scores from the cells bit for bit.
    ScoredFrame frame(10, 120);
    auto fromCells = std::make_unique<CandidateScoreMatrix>();
    frame.score(*fromCells);
    test_support::AssignmentFrameFixture& f = *frame.f;
    int spoilt = 0;
    for (int c = 0; c < f.C; c += 2) {
        CostMatrix_t& matrix = f.costs[c];
        copyListCosts(matrix);
        packRowCandidateLists(f.rowLists, c, matrix);
        ASSERT_TRUE(f.rowLists.costsPacked[c]);
        for (int m = 0; m < matrix.size; ++m)
            for (const short* g = matrix.col_valid_rows[m]; *g >= 0; ++g, ++spoilt)
                matrix.value(*g, m) = std::nanf("");
    }
    ASSERT_GT(spoilt, 0);
    auto fromLists = std::make_unique<CandidateScoreMatrix>();
    frame.score(*fromLists);
    EXPECT_GT(expectSameScores(*fromLists, *fromCells, frame.set.count), frame.set.count / 2);
}

TEST(CameraGlobAssignment, ScoresOfManyRayCandidatesSumEveryRayInRayOrder)
{
    // Candidates of more rays than one lookup run holds (up to 40), every other camera's costs
    // packed beside its row lists: each row lists, ascending, the free markers that all of a
    // candidate's rays list, with the sum of (ray cost - T) taken in ray order, bit for bit.
    ScoredFrame frame(40, 60);
    test_support::AssignmentFrameFixture& f = *frame.f;
    for (int c = 0; c < f.C; c += 2) {
        copyListCosts(f.costs[c]);
        packRowCandidateLists(f.rowLists, c, f.costs[c]);
        ASSERT_TRUE(f.rowLists.costsPacked[c]);
    }
    auto score = std::make_unique<CandidateScoreMatrix>();
    collectFreeMarkers(*score, f.frame);
    scoreCandidates(*score, frame.set, f.frame, MarkerPredictionInputs{});
    int longRows = 0, listed = 0;
    for (int i = 0; i < frame.set.count; ++i) {
        const CamGlob* rays = frame.set.row(i);
        const int n = frame.set.rayCounts[i];
        std::vector<short> columns;
        std::vector<float> sums;
        for (const short* t = n > 0 ? f.frame.rowList(rays[0].camera, rays[0].glob) : nullptr;
             t != nullptr && *t >= 0; ++t) {
            bool everyRay = true;
            float sum = 0.0f;
            for (int r = 0; r < n && everyRay; ++r) {
                const short* list = f.frame.rowList(rays[r].camera, rays[r].glob);
                while (*list >= 0 && *list != *t) ++list;
                everyRay = *list == *t;
                sum += f.costs[rays[r].camera].cost(rays[r].glob, *t) - kT;
            }
            if (everyRay && score->columnOf[*t] >= 0) {
                columns.push_back(score->columnOf[*t]);
                sums.push_back(sum);
            }
        }
        const short* row = score->rowPointers[i];
        std::size_t k = 0;
        for (; row[k] >= 0 && k < columns.size(); ++k) {
            ASSERT_EQ(row[k], columns[k]) << i;
            const float value = score->scorePointers[i][k];
            EXPECT_EQ(std::memcmp(&value, &sums[k], sizeof value), 0) << i << " " << row[k];
        }
        EXPECT_EQ(row[k], -1) << i;
        EXPECT_EQ(k, columns.size()) << i;
        if (n > 32 && k > 0) ++longRows;
        listed += static_cast<int>(k);
    }
    EXPECT_GT(longRows, 0);
    EXPECT_GT(listed, frame.set.count / 2);
}

TEST(CameraGlobAssignment, PooledScoresEqualTheSerialOnesBitForBit)
{
    // Enough candidates for the pool to share the rows, with every third camera's costs
    // packed beside its row lists: every row list and listed score equals the serial one,
    // also after the same matrix scored a frame of more cameras and markers.
    ScoredFrame larger(24, 420);
    ScoredFrame frame(20, 320);
    ASSERT_GT(frame.set.count, 200);
    for (int c = 0; c < frame.f->C; c += 3) {
        copyListCosts(frame.f->costs[c]);
        packRowCandidateLists(frame.f->rowLists, c, frame.f->costs[c]);
        ASSERT_TRUE(frame.f->rowLists.costsPacked[c]);
    }
    auto serial = std::make_unique<CandidateScoreMatrix>();
    frame.score(*serial);
    AssignmentSolver solver;
    std::vector<int> solved(frame.set.count, -7);
    solveCandidateAssignment(*serial, solved.data(), solver);
    // At 4 and 8 threads: the blocks of rows go to the threads in other ways. The pooled
    // scoring also makes the solver's benefits, from which the solver's core gives the
    // assignment of the serial scores' solve.
    for (int threads : {3, 7}) {
        auto pooled = std::make_unique<CandidateScoreMatrix>();
        test_support::PlainThreadPool pool(threads);
        pooled->makeBenefits = true;
        collectFreeMarkers(*pooled, larger.f->frame);
        pooled->benefitScale = solver.benefitScale(pooled->freeCount);
        scoreCandidates(*pooled, larger.set, larger.f->frame, larger.predictions, &pool);
        collectFreeMarkers(*pooled, frame.f->frame);
        pooled->benefitScale = solver.benefitScale(pooled->freeCount);
        scoreCandidates(*pooled, frame.set, frame.f->frame, frame.predictions, &pool);
        EXPECT_EQ(pool.runs, 2) << threads;
        EXPECT_TRUE(pooled->benefitsMade) << threads;
        ASSERT_EQ(pooled->freeCount, serial->freeCount) << threads;
        EXPECT_GT(expectSameScores(*pooled, *serial, frame.set.count), frame.set.count / 2)
            << threads;
        for (int i = 0; i < frame.set.count; ++i) {
            int k = 0;
            for (; pooled->rowPointers[i][k] >= 0; ++k)
                ASSERT_EQ(pooled->benefitPointers[i][k],
                          AssignmentSolver::sparseBenefit(pooled->scorePointers[i][k], 0.0f,
                                                          pooled->benefitScale))
                    << threads << " " << i << " " << k;
            ASSERT_EQ(pooled->benefitPointers[i][k], 0) << threads << " " << i;
        }
        std::vector<int> fromBenefits(frame.set.count, -7);
        AssignmentSolver core;
        core.assignSparseBenefits(pooled->rowPointers.data(), pooled->benefitPointers.data(),
                                  pooled->freeCount, pooled->rowCount, fromBenefits.data());
        EXPECT_EQ(fromBenefits, solved) << threads;
    }
}

TEST(CameraGlobAssignment, PooledDissolvingEqualsTheSerialOneBitForBit)
{
    // Enough rays for the pool to share the markers; with room for every marker and with
    // the candidate limit reached part way (one message, the later markers keep their rays).
    struct Case
    {
        const char* name;
        int candidatesBefore;
    };
    const Case cases[] = {{"room for all", 0}, {"limit part way", kMaxCandidates - 600}};
    constexpr int kCameras = 24, kMarkers = 800;
    for (const Case& k : cases) {
        TwinRigFrames twins(kCameras, kMarkers);
        test_support::AssignmentFrameFixture* serial = twins.serial.get();
        test_support::AssignmentFrameFixture* pooled = twins.pooled.get();
        CandidateSet serialSet, pooledSet;
        MarkerCameraLists serialLists, pooledLists;
        serialSet.reset(kCameras);
        pooledSet.reset(kCameras);
        serialSet.count = pooledSet.count = k.candidatesBefore;
        serialLists.reset(kMarkers, kCameras);
        pooledLists.reset(kMarkers, kCameras);
        // Half the markers with a camera list, half read from their rows.
        for (int m = 0; m < kMarkers; m += 2) {
            serialLists.ensure(m, serial->frame.row(m));
            pooledLists.ensure(m, pooled->frame.row(m));
        }
        testing::internal::CaptureStderr();
        const bool serialComplete = dissolveMarkersIntoCandidates(serialSet, serial->frame, serialLists);
        const std::string serialMessages = testing::internal::GetCapturedStderr();
        test_support::PlainThreadPool pool(3);
        VtDArray<int> markers;
        testing::internal::CaptureStderr();
        const bool pooledComplete =
            dissolveMarkersIntoCandidates(pooledSet, pooled->frame, pooledLists, markers, &pool);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), serialMessages) << k.name;
        EXPECT_EQ(pool.runs, 1) << k.name;
        EXPECT_EQ(pooledComplete, serialComplete) << k.name;
        EXPECT_EQ(serialComplete, k.candidatesBefore == 0) << k.name;
        ASSERT_EQ(pooledSet.count, serialSet.count) << k.name;
        for (int c = k.candidatesBefore; c < serialSet.count; ++c) {
            const int n = serialSet.rayCounts[c];
            ASSERT_EQ(pooledSet.rayCounts[c], n) << k.name << " " << c;
            EXPECT_EQ(std::memcmp(pooledSet.row(c), serialSet.row(c), n * sizeof(CamGlob)), 0);
            EXPECT_EQ(std::memcmp(&pooledSet.points[c], &serialSet.points[c], sizeof(Point)), 0);
            EXPECT_EQ(std::memcmp(&pooledSet.residuals[c], &serialSet.residuals[c], sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(pooledSet.rayRecords[c], serialSet.rayRecords[c], sizeof(float[6])), 0);
        }
        int kept = 0;
        for (int m = 0; m < kMarkers; ++m) {
            EXPECT_EQ(pooled->rays(m), serial->rays(m)) << k.name << " " << m;
            kept += serial->rays(m) > 0 ? 1 : 0;
            for (int c = 0; c < kCameras; ++c) EXPECT_EQ(pooled->hasRay(m, c), serial->hasRay(m, c));
        }
        EXPECT_EQ(kept > 0, !serialComplete) << k.name;
        for (int c = 0; c < kCameras; ++c)
            for (int g = 0; g < serial->globs[c].count; ++g)
                EXPECT_EQ(pooled->globs[c].globs[g].markerId, serial->globs[c].globs[g].markerId);
    }
}

namespace {

// Globs, ray table and marker slots of two committed twin frames equal bit for bit, the
// committed candidates' slots are cleared, and both frames are consistent. Returns the number
// of markers with rays.
int expectSameCommittedTables(test_support::AssignmentFrameFixture* serial,
                              test_support::AssignmentFrameFixture* pooled,
                              const CandidateSet& pooledSet, int kMarkers, int kCameras,
                              const std::string& name)
{
    const MarkerResultTable& a = *serial->results;
    const MarkerResultTable& b = *pooled->results;
    int committed = 0;
    for (int m = 0; m < kMarkers; ++m) {
        EXPECT_EQ(b.rayCounts[m], a.rayCounts[m]) << name << " " << m;
        committed += a.rayCounts[m] > 0 ? 1 : 0;
        EXPECT_EQ(std::memcmp(&b.points[m], &a.points[m], sizeof(Point)), 0) << name << " " << m;
        EXPECT_EQ(std::memcmp(&b.errors[m], &a.errors[m], sizeof(float)), 0) << name << " " << m;
        EXPECT_EQ(std::memcmp(b.rayRecords[m], a.rayRecords[m], sizeof(float[6])), 0)
            << name << " " << m;
        for (int c = 0; c < kCameras; ++c) {
            const Glob_t* ga = serial->frame.row(m)[c];
            const Glob_t* gb = pooled->frame.row(m)[c];
            EXPECT_EQ(gb == nullptr, ga == nullptr) << name << " " << m << " " << c;
            if (ga != nullptr && gb != nullptr) {
                EXPECT_EQ(pooled->frame.slotOf(c, gb), serial->frame.slotOf(c, ga)) << name;
            }
        }
    }
    for (int c = 0; c < kCameras; ++c)
        for (int g = 0; g < serial->globs[c].count; ++g)
            EXPECT_EQ(pooled->globs[c].globs[g].markerId, serial->globs[c].globs[g].markerId)
                << name << " " << c << " " << g;
    const float zeros[6] = {};
    for (int c = 0; c < pooledSet.count; ++c) {
        EXPECT_EQ(pooledSet.residuals[c], 0.0f) << name << " " << c;
        EXPECT_EQ(std::memcmp(pooledSet.rayRecords[c], zeros, sizeof zeros), 0) << name << " " << c;
    }
    EXPECT_EQ(serial->inconsistency(), "") << name;
    EXPECT_EQ(pooled->inconsistency(), "") << name;
    return committed;
}

} // namespace

TEST(CameraGlobAssignment, PooledCommitEqualsTheSerialOneBitForBit)
{
    // Every marker of a rig frame dissolved into a candidate; the candidates then go to other
    // markers (distinct, every fifth candidate to none), enough for the pool to share them.
    // Globs, ray table, marker slots and the cleared candidate slots equal the serial commit.
    constexpr int kCameras = 24, kMarkers = 400;
    TwinRigFrames twins(kCameras, kMarkers);
    test_support::AssignmentFrameFixture* serial = twins.serial.get();
    test_support::AssignmentFrameFixture* pooled = twins.pooled.get();
    CandidateSet serialSet, pooledSet;
    MarkerCameraLists lists;
    for (auto [f, set] : {std::pair{serial, &serialSet}, std::pair{pooled, &pooledSet}}) {
        set->reset(kCameras);
        lists.reset(kMarkers, kCameras);
        dissolveMarkersIntoCandidates(*set, f->frame, lists);
    }
    ASSERT_GT(serialSet.count, 300);
    std::vector<int> markers(serialSet.count);
    for (int c = 0; c < serialSet.count; ++c) markers[c] = c % 5 == 0 ? -1 : (7 * c + 3) % kMarkers;
    commitCandidates(serialSet, markers.data(), serial->frame);
    test_support::PlainThreadPool pool(3);
    commitCandidates(pooledSet, markers.data(), pooled->frame, &pool);
    EXPECT_EQ(pool.runs, 1);

    const int committed =
        expectSameCommittedTables(serial, pooled, pooledSet, kMarkers, kCameras, "pooled");
    EXPECT_EQ(committed, serialSet.count - (serialSet.count + 4) / 5);
}

TEST(CameraGlobAssignment, DissolvingThatKeepsTheRaysCommitsToTheTablesOfUnassigningFirst)
{
    // The first markers dissolve the usual way and stand for candidates made before; the rest
    // dissolve keeping their slots, their globs' ids and rows. Whether the candidates go back
    // to their own markers, to others (one of the earlier candidates taking a dissolved
    // marker, some to a marker left without rays), or to none, the commit ends in the tables
    // of dissolving with unassignment and the plain commit, on one thread and (enough moved
    // rays) on the pool.
    enum class Given { Own, Moved, Mixed };
    struct Case
    {
        const char* name;
        Given given;
        bool pooled;
    };
    const Case cases[] = {{"all back to their own markers", Given::Own, true},
                          {"all moved or none", Given::Moved, true},
                          {"mixed, one thread", Given::Mixed, false},
                          {"mixed, pooled", Given::Mixed, true}};
    constexpr int kCameras = 24, kMarkers = 800, kEarlier = 10;
    for (const Case& k : cases) {
        TwinRigFrames twins(kCameras, kMarkers);
        test_support::AssignmentFrameFixture* plain = twins.serial.get();
        test_support::AssignmentFrameFixture* keeping = twins.pooled.get();
        CandidateSet plainSet, keepingSet;
        MarkerCameraLists lists;
        VtDArray<int> scratch;
        std::vector<int> earlierMarkers;
        for (auto [f, set] : {std::pair{plain, &plainSet}, std::pair{keeping, &keepingSet}}) {
            set->reset(kCameras);
            lists.reset(kMarkers, kCameras);
            earlierMarkers.clear();
            for (int m = 0; m < kMarkers && set->count < kEarlier; ++m) {
                if (f->results->rayCounts[m] <= 0) continue;
                earlierMarkers.push_back(m);
                dissolveMarker(*set, f->frame, lists, m, set->count++);
            }
        }
        lists.reset(kMarkers, kCameras);
        dissolveMarkersIntoCandidates(plainSet, plain->frame, lists, scratch, nullptr);
        std::vector<int> idsBefore;
        for (int c = 0; c < kCameras; ++c)
            for (int g = 0; g < keeping->globs[c].count; ++g)
                idsBefore.push_back(keeping->globs[c].globs[g].markerId);
        DissolvedMarkers dissolved;
        lists.reset(kMarkers, kCameras);
        test_support::PlainThreadPool pool(3);
        WorkerPool* used = k.pooled ? &pool : nullptr;
        dissolveMarkersKeepingRays(keepingSet, keeping->frame, lists, dissolved, used);
        ASSERT_EQ(keepingSet.count, plainSet.count) << k.name;
        ASSERT_EQ(dissolved.first, kEarlier) << k.name;
        ASSERT_EQ(dissolved.first + dissolved.count, keepingSet.count) << k.name;
        // Until the commit the globs keep their ids and the markers their slots (what their
        // candidates took); the free markers counted from the record are those of the
        // dissolving that clears the slots.
        std::vector<int> idsBetween;
        for (int c = 0; c < kCameras; ++c)
            for (int g = 0; g < keeping->globs[c].count; ++g)
                idsBetween.push_back(keeping->globs[c].globs[g].markerId);
        EXPECT_EQ(idsBetween, idsBefore) << k.name;
        for (int i = 0; i < dissolved.count; ++i) {
            const int m = dissolved.markers[i];
            const int c = dissolved.first + i;
            EXPECT_EQ(keeping->results->rayCounts[m], keepingSet.rayCounts[c]) << k.name;
            EXPECT_GT(keeping->results->rayCounts[m], 0) << k.name;
            EXPECT_EQ(std::memcmp(&keeping->results->points[m], &keepingSet.points[c],
                                  sizeof(Point)), 0) << k.name;
        }
        auto plainFree = std::make_unique<CandidateScoreMatrix>();
        auto keepingFree = std::make_unique<CandidateScoreMatrix>();
        const int freeCount = collectFreeMarkers(*plainFree, plain->frame);
        EXPECT_EQ(collectFreeMarkers(*keepingFree, keeping->frame, dissolved), freeCount)
            << k.name;
        EXPECT_GT(freeCount, dissolved.count) << k.name;
        for (int j = 0; j < freeCount; ++j)
            EXPECT_EQ(keepingFree->freeMarkers[j], plainFree->freeMarkers[j]) << k.name << " " << j;
        for (int m = 0; m < kMarkers; ++m)
            EXPECT_EQ(keepingFree->columnOf[m], plainFree->columnOf[m]) << k.name << " " << m;

        // Given markers: distinct, from the dissolved ones and the earlier candidates' own.
        std::vector<int> markers(keepingSet.count, -1);
        for (int i = 0; i < dissolved.count; ++i) {
            const int c = dissolved.first + i;
            const int own = dissolved.markers[i];
            const int next = dissolved.markers[(i + 1) % dissolved.count];
            switch (k.given) {
            case Given::Own: markers[c] = own; break;
            case Given::Moved: markers[c] = i % 7 == 0 ? -1 : next; break;
            case Given::Mixed: markers[c] = i % 3 == 0 ? own : -1; break;
            }
        }
        if (k.given == Given::Mixed) {
            // Candidates 3i+1 and 3i+2 swap markers, now and then one of them gets none; the
            // first dissolved candidate goes to an earlier candidate's (rayless) marker and
            // that earlier candidate takes its marker.
            for (int i = 1; i + 1 < dissolved.count; i += 3) {
                markers[dissolved.first + i] = i % 9 == 4 ? -1 : dissolved.markers[i + 1];
                markers[dissolved.first + i + 1] = dissolved.markers[i];
            }
            markers[0] = dissolved.markers[0];
            markers[dissolved.first] = earlierMarkers[0];
        }
        if (k.given == Given::Moved) {
            for (int c = 0; c < kEarlier; ++c) markers[c] = earlierMarkers[c];
        }
        commitCandidates(plainSet, markers.data(), plain->frame, nullptr);
        const int runsBefore = pool.runs;
        commitDissolvedCandidates(keepingSet, markers.data(), keeping->frame, dissolved, used);
        // On the pool the commit is one step; the moved candidates' many rays are unassigned
        // in another, and with none moved there is nothing to unassign.
        if (k.pooled) {
            EXPECT_EQ(pool.runs, runsBefore + (k.given == Given::Own ? 1 : 2)) << k.name;
        }
        expectSameCommittedTables(plain, keeping, keepingSet, kMarkers, kCameras, k.name);
    }
}
