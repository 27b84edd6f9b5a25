#pragma once

#include "analysis/analysis_model.h"
#include "analysis/parameter_changed.h"
#include "math/point.h"
#include "params/problem.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/marker_motion_state.h"

#include <cstdio>

// The CreateMotion stage: hands the frame's reconstructed marker positions to the solve of
// all problems. Before that it writes the frame's marker loss line, decides whether the
// frame needs a solve at all (nobody consuming one, frame skipping, pending input), smooths
// the positions towards earlier estimates (FILTER_LEVEL) and runs the automatic model
// scaling until it has finished. Main thread.

struct CreateMotionMarkers;
struct CreateMotionOptions;
struct CreateMotionFrame;
class CreateMotionSeams;

// Returns 1 when the frame was solved, 0 otherwise. On a solve lastSolveFrame becomes the
// frame counter and analysedFrames grows by 1. markers.markerCount is at most 1700.
int createMotion(CreateMotionMarkers& markers, const CreateMotionOptions& options,
                 const CreateMotionFrame& frame, AnalysisModel& model, VtDArray<Problem>& problems,
                 CreateMotionSeams& seams, int& lastSolveFrame, int& analysedFrames);

// P moves towards T by (T - P) x g / (|T - P| + g): small differences are mostly removed,
// large moves mostly kept. g = 0 (or any g with |T - P| + g not above 0) leaves P.
void filterPointTowards(Point& point, const Point& target, float g);

// --- Records ---

// The per-marker weights of a solve, filled by updatePredictionSpheres: the weight of each
// marker's point and of its single ray. The run's arrays, markerCount entries each.
struct PredictionSpheres
{
    float* pointWeights = nullptr;
    float* rayWeights = nullptr;
};

// Per-marker arrays, 0-based marker index, markerCount entries used; nothing is owned.
struct CreateMotionMarkers
{
    const Point* framePositions = nullptr;          // reconstructed this frame
    const unsigned char* framePresent = nullptr;
    const Point* previousSolvedPositions = nullptr; // outputs of the last solved frame
    const unsigned char* previousSolvedValid = nullptr;
    Point* predictedPositions = nullptr;            // the frame's predictions; the solver input
    unsigned char* predictedValid = nullptr;
    Point* outputPositions = nullptr;               // the frame's solved marker positions
    unsigned char* outputValid = nullptr;
    const int* rayCounts = nullptr;                 // this frame; at most one ray: lost
    const int* previousRayCounts = nullptr;         // the frame before
    // The result table's rays: six floats per marker, the origin and direction of a
    // one-camera marker's ray.
    const float* rays = nullptr;
    // The run's solve weights, filled by updatePredictionSpheres before each solve.
    PredictionSpheres spheres;
    // Identified (final) positions with their validity and velocity validity, the solved
    // positions and velocities.
    const MarkerMotionState* motion = nullptr;
    int markerCount = 0;
};

// The run's settings of the stage.
struct CreateMotionOptions
{
    float filterLevel = -1.0f;       // FILTER_LEVEL g; filtering only when above 0
    float predictionWeight = 0.0f;   // -pred_weight; nonzero wants solves
    float errorTolerance = 0.0f;
    int frameSkip = 0;               // FRAME_SKIP or -frame_skip
    int adaptiveFrameSkip = 0;
    int maxFrameSkip = -1;
    int autoScale = 1;               // AUTO_SCALE
    bool markerSwitch = false;       // -m or the controller's 'm'
    bool controllerMode = false;     // -r
    bool valueChannelServer = false; // -server
    bool motionFileOpen = false;     // -w
    bool reverseIds = false;
    int startId = 1;
    int startOffset = 0;
    int trackingSkip = 1;
    std::FILE* markerLossFile = nullptr;  // -vismap; null: none
    const char* markerLossFileName = "marker loss file";  // named by a write error
};

// What changes from frame to frame.
struct CreateMotionFrame
{
    int frameCounter = 0;            // k
    int lastMotionFrame = -1;        // set by the Finish stage
    int predictionReseedFrames = 0;  // no filtering while reference seeding runs
    bool reinitActive = false;       // the re-initialisation countdown runs: no scaling
    bool dataPending = false;        // more input is already waiting
    bool mappedIds = false;          // the frame's ids came from a glob id map
    VtNullable<float> impulse;       // handed to the prediction step
    float* sysVarValues = nullptr;   // written by the solve
    int sysVarCount = 0;
    // What the solve weights are drawn from besides the markers: the per-problem fit errors
    // kept from the last Finish, the problem index of every marker, the marker weights and
    // the run's marker radius (null while defaulted).
    const VtDArray<float>* problemErrors = nullptr;
    const VtDArray<int>* problemOfMarker = nullptr;
    const float* markerWeights = nullptr;
    VtNullable<float> markerRadius;
};

// What the solve of all problems is handed.
struct SolveAllProblemsInput
{
    AnalysisModel* model = nullptr;
    Point* positions = nullptr;             // the filtered frame positions
    unsigned char* positionValid = nullptr; // all 1; an analysis may clear its own
    const float* rays = nullptr;            // six floats per marker
    const int* rayCounts = nullptr;
    int markerCount = 0;
    float* sysVarValues = nullptr;
    int sysVarCount = 0;
    PredictionSpheres spheres;
    VtDArray<Problem>* problems = nullptr;
    // The frame tag: the field number of the frame and whether its ids came from a glob id
    // map (the analysis then only evaluates).
    int fieldNumber = 0;
    bool mappedIds = false;
    int frameCounter = 0;
    // Where the solve reports each problem parameter it changed: the client
    // (SendParameterChangedMessageFunction); never null.
    ParameterChangedFunction* parameterChanged = nullptr;
};

// The stage's calls into the client link, the model scaling, the predictions and the solve;
// the run loop implements them over the run's tables and channels.
class CreateMotionSeams
{
public:
    virtual ~CreateMotionSeams() = default;
    // Message type 4 followed by the value records of the positions.
    virtual void sendMarkerPositions(const Point* positions, int markerCount) = 0;
    // Message type 10.
    virtual void sendFrameEnd() = 0;
    // One step of the automatic scaling; sets model.scalingFinished once every problem and
    // body is scaled.
    virtual void autoScaleModels(AnalysisModel& model, const Point* positions, const int* rayCounts,
                                 VtDArray<Problem>& problems) = 0;
    virtual void sendSubjectValues() = 0;
    // Fills the solve weights from the predicted positions, the motion state and the frame's
    // weight tables; framesSinceMotion is k - last motion frame.
    virtual void updatePredictionSpheres(PredictionSpheres out, const CreateMotionMarkers& markers,
                                         const CreateMotionOptions& options,
                                         const CreateMotionFrame& frame, int framesSinceMotion) = 0;
    // The analysis of a problem whose markers were reset in this frame starts over.
    virtual void resetAnalyzeManager(Problem& problem) = 0;
    virtual void solveAllProblems(const SolveAllProblemsInput& input) = 0;
};

// --- Steps ---

// Somebody consumes solves (controller, value channel, motion file or a nonzero
// prediction weight).
bool solveIsWanted(const CreateMotionOptions& options);
// Whether this frame is solved, given that a solve is wanted.
bool frameNeedsSolve(const CreateMotionMarkers& markers, const CreateMotionOptions& options,
                     const CreateMotionFrame& frame, int lastSolveFrame);

// Receives the ray counts, the prediction data, the output positions and the marker count
// of a solved frame; does nothing.
void createMotionDebugHook(const int* rayCounts, const PredictionSpheres& spheres,
                           const Point* outputPositions, int markerCount);
