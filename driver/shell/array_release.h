#pragma once

#include "capture/stream_timing.h"
#include "driver/input/frame_input_state.h"
#include "params/problem.h"

// Release functions of the driver's plain heap arrays (a malloc'ed block and its count).
// Each does nothing for a null block; otherwise it destroys the elements in index order,
// frees the block and sets the pointer to null and the count to 0. freeStringArray (VtStr
// blocks) lives in the toolkit.

// Each descriptor's name is released.
void freeStreamDescriptorArray(VhStreamTimingDataNamespace::StreamDescriptor*& block, int& count);
// Each problem is destroyed (its owned analysis and remote parts with it).
void freeProblemArray(Problem*& block, int& count);
// Each source's name is released and its IMU server client closed, socket included.
void freeIMUSources(IMUSource*& block, int& count);
