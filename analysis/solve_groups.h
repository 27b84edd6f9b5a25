#pragma once

#include "problem/body_definition.h"
#include "problem/limits.h"
#include "problem/problem_definition.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <map>
#include <string>

// Solve groups: the sets of bodies of one problem that share no system variable and no
// artificial marker pair with the bodies of other groups, so that each can be solved on its
// own. The bodies form a forest by parent name under "ReferenceSystemZero"; roots are the
// bodies hanging directly from it, referred to by their index in the root list.
//
// Nothing here reports: the inputs are expected to have passed the definition checks. Ids
// outside the id-indexed tables (below 1, above the highest) are skipped, and parent cycles
// end every walk: a body on a cycle or under one has no root and belongs to no root's group.

// The groups of a problem, as three parallel arrays with one entry per group. Flags are
// indexed by id - 1 and are 1 for the ids the group holds.
struct SolveGroups
{
    VtDArray<VtDArray<VtStr>> bodyNames;
    VtDArray<VtDArray<int>> markerFlags;    // one entry per marker id 1..highest
    VtDArray<VtDArray<int>> variableFlags;  // one entry per system variable id 1..highest

    int count() const { return bodyNames.count(); }
};

// The groups of the roots (formSolveGroups), then, when some marker id 1..highest belongs to
// no group, one more group with no bodies and no variables holding exactly those ids
// (markers on "ReferenceSystemZero" or on no body of a root's tree).
SolveGroups splitIntoSolveGroups(const VhPDD& definition);

// Rows of 0 or 1, one row and column per root.
using RootCouplingMatrix = VtDArray<VtDArray<int>>;

// Joins the roots that the matrix couples (either direction, transitively); one group per
// joined set, ordered by the highest root index the set holds. A group's names are each of
// its roots in ascending index followed by the root's descendants, depth first.
SolveGroups formSolveGroups(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots,
                            const RootCouplingMatrix& coupling);

// --- Steps ---

// The bodies whose parent is "ReferenceSystemZero", in body order.
VtDArray<VhPDDBodyMap*> rootBodies(const VhPDD& definition);
// One row more than there are bodies: row 0 the bodies under "ReferenceSystemZero", row k + 1
// the children of body k, ascending body indices. A body whose parent is no body is in no row.
VtDArray<VtDArray<int>> childBodyTable(const VhPDD& definition);
// matrix[i][j] = 1 when root i's subtree uses a system variable that an earlier root j's
// subtree uses first, or an artificial pair joins a body under root i to one under root j.
RootCouplingMatrix rootCouplingMatrix(const VtDArray<VhPDDBodyMap*>& roots, const VhPDD& definition);
// Appends the system variables of body bodyIndex and of its descendants (a body before its
// children, children in table order), each id once, skipping ids already in ids.
void collectSubtreeSysVars(const VhPDD& definition, int bodyIndex, const VtDArray<VtDArray<int>>& children,
                           VtDArray<int>& ids);
// Appends the names of body bodyIndex's descendants, depth first, children in table order.
void appendDescendantNames(const VhPDD& definition, int bodyIndex, const VtDArray<VtDArray<int>>& children,
                           VtDArray<VtStr>& names);

// The root a body hangs under, each body resolved once.
class RootFinder
{
public:
    // definition and roots must outlive the finder.
    RootFinder(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots);
    // The root index of the named body's tree; -1 for "ReferenceSystemZero", a name that is
    // no body, and a body whose parent chain ends elsewhere or loops.
    int rootOf(const VtStr& name);

private:
    const VhPDD& m_definition;
    std::map<std::string, int> m_bodyIndex;  // the last body of a name wins
    VtDArray<int> m_cache;                   // per body: a root index, or one of the states below
};

// RootFinder::rootOf with a finder of its own.
int rootOfBody(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots, const VtStr& name);

// Cuts one group out of the whole problem's definitions, with markers and system variables
// renumbered from 1.
class SolveGroupExtractor
{
public:
    // The three records are not owned and must outlive the extractor.
    SolveGroupExtractor(const VhPDD& definition, const VhBD& bodyDefinition, const VhSysVarLimitList& limits);

    // Fills the empty targets with the group: names is put into problem-definition body
    // order; markerMap and variableMap receive the new-to-old id maps (entry new id - 1).
    void extractGroup(VhPDD& targetDefinition, VhBD& targetBodyDefinition, VhSysVarLimitList& targetLimits,
                      VtDArray<VtStr>& names, const VtDArray<int>& markerFlags,
                      const VtDArray<int>& variableFlags, VtDArray<int>& markerMap, VtDArray<int>& variableMap) const;
    // The problem definition half: returns the old-to-new marker and variable tables.
    void extractProblemDefinition(VhPDD& target, const VtDArray<VtStr>& names, const VtDArray<int>& markerFlags,
                                  const VtDArray<int>& variableFlags, VtDArray<int>& markerTable,
                                  VtDArray<int>& variableTable) const;
    // The body definition half, renumbered with the old-to-new marker table.
    void extractBodyDefinition(VhBD& target, const VtDArray<VtStr>& names, const VtDArray<int>& markerFlags,
                               const VtDArray<int>& markerTable) const;

private:
    const VhPDD& m_definition;
    const VhBD& m_bodyDefinition;
    const VhSysVarLimitList& m_limits;
    std::map<std::string, const VhPDDBodyMap*> m_problemBodies;  // the last body of a name wins
    std::map<std::string, const VhBDBody*> m_bodies;
};

// Inserts, in id order, copies of the source records whose system variable id is flagged.
void copySelectedLimits(VhSysVarLimitList& target, const VhSysVarLimitList& source, const VtDArray<int>& flags);

// The inverse of an id table (entry id - 1 holding the other id, 0 for none), of n entries:
// result[table[i - 1] - 1] = i. Entries outside 1..n are skipped.
VtDArray<int> invertIdTable(const VtDArray<int>& table, int n);
