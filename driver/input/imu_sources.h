#pragma once

#include "driver/input/frame_input_state.h"

// The IMU inputs of a run: the live IMU sources (one per IMU of every problem) and the
// replay of an IMU data file paced by the stream timing file. Main thread only.

// A time on the stream file's clock, in seconds; none by default.
struct StreamTime
{
    double time = 0.0;
    bool none = true;
};

// Sizes the sources to the problems' IMUs and names them; connects each to its IMU's host
// unless an IMU data file is replayed ("Couldn't connect to IMU server." ends the run). With
// USE_OPTICAL 0 the first IMU with a fixed world position and orientation becomes the clock.
// Sources with a globs file but no IMU data file end the run ("No IMU input file."), and so
// does USE_OPTICAL 0 without a clock (requireTimingSource). Opens the IMU backup when a
// source was connected and its name is set.
void setupIMUSources();
// Sends the start command to every source whose socket is open.
void startIMUSources();
// Releases every source's name and client and empties the array.
void freeIMUSources(VtDArray<IMUSource>& sources);

// Replays the stream file over its IMU entries up to limit (+ 1 ms; none: up to the next
// marker entry), dispatching every sample; a clock IMU's sample sets the frame timecode and
// out, and ends the call. The end of the stream or IMU data ends the run normally; a sample
// that does not match its entry ends it with "Wrong IMU frame number." / "Wrong IMU source
// id.".
void readStreamFrame(const StreamTime& limit, StreamTime& out);

// readFrame's IMU input with live sources: reads the waiting packets of every source (the clock
// source blocks for its first), records, logs and dispatches each one.
void readLiveIMUFrames();
