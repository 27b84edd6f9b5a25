/*
 * Checks how one-based camera numbers turn into zero-based disabled flags, what is printed on the
 * way, and when the resulting list goes out through the params service. The fixture holds four
 * enabled cameras and points the service hook at a recorder that appends to g_sent, so a test can
 * read back what was sent. Both g_sent and the services outlive a single test, which is why SetUp
 * clears the one and TearDown resets the other to defaults.
 */
#include "params/disabled_cameras.h"

#include "params/client_monitoring.h"
#include "params/params_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::vector<int>> g_sent;

void recordSent(const VtDArray<int>& numbers)
{
    g_sent.emplace_back(numbers.begin(), numbers.end());
}

VtDArray<int> list(std::initializer_list<int> numbers)
{
    VtDArray<int> out;
    for (int n : numbers) out.append(n);
    return out;
}

std::vector<bool> flags(const VtDArray<bool>& disabled)
{
    return std::vector<bool>(disabled.begin(), disabled.end());
}

class DisabledCamerasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_sent.clear();
        paramsServices().sendTrackingDisabledCameras = &recordSent;
    }
    void TearDown() override { paramsServices() = ParamsServices(); }

    VtDArray<bool> disabled = VtDArray<bool>(4, false);
};

TEST_F(DisabledCamerasTest, ChangePrintsTheListAndTheNewStateAndReportsIt)
{
    // Camera 2 starts disabled but is missing from the new list, so its flag must end up false: a
    // change replaces the earlier state and does not add to it.
    disabled[1] = true;
    testing::internal::CaptureStderr();
    changeDisabledCameras(disabled, true, list({1, 3}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mokar: changeDisabledCameras([  1  3  ])\nchanged inactive cameras:\n 1 3\n");
    EXPECT_EQ(flags(disabled), (std::vector<bool>{true, false, true, false}));
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (std::vector<int>{1, 3}));
}

TEST_F(DisabledCamerasTest, WithoutMonitoringNothingIsSent)
{
    testing::internal::CaptureStderr();
    changeDisabledCameras(disabled, false, list({}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mokar: changeDisabledCameras([  ])\nchanged inactive cameras:\n\n");
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(DisabledCamerasTest, NumbersOutsideTheCamerasAreReportedAndSkipped)
{
    testing::internal::CaptureStderr();
    // Only 2 lies in 1..4 and sets index 1. Each bad number gets its own message in input order,
    // and none of them stops the loop.
    markDisabledCameras(disabled, list({5, 0, 2, -1}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Camera 5 was disabled, but there are only 4 cameras.\n"
              "Camera 0 was disabled, but there are only 4 cameras.\n"
              "Camera -1 was disabled, but there are only 4 cameras.\n");
    EXPECT_EQ(flags(disabled), (std::vector<bool>{false, true, false, false}));
}

TEST_F(DisabledCamerasTest, MonitoringWithoutTheClientServiceStops)
{
    paramsServices().sendTrackingDisabledCameras = nullptr;
    // EXPECT_DEATH runs the call in a child process, so this process goes on with the hook still
    // null for the call below.
    EXPECT_DEATH(reportDisabledCameras(true, disabled),
                 "Missing params service: sendTrackingDisabledCameras\\.");
    reportDisabledCameras(false, disabled);  // switch off: the service is not needed
}

TEST_F(DisabledCamerasTest, MonitorRequestsKeepValidEntriesAndReportAtOnce)
{
    ClientMonitoring monitoring(disabled, 10);
    testing::internal::CaptureStderr();
    // Both ends of 1..10 are valid: 1 and 10 stay, 0 and 11 are dropped and counted in one
    // message.
    monitoring.monitorMarkerGlobs(list({1, 10, 11, 0}));
    monitoring.monitorCameraGlobs(list({4, 5}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "monitorMarkerGlobs: dropped 2 marker ids outside 1..10\n"
                   "monitorCameraGlobs: dropped 1 camera numbers outside 1..4\n");
    EXPECT_EQ(std::vector<int>(monitoring.markerGlobs().begin(), monitoring.markerGlobs().end()),
              (std::vector<int>{1, 10}));
    EXPECT_EQ(std::vector<int>(monitoring.cameraGlobs().begin(), monitoring.cameraGlobs().end()),
              (std::vector<int>{4}));

    // Set after monitoring was constructed, yet camera 4 appears in the list sent below, so the
    // object must look at the fixture's array and not at a copy taken earlier.
    disabled[3] = true;
    monitoring.monitorCameraTrackingDisabled(true);
    EXPECT_TRUE(monitoring.cameraTrackingDisabled());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], (std::vector<int>{4}));
    // Switching off sends nothing, so the count stays at the one report from switching on.
    monitoring.monitorCameraTrackingDisabled(false);
    EXPECT_EQ(g_sent.size(), 1u);
}

} // namespace
