/*
 * Runs reconcileCameraCounts on fresh start-up state and compares the camera count, the log text
 * and the error it leaves. One test passes through three input sources in turn: a raw data count,
 * a globs file host with a calibration, and neither of them. The tracker directory comes from a
 * stub environment that points into a temporary directory, where the second run leaves its
 * statistics file.
 */
#include "acquisition/camera_counts.h"

#include "system/map_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class TrackerEnv : public AbstractEnv
{
public:
    explicit TrackerEnv(std::string directory) : m_directory(std::move(directory)) {}
    const char* requiredValue(const char* name) override { return value(name); }
    const char* value(const char* name) override
    {
        // Only this one name is set; others give null, also through requiredValue, which does not
        // exit here. The pointer refers to m_directory and so lives as long as this object.
        return std::string(name) == "QUARN_MOKAR_DIR" ? m_directory.c_str() : nullptr;
    }

private:
    std::string m_directory;
};

struct StartUp
{
    HostTable hosts;
    Dlt_t calibration;
    DltKeying keying;
    VhCalibrationDrift drift;
    PredictionStats stats;
    std::ostringstream log;
    std::string error;
};

void reconcile(StartUp& run, const CameraCountInputs& inputs, AbstractEnv& env)
{
    // The callback only records the message and returns, so a failing run comes back to the test;
    // a later message would replace an earlier one.
    const auto error = [&run](const char* message) { run.error = message; };
    // The inputs are const and shared between runs, so a copy receives the pointer to this run's
    // own statistics.
    CameraCountInputs withStats = inputs;
    withStats.predictionStats = &run.stats;
    reconcileCameraCounts(withStats, run.hosts, run.calibration, run.keying, run.drift, env, error,
                          run.log);
}

TEST(CameraCountsTest, FileInputsSizeTheCalibration)
{
    test_support::fillTestToolkitServices();
    test_support::TempDir dir;
    TrackerEnv env(dir.file(""));

    // Raw data with tracking off: the set takes the file's cameras, nothing is read.
    StartUp raw;
    CameraCountInputs inputs;
    inputs.opticalInputNeeded = true;
    inputs.noTracking = true;
    inputs.rawDataCameraCount = 8;
    inputs.verbose = true;
    reconcile(raw, inputs, env);
    EXPECT_EQ(raw.error, "");
    EXPECT_EQ(raw.calibration.cameraCount, 8);
    EXPECT_TRUE(raw.calibration.names[7].isNull());
    EXPECT_EQ(raw.calibration.lensDistortion[7].cx, 256.0f);
    EXPECT_EQ(raw.log.str(), "8 cameras in rawdata file\n8 cameras in system\n");

    // A globs file of 3 cameras against a calibration of 2: the load fails.
    StartUp globs;
    globs.hosts.count = 1;
    globs.hosts.hosts[0].isFile = 1;
    globs.hosts.hosts[0].cameraCount = 3;
    inputs = CameraCountInputs();
    inputs.opticalInputNeeded = true;
    inputs.calibrationPath = MOKAR_TEST_DATA_DIR "/three_cameras.cal";
    inputs.rawDataCameraCount = VtNullable<int>();
    // The call sees 2, the value assigned last, and the log line reports that count.
    globs.hosts.hosts[0].cameraCount = 2;
    // The status is process-wide: clearing it before and after the failing load keeps messages
    // from passing between tests.
    VtDefaultStatus.clear();
    reconcile(globs, inputs, env);
    EXPECT_EQ(globs.log.str(), "2 cameras in globs file\n");
    EXPECT_NE(globs.error, "");
    VtDefaultStatus.clear();

    // Tracking on writes the default statistics into the tracker directory.
    EXPECT_TRUE(std::ifstream(dir.file("stats.dat")).good());

    // Live hosts are not built yet.
    StartUp live;
    inputs = CameraCountInputs();
    inputs.opticalInputNeeded = true;
    inputs.noTracking = true;
    reconcile(live, inputs, env);
    EXPECT_EQ(live.error, "Live acquisition hosts are not supported yet.");
}

}  // namespace
