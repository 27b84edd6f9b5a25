#pragma once

#include "math/limb_chain.h"
#include "math/point.h"
#include "params/analyze_params.h"
#include "params/param_file.h"
#include "params/problem_blocks.h"
#include "params/remote_problem_params.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <limits>
#include <memory>

// The tracking problems of a run; the run owns the array that holds them.

struct Problem;
struct ProblemSolveContext;  // the analysis library's shared model and scratch of the solves

// Limits of the problem parameter parsers.
constexpr int kMaxProblems = 256;  // problems of a run
constexpr int kMaxBlocksPerKind = 1700;  // OBJECT, FACE, MARKER or IMU blocks of a problem

// Changes the number of problems: new ones are default-constructed at the end, surplus ones
// destroyed; the others keep their places. 0 frees the storage.
void setProblemArrayCount(VtDArray<Problem>& problems, int count);

// Rearranges the array to map.count() problems: position k takes the problem that stood at
// map[k] (moved, not copied), or a default problem where map[k] is -1. Problems the map does
// not name are destroyed. Entries must be -1 or distinct indices of the array.
void reorderProblems(VtDArray<Problem>& problems, const VtDArray<int>& map);

// True when an entry's tag equals tag, or its part before the first '/' does.
bool hasParam(const VtDArray<ProblemParamEntry>& params, const VtStr& tag);

// --- Records ---

// The type-specific values of a problem, set by its type's tags. Values without a stated
// default start at 0.
struct ProblemTypeParams
{
    static constexpr float kNoLimit = std::numeric_limits<float>::max();

    int type = 0;  // 0 undefined, 1 openloop, 2 closedloop, 3 object, 4 marker, 5 analyze, 6 remote
    float kneeXOffset = 0.0f;
    float elbowXOffset = 0.0f;
    int feetLocalsGiven = 0;
    VtPoint leftFootLocals[3] = {};
    VtPoint rightFootLocals[3] = {};
    int footMarkers[6] = {};  // left 1..3, then right 1..3; problem marker numbers, 0 = unset
    ObjectParams_t object;  // a closedloop problem keeps POINT12, 11 and 17 locals here
    VtPoint toeOffsets = {};
    float ankleXOffset = 0.0f;
    float elbowYOffset = 0.0f;
    float kneeYOffset = 1.0f;
    VtPoint leftWristLocals = {};
    VtPoint rightWristLocals = {};
    float leftClubYTranslation = 0.0f;
    float leftClubYRotation = 0.0f;  // radians
    float leftClubXRotation = 0.0f;  // radians
    float rightClubYTranslation = 0.0f;
    float rightClubYRotation = 0.0f;  // radians
    float rightClubXRotation = 0.0f;  // radians
    float leftHandMaxTranslation = kNoLimit;
    float rightHandMaxTranslation = kNoLimit;
    VtPoint leftShoulderLocals = {};
    VtPoint rightShoulderLocals = {};
    int backLocalsGiven = 0;
    int useHands = 0;
    int leftHandMarkers[3] = {};
    int rightHandMarkers[3] = {};
    VtPoint leftHandLocals[3] = {};
    VtPoint rightHandLocals[3] = {};
    int leftHandSysVars[3] = {};
    int rightHandSysVars[3] = {};
    VtPoint backLocals = {};
    VtPoint midBackLocals = {};
    float hipMarkerZOffset = 0.0f;
    float hipMarkerYOffset = 0.0f;
    int hipMarker3 = 0;
    float torsoReferenceLength = 0.0f;
    // Graphic-model body ids of the skeleton's standard bodies; 0 takes the type's default.
    int hipsId = 0;
    int backId = 0;
    int midTorsoId = 0;
    int leftUpperLegId = 0;
    int leftLowerLegId = 0;
    int leftFootId = 0;
    int rightUpperLegId = 0;
    int rightLowerLegId = 0;
    int rightFootId = 0;
    int leftShoulderId = 0;
    int leftUpperArmId = 0;
    int leftMidArmId = 0;
    int leftLowerArmId = 0;
    int leftHandId = 0;
    int rightShoulderId = 0;
    int rightUpperArmId = 0;
    int rightMidArmId = 0;
    int rightLowerArmId = 0;
    int rightHandId = 0;
    int headId = 0;
    int leftClubId = 0;
    int rightClubId = 0;
    float hipXRotationScale = 1.0f;
    float hipTranslationScale[3] = {1.0f, 1.0f, 1.0f};
    int extraMarkers = 0;
    VtNullable<int> bodyIdOffset;
    VtPoint leftShoulderOffset = {};  // from the hips body, computed by the closedloop set-up
    VtPoint rightShoulderOffset = {};
    ArmPairChain armChain = {};
};

// One tracking problem: its slices of the run's markers and system variables, the
// parameters handed to it and what they set. It owns its analysis data and remote part
// alone, so assignment moves them instead of sharing them.
struct Problem : ProblemTypeParams
{
    // Every field at its default: type 0, empty arrays, null strings and parts.
    Problem() = default;
    Problem(Problem&&) = default;
    Problem(const Problem&) = delete;
    // Copies every value (strings share their text, arrays element by element) and takes
    // other's analysis data and remote part, leaving other with none; whatever this problem
    // owned before is deleted. Used to move problems within the array.
    Problem& operator=(Problem& other);
    Problem& operator=(Problem&& other) { return *this = other; }
    // Deletes the remote part (with its data source), then the analysis part (with its
    // analysis data), then the arrays, the pattern and the strings.
    ~Problem() = default;

    // Solves one frame of this problem, problemIndex (0-based) in the run's array, on its
    // slices in frame (marker and variable 1 of the problem first), through the analysis
    // library's entry of the parameter services.
    void solve(int problemIndex, ProblemSolveContext& context, const AnalysisFrame& frame);

    int sysVarCount = 0;
    int markerIdOffset = 0;  // first run marker index of the problem (0-based)
    int sysVarIdOffset = 0;
    VtStr bodyNameSuffix;
    int markerCount = 0;
    int autoPattern = 0;
    VhPointPattern pattern;
    VtStr patternFile;
    VtDArray<ProblemParamEntry> params;  // every pair handed to the problem, in order
    bool resetPending = false;  // the problem's markers were reset in this frame
    bool singleBody = false;    // analysis: every real marker of the definition on one body
    VtDArray<ObjectParams_t> objects;  // OBJECT<n>/ is element n - 1
    VtDArray<FaceParams_t> faces;
    VtDArray<MarkerParams_t> markers;
    VtDArray<SysVarOp_t> sysVarOps;
    float normality = 1.0f;
    // Reliability score of the tracking: 0.96 x score + at most 0.04 per frame; below 0.8 the
    // problem's markers may be deactivated.
    float problemReliability = 0.0f;
    AnalyzeParams analysis;
    std::unique_ptr<RemoteProblemParams> remote;  // created when the type becomes remote
};
