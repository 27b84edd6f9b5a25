/*
 * Builds a synthetic subject's analysis data inside an AnalyzeParams, and lends one frame's input
 * buffers out as an AnalysisFrame of raw pointers.
 */
#include "tests/support/subject_analysis.h"

#include "tests/support/subject_solving_data.h"

AnalysisData* buildSubjectAnalysis(AnalyzeParams& params, const SyntheticSubject& subject, VtStatus& status,
                                   std::ostream& out)
{
    // With the old data dropped first, the pointer returned below cannot be that of an earlier
    // build.
    params.analysisData.reset();
    bool singleBody = false;
    createAnalysisData(params, singleBody, subjectSolvingData(subject), status, out);
    // params keeps ownership. Null comes back when nothing was built or when the data is of
    // another type.
    return dynamic_cast<AnalysisData*>(params.analysisData.get());
}

AnalysisFrameBuffers::AnalysisFrameBuffers(int markerCount, int sysVarCount)
    : rayCounts(markerCount, 2), targets(markerCount, VtPoint{0.0f, 0.0f, 0.0f}), flags(markerCount, 1),
      rays(6 * static_cast<std::size_t>(markerCount), 0.0f), pointWeights(markerCount, 1.0f),
      rayWeights(markerCount, 1.0f), sysVars(sysVarCount, 0.0f)
{
}

// The frame only points into these vectors, so this object must outlive it and the vectors must
// not be resized while it is in use.
AnalysisFrame AnalysisFrameBuffers::frame(int f, ParameterChangedFunction* changed)
{
    AnalysisFrame frame;
    frame.rayCounts = rayCounts.data();
    frame.targets = targets.data();
    frame.outputFlags = flags.data();
    frame.rays = rays.data();
    frame.pointWeights = pointWeights.data();
    frame.rayWeights = rayWeights.data();
    frame.sysVars = sysVars.data();
    frame.changed = changed;
    frame.outputFrame = f;
    frame.frameCounter = f;
    return frame;
}
