#pragma once

#include "params/distance_constraint.h"
#include "params/mokar_params.h"
#include "params/param_file.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <vector>

// The re-read of the tracker and problem parameter files while tracking runs (the
// controller's 'l' and -reload_rtparams), in the Setup stage before the frame is read.
// The problem parameters are re-read whole or not at all: every check runs on fresh records
// first, so a bad file, tag, reference count or size prints its message and the run goes on
// as it was. Problems and markers that still exist keep their state under the new numbering.
// Main thread only.

struct ParameterRereadRun;
class ParameterRereadSeams;
struct ValueChannel_t;

enum class ParameterRereadEnd { Reread, Failed };

// Prints "Re-reading params" between four blank lines on each side (standard error stream),
// plans the problem reload (printing "problem_map=" and the map); a failed plan prints its
// message and ends with Failed, nothing changed. Otherwise, in order: the value channel is
// closed (controller mode), the tracker parameters are read into a fresh record (its marker
// radius and disabled cameras applied), the plan is carried out and the totals and
// reference points become the new ones, the problems are set up, the per-marker state
// follows the marker map, tracking-off is cleared, the calibration and its dependants are
// set up again, the prediction weight becomes 1 with an analysis problem (else 0), the
// backups are flushed, and in controller mode the value channel is made again with the new
// system-variable count and message type 18 is sent. The re-read request is cleared either way.
ParameterRereadEnd rereadParameters(ParameterRereadRun& run, ParameterRereadSeams& seams);

// Releases a block of count entries made with new[] (both strings of each), then sets
// block to null and count to 0.
void freeProblemParamEntries(ProblemParamEntry*& block, int& count);
// Releases a block of count entry lists made with new[], then sets block to null and count to 0.
void freeProblemParamEntryArrays(VtDArray<ProblemParamEntry>*& block, int& count);

constexpr int kParametersRereadMessageType = 18;

// --- Records ---

// The run's records the re-read replaces; nothing is owned.
struct ParameterRereadRun
{
    VtStr problemParamsPath;  // problemParamsFilePath() of the run
    VtDArray<Problem>* problems = nullptr;
    VtDArray<Constraint_t>* constraints = nullptr;
    VtDArray<VtPoint>* referencePoints = nullptr;  // the run's reference points
    int* sysVarTotal = nullptr;
    int* markerTotal = nullptr;
    float* markerRadius = nullptr;
    VtDArray<bool>* disabledCameras = nullptr;
    bool monitoringDisabledCameras = false;
    float* predictionWeight = nullptr;
    bool* trackingOff = nullptr;
    bool* rereadRequest = nullptr;
    // Controller mode: the value channel (owned by the run) and its key, the controller port.
    bool controllerMode = false;
    ValueChannel_t** valueChannel = nullptr;
    int valueChannelKey = 4200;
};

// The steps that belong to the run loop's own records.
class ParameterRereadSeams
{
public:
    virtual ~ParameterRereadSeams() = default;
    // The reference points read again (USE_OPTICAL, the -reference name else PROBLEM_NAME,
    // at most 1700); empty when none are read. Reads only.
    virtual VtDArray<VtPoint> readReferencePoints() = 0;
    // readMokarParamsFile into fresh.
    virtual void readTrackerParameters(TrackingParameters& fresh) = 0;
    // Analysis model, arm bodies, system variables and markers of the reloaded problems;
    // selections of all markers and variables, marker ranges and marker-to-problem index.
    virtual void setupProblems(VtDArray<Problem>& problems) = 0;
    // Every per-marker table follows markerMap (grown when the run grew), with the new
    // reference points for new markers (remapMarkerState).
    virtual void remapMarkerState(const VtDArray<int>& markerMap, const VtDArray<VtPoint>& newReference) = 0;
    // Input needs, calibration, marker weights, pattern use, prediction statistics.
    virtual void setupCalibration() = 0;
    virtual void flushBackups() = 0;
};
