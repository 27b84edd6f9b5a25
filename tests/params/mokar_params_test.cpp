/*
 * Checks how a tag and its value change the drift compensation switch and the tracker settings,
 * and what the switch does to a calibration that drift offsets have already altered. Without
 * explicit records setMokarParam writes to process-wide state, so the fixture sets the switch to 1
 * before each test and resets it and trackerCalibration afterwards. With a MokarParamRecords
 * argument the writes go to the targets it points to.
 */
#include "params/mokar_params.h"

#include "calibration/drift_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// setMokarParam without live marker flags or pattern information.
bool setParam(const VtStr& tag, const VtStr& value, VhCalibrationDrift* drift)
{
    // These records end with the call, so tests using this helper can observe only the return
    // value, the error output, the drift record and the process-wide state.
    TrackingParameters params;
    VisibilityThresholds visibility;
    VtNullable<float> impulse;
    return setMokarParam(tag, value, nullptr, drift, nullptr, params, visibility, impulse);
}

class DriftCompensationParamTest : public ::testing::Test
{
protected:
    void SetUp() override { DRIFT_COMPENSATION = 1; }
    void TearDown() override
    {
        DRIFT_COMPENSATION = 1;
        trackerCalibration = Dlt_t();
    }
};

TEST_F(DriftCompensationParamTest, ReadsBaseTenIntegers)
{
    struct Case
    {
        const char* value;
        int expected;
    };
    // Leading blanks and a sign are accepted, reading stops at the first character that is not a
    // digit, and text without digits gives 0. "010" must give 10, where octal reading would give
    // 8. The call returns true for each of these values, since the tag is known.
    const Case cases[] = {{"0", 0}, {"1", 1}, {"2abc", 2}, {"abc", 0}, {" -3", -3}, {"010", 10}};
    for (const Case& c : cases) {
        EXPECT_TRUE(setParam("DRIFT_COMPENSATION", c.value, nullptr)) << c.value;
        EXPECT_EQ(DRIFT_COMPENSATION, c.expected) << c.value;
    }
}

TEST_F(DriftCompensationParamTest, ZeroRestoresTheLoadedCalibrationAndOneRestarts)
{
    const Dlt_t loaded = drift_fixture::threeCameraSet();
    trackerCalibration = loaded;
    VhCalibrationDrift drift;
    drift.adoptCalibration(loaded);
    // Builds a drifted state: each camera is rotated by its own offset, with a third component of
    // 0, 0.003 and 0.006, and leaves one history entry. The drift record has adopted the loaded
    // set before this, while trackerCalibration moves away from it.
    for (int c = 0; c < drift_fixture::kCameraCount; ++c) {
        drift.rotationOffsets[c] = {0.02f, -0.01f, 0.003f * c};
        applyRotationOffset(trackerCalibration, c, drift.rotationOffsets[c], drift);
        drift.history.append(DriftHistory::Entry{c + 1, c + 1, 0.02f, -0.01f, 0.003f * c});
    }

    EXPECT_TRUE(setParam("DRIFT_COMPENSATION", "0", &drift));
    EXPECT_EQ(DRIFT_COMPENSATION, 0);
    ASSERT_EQ(trackerCalibration.cameraCount, drift_fixture::kCameraCount);
    for (int c = 0; c < drift_fixture::kCameraCount; ++c) {
        // Compares the bytes of all 11 floats, so a restore that turned the rotation back by
        // arithmetic and left rounding differences would fail.
        EXPECT_EQ(std::memcmp(trackerCalibration.dlt[c], loaded.dlt[c], sizeof(float[11])), 0);
        EXPECT_EQ(drift.rotationOffsets[c].x, 0.0f);
        EXPECT_EQ(drift.rotationOffsets[c].y, 0.0f);
    }
    EXPECT_EQ(drift.history.count(), 0);
    EXPECT_EQ(drift.referenceOffsets.count(), 0);

    // A fresh entry shows that value 1 clears the history as well. Unlike 0, which leaves
    // referenceOffsets empty, it fills them with one entry per camera.
    drift.history.append(DriftHistory::Entry{9, 1, 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(setParam("DRIFT_COMPENSATION", "1", &drift));
    EXPECT_EQ(DRIFT_COMPENSATION, 1);
    EXPECT_EQ(drift.history.count(), 0);
    EXPECT_EQ(drift.referenceOffsets.count(), drift_fixture::kCameraCount);
    for (int c = 0; c < drift_fixture::kCameraCount; ++c) {
        EXPECT_EQ(std::memcmp(trackerCalibration.dlt[c], loaded.dlt[c], sizeof(float[11])), 0);
    }
}

TEST_F(DriftCompensationParamTest, WithoutDriftRecordOnlyTheSwitchChanges)
{
    const Dlt_t loaded = drift_fixture::threeCameraSet();
    trackerCalibration = loaded;
    EXPECT_TRUE(setParam("DRIFT_COMPENSATION", "0", nullptr));
    EXPECT_EQ(DRIFT_COMPENSATION, 0);
    EXPECT_EQ(trackerCalibration.cameraCount, drift_fixture::kCameraCount);
}

// Given records take the tags; the process-wide ones stay as they were.
TEST_F(DriftCompensationParamTest, GivenRecordsTakeTheTagsInsteadOfTheProcessWideOnes)
{
    TrackerSettings settings;
    int driftCompensation = 1;
    Dlt_t calibration;
    const MokarParamRecords records{&settings, &driftCompensation, &calibration};
    // Read before the calls, so the later check holds whatever tolerance the process-wide settings
    // have.
    const float tolerance = trackerSettings.errorTolerance;
    TrackingParameters params;
    VisibilityThresholds visibility;
    VtNullable<float> impulse;
    EXPECT_TRUE(setMokarParam("CALIBRATION_ERROR", "3", nullptr, nullptr, nullptr, params,
                              visibility, impulse, records));
    EXPECT_TRUE(setMokarParam("DRIFT_COMPENSATION", "0", nullptr, nullptr, nullptr, params,
                              visibility, impulse, records));
    EXPECT_EQ(settings.errorTolerance, 3.0f);
    // The tolerance and its square are stored together, so a change of one has to update the
    // other: 3 gives 9.
    EXPECT_EQ(settings.errorToleranceSquared, 9.0f);
    EXPECT_EQ(driftCompensation, 0);
    EXPECT_EQ(trackerSettings.errorTolerance, tolerance);
    EXPECT_EQ(DRIFT_COMPENSATION, 1);
}

TEST_F(DriftCompensationParamTest, UnknownTagIsRefused)
{
    testing::internal::CaptureStderr();
    // One letter longer than a known tag, so matching by prefix would wrongly accept it.
    EXPECT_FALSE(setParam("DRIFT_COMPENSATIONS", "0", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No param match found\n");
    EXPECT_EQ(DRIFT_COMPENSATION, 1);
}

} // namespace
