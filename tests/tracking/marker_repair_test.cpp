#include "tracking/marker_repair.h"

#include "tests/support/assignment_frame_fixture.h"

#include <gtest/gtest.h>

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
