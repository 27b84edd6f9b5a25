#pragma once

#include "math/point.h"
#include "math/rigid_fit.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <iosfwd>

// The services of higher libraries that the parameter code calls: the analysis model
// operations of the problem set-up (installed by the analysis library) and the client
// message of the disabled-camera report (installed by the client link). The driver fills the
// table once at start-up (fillServiceTables), tests with fakes. Calling a service whose entry
// is empty stops the program with "Missing params service: <entry>." (abort): nothing falls
// back silently.

struct AnalysisModel;  // the analysis library's model of the graphic model's bodies
struct AnalyzeParams;
struct AnalyzeSolvingData;  // the analysis library's loaded definitions
struct AnalysisFrame;
struct ProblemSolveContext;  // the analysis library's shared model and scratch of the solves
class VtStatus;
struct Problem;

struct ParamsServices
{
    // --- Analysis library ---
    // Fills the defaults of a human problem and checks its standard bodies against the model;
    // failures end the run. model may be null (nothing is checked then).
    void (*checkHumanModelBodies)(const AnalysisModel* model, Problem& problem) = nullptr;
    // Writes the shoulder offsets from the hips body into the problem.
    void (*computeShoulderOffsets)(const AnalysisModel& model, Problem& problem) = nullptr;
    // Rotation and translation of body relative to ancestor; a missing ancestor ends the run.
    void (*bodyTransformToAncestor)(RigidTransform& out, const AnalysisModel& model, int body,
                                    int ancestor) = nullptr;
    // Origin of body in ancestor's frame; a missing ancestor ends the run.
    void (*pointPositionInAncestor)(Point& out, const AnalysisModel& model, int body,
                                    int ancestor) = nullptr;
    // True when the model has a body of that id.
    bool (*modelHasBody)(const AnalysisModel& model, int body) = nullptr;
    // The body's rest rotation relative to its parent (nine floats, row-major); the body
    // must exist.
    void (*bodyRotation)(float* out, const AnalysisModel& model, int body) = nullptr;
    // Builds a problem's analysis data from its definition files when it has none; a failure
    // ends the run with the status text. singleBody: all real markers on one body.
    void (*setupAnalysis)(AnalyzeParams& analysis, bool& singleBody) = nullptr;
    // The same with the given status and warning stream; errors stay on status.
    void (*buildAnalysis)(AnalyzeParams& analysis, bool& singleBody, VtStatus& status,
                          std::ostream& out) = nullptr;
    // Builds the analysis data from loaded definitions when there is none.
    void (*createAnalysisData)(AnalyzeParams& analysis, bool& singleBody, const AnalyzeSolvingData& data,
                               VtStatus& status, std::ostream& out) = nullptr;
    // Starts the settling of the analysis over, keeping its variables (the settle counter
    // becomes 1, nothing pending, no motion estimate).
    void (*resetAnalyzeManager)(AnalyzeParams& analysis) = nullptr;
    // Writes the analysis's keyed real-marker weights at outputFrame into markerWeights
    // (marker id - 1); curves without keys and ids outside the array are skipped.
    void (*evaluateKeyedMarkerWeights)(VtDArray<float>& markerWeights, AnalyzeParams& analysis,
                                       int outputFrame) = nullptr;
    // Reads the graphic model file at path into the run's analysis model, printing
    // "Reading model " and the path; reader errors end the run.
    void (*readAnalysisModel)(AnalysisModel& model, const VtStr& path) = nullptr;
    // Solves one frame of problem (its index problemIndex, 0-based) by its type on its
    // slices in frame, with the adjustments before and after and its extra bodies.
    void (*solveProblem)(Problem& problem, int problemIndex, ProblemSolveContext& context,
                         const AnalysisFrame& frame) = nullptr;

    // --- Client link ---
    // Sends the client the list of cameras disabled for tracking (numbers from 1).
    void (*sendTrackingDisabledCameras)(const VtDArray<int>& cameraNumbers) = nullptr;
};

// The process-wide table. Written at start-up only.
ParamsServices& paramsServices();

// --- Steps ---

// The entry; stops naming it when it is empty.
template <typename F>
F requireParamsService(F entry, const char* name);
[[noreturn]] void reportMissingParamsService(const char* name);

template <typename F>
F requireParamsService(F entry, const char* name)
{
    if (entry == nullptr) reportMissingParamsService(name);
    return entry;
}
