/*
 * Tests the search for a camera that has turned since calibration, first stage by stage and then
 * as a whole. Synthetic frames project random markers into cameras with known centres, turning
 * what one camera sees by a chosen rotation offset. From there globs become rays, rays become
 * triangulated markers, the distances between them pick the worst camera, and a Powell minimiser
 * looks for the offset that makes its rays fit again. Since the drift is known, the estimate can
 * be compared with it directly. The closing tests cover rejection, NaN input and independence from
 * earlier searches.
 */
#include "calibration/drift_estimation.h"

#include "math/coord_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using Offset = VhCalibrationDrift::RotationOffset;

// Needs a vector of non-zero length; a zero vector would divide 0 by 0 and give NaN in each
// component.
VtPoint unit(const VtPoint& v)
{
    const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

VtPoint sub(const VtPoint& a, const VtPoint& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

VtPoint cross(const VtPoint& a, const VtPoint& b)
{
    VtPoint out;
    VtPointCross(out, a, b);
    return out;
}

float dot(const VtPoint& a, const VtPoint& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Cameras at the given centres, all looking at the origin with focal length 500 pixels.
Dlt_t camerasLookingAtOrigin(const std::vector<VtPoint>& centres)
{
    const int n = static_cast<int>(centres.size());
    VhCalibrationData data;
    data.setCameraCount(n);
    const float focal = 500.0f;
    for (int c = 0; c < n; ++c) {
        const VtPoint C = centres[c];
        const VtPoint forward = unit({-C.x, -C.y, -C.z});
        // The cross product with the z axis gives a horizontal right vector. It vanishes for a
        // centre straight above or below the origin, so centres must lie off the z axis.
        const VtPoint right = unit(cross(forward, {0.0f, 0.0f, 1.0f}));
        // Needs no normalising: right and forward are perpendicular unit vectors.
        const VtPoint up = cross(right, forward);
        // No principal point is added in these rows, so the origin, which each camera looks at,
        // lands on the zero of the image axes.
        const VtPoint rows[3] = {{focal * right.x, focal * right.y, focal * right.z},
                                 {focal * up.x, focal * up.y, focal * up.z},
                                 forward};
        float m[3][4];
        for (int i = 0; i < 3; ++i) {
            m[i][0] = rows[i].x;
            m[i][1] = rows[i].y;
            m[i][2] = rows[i].z;
            // The fourth column makes the camera centre map to zero in each row. In the last row
            // it equals the distance from C to the origin, about 1594 for the first of
            // kFourCameras.
            m[i][3] = -dot(rows[i], C);
        }
        float dlt[11];
        Dlt_t::dltFromCameraMatrix(dlt, m);
        for (int j = 0; j < 11; ++j) data.dlt[j][c] = dlt[j];
    }
    Dlt_t set;
    // Needed just for the call: these cameras have no keyed frames, so nothing has to be applied
    // later and the keying can be dropped.
    DltKeying keying;
    set.setFromCalibrationData(keying, data);
    return set;
}

// One frame: every camera sees every marker (glob id = marker index) plus two unidentified
// globs; the drifted camera's globs are where its base camera turned by `drift` sees them.
struct Frame
{
    Dlt_t calibration;
    CameraGeometry geometry;
    std::vector<VtPoint> markers;
    // For each camera, ids and points run in parallel: entry i of one belongs to entry i of the
    // other, and id -1 marks a glob with no marker.
    VtDArray<VtDArray<int>> ids;
    VtDArray<VtDArray<VtPoint2D>> points;
    VtDArray<Offset> zeroOffsets;

    int markerCount() const { return static_cast<int>(markers.size()); }
};

// Cameras about 1600 units from the origin, markers within 300 of it.
const std::vector<VtPoint> kFourCameras = {{1500.0f, 200.0f, 500.0f},
                                           {-300.0f, 1400.0f, 600.0f},
                                           {-1400.0f, -400.0f, 450.0f},
                                           {200.0f, -1500.0f, 550.0f}};

// Pass -1 as driftedCamera for a frame without drift. driftedGlobs limits the turn to the first
// that many markers of the drifted camera; its default of -1 turns them all.
Frame makeFrame(const std::vector<VtPoint>& centres, int markerCount, int driftedCamera,
                const Offset& drift, int driftedGlobs = -1)
{
    Frame f;
    f.calibration = camerasLookingAtOrigin(centres);
    f.geometry = CameraGeometry(f.calibration);
    // The fixed seed gives the same markers on each call with the same count, so a drifted and an
    // undrifted frame differ only in the drift.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-300.0f, 300.0f);
    for (int i = 0; i < markerCount; ++i) {
        f.markers.push_back({coordinate(random), coordinate(random), coordinate(random)});
    }
    float R[9];
    offsetRotationMatrix(R, drift);

    const int n = f.calibration.cameraCount;
    f.ids.resize(n);
    f.points.resize(n);
    f.zeroOffsets.assign(n, Offset{0.0f, 0.0f, 0.0f});
    for (int c = 0; c < n; ++c) {
        const VtPoint O = f.geometry.positions[c];
        for (int i = 0; i < markerCount; ++i) {
            VtPoint seen = f.markers[i];
            if (c == driftedCamera && (driftedGlobs < 0 || i < driftedGlobs)) {
                // The drifted camera sees P where its base sees O + R (P - O).
                VtPoint turned;
                VtMatrix3fTimesVector(turned, R, sub(seen, O));
                seen = {O.x + turned.x, O.y + turned.y, O.z + turned.z};
            }
            VtPoint2D image;
            // Projection goes through the undrifted calibration. The turn was put into the point
            // instead, so the estimator receives a calibration that no longer matches the globs.
            f.calibration.projectPoint(seen, c, image.x, image.y);
            f.ids[c].append(i);
            f.points[c].append(image);
        }
        // The unidentified globs come after the markers, which keeps the glob of marker i at index
        // i; tests rely on this when they alter single entries.
        f.ids[c].append(-1);
        f.points[c].append({100.0f, 400.0f});
        f.ids[c].append(-1);
        f.points[c].append({300.0f, 120.0f});
    }
    return f;
}

// A tolerance of zero demands equal values, which the rejection tests use.
void expectOffsetNear(const Offset& actual, const Offset& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// --- Rays and markers --------------------------------------------------------------------

TEST(DriftEstimationTest, PixelRaysPointAtWhatTheCameraSees)
{
    const Frame f = makeFrame(kFourCameras, 5, -1, {0.0f, 0.0f, 0.0f});
    for (int c = 0; c < 4; ++c) {
        const VtDArray<VtPoint> rays = globRaysFromPixels(
            f.points[c], f.geometry.lineOfSight[c], f.geometry.xAxis[c], f.geometry.yAxis[c]);
        // Unidentified globs get rays too: five markers and two extra globs make seven.
        ASSERT_EQ(rays.count(), f.points[c].count());
        for (int i = 0; i < f.markerCount(); ++i) {
            const VtPoint expected = unit(sub(f.markers[i], f.geometry.positions[c]));
            // Both vectors have unit length, so a dot product of 1 means they point the same way.
            EXPECT_NEAR(dot(rays[i], expected), 1.0f, 1e-6f) << "camera " << c << " marker " << i;
        }
    }

    // The image centre gives the normalised line of sight.
    VtDArray<VtPoint2D> centre;
    centre.append({256.0f, 256.0f});
    // At the centre the axes contribute nothing, which leaves the line of sight (0, 0, 2), scaled
    // to length 1.
    const VtDArray<VtPoint> ray = globRaysFromPixels(centre, {0.0f, 0.0f, 2.0f},
                                                     {0.01f, 0.0f, 0.0f}, {0.0f, 0.01f, 0.0f});
    EXPECT_FLOAT_EQ(ray[0].x, 0.0f);
    EXPECT_FLOAT_EQ(ray[0].y, 0.0f);
    EXPECT_FLOAT_EQ(ray[0].z, 1.0f);
}

TEST(DriftEstimationTest, TriangulatesMarkersSeenByTwoOrMoreCameras)
{
    Frame f = makeFrame(kFourCameras, 4, -1, {0.0f, 0.0f, 0.0f});
    // Marker 2 only in camera 0, marker 3 nowhere.
    for (int c = 0; c < 4; ++c) {
        // Clearing the id hides the marker from this camera; the glob itself stays in points, so
        // the arrays keep equal lengths.
        if (c != 0) f.ids[c][2] = -1;
        f.ids[c][3] = -1;
    }
    const DriftRays rays = raysFromGlobPoints(f.ids, f.points, f.geometry);
    // Camera 0 keeps markers 0, 1 and 2, while camera 1 keeps 0 and 1. Globs with id -1 produce no
    // entry in the rays.
    EXPECT_EQ(rays.markerIds[0].count(), 3);
    EXPECT_EQ(rays.directions[1].count(), 2);

    const DriftMarkers markers = triangulateDriftMarkers(rays, f.geometry.positions, 4);
    ASSERT_EQ(markers.positions.count(), 4);
    const int expectedCounts[4] = {4, 4, 1, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(markers.rayCounts[i], expectedCounts[i]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(markers.positions[i].x, f.markers[i].x, 1e-3f);
        EXPECT_NEAR(markers.positions[i].y, f.markers[i].y, 1e-3f);
        EXPECT_NEAR(markers.positions[i].z, f.markers[i].z, 1e-3f);
    }
    // A single ray fixes no point, so markers with fewer than two rays keep the zero position.
    // rayCounts must be consulted before such a position is used.
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(markers.positions[i].x, 0.0f);
        EXPECT_EQ(markers.positions[i].y, 0.0f);
        EXPECT_EQ(markers.positions[i].z, 0.0f);
    }

    // Only identified globs of markers seen more than once are usable.
    EXPECT_EQ(selectUsableGlobs(f.ids[0], markers.rayCounts).count(), 2);

    // Ids beyond the marker count are left out instead of indexing past the arrays.
    const DriftMarkers first = triangulateDriftMarkers(rays, f.geometry.positions, 1);
    // The rays still carry ids 1 and 2, both past the single marker allowed here.
    ASSERT_EQ(first.rayCounts.count(), 1);
    EXPECT_EQ(first.rayCounts[0], 4);
    const VtDArray<int> usable = selectUsableGlobs(f.ids[0], first.rayCounts);
    ASSERT_EQ(usable.count(), 1);
    EXPECT_EQ(usable[0], 0);
    const VtDArray<VtRaysToPositionCalculator> others =
        accumulateOtherCameraRays(1, f.geometry.positions, rays, 0);
    ASSERT_EQ(others.count(), 1);
    // others is const, so solving works on a copy of the calculator.
    VtRaysToPositionCalculator solved = others[0];
    const VtPoint p = solved.solve();
    EXPECT_NEAR(p.x, f.markers[0].x, 1e-3f);
}

// --- Camera choice -------------------------------------------------------------------------

TEST(DriftEstimationTest, PicksTheWorstCameraAboveTheThreshold)
{
    // Two cameras with rays along +x; each ray misses its own marker by `miss`.
    struct Ray
    {
        int camera;
        float miss;
        // Written straight into rayCounts, so a marker can claim more or fewer rays than the test
        // really builds.
        int rayCount;
    };
    struct Case
    {
        const char* name;
        std::vector<Ray> rays;
        bool none;
        // Cases that choose nothing expect index 0 here, so none has to be checked before the
        // index means anything.
        int camera;
    };
    // The tied cases use 0.25, which floats hold exactly even when added to 50. Both cameras then
    // really have equal distances, and rounding cannot settle the choice.
    const std::vector<Case> cases = {
        {"median 0.09 is below", {{0, 0.09f, 2}, {0, 0.09f, 2}, {0, 0.09f, 2}}, true, 0},
        {"median 0.11 is above", {{0, 0.11f, 2}, {0, 0.11f, 2}, {0, 0.11f, 2}}, false, 0},
        {"one-ray markers tell nothing", {{0, 0.09f, 2}, {0, 0.09f, 2}, {0, 5.0f, 1}}, true, 0},
        {"larger median wins",
         {{0, 0.125f, 2}, {0, 0.125f, 2}, {1, 0.25f, 2}, {1, 0.25f, 2}}, false, 1},
        {"more rays win",
         {{0, 0.25f, 2}, {0, 0.25f, 2}, {1, 0.25f, 3}, {1, 0.25f, 2}, {1, 0.25f, 2}}, false, 1},
        {"a tie keeps the lower camera",
         {{0, 0.25f, 2}, {0, 0.25f, 2}, {1, 0.25f, 2}, {1, 0.25f, 2}}, false, 0},
    };
    VtDArray<VtPoint> positions;
    positions.append({0.0f, 0.0f, 0.0f});
    positions.append({0.0f, 50.0f, 0.0f});
    for (const Case& c : cases) {
        DriftRays rays;
        rays.directions.resize(2);
        rays.markerIds.resize(2);
        DriftMarkers markers;
        for (const Ray& r : c.rays) {
            // Taking the running count as the id gives each ray a marker of its own.
            const int id = markers.positions.count();
            const VtPoint& O = positions[r.camera];
            // The marker lies 10 units along the ray and is shifted sideways in y, so its distance
            // from the ray is exactly the miss.
            markers.positions.append({O.x + 10.0f, O.y + r.miss, O.z});
            markers.rayCounts.append(r.rayCount);
            rays.directions[r.camera].append({1.0f, 0.0f, 0.0f});
            rays.markerIds[r.camera].append(id);
        }
        const DriftedCameraChoice choice = selectDriftedCamera(positions, rays, markers, 0.1f);
        EXPECT_EQ(choice.none, c.none) << c.name;
        EXPECT_EQ(choice.cameraIndex, c.camera) << c.name;
    }

    // Without any usable ray no camera is chosen, even at threshold 0.
    DriftRays noRays;
    noRays.directions.resize(2);
    noRays.markerIds.resize(2);
    EXPECT_TRUE(selectDriftedCamera(positions, noRays, DriftMarkers{}, 0.0f).none);

    VtDArray<float> distances;
    // With no distances there is no middle value to take, so the score has to be 0.
    EXPECT_EQ(driftScore(distances), 0.0f);
    distances.append(3.0f);
    distances.append(1.0f);
    distances.append(2.0f);
    EXPECT_FLOAT_EQ(driftScore(distances), 6.0f);
}

// --- Line search -----------------------------------------------------------------------------

TEST(DriftEstimationTest, LineSearchFindsTheMinimumAlongADirection)
{
    PowellMinimiser m(2);
    m.tolerance = 1e-6f;
    // The p[0] term is constant along the searched direction. It leaves 1 in the minimum error,
    // which shows that the error returned is the function value and not just the part that varied.
    auto bowl = [](const VtArray<float>& p) { return (p[1] - 3.0f) * (p[1] - 3.0f) + p[0]; };
    VtDArray<float> point(2, 1.0f);
    VtDArray<float> direction(2, 0.0f);
    direction[1] = 1.0f;
    // The search starts from a known error, here (1 - 3)^2 + 1 = 5, and replaces it with the one
    // at the minimum.
    float error = bowl(point);
    float step = 0.1f;
    ASSERT_TRUE(lineMinimise(m, error, step, point, direction, bowl));
    EXPECT_NEAR(point[1], 3.0f, 1e-3f);
    EXPECT_EQ(point[0], 1.0f);
    // step goes in as a first guess of 0.1 and comes out as the distance moved along the
    // direction: from 1 to 3 is 2.
    EXPECT_NEAR(step, 2.0f, 1e-3f);
    EXPECT_NEAR(error, 1.0f, 1e-5f);
}

TEST(DriftEstimationTest, LineSearchFailsWithoutABracket)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        float (*f)(const VtArray<float>&);
        float errorAfter; // f at the unchanged point (NaN: expect NaN)
    };
    const Case cases[] = {
        {"keeps decreasing", [](const VtArray<float>& p) { return -p[0]; }, -0.5f},
        {"flat", [](const VtArray<float>&) { return 4.0f; }, 4.0f},
        {"not a number",
         [](const VtArray<float>&) { return std::numeric_limits<float>::quiet_NaN(); },
         std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        PowellMinimiser m(1);
        VtDArray<float> point(1, 0.5f);
        VtDArray<float> direction(1, 1.0f);
        float error = c.f(point);
        float step = 0.1f;
        EXPECT_FALSE(lineMinimise(m, error, step, point, direction, c.f)) << c.name;
        // After a failed search the point is back where it began and the step is zero, so a caller
        // can carry on from the same place.
        EXPECT_EQ(point[0], 0.5f) << c.name;
        EXPECT_EQ(step, 0.0f) << c.name;
        // NaN compares unequal to itself, so this case needs its own check.
        if (std::isnan(c.errorAfter)) {
            EXPECT_TRUE(std::isnan(error)) << c.name;
        } else {
            EXPECT_EQ(error, c.errorAfter) << c.name;
        }
    }
}

// --- The whole estimate ------------------------------------------------------------------------

TEST(DriftEstimationTest, RecoversTheOffsetOfADriftedCamera)
{
    // The offset is in radians. Turned by about 0.0027 at some 1600 units, the rays miss by a few
    // units, far above the threshold of 0.1 passed below.
    const Offset drift{0.002f, -0.0015f, 0.001f};
    const Frame f = makeFrame(kFourCameras, 50, 1, drift);
    const CameraDriftEstimate estimate = estimateCameraDriftFromGlobs(
        f.ids, f.points, f.geometry, f.zeroOffsets, f.markerCount(), 1000.0f, 0.1f);
    ASSERT_FALSE(estimate.none);
    // cameraNumber counts from 1, while the cameraIndex checked further down counts from 0: camera
    // 1 of the frame is reported as number 2.
    EXPECT_EQ(estimate.cameraNumber, 2);
    expectOffsetNear(estimate.offset, drift, 1e-4f);

    // The same search through its parts, as the run drives it.
    const DriftRays rays = raysFromGlobPoints(f.ids, f.points, f.geometry);
    const DriftMarkers markers = triangulateDriftMarkers(rays, f.geometry.positions, 50);
    const DriftedCameraChoice choice = selectDriftedCamera(f.geometry.positions, rays, markers, 0.1f);
    ASSERT_FALSE(choice.none);
    ASSERT_EQ(choice.cameraIndex, 1);
    const RotationEstimate found = powellMinimise(
        1, f.ids[1], f.points[1], markers.rayCounts, f.geometry.positions, {0.0f, 0.0f, 0.0f},
        1000.0f, f.geometry, rays);
    ASSERT_FALSE(found.rejected);
    expectOffsetNear(found.offset, drift, 1e-4f);
}

TEST(DriftEstimationTest, ConsistentRaysNeedNoCorrection)
{
    const Frame f = makeFrame(kFourCameras, 50, -1, {0.0f, 0.0f, 0.0f});
    const CameraDriftEstimate estimate = estimateCameraDriftFromGlobs(
        f.ids, f.points, f.geometry, f.zeroOffsets, f.markerCount(), 1000.0f, 0.1f);
    EXPECT_TRUE(estimate.none);

    // Searching anyway ends at the start offset.
    const DriftRays rays = raysFromGlobPoints(f.ids, f.points, f.geometry);
    const DriftMarkers markers = triangulateDriftMarkers(rays, f.geometry.positions, 50);
    const RotationEstimate found = powellMinimise(
        0, f.ids[0], f.points[0], markers.rayCounts, f.geometry.positions, {0.0f, 0.0f, 0.0f},
        1000.0f, f.geometry, rays);
    // Perfect rays leave nothing to gain, though rounding may still move the result slightly,
    // hence a small tolerance in place of zero. The rejected flag is left unchecked.
    expectOffsetNear(found.offset, {0.0f, 0.0f, 0.0f}, 1e-5f);
}

TEST(DriftEstimationTest, AcceptsOnlyWhenMoreThanHalfTheRaysImprove)
{
    // Camera 0 of three; of its ten globs the first k are turned, the rest are right, so the
    // compromise offset improves exactly the k turned ones.
    const std::vector<VtPoint> centres(kFourCameras.begin(), kFourCameras.begin() + 3);
    const Frame reference = makeFrame(centres, 10, -1, {0.0f, 0.0f, 0.0f});
    // The axis is at right angles to the line of sight, so the turn tilts the camera and shifts
    // its globs across the image instead of rolling the picture about its centre.
    const VtPoint axis = unit(cross(reference.geometry.lineOfSight[0], {0.0f, 0.0f, 1.0f}));
    const Offset drift{0.01f * axis.x, 0.01f * axis.y, 0.01f * axis.z};

    struct Case
    {
        int turned;
        bool rejected;
    };
    // Five of ten is exactly half and must be rejected, so the test pins the limit as strictly
    // more than half; six is the smallest count that passes.
    for (const Case c : {Case{5, true}, Case{6, false}, Case{10, false}}) {
        const Frame f = makeFrame(centres, 10, 0, drift, c.turned);
        const DriftRays rays = raysFromGlobPoints(f.ids, f.points, f.geometry);
        // The counts are given by hand, three cameras per marker, so each of the ten markers
        // counts as seen often enough whatever the turned globs do to triangulation.
        const VtDArray<int> rayCounts(10, 3);
        const RotationEstimate found = powellMinimise(
            0, f.ids[0], f.points[0], rayCounts, f.geometry.positions, {0.0f, 0.0f, 0.0f},
            1000.0f, f.geometry, rays);
        EXPECT_EQ(found.rejected, c.rejected) << c.turned << " turned";
        if (c.rejected) expectOffsetNear(found.offset, {0.0f, 0.0f, 0.0f}, 0.0f);
    }
}

TEST(DriftEstimationTest, ANotANumberGlobGivesNoEstimate)
{
    const Offset drift{0.002f, -0.0015f, 0.001f};
    Frame f = makeFrame(kFourCameras, 50, 1, drift);
    // Entry 7 is the glob of marker 7, an identified one, so the NaN takes part in the estimate.
    f.points[1][7].x = std::numeric_limits<float>::quiet_NaN();

    const CameraDriftEstimate estimate = estimateCameraDriftFromGlobs(
        f.ids, f.points, f.geometry, f.zeroOffsets, f.markerCount(), 1000.0f, 0.1f);
    EXPECT_TRUE(estimate.none);

    // The minimiser itself, given the camera, rejects rather than searching on NaN.
    const DriftRays rays = raysFromGlobPoints(f.ids, f.points, f.geometry);
    // Four rays for each marker keep marker 7 from being left out for its ray count, so the NaN
    // reaches the minimiser.
    const VtDArray<int> rayCounts(50, 4);
    const RotationEstimate found = powellMinimise(
        1, f.ids[1], f.points[1], rayCounts, f.geometry.positions, {0.0f, 0.0f, 0.0f}, 1000.0f, f.geometry, rays);
    EXPECT_TRUE(found.rejected);
    expectOffsetNear(found.offset, {0.0f, 0.0f, 0.0f}, 0.0f);
}

TEST(DriftEstimationTest, MinimisationsDoNotDependOnWhatRanBefore)
{
    const Frame turned = makeFrame(kFourCameras, 50, 1, {0.002f, -0.0015f, 0.001f});
    const Frame still = makeFrame(kFourCameras, 50, -1, {0.0f, 0.0f, 0.0f});
    auto search = [](const Frame& f, int c) {
        const DriftRays rays = raysFromGlobPoints(f.ids, f.points, f.geometry);
        const DriftMarkers markers = triangulateDriftMarkers(rays, f.geometry.positions, 50);
        return powellMinimise(c, f.ids[c], f.points[c], markers.rayCounts, f.geometry.positions,
                              {0.0f, 0.0f, 0.0f}, 1000.0f, f.geometry, rays);
    };
    const RotationEstimate a1 = search(turned, 1);
    const RotationEstimate b1 = search(still, 0);
    const RotationEstimate b2 = search(still, 0);
    // The first search is repeated after two searches on another frame, and the second straight
    // after itself, so state carried over in either way would show up.
    const RotationEstimate a2 = search(turned, 1);
    for (const auto& [first, second] : {std::pair{a1, a2}, std::pair{b1, b2}}) {
        EXPECT_EQ(first.rejected, second.rejected);
        // Compared without a tolerance: equal input must give the same floats, not merely close
        // ones.
        EXPECT_EQ(first.offset.x, second.offset.x);
        EXPECT_EQ(first.offset.y, second.offset.y);
        EXPECT_EQ(first.offset.z, second.offset.z);
    }
}

} // namespace
