/*
 * Exercises the correction of a slowly turning camera on synthetic data whose answer is known.
 * SyntheticFrame projects markers through a turned copy of the calibration but builds the globs'
 * rays from the unturned one, so the mismatch between rays and markers is exactly the turn to be
 * found. The end-to-end tests pass marker table, glob lists, drift state and calibration to
 * compensateDrift or a DriftStage, which update the last three in place, and compare the resulting
 * offset with the turn put in. The other tests drive single steps: applying a given offset,
 * collecting identified rays and writing the input dump.
 */
#include "tracking/drift_compensation.h"

#include "bench/support/allocation_counter.h"
#include "calibration/calibration_file.h"
#include "calibration/dlt_keying.h"
#include "tests/support/pinhole_camera.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

using Offset = VhCalibrationDrift::RotationOffset;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Also the bound of the centres array in fourCameras, so changing it means supplying as many
// camera positions.
constexpr int kCameras = 4;
// Marker ids run from 0 to kMarkers - 1; the expected texts further down contain 50 and 51
// literally and depend on this value.
constexpr int kMarkers = 50;
constexpr int kDriftedCamera = 1; // camera number 2

// The vector must not be zero, since its length is the divisor.
VtPoint normalised(const VtPoint& p)
{
    const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return VtPoint{p.x / l, p.y / l, p.z / l};
}

// Ray direction of pixel (x, y) in camera c of calibration.
VtPoint pixelRay(const Dlt_t& calibration, int c, float x, float y)
{
    const VtPoint los = calibration.lineOfSight[c];
    const VtPoint ax = calibration.xAxis[c];
    const VtPoint ay = calibration.yAxis[c];
    // Pixel (256, 256) is the image centre and yields the line of sight itself. Image y grows
    // downwards while yAxis points up, hence the swapped subtraction: pixel (266, 246) gives u =
    // 10 and v = 10.
    const float u = x - 256.0f;
    const float v = 256.0f - y;
    return normalised(VtPoint{los.x + u * ax.x + v * ay.x, los.y + u * ax.y + v * ay.y,
                              los.z + u * ax.z + v * ay.z});
}

// Angle between two unit vectors.
double angleBetween(const VtPoint& a, const VtPoint& b)
{
    // Cross product for the sine and dot product for the cosine. atan2 of the two stays accurate
    // for the tiny angles tested here, where acos of a dot product close to 1 would lose nearly
    // all its digits.
    const double cx = a.y * b.z - a.z * b.y;
    const double cy = a.z * b.x - a.x * b.z;
    const double cz = a.x * b.y - a.y * b.x;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), a.x * b.x + a.y * b.y + a.z * b.z);
}

// Angle between the lines along two unit vectors (the rays' sign does not matter).
double lineAngle(const VtPoint& a, const VtPoint& b)
{
    const double angle = angleBetween(a, b);
    // Folds the angle into 0 to 90 degrees: opposite vectors, at about 3.1416, come out as about
    // 0.
    return angle < 1.5707963 ? angle : 3.14159265 - angle;
}

Dlt_t fourCameras()
{
    static const double centres[kCameras][3] = {
        {900.0, 300.0, -700.0}, {-800.0, 250.0, -650.0}, {-600.0, 350.0, 900.0},
        {750.0, 200.0, 850.0}};
    return test_support::pinholeCameraSet(centres, kCameras);
}

// A frame of 50 markers seen by every camera. The cameras really stand as `actual` (the
// calibration with camera 2 turned by `drift`), while the globs' rays come from the
// calibration in use, as identification builds them. Each camera also has one
// unidentified glob.
struct SyntheticFrame
{
    // With seenTwice false the markers are dealt out among the cameras, so that each one has a
    // single ray and no second view to compare with.
    explicit SyntheticFrame(const Offset& trueOffset, bool seenTwice = true)
        : calibration(fourCameras()), actual(calibration),
          table(std::make_unique<MarkerResultTable>())
    {
        // Serves only to supply the unturned base that applyRotationOffset is given; the tests
        // start with a drift state of their own.
        VhCalibrationDrift turn;
        turn.adoptCalibration(calibration);
        applyRotationOffset(actual, kDriftedCamera, trueOffset, turn);

        // The fixed seed gives every SyntheticFrame the same markers, so results can be compared
        // between runs and between frames with different turns.
        std::mt19937 random(17);
        std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
        for (int i = 0; i < kMarkers; ++i) {
            markers[i] = VtPoint{coordinate(random), coordinate(random), coordinate(random)};
            table->points[i].set(markers[i].x, markers[i].y, markers[i].z);
            // Must agree with the globs added below: four rays when every camera sees the marker,
            // one when they are dealt out.
            table->rayCounts[i] = seenTwice ? kCameras : 1;
        }
        lists.resize(kCameras);
        for (int c = 0; c < kCameras; ++c) {
            GlobList_t& list = lists[c];
            // addGlob appends at count, so it has to start from zero.
            list.count = 0;
            for (int i = 0; i < kMarkers; ++i) {
                // Without a marker seen twice every camera sees markers of its own.
                if (!seenTwice && i % kCameras != c) continue;
                addGlob(list, c, markers[i], i);
            }
            // Added last on purpose: the test of applyCameraDrift finds the unidentified glob at
            // count - 1. With it a full list holds 51 globs.
            addGlob(list, c, VtPoint{0.0f, 40.0f, 0.0f}, -1);
        }
    }

    // The pixel comes from where the camera really stands, the ray from where the calibration
    // believes it stands. For the turned camera the ray therefore misses the marker; for the
    // others both calibrations agree.
    void addGlob(GlobList_t& list, int c, const VtPoint& p, int id)
    {
        Glob_t& glob = list.globs[list.count++];
        actual.projectPoint(p, c, glob.x, glob.y);
        glob.markerId = id;
        glob.rayError = 0.25f;
        const VtPoint d = pixelRay(calibration, c, glob.x, glob.y);
        glob.direction.set(d.x, d.y, d.z);
    }

    Dlt_t calibration; // the calibration in use
    // Declared after calibration because it is initialised as a copy of it, and members are
    // initialised in declaration order. Used only to project markers.
    Dlt_t actual;
    GlobLists lists;
    std::unique_ptr<MarkerResultTable> table;
    // Indexed by marker id, like the table's points.
    VtPoint markers[kMarkers];
};

// A tolerance of 0 demands equal values.
void expectNear(const Offset& a, const Offset& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Compares the eleven coefficients byte for byte, so a camera that was recomputed with even the
// slightest rounding difference counts as changed. Positions and axes are not looked at.
bool sameDlt(const Dlt_t& a, const Dlt_t& b, int c)
{
    return std::memcmp(a.dlt[c], b.dlt[c], sizeof(float[11])) == 0;
}

TEST(CompensateDriftTest, RecoversTheTurnedCameraAndReRaysItsGlobs)
{
    const Offset truth{0.0012f, -0.0015f, 0.0004f}; // about 0.002 rad
    SyntheticFrame frame(truth);
    // Copied beforehand because compensateDrift overwrites frame.calibration.
    const Dlt_t before = frame.calibration;
    VhCalibrationDrift drift; // no base yet: the stage takes the calibration in use

    CaptureStderr();
    const bool corrected = compensateDrift(*frame.table, frame.lists, drift, frame.calibration,
                                           7, nullptr, kMarkers);
    const std::string err = GetCapturedStderr();

    ASSERT_TRUE(corrected);
    EXPECT_FALSE(drift.baseMissing);
    // The base has to be the calibration as it was before the correction; adopting it afterwards
    // would lose the reference that offsets are measured from.
    EXPECT_TRUE(sameDlt(drift.base, before, kDriftedCamera));
    ASSERT_EQ(drift.rotationOffsets.count(), kCameras);
    expectNear(drift.rotationOffsets[kDriftedCamera], truth, 1e-4f);
    ASSERT_EQ(drift.history.count(), 1);
    const DriftHistory::Entry& entry = drift.history[0];
    EXPECT_EQ(entry.frame, 7);
    // History entries and messages number cameras from 1, the arrays from 0.
    EXPECT_EQ(entry.camera, kDriftedCamera + 1);
    expectNear(Offset{entry.x, entry.y, entry.z}, drift.rotationOffsets[kDriftedCamera], 0.0f);
    // rfind with position 0 tests for a prefix. The target values are left out because they are
    // estimates and not exactly the true offset.
    EXPECT_EQ(err.rfind("Drift camera 2: from (0.000, 0.000, 0.000) to (", 0), 0u) << err;

    // Only camera 2 changed; its identified globs now point at their markers and the
    // unidentified one got its ray from the new geometry too.
    for (int c = 0; c < kCameras; ++c) {
        if (c != kDriftedCamera) {
            EXPECT_TRUE(sameDlt(frame.calibration, before, c)) << c;
        }
    }
    const GlobList_t& list = frame.lists[kDriftedCamera];
    const VtPoint centre = frame.calibration.position[kDriftedCamera];
    for (int g = 0; g < list.count; ++g) {
        const Glob_t& glob = list.globs[g];
        const VtPoint expected = pixelRay(frame.calibration, kDriftedCamera, glob.x, glob.y);
        const VtPoint got{glob.direction.x, glob.direction.y, glob.direction.z};
        // First the ray has to match the corrected calibration, which holds for unidentified globs
        // as well; the marker check below then shows that this calibration is also the right one.
        EXPECT_LT(angleBetween(got, expected), 1e-5) << g;
        if (glob.markerId >= 0) {
            const VtPoint& m = frame.markers[glob.markerId];
            const VtPoint toMarker =
                normalised(VtPoint{m.x - centre.x, m.y - centre.y, m.z - centre.z});
            // Looser than the ray check because it includes the error of the estimate itself, and
            // sign-blind because a ray may point away from the marker.
            EXPECT_LT(lineAngle(got, toMarker), 1e-4) << g;
        }
    }
}

TEST(CompensateDriftTest, EstimatesFromTheBaseSoRepeatingDoesNotAccumulate)
{
    const Offset truth{0.0f, 0.002f, 0.0f};
    SyntheticFrame frame(truth);
    // Keeps the rays as built from the uncorrected calibration, since the first run rewrites those
    // in frame.lists.
    const GlobLists drifted = frame.lists;
    VhCalibrationDrift drift;
    CaptureStderr();
    ASSERT_TRUE(compensateDrift(*frame.table, frame.lists, drift, frame.calibration, 3, nullptr,
                                kMarkers));
    const Offset first = drift.rotationOffsets[kDriftedCamera];

    // The same frame data again, against the corrected calibration.
    frame.lists = drifted;
    // The calibration now carries the correction while the rays are the old ones again. Adding a
    // second estimate to the first would end near 0.004 instead of 0.002, far outside the
    // tolerances below.
    compensateDrift(*frame.table, frame.lists, drift, frame.calibration, 4, nullptr, kMarkers);
    // Ends the capture, of which only one can be open at a time; the text itself is not needed.
    GetCapturedStderr();
    expectNear(drift.rotationOffsets[kDriftedCamera], first, 1e-5f);
    expectNear(drift.rotationOffsets[kDriftedCamera], truth, 1e-4f);
}

TEST(CompensateDriftTest, MakesNoCorrectionWithoutMarkersSeenTwice)
{
    // Camera 2 is turned here just as in the tests that do correct it, so the missing second view
    // is the only reason for leaving the calibration alone.
    SyntheticFrame frame(Offset{0.0f, 0.002f, 0.0f}, /*seenTwice=*/false);
    const Dlt_t before = frame.calibration;
    VhCalibrationDrift drift;
    CaptureStderr();
    const bool corrected = compensateDrift(*frame.table, frame.lists, drift, frame.calibration,
                                           5, nullptr, kMarkers);
    const std::string err = GetCapturedStderr();
    EXPECT_FALSE(corrected);
    EXPECT_TRUE(drift.history.isEmpty());
    EXPECT_EQ(err, "");
    for (int c = 0; c < kCameras; ++c) EXPECT_TRUE(sameDlt(frame.calibration, before, c)) << c;
    // Even without a correction there must be an offset entry for each camera, exactly zero.
    for (int c = 0; c < kCameras; ++c) {
        EXPECT_EQ(drift.rotationOffsets[c].x, 0.0f);
        EXPECT_EQ(drift.rotationOffsets[c].y, 0.0f);
        EXPECT_EQ(drift.rotationOffsets[c].z, 0.0f);
    }
}

TEST(CompensateDriftTest, TreatsMarkerIdsBeyondTheCountAsUnidentified)
{
    const Offset truth{0.0f, 0.002f, 0.0f};
    SyntheticFrame frame(truth);
    // A few globs of every camera carry ids that the run does not have.
    for (int c = 0; c < kCameras; ++c) {
        // Two kinds of bad id: one far outside, and kMarkers itself, the first value past the
        // valid range 0 to 49. Two globs in each of four cameras make the 8 in the expected
        // warning.
        frame.lists[c].globs[0].markerId = 1000;
        frame.lists[c].globs[1].markerId = kMarkers;
    }
    VhCalibrationDrift drift;
    DriftStage stage;

    CaptureStderr();
    EXPECT_TRUE(stage.run(*frame.table, frame.lists, drift, frame.calibration, 1, nullptr,
                          kMarkers));
    const std::string firstErr = GetCapturedStderr();
    EXPECT_NE(firstErr.find("WARNING: Drift: 8 globs carry marker ids beyond the marker count 50"),
              std::string::npos)
        << firstErr;
    // The remaining 48 identified globs per camera must still give the right offset.
    expectNear(drift.rotationOffsets[kDriftedCamera], truth, 1e-4f);

    // Reported when they appear, not on every following frame of the same stage; a stage of
    // its own knows nothing of the others.
    CaptureStderr();
    stage.run(*frame.table, frame.lists, drift, frame.calibration, 2, nullptr, kMarkers);
    EXPECT_EQ(GetCapturedStderr().find("WARNING"), std::string::npos);
    CaptureStderr();
    // A temporary stage has no memory of the earlier warning, so it reports the same globs again.
    DriftStage().run(*frame.table, frame.lists, drift, frame.calibration, 3, nullptr, kMarkers);
    EXPECT_NE(GetCapturedStderr().find("WARNING"), std::string::npos);
}

TEST(ApplyCameraDriftTest, TurnsTheCameraRewritesAllItsRaysAndPrintsTheChange)
{
    SyntheticFrame frame(Offset{0.0f, 0.0f, 0.0f});
    VhCalibrationDrift drift;
    // Needed before either call below: it supplies the base for the turn and the zero offsets that
    // the message prints as its "from" values.
    drift.adoptCalibration(frame.calibration);
    const Offset offset{0.001f, -0.002f, 0.003f};
    // Worked out on a separate copy, so that the calibration changed by applyCameraDrift can be
    // compared bit for bit.
    Dlt_t expected = frame.calibration;
    applyRotationOffset(expected, kDriftedCamera, offset, drift);

    // The message prints three fixed decimals; the checks below make sure that this formatting
    // does not stay behind on std::cerr for later output.
    const std::streamsize precision = std::cerr.precision();
    CaptureStderr();
    // The estimate's {camera number, offset} form; the Drift stage uses the two-value one.
    applyCameraDrift(CameraDriftEstimate{kDriftedCamera + 1, offset, false}, frame.calibration,
                     drift, frame.lists, drift.rotationOffsets);
    EXPECT_EQ(GetCapturedStderr(),
              "Drift camera 2: from (0.000, 0.000, 0.000) to (0.001, -0.002, 0.003)\n");
    EXPECT_EQ(std::cerr.precision(), precision);
    EXPECT_FALSE(std::cerr.flags() & std::ios::fixed);

    EXPECT_TRUE(sameDlt(frame.calibration, expected, kDriftedCamera));
    expectNear(drift.rotationOffsets[kDriftedCamera], offset, 0.0f);
    const GlobList_t& list = frame.lists[kDriftedCamera];
    const Glob_t& unidentified = list.globs[list.count - 1];
    ASSERT_EQ(unidentified.markerId, -1);
    // One identified glob and the unidentified one: both need new rays, whatever their marker id.
    for (int g : {0, list.count - 1}) {
        const Glob_t& glob = list.globs[g];
        const VtPoint want = pixelRay(expected, kDriftedCamera, glob.x, glob.y);
        EXPECT_LT(angleBetween(VtPoint{glob.direction.x, glob.direction.y, glob.direction.z},
                               want),
                  1e-6)
            << g;
    }
}

TEST(CollectIdentifiedRaysTest, TakesIdentifiedGlobsPerCameraInOrder)
{
    GlobLists lists;
    lists.resize(2);
    // The first camera mixes identified and unidentified globs; the second has none identified and
    // must still keep its own, empty, entry.
    const int ids[2][3] = {{4, -1, 2}, {-1, -1, -1}};
    for (int c = 0; c < 2; ++c) {
        lists[c].count = 3;
        for (int g = 0; g < 3; ++g) {
            lists[c].globs[g] = Glob_t{10.0f * g, 5.0f, ids[c][g], 0.0f, {}};
            // The x component carries the glob's index, so a direction can be traced to its
            // source: the second ray kept must show 2, as glob 1 is skipped. Ids and directions
            // have to stay parallel.
            lists[c].globs[g].direction.set(static_cast<float>(g), 0.0f, 1.0f);
        }
    }
    const DriftRays rays = collectIdentifiedRays(lists);
    ASSERT_EQ(rays.markerIds.count(), 2);
    ASSERT_EQ(rays.markerIds[0].count(), 2);
    EXPECT_EQ(rays.markerIds[0][0], 4);
    EXPECT_EQ(rays.markerIds[0][1], 2);
    EXPECT_EQ(rays.directions[0][1].x, 2.0f);
    EXPECT_EQ(rays.markerIds[1].count(), 0);
    EXPECT_EQ(rays.directions[1].count(), 0);
}

// --- drift input dump ---

TEST(DriftInputDumpTest, WritesEverythingTheEstimateReads)
{
    Dlt_t calibration;
    calibration.cameraCount = 1;
    calibration.lensDistortion.resize(1);
    VtLensDistortion::setDefault(calibration.lensDistortion[0], -0.125f);
    calibration.dlt.resize(1);
    // Gives 0.5, 1, 1.5 up to 5.5, all exact in binary, so they print without rounding digits.
    for (int j = 0; j < 11; ++j) calibration.dlt[0][j] = 0.5f * static_cast<float>(j + 1);
    VtDArray<Offset> offsets;
    offsets.append(Offset{0.001f, -0.25f, 0.0f});
    VhCalibrationDrift drift; // no base: an empty calibration block

    GlobLists lists;
    // Two lists against one calibrated camera: the dump follows the size of the lists here, and an
    // empty list still gets its block.
    lists.resize(2);
    lists[0].count = 1;
    lists[0].globs[0] = Glob_t{100.5f, 200.25f, 7, 0.75f, {}};
    lists[0].globs[0].direction.set(0.0f, 0.6f, -0.8f);
    lists[1].count = 0;

    std::ostringstream out;
    dumpDriftInput(out, calibration, offsets, drift, lists, 12);
    // Floats appear with up to nine significant digits, enough to read back the identical value;
    // that is why 0.001f shows as 0.00100000005 and 0.6f as 0.600000024.
    EXPECT_EQ(out.str(),
              "input {\n"
              "  dlt {\n"
              "    num_cams: 1\n"
              "    cameras {\n"
              "      0 {\n"
              "        lens_distortion {\n"
              "          RADIAL1: -0.125\n"
              "          RADIAL2: 0\n"
              "          RADIAL3: 0\n"
              "          TANGENTIAL1: 0\n"
              "          TANGENTIAL2: 0\n"
              "          CENTER_X: 256\n"
              "          CENTER_Y: 256\n"
              "          SCALE_X: 1\n"
              "          SCALE_Y: 1\n"
              "        }\n"
              "        d_o {\n"
              "          0: 0.5\n"
              "          1: 1\n"
              "          2: 1.5\n"
              "          3: 2\n"
              "          4: 2.5\n"
              "          5: 3\n"
              "          6: 3.5\n"
              "          7: 4\n"
              "          8: 4.5\n"
              "          9: 5\n"
              "          10: 5.5\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "  rotation_offsets {\n"
              "    0 {\n"
              "      x: 0.00100000005\n"
              "      y: -0.25\n"
              "      z: 0\n"
              "    }\n"
              "  }\n"
              "  orig_dlt {\n"
              "    num_cams: 0\n"
              "    cameras {\n"
              "    }\n"
              "  }\n"
              "  glob_lists {\n"
              "    0 {\n"
              "      glob_count: 1\n"
              "      globs {\n"
              "        0 {\n"
              "          x: 100.5\n"
              "          y: 200.25\n"
              "          number: 7\n"
              "          pred_dist: 0.75\n"
              "          los_dir {\n"
              "            0: 0\n"
              "            1: 0.600000024\n"
              "            2: -0.800000012\n"
              "          }\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "    1 {\n"
              "      glob_count: 0\n"
              "      globs {\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "  n_markers: 12\n"
              "}\n");
}

TEST(DriftInputDumpTest, CompensationWritesTheDumpOrReportsThatItCannot)
{
    test_support::TempDir dir("mokar_drift_test");
    ASSERT_TRUE(dir.ok());
    // The expected first line on stderr is message followed by path; created tells whether the
    // file should exist afterwards.
    struct Case
    {
        std::string path;
        const char* message;
        bool created;
    };
    const Case cases[] = {
        {dir.file("drift_input.txt"), "Created ", true},
        {dir.file("missing/drift_input.txt"), "Failed to create ", false},
    };
    for (const Case& c : cases) {
        SyntheticFrame frame(Offset{0.0f, 0.002f, 0.0f});
        VhCalibrationDrift drift;
        CaptureStderr();
        // Compensation goes on whether or not the dump could be made.
        EXPECT_TRUE(compensateDrift(*frame.table, frame.lists, drift, frame.calibration, 1,
                                    c.path.c_str(), kMarkers));
        const std::string err = GetCapturedStderr();
        // Only the start is compared, because the drift message follows in the same capture.
        EXPECT_EQ(err.rfind(c.message + c.path + "\n", 0), 0u) << err;
        std::ifstream in(c.path);
        EXPECT_EQ(in.is_open(), c.created) << c.path;
        if (!c.created) continue;
        const std::string dump = test_support::fileText(c.path);
        EXPECT_EQ(dump.rfind("input {\n  dlt {\n    num_cams: 4\n", 0), 0u);
        // Written before the estimate: the drifted camera still has a zero offset.
        EXPECT_NE(dump.find("  rotation_offsets {\n    0 {\n      x: 0\n"), std::string::npos);
        // 50 markers plus the unidentified glob.
        EXPECT_NE(dump.find("      glob_count: 51\n"), std::string::npos);
        // 18 is the length of the expected ending, counting both newlines.
        EXPECT_EQ(dump.substr(dump.size() - 18), "  n_markers: 50\n}\n");
    }
}

// Lines the stage reported, in order.
std::string g_reported;
// A plain function can't carry a buffer of its own, so the text goes to the global. Appending
// keeps several messages in order.
void collectReport(const char* message)
{
    g_reported += message;
}

TEST(DriftStageTest, ReportsThroughItsMessageFunctionOnly)
{
    const Offset truth{0.0f, 0.002f, 0.0f};
    SyntheticFrame frame(truth);
    VhCalibrationDrift drift;
    DriftStage stage(&collectReport);
    // The global outlives a single test, so it is emptied before the stage can report.
    g_reported.clear();
    CaptureStderr();
    EXPECT_TRUE(stage.run(*frame.table, frame.lists, drift, frame.calibration, 1, nullptr,
                          kMarkers));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(g_reported.rfind("Drift camera 2: from (0.000, 0.000, 0.000) to (", 0), 0u)
        << g_reported;
    expectNear(drift.rotationOffsets[kDriftedCamera], truth, 1e-4f);
}

// Frames without a correction allocate nothing once the stage's first frame has grown its
// buffers, also when that first frame searched and applied a correction.
TEST(DriftStageTest, LaterFramesWithoutCorrectionAllocateNothing)
{
    struct Case
    {
        const char* name;
        Offset turn;
        bool firstCorrects;
    };
    const Case cases[] = {
        {"no drift", Offset{0.0f, 0.0f, 0.0f}, false},
        {"corrected on the first frame", Offset{0.0f, 0.002f, 0.0f}, true},
    };
    for (const Case& c : cases) {
        SyntheticFrame frame(c.turn);
        VhCalibrationDrift drift;
        // Discards the messages, so the first frame's correction prints nothing.
        DriftStage stage([](const char*) {});
        EXPECT_EQ(stage.run(*frame.table, frame.lists, drift, frame.calibration, 1, nullptr,
                            kMarkers),
                  c.firstCorrects)
            << c.name;
        // The inputs are not rebuilt: these frames see the rays and calibration as the first one
        // left them, so a drift already corrected must not trigger a further correction.
        for (int f = 2; f <= 4; ++f) {
            const allocation_counter::Snapshot before = allocation_counter::now();
            const bool corrected =
                stage.run(*frame.table, frame.lists, drift, frame.calibration, f, nullptr, kMarkers);
            // Taken right after the call and before the expectations, whose own allocations would
            // otherwise be counted.
            const allocation_counter::Snapshot after = allocation_counter::now();
            EXPECT_FALSE(corrected) << c.name << ", frame " << f;
            EXPECT_EQ(allocation_counter::allocationsBetween(before, after), 0u)
                << c.name << ", frame " << f;
        }
    }
}

} // namespace
