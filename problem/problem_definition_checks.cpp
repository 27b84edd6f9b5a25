/*
 * Checks a problem definition for consistency and carries out the edits that change ids, names or
 * membership. Validation compares ids with array positions and looks names up in a sorted list,
 * then reports the first failing check through the status. Renumbering takes two steps: a table
 * indexed by old id - 1 is filled in array order, then ids or references are rewritten through it.
 * Bulk removals delete elements in place, leaving null entries so that indices stay valid, and
 * close the arrays afterwards. The marker checks and the renumbering read marker entries without a
 * null test, so they need closed arrays.
 */
#include "problem/problem_definition_checks.h"

#include <algorithm>

namespace {

bool isWorld(const VtStr& name) { return name == kReferenceSystemZero; }

// The table entry of an old id; 0 for ids outside it.
int entry(const VtDArray<int>& table, int id) { return id >= 1 && id <= table.count() ? table[id - 1] : 0; }

// Old ids outside the table are ignored, and a second write for the same old id replaces the
// first.
void setEntry(VtDArray<int>& table, int oldId, int newId)
{
    if (oldId >= 1 && oldId <= table.count()) table[oldId - 1] = newId;
}

// Ids follow on from previous: previous + 1, previous + 2, ...
template <typename M>
bool continuesFrom(const VtDArray<M*>& items, int previous)
{
    // With previous 4 the items must carry 5, 6, 7 in array order. An empty array passes whatever
    // previous is.
    for (int i = 0; i < items.count(); ++i)
        if (items[i]->id != previous + 1 + i) return false;
    return true;
}

// The fallback lets calls be nested: an empty kind hands on the last id of the kind before it.
// This reads the last element, which holds the highest id only when the ids ascend.
template <typename M>
int lastId(const VtDArray<M*>& items, int otherwise)
{
    return items.isEmpty() ? otherwise : items[items.count() - 1]->id;
}

// Collects the surviving pointers in their old order. The elements themselves are neither copied
// nor deleted, but indices taken earlier no longer fit.
template <typename M>
void dropNulls(VtDArray<M*>& items)
{
    VtDArray<M*> kept;
    for (M* m : items)
        if (m != nullptr) kept.append(m);
    items = kept;
}

template <typename M, typename Pred>
void deleteWhere(VtDArray<M*>& items, Pred pred)
{
    // The loop variable is a reference to the array slot, so setting it to null changes the array
    // itself. The count stays the same, which keeps a caller's running index valid until dropNulls
    // is called.
    for (M*& m : items) {
        if (m != nullptr && pred(*m)) {
            delete m;
            m = nullptr;
        }
    }
}

bool listed(const VtArray<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// "a<sep>b<sep>c" of the values.
template <typename M, typename F>
VtStr joined(const VtDArray<const M*>& items, const char* separator, F text)
{
    VtStr out("");
    for (int i = 0; i < items.count(); ++i) {
        if (i > 0) out.append(separator);
        out = out + text(*items[i]);
    }
    return out;
}

VtStr idText(int id) { return VtStr().appendFormat("%d", id); }

}  // namespace

// --- Validation ---

bool VhPDD::parentsExist(VtStatus& status) const
{
    // Sorted once, so that each parent costs a binary search instead of a pass over the bodies.
    const VtDArray<VtStr> names = sortedBodyNames();
    for (const VhPDDBodyMap* b : bodies) {
        // The world body is accepted as a parent by its name alone and needs no entry in bodies.
        if (b == nullptr || isWorld(b->parentName)) continue;
        if (!std::binary_search(names.begin(), names.end(), b->parentName)) {
            status.error("The parent (" + b->parentName + ") of body '" + b->name + "' does not exist.");
            return false;
        }
    }
    return true;
}

bool VhPDD::sysVarNamesUnique() const
{
    VtDArray<VtStr> names;
    for (const VhPDDSysVar* v : sysVars) names.append(v->name);
    // Sorting puts equal names side by side, so comparing neighbours is enough to find a repeat.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

bool VhPDD::bodyNamesUnique(VtStatus& status) const
{
    const VtDArray<VtStr> names = sortedBodyNames();
    // Points into names at the first of two equal neighbours, or at its end when the names are
    // distinct.
    const VtStr* twice = std::adjacent_find(names.begin(), names.end());
    if (twice == names.end()) return true;
    status.error("Body " + *twice + " occurs more than once in the problem definition.");
    return false;
}

// Repeated names are kept, which bodyNamesUnique relies on. The ascending order is what the binary
// searches on the result require.
VtDArray<VtStr> VhPDD::sortedBodyNames() const
{
    VtDArray<VtStr> names;
    for (const VhPDDBodyMap* b : bodies)
        if (b != nullptr) names.append(b->name);
    std::sort(names.begin(), names.end());
    return names;
}

// A failing check returns at once, which keeps its report to one message and lets later checks
// build on earlier ones.
void VhPDD::validate(VtStatus& status) const
{
    parentsExist(status);
    // The outcome is read from the first message of the status, not from the return value, so an
    // error already standing first on entry ends validation here too.
    if (status.first() != nullptr && status.first()->isError()) return;
    // Ancestry loops: a body whose parent chain comes back to it.
    for (const VhPDDBodyMap* b : bodies) {
        if (b == nullptr) continue;
        const VhPDDBodyMap* up = findBody(b->parentName);
        // The step limit ends the climb when it enters a loop that b is not part of. If A hangs
        // under B, B under C and C under B, the climb from A circles through B and C without
        // meeting A; the loop is reported when B itself is examined.
        for (int steps = 0; up != nullptr && steps <= bodies.count(); ++steps) {
            if (up == b) {
                status.error("Body " + b->name + " is its own ancestor.");
                return;
            }
            up = findBody(up->parentName);
        }
    }
    if (!sysVars.isEmpty()) {
        // Tested apart from the gaps so that a wrong start gets its own message. A definition
        // without system variables passes both tests.
        if (sysVars[0]->id != 1) {
            status.error("The system variables do not start at 1 in the problem definition.");
            return;
        }
        if (!idsConsecutive(sysVars)) {
            status.error("The system variables are not consecutively numbered in the problem definition.");
            return;
        }
    }
    if (!sysVarNamesUnique()) {
        status.error("The system variables do not have unique names in the problem definition.");
        return;
    }
    if (!bodyNamesUnique(status)) return;
    if (!markerIdsStartAtOne()) {
        status.error("The marker ids do not start at 1 in the problem definition.");
        return;
    }
    if (!markerIdsConsecutive()) {
        status.error("The markers do not have consecutive ids in the problem definition.");
        return;
    }
    const VtDArray<VtStr> names = sortedBodyNames();
    // Holds a reference to names and needs its sorted order, so names must stay unchanged while
    // the marker kinds are checked.
    auto exists = [&names](const VtStr& name) { return std::binary_search(names.begin(), names.end(), name); };
    const char* const tail = "that does not exist in the problem definition.";

    // The offenders of the kind are gathered first so that one message covers them: fix markers 7
    // and 9 on missing bodies A and B are listed as (7,9) and (A,B).
    VtDArray<const VhPDDFixMarker*> fix;
    for (const VhPDDFixMarker* m : fixMarkers)
        if (!exists(m->bodyName)) fix.append(m);
    if (!fix.isEmpty()) {
        const VtStr ids = joined(fix, ",", [](const VhPDDFixMarker& m) { return idText(m.id); });
        const VtStr bodyNames = joined(fix, ",", [](const VhPDDFixMarker& m) { return m.bodyName; });
        if (fix.count() == 1)
            status.error("Fix marker (" + ids + ") references a body (" + bodyNames + ") " + tail);
        else
            status.error("Fix markers (" + ids + ") reference bodies (" + bodyNames + ") " + tail);
        return;
    }
    VtDArray<const VhPDDRealMarker*> real;
    // Real markers may sit on the world body without an entry for it in bodies, as may either side
    // of an artificial pair. The other kinds need an entry.
    for (const VhPDDRealMarker* m : realMarkers)
        if (!isWorld(m->bodyName) && !exists(m->bodyName)) real.append(m);
    if (!real.isEmpty()) {
        const VtStr ids = joined(real, ", ", [](const VhPDDRealMarker& m) { return idText(m.id); });
        if (real.count() == 1)
            status.error("Real marker " + ids + " references a body (" + real[0]->bodyName + ") " + tail);
        else
            status.error("Real markers " + ids + " reference bodies " + tail);
        return;
    }
    for (const VhPDDGlobalDirectionMarker* m : globalDirectionMarkers) {
        if (!exists(m->bodyName)) {
            status.error("Bad global direction marker body names.");
            return;
        }
    }
    VtDArray<const VhPDDDoubleMarker*> doubles;
    for (const VhPDDDoubleMarker* m : doubleMarkers)
        if (!exists(m->bodyName)) doubles.append(m);
    if (!doubles.isEmpty()) {
        const VtStr ids = joined(doubles, ", ", [](const VhPDDDoubleMarker& m) { return idText(m.id); });
        status.error((doubles.count() == 1 ? "Double marker " : "Double markers ") + ids +
                     (doubles.count() == 1 ? " references a body " : " reference bodies ") + tail);
        return;
    }
    VtDArray<const VhPDDArtificialMarker*> pairs;
    // A pair is listed once, under its first id, even when both of its bodies are missing.
    for (const VhPDDArtificialMarker* m : artificialMarkers)
        if (!(isWorld(m->bodyName) || exists(m->bodyName)) ||
            !(isWorld(m->secondBodyName) || exists(m->secondBodyName)))
            pairs.append(m);
    if (!pairs.isEmpty()) {
        const VtStr ids = joined(pairs, ",", [](const VhPDDArtificialMarker& m) { return idText(m.id); });
        const VtStr bodyPairs = joined(pairs, ",", [](const VhPDDArtificialMarker& m) {
            return "(" + m.bodyName + "," + m.secondBodyName + ")";
        });
        if (pairs.count() == 1)
            status.error("Artificial marker (" + ids + ") references a body " + bodyPairs + " " + tail);
        else
            status.error("Artificial markers (" + ids + ") reference bodies " + bodyPairs + " " + tail);
    }
}

void VhPDD::checkRealMarkers(VtStatus& status) const
{
    const VtDArray<VtStr> names = sortedBodyNames();
    for (const VhPDDRealMarker* m : realMarkers) {
        // The body is tested before the id, so a marker that fails both is reported for its body.
        if (!isWorld(m->bodyName) && !std::binary_search(names.begin(), names.end(), m->bodyName)) {
            status.error(VtStr("Marker ").appendFormat("%d", m->id) + " is on body " + m->bodyName +
                         " which does not exist.");
            return;
        }
        if (m->id < 1) {
            status.error(VtStr().appendFormat("Invalid marker ID: %d", m->id));
            return;
        }
    }
}

// --- Id checks ---

bool VhPDD::markerIdsStartAtOne() const
{
    // The first kind present, in numbering order, must hold id 1 in its first element, so the
    // kinds after it need no look.
    if (!realMarkers.isEmpty()) return realMarkers[0]->id == 1;
    if (!globalDirectionMarkers.isEmpty()) return globalDirectionMarkers[0]->id == 1;
    if (!fixMarkers.isEmpty()) return fixMarkers[0]->id == 1;
    if (!doubleMarkers.isEmpty()) return doubleMarkers[0]->id == 1;
    if (artificialMarkers.isEmpty()) return true;
    // With pairs alone, id 1 may be either half of a later pair: (3,4), (2,1) passes at the second
    // pair. An id below 1 met before that fails.
    for (const VhPDDArtificialMarker* m : artificialMarkers) {
        if (m->id < 1 || m->secondId < 1) return false;
        if (m->id == 1 || m->secondId == 1) return true;
    }
    return false;
}

bool VhPDD::realIdsConsecutive() const { return continuesFrom(realMarkers, 0); }

bool VhPDD::globalDirectionIdsConsecutive() const
{
    // Real ids run from 1, so their count equals their last id once realIdsConsecutive() holds,
    // which markerIdsConsecutive() tests first.
    return continuesFrom(globalDirectionMarkers, realMarkers.count());
}

bool VhPDD::fixIdsConsecutive() const { return continuesFrom(fixMarkers, lastId(realMarkers, 0)); }

bool VhPDD::doubleIdsConsecutive() const
{
    return continuesFrom(doubleMarkers, lastId(fixMarkers, lastId(realMarkers, 0)));
}

bool VhPDD::artificialIdsConsecutive() const
{
    VtDArray<int> ids;
    for (const VhPDDArtificialMarker* m : artificialMarkers) {
        ids.append(m->id);
        ids.append(m->secondId);
    }
    // Both ids of the pairs are pooled and sorted, so pairs may interleave: after previous 4, the
    // pairs (5,7) and (6,8) give 5, 6, 7, 8 and pass. A repeated id fails, because the next
    // position expects a higher one.
    std::sort(ids.begin(), ids.end());
    // Read from the inside out: the last real id, or 0, gives way to the last id of each later
    // kind that has markers.
    const int previous = lastId(
        doubleMarkers, lastId(fixMarkers, lastId(globalDirectionMarkers, lastId(realMarkers, 0))));
    for (int i = 0; i < ids.count(); ++i)
        if (ids[i] != previous + 1 + i) return false;
    return true;
}

bool VhPDD::markerIdsConsecutive() const
{
    return realIdsConsecutive() && globalDirectionIdsConsecutive() && fixIdsConsecutive() &&
           doubleIdsConsecutive() && artificialIdsConsecutive();
}

bool VhPDD::artificialSecondIdsDistinct() const
{
    for (const VhPDDArtificialMarker* m : artificialMarkers)
        if (hasRealMarkerId(m->secondId) || hasFixMarkerId(m->secondId) || hasDoubleMarkerId(m->secondId))
            return false;
    return true;
}

// --- Renumbering ---

VtDArray<int> VhPDD::markerIdTable() const
{
    // Real ids 2 and 5 and a fix id 9 give nine entries: entry 2 holds 1, entry 5 holds 2, entry 9
    // holds 3 and the rest stay 0.
    VtDArray<int> table(maxMarkerId(), 0);
    int next = 1;
    for (const VhPDDRealMarker* m : realMarkers) setEntry(table, m->id, next++);
    for (const VhPDDGlobalDirectionMarker* m : globalDirectionMarkers) setEntry(table, m->id, next++);
    for (const VhPDDFixMarker* m : fixMarkers) setEntry(table, m->id, next++);
    for (const VhPDDDoubleMarker* m : doubleMarkers) setEntry(table, m->id, next++);
    for (const VhPDDArtificialMarker* m : artificialMarkers) {
        // A pair takes two successive numbers, first id before second, even if its old ids lay
        // apart.
        setEntry(table, m->id, next++);
        setEntry(table, m->secondId, next++);
    }
    return table;
}

// The table must be applied just once: a second pass would look up the new ids as if they were old
// ones.
void VhPDD::applyMarkerIdTable(const VtDArray<int>& table)
{
    for (VhPDDRealMarker* m : realMarkers) m->id = entry(table, m->id);
    for (VhPDDGlobalDirectionMarker* m : globalDirectionMarkers) m->id = entry(table, m->id);
    for (VhPDDFixMarker* m : fixMarkers) m->id = entry(table, m->id);
    for (VhPDDDoubleMarker* m : doubleMarkers) m->id = entry(table, m->id);
    for (VhPDDArtificialMarker* m : artificialMarkers) {
        m->id = entry(table, m->id);
        m->secondId = entry(table, m->secondId);
    }
}

VtDArray<int> VhPDD::renumberMarkers()
{
    // The table is complete before an id changes, so a new id can't be mistaken for an old one.
    // Returning it lets the caller translate marker ids kept elsewhere.
    VtDArray<int> table = markerIdTable();
    applyMarkerIdTable(table);
    return table;
}

void VhPDDBodyMap::applySysVarIdTable(const VtDArray<int>& table)
{
    for (VhBasicVarMapping<float>& m : mappings) {
        // Zero and negative values are codes, not ids, and are left alone. An id without an entry
        // becomes 0, which locks the degree of freedom.
        if (m.variable > 0) m.variable = entry(table, m.variable);
        if (m.variable < 0)
            for (auto& term : m.terms) term.sysVarId = entry(table, term.sysVarId);
    }
    if (typeOneVariable != 0) typeOneVariable = entry(table, typeOneVariable);
    if (typeTwoVariable != 0) typeTwoVariable = entry(table, typeTwoVariable);
}

VtDArray<int> renumberSysVarIds(VhPDD& record)
{
    // Sized before the loop, because the highest id can change as ids are assigned. Ids 4, 2, 7
    // become 1, 2, 3, and a mapping on variable 7 moves to 3.
    VtDArray<int> table(record.maxSysVarId(), 0);
    for (int i = 0; i < record.sysVars.count(); ++i) {
        // The old id has to be recorded before the next line overwrites it.
        setEntry(table, record.sysVars[i]->id, i + 1);
        record.sysVars[i]->id = i + 1;
    }
    for (VhPDDBodyMap* b : record.bodies)
        if (b != nullptr) b->applySysVarIdTable(table);
    return table;
}

// Both halves move by the same amount, so a pair keeps the distance between its ids. The result is
// not checked for range.
void offsetArtificialIds(VtDArray<VhPDDArtificialMarker*>& markers, int offset)
{
    for (VhPDDArtificialMarker* m : markers) {
        m->id += offset;
        m->secondId += offset;
    }
}

// --- Renaming ---

void VhPDD::renameBody(const VtStr& oldName, const VtStr& newName)
{
    for (VhPDDRealMarker* m : realMarkers)
        if (m->bodyName == oldName) m->bodyName = newName;
    for (VhPDDArtificialMarker* m : artificialMarkers) {
        if (m->bodyName == oldName) m->bodyName = newName;
        if (m->secondBodyName == oldName) m->secondBodyName = newName;
    }
}

void VhPDD::renameBodyAndReferences(const VtStr& oldName, const VtStr& newName)
{
    // Copies: the arguments may be the names about to change.
    const VtStr from(oldName.c_str());
    const VtStr to(newName.c_str());
    // Only the first body with the name is renamed. When there is none, the parent names and
    // marker references still change.
    if (VhPDDBodyMap* body = findBody(from)) body->name = to;
    for (VhPDDBodyMap* b : bodies)
        if (b != nullptr && b->parentName == from) b->parentName = to;
    renameBody(from, to);
}

// --- Removing and inserting ---

void VhPDD::removeBodies(const VtDArray<VtStr>& names)
{
    // Only the named bodies go: children and markers keep naming them, unlike in removeBody, which
    // takes them along.
    deleteWhere(bodies, [&names](const VhPDDBodyMap& b) {
        return std::find(names.begin(), names.end(), b.name) != names.end();
    });
    dropNulls(bodies);
}

void VhPDD::compact()
{
    dropNulls(bodies);
    dropNulls(realMarkers);
    dropNulls(fixMarkers);
    dropNulls(doubleMarkers);
    dropNulls(artificialMarkers);
}

void VhPDD::removeBody(const VtStr& name)
{
    const int index = bodyIndex(name);
    if (index < 0) return;
    removeBodyAt(index);
    // Closing the arrays waits until the whole recursion is done, since removeBodyAt works with
    // indices into bodies.
    compact();
}

void VhPDD::removeBodyAt(int index)
{
    // The index must be in range; it is not checked here. An entry that is already null is
    // accepted and does nothing.
    VhPDDBodyMap* body = bodies[index];
    if (body == nullptr) return;
    // Emptied first, so that a parent loop leads back to a removed entry and stops there.
    bodies[index] = nullptr;
    const VtStr name = body->name;
    // Children are found by parent name and removed depth first: for A over B over C, the markers
    // of C go first, then those of B, then those of A. Nested calls only null entries, so i and
    // the count stay valid.
    for (int i = 0; i < bodies.count(); ++i)
        if (bodies[i] != nullptr && bodies[i]->parentName == name) removeBodyAt(i);
    auto onBody = [&name](const VhPDDFixMarker& m) { return m.bodyName == name; };
    deleteWhere(realMarkers, onBody);
    deleteWhere(fixMarkers, onBody);
    deleteWhere(doubleMarkers, onBody);
    // A pair is removed whole when either of its halves sits on the body.
    deleteWhere(artificialMarkers,
                [&name](const VhPDDArtificialMarker& m) { return m.bodyName == name || m.secondBodyName == name; });
    delete body;
}

void VhPDD::removeMarkers(const VtArray<int>& ids)
{
    // Generic because the global-direction marker does not derive from VhPDDFixMarker but has an
    // id member too.
    auto hit = [&ids](const auto& m) { return listed(ids, m.id); };
    deleteWhere(realMarkers, hit);
    deleteWhere(globalDirectionMarkers, hit);
    deleteWhere(fixMarkers, hit);
    deleteWhere(doubleMarkers, hit);
    deleteWhere(artificialMarkers, hit);
    dropNulls(realMarkers);
    dropNulls(globalDirectionMarkers);
    dropNulls(fixMarkers);
    dropNulls(doubleMarkers);
    dropNulls(artificialMarkers);
}

void VhPDD::removeSysVars(const VtDArray<int>& ids)
{
    deleteWhere(sysVars, [&ids](const VhPDDSysVar& v) { return listed(ids, v.id); });
    dropNulls(sysVars);
    for (VhPDDBodyMap* b : bodies) {
        if (b == nullptr) continue;
        for (VhBasicVarMapping<float>& m : b->mappings) {
            // A degree of freedom driven by a removed variable becomes locked.
            if (m.variable > 0 && listed(ids, m.variable)) m.variable = 0;
            // With two terms the variable is -3; removing one leaves -2, and removing both leaves
            // -1, the constant alone.
            if (m.variable < 0) m.removeTerms(ids);
        }
    }
}

void VhPDD::insertRealMarker(const VhPDDRealMarker& marker)
{
    int at = 0;
    while (at < realMarkers.count() && realMarkers[at]->id < marker.id) ++at;
    // Existing markers move over by pointer; only the new one is allocated. Inserting id 2 among
    // real ids 1, 2, 3 puts the copy at index 1, and the old 2 and 3 become 3 and 4. The search
    // for the place relies on ascending ids.
    VtDArray<VhPDDRealMarker*> markers;
    for (int i = 0; i < at; ++i) markers.append(realMarkers[i]);
    markers.append(new VhPDDRealMarker(marker));
    for (int i = at; i < realMarkers.count(); ++i) {
        ++realMarkers[i]->id;
        markers.append(realMarkers[i]);
    }
    realMarkers = markers;
    for (VhPDDFixMarker* m : fixMarkers) ++m->id;
    for (VhPDDDoubleMarker* m : doubleMarkers) ++m->id;
    offsetArtificialIds(artificialMarkers, 1);
}

void VhPDD::removeRealMarker(int id)
{
    const int index = realMarkerIndex(id);
    if (index < 0) return;
    delete realMarkers[index];
    // Nulling the slot lets dropNulls leave out the deleted pointer. The remaining ids are not
    // shifted, so removing from the middle leaves a gap until the markers are renumbered.
    realMarkers[index] = nullptr;
    dropNulls(realMarkers);
}

void VhPDD::removeLastRealMarker()
{
    if (realMarkers.isEmpty()) return;
    delete realMarkers[realMarkers.count() - 1];
    // Shortening the array drops the slot that still holds the deleted pointer.
    realMarkers.resize(realMarkers.count() - 1);
}

// --- Queries ---

VtDArray<int> VhPDD::orphanSysVars() const
{
    const int highest = maxSysVarId();
    VtDArray<bool> used(highest, false);
    auto use = [&used](int id) {
        // The range test keeps a reference above the highest id, or a zero, from writing outside
        // the flags.
        if (id >= 1 && id <= used.count()) used[id - 1] = true;
    };
    for (const VhPDDBodyMap* b : bodies) {
        if (b == nullptr) continue;
        // The two special variables count as used only when the matching type bit is set, whatever
        // value the fields hold.
        if (b->type & VhPDDBodyMap::kTypeOneBit) use(b->typeOneVariable);
        if (b->type & VhPDDBodyMap::kTypeTwoBit) use(b->typeTwoVariable);
        for (const VhBasicVarMapping<float>& m : b->mappings) {
            if (m.variable > 0) use(m.variable);
            // Terms count only while the variable is negative; terms left in a locked or directly
            // driven mapping are ignored.
            if (m.variable < 0)
                for (const auto& term : m.terms) use(term.sysVarId);
        }
    }
    VtDArray<int> orphans;
    // Walks the id range, not the sysVars entries, so a number that no system variable carries is
    // listed too: with ids 1 and 3 both in use, the result is 2.
    for (int id = 1; id <= highest; ++id)
        if (!used[id - 1]) orphans.append(id);
    return orphans;
}

VtDArray<VtStr> VhPDD::duplicateBodyNames() const
{
    VtDArray<VtStr> names;
    for (int i = 0; i < bodies.count(); ++i) {
        if (bodies[i] == nullptr) continue;
        for (int j = i + 1; j < bodies.count(); ++j) {
            if (bodies[j] != nullptr && bodies[j]->name == bodies[i]->name) {
                names.append(bodies[i]->name);
                // One later match is enough, so a body adds its name once. A name carried by three
                // bodies still appears twice, from the first and the second.
                break;
            }
        }
    }
    return names;
}
