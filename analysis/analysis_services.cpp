#include "analysis/analysis_services.h"

#include "analysis/analysis_model.h"
#include "analysis/human_model.h"
#include "params/params_services.h"
#include "toolkit/status.h"

namespace {

bool modelHasBody(const AnalysisModel& model, int body)
{
    return model.hasBody(body);
}

void bodyRotation(float* out, const AnalysisModel& model, int body)
{
    requireModelBody(model, body, "body");
    for (int k = 0; k < 9; ++k) out[k] = model.nodes[body]->rotation[k];
}

void setupAnalysis(AnalyzeParams& analysis, int)
{
    VtErrorf("Building analysis data from the problem definition '%s' is not supported yet",
             analysis.problemDefinitionFile.isNull() ? "" : analysis.problemDefinitionFile.c_str());
}

} // namespace

void installAnalysisServices()
{
    ParamsServices& s = paramsServices();
    s.checkHumanModelBodies = &checkHumanModelBodies;
    s.computeShoulderOffsets = &computeShoulderOffsets;
    s.bodyTransformToAncestor = &bodyTransformToAncestor;
    s.pointPositionInAncestor = &pointPositionInAncestor;
    s.modelHasBody = &modelHasBody;
    s.bodyRotation = &bodyRotation;
    s.setupAnalysis = &setupAnalysis;
    s.readAnalysisModel = &readAnalysisModel;
}
