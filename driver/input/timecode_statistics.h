#pragma once

#include "driver/shell/command_line.h"
#include "driver/run/rate_state.h"

#include <ostream>

// Frame and timecode-change counts of the frames read, for the rate estimates. The rate
// estimation reads the counts and sets them back to 0 (RateState::update); the previous
// timecode and the changed flag live for the whole process.
struct TimecodeStatistics
{
    std::ostream* debug = nullptr;  // "newFrame h,m,s,f" lines when set
    int previous[5] = {255, 255, 255, 255, 0};  // hours, minutes, seconds, frames, field: none
    RateEventCounts counts;

    // Counts one frame with timecode t: a change unless t equals the previous timecode or
    // the previous one is still none; the changed flag tells whether this frame changed it.
    void update(const FrameTimecode& t);
};
