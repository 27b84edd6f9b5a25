/*
 * Copies the values that move one body, or a body and its descendants, from frames of a source
 * motion to the matching frames of a destination motion. changeBodyMotion first settles how to
 * copy: as a whole pose or through pairs of variables. The pairs come from matchDofVariables, fed
 * by collectDofEntries and pairBodyHierarchies, and if that fails from the position-by-position
 * comparison in checkTransformOrder. The checks report through VtDefaultStatus, which is read once
 * before the frame loop, so a mismatch leaves the frames untouched.
 */
#include "poses/body_motion_transfer.h"

#include "poses/pose_setting.h"
#include "toolkit/status.h"

#include <set>
#include <string>

namespace {

// Looks only at the first message; an empty status counts as no error.
bool latestIsError()
{
    return VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError();
}

// An unnamed body gives an empty string, because the result goes to %s and to std::string
// concatenation, where a null pointer is undefined behaviour.
const char* nameOf(const VaGenericBody& body)
{
    return body.name().isNull() ? "" : body.name().c_str();
}

// Translation along axis a: a; rotation about axis a: 3 + a.
int dofCode(const VaUnlockedTransform& transform)
{
    // This code is for tests against allowedDofs only; the slot from sixDofIndex puts rotations
    // first. A rotation about Y is code 4 here but slot 1, so the two must not be compared.
    return transform.isRotation() ? 3 + transform.axis() : transform.axis();
}

bool holds(const VtArray<int>& list, int value)
{
    for (int v : list)
        if (v == value) return true;
    return false;
}

// Callers test the result for null and take it to mean that the body has no transforms.
const VaUnlockedBodyMap* bodyMapOf(const VaGraphicMapping& mapping, const VaGenericBody& body)
{
    return mapping.bodyMap(body.id());
}

// Two parallel arrays: destinationIdLists[p] holds the variables that receive sourceIds[p], so
// both must grow and be cleared together.
struct VariablePairs
{
    VtDArray<int> sourceIds;
    VtDArray<VtDArray<int>> destinationIdLists;

    void clear()
    {
        sourceIds.resize(0);
        destinationIdLists.resize(0);
    }
};

// Pairs each source variable with the destination variables driving the same DOFs of the
// paired bodies with the same coefficients; false when an ambiguous entry is not resolved by
// exactly one of the variable's unambiguous matches.
bool matchDofVariables(VariablePairs& pairs, const VaDofEntries& source, const VaDofEntries& destination,
                       const VaBodyPairing& pairing)
{
    // Destination variables claimed by earlier source variables. The map yields source ids in
    // ascending order, so the lower id has first choice and no destination variable gets two
    // sources.
    std::set<int> used;
    for (const auto& [variable, entries] : source) {
        std::set<int> singles;
        std::vector<std::set<int>> ambiguous;
        for (const VaDofEntry& r : entries) {
            const auto paired = pairing.find(r.bodyId);
            if (paired == pairing.end()) continue;
            std::set<int> candidates;
            for (const auto& [candidate, candidateEntries] : destination) {
                if (used.count(candidate) != 0) continue;
                // Coefficients are compared exactly: 0.5 and 0.25 on the same slot do not match.
                for (const VaDofEntry& d : candidateEntries)
                    if (d.bodyId == paired->second && d.slot == r.slot && d.coefficient == r.coefficient)
                        candidates.insert(candidate);
            }
            // An entry without a candidate is dropped and does not fail the match. Several
            // candidates are set aside until all entries of the variable have been seen.
            if (candidates.size() == 1)
                singles.insert(*candidates.begin());
            else if (candidates.size() > 1)
                ambiguous.push_back(candidates);
        }
        // Example: one entry fits destination variables 12 and 15, another fits only 12. singles
        // is then {12} and the first entry is settled. With neither or both in singles the match
        // fails, and pairs appended earlier stay for the caller to clear.
        for (const std::set<int>& candidates : ambiguous) {
            int found = 0;
            for (int c : candidates) found += static_cast<int>(singles.count(c));
            if (found != 1) return false;
        }
        used.insert(singles.begin(), singles.end());
        // Reached only when no entry had a candidate, since an ambiguous entry without singles has
        // already failed above.
        if (singles.empty()) continue;
        pairs.sourceIds.append(variable);
        VtDArray<int> list;
        for (int s : singles) list.append(s);
        pairs.destinationIdLists.append(list);
    }
    return true;
}

// Completes the "a%s" of the messages, so X brings the n of its article: "a" and "n x" read "an
// x".
const char* axisWord(int axis)
{
    return axis == 0 ? "n x" : axis == 1 ? " y" : " z";
}

} // namespace

// The whole subtree adds to the same map, so a variable driving several bodies gathers entries for
// each. A body without a map adds nothing, yet its children are still visited; an empty
// allowedDofs yields no entries.
void collectDofEntries(VaDofEntries& entries, const VaGenericBody& body, const VaGraphicMapping& mapping,
                       const VaLockedIdSet* lockedIds, bool recurse, const VtArray<int>& allowedDofs)
{
    const VaUnlockedBodyMap* map = bodyMapOf(mapping, body);
    if (map != nullptr && allowedDofs.count() > 0) {
        const VtDArray<VaVar> zero;
        for (const VaUnlockedTransform* t : *map) {
            if (!holds(allowedDofs, dofCode(*t))) continue;
            const int slot = t->sixDofIndex();
            const int id = t->sysVarId();
            if (t->isSimple()) {
                if (id >= 1 && !(lockedIds && lockedIds->locks(id)))
                    entries[id].push_back({id, slot, 1.0f, body.id()});
                continue; // a locked plain transform reduces to a combination without members
            }
            const VaSysVarComb* comb = t->sysVarComb();
            if (comb == nullptr) continue;
            VaSysVarComb reduced;
            // Entries are made from the reduced combination, so locked members are not offered for
            // matching. The value list is empty because only ids and coefficients are read from
            // the result.
            reduceCombByLockedIds(reduced, {t, lockedIds}, *comb, zero);
            for (int m = 0; m < reduced.termCount(); ++m) {
                const int member = reduced.sysVarIds()[m];
                entries[member].push_back({member, slot, reduced.coefficients()[m], body.id()});
            }
        }
    }
    if (!recurse) return;
    for (int c = 0; c < body.numChildren(); ++c)
        collectDofEntries(entries, *body.child(c), mapping, lockedIds, true, allowedDofs);
}

// The destination comes first in the arguments, but the source id is the key. On false the pairs
// found so far remain in pairing; changeBodyMotion then makes no use of them.
bool pairBodyHierarchies(VaBodyPairing& pairing, const VaGenericBody& destinationBody, const VaGenericBody& sourceBody,
                         bool recurse)
{
    pairing.emplace(sourceBody.id(), destinationBody.id());
    if (!recurse) return true;
    if (destinationBody.numChildren() != sourceBody.numChildren()) return false;
    for (int c = 0; c < sourceBody.numChildren(); ++c)
        if (!pairBodyHierarchies(pairing, *destinationBody.child(c), *sourceBody.child(c), true)) return false;
    return true;
}

// Parents are compared before their children and the first difference ends the walk, so a call
// pushes at most one message. Equal counts are what make child(c) valid on both bodies in the
// loop.
bool checkChildCounts(const VaGenericBody& first, const VaGenericBody& second, bool recurse)
{
    if (!recurse) return true;
    if (first.numChildren() != second.numChildren()) {
        const std::string text = "The number of children (" + std::to_string(first.numChildren()) + ") of body " +
                                 nameOf(first) + " does not match the number of children (" +
                                 std::to_string(second.numChildren()) + ") of body " + nameOf(second) + ".";
        VtDefaultStatus.error(VtStr(text.c_str()));
        return false;
    }
    for (int c = 0; c < first.numChildren(); ++c)
        if (!checkChildCounts(*first.child(c), *second.child(c), true)) return false;
    return true;
}

// Used when matching by DOF fails. Here position in the list decides, and each paired source
// variable gets exactly one destination variable. On false, pairs from earlier positions or bodies
// may remain in the output arrays.
bool checkTransformOrder(VtDArray<int>& sourceIds, VtDArray<VtDArray<int>>& destinationIdLists,
                         const VaGenericBody& destinationBody, const VaLockedMapping& destinationMapping,
                         const VaGenericBody& sourceBody, const VaGraphicMapping& sourceMapping, bool recurse,
                         const VtArray<int>* allowedDofs)
{
    const VaUnlockedBodyMap* D = bodyMapOf(destinationMapping, destinationBody);
    const VaUnlockedBodyMap* S = bodyMapOf(sourceMapping, sourceBody);
    if (D == nullptr && S != nullptr) {
        VtDefaultStatus.errorf("Destination body '%s' has no transformations, but the source body '%s' does.",
                               nameOf(destinationBody), nameOf(sourceBody));
        return false;
    }
    if (S == nullptr && D != nullptr) {
        VtDefaultStatus.errorf("Source body '%s' has no transformations, but the destination body '%s' does.",
                               nameOf(sourceBody), nameOf(destinationBody));
        return false;
    }
    if (D != nullptr) {
        // Only the length common to both lists is compared.
        for (int i = 0; i < D->count() && i < S->count(); ++i) {
            const VaUnlockedTransform& s = *(*S)[i];
            const VaUnlockedTransform& d = *(*D)[i];
            // Source transforms driven by a combination or by no variable ask nothing of the
            // destination.
            if (!s.isSimple() || s.sysVarId() < 1) continue;
            const bool translation = s.kind() == kVaTranslation;
            // A locked destination variable must not receive values, so it counts as a mismatch
            // and gets the same message as a wrong order.
            const bool sameKind = d.kind() == s.kind() && d.axis() == s.axis() &&
                                  !(d.sysVarId() != 0 && destinationMapping.lockedIds.locks(d.sysVarId()));
            if (!sameKind) {
                VtDefaultStatus.errorf(translation
                                           ? "The transformation order for source body '%s' and destination body "
                                             "'%s' do not match."
                                           : "The transformation order for the source body '%s' and the destination "
                                             "body '%s' do not match.",
                                       nameOf(sourceBody), nameOf(destinationBody));
                return false;
            }
            // Kind and axis are checked before this filter, so a disallowed DOF can still fail the
            // comparison. With a null or empty allowedDofs the call only checks and appends no
            // pairs.
            if (allowedDofs == nullptr || allowedDofs->count() == 0 || !holds(*allowedDofs, dofCode(s))) continue;
            if (d.sysVarId() == 0) {
                VtDefaultStatus.errorf(translation ? "The destination body '%s' does not have a%s translation."
                                                   : "The destination body '%s' does not have a%s rotation.",
                                       nameOf(destinationBody), axisWord(s.axis()));
                return false;
            }
            // Example: an X translation driven by variable 4 in the source and 9 in the
            // destination appends 4 with the list {9}.
            sourceIds.append(s.sysVarId());
            VtDArray<int> list;
            list.append(d.sysVarId());
            destinationIdLists.append(list);
        }
    }
    if (!recurse) return true;
    if (destinationBody.numChildren() != sourceBody.numChildren()) {
        VtDefaultStatus.errorf("Source body '%s' and destination body '%s' have a different number of children.",
                               nameOf(sourceBody), nameOf(destinationBody));
        return false;
    }
    for (int c = 0; c < destinationBody.numChildren(); ++c)
        if (!checkTransformOrder(sourceIds, destinationIdLists, *destinationBody.child(c), destinationMapping,
                                 *sourceBody.child(c), sourceMapping, true, allowedDofs))
            return false;
    return true;
}

// Chooses the way of copying once, then walks both motions in step by frame id. Frames without a
// counterpart are passed over.
void changeBodyMotion(const VaGenericBody& destinationBody, const VaLockedMapping& destinationMapping,
                      VaMotion& destinationMotion, const VaGenericBody& sourceBody,
                      const VaGraphicMapping& sourceMapping, const VaMotion& sourceMotion, int destinationStart,
                      int destinationEnd, int sourceStart, bool withDescendants, const VaMotion* baseMotion, int mode,
                      const VtArray<int>* allowedDofs)
{
    bool wholePose = false;
    VariablePairs pairs;
    if (allowedDofs == nullptr) {
        checkChildCounts(sourceBody, destinationBody, withDescendants);
        wholePose = true;
    } else {
        VaDofEntries sourceEntries, destinationEntries;
        // The source is only read, so no locks apply to it; the destination's locked variables are
        // kept out because they would be written.
        collectDofEntries(sourceEntries, sourceBody, sourceMapping, nullptr, withDescendants, *allowedDofs);
        collectDofEntries(destinationEntries, destinationBody, destinationMapping, &destinationMapping.lockedIds,
                          withDescendants, *allowedDofs);
        VaBodyPairing pairing;
        const bool paired = pairBodyHierarchies(pairing, destinationBody, sourceBody, withDescendants);
        const bool matched = paired && matchDofVariables(pairs, sourceEntries, destinationEntries, pairing);
        if (matched) {
            // A whole-pose copy cannot leave out single DOFs, so it needs all six codes. With
            // codes 0 to 2 and no pairs, wholePose stays false and the pair loop below has nothing
            // to copy.
            bool allSix = true;
            for (int code = 0; code < 6; ++code) allSix = allSix && holds(*allowedDofs, code);
            wholePose = pairs.sourceIds.count() == 0 && allSix;
        } else {
            // matchDofVariables may have appended pairs before it failed, and checkTransformOrder
            // appends to the same arrays.
            pairs.clear();
            checkTransformOrder(pairs.sourceIds, pairs.destinationIdLists, destinationBody, destinationMapping,
                                sourceBody, sourceMapping, withDescendants, allowedDofs);
        }
    }
    // The return values of the two checks are not used; an error at the front of the status is
    // what stops the copy before a frame is written.
    if (latestIsError()) {
        VtDefaultStatus.errorf("Unable to change the motion of body '%s'%s.", nameOf(destinationBody),
                               withDescendants ? " and descendants" : "");
        return;
    }

    VaFrame scratch(0, destinationMotion.sysVarCount());
    int s = sourceMotion.lowerBound(sourceStart);
    int d = destinationMotion.lowerBound(destinationStart);
    // Both start frames must exist, or the call ends without a message.
    if (sourceMotion.findFrame(sourceStart) == nullptr || destinationMotion.findFrame(destinationStart) == nullptr)
        return;
    // Example: sourceStart 10 and destinationStart 100 give a shift of 90, so source frame 12
    // belongs to frame 102. If the destination stands at 103 the source advances; if it stands at
    // 101 the destination does.
    const int shift = destinationStart - sourceStart;
    while (s < sourceMotion.frameCount() && d < destinationMotion.frameCount()) {
        const VaFrame& source = *sourceMotion.frameAt(s);
        VaFrame& destination = *destinationMotion.frameAt(d);
        if (destination.frameId() > destinationEnd) break;
        const int target = source.frameId() + shift;
        if (target < destination.frameId()) {
            ++s;
            continue;
        }
        if (target > destination.frameId()) {
            ++d;
            continue;
        }
        const VaFrame* base = nullptr;
        if (baseMotion != nullptr) {
            base = baseMotion->findFrame(target);
            if (base == nullptr) {
                VtDefaultStatus.warningf("Frame %d is not in the base motion.", target);
                ++s;
                ++d;
                continue;
            }
        }
        // With a base motion the copied pose goes to scratch, and addPoseDifferenceToSubtree below
        // combines it with the base frame into the destination.
        VaFrame& written = baseMotion != nullptr ? scratch : destination;
        if (wholePose) {
            copyBodyPoseToMapping(sourceBody, sourceMapping, source.values(), destinationBody, destinationMapping,
                                  written.values(), withDescendants);
        } else {
            for (int p = 0; p < pairs.sourceIds.count(); ++p) {
                const int from = pairs.sourceIds[p];
                // Ids start at 1, so variable 1 is element 0. Ids outside either frame are
                // skipped.
                if (from < 1 || from > source.valueCount()) continue;
                for (int to : pairs.destinationIdLists[p])
                    if (to >= 1 && to <= written.valueCount()) written[to - 1] = source[from - 1];
            }
        }
        if (base != nullptr)
            addPoseDifferenceToSubtree(destination.values(), destinationBody, destinationMapping, scratch.values(),
                                       base->values(), mode, withDescendants);
        ++s;
        ++d;
    }
}
