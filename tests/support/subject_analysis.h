#pragma once

#include "analysis/analysis_data.h"
#include "params/analyze_params.h"
#include "tests/support/synthetic_subject.h"
#include "toolkit/status.h"

#include <iosfwd>
#include <vector>

// The frame solve of an analyze problem over a synthetic subject: its analysis data built from
// the subject's definitions, and one frame's input buffers.

// Builds params' analysis data (createAnalysisData) from the subject's problem and body
// definitions, limits and search parameters, replacing any it had; messages go to status and
// out. The data built, or null.
AnalysisData* buildSubjectAnalysis(AnalyzeParams& params, const SyntheticSubject& subject, VtStatus& status,
                                   std::ostream& out);

// One frame's input of a problem of markerCount markers (all seen as points at the origin,
// weights 1, flags set) and sysVarCount variables.
struct AnalysisFrameBuffers
{
    std::vector<int> rayCounts;
    std::vector<VtPoint> targets;
    std::vector<uint8_t> flags;
    std::vector<float> rays;  // six per marker
    std::vector<float> pointWeights;
    std::vector<float> rayWeights;
    std::vector<float> sysVars;

    AnalysisFrameBuffers(int markerCount, int sysVarCount);

    // The frame over these buffers, for output frame and frame counter f.
    AnalysisFrame frame(int f, ParameterChangedFunction* changed = nullptr);
};
