#pragma once

#include "params/distance_constraint.h"
#include "project/project.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

struct AnalyzeParams;
struct AnalyzeSolvingData;
class ParameterChangedFunction;
class VhpIMUSolver;
class VtStatus;

// One frame's inputs and outputs of an analyze problem, per problem marker (index i = marker
// id - 1) and per system variable (index id - 1).
struct AnalysisFrame
{
    const int* rayCounts = nullptr;      // 0 unseen, 1 a single camera ray, 2 or more a point
    VtPoint* targets = nullptr;          // measured positions in; solved model positions out
    uint8_t* outputFlags = nullptr;      // cleared for a frame that is not solved
    const float* rays = nullptr;         // six per marker: point and direction
    const float* pointWeights = nullptr;
    const float* rayWeights = nullptr;
    float* sysVars = nullptr;            // the problem's system-variable slice
    ParameterChangedFunction* changed = nullptr;  // IMU world poses captured in the frame
    int outputFrame = 0;                 // evaluates the keyed values
    bool evaluateOnly = false;           // with an estimate: only the error is evaluated
    int frameCounter = 0;                // indexes the motion estimate
};

// The analysis part of a problem: its definition files, solver settings, IMU entries, keyed
// curves from the project, and the analysis data built from them (owned).

// Base of the analysis data that the analysis library builds; deleted through it.
class AnalysisDataInterface
{
public:
    virtual ~AnalysisDataInterface() = default;
    // The analysis's per-marker weights (by problem marker index), or null when it has none.
    virtual VtDArray<float>* markerWeights() { return nullptr; }
    // The analysis's system-variable and marker counts.
    virtual int sysVarCount() const { return 0; }
    virtual int markerCount() const { return 0; }
    // The IMU solver of the analysis's IMU imuIndex (the index in AnalyzeParams::imus), or
    // null when the analysis has none for it. Owned by the analysis.
    virtual VhpIMUSolver* imuSolver(int /*imuIndex*/) { return nullptr; }
    // Solves one frame of the analysis for params; an analysis without a solve does nothing.
    virtual void solveFrame(AnalyzeParams& /*params*/, const AnalysisFrame& /*frame*/) {}
};

// The definition file names and per-body search parameter files of an analysis, with the
// records that travel with them.
struct AnalyzeParamsBase
{
    // VAR_UNITS_SCALE: the variable's values are in units of scale times the model's units.
    struct VarUnitsScale_t
    {
        int sysVarId = 0;  // 1-based system variable id
        float scale = 0.0f;
    };

    // The keyed curves of one analysis problem, taken from the project: marker local
    // positions and weights by marker id, and six curve arrays by system-variable name.
    struct KeyingData
    {
        VtDArray<VhProject::MarkerPropertyFCurve<VtPoint>> markerLocalFCurves;
        VtDArray<VhProject::MarkerPropertyFCurve<float>> markerWeightFCurves;
        VtDArray<VhProject::SysVarPropertyFCurve> lowerLimitFCurves;
        VtDArray<VhProject::SysVarPropertyFCurve> upperLimitFCurves;
        VtDArray<VhProject::SysVarPropertyFCurve> guideValueFCurves;
        VtDArray<VhProject::SysVarPropertyFCurve> lowerLimitWeightFCurves;
        VtDArray<VhProject::SysVarPropertyFCurve> upperLimitWeightFCurves;
        VtDArray<VhProject::SysVarPropertyFCurve> guideWeightFCurves;
    };

    VtStr problemDefinitionFile;
    VtStr bodyDefinitionFile;
    VtStr limitsFile;
    VtStr searchParametersFile;
    VtDArray<VhBodySearchParamsPaths::Entry> bodySearchParams;
};

// One IMU of an analysis problem (IMU<n>/ tags).
struct IMUParams
{
    VtStr name{""};  // empty, not null
    VtStr bodyName;
    VtStr hostname;
    VtStr calibrationFile;
    float weight = 1.0f;
    float posWeight = 0.0f;
    bool fixedWorldPos = false;
    bool fixedWorldOrient = false;
    float worldPos[3] = {};
    bool worldPosUnset = true;
    float worldOrient[3] = {};
    bool worldOrientUnset = true;
    bool recalculateWorldPos = false;
    bool recalculateWorldOrient = false;
};

struct AnalyzeParams : AnalyzeParamsBase, AnalyzeParamsBase::KeyingData
{
    AnalyzeParams() = default;
    AnalyzeParams(AnalyzeParams&&) = default;
    // Copies every value (strings share their text, arrays element by element) and takes
    // other's analysis data, leaving other with none; the data held before is deleted.
    AnalyzeParams& operator=(AnalyzeParams& other);
    AnalyzeParams& operator=(AnalyzeParams&& other) { return *this = other; }
    // The analysis data is deleted first, then the arrays and strings.
    ~AnalyzeParams() = default;

    // The analysis data's marker weights; null without analysis data or weights.
    VtDArray<float>* markerWeights() const
    {
        return analysisData ? analysisData->markerWeights() : nullptr;
    }
    // Builds the analysis data from the definition files when there is none yet (through
    // the parameter services); a failure ends the run with the status text. singleBody
    // receives whether all real markers are on one body (untouched when data existed).
    void setupAnalysis(bool& singleBody);
    // The same with the given status and warning stream; errors stay on status.
    void buildAnalysis(bool& singleBody, VtStatus& status, std::ostream& out);
    // Solves one frame through the analysis data; nothing without analysis data.
    void solveFrame(const AnalysisFrame& frame)
    {
        if (analysisData) analysisData->solveFrame(*this, frame);
    }
    // Builds the analysis data from loaded definitions when there is none.
    void createAnalysisData(bool& singleBody, const AnalyzeSolvingData& data, VtStatus& status, std::ostream& out);
    // Starts the analysis's settling over (settle counter 1, no solve pending, no motion
    // estimate) while keeping its solved variables; nothing without analysis data or solver
    // state. Through the parameter services.
    void resetAnalyzeManager();
    // Writes the frame's keyed weights of the analysis's real markers into markerWeights
    // (marker id - 1) at outputFrame; curves without keys and ids outside
    // 1..markerWeights.count() are skipped. Nothing without analysis data. Through the
    // parameter services.
    void evaluateKeyedMarkerWeights(VtDArray<float>& markerWeights, int outputFrame);

    VtStr steadyBodyName;
    float steadyRotFilterLevel = 0.0f;
    float steadyTransFilterLevel = 0.0f;
    VtDArray<IMUParams> imus;
    int iterLimit = 0;
    int markerCount = 0;  // below 1: the analysis data's own count
    int fastAnalysis = 0;
    int autoConstraints = 1;
    VtDArray<VarUnitsScale_t> varUnitsScales;
    VtDArray<Constraint_t> constraints;
    std::unique_ptr<AnalysisDataInterface> analysisData;  // null until built
};

// System-variable / marker count of the analysis data built for analysis; 0 while it has
// none.
int analysisSysVarCount(const AnalyzeParams& analysis);
int analysisMarkerCount(const AnalyzeParams& analysis);
