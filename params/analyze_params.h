#pragma once

#include "capture/imu_data_file.h"
#include "params/distance_constraint.h"
#include "project/project.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <memory>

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
    // Takes one sample of the analysis's IMU imuIndex (the index in AnalyzeParams::imus);
    // an analysis without IMU constraints ignores it.
    virtual void imuFrame(int /*imuIndex*/, const ImuFrame& /*frame*/) {}
};

// The definition file names and per-body search parameter files of an analysis.
struct AnalyzeParamsBase
{
    // VAR_UNITS_SCALE: a scale for one system variable.
    struct VarUnitsScale_t
    {
        int index = 0;  // system variable
        float scale = 0.0f;
    };

    VtStr probDefFile;
    VtStr bodyDefFile;
    VtStr limitsFile;
    VtStr searchParamsFile;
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

struct AnalyzeParams : AnalyzeParamsBase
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
    // the parameter services); failures go into the process-wide status.
    void setupAnalysis(int flag);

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
    VtDArray<VhProject::MarkerPropertyFCurve<VtPoint>> markerLocalCurves;
    VtDArray<VhProject::MarkerPropertyFCurve<float>> markerWeightCurves;
    VtDArray<VhProject::SysVarPropertyFCurve> lowerLimitCurves;
    VtDArray<VhProject::SysVarPropertyFCurve> upperLimitCurves;
    VtDArray<VhProject::SysVarPropertyFCurve> lowerLimitWeightCurves;
    VtDArray<VhProject::SysVarPropertyFCurve> upperLimitWeightCurves;
    VtDArray<VhProject::SysVarPropertyFCurve> guideValueCurves;
    VtDArray<VhProject::SysVarPropertyFCurve> guideWeightCurves;
    std::unique_ptr<AnalysisDataInterface> analysisData;  // null until built
};

// System-variable / marker count of the analysis data built for analysis; 0 while it has
// none.
int analysisSysVarCount(const AnalyzeParams& analysis);
int analysisMarkerCount(const AnalyzeParams& analysis);
