/*
 * Passes what CreateMotion has to report on to the controller's client output: marker positions,
 * subject translations and the frame end. The two value senders look up the output descriptor at
 * each call and return without writing when it is negative.
 */
#include "driver/run_create_motion_seams.h"

#include "clientlink/client_output.h"

void RunCreateMotionSeams::sendMarkerPositions(const Point* positions, int markerCount)
{
    const int out = clientOutput().descriptor;
    if (out < 0) return;
    writeMessageType(out, kMarkerValuesMessageType);
    sendValueRecords(positions, markerCount);
}

// The :: in the body picks the free function; without it the method would call itself without end.
void RunCreateMotionSeams::sendFrameEnd()
{
    ::sendFrameEnd();
}

void RunCreateMotionSeams::autoScaleModels(AnalysisModel& model, const Point*, const int*,
                                           VtDArray<Problem>&)
{
    model.scalingFinished = 1;
}

void RunCreateMotionSeams::sendSubjectValues()
{
    const int out = clientOutput().descriptor;
    if (!m_settings.controllerMode || m_settings.analysisModelSet || out < 0) return;
    for (int id = 0; id < m_model.nodeCount; ++id) {
        if (!m_model.hasBody(id)) continue;
        writeMessageType(out, kSubjectValuesMessageType);
        // The id goes out as two bytes, high byte first: id 300 is sent as 1, 44, so ids above
        // 65535 would not fit.
        const unsigned char idBytes[2] = {static_cast<unsigned char>(id >> 8),
                                          static_cast<unsigned char>(id)};
        writeToClient(out, idBytes, sizeof idBytes);
        const Point& t = m_model.nodes[id]->translation;
        for (const float value : {t.x, t.y, t.z}) writeToClient(out, &value, sizeof value);
    }
}

void RunCreateMotionSeams::updatePredictionSpheres(PredictionSpheres, const CreateMotionMarkers&,
                                                   const CreateMotionOptions&,
                                                   const CreateMotionFrame&, int)
{
}

void RunCreateMotionSeams::resetAnalyzeManager(Problem&) {}

void RunCreateMotionSeams::solveAllProblems(const SolveAllProblemsInput&) {}
