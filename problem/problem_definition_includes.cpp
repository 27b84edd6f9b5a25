/*
 * Folds the definitions named by a record's INCLUDE blocks into the record.
 * includeProblemDefinitions first loads them all, each read resolving its own includes through the
 * same guard, then merges them one by one into a working copy. mergeProblemDefinitions joins two
 * definitions, suffixing names, shifting the second one's ids and renumbering markers. The record
 * is replaced only after the last merge has passed its checks, so a failure leaves it as it was.
 */
#include "problem/problem_definition_includes.h"

#include "problem/problem_definition_file.h"
#include "problem/status_mark.h"
#include "system/include_chain.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

bool isWorld(const VtStr& name) { return name == kReferenceSystemZero; }

VtStr suffixed(const VtStr& name, const VtStr& suffix) { return suffix.length() == 0 ? name : name + suffix; }

// The caller owns the copy. A parent equal to kReferenceSystemZero keeps its name, so it still
// means that system after the merge.
VhPDDBodyMap* suffixedBody(const VhPDDBodyMap& from, const VtStr& suffix)
{
    auto* body = new VhPDDBodyMap(from);
    body->name = suffixed(from.name, suffix);
    if (!isWorld(from.parentName)) body->parentName = suffixed(from.parentName, suffix);
    return body;
}

// Copies the markers, so the source keeps its own. Pairs carry a second body name and need
// appendSuffixedPairs.
template <typename M>
void appendSuffixed(VtDArray<M*>& to, const VtDArray<M*>& from, const VtStr& suffix)
{
    for (const M* m : from) {
        M* copy = new M(*m);
        copy->bodyName = suffixed(m->bodyName, suffix);
        to.append(copy);
    }
}

void appendSuffixedPairs(VtDArray<VhPDDArtificialMarker*>& to, const VtDArray<VhPDDArtificialMarker*>& from,
                         const VtStr& suffix)
{
    for (const VhPDDArtificialMarker* m : from) {
        auto* copy = new VhPDDArtificialMarker(*m);
        copy->bodyName = suffixed(m->bodyName, suffix);
        copy->secondBodyName = suffixed(m->secondBodyName, suffix);
        to.append(copy);
    }
}

// The highest system variable id the definition holds or refers to.
int highestSysVarReference(const VhPDD& record)
{
    int highest = record.maxSysVarId();
    for (const VhPDDBodyMap* body : record.bodies) {
        const VtDArray<int> used = body->usedSysVars();
        // Taking the last entry as the highest needs usedSysVars to give its ids in ascending
        // order.
        if (!used.isEmpty()) highest = std::max(highest, used[used.count() - 1]);
    }
    return highest;
}

// False, with the message pushed, when merging pushed ids past the run's limits.
bool withinRunLimits(const VhPDD& record)
{
    // Ids in range in their own file can leave it through an offset: variable 3 shifted by 1997
    // becomes 2000, one above the limit.
    const int sysVarId = highestSysVarReference(record);
    if (sysVarId > kMaxProblemSysVarId) {
        VtErrorf("System variable id %d is outside 1..%d.", sysVarId, kMaxProblemSysVarId);
        return false;
    }
    const int markerId = record.maxMarkerId();
    if (markerId > kMaxProblemMarkerId) {
        VtErrorf("Marker id %d is outside 1..%d.", markerId, kMaxProblemMarkerId);
        return false;
    }
    return true;
}

}  // namespace

void mergeProblemDefinitions(VhPDD& result, const VhPDD& a, const VhPDD& b, const VtStr& suffixA,
                             const VtStr& suffixB, int bodyIdOffset, int sysVarIdOffset)
{
    // A negative offset puts b's ids behind a's count: with 10 variables in a, b's variable 2
    // becomes 12; an offset of 100 makes it 102. Every reference in b has to move by the same
    // shift to keep its variable.
    const int shift = sysVarIdOffset >= 0 ? sysVarIdOffset : a.sysVars.count();
    VhPDD merged;
    for (const VhPDDSysVar* v : a.sysVars) merged.sysVars.append(new VhPDDSysVar{v->id, suffixed(v->name, suffixA)});
    for (const VhPDDSysVar* v : b.sysVars)
        merged.sysVars.append(new VhPDDSysVar{v->id + shift, suffixed(v->name, suffixB)});

    for (const VhPDDBodyMap* body : a.bodies) merged.bodies.append(suffixedBody(*body, suffixA));
    for (const VhPDDBodyMap* from : b.bodies) {
        VhPDDBodyMap* body = suffixedBody(*from, suffixB);
        body->graphicsNumber += bodyIdOffset;
        for (VhBasicVarMapping<float>& mapping : body->mappings) {
            // Zero names no variable and stays, as with the type variables below. A negative
            // variable encodes the term count, so only its terms' ids move.
            if (mapping.variable > 0) mapping.variable += shift;
            if (mapping.variable < 0)
                for (auto& term : mapping.terms) term.sysVarId += shift;
        }
        if (body->typeOneVariable != 0) body->typeOneVariable += shift;
        if (body->typeTwoVariable != 0) body->typeTwoVariable += shift;
        merged.bodies.append(body);
    }

    appendSuffixed(merged.realMarkers, a.realMarkers, suffixA);
    appendSuffixed(merged.realMarkers, b.realMarkers, suffixB);
    appendSuffixed(merged.globalDirectionMarkers, a.globalDirectionMarkers, suffixA);
    appendSuffixed(merged.globalDirectionMarkers, b.globalDirectionMarkers, suffixB);
    appendSuffixed(merged.fixMarkers, a.fixMarkers, suffixA);
    appendSuffixed(merged.fixMarkers, b.fixMarkers, suffixB);
    appendSuffixed(merged.doubleMarkers, a.doubleMarkers, suffixA);
    appendSuffixed(merged.doubleMarkers, b.doubleMarkers, suffixB);
    appendSuffixedPairs(merged.artificialMarkers, a.artificialMarkers, suffixA);
    appendSuffixedPairs(merged.artificialMarkers, b.artificialMarkers, suffixB);

    // Real, fix and double markers and the pairs in merged order, then the full renumbering,
    // which places the global-direction markers after the real ones.
    int next = 1;
    // Two real markers, one fix, one double and one pair get 1 and 2, 3, 4, then 5 and 6.
    for (VhPDDRealMarker* m : merged.realMarkers) m->id = next++;
    for (VhPDDFixMarker* m : merged.fixMarkers) m->id = next++;
    for (VhPDDDoubleMarker* m : merged.doubleMarkers) m->id = next++;
    for (VhPDDArtificialMarker* m : merged.artificialMarkers) {
        m->id = next++;
        m->secondId = next++;
    }
    merged.renumberMarkers();

    // The copy leaves out the global-direction markers: move them over.
    result = merged;
    std::swap(result.globalDirectionMarkers, merged.globalDirectionMarkers);
    result.clearIncludes();
}

void includeProblemDefinitions(VhPDD& record, VtIncludeChain& guard)
{
    if (record.includes.count == 0) return;
    const VtStatus::Message* before = VtDefaultStatus.first();
    std::vector<std::unique_ptr<VhPDD>> loaded;
    std::vector<const VhPDDInclude*> includes;
    for (VtDLListReadCursor c(record.includes); c.node != nullptr; c.next()) {
        const VhPDDInclude* include = *static_cast<VhPDDInclude* const*>(c.data());
        auto sub = std::make_unique<VhPDD>();
        // Lasts for one pass of the loop and so spans the nested read.
        const VtIncludeScope scope(guard, include->fileName);
        if (scope.entered()) readProblemDefinition(*sub, include->fileName, true, guard);
        if (errorPushedSince(before)) {
            VtError("Unable to include sub-problem definition data.");
            return;
        }
        loaded.push_back(std::move(sub));
        // Points to a block held by record.includes, so the record must stay unchanged until the
        // merges are done.
        includes.push_back(include);
    }
    VhPDD working(record);
    working.clearIncludes();
    for (size_t i = 0; i < loaded.size(); ++i) {
        VhPDD merged;
        // Each merge counts the variables added before it: with 10 in the record and 4 in the
        // first include, negative offsets give shifts of 10, then 14.
        mergeProblemDefinitions(merged, working, *loaded[i], VtStr(""), includes[i]->bodyNameSuffix,
                                includes[i]->bodyIdOffset, includes[i]->sysVarIdOffset);
        if (errorPushedSince(before) || !withinRunLimits(merged)) {
            VtError("Unable to include sub-problem definition data.");
            return;
        }
        working = merged;
    }
    record = working;
    // Blocks left in the list would be merged a second time by a later call.
    record.clearIncludes();
}

void includeProblemDefinitions(VhPDD& record)
{
    VtIncludeChain guard("Problem definition");
    guard.begin(VtStr());
    includeProblemDefinitions(record, guard);
}
