/*
 * Connects the analysis functions to the parameter services table, through which they are then
 * called. Functions of fitting form are entered directly, and the small local functions adapt or
 * forward to the rest.
 */
#include "analysis/analysis_services.h"

#include "analysis/analysis_data.h"
#include "analysis/analysis_model.h"
#include "analysis/analysis_upkeep.h"
#include "analysis/human_model.h"
#include "analysis/problem_solve.h"
#include "params/params_services.h"
#include "toolkit/status.h"

namespace {

// Gives the member function hasBody the form of a free function whose address the table can take.
bool modelHasBody(const AnalysisModel& model, int body)
{
    return model.hasBody(body);
}

// Copies the rest rotation relative to the parent, not a cached pose; out needs room for nine
// floats. The check must come first because the node is dereferenced without another test.
void bodyRotation(float* out, const AnalysisModel& model, int body)
{
    requireModelBody(model, body, "body");
    for (int k = 0; k < 9; ++k) out[k] = model.nodes[body]->rotation[k];
}

void setupAnalysisService(AnalyzeParams& analysis, bool& singleBody)
{
    setupAnalysis(analysis, singleBody);
}

void buildAnalysisService(AnalyzeParams& analysis, bool& singleBody, VtStatus& status, std::ostream& out)
{
    buildAnalysis(analysis, singleBody, status, out);
}

void createAnalysisDataService(AnalyzeParams& analysis, bool& singleBody, const AnalyzeSolvingData& data,
                               VtStatus& status, std::ostream& out)
{
    createAnalysisData(analysis, singleBody, data, status, out);
}

} // namespace

// Entries are plainly overwritten with the same addresses, so a repeated call changes nothing.
void installAnalysisServices()
{
    ParamsServices& s = paramsServices();
    s.checkHumanModelBodies = &checkHumanModelBodies;
    s.computeShoulderOffsets = &computeShoulderOffsets;
    s.bodyTransformToAncestor = &bodyTransformToAncestor;
    s.pointPositionInAncestor = &pointPositionInAncestor;
    s.modelHasBody = &modelHasBody;
    s.bodyRotation = &bodyRotation;
    s.setupAnalysis = &setupAnalysisService;
    s.buildAnalysis = &buildAnalysisService;
    s.createAnalysisData = &createAnalysisDataService;
    s.resetAnalyzeManager = &resetAnalyzeManager;
    s.evaluateKeyedMarkerWeights = &evaluateKeyedMarkerWeights;
    s.readAnalysisModel = &readAnalysisModel;
    s.solveProblem = &solveProblem;
}
