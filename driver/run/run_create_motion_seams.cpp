#include "driver/run/run_create_motion_seams.h"

#include "clientlink/client_output.h"

void RunCreateMotionSeams::sendMarkerPositions(const Point* positions, int markerCount)
{
    if (m_settings.output == nullptr) return;
    ClientOutput& output = *m_settings.output;
    const int out = output.descriptor();
    if (out < 0) return;
    writeMessageType(output, out, kMarkerValuesMessageType);
    sendValueRecords(output, positions, markerCount);
}

void RunCreateMotionSeams::sendFrameEnd()
{
    if (m_settings.output != nullptr) ::sendFrameEnd(*m_settings.output);
}

void RunCreateMotionSeams::autoScaleModels(AnalysisModel& model, const Point*, const int*,
                                           VtDArray<Problem>&)
{
    model.scalingFinished = 1;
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
        const unsigned char idBytes[2] = {static_cast<unsigned char>(id >> 8),
                                          static_cast<unsigned char>(id)};
        writeToClient(output, out, idBytes, sizeof idBytes);
        const Point& t = m_model.nodes[id]->translation;
        for (const float value : {t.x, t.y, t.z}) writeToClient(output, out, &value, sizeof value);
    }
}

void RunCreateMotionSeams::updatePredictionSpheres(PredictionSpheres, const CreateMotionMarkers&,
                                                   const CreateMotionOptions&,
                                                   const CreateMotionFrame&, int)
{
}

void RunCreateMotionSeams::resetAnalyzeManager(Problem&) {}

void RunCreateMotionSeams::solveAllProblems(const SolveAllProblemsInput&) {}
