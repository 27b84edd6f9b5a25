/*
 * Solves one frame by one of two routes and then steadies the result. The fast route hands copied
 * targets to the closed-form body tree; the normal route loads targets, rays and weights into the
 * manager, applies keyed values, sets up the IMUs, solves, and reads model positions and variables
 * back. Changed marker weights and lent ray markers are put back before the variables are written.
 * holdSteadyBody comes last because it filters the variables either route has produced. Solver
 * variables, IMU captures and the steady pose live in AnalysisData and carry over from frame to
 * frame.
 */
#include "analysis/frame_solve.h"

#include "analysis/parameter_changed.h"
#include "analysis/steady_body.h"
#include "model/body.h"
#include "math/rotation.h"
#include "solver/marker.h"
#include "toolkit/status.h"

#include <algorithm>
#include <sstream>

namespace {

VpPoint toVp(const VtPoint& p)
{
    return {p.x, p.y, p.z};
}

VpImage_t rayOf(const float* ray)
{
    VpImage_t image;
    image.weight = 1.0;
    image.origin = {ray[0], ray[1], ray[2]};
    image.direction = {ray[3], ray[4], ray[5]};
    return image;
}

// MARKER_COUNT: 0 takes the definition's real-marker count; a value outside 0..that count is
// clamped, with one warning per problem.
int frameMarkerCount(AnalysisData& data, AnalyzeParams& params)
{
    const int real = data.markerCount();
    // The default is stored back into params, but a clamped count is not, so an out-of-range value
    // is clamped again on each frame.
    if (params.markerCount == 0) params.markerCount = real;
    if (params.markerCount < 0 || params.markerCount > real) {
        const int clamped = std::clamp(params.markerCount, 0, real);
        if (!data.markerCountWarned) {
            VtWarningf("MARKER_COUNT %d is outside 0..%d; %d markers are solved.", params.markerCount, real, clamped);
            data.markerCountWarned = true;
        }
        return clamped;
    }
    return params.markerCount;
}

void prepareImus(AnalysisData& data, AnalyzeParams& params, bool settling)
{
    for (int j = 0; j < data.imuSolvers.count(); ++j) {
        VhpIMUSolver& solver = data.imuSolvers[j];
        IMUParams& imu = params.imus[j];
        // A capture request moves from params to the solver once; from then on the solver holds
        // it, and updateImus detects when it has been met.
        if (imu.recalculateWorldPos) {
            solver.requestWorldPositionCapture();
            imu.recalculateWorldPos = false;
        }
        if (imu.recalculateWorldOrient) {
            solver.requestWorldOrientationCapture();
            imu.recalculateWorldOrient = false;
        }
        solver.setPositionFixed(imu.fixedWorldPos);
        solver.setOrientationFixed(imu.fixedWorldOrient);
        // A fixed position that has no value yet is not passed on, so the unset numbers in
        // worldPos do not reach the solver.
        if (imu.fixedWorldPos && !imu.worldPosUnset)
            solver.setAlignmentPosition({imu.worldPos[0], imu.worldPos[1], imu.worldPos[2]});
        if (imu.fixedWorldOrient && !imu.worldOrientUnset) {
            VtMatrix3f rotation;
            VtMatrix3fFromRotationVector(rotation.m, {imu.worldOrient[0], imu.worldOrient[1], imu.worldOrient[2]});
            solver.setAlignmentRotation(rotation);
        }
        // While settling, alignments that are not fixed are dropped before the solve, so none
        // carries over from the previous settling frame.
        if (settling) {
            if (!imu.fixedWorldPos) solver.clearAlignmentPosition();
            if (!imu.fixedWorldOrient) solver.clearAlignmentRotation();
        }
        solver.setOrientationWeight(imu.weight);
        solver.setPositionWeight(imu.posWeight);
        solver.placeConstraintMarkers(nullptr, nullptr);
    }
}

void reportChange(ParameterChangedFunction* changed, int imuNumber, const char* what, const VtPoint& value)
{
    if (changed == nullptr) return;
    std::ostringstream name;
    name << "IMU" << imuNumber << "/" << what;
    // The name points into a temporary string, so a listener that keeps it must copy it.
    changed->changed(name.str().c_str(), pointToText(value));
}

void updateImus(AnalysisData& data, AnalyzeParams& params, ParameterChangedFunction* changed)
{
    for (int j = 0; j < data.imuSolvers.count(); ++j) {
        VhpIMUSolver& solver = data.imuSolvers[j];
        IMUParams& imu = params.imus[j];
        // The request flags are read before update(), since a capture shows only as a flag that
        // was set before it and is clear after it. A clear flag alone would also match an IMU that
        // never asked.
        const bool positionPending = solver.worldPositionCaptureRequested();
        const bool orientationPending = solver.worldOrientationCaptureRequested();
        solver.update();
        const VhpIMUSolver::Pose alignment = solver.alignment();
        if (positionPending && !solver.worldPositionCaptureRequested()) {
            imu.worldPos[0] = alignment.position.x;
            imu.worldPos[1] = alignment.position.y;
            imu.worldPos[2] = alignment.position.z;
            imu.worldPosUnset = false;
            reportChange(changed, j + 1, "WORLD_POS", alignment.position);
        }
        if (orientationPending && !solver.worldOrientationCaptureRequested()) {
            VtPoint vector;
            VtMatrix3fToRotationVector(alignment.rotation.m, vector);
            imu.worldOrient[0] = vector.x;
            imu.worldOrient[1] = vector.y;
            imu.worldOrient[2] = vector.z;
            imu.worldOrientUnset = false;
            reportChange(changed, j + 1, "WORLD_ORIENT", vector);
        }
    }
}

void writeVariables(const AnalysisData& data, const AnalyzeParams& params, float* sysVars)
{
    const VpVector& values = *data.solverState->variables;
    // The two arrays can differ in length, and only the common part is copied. Ids start at 1, so
    // a scale for id 4 multiplies sysVars[3].
    const int count = std::min<int>(data.problemDefinition.maxSysVarId(), int(values.count));
    for (int k = 0; k < count; ++k) sysVars[k] = float(values[k]);
    const int total = data.problemDefinition.maxSysVarId();
    for (const AnalyzeParamsBase::VarUnitsScale_t& scale : params.varUnitsScales)
        if (scale.sysVarId >= 1 && scale.sysVarId <= total) sysVars[scale.sysVarId - 1] *= scale.scale;
}

void solveNormal(AnalysisData& data, AnalyzeParams& params, const AnalysisFrame& frame)
{
    AnalysisSolverState& state = *data.solverState;
    VhpAnalyzeManager& manager = *state.manager;
    const int n = frameMarkerCount(data, params);
    const int settle = state.settleCounter;
    const int estimates = data.motionEstimate.count();

    // Outside settling all solved markers count as points. While settling, the rays decide; if no
    // marker is observed, a motion estimate brings back the all-marker form, and without one the
    // last solution is repeated before anything in the manager is touched.
    bool allMarkers = settle == 0;
    if (!allMarkers) {
        bool observed = false;
        for (int i = 0; i < n && !observed; ++i) observed = frame.rayCounts[i] > 0;
        if (!observed) {
            if (estimates == 0) {
                for (int i = 0; i < n; ++i) frame.outputFlags[i] = 0;
                writeVariables(data, params, frame.sysVars);
                return;
            }
            allMarkers = true;
        }
    }

    for (int m = 1; m <= n; ++m) {
        const int i = m - 1;
        manager.setMarkerTarget(m, toVp(frame.targets[i]));
        if (allMarkers) {
            // Every marker is a point at the frame's point weight; one seen along a single ray
            // also borrows its temporary ray marker for a ray term at the ray weight.
            manager.setMarkerRayCount(m, 2);
            manager.setMarkerWeight(m, frame.pointWeights[i]);
            if (frame.rayCounts[i] == 1)
                if (VpMarker* marker = manager.marker(m))
                    state.rayMarkers.lend(i, *marker, rayOf(frame.rays + 6 * i), frame.rayWeights[i]);
            continue;
        }
        manager.setMarkerWeight(m, i < data.realMarkerWeights.count() ? data.realMarkerWeights[i] : 0.0f);
        // Counts above 1 are all passed on as 2, the form in which the target serves as a point;
        // five rays are set as 2.
        const int rays = frame.rayCounts[i];
        if (rays == 0) {
            manager.setMarkerRayCount(m, 0);
        } else if (rays == 1) {
            manager.setMarkerRayCount(m, 1);
            manager.setMarkerRay(m, 0, rayOf(frame.rays + 6 * i));
        } else {
            manager.setMarkerRayCount(m, 2);
        }
    }
    // Markers beyond the solved count are reset, so targets and rays of an earlier frame with a
    // larger count do not linger.
    for (int m = n + 1; m <= state.markerCount; ++m) {
        manager.setMarkerTarget(m, VpPoint{});
        manager.setMarkerRayCount(m, 0);
    }

    KeyedSysVarLists keyed;
    for (int k = 0; k < kSysVarPropertyCount; ++k) keyed[k] = &data.keyedSysVars[k].records;
    manager.applyKeyedSysVarValues(frame.outputFrame, keyed);
    // Keyed positions and weights come after the loops above, which would otherwise overwrite them
    // with the frame's values.
    manager.applyKeyedMarkerPositions(frame.outputFrame, data.keyedMarkerPositions.records);
    manager.applyKeyedMarkerWeights(frame.outputFrame, data.keyedOtherMarkerWeights.records);

    prepareImus(data, params, settle > 0);
    VpVector& values = *state.variables;
    const int f = frame.frameCounter;
    // With 100 estimates, frames 0..99 take the middle branch, where settling starts from the
    // estimate and evaluateOnly replaces the solve by an error evaluation. Frames outside that
    // range solve from the values already in state.variables.
    if (settle > 0 && estimates == 0) {
        manager.solveGroupsBodyByBody(values, false);
    } else if (f >= 0 && f < estimates) {
        if (settle > 0) {
            const VtDArray<float>& estimate = data.motionEstimate[f];
            const int count = std::min<int>(estimate.count(), int(values.count));
            for (int k = 0; k < count; ++k) values[k] = estimate[k];
        }
        if (frame.evaluateOnly)
            manager.meanError(values);
        else
            manager.solveGroupsFullOrCritical(values, true, nullptr, 0.0);
    } else {
        manager.solveGroupsFullOrCritical(values, true, nullptr, 0.0);
    }
    updateImus(data, params, frame.changed);

    state.pending = true;
    // targets is input and output: the solved model position replaces the observation, so this has
    // to come after the last use of the targets. A marker without a model position keeps its
    // target.
    for (int m = 1; m <= n; ++m) {
        const std::optional<VpPoint> model = manager.markerModelPosition(m);
        if (model) frame.targets[m - 1] = {float(model->x), float(model->y), float(model->z)};
    }
    // Puts back the weights that the observations and keys changed for this frame.
    for (int m = 1; m <= n && m <= state.initialMarkerWeights.count(); ++m)
        manager.setMarkerWeight(m, state.initialMarkerWeights[m - 1]);
    state.rayMarkers.takeBackAll();
    writeVariables(data, params, frame.sysVars);
}

// Turns the variables into the steady body's world pose, filters it against the pose kept from
// earlier frames, and converts the filtered pose back into variables.
void holdSteadyBody(AnalysisData& data, const AnalyzeParams& params, float* sysVars)
{
    if (params.steadyBodyName.isNull() || data.steadyBody == nullptr || data.graphicMapping == nullptr) return;
    const int count = data.problemDefinition.maxSysVarId();
    if (data.steadyValues.count() != count) data.steadyValues = VtArray<VaVar>(count);
    for (int k = 0; k < count; ++k) data.steadyValues[k] = VaVar(sysVars[k]);
    float rotation[9];
    VtPoint position;
    getBodyWorldPose(rotation, position, data.steadyValues, *data.steadyBody, *data.graphicMapping);
    filterSteadyPose(data.steadyRotation.m, data.steadyPosition, rotation, position, params.steadyRotFilterLevel,
                     params.steadyTransFilterLevel);
    setBodyWorldPose(data.steadyRotation.m, data.steadyPosition, data.steadyValues, *data.steadyBody,
                     *data.graphicMapping);
    for (int k = 0; k < count; ++k) sysVars[k] = data.steadyValues[k].value;
}

} // namespace

void solveAnalysisFrame(AnalysisData& data, AnalyzeParams& params, const AnalysisFrame& frame)
{
    if (params.fastAnalysis != 0) {
        // Without a body tree nothing is solved; the normal route is not tried instead.
        if (data.fastAnalysis != nullptr) {
            const int real = data.markerCount();
            // All real markers are copied, whatever MARKER_COUNT says, because the tree indexes
            // them by marker id - 1.
            data.fastTargets.resize(real);
            for (int i = 0; i < real; ++i) data.fastTargets[i] = toPoint(frame.targets[i]);
            fastSolveBody(data.fastAnalysis->root, data.fastTargets.data(), frame.sysVars);
        }
    } else if (data.solverState != nullptr) {
        solveNormal(data, params, frame);
    }
    holdSteadyBody(data, params, frame.sysVars);
}

void AnalysisData::solveFrame(AnalyzeParams& params, const AnalysisFrame& frame)
{
    solveAnalysisFrame(*this, params, frame);
}

VtStr pointToText(const VtPoint& p)
{
    std::ostringstream out;
    out << p.x << ' ' << p.y << ' ' << p.z;
    return out.str().c_str();
}
