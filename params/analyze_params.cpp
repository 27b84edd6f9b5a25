/*
 * Copies analysis parameters between objects and passes the work on the analysis data to functions
 * held by the parameter services. Whether analysisData is set decides what runs: the three
 * building methods return at once when it exists, while the reset and the keyed weights need it.
 * Assignment moves that data, so one object at a time owns it.
 */
#include "params/analyze_params.h"

#include "params/params_services.h"

#include <utility>

AnalyzeParams& AnalyzeParams::operator=(AnalyzeParams& other)
{
    if (this == &other) return *this;
    AnalyzeParamsBase::operator=(other);
    // KeyingData is a second, separate base, so the call above does not cover its curves.
    AnalyzeParamsBase::KeyingData::operator=(other);
    // Own members are listed one by one; a field added to the struct is not carried over until it
    // gets a line here.
    steadyBodyName = other.steadyBodyName;
    steadyRotFilterLevel = other.steadyRotFilterLevel;
    steadyTransFilterLevel = other.steadyTransFilterLevel;
    imus = other.imus;
    iterLimit = other.iterLimit;
    markerCount = other.markerCount;
    fastAnalysis = other.fastAnalysis;
    autoConstraints = other.autoConstraints;
    varUnitsScales = other.varUnitsScales;
    constraints = other.constraints;
    analysisData = std::move(other.analysisData);
    return *this;
}

void AnalyzeParams::setupAnalysis(bool& singleBody)
{
    if (analysisData != nullptr) return;
    requireParamsService(paramsServices().setupAnalysis, "setupAnalysis")(*this, singleBody);
}

void AnalyzeParams::buildAnalysis(bool& singleBody, VtStatus& status, std::ostream& out)
{
    if (analysisData != nullptr) return;
    requireParamsService(paramsServices().buildAnalysis, "buildAnalysis")(*this, singleBody, status, out);
}

void AnalyzeParams::createAnalysisData(bool& singleBody, const AnalyzeSolvingData& data, VtStatus& status,
                                       std::ostream& out)
{
    if (analysisData != nullptr) return;
    requireParamsService(paramsServices().createAnalysisData, "createAnalysisData")(*this, singleBody, data,
                                                                                   status, out);
}

void AnalyzeParams::resetAnalyzeManager()
{
    if (analysisData == nullptr) return;
    requireParamsService(paramsServices().resetAnalyzeManager, "resetAnalyzeManager")(*this);
}

void AnalyzeParams::evaluateKeyedMarkerWeights(VtDArray<float>& markerWeights, int outputFrame)
{
    if (analysisData == nullptr) return;
    requireParamsService(paramsServices().evaluateKeyedMarkerWeights, "evaluateKeyedMarkerWeights")(
        markerWeights, *this, outputFrame);
}

int analysisSysVarCount(const AnalyzeParams& analysis)
{
    // A 0 does not prove that nothing was built, since the interface's default count is 0 too;
    // test analysisData for that.
    return analysis.analysisData ? analysis.analysisData->sysVarCount() : 0;
}

int analysisMarkerCount(const AnalyzeParams& analysis)
{
    return analysis.analysisData ? analysis.analysisData->markerCount() : 0;
}
