/*
 * Runs setupIMUs over a table of IMU entries and checks what reaches the solver: one configure
 * call with the right body and calibration, or no call and an error text. A small recording type
 * takes the place of the real solver, and a calibration file written to a temporary directory
 * supplies the values to be read back.
 */
#include "analysis/imu_setup.h"

#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the set-up configured.
struct FakeImuSolver
{
    int configured = 0;
    ImuCalibration calibration;
    std::string bodyName;

    void configure(const ImuCalibration& c, const VtStr& body)
    {
        ++configured;
        calibration = c;
        bodyName = body.c_str();
    }
};

TEST(ImuSetup, BindsEachEntryToItsBodyAndCalibration)
{
    test_support::fillTestToolkitServices();
    test_support::TempDir dir;
    ImuCalibration written;
    // These three values differ from the defaults (100, 1 and 0), so a calibration read from the
    // file cannot be mistaken for a default one.
    written.frameRate = 240.0f;
    written.scale[1] = 2.5f;
    written.basePose.translation[2] = 3.0f;
    const std::string calibrationPath = dir.file("imu.cal");
    ASSERT_TRUE(writeImuCalibrationFile(written, calibrationPath.c_str()));

    struct Case
    {
        const char* name;
        const char* bodyName;
        const char* calibrationFile;
        float weight, posWeight;
        std::vector<std::string> errors;  // oldest first
        float frameRate;                  // of the configured calibration; 0: not configured
    };
    const std::string missing = dir.file("none.cal");
    // The first row lacks both body and calibration at weight 1 and expects the body error first.
    // Either weight above zero calls for a calibration; with both at zero a missing file name is
    // accepted and the default rate of 100 comes through.
    const Case cases[] = {
        {"only a name", nullptr, nullptr, 1, 0, {"No body specified for IMU."}, 0},
        {"empty body name", "", calibrationPath.c_str(), 1, 0, {"No body specified for IMU."}, 0},
        {"no weight needs no calibration", "hand", nullptr, 0, 0, {}, 100},
        {"weight without calibration", "hand", nullptr, 1, 0,
         {"No calibration specified for IMU."}, 0},
        {"position weight without calibration", "hand", "", 0, 0.5f,
         {"No calibration specified for IMU."}, 0},
        {"calibration read", "hand", calibrationPath.c_str(), 1, 0, {}, 240},
        {"calibration missing", "hand", missing.c_str(), 0, 2,
         {"Unable to open " + missing + "."}, 0},
    };
    for (const Case& c : cases) {
        // The status object is shared between the cases, so messages of an earlier one must not
        // leak into this one.
        VtDefaultStatus.clear();
        IMUParams entry;
        entry.name = "imu1";
        // A null pointer leaves the field as IMUParams made it, which keeps an unset name apart
        // from an empty one.
        if (c.bodyName != nullptr) entry.bodyName = c.bodyName;
        if (c.calibrationFile != nullptr) entry.calibrationFile = c.calibrationFile;
        entry.weight = c.weight;
        entry.posWeight = c.posWeight;
        FakeImuSolver solver;
        setupIMUs(solver, entry, VtDefaultStatus);
        const std::vector<std::string> texts = takeStatusTexts();
        if (c.errors.empty()) {
            EXPECT_TRUE(texts.empty()) << c.name;
        } else {
            ASSERT_FALSE(texts.empty()) << c.name;
            EXPECT_EQ(texts.front(), c.errors.front()) << c.name;
        }
        EXPECT_EQ(solver.configured, c.frameRate > 0 ? 1 : 0) << c.name;
        if (c.frameRate == 0) continue;
        EXPECT_EQ(solver.bodyName, "hand") << c.name;
        EXPECT_EQ(solver.calibration.frameRate, c.frameRate) << c.name;
        const bool read = c.frameRate == 240;
        EXPECT_EQ(solver.calibration.scale[1], read ? 2.5f : 1.0f) << c.name;
        EXPECT_EQ(solver.calibration.basePose.translation[2], read ? 3.0f : 0.0f) << c.name;
        EXPECT_TRUE(solver.calibration.worldPose.isIdentity()) << c.name;
    }
}

} // namespace
