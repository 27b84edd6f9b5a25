/*
 * Writes a synthetic recording to disk: calibration, globs per frame, the true marker of each
 * glob, the two parameter files and a reference point list. A single rig, built from the options,
 * supplies all the camera and marker data, so the files agree with one another. The helpers report
 * through their return value, an empty string for success and otherwise a message with the path.
 * writeSampleCapture makes the directories first and then runs its steps in turn, stopping at the
 * first message; files written before a failure stay on disk.
 */
#include "tests/support/sample_capture.h"

#include "calibration/calibration_file.h"
#include "capture/glob_data_file.h"
#include "driver/output/result_files.h"
#include "toolkit/status.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace test_support {

namespace {

// Closes a file left open by an early return, such as the globs file when the truth file cannot be
// created. unique_ptr does not call it for a null pointer, so a failed fopen is harmless here.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string failed(const std::string& what, const std::string& path)
{
    return what + " " + path;
}

// Closes the file and reports a write error seen on it.
std::string closeChecked(File& file, const std::string& path)
{
    // The error flag has to be read before fclose, which ends the stream. fclose itself can still
    // fail, as it writes out what is buffered, so both results count. release() keeps FileCloser
    // from closing the file a second time.
    const bool bad = std::ferror(file.get()) != 0;
    const bool closed = std::fclose(file.release()) == 0;
    return bad || !closed ? failed("Cannot write", path) : std::string();
}

// Splits a frame index from 0 into a timecode; the rate must not be 0. At 30 frames a second,
// index 3725 is 124 seconds and 5 frames, so 2 minutes, 4 seconds, frame 5 past the start hour.
// Hours wrap from 23 to 0.
VtTimecode frameTimecode(const SampleCaptureOptions& options, int frameIndex)
{
    const int rate = options.timecodeRate;
    VtTimecode t;
    t.frames = frameIndex % rate;
    const int seconds = frameIndex / rate;
    t.seconds = seconds % 60;
    t.minutes = (seconds / 60) % 60;
    t.hours = (options.startHours + seconds / 3600) % 24;
    return t;
}

// EXTRA_MARKERS counts the markers beyond the first: a rig of 40 gives 39.
std::string problemParamsText(const SyntheticRig& rig)
{
    return "PROBLEM_TYPE: marker\n"
           "EXTRA_MARKERS: " + std::to_string(rig.markerCount() - 1) + "\n" +
           "ANALYSIS_MODEL:\n";
}

} // namespace

std::string captureTrackerParamsText(float calibrationError, const char* problemType, const char* graphicModel,
                                     float floorY)
{
    char tolerance[64];
    std::snprintf(tolerance, sizeof tolerance, "%g", calibrationError);
    char floor[64];
    std::snprintf(floor, sizeof floor, "%g", floorY);
    return std::string("CALIBRATION_ERROR: ") + tolerance + "\n" +
           "CAMERA_CALIBRATION: " + kSampleCalibrationFile + "\n" +
           "# The " + problemType + " problem reads no model (its ANALYSIS_MODEL is empty).\n" +
           "GRAPHICMODEL: " + graphicModel + "\n" +
           "PROBLEM_NAME: " + kSampleProblemName + "\n" +
           "# The floor lies below every marker of the recording.\n"
           "FLOOR_Y: " + floor + "\n";
}

std::string writeCaptureText(const std::string& path, const std::string& text)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) return failed("Cannot create", path);
    // The count written is not checked here because a failed write sets the stream's error flag,
    // which closeChecked reads.
    std::fwrite(text.data(), 1, text.size(), file.get());
    return closeChecked(file, path);
}

std::string writeRigCalibration(const SyntheticRig& rig, const std::string& path)
{
    VhCalibrationData data;
    data.setCameraCount(rig.cameraCount());
    for (int c = 0; c < rig.cameraCount(); ++c) data.setCameraFromSet(rig.calibration(), c);
    // This empties the status shared by the whole process, so earlier messages in it are lost to
    // the caller.
    VtDefaultStatus.clear();
    if (!data.write(path.c_str())) return failed("Cannot write calibration", path);
    return std::string();
}

std::string makeCaptureDirectories(const std::string& directory, const std::vector<std::string>& subdirectories)
{
    std::error_code error;
    // The error_code form does not throw, and a directory that already exists is no error, so a
    // capture can be written again over an old one.
    std::filesystem::create_directories(directory, error);
    if (error) return failed("Cannot create directory", directory);
    for (const std::string& sub : subdirectories) {
        std::filesystem::create_directories(std::filesystem::path(directory) / sub, error);
        if (error) return failed("Cannot create directory", directory + "/" + sub);
    }
    return std::string();
}

std::string writeCaptureFrames(const SampleCaptureOptions& options, int cameraCount, const std::string& globsPath,
                               const std::string& truthPath, const CaptureFrameFunction& frameAt)
{
    File globs(std::fopen(globsPath.c_str(), "wb"));
    if (!globs) return failed("Cannot create", globsPath);
    File truth(std::fopen(truthPath.c_str(), "wb"));
    if (!truth) return failed("Cannot create", truthPath);

    writeGlobDataFileHeader(globs.get(), cameraCount, 1);
    // One frame object is reused for the whole recording, so frameAt must replace its globs on
    // each call, or those of the frame before are written again.
    SyntheticFrame frame;
    for (int f = 0; f < options.frameCount; ++f) {
        // Must run before the globs are written, since it fills them; it also gets the truth file
        // to add its own record for the frame.
        frameAt(f, frame, truth.get());
        writeGlobDataFrame(globs.get(), frame.globs, cameraCount, true, true, frameTimecode(options, f));
    }
    // Both files are closed and checked even when the first fails; the globs file's message wins.
    std::string error = closeChecked(globs, globsPath);
    const std::string truthError = closeChecked(truth, truthPath);
    return error.empty() ? truthError : error;
}

// The seed is fixed along with the sizes, so changing a value here changes the shipped recording.
// make_sample_capture overrides only the camera and marker counts.
SampleCaptureOptions shippedCaptureOptions()
{
    SampleCaptureOptions options;
    options.rig.cameraCount = 6;
    options.rig.markerCount = 40;
    options.rig.seed = 26;
    options.rig.markerSpread = 500.0f;
    options.rig.markerAmplitude = 4.0f;
    options.rig.subjectAmplitude = 150.0f;
    options.rig.pixelNoise = 0.2f;
    options.rig.dropoutRate = 0.03f;
    options.rig.spuriousGlobs = 2;
    options.frameCount = 300;
    options.calibrationError = 5.0f;
    return options;
}

// Must name the same files that writeSampleCapture writes; a file added there belongs here too.
std::vector<std::string> sampleCaptureFiles()
{
    return {kSampleCalibrationFile, kSampleGlobsFile,         kSampleTruthFile,
            kSampleTrackerParamsFile, kSampleProblemParamsFile, kSampleReferenceFile};
}

std::string writeSampleCapture(const SampleCaptureOptions& options, const std::string& directory)
{
    // Opening a file for writing does not create its directory, so these come first.
    std::string result = makeCaptureDirectories(directory, {"params", "reference"});
    if (!result.empty()) return result;
    const auto path = [&](const char* name) { return directory + "/" + name; };

    const SyntheticRig rig(options.rig);
    result = writeRigCalibration(rig, path(kSampleCalibrationFile));
    if (result.empty()) {
        // Marker index m is output marker m + 1; spurious globs (-1) write 0.
        VtArray<int> markerNumbers(rig.markerCount());
        for (int m = 0; m < rig.markerCount(); ++m) markerNumbers[m] = m + 1;
        // One zero for each camera.
        const VtDArray<int> ignored(rig.cameraCount(), 0);
        const std::string truthPath = path(kSampleTruthFile);
        result = writeCaptureFrames(options, rig.cameraCount(), path(kSampleGlobsFile), truthPath,
                                    [&](int f, SyntheticFrame& frame, std::FILE* truth) {
                                        rig.generate(f, frame);
                                        // Frames are numbered from 1 in the truth file, while the
                                        // rig and the timecode count from 0.
                                        writeOutputMapFrame(markerNumbers, truth, frame.globs, f + 1,
                                                            ignored.data(), truthPath.c_str());
                                    });
    }
    if (result.empty()) {
        const SyntheticRigOptions& r = options.rig;
        // The sum of the marker spread and both amplitudes, plus a margin of 100, taken downwards.
        // The shipped options give -(500 + 4 + 150 + 100) = -754.
        const float floorY = -(r.markerSpread + r.markerAmplitude + r.subjectAmplitude + 100.0f);
        result = writeCaptureText(path(kSampleTrackerParamsFile),
                                  captureTrackerParamsText(options.calibrationError, "marker", "./markers.mdl", floorY));
    }
    if (result.empty()) result = writeCaptureText(path(kSampleProblemParamsFile), problemParamsText(rig));
    if (result.empty()) result = writeCaptureText(path(kSampleReferenceFile), referencePointListText(rig));
    return result;
}

} // namespace test_support
