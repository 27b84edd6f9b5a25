/*
 * Splits a problem definition into groups of body trees that share no system variable or
 * artificial marker pair, and copies a group out as a smaller definition. splitIntoSolveGroups
 * finds the root bodies, marks which are coupled and joins those, giving each group as body names
 * plus marker and variable flags. SolveGroupExtractor turns a group into renumbered copies, with
 * maps from the new ids back to the old. Marker and variable ids are 1-based, so id sits at id - 1
 * in the flags; body indices are 0-based.
 */
#include "analysis/solve_groups.h"

#include "problem/problem_definition_checks.h"

#include <set>
#include <vector>

namespace {

// Root finder cache states besides a root index.
constexpr int kUnknown = -3;
// Both unresolved states lie below kNoRoot, so a cache entry >= kNoRoot means resolved, be it to a
// root index or to no root.
constexpr int kOnPath = -2;
constexpr int kNoRoot = -1;

bool isWorld(const VtStr& name) { return name == kReferenceSystemZero; }

// Sets flags[id - 1] when id is within the table.
void flag(VtDArray<int>& flags, int id)
{
    if (id >= 1 && id <= flags.count()) flags[id - 1] = 1;
}

bool flagged(const VtDArray<int>& flags, int id) { return id >= 1 && id <= flags.count() && flags[id - 1] != 0; }

std::set<std::string> nameSet(const VtDArray<VtStr>& names)
{
    std::set<std::string> set;
    for (const VtStr& name : names) set.insert(name.c_str());
    return set;
}

// Null bodies are left out, so an index found here can be dereferenced without a check. With a
// repeated name the later body wins.
std::map<std::string, int> bodyIndexByName(const VhPDD& definition)
{
    std::map<std::string, int> index;
    for (int i = 0; i < definition.bodies.count(); ++i)
        if (definition.bodies[i] != nullptr) index[definition.bodies[i]->name.c_str()] = i;
    return index;
}

// Index of the body record in the definition's body array; -1 when it is not there.
int indexOfBody(const VhPDD& definition, const VhPDDBodyMap* body)
{
    for (int i = 0; i < definition.bodies.count(); ++i)
        if (definition.bodies[i] == body) return i;
    return -1;
}

// Depth-first walk below bodyIndex, children in table order; visit(child) for every
// descendant, each body at most once, so a cycle in the table ends the walk.
template <typename Visit>
void walkDescendants(int bodyIndex, const VtDArray<VtDArray<int>>& children, Visit visit)
{
    std::vector<char> seen(static_cast<size_t>(children.count()), 0);
    const auto walk = [&](auto& self, int b) -> void {
        if (b + 1 < 0 || b + 1 >= children.count()) return;
        for (int child : children[b + 1]) {
            if (child < 0 || child + 1 >= children.count() || seen[static_cast<size_t>(child + 1)]) continue;
            seen[static_cast<size_t>(child + 1)] = 1;
            visit(child);
            self(self, child);
        }
    };
    // Marking the start keeps a cycle that leads back to it from visiting it as its own
    // descendant.
    if (bodyIndex + 1 >= 0 && bodyIndex + 1 < children.count()) seen[static_cast<size_t>(bodyIndex + 1)] = 1;
    walk(walk, bodyIndex);
}

// The system variables of body b and its descendants, skipping ids already seen.
void collectInto(const VhPDD& definition, int b, const VtDArray<VtDArray<int>>& children, VtDArray<int>& ids,
                 std::set<int>& seen)
{
    const auto take = [&](int body) {
        if (body < 0 || body >= definition.bodies.count() || definition.bodies[body] == nullptr) return;
        for (int id : definition.bodies[body]->usedSysVars())
            if (seen.insert(id).second) ids.append(id);
    };
    take(b);
    walkDescendants(b, children, take);
}

}  // namespace

// The order here, that of the body array, defines the root index used by the coupling matrix, the
// labels and RootFinder.
VtDArray<VhPDDBodyMap*> rootBodies(const VhPDD& definition)
{
    VtDArray<VhPDDBodyMap*> roots;
    for (VhPDDBodyMap* body : definition.bodies)
        if (body != nullptr && isWorld(body->parentName)) roots.append(body);
    return roots;
}

// Row 0 holds the bodies on the world and row p + 1 the children of body p: with body 0 on the
// world and bodies 1 and 2 on body 0, row 0 is {0} and row 1 is {1, 2}. A body whose parent name
// is unknown lands in no row, so no walk from a root reaches it.
VtDArray<VtDArray<int>> childBodyTable(const VhPDD& definition)
{
    const std::map<std::string, int> index = bodyIndexByName(definition);
    VtDArray<VtDArray<int>> table(definition.bodies.count() + 1);
    for (int i = 0; i < definition.bodies.count(); ++i) {
        const VhPDDBodyMap* body = definition.bodies[i];
        if (body == nullptr) continue;
        if (isWorld(body->parentName)) {
            table[0].append(i);
            continue;
        }
        const auto parent = index.find(body->parentName.c_str());
        if (parent != index.end()) table[parent->second + 1].append(i);
    }
    return table;
}

// Adds to what ids already holds: seen starts with those entries, so calls for several bodies with
// one array gather a union without adding repeats.
void collectSubtreeSysVars(const VhPDD& definition, int bodyIndex, const VtDArray<VtDArray<int>>& children,
                           VtDArray<int>& ids)
{
    std::set<int> seen(ids.begin(), ids.end());
    collectInto(definition, bodyIndex, children, ids, seen);
}

void appendDescendantNames(const VhPDD& definition, int bodyIndex, const VtDArray<VtDArray<int>>& children,
                           VtDArray<VtStr>& names)
{
    walkDescendants(bodyIndex, children, [&](int child) {
        if (child < definition.bodies.count() && definition.bodies[child] != nullptr)
            names.append(definition.bodies[child]->name);
    });
}

// Seeds the cache with the given roots, where the climb in rootOf stops. Bodies are matched by
// pointer, so roots must come from this same definition.
RootFinder::RootFinder(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots)
    : m_definition(definition), m_bodyIndex(bodyIndexByName(definition)), m_cache(definition.bodies.count(), kUnknown)
{
    for (int r = 0; r < roots.count(); ++r) {
        for (int i = 0; i < definition.bodies.count(); ++i)
            if (definition.bodies[i] == roots[r]) m_cache[i] = r;
    }
}

// Caches the answer for the whole path, so later queries through the same bodies stop early. With
// body C on B, B on A and A as root 0, C and B go on the path, A answers 0 and both get 0.
int RootFinder::rootOf(const VtStr& name)
{
    // Walk up the parent chain to a resolved body, the world, an unknown name or a body
    // already on the path (a cycle); every body on the path gets the answer.
    std::vector<int> path;
    int answer = kNoRoot;
    VtStr current = name;
    for (;;) {
        if (isWorld(current)) break;
        const auto found = m_bodyIndex.find(current.c_str());
        if (found == m_bodyIndex.end()) break;
        const int b = found->second;
        if (m_cache[b] >= kNoRoot) {
            answer = m_cache[b];
            break;
        }
        if (m_cache[b] == kOnPath) break;
        const VhPDDBodyMap* body = m_definition.bodies[b];
        if (body == nullptr) break;
        // Must be set before climbing on: meeting this body again then ends the loop, and the
        // bodies on the path resolve to kNoRoot.
        m_cache[b] = kOnPath;
        path.push_back(b);
        current = body->parentName;
    }
    // Also replaces the kOnPath marks, which must not outlast the call, or a later query would
    // take them for a cycle.
    for (int b : path) m_cache[b] = answer;
    return answer;
}

int rootOfBody(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots, const VtStr& name)
{
    RootFinder finder(definition, roots);
    return finder.rootOf(name);
}

// A 1 may stand on either side of the diagonal, so a reader must test both [a][b] and [b][a]. A
// shared variable couples a root only to the variable's first owner: if roots 0, 1 and 2 use
// variable 7, owner[7] is 0 and just [1][0] and [2][0] are set. That is enough, because
// formSolveGroups joins transitively.
RootCouplingMatrix rootCouplingMatrix(const VtDArray<VhPDDBodyMap*>& roots, const VhPDD& definition)
{
    const int rootCount = roots.count();
    VtDArray<int> owner(definition.maxSysVarId() + 1, -1);
    RootCouplingMatrix matrix(rootCount, VtDArray<int>(rootCount, 0));
    const VtDArray<VtDArray<int>> children = childBodyTable(definition);
    for (int i = 0; i < rootCount; ++i) {
        VtDArray<int> ids;
        const int rootIndex = indexOfBody(definition, roots[i]);
        if (rootIndex >= 0) collectSubtreeSysVars(definition, rootIndex, children, ids);
        for (int v : ids) {
            if (v < 0 || v >= owner.count()) continue;
            if (owner[v] == -1)
                owner[v] = i;
            else if (owner[v] != i)
                matrix[i][owner[v]] = 1;
        }
    }
    RootFinder finder(definition, roots);
    for (const VhPDDArtificialMarker* pair : definition.artificialMarkers) {
        if (pair == nullptr) continue;
        const int r1 = finder.rootOf(pair->bodyName);
        const int r2 = finder.rootOf(pair->secondBodyName);
        // An end on the world itself, under an unknown parent or in a cycle has root -1 and
        // couples nothing.
        if (r1 != r2 && r1 >= 0 && r2 >= 0) matrix[r1][r2] = 1;
    }
    return matrix;
}

SolveGroups formSolveGroups(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots,
                            const RootCouplingMatrix& coupling)
{
    const VtDArray<VtDArray<int>> children = childBodyTable(definition);
    const std::map<std::string, int> index = bodyIndexByName(definition);
    const int rootCount = roots.count();
    // Every root of a coupled set ends with the highest root index of the set as its label.
    VtDArray<int> label = VtDArray<int>::iota(rootCount);
    // Each root must start with its own 0-based index as label, since the group loop below looks
    // for labels from 0 to rootCount - 1.
    for (int& l : label) --l;
    // With 0-1 and 1-2 coupled, the labels 0, 1, 2 become 1, 1, 2 at r = 1 and 2, 2, 2 at r = 2.
    // Relabelling every j that shares k's label is what carries root 0 along.
    for (int r = 1; r < rootCount; ++r) {
        for (int k = 0; k < r; ++k) {
            if (coupling[r][k] == 0 && coupling[k][r] == 0) continue;
            // Copied because label[k] itself changes in the loop below.
            const int joined = label[k];
            for (int j = 0; j < r; ++j)
                if (label[j] == joined) label[j] = r;
        }
    }

    SolveGroups groups;
    const int markerCount = definition.maxMarkerId();
    const int variableCount = definition.maxSysVarId();
    for (int l = 0; l < rootCount; ++l) {
        VtDArray<VtStr> names;
        for (int r = 0; r < rootCount; ++r) {
            if (label[r] != l) continue;
            names.append(roots[r]->name);
            const int rootIndex = indexOfBody(definition, roots[r]);
            if (rootIndex >= 0) appendDescendantNames(definition, rootIndex, children, names);
        }
        // A label taken over by a higher root has no roots left, so it makes no group.
        if (names.isEmpty()) continue;
        const std::set<std::string> members = nameSet(names);
        const auto isMember = [&members](const VtStr& name) { return members.count(name.c_str()) > 0; };

        VtDArray<int> markers(markerCount, 0);
        for (const VhPDDRealMarker* m : definition.realMarkers)
            if (m != nullptr && isMember(m->bodyName)) flag(markers, m->id);
        for (const VhPDDGlobalDirectionMarker* m : definition.globalDirectionMarkers)
            if (m != nullptr && isMember(m->bodyName)) flag(markers, m->id);
        for (const VhPDDFixMarker* m : definition.fixMarkers)
            if (m != nullptr && isMember(m->bodyName)) flag(markers, m->id);
        for (const VhPDDDoubleMarker* m : definition.doubleMarkers)
            if (m != nullptr && isMember(m->bodyName)) flag(markers, m->id);
        // A pair belongs here when either body does, and both its ids are flagged together. If its
        // bodies hang on different roots, the coupling from rootCouplingMatrix has already put
        // those roots in one group, so the pair is not split.
        for (const VhPDDArtificialMarker* m : definition.artificialMarkers) {
            if (m == nullptr || !(isMember(m->bodyName) || isMember(m->secondBodyName))) continue;
            flag(markers, m->id);
            flag(markers, m->secondId);
        }

        VtDArray<int> variables(variableCount, 0);
        for (const VtStr& name : names) {
            const auto found = index.find(name.c_str());
            if (found == index.end()) continue;
            for (int id : definition.bodies[found->second]->usedSysVars()) flag(variables, id);
        }
        groups.bodyNames.append(names);
        groups.markerFlags.append(markers);
        groups.variableFlags.append(variables);
    }
    return groups;
}

// Markers that no group flags, such as those on a body under an unknown parent, go into one last
// group without bodies or variables, so each id up to the maximum is in some group. An id that no
// marker has counts as untaken too.
SolveGroups splitIntoSolveGroups(const VhPDD& definition)
{
    const VtDArray<VhPDDBodyMap*> roots = rootBodies(definition);
    SolveGroups groups = formSolveGroups(definition, roots, rootCouplingMatrix(roots, definition));
    const int markerCount = definition.maxMarkerId();
    VtDArray<int> rest(markerCount, 0);
    bool any = false;
    for (int id = 1; id <= markerCount; ++id) {
        bool taken = false;
        for (const VtDArray<int>& flags : groups.markerFlags) taken = taken || flags[id - 1] != 0;
        if (!taken) {
            rest[id - 1] = 1;
            any = true;
        }
    }
    if (any) {
        groups.bodyNames.append(VtDArray<VtStr>());
        groups.markerFlags.append(rest);
        groups.variableFlags.append(VtDArray<int>(definition.maxSysVarId(), 0));
    }
    return groups;
}

// Turns an old-to-new table into new-to-old, both 1-based with 0 for none: {0, 1, 0, 2} with n = 2
// gives {2, 4}. If two entries name the same new id, the later one wins.
VtDArray<int> invertIdTable(const VtDArray<int>& table, int n)
{
    VtDArray<int> inverse(n, 0);
    for (int i = 1; i <= table.count(); ++i) {
        const int to = table[i - 1];
        if (to >= 1 && to <= n) inverse[to - 1] = i;
    }
    return inverse;
}

// The copies keep the old ids, because the flags are in that numbering; extractGroup renumbers
// them afterwards.
void copySelectedLimits(VhSysVarLimitList& target, const VhSysVarLimitList& source, const VtDArray<int>& flags)
{
    for (VtDLListReadCursor c(source.records); c.node != nullptr; c.next()) {
        const VhSysVarLimit* limit = *static_cast<VhSysVarLimit* const*>(c.data());
        if (flagged(flags, limit->id)) target.insert(*limit);
    }
}

// The maps keep pointers to the body records, so both definitions must outlive the extractor and
// keep their bodies.
SolveGroupExtractor::SolveGroupExtractor(const VhPDD& definition, const VhBD& bodyDefinition,
                                         const VhSysVarLimitList& limits)
    : m_definition(definition), m_bodyDefinition(bodyDefinition), m_limits(limits)
{
    for (const VhPDDBodyMap* body : definition.bodies)
        if (body != nullptr) m_problemBodies[body->name.c_str()] = body;
    for (const VhBDBody* body : bodyDefinition.bodies)
        if (body != nullptr) m_bodies[body->name.c_str()] = body;
}

// Selects by the flags first and renumbers last, because the copied records match the flags only
// while they still carry the old ids. The tables handed back are looked up by old id and give the
// new one.
void SolveGroupExtractor::extractProblemDefinition(VhPDD& target, const VtDArray<VtStr>& names,
                                                   const VtDArray<int>& markerFlags,
                                                   const VtDArray<int>& variableFlags, VtDArray<int>& markerTable,
                                                   VtDArray<int>& variableTable) const
{
    const VhPDD& whole = m_definition;
    for (const VhPDDSysVar* v : whole.sysVars)
        if (v != nullptr && flagged(variableFlags, v->id)) target.sysVars.append(new VhPDDSysVar(*v));
    for (const VtStr& name : names) {
        const auto found = m_problemBodies.find(name.c_str());
        // A name not found still takes a slot, as null, so in a target that starts empty body i
        // stays the body of names[i].
        target.bodies.append(found != m_problemBodies.end() ? new VhPDDBodyMap(*found->second) : nullptr);
    }
    for (const VhPDDRealMarker* m : whole.realMarkers)
        if (m != nullptr && flagged(markerFlags, m->id)) target.realMarkers.append(new VhPDDRealMarker(*m));
    for (const VhPDDGlobalDirectionMarker* m : whole.globalDirectionMarkers)
        if (m != nullptr && flagged(markerFlags, m->id))
            target.globalDirectionMarkers.append(new VhPDDGlobalDirectionMarker(*m));
    for (const VhPDDFixMarker* m : whole.fixMarkers)
        if (m != nullptr && flagged(markerFlags, m->id)) target.fixMarkers.append(new VhPDDFixMarker(*m));
    for (const VhPDDDoubleMarker* m : whole.doubleMarkers)
        if (m != nullptr && flagged(markerFlags, m->id)) target.doubleMarkers.append(new VhPDDDoubleMarker(*m));
    for (const VhPDDArtificialMarker* m : whole.artificialMarkers)
        if (m != nullptr && flagged(markerFlags, m->id))
            target.artificialMarkers.append(new VhPDDArtificialMarker(*m));
    markerTable = target.renumberMarkers();
    variableTable = renumberSysVarIds(target);
}

void SolveGroupExtractor::extractBodyDefinition(VhBD& target, const VtDArray<VtStr>& names,
                                                const VtDArray<int>& markerFlags,
                                                const VtDArray<int>& markerTable) const
{
    const VhBD& whole = m_bodyDefinition;
    // from and to must list the five kinds in the same order, as k picks one from each.
    const VtDArray<VhBDMarker*>* from[] = {&whole.realMarkers, &whole.globalDirectionMarkers, &whole.fixedMarkers,
                                           &whole.doubleMarkers, &whole.artificialMarkers};
    VtDArray<VhBDMarker*>* to[] = {&target.realMarkers, &target.globalDirectionMarkers, &target.fixedMarkers,
                                   &target.doubleMarkers, &target.artificialMarkers};
    for (int k = 0; k < 5; ++k)
        for (const VhBDMarker* m : *from[k])
            if (m != nullptr && flagged(markerFlags, m->number)) to[k]->append(new VhBDMarker(*m));
    // Uses the table made by extractProblemDefinition, which must therefore run first, so that a
    // marker gets the same new number in both definitions.
    target.renumberMarkers(markerTable);
    for (const VtStr& name : names) {
        const auto found = m_bodies.find(name.c_str());
        target.bodies.append(found != m_bodies.end() ? new VhBDBody(*found->second) : nullptr);
    }
}

// Rewrites names in the order of the whole definition's body array, since formSolveGroups lists
// them root by root, depth first. Names the definition lacks drop out, and both extracted
// definitions take their bodies in this order.
void SolveGroupExtractor::extractGroup(VhPDD& targetDefinition, VhBD& targetBodyDefinition,
                                       VhSysVarLimitList& targetLimits, VtDArray<VtStr>& names,
                                       const VtDArray<int>& markerFlags, const VtDArray<int>& variableFlags,
                                       VtDArray<int>& markerMap, VtDArray<int>& variableMap) const
{
    const std::set<std::string> members = nameSet(names);
    VtDArray<VtStr> ordered;
    for (const VhPDDBodyMap* body : m_definition.bodies)
        if (body != nullptr && members.count(body->name.c_str()) > 0) ordered.append(body->name);
    names = ordered;

    VtDArray<int> markerTable;
    VtDArray<int> variableTable;
    extractProblemDefinition(targetDefinition, names, markerFlags, variableFlags, markerTable, variableTable);
    // Sized by the target's highest new id, so it must follow the renumbering inside
    // extractProblemDefinition.
    markerMap = invertIdTable(markerTable, targetDefinition.maxMarkerId());
    variableMap = invertIdTable(variableTable, targetDefinition.maxSysVarId());

    extractBodyDefinition(targetBodyDefinition, names, markerFlags, markerTable);

    copySelectedLimits(targetLimits, m_limits, variableFlags);
    // A limit of a flagged id that no kept variable has maps to 0 rather than past the table.
    VtDArray<int> limitTable = variableTable;
    if (limitTable.count() < variableFlags.count()) limitTable.resize(variableFlags.count(), 0);
    targetLimits.renumberSysVars(limitTable);
}
