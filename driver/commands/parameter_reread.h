#pragma once

#include "params/distance_constraint.h"
#include "params/mokar_params.h"
#include "params/param_file.h"
#include "params/problem.h"
#include "params/problem_params_file.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <vector>

class ClientOutput;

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
// reads the reference points again and plans the problem reload (printing "problem_map="
// and the map); a failed reference read or plan prints its message and ends with Failed,
// nothing changed. Otherwise, in order: the value channel is closed (controller mode), the
// tracker parameters are read into a fresh record (its marker radius and disabled cameras
// applied), the plan is carried out and the totals become the new ones, the problems are
// set up, reference markers stay on only when some marker is outside every pattern
// constraint (the new markers' reference points then get the reference offset) and the
// reference points become the new ones, the per-marker and per-problem state follow the
// maps, tracking-off is cleared, the calibration and its dependants are set up again, the
// prediction weight becomes 1 with an analysis problem (else 0), the backups are flushed,
// and in controller mode the value channel is made again with the new system-variable
// count and message type 18 is sent. The re-read request is cleared either way.
ParameterRereadEnd rereadParameters(ParameterRereadRun& run, ParameterRereadSeams& seams);

// Releases a block of count entries made with new[] (both strings of each), then sets
// block to null and count to 0.
void freeProblemParamEntries(ProblemParamEntry*& block, int& count);
// Releases a block of count entry lists made with new[], then sets block to null and count to 0.
void freeProblemParamEntryArrays(VtDArray<ProblemParamEntry>*& block, int& count);

// The per-problem errors under the new problem numbering: problem p takes the error of the
// old problem problemMap[p] continues, a new problem (-1, or an old index without an error)
// starts at 0.
VtDArray<float> carryProblemErrors(const VtDArray<int>& problemMap, const VtDArray<float>& oldErrors);

constexpr int kParametersRereadMessageType = 18;

// --- Records ---

// The run's records the re-read replaces; nothing is owned.
struct ParameterRereadRun
{
    VtStr problemParamsPath;  // problemParamsFilePath() of the run
    VtDArray<Problem>* problems = nullptr;
    VtDArray<Constraint_t>* constraints = nullptr;
    // The problem file's run-wide settings and CONSTRAINT entries.
    ProblemFileSettings* problemFileSettings = nullptr;
    VtDArray<Constraint_t>* constraintParams = nullptr;
    VtDArray<VtPoint>* referencePoints = nullptr;  // the run's reference points
    bool* referenceOn = nullptr;  // reference markers in use; null: never
    VtPoint referenceOffset{0.0f, 0.0f, 0.0f};  // REFERENCE_OFFSET, added to new markers' points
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
    ClientOutput* output = nullptr;  // the run's controller output (the re-read message)
};

// The steps that belong to the run loop's own records.
class ParameterRereadSeams
{
public:
    virtual ~ParameterRereadSeams() = default;
    // The reference points read again (USE_OPTICAL, the -reference name else PROBLEM_NAME,
    // at most 1700); empty when none are read. A file that cannot be read leaves error set
    // (the re-read then stops with nothing changed). Reads only.
    virtual VtDArray<VtPoint> readReferencePoints(VtStr& error) = 0;
    // readMokarParamsFile into fresh.
    virtual void readTrackerParameters(TrackingParameters& fresh) = 0;
    // Analysis model, arm bodies, system variables and markers of the reloaded problems;
    // selections of all markers and variables, marker ranges and marker-to-problem index.
    virtual void setupProblems(VtDArray<Problem>& problems) = 0;
    // Every per-marker table follows markerMap (grown when the run grew), with the new
    // reference points for new markers (remapMarkerState); the per-problem records follow
    // problemMap (new problems start cleared).
    virtual void remapMarkerState(const VtDArray<int>& problemMap, const VtDArray<int>& markerMap,
                                  const VtDArray<VtPoint>& newReference) = 0;
    // Input needs, calibration, distance constraints, marker weights, prediction statistics.
    virtual void setupCalibration() = 0;
    virtual void flushBackups() = 0;
};
