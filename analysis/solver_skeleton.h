#pragma once

#include "problem/body_definition.h"
#include "problem/limits.h"
#include "problem/problem_definition.h"
#include "project/search_parameters.h"
#include "toolkit/array.h"
#include "toolkit/status.h"

#include <cstdint>

struct VpBone;
struct VpMarker;
struct VpMinimizer;
struct VpSysVarDesc;

// The pose solver's records of one solve group, built from the group's own problem
// definition, body definition and limits (markers and system variables numbered from 1
// within the group, so a transformation's variable ids index the group's value vector).

// The bone tree of the group: a root "ReferenceSystemZero" (its own parent) with one bone
// per problem-definition body, each with its transformation chain in the body's
// transformation order, and the base frames and axial data of the body definition. Null,
// with nothing left allocated, when the status holds an error at the end (the definition's
// checks, or "Model data file references body '<name>'" and a line break and "but this body
// is not in the problem definition file." for a body-definition body the problem lacks).
// The caller owns the tree (VpDeleteBones).
VpBone* buildSolverSkeleton(const VhPDD& definition, const VhBD& bodyDefinition, VtStatus& status);

// Sizes of a problem definition's marker lists; total is their sum (a pair counts two).
struct SolverMarkerCounts
{
    int total = 0;
    int real = 0;
    int globalDirection = 0;
    int fixed = 0;
    int doubled = 0;
    int artificialIds = 0;  // twice the number of artificial pairs
};

// One VpMarker per marker id, in markers (entry id - 1, counts.total entries; the bones own
// the records): real, global-direction, fixed, double and artificial markers in list order.
// selection (an int flag per marker id, or null for all) leaves out the ids flagged 0. A
// marker on a body with no bone ("Couldn't find body '<name>' for marker <id>.") or an id
// used twice ("Multiple instances of marker <id> in model data file.") goes to the default
// status and ends the build with markers emptied; false then.
bool createSolverMarkers(const VhPDD& definition, VpBone* root, SolverMarkerCounts& counts,
                         VtDArray<VpMarker*>& markers, const VtDArray<int>* selection);

// The local position of every marker of the body definition's five lists from its position
// there; numbers without a marker in the array are skipped.
void setSolverMarkerPositions(const VhBD& bodyDefinition, const VtDArray<VpMarker*>& markers);

// The group's variable set: one variable per system variable, all active and allowed,
// named after the variables, with the limits of the list applied.
void setupSolverSysVars(const VhPDD& definition, const VhSysVarLimitList& limits, VpSysVarDesc& variables);

// createSolverMarkers for all markers, then, when the default status holds no error and the
// two definitions agree (checkProblemAndBodyDefinition on the default status), the marker
// positions. False when either fails.
bool buildSolverMarkersWithCheck(const VhPDD& definition, const VhBD& bodyDefinition, VpBone* root,
                                 SolverMarkerCounts& counts, VtDArray<VpMarker*>& markers);

// The settings every group's minimiser is given; fourthParameter is the minimiser's
// line-search tolerance, defaultLimitWeight the weight of bounds without one of their own.
struct SolverSettings
{
    double initialStep = 0.0;
    double stepTolerance = 0.0;
    double gradientTolerance = 0.0;
    double fourthParameter = 0.0;
    int32_t iterationLimit = 200;
    double defaultLimitWeight = 2000.0;
};

// The settings from a search parameters record (floats widened), with the iteration limit.
SolverSettings searchSettingsFromParameters(const VhSearchParameters& parameters, int iterationLimit = 200);
// Puts the settings into the minimiser's fields, and reads them back.
void applySolverSettings(const SolverSettings& settings, VpMinimizer& minimizer);
SolverSettings solverSettingsOf(const VpMinimizer& minimizer);

// --- Steps ---

// The limits record of variable index (from 1) of the set: its active bounds with their
// values and, where the weight is not -1.0, their weights; its guide value and weight.
VhSysVarLimit limitRecordFromSysVars(const VpSysVarDesc& variables, int index);
// The reverse for the variable of the record's id (from 1): mode 0 no bounds, 1 upper, 2
// lower, 3 both (an unset weight becomes -1.0, a hard bound); other modes keep type and
// bounds. The guide value and weight are set in every case, and the set marked changed.
void applyLimitRecord(const VhSysVarLimit& limit, VpSysVarDesc& variables);
// applyLimitRecord for every record of the list, in list order.
void applyLimitList(const VhSysVarLimitList& limits, VpSysVarDesc& variables);
