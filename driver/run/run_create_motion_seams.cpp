/*
 * Carries out the outward calls of the CreateMotion stage: it writes binary messages to the
 * controller and forwards scaling, weighting and solving to free functions, several of which share
 * a method's name. Without an output the send methods do nothing. The flag array, the assignment
 * scratch and the solve context are members, so they are reused from one frame to the next.
 */
#include "driver/run/run_create_motion_seams.h"

#include "analysis/analysis_upkeep.h"
#include "clientlink/client_output.h"
#include "toolkit/check.h"
#include "tracking/prediction_variances.h"

// The flag array gets its full size of kSlots here, so updatePredictionSpheres can index it by
// marker without resizing; a frame's marker count must therefore not exceed kSlots.
RunCreateMotionSeams::RunCreateMotionSeams(const RunCreateMotionSeamSettings& settings,
                                           const AnalysisModel& model, WorkerPool* pool)
    : m_settings(settings), m_model(model), m_pool(pool), m_pointFlags(MarkerMotionState::kSlots, false)
{
}

void RunCreateMotionSeams::sendMarkerPositions(const Point* positions, int markerCount)
{
    if (m_settings.output == nullptr) return;
    ClientOutput& output = *m_settings.output;
    const int out = output.descriptor();
    // The descriptor is tested before the type is written, so a message is never begun without
    // somewhere to send its records.
    if (out < 0) return;
    writeMessageType(output, out, kMarkerValuesMessageType);
    sendValueRecords(output, positions, markerCount);
}

void RunCreateMotionSeams::sendFrameEnd()
{
    // The leading :: selects the free function; a plain call would find this member, which takes
    // no argument.
    if (m_settings.output != nullptr) ::sendFrameEnd(*m_settings.output);
}

void RunCreateMotionSeams::autoScaleModels(AnalysisModel& model, const Point* positions,
                                           const int* rayCounts, VtDArray<Problem>& problems)
{
    ::autoScaleModels(model, positions, rayCounts, problems);
}

void RunCreateMotionSeams::sendSubjectValues()
{
    if (m_settings.output == nullptr) return;
    ClientOutput& output = *m_settings.output;
    const int out = output.descriptor();
    if (!m_settings.controllerMode || m_settings.analysisModelSet || out < 0) return;
    for (int id = 0; id < m_model.nodeCount; ++id) {
        if (!m_model.hasBody(id)) continue;
        writeMessageType(output, out, kSubjectValuesMessageType);
        // The id goes out high byte first: body 300 becomes the bytes 1 and 44.
        const unsigned char idBytes[2] = {static_cast<unsigned char>(id >> 8),
                                          static_cast<unsigned char>(id)};
        writeToClient(output, out, idBytes, sizeof idBytes);
        const Point& t = m_model.nodes[id]->translation;
        for (const float value : {t.x, t.y, t.z}) writeToClient(output, out, &value, sizeof value);
    }
}

void RunCreateMotionSeams::updatePredictionSpheres(PredictionSpheres out,
                                                   const CreateMotionMarkers& markers,
                                                   const CreateMotionOptions& options,
                                                   const CreateMotionFrame& frame,
                                                   int framesSinceMotion)
{
    // These tables are dereferenced or passed on below, so the frame must have them set before
    // this call.
    MOKAR_CHECK(frame.problemErrors != nullptr && frame.problemOfMarker != nullptr &&
                frame.markerWeights != nullptr);
    const int count = markers.markerCount;
    // The predictions are marked by bytes while the weight computation is given bools, so they are
    // converted first; slots past count keep old values.
    for (int m = 0; m < count; ++m) m_pointFlags[m] = markers.predictedValid[m] != 0;
    const MarkerMotionState& motion = *markers.motion;
    computeSolveWeights(out.pointWeights, out.rayWeights, *frame.problemErrors,
                        *frame.problemOfMarker, markers.predictedPositions, m_pointFlags.data(),
                        options.errorTolerance, markers.rayCounts, framesSinceMotion,
                        frame.markerWeights, count, frame.markerRadius,
                        motion.lastSolvedPositions, motion.lastSolved, motion.solvedVelocities,
                        motion.solvedVelocityValid, markers.previousRayCounts);
}

void RunCreateMotionSeams::resetAnalyzeManager(Problem& problem)
{
    problem.analysis.resetAnalyzeManager();
}

void RunCreateMotionSeams::solveAllProblems(const SolveAllProblemsInput& input)
{
    MOKAR_CHECK(input.problems != nullptr && input.parameterChanged != nullptr);
    // Model and scratch pointers are set at each call because the input may name another model;
    // the scratch belongs to this object, so the context's pointer lasts as long as it does.
    m_context.model = input.model;
    m_context.assignment = &m_assignment;
    const SolveFrameTag tag{input.fieldNumber, static_cast<uint8_t>(input.mappedIds ? 1 : 0)};
    ::solveAllProblems(m_context, asVtPoints(input.positions), input.positionValid, input.rays,
                       input.markerCount, input.rayCounts, input.sysVarValues,
                       input.spheres.pointWeights, input.spheres.rayWeights, input.sysVarCount,
                       *input.problems, m_pool, *input.parameterChanged, tag, input.frameCounter);
}
