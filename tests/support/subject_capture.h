#pragma once

// A capture of the synthetic humanoid (or of several side by side) for the analysis problems:
// a tracker directory that `mokar` can track and solve offline, written from a fixed seed.
// It holds the subject's problem definition, body definition, limits and search parameters,
// one analyze problem naming them, the camera calibration, a glob data file imaged by the
// synthetic rig's cameras, the reference markers (their positions in the first frame), the
// truth (per frame the true variable values and marker positions), the subject's graphic
// model and a project naming the definitions, the calibration and the model, for `mokar -p`.

#include "tests/support/sample_capture.h"
#include "tests/support/synthetic_subject.h"

#include <array>
#include <string>
#include <vector>

namespace test_support {

// The options of the capture of subjectCount humanoids: 8 cameras 4 m out around the
// subject, its 50 markers per humanoid, 240 frames, 0.2 pixel noise, 2 % dropouts, 1
// spurious glob per camera and frame.
SampleCaptureOptions subjectCaptureOptions(int subjectCount = 1);

// How the subject starts moving. A tracking run seeds identification from the reference
// markers (the subject's first pose) over its first 20 frames, so the subject stands in that
// pose for stillFrames frames, as one does when a capture starts, then speeds up evenly over
// rampFrames frames to the full speed of its motion (hands and feet up to 29 mm a frame).
struct SubjectMotionStart
{
    int stillFrames = 20;
    int rampFrames = 30;
};

// File names inside the capture's directory. The tracker parameters, calibration, glob data
// and problem parameters use the recording's names.
constexpr const char* kSubjectProblemDefinitionFile = "subject.pdf";
constexpr const char* kSubjectBodyDefinitionFile = "subject.bdf";
constexpr const char* kSubjectLimitsFile = "subject.lim";
constexpr const char* kSubjectSearchParametersFile = "subject.sp";
constexpr const char* kSubjectTruthFile = "truth.txt";
constexpr const char* kSubjectGraphicModelFile = "subject.mdl";
constexpr const char* kSubjectProjectFile = "subject.prj";

// Every file the generator writes, relative to the directory, in writing order.
std::vector<std::string> subjectCaptureFiles();

// Writes the capture of subject (its marker count must be the rig's) into directory
// (created when missing; files replaced); the project's writer needs the toolkit's file
// checks (its services filled). Returns an empty text on success, else what
// failed. The truth file holds, per frame, a line "frame <number>" (from 1), a line of the
// variable values by id and one "x y z" line per marker by id. The project and the problem
// parameters name the files from the working directory ("./subject.pdf"), the directory a
// run of the capture is started in.
std::string writeSubjectCapture(const SampleCaptureOptions& options, const SyntheticSubject& subject,
                                const std::string& directory, const SubjectMotionStart& start = {});

// --- Steps ---

// The time of the subject's motion (the frame of SyntheticSubject::truthAtTime) at a
// capture's frame index: 0 while it stands still, then, u frames later, u^2 / (2 ramp)
// during the ramp and u - ramp / 2 after it.
double subjectMotionTime(const SubjectMotionStart& start, int frameIndex);

// The search parameters the capture's file holds: its six decimals would read the subject's
// tolerances back as 0 (no tolerance at all), so each tolerance is at least 1e-6.
VhSearchParameters capturedSearchParameters(const VhSearchParameters& parameters);

// The marker positions rounded to floats, as the rig images them.
void markerPoints(const std::vector<std::array<double, 3>>& positions, VtDArray<Point>& points);

} // namespace test_support
