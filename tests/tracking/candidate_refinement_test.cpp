#include "tracking/candidate_refinement.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/assignment_frame_fixture.h"
#include "tests/support/plain_thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kT = 10.0f;
constexpr float kE = 2.0f;

using test_support::AssignmentFrameFixture;

const Point kA{0.0f, 0.0f, 0.0f};
const Point kB{0.0f, 300.0f, 0.0f};
const Point kC{200.0f, -300.0f, 100.0f};

struct Refinement
{
    Refinement(int markers, int cameras) : f(markers, cameras, kT, kE)
    {
        lists.reset(markers, cameras);
        set.reset(cameras);
    }
    // A candidate of unassigned globs towards target in the cameras given.
    int addCandidate(std::initializer_list<int> cameras, const Point& target)
    {
        const int c = set.count++;
        set.rayCounts[c] = 0;
        for (int k : cameras)
            set.row(c)[set.rayCounts[c]++] =
                CamGlob{static_cast<std::int16_t>(k), static_cast<std::int16_t>(f.addGlob(k, target))};
        return c;
    }
    void build()
    {
        f.build();
        for (int c = 0; c < set.count; ++c) set.update(c, f.globs, f.calibration());
    }
    const Glob_t& candidateGlob(int c, int r) const
    {
        return f.globs[set.row(c)[r].camera].globs[set.row(c)[r].glob];
    }

    AssignmentFrameFixture f;
    MarkerCameraLists lists;
    CandidateSet set;
    RefinementScratch scratch;
};

GenMarkersRays raysOf(const AssignmentFrameFixture& f, std::initializer_list<std::pair<int, int>> cameraSlots)
{
    GenMarkersRays rays;
    for (const auto& [c, g] : cameraSlots) {
        const Point& d = f.globs[c].globs[g].direction;
        rays.append(VtGenMarkersRay{f.calibration().position[c], {d.x, d.y, d.z}, c + 1, g});
    }
    return rays;
}

} // namespace

TEST(CandidateRefinement, GeneratedMarkersAndUnlabelledRaysBecomeCandidates)
{
    Refinement r(1, 6);
    // Rays of two generated markers given out of camera order, one unlabelled ray and one
    // whose label is beyond the generated count.
    const int a2 = r.f.addGlob(2, kA), a0 = r.f.addGlob(0, kA);
    const int b4 = r.f.addGlob(4, kB), b1 = r.f.addGlob(1, kB), b3 = r.f.addGlob(3, kB);
    const int lone = r.f.addGlob(5, kC), stray = r.f.addGlob(5, kB);
    r.f.build();
    const GenMarkersRays rays =
        raysOf(r.f, {{2, a2}, {0, a0}, {4, b4}, {1, b1}, {3, b3}, {5, stray}, {5, lone}});
    VtDArray<int> labels;
    for (int label : {1, 1, 2, 2, 2, 3, 0}) labels.append(label);
    r.set.count = 2;
    candidatesFromGeneratedMarkers(r.set, rays, labels, r.f.frame);

    ASSERT_EQ(r.set.count, 3);
    EXPECT_EQ(r.set.rayCounts[0], 2);
    EXPECT_EQ(r.set.row(0)[0].camera, 0);
    EXPECT_EQ(r.set.row(0)[1].camera, 2);
    EXPECT_EQ(r.set.rayCounts[1], 3);
    EXPECT_EQ(r.set.row(1)[0].camera, 1);
    EXPECT_EQ(r.set.row(1)[2].camera, 4);
    EXPECT_LT(r.set.residuals[1], kE * kE);
    EXPECT_NEAR(r.set.points[1].y, kB.y, 0.1f);
    for (float v : r.set.rayRecords[1]) EXPECT_EQ(v, 0.0f);
    // The unlabelled ray: one-ray candidate with its ray record and point 0.
    EXPECT_EQ(r.set.rayCounts[2], 1);
    EXPECT_EQ(r.set.row(2)[0].camera, 5);
    EXPECT_EQ(r.set.row(2)[0].glob, lone);
    EXPECT_EQ(r.set.rayRecords[2][0], r.f.calibration().position[5].x);
    EXPECT_EQ(r.set.rayRecords[2][5], r.f.globs[5].globs[lone].direction.z);
    EXPECT_EQ(r.set.points[2].x, 0.0f);
    EXPECT_EQ(r.set.residuals[2], 0.0f);

    // With every candidate slot taken the unlabelled ray is dropped.
    r.set.count = kMaxCandidates;
    candidatesFromGeneratedMarkers(r.set, rays, labels, r.f.frame);
    EXPECT_EQ(r.set.count, kMaxCandidates);
}

TEST(CandidateRefinement, CandidateRayJoinsABiggerMarkerThatStaysConsistent)
{
    // Marker 0 has five rays on A, none in camera 3; the candidate's camera-3 glob lists it
    // and meets A, its camera-6 glob lists it too but points at B.
    Refinement r(1, 7);
    for (int c : {0, 1, 2, 4, 5}) r.f.addRay(0, c, kA, 1.0f);
    const int cand = r.addCandidate({3}, kA);
    r.set.row(cand)[r.set.rayCounts[cand]++] =
        CamGlob{6, static_cast<std::int16_t>(r.f.addGlob(6, kB))};
    r.f.candidate(3, r.set.row(cand)[0].glob, 0, 2.0f);
    r.f.candidate(6, r.set.row(cand)[1].glob, 0, 2.0f);
    r.build();

    moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists);
    EXPECT_EQ(r.f.rays(0), 6);
    EXPECT_TRUE(r.f.hasRay(0, 3));
    EXPECT_FALSE(r.f.hasRay(0, 6));
    ASSERT_EQ(r.set.rayCounts[cand], 1);
    EXPECT_EQ(r.set.row(cand)[0].camera, 6);
    EXPECT_EQ(r.set.rayRecords[cand][0], r.f.calibration().position[6].x);
    EXPECT_EQ(r.set.residuals[cand], 0.0f);
    EXPECT_EQ(r.f.inconsistency(), "");
    ASSERT_TRUE(r.lists.present(0));
    EXPECT_EQ(r.lists.count(0), 6);
    EXPECT_EQ(r.lists.list(0)[3], 3);
}

namespace {

// A rig frame whose markers gave globs to candidates, by marker number modulo 5: none; the
// glob of its first camera as a one-ray candidate and those of the next two as one
// candidate; those of its first three, as one candidate; all of them, as one candidate; and
// its first glob joined with the next marker's first glob of another camera. Every spurious glob is a one-ray candidate, and
// every other marker has its camera list.
struct CandidateRayScene
{
    explicit CandidateRayScene(int frameIndex)
    {
        test_support::SyntheticRigOptions options = test_support::rigOptions(16, 150);
        options.pixelNoise = 0.2f;
        options.dropoutRate = 0.05f;
        options.spuriousGlobs = 2;
        f = std::make_unique<test_support::AssignmentFrameFixture>(options, 10.0f, 6.0f);
        f->loadRigFrame(frameIndex, 12.0f);
        set.reset(f->C);
        std::vector<int> seen;
        for (int m = 0; m < f->M; ++m) {
            seen.clear();
            for (int c = 0; c < f->C; ++c)
                if (f->truth.globOfMarker[c][m] >= 0) seen.push_back(c);
            const int pattern = m % 5;
            const int given = pattern == 1 || pattern == 2 ? 3 : pattern == 3 ? 100 : 0;
            for (int i = 0; i < static_cast<int>(seen.size()) && i < given; ++i) {
                if (i == 0 || (pattern == 1 && i == 1)) set.rayCounts[set.count++] = 0;
                give(set.count - 1, seen[i], m);
            }
            if (pattern == 4 && m + 1 < f->M && !seen.empty()) {
                set.rayCounts[set.count++] = 0;
                give(set.count - 1, seen[0], m);
                for (int c = 0; c < f->C; ++c)
                    if (c != seen[0] && f->truth.globOfMarker[c][m + 1] >= 0) {
                        give(set.count - 1, c, m + 1);
                        break;
                    }
            }
        }
        for (int c = 0; c < f->C; ++c)
            for (int g = 0; g < f->globs[c].count; ++g)
                if (f->truth.trueLabels[c][g] < 0) {
                    set.rayCounts[set.count] = 1;
                    set.row(set.count++)[0] = CamGlob{static_cast<std::int16_t>(c),
                                                      static_cast<std::int16_t>(g)};
                }
        f->build();
        for (int c = 0; c < set.count; ++c) {
            sortCandidateRays(set, c, set.rayCounts[c]);
            set.update(c, f->globs, f->calibration());
        }
        lists.reset(f->M, f->C);
        for (int m = 0; m < f->M; m += 2) lists.ensure(m, f->frame.row(m));
    }
    // Marker m's glob in camera c, unlabelled, into candidate k.
    void give(int k, int c, int m)
    {
        const int g = f->truth.globOfMarker[c][m];
        f->globs[c].globs[g].markerId = -1;
        set.row(k)[set.rayCounts[k]++] =
            CamGlob{static_cast<std::int16_t>(c), static_cast<std::int16_t>(g)};
    }
    int candidateRays() const
    {
        int n = 0;
        for (int c = 0; c < set.count; ++c) n += set.rayCounts[c];
        return n;
    }

    std::unique_ptr<test_support::AssignmentFrameFixture> f;
    CandidateSet set;
    MarkerCameraLists lists;
};

template <typename T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace

namespace {

// The serial and the pooled moves of the same scene left the same candidates, markers, ray
// table, globs and camera lists, bit for bit.
void expectSameCandidates(const CandidateSet& serial, const CandidateSet& pooled,
                          const std::string& name)
{
    ASSERT_EQ(pooled.count, serial.count) << name;
    for (int c = 0; c < serial.count; ++c) {
        const int n = serial.rayCounts[c];
        ASSERT_EQ(pooled.rayCounts[c], n) << name << " candidate " << c;
        EXPECT_EQ(std::memcmp(pooled.row(c), serial.row(c), n * sizeof(CamGlob)), 0);
        EXPECT_TRUE(sameBits(pooled.points[c], serial.points[c])) << c;
        EXPECT_TRUE(sameBits(pooled.residuals[c], serial.residuals[c])) << c;
        EXPECT_EQ(std::memcmp(pooled.rayRecords[c], serial.rayRecords[c], sizeof(float[6])), 0);
    }
}

void expectSameMoves(const CandidateRayScene& serial, const CandidateRayScene& pooled,
                     const std::string& name)
{
    expectSameCandidates(serial.set, pooled.set, name);
    const test_support::AssignmentFrameFixture& a = *serial.f;
    const test_support::AssignmentFrameFixture& b = *pooled.f;
    for (int m = 0; m < a.M; ++m) {
        EXPECT_EQ(b.rays(m), a.rays(m)) << name << " marker " << m;
        EXPECT_TRUE(sameBits(b.results->points[m], a.results->points[m])) << m;
        EXPECT_TRUE(sameBits(b.results->errors[m], a.results->errors[m])) << m;
        for (int c = 0; c < a.C; ++c) EXPECT_EQ(b.hasRay(m, c), a.hasRay(m, c)) << m;
        ASSERT_EQ(pooled.lists.present(m), serial.lists.present(m)) << name << " " << m;
        if (!serial.lists.present(m)) continue;
        ASSERT_EQ(pooled.lists.count(m), serial.lists.count(m)) << m;
        EXPECT_TRUE(std::equal(serial.lists.list(m),
                               serial.lists.list(m) + serial.lists.count(m),
                               pooled.lists.list(m)))
            << m;
    }
    for (int c = 0; c < a.C; ++c)
        for (int g = 0; g < a.globs[c].count; ++g)
            EXPECT_EQ(b.globs[c].globs[g].markerId, a.globs[c].globs[g].markerId);
    EXPECT_EQ(b.inconsistency(), "") << name;
}

} // namespace

namespace {

// A pool without threads of its own whose caller runs the records' calls last to first: the
// pool threads' calls have made every block of tries before the calling thread's call begins.
class ReversedCallerPool final : public WorkerPool
{
public:
    explicit ReversedCallerPool(int threads) : m_threads(threads) {}
    int threadCount() const override { return m_threads; }
    void runOnAllThreads(VtFunctionRef<void(int recordIndex)> body) override
    {
        for (int i = m_threads; i >= 0; --i) body(i);
    }

private:
    int m_threads;
};

} // namespace

TEST(CandidateRefinement, CandidateRaysMovedWithTriesMadeAheadOnThePoolEqualTheSerialMoves)
{
    // The serial moves against the same moves with every ray's tries made ahead, one scratch
    // serving every frame and pool: candidates, markers, ray table, globs and camera lists bit
    // for bit. The serial pass of the pooled moves makes the blocks of tries no thread has
    // taken (all of them when the caller does all the work), waits for those being made, or
    // finds them all made; real threads at 4 and 8 in all mix these. Rays of one marker given
    // back one after another find their marker changed since its tries were made, and try
    // again.
    test_support::CallerOnlyPool callerOnly(3);
    ReversedCallerPool reversed(3);
    test_support::PlainThreadPool four(3), eight(7);
    struct Pool
    {
        const char* name;
        WorkerPool* pool;
    };
    const Pool pools[] = {{"caller only", &callerOnly},
                          {"tries made first", &reversed},
                          {"4 threads", &four},
                          {"8 threads", &eight}};
    RefinementScratch scratch;
    for (const Pool& use : pools)
        for (int frameIndex : {0, 5}) {
            const std::string name =
                std::string(use.name) + ", frame " + std::to_string(frameIndex);
            CandidateRayScene serial(frameIndex), pooled(frameIndex);
            const int raysBefore = serial.candidateRays();
            moveCandidateRaysToMarkers(serial.set, serial.f->frame, serial.lists);
            moveCandidateRaysToMarkers(pooled.set, pooled.f->frame, pooled.lists, scratch,
                                       use.pool, 0);
            EXPECT_LT(serial.candidateRays(), raysBefore) << name;
            // Markers that kept enough rays take their globs back.
            int whole = 0, rest = 0;
            for (int m = 0; m < serial.f->M; ++m) {
                if (m % 5 != 1 && m % 5 != 2) continue;
                int seen = 0;
                for (int c = 0; c < serial.f->C; ++c)
                    seen += serial.f->truth.globOfMarker[c][m] >= 0 ? 1 : 0;
                if (seen < 7) continue;
                (serial.f->rays(m) == seen ? whole : rest) += 1;
            }
            EXPECT_GT(whole, 40) << name;
            EXPECT_EQ(rest, 0) << name;
            EXPECT_GT(scratch.triesTaken, 0) << name;
            EXPECT_GT(scratch.triesRedone, 0) << name;

            expectSameMoves(serial, pooled, name);
        }
    EXPECT_EQ(four.runs, 2);
    EXPECT_EQ(eight.runs, 2);
}

TEST(CandidateRefinement, CandidateRaysMovedAheadInSmallFirstBlocksEqualTheSerialMoves)
{
    // The first blocks of tries made ahead hold fewer candidates than the rest: the scene's
    // first candidates alone end inside those blocks, at their end or just past it, and the
    // moves still equal the serial ones with every pool.
    test_support::CallerOnlyPool callerOnly(3);
    ReversedCallerPool reversed(3);
    test_support::PlainThreadPool four(3), eight(7);
    WorkerPool* const pools[] = {&callerOnly, &reversed, &four, &eight};
    RefinementScratch scratch;
    const int candidateCounts[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 13, 14, 15, 21, 22, 23, 60};
    for (int candidates : candidateCounts)
        for (int p = 0; p < 4; ++p) {
            const std::string name =
                std::to_string(candidates) + " candidates, pool " + std::to_string(p);
            CandidateRayScene serial(0), pooled(0);
            serial.set.count = candidates;
            pooled.set.count = candidates;
            moveCandidateRaysToMarkers(serial.set, serial.f->frame, serial.lists);
            moveCandidateRaysToMarkers(pooled.set, pooled.f->frame, pooled.lists, scratch,
                                       pools[p], 0);
            expectSameMoves(serial, pooled, name);
        }
    EXPECT_EQ(four.runs, static_cast<int>(std::size(candidateCounts)));
    EXPECT_EQ(eight.runs, static_cast<int>(std::size(candidateCounts)));
}

namespace {

// Marker m's fit with glob's ray in camera k placed, as the moves try it; m is left as it was.
float fitWithRayPlaced(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m, int k,
                       Glob_t& glob, Point& p)
{
    const Glob_t** row = frame.row(m);
    lists.ensure(m, row);
    row[k] = &glob;
    lists.insert(m, k);
    ++frame.results->rayCounts[m];
    const float error = markerListPointError(frame, lists, m, p);
    row[k] = nullptr;
    lists.remove(m, k);
    --frame.results->rayCounts[m];
    return error;
}

} // namespace

TEST(CandidateRefinement, ARayRefusedBeforeItsFitNeverFitsTheMarker)
{
    // Every try the moves could make in two rig frames: a ray the early test refuses gives an
    // inconsistent fit. The test refuses a good share of the tries that fail and none that
    // join.
    for (int frameIndex : {0, 5}) {
        CandidateRayScene scene(frameIndex);
        const GlobAssignmentFrame& frame = scene.f->frame;
        const float e2 = scene.f->e2();
        int refused = 0, failed = 0, joined = 0;
        for (int c = 0; c < scene.set.count; ++c)
            for (int r = 0; r < scene.set.rayCounts[c]; ++r) {
                const CamGlob ray = scene.set.row(c)[r];
                Glob_t& glob = frame.glob(ray.camera, ray.glob);
                for (const short* b = frame.rowList(ray.camera, ray.glob); *b >= 0; ++b) {
                    const int m = *b;
                    if (scene.f->rays(m) < 2 || frame.row(m)[ray.camera] != nullptr) continue;
                    const bool refuses = rayMissesMarker(frame, m, ray.camera, glob, e2);
                    Point p;
                    const float error = fitWithRayPlaced(frame, scene.lists, m, ray.camera,
                                                         glob, p);
                    const bool consistent = error < e2;
                    EXPECT_FALSE(refuses && consistent)
                        << "frame " << frameIndex << " marker " << m << " camera " << ray.camera;
                    refused += refuses ? 1 : 0;
                    (consistent ? joined : failed) += 1;
                }
            }
        EXPECT_GT(joined, 100) << frameIndex;
        EXPECT_GT(refused, failed / 10) << frameIndex;
        EXPECT_EQ(scene.f->inconsistency(), "") << frameIndex;
    }
}

TEST(CandidateRefinement, ARayWithinTwoAndAHalfToleranceOfAMarkersRaysIsNeverRefusedEarly)
{
    // Marker 0's rays meet at A; a camera-3 ray aimed offset from A by a multiple of e passes
    // at most that far from each of them. Within 2.5 e the early test refuses nothing, far
    // off it does, and whatever it refuses does not fit.
    struct Case
    {
        float offset;  // in e
        int refused;   // 1 refused, 0 not, -1 either
    };
    const Case cases[] = {{0.0f, 0}, {1.0f, 0}, {2.0f, 0}, {2.4f, 0},
                          {3.0f, -1}, {6.0f, -1}, {60.0f, 1}};
    for (const Case& test : cases) {
        Refinement r(1, 7);
        for (int c : {0, 1, 2, 4}) r.f.addRay(0, c, kA, 1.0f);
        const float d = test.offset * kE;
        const int slot = r.f.addGlob(3, Point{kA.x + 0.8f * d, kA.y, kA.z + 0.6f * d});
        r.build();
        Glob_t& glob = r.f.globs[3].globs[slot];
        const bool refuses = rayMissesMarker(r.f.frame, 0, 3, glob, r.f.e2());
        if (test.refused >= 0) {
            EXPECT_EQ(refuses, test.refused == 1) << test.offset;
        }
        Point p;
        const float error = fitWithRayPlaced(r.f.frame, r.lists, 0, 3, glob, p);
        if (refuses) {
            EXPECT_FALSE(error < r.f.e2()) << test.offset;
        }
        if (test.offset <= 1.0f) {
            EXPECT_TRUE(error < r.f.e2()) << test.offset;
        }
    }
}

TEST(CandidateRefinement, ACandidateRayMayJoinASmallerMarkerOnceItsEarlierRaysHaveMoved)
{
    // A three-ray candidate: its camera-0 ray lists marker 0 (on A), its camera-1 ray marker
    // 1 (two rays on B), its camera-3 ray nothing. Marker 1 takes a ray only when the
    // candidate is down to two, that is when marker 0 (four rays, or two) took the first.
    struct Case
    {
        const char* name;
        int firstMarkerRays;
        int secondMarkerRaysAfter;
        int candidateRaysAfter;
    };
    const Case cases[] = {{"first ray moved", 4, 3, 1}, {"first ray stayed", 2, 2, 3}};
    test_support::PlainThreadPool pool(2);
    RefinementScratch scratch;
    for (const Case& k : cases) {
        for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), static_cast<WorkerPool*>(&pool)}) {
            const std::string name = std::string(k.name) + (p ? ", tried ahead" : ", in turn");
            Refinement r(2, 6);
            for (int c = 2; c < 2 + k.firstMarkerRays; ++c) r.f.addRay(0, c, kA, 1.0f);
            for (int c : {4, 5}) r.f.addRay(1, c, kB, 1.0f);
            const int cand = r.addCandidate({0}, kA);
            r.set.row(cand)[r.set.rayCounts[cand]++] =
                CamGlob{1, static_cast<std::int16_t>(r.f.addGlob(1, kB))};
            r.set.row(cand)[r.set.rayCounts[cand]++] =
                CamGlob{3, static_cast<std::int16_t>(r.f.addGlob(3, kC))};
            r.f.candidate(0, r.set.row(cand)[0].glob, 0, 1.0f);
            r.f.candidate(1, r.set.row(cand)[1].glob, 1, 1.0f);
            r.build();
            moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists, scratch, p, 0);
            EXPECT_EQ(r.f.rays(1), k.secondMarkerRaysAfter) << name;
            EXPECT_EQ(r.set.rayCounts[cand], k.candidateRaysAfter) << name;
            EXPECT_EQ(r.f.inconsistency(), "") << name;
        }
    }
}

TEST(CandidateRefinement, ACandidateWhoseMarkerChangedBeforeItsTurnGoesOnAsInTurn)
{
    // Marker 0 has three rays on A. An earlier one-ray candidate gives it a ray towards A
    // shifted by `earlier` in y, from camera `earlierCamera`; then a candidate's camera-0 ray
    // towards A shifted by `first` and its camera-1 ray towards A, both listing marker 0, take
    // their turn. Made ahead, the later candidate's first ray joins and its second follows;
    // in turn the first finds camera 0 taken, or the marker too far now, so only the second
    // joins, with a point and error of its own.
    struct Case
    {
        const char* name;
        int earlierCamera;
        float earlier, first;
        long long redone;  // made again ahead of the candidate's turn
    };
    const Case cases[] = {{"camera taken", 0, 0.0f, 0.5f, 0},
                          {"marker moved away", 5, 1.5f, -2.6f, 1}};
    test_support::PlainThreadPool pool(2);
    RefinementScratch scratch;
    for (const Case& k : cases) {
        Point points[2];
        float errors[2];
        for (int run = 0; run < 2; ++run) {
            const std::string name =
                std::string(k.name) + (run == 1 ? ", made ahead" : ", in turn");
            Refinement r(1, 6);
            for (int c : {2, 3, 4}) r.f.addRay(0, c, kA, 1.0f);
            const int early = r.addCandidate({k.earlierCamera}, Point{kA.x, kA.y + k.earlier, kA.z});
            const int late = r.addCandidate({0}, Point{kA.x, kA.y + k.first, kA.z});
            r.set.row(late)[r.set.rayCounts[late]++] =
                CamGlob{1, static_cast<std::int16_t>(r.f.addGlob(1, kA))};
            for (int c : {early, late})
                for (int i = 0; i < r.set.rayCounts[c]; ++i)
                    r.f.candidate(r.set.row(c)[i].camera, r.set.row(c)[i].glob, 0, 1.0f);
            r.build();
            moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists, scratch,
                                       run == 1 ? &pool : nullptr, 0);
            EXPECT_EQ(r.f.rays(0), 5) << name;
            EXPECT_EQ(r.set.rayCounts[early], 0) << name;
            ASSERT_EQ(r.set.rayCounts[late], 1) << name;
            EXPECT_EQ(r.set.row(late)[0].camera, 0) << name;
            if (run == 1) {
                EXPECT_EQ(scratch.triesRedone, k.redone) << name;
            }
            points[run] = r.f.results->points[0];
            errors[run] = r.f.results->errors[0];
            EXPECT_EQ(r.f.inconsistency(), "") << name;
        }
        EXPECT_TRUE(sameBits(points[1], points[0])) << k.name;
        EXPECT_TRUE(sameBits(errors[1], errors[0])) << k.name;
    }
}

TEST(CandidateRefinement, ACandidateThatGaveRaysAsMadeAheadKeepsTheRefitMadeAhead)
{
    // Marker 0 has four rays on A. A candidate's camera-0 ray (towards A shifted by `first`
    // in y) and camera-1 ray (shifted by `second`) list it; its rays in cameras 2 and 7 point
    // at B. Made ahead, the camera-0 ray joins and the camera-1 ray no longer fits. An
    // earlier one-ray candidate in camera 0 towards A, when there is one, takes camera 0 in
    // turn: then the camera-1 ray joins instead, and the candidate keeps as many rays as made
    // ahead but not the same ones, so its refit is made in turn.
    struct Case
    {
        const char* name;
        bool earlier;
        float first, second;
        int keptCamera;      // the candidate's camera-0 or camera-1 ray, kept beside 2 and 7
        long long fitsTaken; // made ahead
    };
    const Case cases[] = {{"as made ahead", false, 2.5f, -2.0f, 1, 1},
                          {"camera taken in turn", true, 2.5f, -2.0f, 0, 0}};
    test_support::PlainThreadPool pool(2);
    RefinementScratch scratch;
    for (const Case& k : cases) {
        Point points[2];
        float residuals[2];
        for (int run = 0; run < 2; ++run) {
            const std::string name =
                std::string(k.name) + (run == 1 ? ", made ahead" : ", in turn");
            Refinement r(1, 8);
            for (int c : {3, 4, 5, 6}) r.f.addRay(0, c, kA, 1.0f);
            if (k.earlier) {
                const int early = r.addCandidate({0}, kA);
                r.f.candidate(0, r.set.row(early)[0].glob, 0, 1.0f);
            }
            const int cand = r.addCandidate({0}, Point{kA.x, kA.y + k.first, kA.z});
            r.set.row(cand)[r.set.rayCounts[cand]++] = CamGlob{
                1, static_cast<std::int16_t>(r.f.addGlob(1, Point{kA.x, kA.y + k.second, kA.z}))};
            for (int c : {2, 7})
                r.set.row(cand)[r.set.rayCounts[cand]++] =
                    CamGlob{static_cast<std::int16_t>(c),
                            static_cast<std::int16_t>(r.f.addGlob(c, kB))};
            for (int i : {0, 1}) r.f.candidate(i, r.set.row(cand)[i].glob, 0, 1.0f);
            r.build();
            moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists, scratch,
                                       run == 1 ? &pool : nullptr, 0);
            ASSERT_EQ(r.set.rayCounts[cand], 3) << name;
            EXPECT_EQ(r.set.row(cand)[0].camera, k.keptCamera) << name;
            EXPECT_EQ(r.set.row(cand)[1].camera, 2) << name;
            EXPECT_EQ(r.set.row(cand)[2].camera, 7) << name;
            EXPECT_TRUE(r.f.hasRay(0, 1 - k.keptCamera)) << name;
            if (run == 1) {
                EXPECT_EQ(scratch.fitsTaken, k.fitsTaken) << name;
            }
            points[run] = r.set.points[cand];
            residuals[run] = r.set.residuals[cand];
            EXPECT_EQ(r.f.inconsistency(), "") << name;
        }
        EXPECT_TRUE(sameBits(points[1], points[0])) << k.name;
        EXPECT_TRUE(sameBits(residuals[1], residuals[0])) << k.name;
    }
}

TEST(CandidateRefinement, ACandidateRayFindsItsMarkerFarDownALongRowList)
{
    // A one-ray candidate towards A whose glob lists markers 0 .. 69. Before marker `joins`
    // (three rays on A) every marker refuses it, by turns: camera 0 taken, a single ray, two
    // rays on B (the fit fails). In turn and made ahead, the same marker takes it, with the
    // same camera lists, wherever it sits against the 64 list entries the tries note.
    constexpr int kListed = 70;
    test_support::PlainThreadPool pool(2);
    RefinementScratch scratch;
    for (int joins : {5, 63, 64, 66}) {
        std::vector<std::vector<bool>> present;
        for (int run = 0; run < 2; ++run) {
            const std::string name =
                "marker " + std::to_string(joins) + (run == 1 ? ", made ahead" : ", in turn");
            Refinement r(kListed, 6);
            for (int m = 0; m < kListed; ++m) {
                if (m == joins) {
                    for (int c : {2, 3, 4}) r.f.addRay(m, c, kA, 1.0f);
                } else if (m % 3 == 0) {
                    for (int c : {0, 1}) r.f.addRay(m, c, kB, 1.0f);
                } else if (m % 3 == 1) {
                    r.f.addRay(m, 2, kB, 1.0f);
                } else {
                    for (int c : {2, 3}) r.f.addRay(m, c, kB, 1.0f);
                }
            }
            const int cand = r.addCandidate({0}, kA);
            for (int m = 0; m < kListed; ++m) r.f.candidate(0, r.set.row(cand)[0].glob, m, 1.0f);
            r.build();
            moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists, scratch,
                                       run == 1 ? &pool : nullptr, 0);
            EXPECT_EQ(r.set.rayCounts[cand], 0) << name;
            EXPECT_EQ(r.f.rays(joins), 4) << name;
            EXPECT_TRUE(r.f.hasRay(joins, 0)) << name;
            if (run == 1) {
                EXPECT_GT(scratch.triesTaken, 0) << name;
            }
            EXPECT_EQ(r.f.inconsistency(), "") << name;
            present.emplace_back();
            for (int m = 0; m < kListed; ++m) present.back().push_back(r.lists.present(m));
        }
        EXPECT_EQ(present[1], present[0]) << joins;
    }
}

TEST(CandidateRefinement, TriesMadeAheadWithAReusedScratchAllocateNothing)
{
    // The same frame twice through one scratch and a pool whose caller does all the work.
    test_support::CallerOnlyPool pool(2);
    RefinementScratch scratch;
    for (int round = 0; round < 2; ++round) {
        CandidateRayScene s(2);
        const allocation_counter::Snapshot before = allocation_counter::now();
        moveCandidateRaysToMarkers(s.set, s.f->frame, s.lists, scratch, &pool, 0);
        const allocation_counter::Snapshot after = allocation_counter::now();
        EXPECT_GT(scratch.triesTaken, 0) << round;
        if (round == 1) {
            EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u);
        }
    }
}

TEST(CandidateRefinement, OneRayMarkerNeverReceivesACandidateRay)
{
    Refinement r(1, 4);
    r.f.addRay(0, 0, kA, 1.0f);
    const int cand = r.addCandidate({1}, kA);
    r.f.candidate(1, r.set.row(cand)[0].glob, 0, 1.0f);
    r.build();
    moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists);
    EXPECT_EQ(r.f.rays(0), 1);
    EXPECT_EQ(r.set.rayCounts[cand], 1);
}

TEST(CandidateRefinement, EmptyCandidatesAreReplacedByTheLast)
{
    Refinement r(1, 4);
    const int counts[] = {0, 2, 0, 3};
    for (int c = 0; c < 4; ++c) {
        r.set.rayCounts[c] = counts[c];
        r.set.residuals[c] = static_cast<float>(c);
        for (int k = 0; k < counts[c]; ++k) r.set.row(c)[k] = CamGlob{static_cast<std::int16_t>(k), static_cast<std::int16_t>(c)};
    }
    r.set.count = 4;
    dropEmptyCandidates(r.set);
    ASSERT_EQ(r.set.count, 2);
    EXPECT_EQ(r.set.rayCounts[0], 3);
    EXPECT_EQ(r.set.residuals[0], 3.0f);
    EXPECT_EQ(r.set.row(0)[2].glob, 3);
    EXPECT_EQ(r.set.rayCounts[1], 2);
    EXPECT_EQ(r.set.residuals[1], 1.0f);
}

TEST(CandidateRefinement, BigCandidateStealsTheRaysOfAWeakerMarkerAtItsPlace)
{
    struct Case
    {
        const char* name;
        int keepLabels;
        int raysLeft;
    };
    const Case cases[] = {{"plain marker loses both rays", 0, 0},
                          {"keep-labels marker gives none", 1, 2}};
    for (const Case& k : cases) {
        Refinement r(2, 8);
        r.f.keep[0] = k.keepLabels;
        r.f.addRay(0, 4, kA, 1.0f);
        r.f.addRay(0, 5, kA, 1.0f);
        for (int c : {6, 7, 0}) r.f.addRay(1, c, kB, 1.0f);  // elsewhere, untouched
        const int cand = r.addCandidate({0, 1, 2, 3}, kA);
        r.build();
        stealMarkerRays(r.set, r.f.frame, r.lists);
        EXPECT_EQ(r.f.rays(0), k.raysLeft) << k.name;
        EXPECT_EQ(r.set.rayCounts[cand], 6 - k.raysLeft) << k.name;
        EXPECT_EQ(r.f.rays(1), 3) << k.name;
        EXPECT_LT(r.set.residuals[cand], kE * kE) << k.name;
        for (int i = 0; i < r.set.rayCounts[cand]; ++i) {
            EXPECT_EQ(r.candidateGlob(cand, i).markerId, -1) << k.name;
            if (i > 0) {
                EXPECT_LT(r.set.row(cand)[i - 1].camera, r.set.row(cand)[i].camera);
            }
        }
        EXPECT_EQ(r.f.inconsistency(), "") << k.name;
    }
}

TEST(CandidateRefinement, StealingReachesMarkersThatFitACandidateOnlyAfterEarlierSteals)
{
    // Candidate 0 (4 rays) takes marker 0's 3 rays and grows past every candidate's first
    // count, so it may then take the free rays of marker 1 (5 rays, more than any candidate
    // had), which keeps 3 rays in cameras candidate 0 holds; candidate 1 (3 rays) then takes
    // those. The walk is the same with enough further small markers elsewhere to make it
    // visit every marker.
    const int manyMarkers[] = {0, 300};
    for (int extra : manyMarkers) {
        const std::string name = std::to_string(extra) + " further markers";
        Refinement r(2 + extra, 16);
        for (int c : {4, 5, 6}) r.f.addRay(0, c, kA, 1.0f);
        for (int c : {0, 1, 2, 7, 8}) r.f.addRay(1, c, kA, 1.0f);
        for (int m = 2; m < 2 + extra; ++m)
            for (int c : {14, 15}) r.f.addRay(m, c, Point{kB.x + 10.0f * m, kB.y, kB.z}, 1.0f);
        const int first = r.addCandidate({0, 1, 2, 3}, kA);
        const int second = r.addCandidate({3, 4, 5}, kA);
        r.build();
        stealMarkerRays(r.set, r.f.frame, r.lists);
        EXPECT_EQ(r.f.rays(0), 0) << name;
        EXPECT_EQ(r.f.rays(1), 0) << name;
        EXPECT_EQ(r.set.rayCounts[first], 9) << name;
        EXPECT_EQ(r.set.rayCounts[second], 6) << name;
        for (int m = 2; m < 2 + extra; ++m) EXPECT_EQ(r.f.rays(m), 2) << name << " marker " << m;
        EXPECT_EQ(r.f.inconsistency(), "") << name;
    }
}

TEST(CandidateRefinement, RaysThatLackTheCommonMarkerAreSplitOff)
{
    Refinement r(8, 5);
    const int cand = r.addCandidate({0, 1, 2, 3}, kA);
    for (int i = 0; i < 3; ++i) r.f.candidate(i, r.set.row(cand)[i].glob, 7, 1.0f);
    r.f.candidate(3, r.set.row(cand)[3].glob, 2, 1.0f);
    r.build();
    splitCandidatesByMarker(r.set, r.f.frame, r.scratch);
    ASSERT_EQ(r.set.count, 2);
    EXPECT_EQ(r.set.rayCounts[0], 3);
    EXPECT_EQ(r.set.rayCounts[1], 1);
    EXPECT_EQ(r.set.row(1)[0].camera, 3);
    EXPECT_EQ(r.set.rayRecords[1][0], r.f.calibration().position[3].x);
    EXPECT_LT(r.set.residuals[0], kE * kE);
    // A candidate whose rays list no marker stays as it is.
    Refinement bare(1, 3);
    bare.addCandidate({0, 1}, kA);
    bare.build();
    splitCandidatesByMarker(bare.set, bare.f.frame, bare.scratch);
    EXPECT_EQ(bare.set.count, 1);
    EXPECT_EQ(bare.set.rayCounts[0], 2);
}

namespace {

// `candidates` candidates of globs towards A, each ray's glob listing the markers its
// pattern gives (offset per candidate). Candidates split off rays that split again, split
// on a tie (the first marker seen stays), split off their first ray, split off a ray that
// lists nothing, stay whole, or list nothing; from 70 cameras on every 50th has 66 rays
// over three markers.
struct SplitScene : Refinement
{
    SplitScene(int candidates, int cameras) : Refinement(330, cameras)
    {
        using Lists = std::vector<std::vector<int>>;
        const Lists patterns[] = {{{3}, {1}, {1}, {1, 3}, {2}},
                                  {{2, 5}, {5, 2}, {}, {7}},
                                  {{4}, {4}, {4}},
                                  {{}, {}},
                                  {{6}, {0, 6}, {0}, {0}}};
        for (int i = 0; i < candidates; ++i) {
            Lists lists = patterns[i % 5];
            if (cameras >= 70 && i % 50 == 3) {
                lists.clear();
                for (int j = 0; j < 66; ++j) lists.push_back({j % 3});
            }
            const int c = set.count++;
            set.rayCounts[c] = 0;
            const int base = (i % 40) * 8;
            for (int j = 0; j < static_cast<int>(lists.size()); ++j) {
                const int k = (i + j) % cameras;
                const int g = f.addGlob(k, kA);
                set.row(c)[set.rayCounts[c]++] =
                    CamGlob{static_cast<std::int16_t>(k), static_cast<std::int16_t>(g)};
                for (int m : lists[j]) f.candidate(k, g, base + m, 1.0f);
            }
            sortCandidateRays(set, c, set.rayCounts[c]);
        }
        build();
    }
};

} // namespace

TEST(CandidateRefinement, SplitsWithMostListedMarkersFoundOnThePoolEqualTheSerialSplits)
{
    // The serial splits against the splits with every starting candidate's most listed
    // marker (and its rays listing it) found on the pool, and those candidates split there
    // into the slots their turns give, one scratch serving every scene and pool: the same
    // candidates bit for bit. Candidates appended by the splits split again; rig frames list
    // every marker near a glob. With few slots left the splits stop at the last slot, before
    // the starting candidates have all had their turn.
    test_support::CallerOnlyPool callerOnly(3);
    ReversedCallerPool reversed(3);
    test_support::PlainThreadPool one(1), three(3), seven(7);
    WorkerPool* const pools[] = {&callerOnly, &reversed, &one, &three, &seven};
    struct Case
    {
        int rigFrame;  // -1: a split scene of `candidates` candidates and `cameras` cameras
        int candidates;
        int cameras;
    };
    const Case cases[] = {{0, 0, 0},
                          {5, 0, 0},
                          {-1, 600, 16},
                          {-1, 400, 70},
                          {-1, kMaxCandidates - 40, 16}};
    RefinementScratch scratch;
    for (const Case& k : cases)
        for (WorkerPool* pool : pools) {
            const std::string name = "rig frame " + std::to_string(k.rigFrame) + ", " +
                                     std::to_string(k.candidates) + " candidates, " +
                                     std::to_string(k.cameras) + " cameras, pool of " +
                                     std::to_string(pool->threadCount());
            auto compare = [&](auto& serial, auto& pooled, const GlobAssignmentFrame& serialFrame,
                               const GlobAssignmentFrame& pooledFrame) {
                const int before = serial.set.count;
                splitCandidatesByMarker(serial.set, serialFrame, scratch);
                splitCandidatesByMarker(pooled.set, pooledFrame, scratch, pool, 0);
                if (k.candidates == kMaxCandidates - 40)
                    EXPECT_EQ(serial.set.count, kMaxCandidates) << name;
                else
                    EXPECT_GT(serial.set.count, before + 20) << name;
                expectSameCandidates(serial.set, pooled.set, name);
            };
            if (k.rigFrame >= 0) {
                CandidateRayScene serial(k.rigFrame), pooled(k.rigFrame);
                compare(serial, pooled, serial.f->frame, pooled.f->frame);
            } else {
                SplitScene serial(k.candidates, k.cameras), pooled(k.candidates, k.cameras);
                compare(serial, pooled, serial.f.frame, pooled.f.frame);
            }
        }
}

namespace {

// The splits walked out in full: each candidate in turn (new ones too, until the last slot)
// counts the markers its rays' globs list, takes the most listed (first seen on ties), and
// moves the rays whose glob does not list it into the next slot, which it clears first
// whether or not a ray moves; both are refitted.
void referenceSplits(CandidateSet& set, const GlobAssignmentFrame& frame)
{
    for (int c = 0; c < set.count && set.count < kMaxCandidates; ++c) {
        std::vector<int> seen, counts;
        for (int r = 0; r < set.rayCounts[c]; ++r) {
            const CamGlob& ray = set.row(c)[r];
            for (const short* m = frame.rowList(ray.camera, ray.glob); *m >= 0; ++m) {
                const auto at = std::find(seen.begin(), seen.end(), *m);
                if (at == seen.end()) {
                    seen.push_back(*m);
                    counts.push_back(1);
                } else {
                    ++counts[at - seen.begin()];
                }
            }
        }
        if (seen.empty()) continue;
        const int best = seen[std::max_element(counts.begin(), counts.end()) - counts.begin()];
        const int fresh = set.count;
        set.rayCounts[fresh] = 0;
        set.points[fresh] = Point{0.0f, 0.0f, 0.0f};
        set.residuals[fresh] = 0.0f;
        std::fill(set.rayRecords[fresh], set.rayRecords[fresh] + 6, 0.0f);
        std::vector<int> split;
        for (int r = 0; r < set.rayCounts[c]; ++r) {
            const CamGlob& ray = set.row(c)[r];
            const short* list = frame.rowList(ray.camera, ray.glob);
            bool listed = false;
            for (const short* m = list; *m >= 0; ++m) listed = listed || *m == best;
            if (listed) continue;
            set.row(fresh)[set.rayCounts[fresh]++] = ray;
            split.push_back(ray.camera);
        }
        if (split.empty()) continue;
        removeCandidateCameras(set, c, static_cast<int>(split.size()), split.data());
        set.update(c, *frame.globs, *frame.calibration);
        set.update(fresh, *frame.globs, *frame.calibration);
        ++set.count;
    }
}

// The slot after the last candidate: what a split or its clear left there.
void expectSameSlotAfter(const CandidateSet& reference, const CandidateSet& split,
                         const std::string& name)
{
    const int c = reference.count;
    if (c >= kMaxCandidates) return;
    EXPECT_EQ(split.rayCounts[c], reference.rayCounts[c]) << name;
    EXPECT_TRUE(sameBits(split.points[c], reference.points[c])) << name;
    EXPECT_TRUE(sameBits(split.residuals[c], reference.residuals[c])) << name;
    EXPECT_EQ(std::memcmp(split.rayRecords[c], reference.rayRecords[c], sizeof(float[6])), 0)
        << name;
}

// Stale values in the slots from the candidate count on, as a set used before has.
void dirtySlotsAfter(CandidateSet& set)
{
    for (int c = set.count; c < std::min(kMaxCandidates, set.count + 600); ++c) {
        set.rayCounts[c] = 3;
        set.points[c] = Point{1.0f, 2.0f, 3.0f};
        set.residuals[c] = 4.0f;
        std::fill(set.rayRecords[c], set.rayRecords[c] + 6, 5.0f);
    }
}

// Candidates over globs towards A whose lists are given per ray, markers in the order given
// (a marker twice in one list, or out of order, as no camera build makes them).
struct ListedSplitScene : Refinement
{
    explicit ListedSplitScene(const std::vector<std::vector<std::vector<int>>>& candidates)
        : Refinement(8, 6)
    {
        for (const auto& rays : candidates) {
            const int c = set.count++;
            set.rayCounts[c] = 0;
            for (int k = 0; k < static_cast<int>(rays.size()); ++k) {
                const int g = f.addGlob(k, kA);
                set.row(c)[set.rayCounts[c]++] =
                    CamGlob{static_cast<std::int16_t>(k), static_cast<std::int16_t>(g)};
                for (int m : rays[k]) f.candidate(k, g, m, 1.0f);
            }
        }
        build();
    }
};

} // namespace

TEST(CandidateRefinement, SerialSplitsEqualTheSplitsWalkedOutInFull)
{
    // The splits that know from the counts alone that every ray lists the marker, and make
    // the clear of the next slot once at the end, against the splits walked out in full:
    // candidates and the slot after the last one. Lists with a marker twice count it twice,
    // so the counts alone cannot tell that every ray lists it; the last candidate with a
    // marker splits, keeps its rays, or lists nothing, and the last split may leave a
    // candidate listing nothing, after which the slot keeps what it held.
    using Lists = std::vector<std::vector<std::vector<int>>>;
    struct Case
    {
        const char* name;
        Lists lists;  // empty: a split scene of 600 candidates on 16 cameras
    };
    const Case cases[] = {
        {"marker twice in a list", {{{7, 7}, {2}}, {{1}, {1}}}},
        {"out of order and twice", {{{3, 1}, {1, 3}, {3, 3}}, {{2}, {4}, {2}}, {{5}, {5}}}},
        {"last candidate splits", {{{1}, {1}}, {{2}, {3}, {2}}}},
        {"last split's rays list nothing", {{{1}, {1}}, {{2}, {}, {2}}}},
        {"last candidate lists nothing", {{{1}, {2}, {1}}, {{}, {}}}},
        {"split scene", {}},
    };
    for (const Case& k : cases) {
        std::unique_ptr<Refinement> reference, split;
        if (k.lists.empty()) {
            reference = std::make_unique<SplitScene>(600, 16);
            split = std::make_unique<SplitScene>(600, 16);
        } else {
            reference = std::make_unique<ListedSplitScene>(k.lists);
            split = std::make_unique<ListedSplitScene>(k.lists);
        }
        dirtySlotsAfter(reference->set);
        dirtySlotsAfter(split->set);
        const int before = reference->set.count;
        referenceSplits(reference->set, reference->f.frame);
        splitCandidatesByMarker(split->set, split->f.frame, split->scratch);
        EXPECT_GT(reference->set.count, before) << k.name;
        expectSameCandidates(reference->set, split->set, k.name);
        expectSameSlotAfter(reference->set, split->set, k.name);
    }
}

namespace {

// Marker 0 with `small` rays and marker 1 with `big` rays on A, every glob listing both.
struct RebalanceScene : Refinement
{
    RebalanceScene(int small, int big) : Refinement(2, small + big)
    {
        for (int c = 0; c < small + big; ++c) {
            const int m = c < small ? 0 : 1;
            const int slot = f.addRay(m, c, kA, 1.0f);
            f.candidate(c, slot, 1 - m, 2.0f);
        }
        build();
    }
};

} // namespace

TEST(CandidateRefinement, RebalanceMovesGlobsOfWeakMarkersToCoincidentStrongOnes)
{
    struct Case
    {
        const char* name;
        int small, big;
        int keep0, keep1;
        int smallAfter;
    };
    const Case cases[] = {
        {"2-ray marker gives both globs to the 6-ray marker", 2, 6, 0, 0, 0},
        {"a 1-ray marker gives its glob to the 12-ray marker", 1, 12, 0, 0, 0},
        {"an 11-ray marker gives every glob to the 12-ray marker", 11, 12, 0, 0, 0},
        {"a 12-ray marker's globs never move", 12, 12, 0, 0, 12},
        {"keep-labels marker gives nothing", 2, 6, 1, 0, 2},
        {"keep-labels marker receives nothing", 2, 6, 0, 1, 2},
    };
    for (const Case& k : cases) {
        RebalanceScene s(k.small, k.big);
        s.f.keep[0] = k.keep0;
        s.f.keep[1] = k.keep1;
        const RebalanceSummary summary = rebalanceGlobs(s.f.frame, s.lists, nullptr, s.scratch);
        EXPECT_EQ(summary.end, PassLoopEnd::Settled) << k.name;
        // A pass that moved globs is followed by one that moves none.
        EXPECT_EQ(summary.passes, k.smallAfter == k.small ? 1 : 2) << k.name;
        EXPECT_EQ(summary.changes, k.small - k.smallAfter) << k.name;
        EXPECT_EQ(s.f.rays(0), k.smallAfter) << k.name;
        EXPECT_EQ(s.f.rays(1), k.small + k.big - k.smallAfter) << k.name;
        EXPECT_EQ(s.f.inconsistency(), "") << k.name;
    }
}

TEST(CandidateRefinement, RebalanceNeverMovesAGlobToAMarkerFarBehindAlongItsRay)
{
    // Marker 0 has one ray (camera 0) towards A, predicted at A; marker 1 sits on the same
    // ray 100 further on, seen by three more cameras.
    const Refinement geometry(2, 4);
    const VtPoint o = geometry.f.calibration().position[0];
    Point dir{kA.x - o.x, kA.y - o.y, kA.z - o.z};
    dir.scale(1.0f / std::sqrt(pointDot(dir, dir)));
    const Point behind{kA.x + 100.0f * dir.x, kA.y + 100.0f * dir.y, kA.z + 100.0f * dir.z};
    for (bool predicted : {true, false}) {
        Refinement r(2, 4);
        const int slot = r.f.addRay(0, 0, kA, 1.0f);
        r.f.candidate(0, slot, 1, 2.0f);
        for (int c = 1; c < 4; ++c) r.f.addRay(1, c, behind, 1.0f);
        r.build();
        const Point positions[2] = {kA, behind};
        EXPECT_NEAR(globDepthAlongRay(r.f.globs[0].globs[slot], o, positions, *r.f.results, 0),
                    std::sqrt(pointDot(Point{kA.x - o.x, kA.y - o.y, kA.z - o.z},
                                       Point{kA.x - o.x, kA.y - o.y, kA.z - o.z})),
                    0.5f);
        rebalanceGlobs(r.f.frame, r.lists, predicted ? positions : nullptr, r.scratch);
        EXPECT_EQ(r.f.rays(0), predicted ? 1 : 0) << predicted;
        EXPECT_EQ(r.f.inconsistency(), "");
    }
}

TEST(CandidateRefinement, RebalancePassCapWarnsAndLeavesAConsistentState)
{
    RebalanceScene s(2, 6);
    RebalanceOptions options;
    options.maxPasses = 1;
    testing::internal::CaptureStderr();
    const RebalanceSummary summary = rebalanceGlobs(s.f.frame, s.lists, nullptr, s.scratch, options);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(summary.end, PassLoopEnd::PassCap);
    EXPECT_EQ(err, "WARNING: glob rebalancing stopped after 1 passes.\n");
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(CandidateRefinement, NotANumberNeverCountsAsConsistent)
{
    // A marker whose glob direction is not a number never takes a glob.
    RebalanceScene s(2, 6);
    s.f.globs[3].globs[0].direction.x = std::nanf("");
    s.f.rebuildTable();
    rebalanceGlobs(s.f.frame, s.lists, nullptr, s.scratch);
    EXPECT_EQ(s.f.rays(0), 2);
}

namespace {

// Clusters of a weak and a stronger marker, every glob listing both, cluster p's rays in the
// cameras from p + shift on; in every farEvery-th cluster (from the farEvery - 1-th) the
// stronger marker sits 40 away, so its weak partner keeps its globs.
struct RebalanceClusters : Refinement
{
    RebalanceClusters(int clusters, int cameras, int farEvery = 3, int shift = 0)
        : Refinement(2 * clusters, cameras)
    {
        for (int p = 0; p < clusters; ++p) {
            const Point at{static_cast<float>(p) * 150.0f - 600.0f,
                           static_cast<float>(p % 3) * 120.0f, static_cast<float>(p % 2) * 80.0f};
            const Point strongAt =
                p % farEvery == farEvery - 1 ? Point{at.x, at.y + 40.0f, at.z} : at;
            const int weak = 2 + p % 4, strong = 3 + p % 5;
            for (int c = 0; c < weak + strong; ++c) {
                const int camera = (c + p + shift) % cameras;
                const int m = c < weak ? 2 * p : 2 * p + 1;
                const int slot = f.addRay(m, camera, m == 2 * p ? at : strongAt, 1.0f);
                f.candidate(camera, slot, m == 2 * p ? m + 1 : m - 1, 2.0f);
            }
        }
        build();
    }
};

} // namespace

TEST(CandidateRefinement, RebalanceWithAScratchReusedAfterALargerFrameEqualsAFreshOne)
{
    // The scratch's per-marker marks of a bigger frame (more markers and globs in other
    // cameras, nothing moved, one pass) are never cleared: the rebalancing of the next frame
    // must be that of a fresh scratch, pass for pass, glob for glob and bit for bit. (A mark
    // of the bigger frame taken for current would hold one move back to a later pass.)
    RefinementScratch reused;
    RebalanceClusters larger(14, 16, 1, 9);
    EXPECT_EQ(rebalanceGlobs(larger.f.frame, larger.lists, nullptr, reused).changes, 0);
    RebalanceClusters again(8, 16), fresh(8, 16);
    const RebalanceSummary a = rebalanceGlobs(again.f.frame, again.lists, nullptr, reused);
    const RebalanceSummary b = rebalanceGlobs(fresh.f.frame, fresh.lists, nullptr, fresh.scratch);
    EXPECT_GT(b.changes, 0);
    EXPECT_EQ(a.changes, b.changes);
    EXPECT_EQ(a.passes, b.passes);
    EXPECT_EQ(a.end, b.end);
    for (int m = 0; m < fresh.f.M; ++m) {
        EXPECT_EQ(again.f.rays(m), fresh.f.rays(m)) << m;
        EXPECT_EQ(std::memcmp(&again.f.results->points[m], &fresh.f.results->points[m],
                              sizeof(Point)),
                  0)
            << m;
        EXPECT_EQ(std::memcmp(&again.f.results->errors[m], &fresh.f.results->errors[m],
                              sizeof(float)),
                  0)
            << m;
    }
    // Coincident markers end as one (of equal ones the first to give loses), the others keep
    // their rays: 6 of the 8 clusters merge.
    int merged = 0;
    for (int p = 0; p < 8; ++p) {
        const int weak = 2 + p % 4, strong = 3 + p % 5;
        const int lo = std::min(fresh.f.rays(2 * p), fresh.f.rays(2 * p + 1));
        const int hi = std::max(fresh.f.rays(2 * p), fresh.f.rays(2 * p + 1));
        if (p % 3 == 2) {
            EXPECT_EQ(fresh.f.rays(2 * p), weak) << p;
            EXPECT_EQ(fresh.f.rays(2 * p + 1), strong) << p;
        } else if (lo == 0 && hi == weak + strong) {
            ++merged;
        }
    }
    EXPECT_EQ(merged, 6);
    for (int c = 0; c < fresh.f.C; ++c)
        for (int g = 0; g < fresh.f.globs[c].count; ++g)
            EXPECT_EQ(again.f.globs[c].globs[g].markerId, fresh.f.globs[c].globs[g].markerId);
    EXPECT_EQ(again.f.inconsistency(), "");
    EXPECT_EQ(fresh.f.inconsistency(), "");
}

TEST(CandidateRefinement, RaysGivenToTheirMarkersOnThePoolEqualTheSerialMoves)
{
    // The pooled moves with the rays held back given to their markers on the pool, marker by
    // marker, against the serial moves: candidates, markers, ray table, globs and camera lists
    // bit for bit. Markers given several rays, markers listed but given none, and markers
    // whose lists were present at the start all occur in the rig frames.
    test_support::CallerOnlyPool callerOnly(3);
    ReversedCallerPool reversed(3);
    test_support::PlainThreadPool one(1), three(3), seven(7);
    WorkerPool* const pools[] = {&callerOnly, &reversed, &one, &three, &seven};
    RefinementScratch scratch;
    for (WorkerPool* pool : pools)
        for (int frameIndex : {0, 5}) {
            const std::string name = "pool of " + std::to_string(pool->threadCount()) +
                                     ", frame " + std::to_string(frameIndex);
            CandidateRayScene serial(frameIndex), pooled(frameIndex);
            moveCandidateRaysToMarkers(serial.set, serial.f->frame, serial.lists);
            moveCandidateRaysToMarkers(pooled.set, pooled.f->frame, pooled.lists, scratch, pool,
                                       0, 0);
            expectSameMoves(serial, pooled, name);
        }
    // Each real pool ran the tries and then the rays given, in both frames.
    EXPECT_EQ(one.runs, 4);
    EXPECT_EQ(three.runs, 4);
    EXPECT_EQ(seven.runs, 4);

    // A marker tried (its list built) but given no ray: a candidate ray towards B lists the
    // three-ray marker on A, which refuses it. Its list is built all the same.
    for (WorkerPool* pool : pools) {
        Refinement r(1, 5);
        for (int c = 2; c < 5; ++c) r.f.addRay(0, c, kA, 1.0f);
        const int cand = r.addCandidate({0}, kB);
        r.f.candidate(0, r.set.row(cand)[0].glob, 0, 1.0f);
        r.build();
        moveCandidateRaysToMarkers(r.set, r.f.frame, r.lists, scratch, pool, 0, 0);
        EXPECT_EQ(r.f.rays(0), 3);
        EXPECT_EQ(r.set.rayCounts[cand], 1);
        ASSERT_TRUE(r.lists.present(0)) << "pool of " << pool->threadCount();
        EXPECT_EQ(r.lists.count(0), 3);
    }
}

namespace {

// Released rays towards scattered points and their labels: `markers` generated markers of 2-8
// rays in shuffled camera order, an unlabelled ray after every tenth, and the extras a case
// adds.
struct GatherScene
{
    static constexpr int kCameras = 8;

    GatherScene() : r(1, kCameras) {}
    void addMarkers(int markers, std::mt19937& random)
    {
        std::uniform_real_distribution<float> spread(-400.0f, 400.0f);
        for (int m = 0; m < markers; ++m) {
            const Point target{spread(random), spread(random), 0.25f * spread(random)};
            std::vector<int> cameras(kCameras);
            for (int k = 0; k < kCameras; ++k) cameras[k] = k;
            std::shuffle(cameras.begin(), cameras.end(), random);
            const int n = 2 + m % 7;
            for (int i = 0; i < n; ++i) add(cameras[i], target, m + 1);
            if (m % 10 == 0) add(cameras[n % kCameras], target, 0);
        }
    }
    void add(int camera, const Point& target, int label)
    {
        slots.push_back({camera, r.f.addGlob(camera, target)});
        rayLabels.push_back(label);
    }
    void build()
    {
        r.f.build();
        for (std::size_t j = 0; j < slots.size(); ++j) {
            const auto [c, g] = slots[j];
            const Point& d = r.f.globs[c].globs[g].direction;
            rays.append(VtGenMarkersRay{r.f.calibration().position[c], {d.x, d.y, d.z}, c + 1, g});
            labels.append(rayLabels[j]);
        }
    }

    Refinement r;
    std::vector<std::pair<int, int>> slots;
    std::vector<int> rayLabels;
    GenMarkersRays rays;
    VtDArray<int> labels;
};

} // namespace

// The candidates' sorts and fits on a pool give the serial candidates bit for bit: 300
// generated markers of 2-8 rays given in shuffled camera order, and unlabelled rays.
TEST(CandidateRefinement, PooledCandidateFitsEqualTheSerialOnes)
{
    constexpr int kMarkers = 300;
    std::mt19937 random(11);
    GatherScene scene;
    scene.addMarkers(kMarkers, random);
    scene.build();
    CandidateSet& serial = scene.r.set;
    CandidateSet pooled;
    pooled.reset(GatherScene::kCameras);
    serial.count = pooled.count = kMarkers;
    candidatesFromGeneratedMarkers(serial, scene.rays, scene.labels, scene.r.f.frame);
    test_support::PlainThreadPool pool(3);
    candidatesFromGeneratedMarkers(pooled, scene.rays, scene.labels, scene.r.f.frame, &pool, 0);

    ASSERT_GT(serial.count, kMarkers);
    expectSameCandidates(serial, pooled, "pool of 3");
}

TEST(CandidateRefinement, CandidatesGatheredOnThePoolEqualTheSerialOnes)
{
    // The rays given out to their candidates on the pool (blocks of generated markers, one
    // item for the unlabelled rays) against the serial gathering: the same candidates bit for
    // bit, ray records too. Cases: many markers over several blocks; labels past the
    // generated count, after and before unlabelled rays (they join the one-ray candidate the
    // serial gathering made by then, or are dropped); a marker with more rays than cameras
    // (two per camera: the later ones are dropped, and equal cameras keep their order); and
    // the candidate limit reached by the unlabelled rays.
    struct Case
    {
        const char* name;
        int markers;
        int generated;  // the set's count before the gathering
        bool extras;
    };
    const Case cases[] = {{"600 markers", 600, 600, false},
                          {"labels past the count", 300, 290, true},
                          {"limit reached", 300, kMaxCandidates - 7, false}};
    test_support::CallerOnlyPool callerOnly(3);
    ReversedCallerPool reversed(3);
    test_support::PlainThreadPool one(1), three(3), seven(7);
    WorkerPool* const pools[] = {&callerOnly, &reversed, &one, &three, &seven};
    for (const Case& k : cases) {
        std::mt19937 random(11);
        GatherScene scene;
        if (k.extras) {
            // Given first: no one-ray candidate lies past the count yet.
            const Point p{10.0f, 20.0f, 30.0f};
            scene.add(3, p, k.generated + 2);  // dropped
            scene.add(1, p, 0);
            scene.add(2, p, k.generated + 1);  // joins the one-ray candidate just made
            scene.add(4, p, k.generated + 1);
            for (int i = 0; i < 2 * GatherScene::kCameras + 2; ++i)
                scene.add(i % GatherScene::kCameras, p, 5);
        }
        scene.addMarkers(k.markers, random);
        scene.build();
        CandidateSet serial;
        serial.reset(GatherScene::kCameras);
        serial.count = k.generated;
        candidatesFromGeneratedMarkers(serial, scene.rays, scene.labels, scene.r.f.frame);
        if (k.generated == kMaxCandidates - 7) EXPECT_EQ(serial.count, kMaxCandidates) << k.name;
        else EXPECT_GT(serial.count, k.generated) << k.name;
        if (k.extras) {
            // The three given first and the five of the generated marker labelled the same.
            EXPECT_EQ(serial.rayCounts[k.generated], 8) << k.name;
            EXPECT_EQ(serial.rayCounts[4], GatherScene::kCameras) << k.name;
        }
        for (WorkerPool* pool : pools) {
            const std::string name =
                std::string(k.name) + ", pool of " + std::to_string(pool->threadCount());
            CandidateSet pooled;
            pooled.reset(GatherScene::kCameras);
            pooled.count = k.generated;
            candidatesFromGeneratedMarkers(pooled, scene.rays, scene.labels, scene.r.f.frame,
                                           pool, 0);
            expectSameCandidates(serial, pooled, name);
        }
    }
}
