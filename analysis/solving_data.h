#pragma once

#include "motion/motion.h"
#include "params/analyze_params.h"
#include "problem/body_definition.h"
#include "problem/limits.h"
#include "problem/problem_definition.h"
#include "project/search_parameters.h"
#include "system/status_checks.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <iosfwd>

// Loading the definition files of one analysis problem (a subject solved by the pose solver)
// into one record, checking them against each other and applying the problem's unit scales.

struct AnalyzeSolvingData;

// Fills data from the files params names (problem definition with includes, body definition,
// limits, search parameters, the per-body search parameter files), the motion estimate file
// (null: none) at estimateFrames, and applies unitScales. Messages are collected on status;
// after every step an error ends the loading (data keeps what was loaded so far) and
// warnings are printed to warnings and cleared. An empty frame list means no estimate.
void loadProblemDefinitions(AnalyzeSolvingData& data, const AnalyzeParamsBase& params, const VtStr& estimateFile,
                            const VtDArray<int>& estimateFrames,
                            const VtDArray<AnalyzeParamsBase::VarUnitsScale_t>& unitScales, VtStatus& status,
                            std::ostream& warnings);

// The loaded definitions of one analysis problem.
struct AnalyzeSolvingData
{
    // The body definition refers to this record's problem definition.
    AnalyzeSolvingData();
    // Member by member; a body definition that referred to other's problem definition refers
    // to this record's own.
    AnalyzeSolvingData(const AnalyzeSolvingData& other);
    AnalyzeSolvingData& operator=(const AnalyzeSolvingData& other);
    ~AnalyzeSolvingData() = default;

    // The prior values of the first one or two listed frames of motion (later ones are
    // ignored). False without a message for an empty list; false, with no estimate kept and
    // the missing frame reported on status, when a listed frame is not in motion (the second
    // is not looked up when the first is missing).
    bool setMotionEstimate(const VaMotion& motion, const VtDArray<int>& frames, VtStatus& status);

    VhPDD problemDefinition;
    VhBD bodyDefinition;
    VhSysVarLimitList limits;
    VhSearchParameters searchParameters;
    VhBodySearchData bodySearchData;
    // Zero, one or two vectors, one value per system variable in the motion file's order.
    VtDArray<VtDArray<float>> motionEstimate;
};

// --- Steps ---

// Pushes the error "The motion estimate does not have frame <frameNumber>".
void reportMissingEstimateFrame(int frameNumber, VtStatus& status);

// The marker checks of a problem definition: "Invalid weight for marker <id>." for the first
// real marker whose weight is not above 0 (a NaN passes); only when there is none, "ProbDef
// has Double markers, which are not supported."; after either, "Probdef <file> is invalid."
// ("Probdef is invalid." for a null file name). False when an error was pushed.
bool checkProblemDefinitionMarkers(const VhPDD& definition, const VtStr& fileName, VtStatus& status);

// Expresses each listed variable in units of scale times the model's units: its active
// bounds are divided by the scale, and every mapping of it in definition is multiplied by
// the scale (a direct mapping becomes the combination 0 + scale x variable). Stops with
// "VAR_UNITS_SCALE specified for variable <id>, which is not in the problem definition." at
// an id outside 1..highest system variable id; false then.
bool applyUnitScales(VhPDD& definition, VhSysVarLimitList& limits,
                     const VtDArray<AnalyzeParamsBase::VarUnitsScale_t>& unitScales, VtStatus& status);
