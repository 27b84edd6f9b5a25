/*
 * Checks what flushBackupFiles does with the globals it works from. The fixture sets up a drift
 * record, two output paths in a fresh directory and a host table with one live host, and the tests
 * then vary one of these. A flush is judged by its stderr, by the files it leaves and by the drift
 * record, whose history is emptied and whose offsets become the new reference. The last two tests
 * look at the settings and the marker count derived from the same kind of globals.
 */
#include "driver/output/backup_flush.h"

#include "driver/output/run_outputs.h"

#include "acquisition/acquire_hosts.h"
#include "calibration/drift_fixture.h"
#include "calibration/temp_working_dir.h"
#include "driver/run/drift_globals.h"
#include "params/mokar_params.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using Offset = VhCalibrationDrift::RotationOffset;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// x and z are non-zero and differ, so a reference offset that took over this value can be told
// from an untouched one, which is 0.
constexpr Offset kOffset{0.001f, 0.0f, -0.002f};

// A live run with a project, in a fresh working directory, with one correction recorded.
class BackupFlushTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so nothing is flushed without a usable
        // directory; TearDown still runs.
        ASSERT_TRUE(m_dir.ok());
        m_drift.adoptCalibration(drift_fixture::threeCameraSet());
        m_drift.rotationOffsets[0] = kOffset;
        m_drift.history.append(DriftHistory::Entry{20, 1, kOffset.x, kOffset.y, kOffset.z});
        currentCalibrationDrift = &m_drift;
        driftAnimationPath = m_dir.file("take.drift_anim.cal").c_str();
        driftFinalCalibrationPath = m_dir.file("take.drift_final.cal").c_str();
        acquireHostTable.count = 1;
        acquireHostTable.hosts[0].isFile = 0;
        DRIFT_COMPENSATION = 1;
    }
    void TearDown() override
    {
        // The globals outlive the fixture: without this reset the pointer would dangle once
        // m_drift is destroyed after TearDown.
        currentCalibrationDrift = nullptr;
        driftAnimationPath = VtStr();
        driftFinalCalibrationPath = VtStr();
        acquireHostTable.count = 0;
        DRIFT_COMPENSATION = 1;
    }

    bool exists(const char* name) const { return m_dir.exists(name); }

    calibration_test::TempWorkingDir m_dir;
    VhCalibrationDrift m_drift;
    TrackingStatus m_status;
    RunOutputs m_outputs;  // no backups are named, so none is opened
};

TEST_F(BackupFlushTest, SavesTheDriftOutputsAndStartsANewHistory)
{
    CaptureStderr();
    EXPECT_TRUE(flushBackupFiles(m_outputs, m_status));
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Saved drift_data.dat\n"), std::string::npos) << err;
    EXPECT_TRUE(exists("take.drift_anim.cal"));
    EXPECT_TRUE(exists("take.drift_final.cal"));
    EXPECT_TRUE(exists("drift_data.dat"));
    EXPECT_TRUE(m_drift.history.isEmpty());
    ASSERT_EQ(m_drift.referenceOffsets.count(), drift_fixture::kCameraCount);
    EXPECT_EQ(m_drift.referenceOffsets[0].x, kOffset.x);
    EXPECT_EQ(m_drift.referenceOffsets[0].z, kOffset.z);
}

TEST_F(BackupFlushTest, KeepsTheHistoryWhileCompensationIsOff)
{
    DRIFT_COMPENSATION = 0;
    CaptureStderr();
    flushBackupFiles(m_outputs, m_status);
    GetCapturedStderr();
    EXPECT_EQ(m_drift.history.count(), 1);
    // The correction is not taken over as the reference: x stays 0 instead of becoming 0.001.
    EXPECT_EQ(m_drift.referenceOffsets[0].x, 0.0f);
}

TEST_F(BackupFlushTest, SavesNoDriftDataWithoutADriftRecord)
{
    currentCalibrationDrift = nullptr;
    CaptureStderr();
    EXPECT_TRUE(flushBackupFiles(m_outputs, m_status));
    // rfind with position 0 is a starts-with test: the summary must come first, with no message
    // about a saved file before it.
    EXPECT_EQ(GetCapturedStderr().rfind("Flushed backup files: time=", 0), 0u);
    EXPECT_FALSE(exists("drift_data.dat"));
    EXPECT_EQ(m_drift.history.count(), 1);
}

TEST_F(BackupFlushTest, SettingsFollowTheDriverAndTheHostTable)
{
    DriftOutputSettings settings = driverDriftOutputSettings();
    EXPECT_STREQ(settings.animationPath.c_str(), driftAnimationPath.c_str());
    EXPECT_STREQ(settings.finalCalibrationPath.c_str(), driftFinalCalibrationPath.c_str());
    EXPECT_TRUE(settings.acquiresLive);

    // A replayed glob data file is no live run: drift_data.dat is not written.
    acquireHostTable.hosts[0].isFile = 1;
    // settings is an object filled earlier, so it is fetched again to see the changed host table.
    settings = driverDriftOutputSettings();
    EXPECT_FALSE(settings.acquiresLive);
    CaptureStderr();
    EXPECT_TRUE(flushBackupFiles(m_outputs, m_status));
    GetCapturedStderr();
    EXPECT_TRUE(exists("take.drift_anim.cal"));
    EXPECT_FALSE(exists("drift_data.dat"));
}

TEST_F(BackupFlushTest, DriftStageUsesTheRunsMarkerCount)
{
    const int saved = trackedMarkerCount;
    struct Case
    {
        int tracked;
        int expected;
    };
    // 37 is used as it stands, while 0 and 5000 both give 1700.
    for (const Case& c : {Case{37, 37}, Case{0, 1700}, Case{5000, 1700}}) {
        trackedMarkerCount = c.tracked;
        EXPECT_EQ(driftStageMarkerCount(), c.expected) << c.tracked;
    }
    // TearDown does not reset this global. A failed EXPECT_EQ does not leave the test, so this
    // line is still reached.
    trackedMarkerCount = saved;
}

} // namespace
