/*
 * Checks the error of camera rays against the markers assigned to them, and the weighted RMS
 * gathered per problem. The tested function writes each error into its glob and gives one value
 * per problem, found through the marker-to-problem map. A distance d from marker to ray counts as
 * d * d / (s + d), where s is the last setting.
 */
#include "params/problem_ray_errors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Appends at count, so the caller sets that to 0 first. The start value 99 makes a glob the
// function skipped stand out.
void addGlob(GlobList_t& list, int markerId, Point direction)
{
    Glob_t& glob = list.globs[list.count++];
    glob.x = 0.0f;
    glob.y = 0.0f;
    glob.markerId = markerId;
    glob.rayError = 99.0f;
    glob.direction = direction;
}

template <class T>
VtDArray<T> arrayOf(std::initializer_list<T> values)
{
    VtDArray<T> out;
    for (const T& v : values) out.append(v);
    return out;
}

TEST(ProblemRayErrorsTest, WritesEveryGlobsErrorAndWeighsEachProblemsRms)
{
    // Camera 0 at the origin, camera 1 at (3, 0, 0); every ray looks along +z.
    GlobLists globLists(2);
    globLists[0].count = 0;
    globLists[1].count = 0;
    const Point ahead{0.0f, 0.0f, 1.0f};
    addGlob(globLists[0], 0, ahead);   // through marker 0: error 0
    addGlob(globLists[0], 1, ahead);   // 3 from marker 1: 9 / (3 + 1)
    addGlob(globLists[0], -1, ahead);  // unassigned
    addGlob(globLists[0], 3, ahead);   // 100 from marker 3, which no problem owns
    addGlob(globLists[1], 1, ahead);   // through marker 1
    const VtDArray<VtPoint> markers =
        arrayOf<VtPoint>({{0, 0, 10}, {3, 0, 10}, {0, 0, 0}, {0, 100, 5}});
    const VtDArray<int> problemMap = arrayOf({0, 0, 1, -1});
    const VtDArray<VtPoint> cameras = arrayOf<VtPoint>({{0, 0, 0}, {3, 0, 0}});
    const VtDArray<float> weights = arrayOf({1.0f, 0.5f, 1.0f, 1.0f});
    const RayErrorSettings settings{cameras, weights, 3, 1.0f};

    VtDArray<float> errors = globRayErrorsByProblem(globLists, markers, problemMap, settings);
    EXPECT_EQ(globLists[0].globs[0].rayError, 0.0f);
    EXPECT_FLOAT_EQ(globLists[0].globs[1].rayError, 2.25f);
    EXPECT_EQ(globLists[0].globs[2].rayError, -1.0f);
    EXPECT_FLOAT_EQ(globLists[0].globs[3].rayError, 10000.0f / 101.0f);
    EXPECT_EQ(globLists[1].globs[0].rayError, 0.0f);
    ASSERT_EQ(errors.count(), 3);
    // Three globs belong to problem 0, with errors 0, 2.25 and 0. The weight 0.5 scales the
    // squared error, and the divisor is the number of globs, not the sum of weights.
    EXPECT_FLOAT_EQ(errors[0], std::sqrt(2.25f * 2.25f * 0.5f / 3.0f));
    EXPECT_EQ(errors[1], 0.0f);  // no glob of its marker
    EXPECT_EQ(errors[2], 0.0f);  // no markers at all
}

TEST(ProblemRayErrorsTest, ReusesTheCallersErrorArray)
{
    GlobLists globLists(1);
    globLists[0].count = 0;
    addGlob(globLists[0], 0, {1.0f, 0.0f, 0.0f});
    const VtDArray<VtPoint> markers = arrayOf<VtPoint>({{5, 0, 2}});
    const VtDArray<VtPoint> cameras = arrayOf<VtPoint>({{0, 0, 0}});
    const VtDArray<float> weights = arrayOf({1.0f});
    const RayErrorSettings settings{cameras, weights, 1, 2.0f};

    // The stale 7 must be overwritten, and the unchanged data pointer shows that no new block was
    // allocated.
    VtDArray<float> errors(1, 7.0f);
    const float* block = errors.data();
    globRayErrorsByProblem(errors, globLists, markers, arrayOf({0}), settings);
    EXPECT_EQ(errors.data(), block);
    EXPECT_FLOAT_EQ(errors[0], 1.0f);  // d = 2: 4 / (2 + 2)
}

}  // namespace
