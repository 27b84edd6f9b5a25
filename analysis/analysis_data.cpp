/*
 * Turns loaded definitions and parameters into the state the analysis works on. setupAnalysis
 * calls buildAnalysis, which loads the definitions and passes them to createAnalysisData; that
 * copies them into an AnalysisData held by params and runs build. build works in stages and
 * returns early when flushStatusWarnings gives true, leaving the later members unset. A fast
 * analysis gets a body tree, and other runs get the pose solver from buildSolverState. The IMU and
 * solver steps report to VtDefaultStatus, not to the status passed in.
 */
#include "analysis/analysis_data.h"

#include "analysis/graphic_model_from_definitions.h"
#include "analysis/imu_setup.h"
#include "model/graphic_model.h"
#include "modeldata/graphic_mapping.h"
#include "system/status_checks.h"

#include <cmath>
#include <iostream>

namespace {

// Marker ids start at 1 with the real markers first, so the id alone decides. With 40 real
// markers, a curve for id 40 goes to real and one for id 41 to other.
void splitMarkerWeightCurves(VtDArray<VhProject::MarkerPropertyFCurve<float>>& real,
                             VtDArray<VhProject::MarkerPropertyFCurve<float>>& other,
                             const VtDArray<VhProject::MarkerPropertyFCurve<float>>& curves, int realMarkerCount)
{
    for (const VhProject::MarkerPropertyFCurve<float>& curve : curves) {
        if (curve.markerId <= realMarkerCount)
            real.append(curve);
        else
            other.append(curve);
    }
}

// Compares each marker with the first non-null one. Without markers, or with just one, the result
// is true.
bool allMarkersOnOneBody(const VhPDD& definition)
{
    const VhPDDRealMarker* first = nullptr;
    for (const VhPDDRealMarker* marker : definition.realMarkers) {
        if (marker == nullptr) continue;
        if (first == nullptr)
            first = marker;
        else if (marker->bodyName != first->bodyName)
            return false;
    }
    return true;
}

// The pose solver path: the manager from copies of the definitions with the IMU constraint
// bodies added, the IMU solvers connected, the body search data applied.
void buildSolverState(AnalysisData& data)
{
    data.solverState = std::make_unique<AnalysisSolverState>();
    AnalysisSolverState& state = *data.solverState;
    // The manager pointer set below refers to a member of this same heap object, so it stays valid
    // as long as data.solverState keeps the object.
    state.manager = &state.analyzeManager;
    VhpAnalyzeManager& manager = state.analyzeManager;
    {
        // Works on copies because the IMU constraint bodies are added to them; the definitions in
        // data stay as loaded. The copies end with this block.
        VhPDD definition(data.problemDefinition);
        VhBD bodies(data.bodyDefinition);
        // Pairs the copied bodies with the copied definition instead of the one in data.
        bodies.problemDefinition = &definition;
        VtDArray<ProblemConstraints> constraints;
        VtDArray<VhpIMUSolver*> solvers;
        for (VhpIMUSolver& solver : data.imuSolvers) solvers.append(&solver);
        addIMUConstraints(constraints, definition, bodies, solvers, VtDefaultStatus);
        checkGlobalStatus();
        manager.setup(definition, bodies, data.limits, data.searchParameters, VtDefaultStatus);
        manager.setCriticalVariableMode(0);
        checkGlobalStatus();
        // Needs the manager already set up from the definition that contains the constraint
        // bodies, and the constraints list, which is local to this block.
        connectIMUSolvers(constraints, manager, VtDefaultStatus);
        checkGlobalStatus();
    }
    manager.applyBodySearchParams(data.bodySearchData.entries, VtDefaultStatus);
    checkGlobalStatus();
    state.markerCount = manager.realMarkerCount();
    // Counts come from the manager, since it was set up from the extended copy and not from
    // data.problemDefinition.
    const int variableCount = manager.sysVarCount();
    manager.setCriticalVariableMode(0);
    state.settleCounter = 2;
    state.variables = std::make_unique<VpVector>(static_cast<uint32_t>(variableCount));
    state.initialMarkerWeights.resize(state.markerCount);
    state.initialMarkerPositions.resize(state.markerCount);
    state.rayMarkers = RayMarkerPool(state.markerCount);
    // The frame solve gives a marker 0, 1 or 2 rays: their storage is kept from now on.
    manager.reserveMarkerRays(2);
    // The manager numbers markers from 1 and the arrays from 0, so marker 1 fills element 0. A
    // marker without a weight or a local position is stored as zeros.
    for (int m = 1; m <= state.markerCount; ++m) {
        const double* weight = manager.markerWeight(m);
        state.initialMarkerWeights[m - 1] = weight ? *weight : 0.0;
        const std::optional<VpPoint> local = manager.markerLocalPosition(m);
        state.initialMarkerPositions[m - 1] = local ? std::array<double, 3>{local->x, local->y, local->z}
                                                    : std::array<double, 3>{0.0, 0.0, 0.0};
    }
}

} // namespace

AnalysisData::AnalysisData() = default;
AnalysisData::~AnalysisData() = default;

int AnalysisData::sysVarCount() const
{
    return problemDefinition.maxSysVarId();
}

// Null entries count too, which keeps this equal to the size that build gives realMarkerWeights.
int AnalysisData::markerCount() const
{
    return problemDefinition.realMarkers.count();
}

void AnalysisData::build(AnalyzeParams& params, bool& singleBody, VtStatus& status, std::ostream& out)
{
    // Marker weights and double markers.
    // An error pending from before also makes the definition invalid.
    const bool pendingError = status.first() != nullptr && status.first()->isError();
    // The check is the left operand, so it runs even without a pending error. pendingError was
    // read beforehand because the check may itself add to status.
    if (checkProblemDefinitionMarkers(problemDefinition, params.problemDefinitionFile, status) && pendingError)
        status.error(params.problemDefinitionFile.isNull() ? VtStr("Probdef is invalid.")
                                                           : "Probdef " + params.problemDefinitionFile + " is invalid.");
    if (flushStatusWarnings(status, out)) return;

    std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount> outputs;
    // Outputs and curves are matched by position: record set k receives curve list k. The order of
    // the list below must therefore agree with the order of keyedSysVars.
    for (int k = 0; k < kSysVarPropertyCount; ++k) outputs[k] = &keyedSysVars[k].records;
    const std::array<const VtDArray<VhProject::SysVarPropertyFCurve>*, kSysVarPropertyCount> curves = {
        &params.lowerLimitFCurves,       &params.upperLimitFCurves,       &params.guideValueFCurves,
        &params.lowerLimitWeightFCurves, &params.upperLimitWeightFCurves, &params.guideWeightFCurves};
    VhKeyedSysVarFloat::build(outputs, problemDefinition, curves, status);
    if (flushStatusWarnings(status, out)) return;

    VhKeyedMarkerPoint::build(keyedMarkerPositions.records, params.markerLocalFCurves);
    const int realCount = problemDefinition.realMarkers.count();
    VtDArray<VhProject::MarkerPropertyFCurve<float>> realCurves;
    VtDArray<VhProject::MarkerPropertyFCurve<float>> otherCurves;
    splitMarkerWeightCurves(realCurves, otherCurves, params.markerWeightFCurves, realCount);
    VhKeyedMarkerFloat::build(keyedRealMarkerWeights.records, realCurves);
    VhKeyedMarkerFloat::build(keyedOtherMarkerWeights.records, otherCurves);

    // Only the highest ids are compared. With 42 variables defined, limits up to 30 pass, and a
    // limit for variable 43 is an error.
    if (limits.maxSysVarId() > problemDefinition.maxSysVarId())
        status.error("The limits file specifies limits for variables that are not in the problem definition.");
    if (flushStatusWarnings(status, out)) return;

    // The graphic model and mapping are built only for a steady body; otherwise both stay unset.
    if (!params.steadyBodyName.isNull()) {
        if (!problemDefinition.hasBody(params.steadyBodyName))
            status.error("The body '" + params.steadyBodyName +
                         "' was specified as a steady body, but it doesn't exist in the problem definition.");
        if (flushStatusWarnings(status, out)) return;
        VaGraphicMapping mapping;
        buildGraphicMappingFromDefinition(mapping, problemDefinition, status);
        if (flushStatusWarnings(status, out)) return;
        graphicModel = std::make_unique<VaGraphicModel>();
        buildGraphicModelFromDefinitions(*graphicModel, problemDefinition, bodyDefinition);
        graphicMapping = std::make_unique<VaGraphicMapping>(mapping);
        // The lookup needs the finished model, so it comes after the model has been filled.
        steadyBody = graphicModel->findBody(params.steadyBodyName.c_str());
        // Identity rotation and zero position, so the steady body starts without any offset.
        steadyRotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
        steadyPosition = {0.0f, 0.0f, 0.0f};
    }

    // Sized before the solver state is built, because buildSolverState takes the addresses of
    // these elements and a later resize could move them.
    imuSolvers.resize(params.imus.count());
    for (int i = 0; i < params.imus.count(); ++i) {
        setupIMUs(imuSolvers[i], params.imus[i], VtDefaultStatus);
        checkGlobalStatus();
    }
    if (flushStatusWarnings(status, out)) return;

    // One of fastAnalysis and solverState is created, so code using either must know which path
    // was taken.
    if (params.fastAnalysis != 0) {
        fastAnalysis = std::make_unique<FastAnalysisTree>();
        fastAnalysis->root.name = "ReferenceSystemZero";
        checkFastAnalysisBodies(problemDefinition, bodyDefinition, fastAnalysis->root);
    } else {
        buildSolverState(*this);
    }

    // A null marker gets weight 0 instead of being skipped, so index i means the same marker slot
    // in both arrays.
    realMarkerWeights.resize(realCount);
    for (int i = 0; i < realCount; ++i) {
        const VhPDDRealMarker* marker = problemDefinition.realMarkers[i];
        realMarkerWeights[i] = marker ? marker->weight : 0.0f;
    }

    // The new constraints go to the end of params.constraints, after those already there, and not
    // into this object.
    if (params.autoConstraints != 0) appendAutoConstraints(params.constraints, problemDefinition, bodyDefinition);

    singleBody = allMarkersOnOneBody(problemDefinition);
}

// Links the markers of each body pairwise, using the distance between their positions in the body
// definition. Starting b after a takes each pair once, so four markers on a body give six
// constraints. A pair is skipped when either marker has no position there.
void appendAutoConstraints(VtDArray<Constraint_t>& constraints, const VhPDD& definition, const VhBD& bodies)
{
    for (const VhPDDBodyMap* body : definition.bodies) {
        if (body == nullptr) continue;
        VtDArray<const VhPDDRealMarker*> onBody;
        for (const VhPDDRealMarker* marker : definition.realMarkers)
            if (marker != nullptr && marker->bodyName == body->name) onBody.append(marker);
        for (int a = 0; a < onBody.count(); ++a) {
            const VhBDMarker* first = bodies.findMarker(onBody[a]->id);
            for (int b = a + 1; b < onBody.count(); ++b) {
                const VhBDMarker* second = bodies.findMarker(onBody[b]->id);
                if (first == nullptr || second == nullptr) continue;
                const float dx = first->x - second->x;
                const float dy = first->y - second->y;
                const float dz = first->z - second->z;
                const float reference = std::sqrt(dx * dx + dy * dy + dz * dz);
                Constraint_t constraint;
                // Marker ids count from 1 and constraints index from 0, so id 7 is stored as 6.
                constraint.marker1 = onBody[a]->id - 1;
                constraint.marker2 = onBody[b]->id - 1;
                // Allows half the reference distance either way: markers at (0, 0, 0) and (3, 4,
                // 0) have a reference of 5, a minimum of 2.5 and a maximum of 7.5.
                constraint.min = 0.5f * reference;
                constraint.max = 1.5f * reference;
                constraint.ref = reference;
                constraint.scaled = 1;
                constraint.scaleFromReference = 0;
                constraints.append(constraint);
            }
        }
    }
}

// Does nothing when params already holds an analysis, and singleBody is then left as it was.
void createAnalysisData(AnalyzeParams& params, bool& singleBody, const AnalyzeSolvingData& data, VtStatus& status,
                        std::ostream& out)
{
    if (params.analysisData != nullptr) return;
    auto owned = std::make_unique<AnalysisData>();
    AnalysisData& analysis = *owned;
    // params takes ownership before build runs, so a build that stops early still leaves its
    // partial data there. The reference above stays valid because the move passes on the pointer,
    // not the object.
    params.analysisData = std::move(owned);
    // Assigns only the base part, the loaded definitions; the members that build fills are not
    // touched.
    static_cast<AnalyzeSolvingData&>(analysis) = data;
    // The body definition must refer to the problem definition in this object, since the source
    // data is a local of buildAnalysis and ends with it.
    analysis.bodyDefinition.problemDefinition = &analysis.problemDefinition;
    analysis.build(params, singleBody, status, out);
}

void buildAnalysis(AnalyzeParams& params, bool& singleBody, VtStatus& status, std::ostream& out)
{
    // Tested here as well as in createAnalysisData, so that an existing analysis also saves
    // loading the definitions.
    if (params.analysisData != nullptr) return;
    AnalyzeSolvingData data;
    loadProblemDefinitions(data, params, VtStr(), VtDArray<int>(), params.varUnitsScales, status, out);
    // Stops before anything is stored in params, so analysisData stays null when loading failed.
    if (flushStatusWarnings(status, out)) return;
    createAnalysisData(params, singleBody, data, status, out);
}

void setupAnalysis(AnalyzeParams& params, bool& singleBody)
{
    buildAnalysis(params, singleBody, VtDefaultStatus, std::cerr);
    // buildAnalysis returns nothing even when it stops early, so the status is examined here for
    // errors it left.
    terminateOnStatusError(VtDefaultStatus);
}
