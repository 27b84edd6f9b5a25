#pragma once

#include "driver/run/run_loop.h"

// The driver's start-up after the option pass: the controller socket, the frame input, the
// tracker and problem parameters, the cameras and calibration, the output files, the
// backups, and the index maps handed to runTracking. Its checks of the command line and
// the input selection print their message and exit with status 1; every other failure ends
// the run through Terminate. In controller mode the controller is accepted after the output
// pipe check and the output goes to its connection (-lumosocket), to the -lumopipe FIFO (only
// a FIFO of this user, never through a link), or to /tmp/lumopipe made as a FIFO and removed
// when the run ends while it is still the FIFO made; either pipe is opened non-blocking once
// its reader is there. With -p the problems come from a project; -mkprj and -updateprj write
// one (driver/startup/project_step.h). Branches that are not built yet end through Terminate
// with "... not supported yet.": live acquisition hosts and server mode.

// Runs the start-up on the settings of the run and hands over to runTracking; never returns.
[[noreturn]] void startRun();

// --- Steps ---

// The start-up's values that are not settings of the option pass.
struct StartupState
{
    VtStr calibrationPath;     // CAMERA_CALIBRATION; null: none
    VtStr occlusionMapPath;    // from a project; null: none
    TrackingParameters trackingParameters;
    VisibilityThresholds visibility;
    VtNullable<float> impulse;
    int markerCount = 0;       // of the problem parameters
    int sysVarCount = 0;
    VtDArray<int> markerMap;   // run index -> 1-based external id
    VtDArray<int> sysVarMap;
    VtNullable<int> projectMarkerCount;  // the two map counts of a project
    VtNullable<int> projectSysVarCount;
    VtStr rawDataPath;         // the texts that -p and -mkprj point the settings at
    VtStr globIdMapPath;
    VtStr outputGlobIdPath;
};

// What the problems need of the inputs (getProblemInputNeeds with the run's optical switch),
// written into the frame input state; noTracking goes in and may come out set. Run at
// start-up and again by the parameter re-read.
void applyProblemInputNeeds(const VtDArray<Problem>& problems, bool& noTracking);

// Builds the inverse of a 1-based map with size entries: -1 everywhere but
// inverse[map[i] - 1] = i (ids outside 1..size are left out).
VtDArray<int> inverseMap(const VtDArray<int>& map, int size);
// The inactive flags in run order: flag[j] = inactive[map[j] - 1] for a positive id; a run
// index beyond the map prints "number is <j>, but the max number is <map count - 1>" and
// keeps 0. inactive has kMaxMarkerIds entries.
VtDArray<int> inactiveFlagsInRunOrder(const int inactive[], const VtDArray<int>& map,
                                      int markerCount);
