#pragma once

#include "driver/shell/option_lists.h"
#include "toolkit/array.h"
#include "toolkit/function.h"

#include <cstdio>

// The command line of the tracking program: the one-argument forms (-h, -?, -v, -changes)
// and the option pass, which fills a settings record and opens nothing. Failures end the
// process as the options say: exit status 1 after a refused value, Terminate without message
// after a missing value or a marker list error.

// The run's frame timecode; hours -1 means none.
struct FrameTimecode
{
    int hours = -1;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    int field = 0;
};

// Everything the options set, with the defaults of a run without options.
struct MokarSettings
{
    // Backup recording (-b): glob data, audio, glob id, IMU and stream file names.
    const char* backupGlobDataFile = nullptr;
    const char* backupAudioFile = nullptr;
    const char* backupGlobIdFile = nullptr;
    const char* backupImuFile = nullptr;
    const char* backupStreamFile = nullptr;

    int noTracking = 0;
    int acquisitionRate = 60;
    int controllerMode = 0;
    int controllerPort = 4200;
    const char* outputPipePath = nullptr;  // null: "/tmp/lumopipe"
    bool resultsOnControllerSocket = false;
    int paceToAcquisitionRate = 0;
    const char* dataPendingFile = nullptr;
    int frameDelayMs = 0;
    int serverMode = 0;
    int sendMarkers = 0;
    int sendJoints = 0;
    const char* projectToUpdate = nullptr;
    const char* projectToCreate = nullptr;
    const char* projectToRead = nullptr;
    const char* imuDataFile = nullptr;
    const char* streamTimingFile = nullptr;
    const char* rawDataFile = nullptr;
    const char* globIdMapFile = nullptr;
    int framesToSkip = 0;
    const char* motionFile = nullptr;
    const char* markerLossFile = nullptr;
    FrameList rerefFrames;
    FrameList reinitFrames;
    const char* paramReloadFile = nullptr;
    int paramReloadFrame = -1;
    int feedback = 0;
    int exitFrame = 0;  // 0: never
    int compactGlobs = 1;
    int startId = 1;
    int reverseIds = 0;
    int frameSkip = 0;
    const char* motionEstimateFile = nullptr;
    VtDArray<int> motionEstimateFrameIds;
    const char* problemParamFile = nullptr;
    const char* trackerParamFile = nullptr;
    const char* predictionStatsFile = nullptr;
    const char* driftDataFile = "drift_data.dat";
    const char* outputGlobIdFile = nullptr;
    float errorTolerance = 0.0f;
    float errorToleranceSquared = 0.0f;
    float normality = -1.0f;  // -1: not given
    float speed = -1.0f;
    float filterLevel = -1.0f;
    int minVisibility = 1;
    int minKeepVisibility = 1;
    float predictionWeight = -1.0f;  // -1: not given
    float glwWeight = 0.0f;
    float patternTolerance = 0.125f;
    bool patternToleranceGiven = false;
    int oldGlobFileFormat = 0;
    FrameTimecode frameTimecode;
    int driftCompensation = 1;
    const char* referenceFile = nullptr;
    VtDArray<int> ignoredCameras;             // index = camera number - 1
    VtNullable<VtDArray<int>> activeCameras;  // null: every camera active
    float floorY = 0.0f;
    int inactiveMarkers[kMaxMarkerIds] = {};  // index = marker id - 1
    int trackingSkip = 1;
    const char* statusFile = nullptr;
    VtNullable<float> assignmentAccuracy;     // handed to identification when given
    bool loopGlobsFile = false;
    const char* globsFile = nullptr;
};

// The one-argument forms: with exactly one argument "-h" or "-?" prints the usage, "-v" the
// version, "-changes" the change log, each ending the process with status 0. Any other
// command line returns.
void handleSpecialForms(int argc, char** argv);

enum class OptionPassEnd {
    Parsed,
    MotionEstimateError,  // -motion_est gave no frame ids: mokarMain returns 1
};

// Reads argv[1..] into settings (pointers into argv are kept). An argument that is no option
// becomes the globs file; another argument after it is refused.
OptionPassEnd parseOptions(MokarSettings& settings, int argc, char** argv);

// --- Steps ---

// The argument after argv[index] (index advanced to it); without one, "Option <option>
// requires a parameter." on the standard error stream and Terminate without message.
const char* nextOptionValue(const char* option, int& index, int argc, char** argv);
