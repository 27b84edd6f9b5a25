#pragma once

// The shipped recording: a tracker directory that `mokar` can track offline, written from a
// fixed seed by the synthetic rig. It holds the camera calibration, a glob data file, the
// tracker parameters, one marker problem with its reference markers, and the truth: the
// true marker number of every glob (0 = spurious) in the output map's layout, so a run's
// output map can be compared with it line by line.

#include "tests/support/synthetic_rig.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct SampleCaptureOptions
{
    SyntheticRigOptions rig;
    int frameCount = 300;
    float calibrationError = 2.0f;  // CALIBRATION_ERROR, in the rig's length units
    // Timecode of the first frame; frames count on at timecodeRate frames per second.
    int startHours = 10;
    int timecodeRate = 60;
};

// The options of the recording under samples/capture/: 6 cameras, 40 markers of one moving
// subject, 300 frames, 0.2 pixel noise, 3 % dropouts, 2 spurious globs per camera and frame,
// CALIBRATION_ERROR 5.
SampleCaptureOptions shippedCaptureOptions();

// File names inside the recording's directory, as the tracker directory layout wants them.
constexpr const char* kSampleCalibrationFile = "cameras.cal";
constexpr const char* kSampleGlobsFile = "capture.glb";
constexpr const char* kSampleTrackerParamsFile = "mokar_params.dat";
constexpr const char* kSampleProblemName = "p1";
constexpr const char* kSampleProblemParamsFile = "params/p1";
constexpr const char* kSampleReferenceFile = "reference/p1";
constexpr const char* kSampleTruthFile = "truth.gid";

// Every file the generator writes, relative to the directory, in writing order.
std::vector<std::string> sampleCaptureFiles();

// Writes the recording into directory (created when missing; files replaced). Returns an
// empty text on success, else what failed.
std::string writeSampleCapture(const SampleCaptureOptions& options, const std::string& directory);

// --- Steps ---
// Shared with the other capture generators; each returns an empty text or what failed.

// Creates directory and its subdirectories.
std::string makeCaptureDirectories(const std::string& directory, const std::vector<std::string>& subdirectories);
// The rig's camera calibration file.
std::string writeRigCalibration(const SyntheticRig& rig, const std::string& path);
std::string writeCaptureText(const std::string& path, const std::string& text);
// The tracker parameters of a capture whose one problem, of problemType, reads no model:
// CALIBRATION_ERROR, the calibration file, GRAPHICMODEL, PROBLEM_NAME and FLOOR_Y.
std::string captureTrackerParamsText(float calibrationError, const char* problemType, const char* graphicModel,
                                     float floorY);
// Fills one frame (imaged by the rig) and writes its truth on the open truth file.
using CaptureFrameFunction = std::function<void(int frameIndex, SyntheticFrame& frame, std::FILE* truth)>;
// The glob data file (short form, a timecode per frame from the options) of the frames
// that frameAt gives, and the truth file that it writes.
std::string writeCaptureFrames(const SampleCaptureOptions& options, int cameraCount, const std::string& globsPath,
                               const std::string& truthPath, const CaptureFrameFunction& frameAt);

} // namespace test_support
