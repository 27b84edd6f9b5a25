#pragma once

#include "motion/motion.h"
#include "toolkit/status.h"

// Gives every frame of the motion a master timecode that follows evenly from the timecode
// rate and the frame rate (0: the motion's "FRAME_RATE"), starting from the reference of
// frame 1 that the fewest existing timecodes disagree with, then spreads the fractions.
// With closeness >= 0 every frame must already have a master timecode within closeness
// timecode frames of its new one. Failures go to status and change no frame.
void restripeTimecode(VaMotion& motion, int closeness, VtStatus& status, float timecodeRate, float frameRate);
