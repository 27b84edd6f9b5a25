#pragma once

#include "analysis/analyze_manager.h"
#include "analysis/fast_analysis.h"
#include "analysis/imu_solver.h"
#include "analysis/ray_marker_pool.h"
#include "analysis/solving_data.h"
#include "math/point.h"
#include "motion/frame.h"
#include "params/analyze_params.h"
#include "project/keyed_curves.h"
#include "solver/numeric_vector.h"
#include "toolkit/array.h"
#include "toolkit/status.h"

#include <array>
#include <iosfwd>
#include <memory>

class VaBody;
class VaGraphicMapping;
class VaGraphicModel;

// The analysis data of one analyze problem: its loaded definitions and everything the
// per-frame solve needs that does not change from frame to frame (keyed values, IMU solvers,
// marker weights, the solver state or the closed-form body tree, the steady body).

// Builds the analysis data of params from data when params has none (nothing otherwise).
// Messages go to status, warnings are printed to out and cleared; a failed step returns with
// its error on status. singleBody: every real marker of the definition on one body (also with
// none).
void createAnalysisData(AnalyzeParams& params, bool& singleBody, const AnalyzeSolvingData& data, VtStatus& status,
                        std::ostream& out);

// Loads the definitions named by params' own files (no motion estimate, params' unit
// scales) and builds the analysis data from them when no error is pending. Nothing when
// params already has analysis data.
void buildAnalysis(AnalyzeParams& params, bool& singleBody, VtStatus& status, std::ostream& out);

// buildAnalysis on the default status and the error stream; a pending error then ends the
// run with the status text.
void setupAnalysis(AnalyzeParams& params, bool& singleBody);

// The per-frame solver state of the normal (pose solver) path.
struct AnalysisSolverState
{
    VhpAnalyzeManager* manager = nullptr;  // &analyzeManager
    int markerCount = 0;                   // the manager's real-marker count
    int settleCounter = 0;
    bool pending = false;
    VhpAnalyzeManager analyzeManager;
    std::unique_ptr<VpVector> variables;  // one value per system variable of the manager
    VtDArray<double> initialMarkerWeights;                   // marker id - 1
    VtDArray<std::array<double, 3>> initialMarkerPositions;  // local, marker id - 1
    // One temporary ray marker per real marker (marker id - 1), lent only during a frame's
    // solve; declared after the manager so that it goes first.
    RayMarkerPool rayMarkers;
};

// The root of the closed-form body tree (FAST_ANALYSIS).
struct FastAnalysisTree
{
    FastAnalysisBody root;
};

struct AnalysisData : AnalysisDataInterface, AnalyzeSolvingData
{
    AnalysisData();
    ~AnalysisData() override;

    VtDArray<float>* markerWeights() override { return &realMarkerWeights; }
    int sysVarCount() const override;
    int markerCount() const override;

    // The frame solve (analysis/frame_solve.h).
    VhpIMUSolver* imuSolver(int imuIndex) override
    {
        return imuIndex >= 0 && imuIndex < imuSolvers.count() ? &imuSolvers[imuIndex] : nullptr;
    }
    void solveFrame(AnalyzeParams& params, const AnalysisFrame& frame) override;

    // The steps after the definitions were copied in; see createAnalysisData.
    void build(AnalyzeParams& params, bool& singleBody, VtStatus& status, std::ostream& out);

    std::unique_ptr<VaGraphicMapping> graphicMapping;  // with a steady body only
    std::unique_ptr<VaGraphicModel> graphicModel;
    VaBody* steadyBody = nullptr;  // in graphicModel
    VtMatrix3f steadyRotation = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    VtPoint steadyPosition{0.0f, 0.0f, 0.0f};
    VtDArray<VhpIMUSolver> imuSolvers;  // one per IMU entry of the parameters
    // Indexed by VhSysVarProperty.
    std::array<VhKeyedPropertySet<VhKeyedSysVarFloat>, kSysVarPropertyCount> keyedSysVars;
    VhKeyedPropertySet<VhKeyedMarkerPoint> keyedMarkerPositions;
    VhKeyedPropertySet<VhKeyedMarkerFloat> keyedRealMarkerWeights;   // ids up to the real count
    VhKeyedPropertySet<VhKeyedMarkerFloat> keyedOtherMarkerWeights;  // higher ids
    VtDArray<float> realMarkerWeights;  // per real marker, marker id - 1
    std::unique_ptr<AnalysisSolverState> solverState;  // normal path only
    std::unique_ptr<FastAnalysisTree> fastAnalysis;    // FAST_ANALYSIS only
    bool markerCountWarned = false;  // MARKER_COUNT out of range reported once
    VtDArray<Point> fastTargets;     // FAST_ANALYSIS scratch, one per real marker
    VtArray<VaVar> steadyValues;     // steady-body scratch, one per system variable
};

// --- Steps ---

// Appends to constraints a distance constraint for every pair of real markers on one body
// (body by body, markers in definition order): reference = the body-definition distance,
// limits 0.5 and 1.5 times it, states 1 and 0.
void appendAutoConstraints(VtDArray<Constraint_t>& constraints, const VhPDD& definition, const VhBD& bodies);
