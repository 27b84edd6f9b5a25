#include "params/mokar_params.h"

#include "calibration/tracker_calibration.h"
#include "params/param_file.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "system/system_services.h"
#include "system/tracker_dir.h"
#include "toolkit/file_line.h"
#include "toolkit/finite_float.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

// The program's one set of tracker parameters and its drift switch: start-up code, the live
// parameter commands and the run touch them; the frame path gets their values as arguments.
TrackerSettings trackerSettings;
int DRIFT_COMPENSATION = 1;

namespace {

// strtol base 10 / strtod: trailing text is ignored and a value without a number reads as 0.
int parseIntValue(const VtStr& value)
{
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

float parseFloatValue(const VtStr& value)
{
    return static_cast<float>(std::strtod(value.c_str(), nullptr));
}

// The integers at the front of text, up to the first text that is not a number.
VtDArray<int> parseIntList(const char* text)
{
    VtDArray<int> list;
    for (;;) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end == text) break;
        list.append(static_cast<int>(n));
        text = end;
    }
    return list;
}

bool fitsInt(long n) { return n >= INT_MIN && n <= INT_MAX; }

// Exactly two integers separated by white space, nothing else.
bool isTwoIntegers(const char* text)
{
    char* end = nullptr;
    for (int k = 0; k < 2; ++k) {
        errno = 0;
        const long n = std::strtol(text, &end, 10);
        if (end == text || errno == ERANGE || !fitsInt(n)) return false;
        text = end;
    }
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return *text == '\0';
}

// Letters, digits, '_', '.' and '-', not empty and not starting with '.'.
bool isPlainName(const char* text)
{
    if (text[0] == '\0' || text[0] == '.') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

// The tags whose value is one number kept as a float (read as parseFloatValue does).
constexpr const char* kFloatTags[] = {"CALIBRATION_ERROR", "MARKER_RADIUS", "PATTERN_TOLERANCE",
                                      "FILTER_LEVEL",      "IMPULSE",       "FLOOR_Y"};

// True when the numbers of the value, read as setMokarParam reads them, are finite floats:
// the number of a float tag, and the numbers REFERENCE_OFFSET gives.
bool numbersAreFinite(const VtStr& tag, const VtStr& value)
{
    for (const char* name : kFloatTags) {
        if (tag == name) return VtFiniteFloat(std::strtod(value.c_str(), nullptr)).has_value();
    }
    if (tag == "REFERENCE_OFFSET") {
        float v[3] = {};
        const int n = std::sscanf(value.c_str(), "%g%g%g", &v[0], &v[1], &v[2]);
        for (int k = 0; k < n; ++k) {
            if (!std::isfinite(v[k])) return false;
        }
    }
    return true;
}

bool refuseLive(const VtStr& tag, const char* reason)
{
    std::cerr << "Refused live " << tag.c_str() << ": " << reason << '\n';
    return false;
}

// The numbers a live tracker tag takes, read as setMokarParam reads them. A float must stay
// finite once it is cast down; an int must fit an int; both lie within [minimum, maximum],
// where an open minimum is excluded.
enum class LiveNumbers { Float, Int, FloatList, IntList };
struct LiveRange
{
    const char* tag;
    LiveNumbers numbers;
    double minimum;
    double maximum;
    bool openMinimum;
};

constexpr double kNoBound = HUGE_VAL;

constexpr LiveRange kLiveRanges[] = {
    {"CALIBRATION_ERROR", LiveNumbers::Float, 0.0, kNoBound, true},
    // A negative radius is refused by the tag itself ("Invalid value for marker radius.").
    {"MARKER_RADIUS", LiveNumbers::Float, -kNoBound, kNoBound, false},
    {"PATTERN_TOLERANCE", LiveNumbers::Float, 0.0, 100.0, false},
    {"FILTER_LEVEL", LiveNumbers::Float, -kNoBound, kNoBound, false},
    {"AUTO_SCALE", LiveNumbers::Int, -kNoBound, kNoBound, false},
    {"TIMECODE_24FPS", LiveNumbers::Int, -kNoBound, kNoBound, false},
    {"RECORD_AUDIO", LiveNumbers::Int, -kNoBound, kNoBound, false},
    {"REFERENCE_OFFSET", LiveNumbers::FloatList, -kNoBound, kNoBound, false},
    {"ACQUISITION_RATE", LiveNumbers::Int, 1, kNoBound, false},
    {"DRIFT_COMPENSATION", LiveNumbers::Int, -kNoBound, kNoBound, false},
    {"MIN_VISIBILITY", LiveNumbers::Int, 0, kNoBound, false},
    {"MIN_KEEP_VISIBILITY", LiveNumbers::Int, 0, kNoBound, false},
    {"IMPULSE", LiveNumbers::Float, 0.0, kNoBound, false},
    {"FLOOR_Y", LiveNumbers::Float, -kNoBound, kNoBound, false},
    {"USE_OPTICAL", LiveNumbers::Int, -kNoBound, kNoBound, false},
    {"TRACKING_DISABLED_CAMERA_IDS", LiveNumbers::IntList, -kNoBound, kNoBound, false},
};

const LiveRange* liveRangeOf(const VtStr& tag)
{
    for (const LiveRange& range : kLiveRanges) {
        if (tag == range.tag) return &range;
    }
    return nullptr;
}

std::string rangeText(const LiveRange& range)
{
    char text[96];
    if (range.maximum == kNoBound) {
        std::snprintf(text, sizeof text, range.openMinimum ? "must be above %g" : "must be %g or more",
                      range.minimum);
    } else {
        std::snprintf(text, sizeof text, "must be between %g and %g", range.minimum, range.maximum);
    }
    return text;
}

// Null when every number of the value is within the tag's range, else the reason.
std::optional<std::string> liveNumberRefusal(const LiveRange& range, const char* text)
{
    const bool isFloat = range.numbers == LiveNumbers::Float || range.numbers == LiveNumbers::FloatList;
    const bool isList = range.numbers == LiveNumbers::FloatList || range.numbers == LiveNumbers::IntList;
    // A value without a number reads as 0, as the tag reads it; a list stops at its first text.
    const int most = range.numbers == LiveNumbers::FloatList ? 3 : isList ? INT_MAX : 1;
    for (int k = 0; k < most; ++k) {
        char* end = nullptr;
        errno = 0;
        double number = 0.0;
        if (isFloat) {
            number = static_cast<float>(std::strtod(text, &end));
            if (!std::isfinite(number)) return std::string("not a finite number");
        } else {
            const long n = std::strtol(text, &end, 10);
            if (errno == ERANGE || !fitsInt(n)) return std::string("outside the range of an int");
            number = static_cast<double>(n);
        }
        if (end == text && isList) break;
        const bool below = range.openMinimum ? !(number > range.minimum) : number < range.minimum;
        if (below || number > range.maximum) return rangeText(range);
        if (end == text) break;
        text = end;
    }
    return std::nullopt;
}

// MARKER_ENABLED of a live change: "<marker id from 1> <flag>".
void setMarkerEnabled(const VtStr& value, VtDArray<int>& markerDisabled,
                      PatternInfoList* patternInfo)
{
    int id = 0;
    int flag = 0;
    if (std::sscanf(value.c_str(), "%d%d", &id, &flag) != 2) {
        std::cerr << "Invalid MARKER_ENABLED\n";
        return;
    }
    if (id < 1 || id > markerDisabled.count()) {
        std::cerr << "Invalid marker id for MARKER_ENABLED\n";
        return;
    }
    markerDisabled[id - 1] = flag == 0 ? 1 : 0;
    // Identification rebuilds the pattern information for the changed marker set.
    if (patternInfo != nullptr) patternInfo->setNull();
}

VtStr trackerParamsPath(const TrackerParamsSource& source)
{
    if (!source.rtparamsPath.isNull()) return source.rtparamsPath;
    if (source.controllerMode) return VtFileJoin(mokarDir(), "mokar_params.dat");
    return VtStr("mokar_params.dat");
}

}  // namespace

MokarParamRecords processMokarParamRecords()
{
    return MokarParamRecords{&trackerSettings, &DRIFT_COMPENSATION, &trackerCalibration};
}

bool setMokarParam(const VtStr& tag, const VtStr& value, VtDArray<int>* markerDisabled,
                   VhCalibrationDrift* drift, PatternInfoList* patternInfo,
                   TrackingParameters& params, VisibilityThresholds& visibility,
                   VtNullable<float>& impulse)
{
    return setMokarParam(tag, value, markerDisabled, drift, patternInfo, params, visibility,
                         impulse, processMokarParamRecords());
}

bool setMokarParam(const VtStr& tag, const VtStr& value, VtDArray<int>* markerDisabled,
                   VhCalibrationDrift* drift, PatternInfoList* patternInfo,
                   TrackingParameters& params, VisibilityThresholds& visibility,
                   VtNullable<float>& impulse, const MokarParamRecords& records)
{
    TrackerSettings& s = *records.settings;
    int& driftCompensation = *records.driftCompensation;
    if (tag == "CALIBRATION_ERROR") {
        s.errorTolerance = parseFloatValue(value);
        s.errorToleranceSquared = s.errorTolerance * s.errorTolerance;
    } else if (tag == "MARKER_RADIUS") {
        const float radius = parseFloatValue(value);
        if (radius < 0.0f) {
            std::cerr << "Invalid value for marker radius.\n";
            return false;
        }
        params.markerRadius = radius;
    } else if (tag == "PATTERN_TOLERANCE") {
        s.patternTolerance = parseFloatValue(value) * 0.01f;
    } else if (tag == "PROBLEM_NAME") {
        if (value.length() > TrackerSettings::kMaxProblemNameLength) {
            std::cerr << "PROBLEM_NAME longer than " << TrackerSettings::kMaxProblemNameLength
                      << " characters refused\n";
            return true;
        }
        s.problemName = value;
    } else if (tag == "FILTER_LEVEL") {
        s.filterLevel = parseFloatValue(value);
    } else if (tag == "AUTO_SCALE") {
        s.autoScale = parseIntValue(value);
    } else if (tag == "TIMECODE_24FPS") {
        s.timecode24fps = parseIntValue(value);
    } else if (tag == "RECORD_AUDIO") {
        s.recordAudio = parseIntValue(value);
    } else if (tag == "REFERENCE_OFFSET") {
        // Missing numbers keep their earlier values.
        std::sscanf(value.c_str(), "%g%g%g", &s.referenceOffset.x, &s.referenceOffset.y,
                    &s.referenceOffset.z);
    } else if (tag == "GRAPHICMODEL") {
        graphicModelPathFromSystemEnv(s.graphicModel, value.c_str());
    } else if (tag == "ACQUISITION_RATE") {
        s.acquisitionRate = parseIntValue(value);
    } else if (tag == "DRIFT_COMPENSATION") {
        driftCompensation = parseIntValue(value);
        if (drift != nullptr) {
            if (driftCompensation != 0) {
                drift->restart();
            } else {
                drift->applyOriginalCalibration(*records.calibration);
            }
        }
    } else if (tag == "MIN_VISIBILITY") {
        visibility.minVisibility = parseIntValue(value);
    } else if (tag == "MIN_KEEP_VISIBILITY") {
        visibility.minKeepVisibility = parseIntValue(value);
    } else if (tag == "IMPULSE") {
        impulse = parseFloatValue(value);
    } else if (tag == "FLOOR_Y") {
        s.floorY = parseFloatValue(value);
    } else if (tag == "USE_OPTICAL") {
        s.useOptical = parseIntValue(value) != 0;
    } else if (tag == "MARKER_ENABLED" && markerDisabled != nullptr) {
        setMarkerEnabled(value, *markerDisabled, patternInfo);
    } else if (tag == "TRACKING_DISABLED_CAMERA_IDS") {
        params.trackingDisabledCameraIds = parseIntList(value.c_str());
    } else {
        std::cerr << "No param match found\n";
        return false;
    }
    return true;
}

bool checkLiveMokarParam(const VtStr& tag, const VtStr& value)
{
    if (tag == "GRAPHICMODEL" || tag == "PROBLEM_NAME") {
        if (!isPlainName(value.c_str())) return refuseLive(tag, "not a plain name");
        if (tag == "PROBLEM_NAME" && value.length() > TrackerSettings::kMaxProblemNameLength)
            return refuseLive(tag, "longer than 255 characters");
        // A plain model name lies in the data directory; without it the tag would end the run.
        if (tag == "GRAPHICMODEL" && VtEnvVar("VYR_DATA_DIR").isNull())
            return refuseLive(tag, "Environment variable 'VYR_DATA_DIR' not defined.");
    } else if (tag == "MARKER_ENABLED") {
        if (!isTwoIntegers(value.c_str())) return refuseLive(tag, "Invalid MARKER_ENABLED");
    } else if (const LiveRange* range = liveRangeOf(tag)) {
        if (const std::optional<std::string> reason = liveNumberRefusal(*range, value.c_str()))
            return refuseLive(tag, reason->c_str());
    }
    return true;
}

void readMokarParams(VtStr& calibrationPath, const VtStr& path, PatternInfoList* patternInfo,
                     TrackingParameters& params, VisibilityThresholds& visibility,
                     VtNullable<float>& impulse)
{
    trackerSettings.referenceOffset = {0.0f, 0.0f, 0.0f};
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        // Joined, not formatted: a formatted text is cut at 1023 characters, and the path
        // may be longer.
        const char* reason = std::strerror(errno);
        const VtStr message = "Error opening '" + path + "': " + reason;
        VtTerminate(message.c_str());
    }
    VtStr tag;
    VtStr value;
    VtTagLines lines;
    while (readTagValueLine(file, tag, value, lines) == 1) {
        if (!numbersAreFinite(tag, value)) {
            std::fclose(file);
            const VtStr message = VtFileLineMessage(
                VtFileLine{path, lines.entry}, "Invalid floating point value for " + tag + ".");
            VtTerminate(message.c_str());
        }
        if (tag == "CAMERA_CALIBRATION") {
            calibrationPath = value;
            calibrationPath.expandSystemVariables();
        } else if (tag == "ERROR_FILE") {
            trackerSettings.errorFile = value;
            trackerSettings.errorFile.expandSystemVariables();
        } else if (!setMokarParam(tag, value, nullptr, nullptr, patternInfo, params, visibility,
                                  impulse)) {
            std::cerr << "Unknown tag '" << tag.c_str() << "' in params file\n";
        }
    }
    std::fclose(file);
}

void readMokarParamsFile(VtStr& calibrationPath, PatternInfoList* patternInfo,
                         TrackingParameters& params, VisibilityThresholds& visibility,
                         VtNullable<float>& impulse, const TrackerParamsSource& source)
{
    readMokarParams(calibrationPath, trackerParamsPath(source), patternInfo, params, visibility,
                    impulse);
    if (trackerSettings.graphicModel.isNull())
        VtTerminate("No GRAPHICMODEL specified in mokar_params.dat");
}
