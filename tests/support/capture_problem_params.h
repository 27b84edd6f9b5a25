#pragma once

// Reads a generated capture's problem parameters with the product's reader, as a run of
// the capture does, for the tests of the capture generators.

#include "params/params_services.h"
#include "params/problem_params_file.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <gtest/gtest.h>

namespace test_support {

struct CaptureProblems
{
    VtDArray<Problem> problems;
    int sysVarTotal = 0;
    int markerTotal = 0;
};

// Reads the file with fallbackModelPath as the GRAPHICMODEL. The captures' problems read no
// analysis model: reading one fails the test. The analysis data are not built (their set-up
// is stubbed out), so only the parameters are read.
inline CaptureProblems readCaptureProblemParams(const VtStr& path, const VtStr& fallbackModelPath)
{
    ParamsServices& services = paramsServices();
    services.readAnalysisModel = [](AnalysisModel&, const VtStr& modelPath) {
        ADD_FAILURE() << "the capture's problems read no model, but " << modelPath.c_str() << " was read";
    };
    services.setupAnalysis = [](AnalyzeParams&, bool&) {};
    ProblemFileSettings settings;
    VtDArray<Constraint_t> constraintParams;
    alignas(8) static char modelStorage[8];  // no model is read, so any storage stands in
    CaptureProblems read;
    readProblemParamsFile(path, *reinterpret_cast<AnalysisModel*>(modelStorage), fallbackModelPath, read.problems,
                          read.sysVarTotal, read.markerTotal, settings, constraintParams);
    services.readAnalysisModel = nullptr;
    services.setupAnalysis = nullptr;
    return read;
}

} // namespace test_support
