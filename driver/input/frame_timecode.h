#pragma once

#include "driver/shell/command_line.h"

// Hours 0..23, minutes and seconds 0..59 and frames 0..156 (the largest parts of a timecode
// without a rate): only such a timecode is written to files.
inline bool isWritableTimecode(const FrameTimecode& t)
{
    return t.hours >= 0 && t.hours <= 23 && t.minutes >= 0 && t.minutes <= 59 && t.seconds >= 0 &&
           t.seconds <= 59 && t.frames >= 0 && t.frames <= 156;
}
