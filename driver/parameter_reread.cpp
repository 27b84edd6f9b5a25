/*
 * Applies changed parameters to a running tracker without restarting it. The new problem set is
 * planned first from freshly read records, and a plan with an error leaves the tracking data as it
 * was. Otherwise the plan replaces problems, constraints and totals, marker state is remapped,
 * calibration is set up and the backups are flushed. Steps that belong to other parts of the
 * program go through seams.
 */
#include "driver/parameter_reread.h"

#include "clientlink/client_output.h"
#include "clientlink/value_channel.h"
#include "params/disabled_cameras.h"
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

}  // namespace

ParameterRereadEnd rereadParameters(ParameterRereadRun& run, ParameterRereadSeams& seams)
{
    std::fputs("\n\n\n\nRe-reading params\n\n\n\n", stderr);
    // Cleared before anything can fail, so the request does not stay set after a failed attempt.
    if (run.rereadRequest != nullptr) *run.rereadRequest = false;

    // Everything that can fail is checked on fresh records before the run changes.
    const VtDArray<VtPoint> newReference = seams.readReferencePoints();
    ProblemReloadInput input;
    input.paramsPath = run.problemParamsPath;
    input.problems = run.problems;
    input.oldReference = *run.referencePoints;
    input.newReference = newReference;
    ProblemReloadPlan plan = planProblemReload(input);
    if (!plan.ok()) {
        std::fprintf(stderr, "%s\n", plan.error.c_str());
        std::fputs("The parameters were not re-read; tracking goes on unchanged.\n", stderr);
        return ParameterRereadEnd::Failed;
    }

    if (run.controllerMode && run.valueChannel != nullptr && *run.valueChannel != nullptr) {
        // Closed here and created again near the end, because the channel is created from the
        // system variable total, which the plan may change.
        ValueChannel_t* channel = *run.valueChannel;
        *run.valueChannel = nullptr;
        valueChannelClose(channel);
    }
    TrackingParameters fresh;
    seams.readTrackerParameters(fresh);
    // A parameter marked null leaves the run's present value alone.
    if (!fresh.markerRadius.isNull && run.markerRadius != nullptr) *run.markerRadius = fresh.markerRadius.value;
    if (!fresh.trackingDisabledCameraIds.isNull && run.disabledCameras != nullptr)
        changeDisabledCameras(*run.disabledCameras, run.monitoringDisabledCameras, fresh.trackingDisabledCameraIds.value);

    applyProblemReload(plan, *run.problems, *run.constraints);
    *run.markerTotal = plan.markerTotal;
    *run.sysVarTotal = plan.sysVarTotal;
    seams.setupProblems(*run.problems);
    // An empty new list keeps the present reference points.
    if (!newReference.isEmpty()) *run.referencePoints = newReference;
    seams.remapMarkerState(plan.markerMap, newReference);

    if (run.trackingOff != nullptr) *run.trackingOff = false;
    seams.setupCalibration();
    if (run.predictionWeight != nullptr) *run.predictionWeight = hasAnalysisProblem(*run.problems) ? 1.0f : 0.0f;
    seams.flushBackups();

    if (run.controllerMode) {
        if (run.valueChannel != nullptr && *run.valueChannel == nullptr)
            *run.valueChannel = valueChannelCreateShm(*run.sysVarTotal, run.valueChannelKey);
        // The message goes out after the new channel is created; a negative descriptor means the
        // output channel is closed and nothing is sent.
        const int out = clientOutput().descriptor;
        if (out >= 0) writeMessageType(out, kParametersRereadMessageType);
    }
    return ParameterRereadEnd::Reread;
}

void freeProblemParamEntries(ProblemParamEntry*& block, int& count)
{
    delete[] block;
    block = nullptr;
    count = 0;
}

void freeProblemParamEntryArrays(VtDArray<ProblemParamEntry>*& block, int& count)
{
    // delete[] runs the destructor of each VtDArray in the block and accepts null, so a second
    // call frees nothing more.
    delete[] block;
    block = nullptr;
    count = 0;
}
