#pragma once

#include "calibration/calibration_drift.h"
#include "math/point.h"
#include "params/pattern_info.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

// Tracker parameters of mokar_params.dat and the controller's live parameter changes.

struct TrackerSettings;

// The values a read hands back to its caller, who applies those no longer null.
struct TrackingParameters
{
    VtNullable<float> markerRadius;                      // MARKER_RADIUS
    VtNullable<VtDArray<int>> trackingDisabledCameraIds;  // camera numbers, from 1
};

// MIN_VISIBILITY and MIN_KEEP_VISIBILITY, kept by the caller.
struct VisibilityThresholds
{
    int minVisibility = 1;
    int minKeepVisibility = 1;
};

// The run's pattern information; null until identification builds it.
using PatternInfoList = VtNullable<VtDArray<PatternInfo>>;

// Reads the tracker parameter file chosen by source (see TrackerParamsSource), then ends the
// run through Terminate with "No GRAPHICMODEL specified in mokar_params.dat" when no graphic
// model was given.
struct TrackerParamsSource;
void readMokarParamsFile(VtStr& calibrationPath, PatternInfoList* patternInfo,
                         TrackingParameters& params, VisibilityThresholds& visibility,
                         VtNullable<float>& impulse, const TrackerParamsSource& source);

// Resets the reference offset to (0, 0, 0), then applies every pair of the file at path:
// CAMERA_CALIBRATION goes to calibrationPath and ERROR_FILE to the settings' error file (both
// with environment variables expanded), every other tag to setMokarParam without live state;
// a refused tag prints "Unknown tag '<tag>' in params file". A file that cannot be opened ends
// the run through Terminate with "Error opening '<path>': <system error text>"; so does a
// number that is not finite as a float (NaN, an infinity, beyond the float range), with
// "<path>, line <n>: Invalid floating point value for <tag>."
void readMokarParams(VtStr& calibrationPath, const VtStr& path, PatternInfoList* patternInfo,
                     TrackingParameters& params, VisibilityThresholds& visibility,
                     VtNullable<float>& impulse);

// Applies one tracker parameter; true when the tag was taken. markerDisabled (one int per run
// marker, index = marker id - 1) and drift are the run's live state, null while a file is
// read. Numbers read as strtod / strtol do (trailing text ignored, no number reads 0). A tag
// matching no row prints "No param match found" on the standard error stream and gives
// false; so does MARKER_ENABLED without markerDisabled. Refused values print a message naming
// the tag and change nothing.
bool setMokarParam(const VtStr& tag, const VtStr& value, VtDArray<int>* markerDisabled,
                   VhCalibrationDrift* drift, PatternInfoList* patternInfo,
                   TrackingParameters& params, VisibilityThresholds& visibility,
                   VtNullable<float>& impulse);

// The records the tracker parameters set: the tracker settings, the drift switch and the
// calibration a cleared drift switch restores. Not owned.
struct MokarParamRecords
{
    TrackerSettings* settings = nullptr;
    int* driftCompensation = nullptr;
    Dlt_t* calibration = nullptr;
};
// The process-wide records: trackerSettings, DRIFT_COMPENSATION and trackerCalibration.
MokarParamRecords processMokarParamRecords();
// setMokarParam into the given records (the form above uses the process-wide ones).
bool setMokarParam(const VtStr& tag, const VtStr& value, VtDArray<int>* markerDisabled,
                   VhCalibrationDrift* drift, PatternInfoList* patternInfo,
                   TrackingParameters& params, VisibilityThresholds& visibility,
                   VtNullable<float>& impulse, const MokarParamRecords& records);

// Check of the controller's parameter command, run before setMokarParam: GRAPHICMODEL and
// PROBLEM_NAME take only plain names (letters, digits, '_', '.', '-', not starting with '.';
// PROBLEM_NAME at most 255 characters), GRAPHICMODEL only while VYR_DATA_DIR is set, and
// MARKER_ENABLED exactly two integers. The numbers of the numeric tags, read as the tag reads
// them, must be finite as floats, fit an int and lie in the tag's range (CALIBRATION_ERROR
// above 0, PATTERN_TOLERANCE 0 to 100, ACQUISITION_RATE 1 or more, MIN_VISIBILITY,
// MIN_KEEP_VISIBILITY and IMPULSE 0 or more). A refusal prints "Refused live <tag>:
// <reason>" on the standard error stream and gives false; every other tag passes.
bool checkLiveMokarParam(const VtStr& tag, const VtStr& value);

// --- Records ---

// Which file readMokarParamsFile reads: rtparamsPath when not null (-rtparams); else, in
// controller mode (-r), <tracker directory>/mokar_params.dat (an unset tracker directory ends
// the run with its message); else mokar_params.dat in the working directory.
struct TrackerParamsSource
{
    VtStr rtparamsPath;
    bool controllerMode = false;
};

// The process-wide tracker settings with their defaults; main thread only.
struct TrackerSettings
{
    static constexpr int kMaxProblemNameLength = 255;

    float errorTolerance = 0.0f;         // CALIBRATION_ERROR or -error_tolerance
    float errorToleranceSquared = 0.0f;
    float patternTolerance = 0.125f;     // PATTERN_TOLERANCE percent * 0.01
    VtStr problemName{""};
    float filterLevel = -1.0f;
    int autoScale = 1;
    int timecode24fps = 0;
    int recordAudio = 0;
    Point referenceOffset = {0.0f, 0.0f, 0.0f};
    VtStr graphicModel;                  // null until GRAPHICMODEL
    int acquisitionRate = 60;
    float floorY = 0.0f;
    bool useOptical = true;
    VtStr errorFile;                     // tracking error file written by Terminate
};
extern TrackerSettings trackerSettings;

// Drift compensation switch: the Drift stage runs only while it is not 0. Default 1.
// DRIFT_COMPENSATION with a drift record: non-zero restarts the compensation, 0 puts the
// undrifted calibration back into trackerCalibration.
extern int DRIFT_COMPENSATION;
