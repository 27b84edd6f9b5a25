/*
 * Turns a synthetic subject into a directory of capture files: definitions, calibration, imaged
 * frames with their truth, parameters, reference markers, graphic model and project. Each step
 * returns an error text, empty on success, and the next step runs only while that text is empty,
 * so the first failure is the one reported. The product's writers report through the process-wide
 * default status instead; the steps that use them clear it first and turn what it then holds into
 * such a text. Motion timing, marker rounding and the raising of tolerances are functions of their
 * own, with which a caller can recompute what the files hold.
 */
#include "tests/support/subject_capture.h"

#include "analysis/graphic_model_from_definitions.h"
#include "model/graphic_model.h"
#include "problem/body_definition_file.h"
#include "problem/limits_file.h"
#include "problem/problem_definition_file.h"
#include "project/project.h"
#include "project/search_parameters.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cstdio>

namespace test_support {

namespace {

// The messages a product writer left on the default status, as one text; empty when none.
std::string writerMessages(const char* what, const std::string& path)
{
    // The messages' own texts are dropped: the caller learns what was being written and where, and
    // the status is left empty for the next step.
    if (!VtDefaultStatus.hasMessages()) return std::string();
    VtDefaultStatus.clear();
    return std::string("Cannot write ") + what + " " + path;
}

std::string writeDefinitions(const SyntheticSubject& subject, const std::string& directory)
{
    const auto path = [&](const char* name) { return directory + "/" + name; };
    // The status is shared by the whole process, so a message left by earlier code would otherwise
    // be blamed on the first writer here.
    VtDefaultStatus.clear();
    writeProblemDefinition(subject.definition, path(kSubjectProblemDefinitionFile).c_str());
    std::string result = writerMessages("problem definition", path(kSubjectProblemDefinitionFile));
    if (!result.empty()) return result;
    writeBodyDefinition(subject.bodyDefinition, path(kSubjectBodyDefinitionFile).c_str(), &subject.definition);
    result = writerMessages("body definition", path(kSubjectBodyDefinitionFile));
    if (!result.empty()) return result;
    writeLimitsFile(subject.limits, path(kSubjectLimitsFile).c_str());
    result = writerMessages("limits", path(kSubjectLimitsFile));
    if (!result.empty()) return result;
    if (!writeSearchParametersFile(capturedSearchParameters(subject.searchParameters),
                                   path(kSubjectSearchParametersFile).c_str())) {
        return writerMessages("search parameters", path(kSubjectSearchParametersFile));
    }
    return std::string();
}

// A capture file named from the working directory (a leading "./"), which a run of the
// capture is started in.
VtStr fromWorkingDirectory(const char* name) { return VtStr((std::string("./") + name).c_str()); }

// The graphic model of the subject's skeleton: its bodies at their base positions.
std::string writeGraphicModel(const SyntheticSubject& subject, const std::string& path)
{
    VtDefaultStatus.clear();
    VaGraphicModel model;
    buildGraphicModelFromDefinitions(model, subject.definition, subject.bodyDefinition);
    // Checked before the file is written, so a skeleton that could not be built is reported and
    // leaves no model file behind.
    if (VtDefaultStatus.hasMessages()) return writerMessages("graphic model", path);
    model.writeV1File(path.c_str());
    return writerMessages("graphic model", path);
}

// The project of the capture: the subject's definitions, the calibration and the graphic
// model. The input is given on the command line.
std::string writeProject(const std::string& path)
{
    VtDefaultStatus.clear();
    VhProject project;
    // save() takes no path, so the file name has to be set before it is called.
    project.setFileName(path.c_str());
    project.setProblemDefinitionFile(fromWorkingDirectory(kSubjectProblemDefinitionFile));
    project.setCalibrationFile(fromWorkingDirectory(kSampleCalibrationFile));
    project.setBodyDefinitionFile(fromWorkingDirectory(kSubjectBodyDefinitionFile));
    project.setLimitsFile(fromWorkingDirectory(kSubjectLimitsFile));
    project.setSearchParametersFile(fromWorkingDirectory(kSubjectSearchParametersFile));
    project.setGraphicsModelFile(fromWorkingDirectory(kSubjectGraphicModelFile));
    if (!project.save()) return writerMessages("project", path);
    return std::string();
}

std::string problemParamsText(const SyntheticSubject& subject)
{
    // The leading std::string turns the whole chain into string concatenation; the file name
    // constants are plain char pointers, which cannot be added to literals.
    return std::string("PROBLEM_TYPE: analyze\n") +
           "PROBDEF_FILE: ./" + kSubjectProblemDefinitionFile + "\n" +
           "BODYDEF_FILE: ./" + kSubjectBodyDefinitionFile + "\n" +
           "LIMITS_FILE: ./" + kSubjectLimitsFile + "\n" +
           "SEARCH_PARAMS_FILE: ./" + kSubjectSearchParametersFile + "\n" +
           "MARKER_COUNT: " + std::to_string(subject.markerCount()) + "\n" +
           "ANALYSIS_MODEL:\n";
}

// The true values and marker positions of one frame, at full double precision.
void writeTruthFrame(std::FILE* truth, int frameNumber, const std::vector<double>& values,
                     const std::vector<std::array<double, 3>>& positions)
{
    // 17 significant digits are enough for a double to read back as the same double, so a reader
    // of the truth may compare with == instead of a tolerance.
    std::fprintf(truth, "frame %d\n", frameNumber);
    for (std::size_t v = 0; v < values.size(); ++v) {
        std::fprintf(truth, v == 0 ? "%.17g" : " %.17g", values[v]);
    }
    std::fputc('\n', truth);
    for (const std::array<double, 3>& p : positions) std::fprintf(truth, "%.17g %.17g %.17g\n", p[0], p[1], p[2]);
}

} // namespace

SampleCaptureOptions subjectCaptureOptions(int subjectCount)
{
    SampleCaptureOptions options;
    options.rig.cameraCount = 8;
    // Taken from a humanoid subject of the same count, so the rig agrees with the marker check in
    // writeSubjectCapture. The settings here shape the generated files, whose hashes the capture
    // test pins.
    options.rig.markerCount = SyntheticSubject::humanoid(subjectCount).markerCount();
    options.rig.seed = 53;
    options.rig.cameraRadius = 4000.0f;
    options.rig.cameraHeight = 1000.0f;
    options.rig.pixelNoise = 0.2f;
    options.rig.dropoutRate = 0.02f;
    options.rig.spuriousGlobs = 1;
    options.frameCount = 240;
    options.calibrationError = 5.0f;
    return options;
}

std::vector<std::string> subjectCaptureFiles()
{
    // The capture test matches its table of hashes to this list index by index, so a new file has
    // to go into both at the same place.
    return {kSubjectProblemDefinitionFile, kSubjectBodyDefinitionFile, kSubjectLimitsFile,
            kSubjectSearchParametersFile,  kSampleCalibrationFile,     kSampleGlobsFile,
            kSubjectTruthFile,             kSampleTrackerParamsFile,   kSampleProblemParamsFile,
            kSampleReferenceFile,          kSubjectGraphicModelFile,   kSubjectProjectFile};
}

double subjectMotionTime(const SubjectMotionStart& start, int frameIndex)
{
    // The time is the sum of a speed that climbs evenly from 0 to 1 over the ramp. With 20 still
    // and 30 ramp frames, index 35 has moving = 15 and gives 225 / 60 = 3.75. At index 50 both
    // formulas give 15 (900 / 60 and 30 - 15), so they join without a jump. The max holds the time
    // at 0 while the subject stands.
    const double moving = std::max(0, frameIndex - start.stillFrames);
    // With rampFrames 0 this branch is taken for each index, as moving is at least 0, so the
    // division below never sees a zero ramp.
    if (moving >= start.rampFrames) return moving - 0.5 * start.rampFrames;
    return moving * moving / (2.0 * start.rampFrames);
}

VhSearchParameters capturedSearchParameters(const VhSearchParameters& parameters)
{
    constexpr float kSmallestKeptTolerance = 1e-6f;  // the file's last decimal
    VhSearchParameters kept = parameters;
    // Only the two tolerances are raised, the other parameters pass through as they are: 1e-8
    // becomes 1e-6, while 1e-3 stays.
    kept.stepTolerance = std::max(kept.stepTolerance, kSmallestKeptTolerance);
    kept.gradientTolerance = std::max(kept.gradientTolerance, kSmallestKeptTolerance);
    return kept;
}

void markerPoints(const std::vector<std::array<double, 3>>& positions, VtDArray<Point>& points)
{
    // The rig's input and the reference markers both go through this function, so the two are
    // rounded to float in the same way.
    points.resize(static_cast<int>(positions.size()));
    for (int m = 0; m < points.count(); ++m) {
        const std::array<double, 3>& p = positions[static_cast<std::size_t>(m)];
        points[m].set(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    }
}

std::string writeSubjectCapture(const SampleCaptureOptions& options, const SyntheticSubject& subject,
                                const std::string& directory, const SubjectMotionStart& start)
{
    // Checked before anything is written, so a mismatch leaves the directory untouched.
    if (options.rig.markerCount != subject.markerCount()) {
        return "The rig images " + std::to_string(options.rig.markerCount) + " markers, the subject has " +
               std::to_string(subject.markerCount());
    }
    // Directories come first, since the later steps open files inside them.
    std::string result = makeCaptureDirectories(directory, {"params", "reference"});
    if (result.empty()) result = writeDefinitions(subject, directory);
    if (!result.empty()) return result;
    const auto path = [&](const char* name) { return directory + "/" + name; };

    const SyntheticRig rig(options.rig);
    result = writeRigCalibration(rig, path(kSampleCalibrationFile));
    if (result.empty()) {
        result = writeCaptureFrames(options, rig.cameraCount(), path(kSampleGlobsFile), path(kSubjectTruthFile),
                                    [&](int f, SyntheticFrame& frame, std::FILE* truth) {
                                        // One set of positions serves both outputs: rounded to
                                        // floats for the rig to image, in full precision for the
                                        // truth file. The frame index f counts from 0 and the
                                        // truth's frame numbers from 1, hence f + 1 below.
                                        const std::vector<double> values =
                                            subject.truthAtTime(subjectMotionTime(start, f));
                                        const std::vector<std::array<double, 3>> positions =
                                            subject.markerPositions(values);
                                        markerPoints(positions, frame.truePoints);
                                        rig.image(f, frame);
                                        writeTruthFrame(truth, f + 1, values, positions);
                                    });
    }
    if (result.empty()) {
        // The model's name is spelled out here and has to stay equal to kSubjectGraphicModelFile,
        // the name the model is written under further down.
        result = writeCaptureText(path(kSampleTrackerParamsFile),
                                  captureTrackerParamsText(options.calibrationError, "analyze", "./subject.mdl", -1000.0f));
    }
    if (result.empty()) result = writeCaptureText(path(kSampleProblemParamsFile), problemParamsText(subject));
    if (result.empty()) {
        VtDArray<Point> reference;
        // The pose at motion time 0, which is also the pose the subject holds through its still
        // frames.
        markerPoints(subject.markerPositions(subject.truthAt(0)), reference);
        result = writeCaptureText(path(kSampleReferenceFile), pointListText(reference));
    }
    if (result.empty()) result = writeGraphicModel(subject, path(kSubjectGraphicModelFile));
    if (result.empty()) result = writeProject(path(kSubjectProjectFile));
    return result;
}

} // namespace test_support
