/*
 * Swaps the parameters of a running tracker in two phases. rereadParameters first reads the
 * reference points and plans the problem reload on fresh records, and an error there returns
 * before the tracking records change. The second phase applies the plan, then moves markers and
 * problems to the new numbering through the plan's two maps. The steps depend on their order:
 * setup works on the applied problems, and the marker state takes the reference points after their
 * offset. The small functions at the end carry errors along a map and free arrays.
 */
#include "driver/commands/parameter_reread.h"

#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "params/disabled_cameras.h"
#include "params/pattern_constraints.h"
#include "params/problem_reload.h"
#include "params/problem_types.h"

#include <cstdio>

namespace {

bool hasAnalysisProblem(const VtDArray<Problem>& problems)
{
    for (int p = 0; p < problems.count(); ++p) {
        if (problems[p].type == kProblemAnalyze) return true;
    }
    return false;
}

ParameterRereadEnd rereadFailed(const VtStr& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fputs("The parameters were not re-read; tracking goes on unchanged.\n", stderr);
    return ParameterRereadEnd::Failed;
}

// Reference markers stay on only while some marker lies outside every pattern constraint;
// then the points of markers new to the run (map -1) are offset like the start-up's.
void settleReferenceMarkers(ParameterRereadRun& run, const VtDArray<int>& markerMap,
                            VtDArray<VtPoint>& newReference)
{
    // A null flag and a flag already off are treated alike, so a re-read cannot switch reference
    // markers on.
    if (run.referenceOn == nullptr || !*run.referenceOn) return;
    VhPointPattern combined;
    collectPatternConstraints(combined, *run.problems);
    // With no new points there is nothing to refer to, so the flag goes off even if some markers
    // are outside the constraints.
    if (newReference.isEmpty() || constraintsCoverAllMarkers(combined, *run.markerTotal)) {
        *run.referenceOn = false;
        return;
    }
    for (int k = 0; k < markerMap.count() && k < newReference.count(); ++k) {
        if (markerMap[k] >= 0) continue;
        newReference[k].x += run.referenceOffset.x;
        newReference[k].y += run.referenceOffset.y;
        newReference[k].z += run.referenceOffset.z;
    }
}

}  // namespace

ParameterRereadEnd rereadParameters(ParameterRereadRun& run, ParameterRereadSeams& seams)
{
    std::fputs("\n\n\n\nRe-reading params\n\n\n\n", stderr);
    // Cleared before the checks, so a failed re-read is not tried again on the next frame.
    if (run.rereadRequest != nullptr) *run.rereadRequest = false;

    // Everything that can fail is checked on fresh records before the run changes.
    VtStr referenceError;
    VtDArray<VtPoint> newReference = seams.readReferencePoints(referenceError);
    if (!referenceError.isNull()) return rereadFailed(referenceError);
    ProblemReloadInput input;
    input.paramsPath = run.problemParamsPath;
    input.problems = run.problems;
    input.settings = *run.problemFileSettings;
    input.oldReference = *run.referencePoints;
    input.newReference = newReference;
    ProblemReloadPlan plan = planProblemReload(input);
    if (!plan.ok()) return rereadFailed(plan.error);

    // Emptying the run's pointer before the close keeps it from naming a closed channel. The null
    // also makes the step near the end create a channel with the new variable count.
    if (run.controllerMode && run.valueChannel != nullptr && *run.valueChannel != nullptr) {
        ValueChannel_t* channel = *run.valueChannel;
        *run.valueChannel = nullptr;
        valueChannelClose(channel);
    }
    TrackingParameters fresh;
    seams.readTrackerParameters(fresh);
    // A parameter missing from the file stays null in the fresh record, and the run keeps its
    // present value.
    if (!fresh.markerRadius.isNull && run.markerRadius != nullptr) *run.markerRadius = fresh.markerRadius.value;
    if (!fresh.trackingDisabledCameraIds.isNull && run.disabledCameras != nullptr)
        changeDisabledCameras(*run.disabledCameras, run.monitoringDisabledCameras, fresh.trackingDisabledCameraIds.value);

    applyProblemReload(plan, *run.problems, *run.constraints, *run.problemFileSettings,
                       *run.constraintParams);
    *run.markerTotal = plan.markerTotal;
    *run.sysVarTotal = plan.sysVarTotal;
    seams.setupProblems(*run.problems);
    // Needs the new marker total stored above, and must precede the next two steps, which pass on
    // the points it has offset.
    settleReferenceMarkers(run, plan.markerMap, newReference);
    // An empty read keeps the old points.
    if (!newReference.isEmpty()) *run.referencePoints = newReference;
    seams.remapMarkerState(plan.problemMap, plan.markerMap, newReference);

    if (run.trackingOff != nullptr) *run.trackingOff = false;
    seams.setupCalibration();
    if (run.predictionWeight != nullptr) *run.predictionWeight = hasAnalysisProblem(*run.problems) ? 1.0f : 0.0f;
    seams.flushBackups();

    if (run.controllerMode) {
        if (run.valueChannel != nullptr && *run.valueChannel == nullptr)
            *run.valueChannel = valueChannelCreateShm(*run.sysVarTotal, run.valueChannelKey);
        const int out = run.output != nullptr ? run.output->descriptor() : -1;
        if (out >= 0) writeMessageType(*run.output, out, kParametersRereadMessageType);
    }
    return ParameterRereadEnd::Reread;
}

VtDArray<float> carryProblemErrors(const VtDArray<int>& problemMap, const VtDArray<float>& oldErrors)
{
    VtDArray<float> errors(problemMap.count(), 0.0f);
    for (int p = 0; p < problemMap.count(); ++p) {
        // For example, map {1, -1, 0} with old errors {0.5, 0.25} gives {0.25, 0, 0.5}.
        const int old = problemMap[p];
        if (old >= 0 && old < oldErrors.count()) errors[p] = oldErrors[old];
    }
    return errors;
}

void freeProblemParamEntries(ProblemParamEntry*& block, int& count)
{
    // delete[] accepts null, so a second call on the same block does nothing harmful.
    delete[] block;
    block = nullptr;
    count = 0;
}

void freeProblemParamEntryArrays(VtDArray<ProblemParamEntry>*& block, int& count)
{
    delete[] block;
    block = nullptr;
    count = 0;
}
