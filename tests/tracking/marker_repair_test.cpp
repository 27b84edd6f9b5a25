#include "tracking/marker_repair.h"

#include "bench/support/allocation_counter.h"
#include "tests/support/assignment_frame_fixture.h"
#include "tests/support/gen_rays.h"
#include "tests/support/plain_thread_pool.h"
#include "tracking/rays_to_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr float kTolerance = 2.0f;
constexpr float kReasonableCost = 10.0f;

// Hand-placed rays of a few markers in the cameras of a rig, with their costs.
struct RepairFixture : test_support::AssignmentFrameFixture
{
    explicit RepairFixture(int markerCount, int cameraCount = 6)
        : AssignmentFrameFixture(markerCount, cameraCount, kReasonableCost, kTolerance)
    {
        lists.reset(markerCount, cameraCount);
    }
    int repair()
    {
        build();
        return repairInconsistentMarkers(frame, released, lists, scratch);
    }

    MarkerCameraLists lists;
    MarkerRepairScratch scratch;
    GenMarkersRays released;
};

const Point kA{0.0f, 0.0f, 0.0f};
const Point kB{0.0f, 300.0f, 0.0f};
const Point kC{200.0f, -300.0f, 100.0f};

} // namespace

TEST(MarkerRepair, RayDistancesInLanesAreThoseOfOneRayAtATime)
{
    // Counts 0 to 13 leave every remainder after the groups of four. The rays pass near the
    // point and off it, one is mirrored and one has a direction that is not a number; the
    // point's large coordinates show any change in the order of the operations.
    const Point p{1234.567f, -987.654f, 321.125f};
    GenMarkersRays rays;
    for (int k = 0; k < 13; ++k) {
        const VtPoint aim{p.x + 7.3f * static_cast<float>(k % 5), p.y - 0.37f * k, p.z + 1.1f};
        rays.append(test_support::rayThrough(k + 1, test_support::ringCamera(k, 13), aim));
    }
    rays[4].direction.z = std::numeric_limits<float>::quiet_NaN();
    rays[9].direction.x = -rays[9].direction.x;
    for (int n = 0; n <= rays.count(); ++n) {
        float distances[16];
        for (float& d : distances) d = -1.0f;
        pointLineDistancesSquared(distances, p, rays.data(), n);
        for (int i = 0; i < n; ++i) {
            const float plain = pointLineDistanceSquared(p, rays[i].origin, rays[i].direction);
            EXPECT_EQ(std::memcmp(&distances[i], &plain, sizeof plain), 0) << n << " " << i;
        }
        for (int i = n; i < 16; ++i) EXPECT_EQ(distances[i], -1.0f) << n << " " << i;
    }
}

TEST(MarkerRepair, TwoRayMarkerLosesTheCostlierRay)
{
    struct Case
    {
        const char* name;
        float cost0, cost1;
        int keptCamera;
    };
    const Case cases[] = {
        {"cost 3 kept, cost 5 released", 3.0f, 5.0f, 0},
        {"cost 5 released from the lower camera", 5.0f, 3.0f, 1},
        {"equal costs: the lower camera is released", 4.0f, 4.0f, 1},
    };
    for (const Case& c : cases) {
        RepairFixture f(1);
        f.addRay(0, 0, kA, c.cost0);
        f.addRay(0, 1, kB, c.cost1);
        EXPECT_EQ(f.repair(), 1) << c.name;
        EXPECT_TRUE(f.hasRay(0, c.keptCamera)) << c.name;
        EXPECT_FALSE(f.hasRay(0, 1 - c.keptCamera)) << c.name;
        ASSERT_EQ(f.released.count(), 1) << c.name;
        EXPECT_EQ(f.released[0].camera, 2 - c.keptCamera) << c.name;
        EXPECT_EQ(f.released[0].glob, 0) << c.name;
        EXPECT_EQ(f.inconsistency(), "") << c.name;
    }
}

TEST(MarkerRepair, OutlierRejectionDropsTheFarRay)
{
    RepairFixture f(1);
    for (int c = 0; c < 3; ++c) f.addRay(0, c, kA, 1.0f);
    f.addRay(0, 3, kB, 1.0f);
    EXPECT_EQ(f.repair(), 1);
    EXPECT_EQ(f.results->rayCounts[0], 3);
    EXPECT_LT(f.results->errors[0], kTolerance * kTolerance);
    EXPECT_FALSE(f.hasRay(0, 3));
    EXPECT_EQ(f.released[0].camera, 4);
    EXPECT_EQ(f.globs[3].globs[0].markerId, -1);
    EXPECT_EQ(f.inconsistency(), "");
}

TEST(MarkerRepair, RaysThatMeetNowhereAreSplitIntoGroups)
{
    // Three rays, no two meeting: every ray is a group; the one of lowest cost - T stays.
    RepairFixture f(1);
    f.addRay(0, 0, kA, 4.0f);
    f.addRay(0, 1, kB, 2.0f);
    f.addRay(0, 2, kC, 6.0f);
    EXPECT_EQ(f.repair(), 2);
    EXPECT_EQ(f.results->rayCounts[0], 1);
    EXPECT_TRUE(f.hasRay(0, 1));
    EXPECT_EQ(f.inconsistency(), "");
}

TEST(MarkerRepair, LeavesKeepLabelsAndConsistentMarkersAlone)
{
    RepairFixture f(2);
    f.keep[0] = 1;
    f.addRay(0, 0, kA, 3.0f);
    f.addRay(0, 1, kB, 5.0f);
    for (int c = 2; c < 5; ++c) f.addRay(1, c, kC, 1.0f);
    EXPECT_EQ(f.repair(), 0);
    EXPECT_EQ(f.results->rayCounts[0], 2);
    EXPECT_EQ(f.results->rayCounts[1], 3);
    EXPECT_EQ(f.released.count(), 0);
    EXPECT_EQ(f.inconsistency(), "");
}

TEST(MarkerRepair, ReleasesFromOutliersAndALaterDropTogether)
{
    // Five rays: two far apart from the three that meet, and one of the three off by a bit,
    // so outlier rejection and the later steps may both release rays; all end in the array.
    RepairFixture f(1);
    f.addRay(0, 0, kA, 1.0f);
    f.addRay(0, 1, kA, 1.0f);
    f.addRay(0, 2, kA, 1.0f);
    f.addRay(0, 3, kB, 1.0f);
    f.addRay(0, 4, kC, 1.0f);
    const int released = f.repair();
    EXPECT_EQ(released, 5 - f.results->rayCounts[0]);
    EXPECT_EQ(f.released.count(), released);
    EXPECT_GE(f.results->rayCounts[0], 3);
    EXPECT_LT(f.results->errors[0], kTolerance * kTolerance);
    for (const VtGenMarkersRay& ray : f.released)
        EXPECT_EQ(f.globs[ray.camera - 1].globs[ray.glob].markerId, -1);
    EXPECT_EQ(f.inconsistency(), "");
}

TEST(MarkerRepair, AMarkerSplitIntoGroupsLeavesTheScratchRoomForTheMarkersAfterIt)
{
    // Three rays that meet nowhere are split into groups on a scratch of exactly three; the
    // scratch, sized for the frame's largest marker, keeps that size for the markers after.
    RepairFixture f(1);
    f.addRay(0, 0, kA, 4.0f);
    f.addRay(0, 1, kB, 2.0f);
    f.addRay(0, 2, kC, 6.0f);
    f.build();
    f.scratch.markerRays.resize(8);
    f.scratch.rayScores.resize(8);
    f.scratch.inFlags.resize(8);
    f.released.resize(3);
    int releasedCount = 0;
    repairMarker(f.frame, f.released, releasedCount, f.lists, f.scratch, 0);
    EXPECT_EQ(f.results->rayCounts[0], 1);
    EXPECT_EQ(f.scratch.markerRays.count(), 8);
    EXPECT_EQ(f.scratch.rayScores.count(), 8);
    EXPECT_EQ(f.scratch.inFlags.count(), 8);
}

namespace {

// A rig frame whose rays carry 0.5 px of noise (or noise px) and a label swapped in every
// camera, so that at tolerance e many markers are inconsistent, some of them by one ray. The
// swapped pairs spread over the markers, or with a cluster of k > 0 lie among markers
// k .. 2k - 1 only.
std::unique_ptr<test_support::AssignmentFrameFixture> noisyRigFrame(int cameras, int markers,
                                                                    float e, float noise = 0.5f,
                                                                    int cluster = 0)
{
    test_support::SyntheticRigOptions options = test_support::rigOptions(cameras, markers);
    options.pixelNoise = noise;
    options.dropoutRate = 0.1f;
    auto f = std::make_unique<test_support::AssignmentFrameFixture>(options, kReasonableCost, e);
    f->loadRigFrame(3, 12.0f);
    for (int c = 0; c < cameras; ++c) {
        int a = (5 * c) % markers, b = (5 * c + 1) % markers;
        if (cluster > 0) {
            a = cluster + (3 * c) % (cluster - 1);
            b = a + 1;
        }
        if (f->truth.globOfMarker[c][a] < 0 || f->truth.globOfMarker[c][b] < 0) continue;
        f->candidate(c, f->truth.globOfMarker[c][a], b, 3.0f);
        f->candidate(c, f->truth.globOfMarker[c][b], a, 3.0f);
        f->swapLabels(c, a, b);
    }
    f->build();
    return f;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

namespace {

// Marker m's drop by the plain loop: each ray left out in turn, the others intersected and
// their largest distance taken.
RayDrop plainDrop(const test_support::AssignmentFrameFixture& f, MarkerCameraLists& lists, int m,
                  float e)
{
    const float e2 = e * e;
    const Glob_t** row = f.frame.row(m);
    const int* cameras = lists.ensure(m, row);
    const int n = lists.count(m);
    RayDrop expected;
    float best = kReasonableCost;
    for (int i = 0; i < n; ++i) {
        int others[kMaxRowRays];
        int k = 0;
        for (int j = 0; j < n; ++j)
            if (j != i) others[k++] = cameras[j];
        Point p;
        intersectRays(row, others, k, p, f.calibration());
        const float err = maxRayDistanceSquared(row, others, k, p, f.calibration());
        if (!(err < e2)) continue;
        const int c = cameras[i];
        const float score =
            kReasonableCost - f.frame.cost(c, row[c], m) - 10.0f * (e2 - err) / e2;
        if (score < best) {
            best = score;
            expected.camera = c;
            expected.point = p;
            expected.error = err;
        }
    }
    return expected;
}

// Compares chooseRayToDrop with the plain loop on every marker of at least three rays, also
// with the proof of failing rests tried from three rays up, and with that proof on the rays
// laid out by loadMarkerRays instead of read from the frame; the rests left out eight at a
// time or one by one (where the processor can; from the frame and from the laid-out rays)
// with those left out four at a time, bit for bit, with and without the proof; counts the
// markers with a drop and those without.
void expectPlainDrops(const test_support::AssignmentFrameFixture& f, float e, const char* name,
                      int& drops, int& none)
{
    MarkerCameraLists lists;
    lists.reset(f.M, f.C);
    MarkerRepairScratch scratch;
    MarkerRepairScratch proving;
    proving.provedRestRays = 3;
    MarkerRepairScratch fourLanes;
    fourLanes.widestLanes = false;
    MarkerRepairScratch provingFourLanes;
    provingFourLanes.provedRestRays = 3;
    provingFourLanes.widestLanes = false;
    GenMarkersRays loaded;
    for (int m = 0; m < f.M; ++m) {
        lists.ensure(m, f.frame.row(m));
        if (lists.count(m) < 3) continue;
        const RayDrop expected = plainDrop(f, lists, m, e);
        const RayDrop drop = chooseRayToDrop(f.frame, lists, scratch, m);
        ASSERT_EQ(drop.camera, expected.camera) << name << " e " << e << " marker " << m;
        EXPECT_EQ(chooseRayToDrop(f.frame, lists, m), expected.camera) << name << " " << m;
        const RayDrop proved = chooseRayToDrop(f.frame, lists, proving, m);
        ASSERT_EQ(proved.camera, expected.camera) << name << " e " << e << " marker " << m;
        loadMarkerRays(loaded, f.frame, lists.count(m), lists.list(m), m);
        const RayDrop given = chooseRayToDrop(f.frame, lists, proving, m, loaded.data());
        ASSERT_EQ(given.camera, expected.camera) << name << " e " << e << " marker " << m;
        EXPECT_EQ(given.restsSolved, proved.restsSolved) << name << " " << m;
        const RayDrop fourWide = chooseRayToDrop(f.frame, lists, fourLanes, m);
        const RayDrop provedFourWide = chooseRayToDrop(f.frame, lists, provingFourLanes, m);
        const std::pair<RayDrop, RayDrop> widths[] = {
            {drop, fourWide},
            {chooseRayToDrop(f.frame, lists, scratch, m, loaded.data()), fourWide},
            {proved, provedFourWide},
            {given, provedFourWide},
        };
        for (const auto& [wide, narrow] : widths) {
            ASSERT_EQ(wide.camera, narrow.camera) << name << " e " << e << " marker " << m;
            EXPECT_EQ(wide.restsSolved, narrow.restsSolved) << name << " " << m;
            EXPECT_EQ(std::memcmp(&wide.point, &narrow.point, sizeof(Point)), 0)
                << name << " " << m;
            EXPECT_TRUE(sameBits(wide.error, narrow.error)) << name << " " << m;
        }
        if (expected.camera < 0) {
            ++none;
            continue;
        }
        ++drops;
        // The plain loop's scalar operations may keep the other operand's bits where two
        // not-a-number operands meet: against it, a coordinate of not-a-number matches any.
        const auto sameCoordinate = [](float a, float b) {
            return sameBits(a, b) || (std::isnan(a) && std::isnan(b));
        };
        for (const RayDrop& d : {drop, proved, given}) {
            EXPECT_TRUE(sameCoordinate(d.point.x, expected.point.x) &&
                        sameCoordinate(d.point.y, expected.point.y) &&
                        sameCoordinate(d.point.z, expected.point.z))
                << name << " " << m;
            EXPECT_TRUE(sameBits(d.error, expected.error)) << name << " " << m;
        }
    }
}

} // namespace

TEST(MarkerRepair, ChosenDropIsTheBestOfLeavingEachRayOutInTurn)
{
    // The drop chosen, its point and its error are those of the plain loop, bit for bit.
    // The tolerances run from one where no single drop helps to ones where most markers are
    // one ray off.
    int drops = 0, none = 0;
    for (float e : {2.0f, 4.0f, 8.0f, 16.0f}) {
        auto f = noisyRigFrame(10, 40, e);
        expectPlainDrops(*f, e, "10 cameras", drops, none);
    }
    EXPECT_GT(drops, 50);
    EXPECT_GT(none, 50);
}

TEST(MarkerRepair, ChosenDropMatchesThePlainLoopForAnyRayCountAndRaysThatAreNotANumber)
{
    // Rays are left out four or eight at a time: ray counts from 3 to 17 fill the last group
    // to every width; 40 and 70 cameras give markers in the proof's range and past it. A ray
    // whose direction is not a number makes every rest that holds it a point of
    // not-a-number, whose distances count as consistent; the drop still follows the plain
    // loop. A second such ray of another sign, or one of an infinite direction, gives rests
    // two operands of not-a-number to add or multiply: the two lane widths still agree bit
    // for bit.
    struct Case
    {
        const char* name;
        int cameras;
        float e;
        int notANumberEvery;  // every so many markers get one such ray; 0: none
        float second;         // the direction y of a second such ray; 0: none
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinite = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"5 cameras", 5, 8.0f, 0, 0.0f},
        {"13 cameras", 13, 4.0f, 0, 0.0f},
        {"17 cameras", 17, 8.0f, 0, 0.0f},
        {"11 cameras, rays not a number", 11, 8.0f, 3, 0.0f},
        {"17 cameras, rays not a number", 17, 4.0f, 2, 0.0f},
        {"17 cameras, not-a-number of both signs", 17, 8.0f, 2, -nan},
        {"13 cameras, not-a-number and infinite", 13, 8.0f, 2, infinite},
        {"40 cameras, rays not a number", 40, 8.0f, 3, 0.0f},
        {"70 cameras, above the proof's 64 rays", 70, 8.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        auto f = noisyRigFrame(c.cameras, 40, c.e);
        int poisoned = 0;
        for (int m = 0; c.notANumberEvery > 0 && m < f->M; m += c.notANumberEvery) {
            const Glob_t** row = f->frame.row(m);
            int given = 0;
            const int wanted = c.second != 0.0f ? 2 : 1;
            for (int k = (3 * m) % c.cameras, tries = 0; tries < c.cameras && given < wanted;
                 k = (k + 1) % c.cameras, ++tries) {
                if (row[k] == nullptr) continue;
                f->frame.glob(k, f->frame.slotOf(k, row[k])).direction.y =
                    given == 0 ? nan : c.second;
                ++given;
                ++poisoned;
            }
        }
        int drops = 0, none = 0;
        expectPlainDrops(*f, c.e, c.name, drops, none);
        EXPECT_GT(drops, 0) << c.name;
        if (c.notANumberEvery > 0) {
            EXPECT_GT(poisoned, 5) << c.name;
        }
    }
}

TEST(MarkerRepair, DropSkipsOnlyRestsThatProvablyFailAndEqualsThePlainLoop)
{
    // Rests that provably fail are not solved: a ray far enough off keeps every rest that
    // holds it from passing, so only its own group of four is solved. A ray within e or
    // past it by less than the proof's margin, too few rays, or a direction not of unit
    // length leave every rest to be solved. Whatever is skipped, the drop is the plain
    // loop's, bit for bit, whether a single group of rests is solved (the rays taken from
    // their compact records) or more (from the records spread over four lanes).
    struct Offset
    {
        int camera;
        float dy, dz;  // the ray aims this far from the marker's point
    };
    struct Case
    {
        const char* name;
        int cameras;
        std::vector<Offset> offsets;
        float stretch;   // the first ray's direction is scaled by this
        int costly;      // this camera's ray costs 9 (-1: none)
        int mostSolved;  // at most this many rests solved
        int leastSolved; // and at least this many
        int dropped;     // the camera dropped, -1 for none
        bool repairScratch = false;  // proves from the repair's least ray count, not from 3
    };
    const float e = kTolerance;
    const Case cases[] = {
        {"one ray 4 e off", 24, {{9, 4.0f * e, 0.0f}}, 1.0f, -1, 4, 1, 9},
        {"one ray 1.5 e off", 24, {{13, 0.0f, 1.5f * e}}, 1.0f, -1, 4, 1, 13},
        // Rays are laid out four at a time: a last group of one to three rays proves the same.
        {"one ray 4 e off of 21", 21, {{9, 4.0f * e, 0.0f}}, 1.0f, -1, 4, 1, 9},
        {"one ray 4 e off of 23", 23, {{21, 4.0f * e, 0.0f}}, 1.0f, -1, 4, 1, 21},
        {"one ray within e", 24, {{5, 1.02f * e, 0.0f}}, 1.0f, -1, 24, 24, 5},
        {"one ray just past e", 24, {{5, 1.1f * e, 0.0f}}, 1.0f, -1, 24, 24, 5},
        {"one ray 6 % past e", 24, {{5, 1.15f * e, 0.0f}}, 1.0f, -1, 4, 1, 5},
        // Leaving out the ray opposite the farthest moves the point to the farthest, so
        // that rest passes too; it is costlier, so it is the drop.
        {"one ray past e, a costlier one opposite", 24, {{5, 1.08f * e, 0.0f}, {17, -e, 0.0f}},
         1.0f, 17, 8, 8, 17},
        {"one ray past e, a costlier one across", 24, {{5, 1.08f * e, 0.0f}, {11, -e, 0.0f}},
         1.0f, 11, 8, 8, 11},
        // The two rests to solve lie in one group of eight, and then in one group of four.
        {"one ray past e, a costlier one opposite in its eight", 24,
         {{5, 1.08f * e, 0.0f}, {2, -e, 0.0f}}, 1.0f, 2, 8, 8, 2},
        {"one ray past e, a costlier one opposite in its four", 24,
         {{5, 1.08f * e, 0.0f}, {6, -e, 0.0f}}, 1.0f, 6, 4, 4, 6},
        {"two rays 4 e off", 24, {{3, 4.0f * e, 0.0f}, {17, 0.0f, -4.0f * e}}, 1.0f, -1, 8, 0,
         -1},
        {"a third of the rays 3 e off", 24,
         {{1, 3.0f * e, 0.0f}, {4, 3.0f * e, 0.0f}, {7, 3.0f * e, 0.0f}, {10, 3.0f * e, 0.0f},
          {13, 3.0f * e, 0.0f}, {16, 3.0f * e, 0.0f}, {19, 3.0f * e, 0.0f}, {22, 3.0f * e, 0.0f}},
         1.0f, -1, 0, 0, -1},
        {"one ray 4 e off, a direction stretched", 24, {{9, 4.0f * e, 0.0f}}, 1.001f, -1, 24, 24,
         9},
        {"four rays, one 4 e off", 4, {{2, 4.0f * e, 0.0f}}, 1.0f, -1, 4, 4, 2},
        // The repair's own scratch proves nothing below its least ray count.
        {"24 rays, one 4 e off, the repair's scratch", 24, {{9, 4.0f * e, 0.0f}}, 1.0f, -1, 24, 24,
         9, true},
    };
    for (const Case& c : cases) {
        RepairFixture f(1, c.cameras);
        for (int k = 0; k < c.cameras; ++k) {
            Point aim = kA;
            for (const Offset& o : c.offsets)
                if (o.camera == k) aim = Point{kA.x, kA.y + o.dy, kA.z + o.dz};
            f.addRay(0, k, aim, k == c.costly ? 9.0f : 1.0f + 0.01f * static_cast<float>(k));
        }
        f.globs[0].globs[0].direction.scale(c.stretch);
        f.build();
        MarkerCameraLists lists;
        lists.reset(f.M, f.C);
        lists.ensure(0, f.frame.row(0));
        MarkerRepairScratch scratch;
        if (!c.repairScratch) scratch.provedRestRays = 3;
        const RayDrop expected = plainDrop(f, lists, 0, e);
        const RayDrop drop = chooseRayToDrop(f.frame, lists, scratch, 0);
        EXPECT_EQ(drop.camera, c.dropped) << c.name;
        EXPECT_EQ(drop.camera, expected.camera) << c.name;
        EXPECT_EQ(std::memcmp(&drop.point, &expected.point, sizeof(Point)), 0) << c.name;
        EXPECT_TRUE(sameBits(drop.error, expected.error)) << c.name;
        EXPECT_LE(drop.restsSolved, c.mostSolved) << c.name;
        EXPECT_GE(drop.restsSolved, c.leastSolved) << c.name;
    }
}

namespace {

// A scene of the pooled repair: a noisy rig frame as noisyRigFrame makes it.
struct PooledRepairScene
{
    const char* name;
    int cameras;
    int markers;
    float e;
    float noise;
    int cluster;
    int leastReleased;  // the scene releases more rays than this
};

// runs: the pool's count of steps, when it keeps one (the repair is one step).
void expectPooledRepairEqualsSerial(WorkerPool& pool, const int* runs,
                                    const PooledRepairScene& scene)
{
    auto bigger = noisyRigFrame(14, 240, 0.3f);
    auto serial = noisyRigFrame(scene.cameras, scene.markers, scene.e, scene.noise, scene.cluster);
    auto pooled = noisyRigFrame(scene.cameras, scene.markers, scene.e, scene.noise, scene.cluster);
    MarkerRepairWorkers workers;
    MarkerCameraLists lists;
    GenMarkersRays released;
    lists.reset(bigger->M, bigger->C);
    const int biggerReleased =
        repairInconsistentMarkersOnPool(bigger->frame, released, lists, workers, &pool);
    ASSERT_GT(biggerReleased, 0);

    MarkerCameraLists serialLists;
    serialLists.reset(serial->M, serial->C);
    MarkerRepairScratch scratch;
    GenMarkersRays serialReleased;
    const int expected = repairInconsistentMarkers(serial->frame, serialReleased, serialLists, scratch);
    lists.reset(pooled->M, pooled->C);
    const int runsBefore = runs != nullptr ? *runs : 0;
    const int count = repairInconsistentMarkersOnPool(pooled->frame, released, lists, workers, &pool);
    if (runs != nullptr) {
        EXPECT_EQ(*runs, runsBefore + 1);
    }
    ASSERT_EQ(count, expected);
    EXPECT_GT(count, scene.leastReleased);
    for (int r = 0; r < count; ++r) {
        const VtGenMarkersRay& a = serialReleased[r];
        const VtGenMarkersRay& b = released[r];
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << r;
    }
    for (int m = 0; m < serial->M; ++m)
        for (int c = 0; c < serial->C; ++c) {
            const Glob_t* a = serial->table[static_cast<std::size_t>(m) * serial->C + c];
            const Glob_t* b = pooled->table[static_cast<std::size_t>(m) * pooled->C + c];
            ASSERT_EQ(a == nullptr, b == nullptr) << m << " " << c;
            if (a != nullptr) {
                EXPECT_EQ(a - serial->globs[c].globs, b - pooled->globs[c].globs) << m << " " << c;
            }
        }
    for (int m = 0; m < serial->M; ++m) {
        EXPECT_EQ(serial->results->rayCounts[m], pooled->results->rayCounts[m]) << m;
        EXPECT_TRUE(sameBits(serial->results->errors[m], pooled->results->errors[m])) << m;
        EXPECT_EQ(std::memcmp(&serial->results->points[m], &pooled->results->points[m],
                              sizeof(Point)), 0) << m;
        EXPECT_EQ(std::memcmp(serial->results->rayRecords[m], pooled->results->rayRecords[m],
                              sizeof(float[6])), 0) << m;
        EXPECT_EQ(serialLists.present(m), lists.present(m)) << m;
    }
    for (int c = 0; c < serial->C; ++c)
        for (int g = 0; g < serial->globs[c].count; ++g)
            EXPECT_EQ(serial->globs[c].globs[g].markerId, pooled->globs[c].globs[g].markerId);
    EXPECT_EQ(serial->inconsistency(), "");
    EXPECT_EQ(pooled->inconsistency(), "");
}

} // namespace

TEST(MarkerRepair, PooledRepairEqualsTheSerialOneBitForBitWithAReusedScratch)
{
    // A frame of so many inconsistent rays that the pool shares the repair, after a bigger
    // frame on the same workers: frame, tables and released rays equal the serial repair's,
    // at 1, 4 and 8 threads (the markers go out in blocks; a thread reads ahead in its own;
    // the caller closes up the blocks done while the last ones are being repaired), and where
    // the caller's record comes only after another has repaired every block. The scenes:
    // inconsistent markers everywhere; the costly repairs (swapped labels) clustered in a few
    // markers among cheap ones; fewer blocks than threads.
    const PooledRepairScene scenes[] = {
        {"spread", 12, 200, 0.5f, 0.5f, 0, 100},
        {"clustered", 24, 300, 1.9f, 0.1f, 40, 20},
        {"few", 64, 200, 3.0f, 0.1f, 14, 0},
    };
    for (const PooledRepairScene& scene : scenes) {
        for (const int helpers : {0, 3, 7}) {
            SCOPED_TRACE(std::string(scene.name) + ", threads " + std::to_string(helpers + 1));
            test_support::PlainThreadPool pool(helpers);
            expectPooledRepairEqualsSerial(pool, &pool.runs, scene);
        }
        SCOPED_TRACE(std::string(scene.name) + ", record 2 first");
        test_support::LeadingRecordPool leading(2);
        expectPooledRepairEqualsSerial(leading, nullptr, scene);
    }
}

TEST(MarkerRepair, EveryPooledRecordHoldsWhatTheLargestRecordHasNeeded)
{
    // Record 1 groups a marker of sixteen rays, three of them aimed elsewhere, and lists 40
    // cliques; after the next reserve every record has its capacities, and record 2 does
    // the same with no allocation.
    const VtPoint target{10.0f, 20.0f, -5.0f};
    GenMarkersRays rays;
    for (int k = 0; k < 16; ++k) {
        VtPoint aim = target;
        if (k == 2 || k == 7 || k == 11) aim.y += 200.0f;
        rays.append(test_support::rayThrough(k + 1, test_support::ringCamera(k, 16), aim));
    }
    vt_genmarkers::CliqueList cliques;
    const int all[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    cliques.append(all, 16);
    const int part[] = {0, 2, 4, 6, 7, 8};
    cliques.append(part, 6);

    MarkerRepairWorkers workers;
    workers.reserve(3);
    ASSERT_GT(workers.record(1).grouping.selector.select(rays, cliques, 2, 1.0f), 0);
    for (int k = 0; k < 40; ++k) workers.record(1).grouping.cliques.append(all, 16);
    const auto grown = workers.record(1).grouping.selector.capacity();
    const int grownCliques = workers.record(1).grouping.cliques.cliqueCapacity();
    const int grownRays = workers.record(1).grouping.cliques.rayCapacity();
    workers.reserve(3);
    for (int r = 0; r < 3; ++r) {
        const auto c = workers.record(r).grouping.selector.capacity();
        EXPECT_EQ(c.candidates, grown.candidates) << r;
        EXPECT_EQ(c.slotRays, grown.slotRays) << r;
        EXPECT_EQ(c.rays, grown.rays) << r;
        EXPECT_GE(workers.record(r).grouping.cliques.cliqueCapacity(), grownCliques) << r;
        EXPECT_GE(workers.record(r).grouping.cliques.rayCapacity(), grownRays) << r;
    }
    vt_genmarkers::CliqueList& list = workers.record(2).grouping.cliques;
    const allocation_counter::Snapshot before = allocation_counter::now();
    workers.record(2).grouping.selector.select(rays, cliques, 2, 1.0f);
    for (int k = 0; k < 40; ++k) list.append(all, 16);
    const int order[] = {39, 3, 17};
    list.keep(order, 3);
    EXPECT_EQ(allocation_counter::allocationsBetween(before, allocation_counter::now()), 0u);
}
