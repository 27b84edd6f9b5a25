#include "driver/reinit_countdown.h"

#include "tracking/tracking_services.h"

#include <gtest/gtest.h>

namespace {

TEST(ReinitCountdownTest, TrackingSeesTheCountdownOnceTheDriverInstallsIt)
{
    setReinitCountdown(20);
    EXPECT_FALSE(trackingReinitCountdownActive("createCostMatrices2"))
        << "not installed: never active";

    installTrackingServices();
    EXPECT_TRUE(trackingReinitCountdownActive("createCostMatrices2"));
    EXPECT_TRUE(reinitCountdownActive(nullptr)) << "the step name is not used";
    setReinitCountdown(0);
    EXPECT_FALSE(trackingReinitCountdownActive("Normality"));
    EXPECT_EQ(reinitCountdown(), 0);
    trackingServices() = TrackingServices();
}

}  // namespace
