/*
 * Checks a body definition for consistency and against a problem definition, and edits its lists
 * of bodies and markers. validate() runs its tests in a fixed order and reports the first that
 * fails, while checkProblemAndBodyDefinition() compares the marker counts kind by kind and then
 * looks up each body by name. The numbering checks treat the kinds in kFileKinds as one sequence
 * that runs on from kind to kind. The lists own their entries, so the removing methods delete what
 * they take out, and pointers to it held elsewhere become invalid.
 */
#include "problem/body_definition.h"

#include <algorithm>

namespace {

// The order matters: markersConsecutive() carries the last number of one kind over to the next in
// this sequence.
const VhBDMarkerKind kFileKinds[] = {VhBDMarkerKind::Real, VhBDMarkerKind::Fixed, VhBDMarkerKind::Double,
                                     VhBDMarkerKind::Artificial};

int sign(int value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

// Two names equal, two null names counting as equal.
bool sameName(const VtStr& a, const VtStr& b)
{
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    return a == b;
}

// The result is false in every case, so that a caller can report and leave in one statement.
bool mismatch(VtStatus& status, const char* kind)
{
    status.error(VtStr("The number of ") + kind + " markers in the problem definition and body definition do not match.");
    return false;
}

// Deletes the entries keep() refuses; the others close up in their order.
template <typename T, typename Keep>
void keepOnly(VtDArray<T*>& items, Keep keep)
{
    // Until the assignment at the end, items still holds pointers to deleted entries, so keep()
    // must not look into that array.
    VtDArray<T*> kept;
    for (T* item : items) {
        if (item != nullptr && !keep(*item))
            delete item;
        else
            kept.append(item);
    }
    items = kept;
}

}  // namespace

void VhBD::validate() const
{
    if (problemDefinition == nullptr) {
        VtError("The body definition has no problem definition to be checked against.");
        return;
    }
    // Each test runs when those before it passed, so one call pushes at most one error. The start
    // test is needed beside the consecutive test, which does not judge the first real number: 5,
    // 6, 7 would pass it.
    if (!duplicateBodyNames().isEmpty())
        VtError("There are duplicate body names in the bodydef.");
    else if (compareBodyCount() != 0)
        VtError("The number of bodies in the bodydef does not match the problem definition.");
    else if (!markersStartAtOne())
        VtError("The marker ids do not start at 1 in the bodydef.");
    else if (!markersConsecutive())
        VtError("The markers are not consecutively numbered in the bodydef.");
    else if (compareMarkerCount() != 0)
        VtError("The number of markers in the bodydef does not match the problem definition.");
}

void VhBD::checkMarkerIds(VtStatus& status) const
{
    for (const VhBDMarker* m : realMarkers) {
        if (m != nullptr && m->number < 1) {
            status.errorf("Invalid marker ID: %d", m->number);
            return;
        }
    }
}

VtDArray<VtStr> VhBD::duplicateBodyNames() const
{
    VtDArray<VtStr> names;
    // Each body is compared with the later ones, and its first match puts the body's own name in
    // front. A, B, A gives A, A; three equal names give five entries, because the second body
    // starts a group of its own.
    for (int i = 0; i < bodies.count(); ++i) {
        if (bodies[i] == nullptr) continue;
        bool first = true;
        for (int j = i + 1; j < bodies.count(); ++j) {
            if (bodies[j] == nullptr || !sameName(bodies[i]->name, bodies[j]->name)) continue;
            if (first) names.append(bodies[i]->name);
            first = false;
            names.append(bodies[j]->name);
        }
    }
    return names;
}

bool VhBD::markersStartAtOne() const
{
    // The first kind that has markers decides, because the numbering starts there; with no markers
    // at all the answer is true.
    for (VhBDMarkerKind kind : kFileKinds)
        if (!markersOf(kind).isEmpty()) return firstNumberIsOne(kind);
    return true;
}

bool VhBD::markersConsecutive() const
{
    // An empty kind leaves last as it is, so the next one continues from the kind before. Real 1,
    // 2, 3, fixed 4, 5, no double and artificial 6, 7 pass; fixed markers starting at 5 would fail
    // against 3 + 1.
    int last = 0;
    for (VhBDMarkerKind kind : kFileKinds) {
        const VtDArray<VhBDMarker*>& markers = markersOf(kind);
        if (markers.isEmpty()) continue;
        if (!numbersConsecutive(kind)) return false;
        if (kind != VhBDMarkerKind::Real && markers[0]->number != last + 1) return false;
        last = markers[markers.count() - 1]->number;
    }
    return true;
}

bool VhBD::firstNumberIsOne(VhBDMarkerKind kind) const
{
    const VtDArray<VhBDMarker*>& markers = markersOf(kind);
    // An empty kind gives false here, which is why markersStartAtOne() asks about a kind with
    // markers.
    return !markers.isEmpty() && markers[0]->number == 1;
}

bool VhBD::numbersConsecutive(VhBDMarkerKind kind) const
{
    const VtDArray<VhBDMarker*>& markers = markersOf(kind);
    // Comparing with the first number plus the index also catches duplicates and wrong order; a
    // list of one or none passes.
    for (int i = 1; i < markers.count(); ++i)
        if (markers[i]->number != markers[0]->number + i) return false;
    return true;
}

int VhBD::compareMarkerCount(const VhPDD* definition) const
{
    // Without an argument the record's own problem definition is used, and if that is null too the
    // count is compared with 0. The result is 1 when this record has more markers, -1 when it has
    // fewer.
    if (definition == nullptr) definition = problemDefinition;
    return sign(markerCount() - (definition != nullptr ? definition->markerCount() : 0));
}

int VhBD::compareBodyCount(const VhPDD* definition) const
{
    if (definition == nullptr) definition = problemDefinition;
    return sign(bodies.count() - (definition != nullptr ? definition->bodies.count() : 0));
}

// The table maps old number n to table[n - 1]. With {3, 1, 2} the markers 1, 2, 3 become 3, 1, 2
// and are then sorted, so old marker 2 comes first. A number outside the table becomes 0 and sorts
// ahead of the positive ones; the stable sort keeps several such markers in their previous order.
void VhBD::renumberMarkers(const VtDArray<int>& table)
{
    const auto byNumber = [](const VhBDMarker* a, const VhBDMarker* b) { return a->number < b->number; };
    for (VtDArray<VhBDMarker*>* markers :
         {&realMarkers, &globalDirectionMarkers, &fixedMarkers, &doubleMarkers, &artificialMarkers}) {
        keepOnly(*markers, [](const VhBDMarker&) { return true; });  // drops null entries
        for (VhBDMarker* m : *markers)
            m->number = m->number >= 1 && m->number <= table.count() ? table[m->number - 1] : 0;
        std::stable_sort(markers->begin(), markers->end(), byNumber);
    }
}

void VhBD::removeBodies(const VtDArray<VtStr>& names)
{
    keepOnly(bodies, [&names](const VhBDBody& body) {
        return std::none_of(names.begin(), names.end(), [&body](const VtStr& name) { return name == body.name; });
    });
}

void VhBD::removeMarkers(const VtDArray<int>& numbers)
{
    const auto keep = [&numbers](const VhBDMarker& m) {
        return std::find(numbers.begin(), numbers.end(), m.number) == numbers.end();
    };
    for (VtDArray<VhBDMarker*>* markers :
         {&realMarkers, &globalDirectionMarkers, &fixedMarkers, &doubleMarkers, &artificialMarkers})
        keepOnly(*markers, keep);
}

void VhBD::insertRealMarker(const VhBDMarker& marker)
{
    // The list must be in ascending order for this search to find the place. Inserting 2 into real
    // 1, 2, 3 with fixed 4 gives real 1 to 4 and fixed 5.
    int at = 0;
    while (at < realMarkers.count() && realMarkers[at]->number < marker.number) ++at;
    VtDArray<VhBDMarker*> placed;
    for (int i = 0; i < at; ++i) placed.append(realMarkers[i]);
    placed.append(new VhBDMarker(marker));
    for (int i = at; i < realMarkers.count(); ++i) {
        ++realMarkers[i]->number;
        placed.append(realMarkers[i]);
    }
    realMarkers = placed;
    for (VtDArray<VhBDMarker*>* markers : {&fixedMarkers, &doubleMarkers, &artificialMarkers})
        for (VhBDMarker* m : *markers) ++m->number;
}

void VhBD::removeRealMarker(int number)
{
    // The first match ends the search and the other markers keep their numbers: removing 2 from 1,
    // 2, 3 leaves 1, 3.
    for (int i = 0; i < realMarkers.count(); ++i) {
        if (realMarkers[i]->number != number) continue;
        delete realMarkers[i];
        VtDArray<VhBDMarker*> kept;
        for (int j = 0; j < realMarkers.count(); ++j)
            if (j != i) kept.append(realMarkers[j]);
        realMarkers = kept;
        return;
    }
}

void VhBD::removeLastRealMarker()
{
    if (realMarkers.isEmpty()) return;
    delete realMarkers[realMarkers.count() - 1];
    realMarkers.resize(realMarkers.count() - 1);
}

int graphicsNumberOfBody(const VtStr& name, const VtDArray<VhPDDBodyMap*>& bodies)
{
    for (const VhPDDBodyMap* body : bodies)
        if (body != nullptr && body->name.compareNoCase(name.c_str()) == 0) return body->graphicsNumber;
    return -1;
}

bool checkProblemAndBodyDefinition(const VhPDD& definition, const VhBD& bodyDefinition, VtStatus& status)
{
    if (definition.realMarkers.count() != bodyDefinition.realMarkers.count()) {
        status.error(VtStr().appendFormat("The problem definition has %d real markers, but the body definition has %d.",
                                          definition.realMarkers.count(), bodyDefinition.realMarkers.count()));
        return mismatch(status, "real");
    }
    if (definition.fixMarkers.count() != bodyDefinition.fixedMarkers.count()) return mismatch(status, "fix");
    if (definition.doubleMarkers.count() != bodyDefinition.doubleMarkers.count()) return mismatch(status, "double");
    // The problem definition counts pairs and the body definition single markers, so 3 pairs call
    // for 6 markers.
    if (2 * definition.artificialMarkers.count() != bodyDefinition.artificialMarkers.count())
        return mismatch(status, "artificial");
    // The lookup goes one way: a body that exists in the body definition alone is not reported
    // here.
    for (const VhPDDBodyMap* body : definition.bodies) {
        if (body == nullptr || bodyDefinition.findBody(body->name) != nullptr) continue;
        status.error("Body \"" + body->name + "\" is in the problem definition but not in the body definition.");
        return false;
    }
    return true;
}
