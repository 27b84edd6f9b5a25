#pragma once

// Per-frame values for tests that call the tracking steps directly.

#include "tracking/frame_context.h"

namespace test_support {

// A frame context of a settled run: no countdown running, frame 0, the reasonable cost of a
// frame without seeding (20) with the search margin the default prediction statistics give
// for it, no measured frame rate. It holds its own countdowns.
struct TestFrameContext : TrackingFrameContext
{
    ReinitCountdowns ownCountdowns;

    TestFrameContext()
    {
        reasonableCost = 20.0f;
        searchMargin = 13.76953f;
        countdowns = &ownCountdowns;
    }
    TestFrameContext(const TestFrameContext& other) : TrackingFrameContext(other),
                                                      ownCountdowns(other.ownCountdowns)
    {
        countdowns = &ownCountdowns;
    }
    TestFrameContext& operator=(const TestFrameContext& other)
    {
        TrackingFrameContext::operator=(other);
        ownCountdowns = other.ownCountdowns;
        countdowns = &ownCountdowns;
        return *this;
    }
};

} // namespace test_support
