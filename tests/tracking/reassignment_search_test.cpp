#include "tracking/reassignment_search.h"

#include "tests/support/assignment_frame_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kT = 10.0f;
constexpr float kE = 2.0f;

const Point kA{0.0f, 0.0f, 0.0f};
const Point kB{0.0f, 300.0f, 0.0f};

struct Search
{
    Search(int markers, int cameras) : f(markers, cameras, kT, kE), flags(cameras, 1)
    {
        lists.reset(markers, cameras);
    }
    void build()
    {
        f.build();
        buildGlobNumbering(numbering, f.frame);
    }
    SearchSummary all(const SearchOptions& options = SearchOptions())
    {
        return searchAllGlobs(f.frame, numbering, flags.data(), lists, scratch, options);
    }
    SearchSummary assigned()
    {
        return searchAssignedGlobs(f.frame, numbering, flags.data(), lists, scratch);
    }
    int label(int c, int slot) const { return f.globs[c].globs[slot].markerId; }

    test_support::AssignmentFrameFixture f;
    std::vector<unsigned char> flags;
    MarkerCameraLists lists;
    GlobNumbering numbering;
    SearchScratch scratch;
};

// Marker 0 on A in cameras 0 and 1; camera 2's unassigned glob towards A lists marker 0.
struct UnassignedGlobScene : Search
{
    UnassignedGlobScene() : Search(1, 3)
    {
        f.addRay(0, 0, kA, 1.0f);
        f.addRay(0, 1, kA, 1.0f);
        slot = f.addGlob(2, kA);
        f.candidate(2, slot, 0, 2.0f);
        build();
    }
    int slot;
};

} // namespace

TEST(ReassignmentSearch, GlobNumberingAndBestMarkers)
{
    Search s(3, 2);
    const int g0 = s.f.addGlob(0, kA), g1 = s.f.addGlob(0, kA);
    const int h0 = s.f.addGlob(1, kA);
    s.f.candidate(0, g0, 0, 4.0f);
    s.f.candidate(0, g0, 2, 3.0f);
    s.f.candidate(0, g0, 1, 3.0f);  // ties: the first in list order (marker 1)
    s.f.candidate(0, g1, 0, kT);    // not below T
    (void)h0;
    s.build();
    EXPECT_EQ(s.numbering.globCount, 3);
    EXPECT_EQ(s.numbering.offsets[1], 2);
    EXPECT_EQ(s.numbering.bestMarkers[0], 1);
    EXPECT_EQ(s.numbering.bestMarkers[1], -1);
    EXPECT_EQ(s.numbering.bestMarkers[2], -1);
}

TEST(ReassignmentSearch, UnassignedGlobMovesToAFreeCellOfItsMarker)
{
    UnassignedGlobScene s;
    EXPECT_EQ(s.assigned().changes, 0);
    EXPECT_EQ(s.label(2, s.slot), -1);
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.end, PassLoopEnd::Settled);
    EXPECT_EQ(s.label(2, s.slot), 0);
    EXPECT_EQ(s.f.rays(0), 3);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, CameraWithFlagZeroIsNeverVisited)
{
    UnassignedGlobScene s;
    s.flags[2] = 0;
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.passes, 1);
    EXPECT_EQ(summary.changes, 0);
    EXPECT_EQ(s.label(2, s.slot), -1);
}

TEST(ReassignmentSearch, LoweredPassCapWarnsAndLeavesAConsistentState)
{
    UnassignedGlobScene s;
    SearchOptions options;
    options.maxPasses = 1;
    testing::internal::CaptureStderr();
    const SearchSummary summary = s.all(options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: reassignment search stopped after 1 passes.\n");
    EXPECT_EQ(summary.end, PassLoopEnd::PassCap);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, GuardsKeepGlobsOfBigMarkersOutOfSmallOnes)
{
    // Marker 0 holds camera 0's glob with `rays` rays on A; marker 1, cheaper for that glob,
    // has `targetRays` rays on A in other cameras (or none).
    struct Case
    {
        const char* name;
        int rays;        // 0: the glob is unassigned
        int targetRays;
        bool moves;
    };
    const Case cases[] = {
        {"5 rays never into an empty marker", 5, 0, false},
        {"4 rays may go into an empty marker", 4, 0, true},
        {"7 rays never into a one-ray marker", 7, 1, false},
        {"6 rays may go into a one-ray marker", 6, 1, true},
        {"an unassigned glob is not held back", 0, 0, true},
    };
    for (const Case& k : cases) {
        Search s(2, 9);
        const int slot = s.f.addGlob(0, kA, k.rays > 0 ? 0 : -1);
        s.f.candidate(0, slot, 0, 5.0f);
        s.f.candidate(0, slot, 1, 1.0f);
        for (int c = 1; c < k.rays; ++c) s.f.addRay(0, c, kA, 1.0f);
        for (int c = 0; c < k.targetRays; ++c) s.f.addRay(1, 8 - c, kA, 1.0f);
        s.build();
        s.all();
        EXPECT_EQ(s.label(0, slot), k.moves ? 1 : (k.rays > 0 ? 0 : -1)) << k.name;
        EXPECT_EQ(s.f.inconsistency(), "") << k.name;
    }
}

TEST(ReassignmentSearch, MoveIntoABigMarkerFarFromTheGlobRayIsRefusedBeforeEvaluation)
{
    // Marker 1's rays all meet A, so an evaluation would accept camera 0's glob; its stored
    // point is placed off the glob's ray, which alone refuses the move above 6 rays.
    struct Case
    {
        const char* name;
        int targetRays;
        float offset;  // of the stored point from A
        bool moves;
    };
    const Case cases[] = {
        {"8 rays, 0.75 x distance x 8/9 above e", 8, 4.0f, false},
        {"8 rays, the point on the ray", 8, 0.0f, true},
        {"6 rays: no distance guard", 6, 4.0f, true},
    };
    for (const Case& k : cases) {
        Search s(2, 10);
        const int slot = s.f.addGlob(0, kA, 0);
        s.f.candidate(0, slot, 0, 5.0f);
        s.f.candidate(0, slot, 1, 1.0f);
        s.f.addRay(0, 1, kA, 1.0f);
        for (int c = 0; c < k.targetRays; ++c) s.f.addRay(1, 2 + c, kA, 1.0f);
        s.build();
        s.f.results->points[1].y += k.offset;
        int displaced = -1;
        EXPECT_EQ(tryMoveGlob(s.f.frame, s.lists, 0, slot, 0, 1, displaced), k.moves) << k.name;
        EXPECT_EQ(s.label(0, slot), k.moves ? 1 : 0) << k.name;
        EXPECT_EQ(s.f.rays(1), k.targetRays + (k.moves ? 1 : 0)) << k.name;
    }
}

TEST(ReassignmentSearch, TwoGlobsOfACameraSwapMarkersWhenBothStayConsistent)
{
    // Camera 0's globs towards A and B carry each other's marker; markers 0 (A) and 1 (B)
    // also have rays in cameras 1 and 2.
    Search s(2, 3);
    const int toA = s.f.addGlob(0, kA, 1);
    const int toB = s.f.addGlob(0, kB, 0);
    s.f.candidate(0, toA, 0, 1.0f);
    s.f.candidate(0, toA, 1, 5.0f);
    s.f.candidate(0, toB, 1, 1.0f);
    s.f.candidate(0, toB, 0, 5.0f);
    for (int c = 1; c < 3; ++c) {
        s.f.addRay(0, c, kA, 1.0f);
        s.f.addRay(1, c, kB, 1.0f);
    }
    s.build();
    EXPECT_GT(s.f.results->errors[0], kE * kE);
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.changes, 1);
    EXPECT_EQ(s.label(0, toA), 0);
    EXPECT_EQ(s.label(0, toB), 1);
    EXPECT_LT(s.f.results->errors[0], kE * kE);
    EXPECT_LT(s.f.results->errors[1], kE * kE);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, KeepLabelsGlobsAreNeverMoved)
{
    // Marker 0 (keep-labels) holds camera 0's glob, which prefers marker 1; an unassigned
    // glob of camera 0 that prefers marker 0 does not take its place either.
    Search s(2, 3);
    s.f.keep[0] = 1;
    const int held = s.f.addGlob(0, kA, 0);
    s.f.candidate(0, held, 0, 0.0f);
    s.f.candidate(0, held, 1, -1.0f);
    const int other = s.f.addGlob(0, kA);
    s.f.candidate(0, other, 0, -2.0f);
    s.f.addRay(0, 1, kA, 0.0f);
    s.build();
    s.all();
    EXPECT_EQ(s.label(0, held), 0);
    EXPECT_EQ(s.label(0, other), -1);
    EXPECT_EQ(s.f.inconsistency(), "");
}

TEST(ReassignmentSearch, NotANumberCostIsNoGain)
{
    Search s(1, 3);
    s.f.addRay(0, 0, kA, 1.0f);
    s.f.addRay(0, 1, kA, 1.0f);
    const int slot = s.f.addGlob(2, kA);
    s.f.candidate(2, slot, 0, std::nanf(""));
    s.build();
    const SearchSummary summary = s.all();
    EXPECT_EQ(summary.changes, 0);
    EXPECT_EQ(summary.passes, 1);
    EXPECT_EQ(s.label(2, slot), -1);
}
