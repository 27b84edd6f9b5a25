/*
 * Builds a small four-camera, two-marker scene in which a glob assigned to marker 0 could also
 * belong to marker 1, then checks when reidentification after motion hands it over. The scene's
 * constructor places the globs and candidates, the test calls build() on the frame, and run()
 * gathers the frame's tables and the solved points into a context for the call. The tests cover a
 * move that must happen, two geometries that must block it, and the single queries, which must
 * change nothing.
 */
#include "tracking/reidentification.h"

#include "tests/tracking/hand_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using hand_frame::HandFrame;

// A candidate's margin is this limit minus its value: marker 1's value of 2 gives 18.
constexpr float kT = 20.0f;

// Marker 0 at B seen by cameras 0 and 1; marker 1 at A, seen by cameras 2 and 3, on the ray
// of camera 0 through B (1 unit off it), nearer camera 0 by depthOffset (negative: behind B).
struct ReidentifyScene
{
    explicit ReidentifyScene(float depthOffset) : frame(4, 2)
    {
        const Point B{0, 0, 0};
        const VtPoint& camera = frame.calibration().position[0];
        // Unit vector from camera 0 towards B, so adding -depthOffset times it moves A towards the
        // camera for 500 and beyond B for -500.
        Point u{B.x - camera.x, B.y - camera.y, B.z - camera.z};
        u.scale(1.0f / std::sqrt(pointDot(u, u)));
        Point perp{0, 1, 0};  // the ring's cameras look horizontally
        // Removes the part of the vertical along u, leaving a sideways step of exactly 1 unit once
        // scaled. A vertical u would leave zero length to divide by.
        perp.subtract(Point{u.x * u.y, u.y * u.y, u.z * u.y});
        perp.scale(1.0f / std::sqrt(pointDot(perp, perp)));
        A = B;
        pointAddScaled(A, A, u, -depthOffset);
        A.add(perp);
        R = frame.addGlob(0, B, 0);
        frame.addGlob(1, B, 0);
        frame.addGlob(2, A, 1);
        frame.addGlob(3, A, 1);
        // Marker 1 is the cheaper candidate, 2 against 10, in each scene, so a refusal to move
        // must come from the geometry.
        frame.candidate(0, 0, R, 10.0f);
        frame.candidate(0, 1, R, 2.0f);
        solved = {B, A};
    }

    bool run()
    {
        // Made on each run rather than in the constructor, so it takes in build() and later edits
        // by the test.
        const ReidentifyContext context{frame.globs, frame.rowLists, solved.data(),
                                        frame.rayTable.data(), frame.matrices, 1.0f, 5.0f, kT,
                                        frame.calibration(), *frame.table,
                                        frame.keepLabels.data(), frame.M};
        return reidentifyAfterMotion(context);
    }

    HandFrame frame;
    Point A;
    int R;
    std::vector<Point> solved;
};

TEST(ReidentifyAfterMotionTest, GlobMovesToTheMarkerItsRayPassesInFrontOf)
{
    ReidentifyScene scene(500.0f);
    scene.frame.build();
    EXPECT_TRUE(scene.run());
    EXPECT_EQ(scene.frame.globs[0].globs[scene.R].markerId, 1);
    EXPECT_EQ(scene.frame.rays(1), 3);
    // A row is indexed by camera, so the move fills marker 1's slot 0 and empties marker 0's.
    EXPECT_EQ(scene.frame.row(1)[0], &scene.frame.globs[0].globs[scene.R]);
    EXPECT_EQ(scene.frame.rays(0), 1);
    EXPECT_EQ(scene.frame.row(0)[0], nullptr);
    EXPECT_LT(pointDistance(scene.frame.table->points[1], scene.A), 1.0f);
}

TEST(ReidentifyAfterMotionTest, CandidatesBehindOrWithParallelRaysAreNeverTargets)
{
    struct Case
    {
        const char* name;
        float depthOffset;
        bool parallel;
    };
    const Case cases[] = {{"behind the assigned marker", -500.0f, false},
                          {"nearly parallel rays", 500.0f, true}};
    for (const Case& c : cases) {
        ReidentifyScene scene(c.depthOffset);
        if (c.parallel) {
            // Camera 3's ray of marker 1 turned to within 5 degrees of camera 2's.
            Point d = scene.frame.globs[2].globs[0].direction;
            // Adding 0.08 across a nearly horizontal unit vector turns it by about atan(0.08), or
            // 4.6 degrees.
            pointAddScaled(d, d, Point{0, 1, 0}, 0.08f);
            d.scale(1.0f / std::sqrt(pointDot(d, d)));
            scene.frame.globs[3].globs[0].direction = d;
        }
        scene.frame.build(1e9f);
        // The turned ray no longer passes through A, so marker 1's point is set by hand, after
        // build().
        scene.frame.table->points[1] = scene.A;
        EXPECT_FALSE(scene.run()) << c.name;
        EXPECT_EQ(scene.frame.globs[0].globs[scene.R].markerId, 0) << c.name;
        EXPECT_EQ(scene.frame.rays(0), 2) << c.name;
        EXPECT_EQ(scene.frame.rays(1), 2) << c.name;
    }
}

TEST(ReidentifyAfterMotionTest, GlobFitAndMarginsLeaveTheFrameAsItWas)
{
    ReidentifyScene scene(500.0f);
    scene.frame.build();
    const ReidentifyContext context{scene.frame.globs, scene.frame.rowLists,
                                    scene.solved.data(), scene.frame.rayTable.data(),
                                    scene.frame.matrices, 1.0f, 5.0f, kT,
                                    scene.frame.calibration(), *scene.frame.table,
                                    scene.frame.keepLabels.data(), scene.frame.M};
    const Glob_t& R = scene.frame.globs[0].globs[scene.R];
    EXPECT_TRUE(globFitsMarker(context, 0, R, 1));
    EXPECT_FALSE(globFitsMarker(context, 2, scene.frame.globs[0].globs[scene.R], 0))
        << "camera 0's ray put in camera 2's place still meets B, but camera 1's does not";
    EXPECT_EQ(scene.frame.rays(1), 2);
    EXPECT_FLOAT_EQ(candidateMargin(context, 0, scene.R, 1), kT - 2.0f);
    EXPECT_EQ(candidateMargin(context, 2, 0, 1), 0.0f) << "not a candidate";
    EXPECT_EQ(bestAlternativeMarker(context, scene.R, 0, 0, 0), -1) << "excluded camera";
}

}  // namespace
