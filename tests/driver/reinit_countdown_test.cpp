#include "driver/reinit_countdown.h"

#include "tracking/tracking_services.h"

#include <gtest/gtest.h>

namespace {

TEST(ReinitCountdownTest, TrackingSeesTheCountdownOnceTheDriverInstallsIt)
{
    setReinitCountdown(20);
    EXPECT_DEATH(trackingReinitCountdownActive("createCostMatrices2"),
                 "^Missing tracking service: reinitCountdownActive\\.\n$");

    installTrackingServices();
    EXPECT_TRUE(trackingReinitCountdownActive("createCostMatrices2"));
    EXPECT_TRUE(reinitCountdownActive(nullptr)) << "the step name is not used";
    setReinitCountdown(0);
    EXPECT_FALSE(trackingReinitCountdownActive("Normality"));
    EXPECT_EQ(reinitCountdown(), 0);
    trackingServices() = TrackingServices();
}

}  // namespace
