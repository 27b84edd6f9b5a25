#pragma once

#include "acquisition/acquire_hosts.h"
#include "analysis/analysis_model.h"
#include "calibration/calibration_drift.h"
#include "clientlink/client_output.h"
#include "clientlink/client_requests.h"
#include "driver/output/backup_flush.h"
#include "params/distance_constraint.h"
#include "params/mokar_params.h"
#include "params/problem.h"
#include "params/problem_params_file.h"
#include "toolkit/array.h"
#include "toolkit/str.h"
#include "tracking/tracking_status.h"

#include <cstdint>

// The controller's one-byte commands, read in the Setup stage of a frame: switches for what
// the run sends, requests the later stages carry out, live parameter changes, the backup
// flush and the stop. Replies go to the client output in the order the commands came. A
// command's arguments must arrive within kControllerArgumentSeconds of its byte, else the
// run ends with kIncompleteCommand. Main thread only.

struct ControllerSwitches;
struct ControllerCommandRun;
class ControllerCommandSeams;

// The command handler of the run; it owns the scratch of the 'M' reply and the 'p' text.
class ControllerCommands
{
public:
    // When the run has a controller (descriptor not -1), frameCounter is above 0 and
    // frameCounter / trackingSkip is even: reads and handles commands while the controller
    // is readable, at most kMaxCommandsPerFrame of them and no more once
    // kMaxCommandBytesPerFrame bytes were taken; the rest wait for the next reading frame.
    // A closed controller prints "Controller closed connection" on the standard error
    // stream and ends the run (Terminate without a message).
    void handle(ControllerCommandRun& run, ControllerCommandSeams& seams);

    // Whether commands are read in this frame.
    static bool readsCommandsAt(int frameCounter, int trackingSkip);

    // Handles one command byte (the argument bytes are read from the controller). Unknown
    // bytes are counted: their one line, "Unknown command received: <first byte>" with
    // " (and <n> more)" for the others, comes before the next known command is handled or
    // at the end of handle().
    void handleCommand(int byte, ControllerCommandRun& run, ControllerCommandSeams& seams);

    // The live parameter change of 'p', on text "<name> <value>": checkLiveMokarParam,
    // setMokarParam with the run's live state, else setProblemParam (live); each outcome
    // prints its line on the standard output (taken, refused with the reason of the
    // default status, or "Unknown parameter '<name>'").
    void adjustParameter(const char* text, ControllerCommandRun& run, ControllerCommandSeams& seams);
    void sendMarkerData(ControllerCommandRun& run);
    void takeClientRequest(ControllerCommandRun& run, ControllerCommandSeams& seams);
    void takeParameterText(ControllerCommandRun& run, ControllerCommandSeams& seams);

private:
    // Reads count argument bytes by deadline; a late argument ends the run with
    // kIncompleteCommand, a closed controller as in handle().
    void readArgument(int descriptor, void* bytes, int count, int64_t deadline);
    // The switch byte of 'P', 'R', 'j', 'm' and 'u' (readControllerByte).
    int readSwitch(int controllerDescriptor);
    // Prints the line of the unknown bytes counted since the last one.
    void reportUnknownCommands();

    VtDArray<float> m_weights;
    VtDArray<float> m_normalisedWeights;
    VtDArray<int> m_problemMarkerCounts;
    VtDArray<unsigned char> m_body;
    bool m_announced[4] = {};  // 'R', 'u', 'P', 'j': told once that their message is not sent
    int m_bytesTaken = 0;      // in this frame, arguments included
    int m_unknownCount = 0;    // unknown bytes not reported yet
    int m_firstUnknown = 0;    // the first of them
};

// The longest text a 'p' command may carry; longer ones are read, dropped and refused.
constexpr int kMaxParameterTextLength = 255;

// The bound of one frame's command reading: commands taken, and bytes (a command that starts
// below the byte bound is taken whole).
constexpr int kMaxCommandsPerFrame = 64;
constexpr int kMaxCommandBytesPerFrame = 64 * 1024;

// --- Records ---

// What the commands switch and request (0 = off). The run loop reads them.
struct ControllerSwitches
{
    int markerPositions = 0;    // 'R'
    int points = 0;             // 'P'
    int jointValues = 0;        // 'j', -j
    int markerSwitch = 0;       // 'm', -m
    int unidentifiedGlobs = 0;  // 'u'
    bool sendGlobs = false;     // 'g'; cleared once the globs message is handled
    bool snapshot = false;      // 'S'; cleared by the snapshot steps
    bool reread = false;        // 'l'; cleared when the re-read is done
    bool trackingOff = false;   // 'd' on, 'e' off, -n
};

// The run's records the commands read and change; nothing is owned. Per-marker tables are
// 0-based by marker index.
struct ControllerCommandRun
{
    int controllerDescriptor = -1;
    ClientOutput* output = nullptr;  // the run's controller output ('M' answers on it)
    int frameCounter = 0;
    int trackingSkip = 1;
    ControllerSwitches* switches = nullptr;
    int* lastReinitFrame = nullptr;  // 'e' notes the frame counter here

    // 'M' and 'p'.
    VtDArray<Problem>* problems = nullptr;
    VtDArray<int>* markerDisabled = nullptr;      // one int per run marker, 1: inactive
    VtDArray<float>* markerWeights = nullptr;     // updated after a problem parameter change
    VtDArray<float>* normalisedWeights = nullptr;
    AnalysisModel* model = nullptr;               // null: none
    int* sysVarTotal = nullptr;
    int* markerTotal = nullptr;
    VtDArray<Constraint_t>* constraints = nullptr;
    ProblemFileSettings* problemFileSettings = nullptr;  // the run's
    float* floorHeight = nullptr;                 // the run's floor height (FLOOR_Y)
    VhCalibrationDrift* drift = nullptr;          // null: no drift record
    PatternInfoList* patternInfo = nullptr;
    VisibilityThresholds* visibility = nullptr;
    VtNullable<float>* impulse = nullptr;
    float* markerRadius = nullptr;
    VtDArray<bool>* disabledCameras = nullptr;    // one flag per camera
    bool monitoringDisabledCameras = false;

    // 's'.
    HostTable* hosts = nullptr;
    MokarParamRecords params;                     // what the parameter command sets
};

// The steps of other parts of the run that commands start.
class ControllerCommandSeams
{
public:
    virtual ~ControllerCommandSeams() = default;
    // 'r': flushBackupFiles with the run's status record.
    virtual void flushBackups() = 0;
    // 'Z': the client request that follows, due by deadline (readClientMessage).
    virtual ClientRequestSummary readClientRequest(int controllerDescriptor, int64_t deadline) = 0;
};

// The seams over the driver's own steps: flushBackupFiles on status, readClientMessage.
class DriverCommandSeams : public ControllerCommandSeams
{
public:
    // A flush works on the run's outputs and the program's drift records (programFlushRecords).
    DriverCommandSeams(TrackingStatus& status, RunOutputs& outputs)
        : m_status(status), m_outputs(outputs)
    {
    }
    void flushBackups() override;
    ClientRequestSummary readClientRequest(int controllerDescriptor, int64_t deadline) override;

private:
    TrackingStatus& m_status;
    RunOutputs& m_outputs;
};

// --- Steps ---

// 's': closes every live host connection (fd not -1, not the recorded file) and gives the
// number closed; with none, the run ends at once (Terminate without a message).
int stopAcquisition(HostTable& hosts);
