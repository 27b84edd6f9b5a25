/*
 * Builds small frames by hand and checks that marker clean-up undoes an assignment everywhere it
 * is recorded: ray count, ray row, glob label and marker table. One group drops the marker most to
 * blame for a broken distance constraint, the other releases rays of markers that too few cameras
 * see. Each scene adds its globs, builds the frame, adjusts keep-labels or other inputs where
 * needed, then makes a single clean-up call. Cases that must change nothing check that the rays
 * are still there.
 */
#include "tracking/marker_cleanup.h"

#include "tests/tracking/hand_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hand_frame::HandFrame;

// Accepts distances from 90 to 110, so markers 0 and 1, 100 apart, always satisfy theirs and x2
// alone decides whether 1-2 is broken.
Constraint_t constraint(int a, int b)
{
    Constraint_t k;
    k.marker1 = a;
    k.marker2 = b;
    k.min = 90.0f;
    k.max = 110.0f;
    k.ref = 100.0f;
    k.scaled = 1;
    return k;
}

// Markers 0, 1 and 2 on the x axis, each seen by cameras 0 and 1; constraints 0-1 and 1-2 of
// length 100, marker 2 placed at x2.
struct ConstraintScene
{
    explicit ConstraintScene(float x2) : frame(4, 3)
    {
        const Point points[3] = {{0, 0, 0}, {100, 0, 0}, {x2, 0, 0}};
        for (int m = 0; m < 3; ++m) {
            // Globs go in marker order, so in both cameras glob index m belongs to marker m; the
            // label checks on globs[2] rely on this.
            frame.addGlob(0, points[m], m);
            frame.addGlob(1, points[m], m);
        }
        frame.build();
        constraints.list.resize(2);
        constraints.list[0] = constraint(0, 1);
        constraints.list[1] = constraint(1, 2);
        constraints.usable = true;
    }

    bool drop(int maxPasses = kMaxMarkers)
    {
        return dropConstraintViolators(frame.rayTable.data(), costs, frame.C, *frame.table,
                                       frame.keepLabels.data(), frame.globs, constraints, frame.M,
                                       maxPasses);
    }

    HandFrame frame;
    TrackerConstraints constraints;
    float costs[3] = {0.0f, 0.0f, 2.0f};  // marker 2 takes most of the blame
};

TEST(DropConstraintViolatorsTest, DropsTheWorstMarkerUntilNoViolationIsLeft)
{
    ConstraintScene scene(300.0f);
    EXPECT_TRUE(scene.drop());
    // With x2 = 300 markers 1 and 2 are 200 apart, 90 over the maximum. Dropping marker 2 must
    // clear every record of it; its point started at x = 300, so a zero there shows a reset.
    EXPECT_EQ(scene.frame.rays(2), 0);
    EXPECT_EQ(scene.frame.row(2)[0], nullptr);
    EXPECT_EQ(scene.frame.globs[0].globs[2].markerId, -1);
    EXPECT_EQ(scene.frame.globs[1].globs[2].markerId, -1);
    EXPECT_EQ(scene.frame.table->points[2].x, 0.0f);
    EXPECT_EQ(scene.frame.rays(1), 2) << "its partner stays once the worst is gone";
    EXPECT_EQ(scene.frame.rays(0), 2);
}

TEST(DropConstraintViolatorsTest, SmallViolationsAndKeepLabelsTopScorersChangeNothing)
{
    struct Case
    {
        const char* name;
        float x2;
        bool keepWorst;
    };
    // At x2 = 215 the 1-2 distance is 115, only 5 over the maximum. In the second case the
    // violation is large, but the protected marker 2 must not shift the blame to marker 1.
    const Case cases[] = {{"violation below 0.75", 215.0f, false},
                          {"keep-labels top scorer", 300.0f, true}};
    for (const Case& c : cases) {
        ConstraintScene scene(c.x2);
        scene.frame.keepLabels[2] = c.keepWorst;
        EXPECT_FALSE(scene.drop()) << c.name;
        for (int m = 0; m < 3; ++m) EXPECT_EQ(scene.frame.rays(m), 2) << c.name << " " << m;
    }
}

TEST(DropConstraintViolatorsTest, LoweredPassCapWarns)
{
    ConstraintScene scene(300.0f);
    // Capture has to start before the call. The whole text is compared, so extra output on stderr
    // fails too.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(scene.drop(0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "WARNING: constraint clean-up stopped after 0 passes\n");
    EXPECT_EQ(scene.frame.rays(2), 2);
}

TEST(ReleaseUnsupportedMarkerRaysTest, PoorlySeenMarkersKeepOnlyTrackedRays)
{
    struct Case
    {
        const char* name;
        int markerId;   // of the recent entry in camera 0, -1: none
        float weight;   // of the recent entry
        int minVisibility;
        int minKeepVisibility;
        bool disabled;
        bool keepLabels;
        bool kept;
    };
    // The marker has one ray. A minimum visibility of 2 makes it poorly seen, and a weight of 0
    // with a matching id then saves the ray, unless the keep visibility is also 2.
    const Case cases[] = {
        {"projected prediction", 0, 1.25f, 2, 1, false, false, false},
        {"no prediction", -1, 0.0f, 2, 1, false, false, false},
        {"tracked prediction", 0, 0.0f, 2, 1, false, false, true},
        {"below the keep visibility", 0, 0.0f, 2, 2, false, false, false},
        {"seen often enough", 0, 1.25f, 1, 1, false, false, true},
        {"tracking-disabled camera", 0, 1.25f, 2, 1, true, false, true},
        {"keep-labels marker", 0, 1.25f, 2, 1, false, true, true},
    };
    for (const Case& c : cases) {
        HandFrame frame(4, 2);
        const Point p{50, 60, 70};
        frame.addGlob(0, p, 0);
        frame.build();
        // Without a ray to begin with, the cases expecting a release would pass for nothing.
        ASSERT_EQ(frame.rays(0), 1);
        PrevGlobLists recent(4);
        for (int k = 0; k < 4; ++k) {
            recent[k].count = 2;
            // Blank entries carry marker -1, leaving camera 0's first entry as the one possible
            // prediction.
            for (int m = 0; m < 2; ++m) recent[k].entries[m] = {0, 0, -1, -1, 0, -1};
        }
        recent[0].entries[0] = {1, 2, c.markerId, 0.0f, c.weight, 0.0f};
        VtDArray<bool> disabled(1, c.disabled);  // fewer flags than cameras
        frame.keepLabels[0] = c.keepLabels;
        releaseUnsupportedMarkerRays(frame.calibration(), 2, frame.keepLabels.data(), disabled,
                                     frame.rayTable.data(), *frame.table, recent, c.minVisibility,
                                     c.minKeepVisibility, frame.globs);
        EXPECT_EQ(frame.rays(0), c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(frame.globs[0].globs[0].markerId, c.kept ? 0 : -1) << c.name;
        EXPECT_EQ(frame.row(0)[0] != nullptr, c.kept) << c.name;
        EXPECT_EQ(frame.table->rayRecords[0][3] != 0.0f, c.kept) << c.name;
    }
}

}  // namespace
