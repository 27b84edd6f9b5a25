/*
 * Cuts one subject into independent problems and rewrites everything that refers to marker or
 * variable ids to each group's own numbering. World-fixed markers are first given temporary bodies
 * in working copies, so that the tree-based grouping can place them; the groups are then formed
 * from the coupling of the root bodies, extracted one by one, and the temporary bodies taken out
 * again. Marker data follows id tables, while variable curves are matched by name.
 */
#include "analysis/subject_split.h"

#include "analysis/solve_groups.h"

#include <string>

namespace {

bool isWorld(const VtStr& name) { return name == kReferenceSystemZero; }

// Flag tables are indexed by id - 1; an id outside the table counts as not flagged.
bool flagged(const VtDArray<int>& flags, int id) { return id >= 1 && id <= flags.count() && flags[id - 1] != 0; }

bool listed(const VtDArray<VtStr>& names, const VtStr& name)
{
    for (const VtStr& n : names)
        if (n == name) return true;
    return false;
}

// Moves every real marker fixed in the world onto a body "[global<id>]" of its own under
// "ReferenceSystemZero", so that it forms a tree of its own; returns the new body names.
VtDArray<VtStr> addGlobalBodies(VhPDD& definition, VhBD& bodyDefinition)
{
    VtDArray<VtStr> names;
    for (VhPDDRealMarker* marker : definition.realMarkers) {
        if (marker == nullptr || !isWorld(marker->bodyName)) continue;
        // The marker id keeps the names apart: marker 7 moves to "[global7]".
        const VtStr name = VtStr("[global") + VtStr(std::to_string(marker->id).c_str()) + "]";
        definition.addBody(name, kReferenceSystemZero, 0);
        VhBDBody body;
        body.name = name;
        bodyDefinition.addBody(body);
        marker->bodyName = name;
        names.append(name);
    }
    return names;
}

// The roots the subject's trees hang from, coupled by shared variables and artificial pairs
// and, through the real markers' trees, by the pattern's constraints.
RootCouplingMatrix couplingWithPattern(const VhPDD& definition, const VtDArray<VhPDDBodyMap*>& roots,
                                       const VhPointPattern& pattern)
{
    RootCouplingMatrix coupling = rootCouplingMatrix(roots, definition);
    // Sized by the number of real markers: a marker with a higher id couples nothing.
    const int realCount = definition.realMarkers.count();
    // -1 stands for no root, so a marker that is null, out of range or not found under a root
    // leaves the coupling unchanged.
    VtDArray<int> markerRoot(realCount, -1);
    RootFinder finder(definition, roots);
    for (const VhPDDRealMarker* marker : definition.realMarkers)
        if (marker != nullptr && marker->id >= 1 && marker->id <= realCount)
            markerRoot[marker->id - 1] = finder.rootOf(marker->bodyName);
    const auto rootOfMarker = [&](int id) { return id >= 1 && id <= realCount ? markerRoot[id - 1] : -1; };
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        const int first = rootOfMarker(c.id1);
        const int second = rootOfMarker(c.id2);
        if (first >= 0 && second >= 0) coupling[first][second] = 1;
    }
    return coupling;
}

// Value k is the subject's value of the group's variable k (0 beyond the subject's vector).
VtDArray<float> restrictEstimate(const VtDArray<float>& subjectValues, const VtDArray<int>& variableMap)
{
    // Starting from zeros covers variables the estimate does not reach: with variableMap {4, 9}
    // and six subject values, the result is the fourth value followed by 0.
    VtDArray<float> values(variableMap.count(), 0.0f);
    for (int k = 0; k < variableMap.count(); ++k) {
        const int id = variableMap[k];
        if (id >= 1 && id <= subjectValues.count()) values[k] = subjectValues[id - 1];
    }
    return values;
}

std::set<std::string> sysVarNames(const VhPDD& definition)
{
    std::set<std::string> names;
    for (const VhPDDSysVar* v : definition.sysVars)
        if (v != nullptr) names.insert(v->name.c_str());
    return names;
}

// Copies the curves whose marker is in the group and renumbers the copies, leaving the subject's
// curves as they were. With markerTable {0, 1, 0, 2}, a curve of marker 4 is kept for marker 2 and
// one of marker 3 is dropped.
template <typename T>
VtDArray<VhProject::MarkerPropertyFCurve<T>> restrictMarkerCurves(
    const VtDArray<VhProject::MarkerPropertyFCurve<T>>& curves, const VtDArray<int>& markerTable)
{
    VtDArray<VhProject::MarkerPropertyFCurve<T>> kept;
    for (const VhProject::MarkerPropertyFCurve<T>& curve : curves) {
        const int id = curve.markerId;
        if (id < 1 || id > markerTable.count() || markerTable[id - 1] <= 0) continue;
        kept.append(curve);
        kept[kept.count() - 1].markerId = markerTable[id - 1];
    }
    return kept;
}

// Variable curves carry a name instead of an id, so they need no renumbering and are copied whole.
VtDArray<VhProject::SysVarPropertyFCurve> restrictSysVarCurves(const VtDArray<VhProject::SysVarPropertyFCurve>& curves,
                                                               const std::set<std::string>& names)
{
    VtDArray<VhProject::SysVarPropertyFCurve> kept;
    for (const VhProject::SysVarPropertyFCurve& curve : curves)
        if (names.count(curve.sysVarName.c_str()) > 0) kept.append(curve);
    return kept;
}

} // namespace

AnalyzeParamsBase::KeyingData restrictProjectCurves(const AnalyzeParamsBase::KeyingData& subjectCurves,
                                                    const VtDArray<int>& markerTable,
                                                    const std::set<std::string>& sysVarNames)
{
    // A key without tangents stays without them: it carries no tangent values to clear.
    AnalyzeParamsBase::KeyingData group;
    group.markerLocalFCurves = restrictMarkerCurves(subjectCurves.markerLocalFCurves, markerTable);
    group.markerWeightFCurves = restrictMarkerCurves(subjectCurves.markerWeightFCurves, markerTable);
    group.lowerLimitFCurves = restrictSysVarCurves(subjectCurves.lowerLimitFCurves, sysVarNames);
    group.upperLimitFCurves = restrictSysVarCurves(subjectCurves.upperLimitFCurves, sysVarNames);
    group.guideValueFCurves = restrictSysVarCurves(subjectCurves.guideValueFCurves, sysVarNames);
    group.lowerLimitWeightFCurves = restrictSysVarCurves(subjectCurves.lowerLimitWeightFCurves, sysVarNames);
    group.upperLimitWeightFCurves = restrictSysVarCurves(subjectCurves.upperLimitWeightFCurves, sysVarNames);
    group.guideWeightFCurves = restrictSysVarCurves(subjectCurves.guideWeightFCurves, sysVarNames);
    return group;
}

// Both ends of a constraint have to be in the group, since one end alone has no id to refer to.
// With markerMap {3, 5}, a constraint between markers 3 and 5 becomes one between 1 and 2, with
// its average and weight unchanged.
VhPointPattern restrictPointPattern(const VhPointPattern& pattern, const VtDArray<int>& markerFlags,
                                    const VtDArray<int>& markerMap)
{
    // Turns the group's new-to-old map into a table from subject id to group id. It has one entry
    // per flag, so an id that passed the flag test is also a valid index here.
    const VtDArray<int> groupId = invertIdTable(markerMap, markerFlags.count());
    VhPointPattern group;
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        if (!flagged(markerFlags, c.id1) || !flagged(markerFlags, c.id2)) continue;
        group.constraints.append({groupId[c.id1 - 1], groupId[c.id2 - 1], c.average, c.weight});
    }
    return group;
}

void splitSubjectIntoProblems(VtDArray<AnalyzeSolvingData>& definitions,
                              VtDArray<AnalyzeParamsBase::KeyingData>& curves, VtDArray<VhPointPattern>& patterns,
                              VtDArray<VtDArray<int>>& markerIds, VtDArray<VtDArray<int>>& sysVarIds,
                              const AnalyzeSolvingData& subject, const AnalyzeParamsBase::KeyingData& subjectCurves,
                              const VhPointPattern& subjectPattern)
{
    // The temporary bodies go into copies, because the subject is read-only and is still the
    // source of the limits, estimates and search data below.
    VhPDD definition(subject.problemDefinition);
    VhBD bodyDefinition(subject.bodyDefinition);
    const VtDArray<VtStr> globalNames = addGlobalBodies(definition, bodyDefinition);

    // The roots are collected after the temporary bodies are added, so that each world-fixed
    // marker's body takes part in the grouping as a root.
    const VtDArray<VhPDDBodyMap*> roots = rootBodies(definition);
    SolveGroups groups = formSolveGroups(definition, roots, couplingWithPattern(definition, roots, subjectPattern));

    const int groupCount = groups.count();
    // Emptying the arrays before sizing them drops the caller's earlier elements. The loop below
    // appends estimates and body search entries, which would otherwise pile up on old ones.
    definitions.resize(0);
    definitions.resize(groupCount);
    curves.resize(0);
    curves.resize(groupCount);
    patterns.resize(0);
    patterns.resize(groupCount);
    markerIds.resize(groupCount);
    sysVarIds.resize(groupCount);

    const SolveGroupExtractor extractor(definition, bodyDefinition, subject.limits);
    for (int g = 0; g < groupCount; ++g) {
        AnalyzeSolvingData& group = definitions[g];
        const VtDArray<int>& markerFlags = groups.markerFlags[g];
        // Fills the group's definitions and its two new-to-old maps; the estimate, pattern and
        // curve steps below depend on those maps.
        extractor.extractGroup(group.problemDefinition, group.bodyDefinition, group.limits, groups.bodyNames[g],
                               markerFlags, groups.variableFlags[g], markerIds[g], sysVarIds[g]);

        // The markers go back to the world before the temporary bodies are removed, so that no
        // marker is left naming a body that is gone. The constraints and the grouping have already
        // used the bodies by now.
        for (VhPDDRealMarker* marker : group.problemDefinition.realMarkers)
            if (marker != nullptr && listed(globalNames, marker->bodyName)) marker->bodyName = kReferenceSystemZero;
        group.problemDefinition.removeBodies(globalNames);
        group.bodyDefinition.removeBodies(globalNames);

        // One restricted vector is appended for each subject vector, so the group keeps their
        // number and order.
        for (const VtDArray<float>& values : subject.motionEstimate)
            group.motionEstimate.append(restrictEstimate(values, sysVarIds[g]));

        // The curves are looked up by subject id, the opposite direction to markerIds, hence the
        // inverted table.
        const VtDArray<int> markerTable = invertIdTable(markerIds[g], markerFlags.count());
        patterns[g] = restrictPointPattern(subjectPattern, markerFlags, markerIds[g]);

        group.searchParameters = subject.searchParameters;
        // Tested against the group's definition after the temporary bodies are removed, so only
        // entries for bodies that stay in the group are copied.
        for (const VhBodySearchData::Entry& entry : subject.bodySearchData.entries)
            if (group.problemDefinition.hasBody(entry.bodyName)) group.bodySearchData.entries.append(entry);

        curves[g] = restrictProjectCurves(subjectCurves, markerTable, sysVarNames(group.problemDefinition));
    }
}
