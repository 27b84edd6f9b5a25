/*
 * Looks after analysis state between solves: model scaling, settling of the solver, keyed marker
 * weights, marker drift and the project entries derived from the analyses. The functions for a
 * single analysis reach their data through analysisDataOf and do nothing when it is absent; those
 * that touch the solver also need solverState, which the closed-form path lacks.
 * resetAnalyzeManager and clearAnalysisPending share the settle counter and the pending flag, the
 * first setting them up and the second counting down.
 */
#include "analysis/analysis_upkeep.h"

#include "analysis/analysis_data.h"
#include "analysis/human_scaling.h"
#include "params/problem_types.h"
#include "problem/problem_definition.h"
#include "project/keyed_curves.h"
#include "solver/bone.h"
#include "solver/frame.h"
#include "system/env_expansion.h"

#include <algorithm>
#include <optional>

namespace {

// The analysis data built by this library, or null.
AnalysisData* analysisDataOf(const AnalyzeParams& analysis)
{
    // The cast gives null both for missing data and for data of another type, so callers need a
    // single test.
    return dynamic_cast<AnalysisData*>(analysis.analysisData.get());
}

// MARKER_COUNT as the frame solve uses it: 0 takes the real-marker count, other values are
// clamped to 0..that count.
int solvedMarkerCount(const AnalysisData& data, const AnalyzeParams& analysis)
{
    const int real = data.markerCount();
    // With 40 real markers, 0 and 60 both give 40, while -3 gives 0 and so no marker at all.
    return analysis.markerCount == 0 ? real : std::clamp(analysis.markerCount, 0, real);
}

// The name of the definition's first body, or null when it has none.
VtStr firstBodyName(const VhPDD& definition)
{
    for (const VhPDDBodyMap* body : definition.bodies)
        if (body != nullptr) return body->name;
    return VtStr();
}

} // namespace

// markers and rayCounts run over all problems in sequence, and markerIdOffset finds each problem's
// part. Inside the loop model.scalingFinished holds the result of the current problem only; the
// combined result replaces it at the end. Without this, a finished last problem would hide an
// unfinished earlier one.
void autoScaleModels(AnalysisModel& model, const Point* markers, const int* rayCounts,
                     VtDArray<Problem>& problems, VtDArray<VtDArray<HandBody>>* handBodies)
{
    bool all = true;
    for (int p = 0; p < problems.count(); ++p) {
        Problem& problem = problems[p];
        const Point* slice = markers + problem.markerIdOffset;
        if (problem.type == kProblemOpenloop || problem.type == kProblemClosedloop)
            scaleHumanModel(model, problem, slice, rayCounts + problem.markerIdOffset);
        else
            model.scalingFinished = 1;
        // The list of hand bodies may be shorter than the list of problems; problems beyond its
        // end have none.
        if (handBodies != nullptr && p < handBodies->count()) {
            for (HandBody& hand : (*handBodies)[p]) {
                if (hand.scaled != 0) continue;
                scaleExtraBody(model, hand, slice);
                // A hand still unscaled after the attempt holds the whole result back, even if its
                // problem's own model is finished.
                if (hand.scaled == 0) model.scalingFinished = 0;
            }
        }
        if (model.scalingFinished == 0) all = false;
    }
    model.scalingFinished = all ? 1 : 0;
}

// Puts the solver back to one outstanding settle step and drops the motion estimate. Analyses
// without solver state keep their estimate, because the return comes first.
void resetAnalyzeManager(AnalyzeParams& analysis)
{
    AnalysisData* data = analysisDataOf(analysis);
    if (data == nullptr || data->solverState == nullptr) return;
    AnalysisSolverState& state = *data->solverState;
    state.settleCounter = 1;
    state.pending = false;
    data->motionEstimate.destroyAll();
}

void clearAnalysisPending(AnalyzeParams& analysis)
{
    AnalysisData* data = analysisDataOf(analysis);
    if (data == nullptr || data->solverState == nullptr) return;
    AnalysisSolverState& state = *data->solverState;
    // The counter falls once per pending mark, not once per call: after a reset it is 1, the first
    // pending clear takes it to 0, and it never goes lower.
    if (!state.pending) return;
    state.pending = false;
    if (state.settleCounter > 0) --state.settleCounter;
}

void clearAnalysisPending(VtDArray<Problem>& problems)
{
    for (Problem& problem : problems)
        if (problem.type == kProblemAnalyze) clearAnalysisPending(problem.analysis);
}

// Overwrites entries of the caller's array in place. If several records name the same marker, the
// last one wins.
void evaluateKeyedMarkerWeights(VtDArray<float>& markerWeights, AnalyzeParams& analysis, int outputFrame)
{
    const AnalysisData* data = analysisDataOf(analysis);
    if (data == nullptr) return;
    for (const VhKeyedMarkerFloat& keyed : data->keyedRealMarkerWeights.records) {
        // A curve without keys carries no weight; the array keeps its value.
        if (keyed.curve.keyCount() == 0) continue;
        if (keyed.markerId < 1 || keyed.markerId > markerWeights.count()) continue;
        markerWeights[keyed.markerId - 1] = evaluateFloatKeys(keyed.curve, outputFrame);
    }
}

void applyGlwToAnalysis(AnalyzeParams& analysis, float glwWeight)
{
    // The negated comparison also turns away a NaN weight.
    if (!(glwWeight > 0.0f) || analysis.fastAnalysis != 0) return;
    AnalysisData* data = analysisDataOf(analysis);
    if (data == nullptr || data->solverState == nullptr) return;
    AnalysisSolverState& state = *data->solverState;
    VhpAnalyzeManager& manager = *state.manager;
    const VpVector& values = *state.variables;
    const double g = glwWeight;
    // Also limited by the stored initial positions, which are indexed by m - 1 below.
    const int count = std::min(solvedMarkerCount(*data, analysis), state.initialMarkerPositions.count());
    for (int m = 1; m <= count; ++m) {
        // A marker without rays keeps its local position in this call.
        if (manager.markerRayCount(m) <= 0) continue;
        const std::optional<VpPoint> local = manager.markerLocalPosition(m);
        const std::optional<VpPoint> target = manager.markerTarget(m);
        const double* weight = manager.markerWeight(m);
        const VpBone* bone = manager.markerBone(m);
        if (!local || !target || weight == nullptr || bone == nullptr) continue;
        // The target in the bone's frame: the bone's world frame inverted carries it there.
        VpFrame boneFromWorld = bone->globalFrame;
        // Inverts the local copy, leaving the bone's own frame as it was.
        boneFromWorld.invert();
        const std::optional<VpPoint> measured = manager.markerPoint(m, boneFromWorld, values, *target);
        if (!measured) continue;
        // The new position is a weighted mean. With defined 1, measured 13, local 4 and w = g = 1,
        // a coordinate becomes (1 + 13 + 40) / 12 = 4.5.
        const std::array<double, 3>& initial = state.initialMarkerPositions[m - 1];
        const VpPoint defined(initial[0], initial[1], initial[2]);
        const double w = *weight;
        // Held back by a fixed weight of 10, pulled towards the definition by the marker's own.
        const VpPoint drifted = (w * defined + g * *measured + 10.0 * *local) * (1.0 / (10.0 + g + w));
        // The stored position is the local one read by the next call, so the drift builds up over
        // calls, while the initial positions stay fixed as the anchor.
        manager.setMarkerLocalPosition(m, drifted);
    }
}

void applyGlwToAnalyses(VtDArray<Problem>& problems, float glwWeight)
{
    if (!(glwWeight > 0.0f)) return;
    for (Problem& problem : problems)
        if (problem.type == kProblemAnalyze) applyGlwToAnalysis(problem.analysis, glwWeight);
}

void updateProjectFromAnalyses(const VtDArray<Problem>& problems, VhProject& project,
                               const ProblemParamFileNames& fileNames)
{
    // Starts from an empty list, so entries of an earlier update vanish even if no analysis adds a
    // new one.
    project.setBodySearchParams(VtDArray<VhBodySearchParamsPaths::Entry>());
    // Expanded once for the comparison below: only an analysis whose search parameter file differs
    // from the run's gets its own entry.
    const VtStr runSearchParams = VtStrExpandSystemVariables(fileNames[kSearchParamsFile]);
    VtDArray<VhProject::IMUMap> maps;
    // Tells "no analysis" from "analyses without IMUs": the first leaves the project's maps alone,
    // the second replaces them with an empty list.
    bool anyAnalysis = false;
    for (const Problem& problem : problems) {
        if (problem.type != kProblemAnalyze || problem.bodyNameSuffix.isNull()) continue;
        const AnalysisData* data = analysisDataOf(problem.analysis);
        if (data == nullptr) continue;
        anyAnalysis = true;
        const AnalyzeParams& analysis = problem.analysis;
        const VtStr body = firstBodyName(data->problemDefinition);
        if (analysis.searchParametersFile != runSearchParams && !body.isNull())
            project.addBodySearchParams({body + problem.bodyNameSuffix, analysis.searchParametersFile});
        for (const IMUParams& imu : analysis.imus) {
            if (imu.bodyName.isNull()) continue;
            VhProject::IMUMap map;
            map.imuName = imu.name;
            // The suffix keeps bodies of several problems apart: "Hips" with suffix "_2" is
            // entered as "Hips_2".
            map.bodyName = imu.bodyName + problem.bodyNameSuffix;
            map.imuCalibrationFile = imu.calibrationFile;
            map.orientWeight = imu.weight;
            map.posWeight = imu.posWeight;
            maps.append(map);
        }
    }
    // Every analysis's maps are kept, not only the last one's.
    if (anyAnalysis) project.setIMUMaps(maps);
}
