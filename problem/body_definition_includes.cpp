/*
 * Joins body definitions into one record, shifting marker numbers so that they stay grouped by
 * kind. Resolving first reads the included files into separate records, whose own includes come in
 * through the same chain, and then merges them one after another behind the working copy. The
 * caller's record is assigned only after every file has loaded, so a failed include leaves it as
 * it was.
 */
#include "problem/body_definition_includes.h"

#include "problem/body_definition_file.h"
#include "problem/status_mark.h"
#include "system/include_chain.h"

#include <memory>
#include <vector>

namespace {

void appendRenumbered(VtDArray<VhBDMarker*>& to, const VtDArray<VhBDMarker*>& from, int offset)
{
    for (const VhBDMarker* m : from) {
        if (m == nullptr) continue;
        auto* copy = new VhBDMarker(*m);
        copy->number += offset;
        to.append(copy);
    }
}

void appendSuffixed(VtDArray<VhBDBody*>& to, const VtDArray<VhBDBody*>& from, const VtStr& suffix)
{
    for (const VhBDBody* body : from) {
        if (body == nullptr) continue;
        auto* copy = new VhBDBody(*body);
        if (suffix.length() > 0) copy->name = body->name + suffix;
        to.append(copy);
    }
}

}  // namespace

void mergeBodyDefinitions(VhBD& result, const VhBD& a, const VtStr& suffixA, const VhBD& b,
                          const VtStr& suffixB)
{
    VhBD merged;
    appendSuffixed(merged.bodies, a.bodies, suffixA);
    appendSuffixed(merged.bodies, b.bodies, suffixB);
    // A's markers of a kind move up by B's markers of the kinds before it, B's by A's
    // markers of that kind and the kinds before it.
    const int realA = a.realMarkers.count();
    const int fixedA = a.fixedMarkers.count();
    const int doubleA = a.doubleMarkers.count();
    const int artificialA = a.artificialMarkers.count();
    const int realB = b.realMarkers.count();
    const int fixedB = b.fixedMarkers.count();
    const int doubleB = b.doubleMarkers.count();
    // The shifts rely on each input numbering its markers through the kinds in this order. With 2
    // real and 1 fixed marker in A and 3 real in B, A's fixed marker 3 moves to 6 and B's fixed
    // marker 4 to 7.
    appendRenumbered(merged.realMarkers, a.realMarkers, 0);
    appendRenumbered(merged.realMarkers, b.realMarkers, realA);
    appendRenumbered(merged.fixedMarkers, a.fixedMarkers, realB);
    appendRenumbered(merged.fixedMarkers, b.fixedMarkers, realA + fixedA);
    appendRenumbered(merged.doubleMarkers, a.doubleMarkers, realB + fixedB);
    appendRenumbered(merged.doubleMarkers, b.doubleMarkers, realA + fixedA + doubleA);
    appendRenumbered(merged.artificialMarkers, a.artificialMarkers, realB + fixedB + doubleB);
    appendRenumbered(merged.artificialMarkers, b.artificialMarkers, realA + fixedA + doubleA + artificialA);
    // Assigning the merged record overwrites the flag, so the target's own value is kept aside and
    // put back.
    const bool strict = result.strict;
    result = merged;
    result.problemDefinition = nullptr;
    result.cameraCount = 0;
    result.strict = strict;
}

void resolveBodyDefinitionIncludes(VhBD& record, const VhPDD& definition, VtIncludeChain& guard)
{
    if (record.includes.count == 0) return;
    const VtStatus::Message* before = VtDefaultStatus.first();
    std::vector<std::unique_ptr<VhBD>> loaded;
    std::vector<VtStr> suffixes;
    for (VtDLListReadCursor c(record.includes); c.node != nullptr; c.next()) {
        const VhBDInclude* include = *static_cast<VhBDInclude* const*>(c.data());
        auto sub = std::make_unique<VhBD>();
        sub->problemDefinition = &definition;
        // The scope ends with this pass of the loop, so a file leaves the chain before its next
        // sibling is entered.
        const VtIncludeScope scope(guard, include->fileName);
        if (scope.entered())
            readBodyDefinitionFile(*sub, include->fileName, definition, include->bodyNameSuffix, true, guard);
        if (errorPushedSince(before)) {
            VtError("Unable to include sub-body def data.");
            return;
        }
        loaded.push_back(std::move(sub));
        suffixes.push_back(include->bodyNameSuffix);
    }
    VhBD working(record);
    working.clearIncludes();
    for (size_t i = 0; i < loaded.size(); ++i) {
        VhBD merged;
        mergeBodyDefinitions(merged, working, VtStr(""), *loaded[i], suffixes[i]);
        working = merged;
    }
    // mergeBodyDefinitions nulls the definition pointer of its result, so the record's own pointer
    // must be saved before the assignment.
    const VhPDD* const own = record.problemDefinition;
    record = working;
    record.clearIncludes();
    record.problemDefinition = own;
    record.cameraCount = 0;
}

void VhBD::resolveIncludes(const VhPDD& definition)
{
    VtIncludeChain guard("Body definition");
    // Only a record is at hand here, with no file name to start the chain from.
    guard.begin(VtStr());
    resolveBodyDefinitionIncludes(*this, definition, guard);
}
