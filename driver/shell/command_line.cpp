/*
 * Turns argv into a settings record in one left-to-right pass. The loop hands each argument to a
 * chain of comparisons, and an option that takes values pulls them through a shared index, so the
 * loop resumes after the last one consumed. Later options overwrite earlier ones where they share
 * a field, while camera and marker flags can build up. File names are stored as pointers into
 * argv, which must outlive the settings. Refused numbers end the process on the spot, but an
 * unusable frame id list travels back to the caller as a result.
 */
#include "driver/shell/command_line.h"

#include "driver/shell/error_reports.h"
#include "driver/shell/release_info.h"
#include "driver/shell/terminate.h"
#include "toolkit/finite_float.h"
#include "toolkit/status.h"
#include "toolkit/timecode.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Prints the message (or "Invalid value for <option>") and ends the process with status 1.
[[noreturn]] void refuseValue(const char* option, const char* message)
{
    if (message)
        std::fputs(message, stderr);
    else
        std::fprintf(stderr, "Invalid value for %s\n", option);
    std::exit(1);
}

// Accepts text only when strtol consumes it to the end, so 12x is refused; value stays untouched
// on failure.
bool parseWholeInt(const char* text, int& value)
{
    // strtol need not report an error for empty text, and end would already point at the
    // terminator, so 0 would pass.
    if (*text == '\0') return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // long can be wider than int, so 3000000000 may parse without ERANGE and still needs the range
    // test.
    if (errno == ERANGE || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parseWholeFloat(const char* text, float& value)
{
    if (*text == '\0') return false;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (*end != '\0') return false;
    // strtod also takes inf and nan and yields a double, so well-formed text is not yet known to
    // be usable as a float.
    const std::optional<float> narrowed = VtFiniteFloat(parsed);
    if (!narrowed) return false;
    value = *narrowed;
    return true;
}

// The option pass over one command line; index walks argv.
class OptionPass
{
public:
    OptionPass(MokarSettings& settings, int argc, char** argv)
        : s(settings), m_argc(argc), m_argv(argv) {}

    OptionPassEnd run();

private:
    const char* value() { return nextOptionValue(m_option, m_index, m_argc, m_argv); }

    // A whole number in [low, high]; else message (or the generic text) and exit status 1.
    int intValue(int low, int high = INT_MAX, const char* message = nullptr)
    {
        int number = 0;
        if (!parseWholeInt(value(), number) || number < low || number > high)
            refuseValue(m_option, message);
        return number;
    }
    // A finite number; refused (with message or the generic text) when accept says no.
    template <typename Accept>
    float floatValue(Accept accept, const char* message = nullptr)
    {
        float number = 0.0f;
        if (!parseWholeFloat(value(), number) || !accept(number)) refuseValue(m_option, message);
        return number;
    }
    float anyFloat() { return floatValue([](float) { return true; }); }

    void markerList(const char* name, int* flags)
    {
        // The parser has already written its message, so Terminate gets none.
        if (!parseMarkerList(name, value(), flags, stderr)) Terminate(nullptr);
    }
    void frameList(const char* name, FrameList& list)
    {
        parseFrameList(name, list, value());
        printFrameLists(stderr, s.rerefFrames, s.reinitFrames);
    }
    void timecode();
    // False for an argument that is no option.
    bool option(OptionPassEnd& end);

    MokarSettings& s;
    int m_argc;
    char** m_argv;
    int m_index = 0;
    const char* m_option = nullptr;
};

void OptionPass::timecode()
{
    VtTimecode parsed;
    VtParseTimecode(value(), parsed, true);
    // The parser reports failure through the default status; only the first message is examined,
    // but the whole status becomes the text.
    const VtStatus::Message* newest = VtDefaultStatus.first();
    if (newest && newest->isError()) {
        std::ostringstream text;
        printStatus(text, VtDefaultStatus);
        // The named string keeps the text alive while Terminate uses it; text.str() alone returns
        // a temporary.
        const std::string message = text.str();
        Terminate(message.c_str());
    }
    s.frameTimecode = FrameTimecode{parsed.hours, parsed.minutes, parsed.seconds, parsed.frames, 0};
}

// Returns true when m_option was recognised, with its values already consumed; the pass can still
// stop then if end was changed. Some values are converted on the way in: -start 10 stores 9 frames
// to skip, and -tskip 2 stores a step of 3.
bool OptionPass::option(OptionPassEnd& end)
{
    const auto is = [this](const char* name) { return std::strcmp(m_option, name) == 0; };
    const auto nonNegative = [](float v) { return v >= 0.0f; };

    if (is("-b")) {
        s.backupGlobDataFile = "glob_data.dat";
        s.backupAudioFile = "audio_data.wav";
        s.backupGlobIdFile = "id_data.dat";
        s.backupImuFile = "imu_data.dat";
        s.backupStreamFile = "stream_data.dat";
    } else if (is("-n")) s.noTracking = 1;
    else if (is("-6")) s.acquisitionRate = 60;
    else if (is("-r")) s.controllerMode = 1;
    else if (is("-port")) s.controllerPort = intValue(1, 65535);
    else if (is("-lumopipe")) s.outputPipePath = value();
    else if (is("-lumosocket")) s.resultsOnControllerSocket = true;
    else if (is("-g")) s.paceToAcquisitionRate = 1;
    else if (is("-data_pending")) s.dataPendingFile = value();
    else if (is("-delay")) s.frameDelayMs = intValue(0);
    else if (is("-server")) s.serverMode = 1;
    else if (is("-m")) s.sendMarkers = 1;
    else if (is("-j")) s.sendJoints = 1;
    else if (is("-updateprj")) s.projectToUpdate = value();
    else if (is("-mkprj")) s.projectToCreate = value();
    else if (is("-p")) s.projectToRead = value();
    else if (is("-input_imu")) s.imuDataFile = value();
    else if (is("-input_str")) s.streamTimingFile = value();
    else if (is("-i")) s.framesToSkip = intValue(0);
    else if (is("-w")) s.motionFile = value();
    else if (is("-vismap")) s.markerLossFile = value();
    else if (is("-reref")) frameList("reref", s.rerefFrames);
    else if (is("-reload_rtparams")) {
        // File first, then frame: each value() call moves the index, so the order of these
        // statements is the order on the command line.
        s.paramReloadFile = value();
        s.paramReloadFrame = intValue(0);
    } else if (is("-reinit")) frameList("reinit", s.reinitFrames);
    else if (is("-start")) s.framesToSkip = intValue(1) - 1;
    else if (is("-feedback")) s.feedback = 1;
    else if (is("-exit")) s.exitFrame = intValue(0);
    else if (is("-slowsend")) s.compactGlobs = 0;
    else if (is("-start_id")) s.startId = intValue(1, INT_MAX, "Invalid start id\n");
    else if (is("-reverse_ids")) s.reverseIds = 1;
    else if (is("-rawdata")) s.rawDataFile = value();
    else if (is("-frame_skip")) s.frameSkip = intValue(0, INT_MAX, "Invalid -frame_skip\n");
    else if (is("-input_map")) s.globIdMapFile = value();
    else if (is("-motion_est")) {
        s.motionEstimateFile = value();
        const char* list = value();
        s.motionEstimateFrameIds = parseFrameIds("-motion_est", list, stderr);
        // Valid text yields at least one id, so an empty array means that parsing failed. The pass
        // ends, but the process does not exit here.
        if (s.motionEstimateFrameIds.isEmpty()) {
            end = OptionPassEnd::MotionEstimateError;
            return true;
        }
    } else if (is("-params")) s.problemParamFile = value();
    else if (is("-rtparams")) s.trackerParamFile = value();
    else if (is("-drift_info")) s.driftDataFile = value();
    else if (is("-stats")) s.predictionStatsFile = value();
    else if (is("-output_map")) s.outputGlobIdFile = value();
    else if (is("-error_tolerance")) {
        s.errorTolerance = anyFloat();
        // Both fields must change together; a tolerance of 0.5 gives 0.25 here.
        s.errorToleranceSquared = s.errorTolerance * s.errorTolerance;
    } else if (is("-normality")) s.normality = anyFloat();
    else if (is("-speed")) s.speed = anyFloat();
    else if (is("-filter_level")) s.filterLevel = anyFloat();
    else if (is("-min_vis")) s.minVisibility = intValue(0);
    else if (is("-pred_weight"))
        s.predictionWeight = floatValue(nonNegative, "Invalid prediction weight\n");
    else if (is("-glw")) s.glwWeight = floatValue(nonNegative, "Invalid prediction weight\n");
    else if (is("-rpef")) {
        // Stored and marked given before the check, as the problem set-up expects.
        s.patternToleranceGiven = true;
        s.patternTolerance = floatValue([this](float v) {
            s.patternTolerance = v;
            return v >= 0.0f && v <= 1.0f;
        }, "Invalid -rpef\n");
    } else if (is("-oldfile")) s.oldGlobFileFormat = 1;
    else if (is("-timecode")) timecode();
    else if (is("-nodrift")) s.driftCompensation = 0;
    else if (is("-reference")) s.referenceFile = value();
    else if (is("-ignorecams"))
        parseCameraList("ignorecams", value(), s.ignoredCameras, cameraListSyntaxError);
    else if (is("-floor_y")) s.floorY = anyFloat();
    else if (is("-active")) {
        // Collects the ids in a temporary array, because the settings hold the opposite sense: 1,3
        // leaves markers 1 and 3 at 0 and sets the others to 1, replacing the result of an earlier
        // -inactive.
        int listed[kMaxMarkerIds] = {};
        markerList("active", listed);
        for (int m = 0; m < kMaxMarkerIds; ++m) s.inactiveMarkers[m] = listed[m] ? 0 : 1;
    } else if (is("-active_cameras")) {
        // A fresh array makes the setting non-null and drops an earlier list, whereas -ignorecams
        // adds to the flags already there.
        s.activeCameras = VtDArray<int>();
        parseCameraList("active_cameras", value(), s.activeCameras.value, cameraListSyntaxError);
    } else if (is("-inactive")) markerList("inactive", s.inactiveMarkers);
    else if (is("-tskip")) s.trackingSkip = intValue(0, 119, "Invalid value for -tskip\n") + 1;
    else if (is("-status")) s.statusFile = value();
    else if (is("-assignment_accuracy"))
        s.assignmentAccuracy = floatValue([](float v) { return v > 0.0f; });
    else if (is("-loop")) s.loopGlobsFile = true;
    else return false;
    return true;
}

OptionPassEnd OptionPass::run()
{
    OptionPassEnd end = OptionPassEnd::Parsed;
    for (m_index = 1; m_index < m_argc; ++m_index) {
        m_option = m_argv[m_index];
        if (option(end)) {
            if (end != OptionPassEnd::Parsed) return end;
            continue;
        }
        // Anything the chain does not know lands here, a misspelt option included, and must be the
        // last argument.
        s.globsFile = m_option;
        if (m_index + 1 < m_argc) {
            std::fputs("Only one input file can be specified\n", stderr);
            std::exit(1);
        }
        break;
    }
    return end;
}

}  // namespace

void handleSpecialForms(int argc, char** argv)
{
    // Only a lone argument counts; the same words beside other arguments go on to the option pass.
    if (argc != 2) return;
    const char* argument = argv[1];
    if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "-?") == 0) {
        printUsage();
        std::exit(0);
    }
    if (std::strcmp(argument, "-v") == 0) {
        printVersion(stdout);
        std::exit(0);
    }
    if (std::strcmp(argument, "-changes") == 0) {
        printChangeLog(stdout);
        std::exit(0);
    }
}

OptionPassEnd parseOptions(MokarSettings& settings, int argc, char** argv)
{
    return OptionPass(settings, argc, argv).run();
}

const char* nextOptionValue(const char* option, int& index, int argc, char** argv)
{
    // The next argument is taken whatever it looks like, so -floor_y -3 works, and -p -n makes -n
    // the project name.
    if (index + 1 < argc) return argv[++index];
    std::fprintf(stderr, "Option %s requires a parameter.\n", option);
    Terminate(nullptr);
}
