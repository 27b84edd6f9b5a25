#pragma once

// The shutdown steps of the run's resources: each resource registers its release with
// Terminate when it is opened (once, however often it is reopened), with what the release
// needs (its name for the error line, the controller's flags, the drift record), so
// Terminate itself reads nothing of the run. Main thread only.

struct RunOutputs;
struct RunState;
struct VhCalibrationDrift;

// What the releases were registered with, kept for the shutdown (the step arguments point
// here, so Terminate needs no allocation).
struct RunReleases
{
    const char* markerLossFileName = nullptr;  // for "Error writing <name>: ..."
    const char* outputMapName = nullptr;
    const char* motionFileName = nullptr;
    bool controllerMode = false;
    bool resultsOnControllerSocket = false;
    VhCalibrationDrift* drift = nullptr;       // saved at the end; null once saved
    unsigned registered = 0;  // one bit per release below
};

// What the steps over the run state were registered with.
struct RunStateReleases
{
    int statisticsTrackingSkip = 1;
    unsigned registered = 0;
};

// The audio recorder of the run (run.audioRecorder, not owned): stopped first, while the
// recording is active.
void addAudioRecorderRelease(RunState& run);
// The drift record: its outputs saved (saveDriftData with the calibration in use and the
// driver's drift output settings) before the files are closed.
void addDriftDataRelease(RunOutputs& outputs, VhCalibrationDrift& drift);
// The marker loss file (-vismap): closed before the recordings; a close that fails prints
// "Error writing <name>: <system text>" and makes the exit status 1.
void addMarkerLossFileRelease(RunOutputs& outputs, const char* name);
// The backups (-b) and the raw data of a new project: closed after the marker loss file.
void addRecordingsRelease(RunOutputs& outputs);
// The output pipe and the controller: the message to the controller (type 7) where it takes
// it, the output pipe closed, the shutdown message (type 17, with results on the socket), the
// drain and the close of the controller.
void addControllerRelease(RunOutputs& outputs, bool controllerMode, bool resultsOnControllerSocket);
// The controller's listen socket: "Closing listen socket".
void addListenSocketRelease(RunOutputs& outputs);
// The value channel: "Terminating data connection".
void addValueChannelRelease(RunOutputs& outputs);
// The run statistics, printed when the error stream is a terminal: the frames processed are
// the frame counter times trackingSkip. A later call keeps the step and takes the new skip.
void addRunStatisticsStep(RunState& run, int trackingSkip);
// The output map (-output_map) and the motion file (-w, with its rate trailer): closed last,
// a failed close as for the marker loss file.
void addOutputMapRelease(RunOutputs& outputs, const char* name);
void addMotionFileRelease(RunOutputs& outputs, const char* name);
