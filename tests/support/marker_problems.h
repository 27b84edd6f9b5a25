#pragma once

// The run's problems built from a problem parameters text, as start-up builds them, for tests
// of the code that works on a running tracker's problems.

#include "params/param_file.h"
#include "params/problem_params_file.h"
#include "params/problem_types.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <string>

namespace test_support {

// Clears the default status, fills the system services, then builds problems from text
// (written into dir) with fresh run-wide settings and sets them up, filling the totals.
inline void buildProblemsFromText(const TempDir& dir, const std::string& text, VtDArray<Problem>& problems,
                                  int& sysVarTotal, int& markerTotal)
{
    VtDefaultStatus.clear();
    fillTestSystemServices();
    ProblemFileSettings settings;
    VtDArray<Constraint_t> constraintParams;
    VtDArray<ProblemParamEntry> list;
    readParamFile(list, dir.write("run.params", text).c_str());
    buildProblemsFromParams(list, problems, constraintParams, settings);
    setupProblemTypes(nullptr, problems, sysVarTotal, markerTotal);
}

}  // namespace test_support
