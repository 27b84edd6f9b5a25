/*
 * Keeps the elements of a record as owned pointers: the bodies and the five marker arrays go
 * through the shared owned-array helpers, while the includes sit in a linked list that is walked
 * with cursors. Copying clears the record and then duplicates the elements, and the setters and
 * add methods likewise store copies, so the caller keeps its own objects. Queries over marker
 * numbers visit the real, fixed, double and artificial arrays and pass over the global-direction
 * markers.
 */
#include "problem/body_definition.h"

#include "problem/owned_arrays.h"

#include <algorithm>
#include <cmath>

namespace {

// Matrix elements closer than this compare equal.
constexpr float kMatrixTolerance = 5e-4f;

// The cursor yields the address of the stored pointer, hence the extra dereference.
template <typename T>
const T* at(const VtDLListReadCursor& c)
{
    return *static_cast<T* const*>(c.data());
}

// Takes the highest number so far and returns it, raised if need be, so calls chain over several
// arrays. Null entries are skipped.
int maxNumber(const VtDArray<VhBDMarker*>& markers, int highest)
{
    for (const VhBDMarker* m : markers)
        if (m != nullptr) highest = std::max(highest, m->number);
    return highest;
}

}  // namespace

// --- Elements ---

VhBDBody::VhBDBody() { baseMatrix.setScalar(1.0f); }

bool VhBDBody::operator==(const VhBDBody& other) const
{
    if (!(name == other.name)) return false;
    // The negated test makes a NaN element unequal, and a difference that reaches the tolerance
    // fails too.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(baseMatrix[i] - other.baseMatrix[i]) < kMatrixTolerance)) return false;
    return typeOneLength == other.typeOneLength && typeOneDirection.x == other.typeOneDirection.x &&
           typeOneDirection.y == other.typeOneDirection.y && typeOneDirection.z == other.typeOneDirection.z;
}

bool VhBDMarker::operator==(const VhBDMarker& other) const
{
    return number == other.number && x == other.x && y == other.y && z == other.z;
}

bool VhBDInclude::operator==(const VhBDInclude& other) const
{
    return fileName == other.fileName && bodyNameSuffix == other.bodyNameSuffix;
}

// --- Record ---

VhBD::VhBD(const VhBD& other) { copyFrom(other); }

VhBD& VhBD::operator=(const VhBD& other)
{
    // copyFrom clears this record before reading other, so assigning a record to itself would
    // delete what it is about to copy.
    if (this != &other) copyFrom(other);
    return *this;
}

VhBD::~VhBD() { clear(); }

void VhBD::copyFrom(const VhBD& other)
{
    clear();
    problemDefinition = other.problemDefinition;
    cameraCount = other.cameraCount;
    copyOwned(bodies, other.bodies);
    copyOwned(realMarkers, other.realMarkers);
    copyOwned(globalDirectionMarkers, other.globalDirectionMarkers);
    copyOwned(fixedMarkers, other.fixedMarkers);
    copyOwned(doubleMarkers, other.doubleMarkers);
    copyOwned(artificialMarkers, other.artificialMarkers);
    for (VtDLListReadCursor c(other.includes); c.node != nullptr; c.next())
        includes.append(new VhBDInclude(*at<VhBDInclude>(c)));
}

void VhBD::clear()
{
    deleteOwned(bodies);
    deleteOwned(realMarkers);
    deleteOwned(globalDirectionMarkers);
    deleteOwned(fixedMarkers);
    deleteOwned(doubleMarkers);
    deleteOwned(artificialMarkers);
    includes.deleteAll();
}

VhBDBody* VhBD::findBody(const VtStr& name) const
{
    for (VhBDBody* body : bodies)
        if (body != nullptr && body->name == name) return body;
    return nullptr;
}

VtDArray<VhBDMarker*>& VhBD::markersOf(VhBDMarkerKind kind)
{
    switch (kind) {
    case VhBDMarkerKind::Real: return realMarkers;
    case VhBDMarkerKind::Fixed: return fixedMarkers;
    case VhBDMarkerKind::Double: return doubleMarkers;
    case VhBDMarkerKind::Artificial: break;
    }
    return artificialMarkers;
}

const VtDArray<VhBDMarker*>& VhBD::markersOf(VhBDMarkerKind kind) const
{
    // The other overload only selects an array and writes nothing, so casting const away here
    // changes no data.
    return const_cast<VhBD*>(this)->markersOf(kind);
}

VhBDMarker* VhBD::findMarker(int number) const
{
    for (const VtDArray<VhBDMarker*>* markers : {&realMarkers, &fixedMarkers, &doubleMarkers, &artificialMarkers})
        for (VhBDMarker* m : *markers)
            if (m != nullptr && m->number == number) return m;
    return nullptr;
}

int VhBD::markerCount() const
{
    // Null entries count as well, unlike in maxMarkerNumber. With 3 real, 2 fixed, no double and 2
    // artificial entries the result is 7.
    return realMarkers.count() + fixedMarkers.count() + doubleMarkers.count() + artificialMarkers.count();
}

int VhBD::maxMarkerNumber() const
{
    int highest = 0;
    // The result of one array is the floor for the next: arrays with highest numbers 5, 7, none
    // and 9 take the value from 0 through 5, 7, 7 to 9.
    for (const VtDArray<VhBDMarker*>* markers : {&realMarkers, &fixedMarkers, &doubleMarkers, &artificialMarkers})
        highest = maxNumber(*markers, highest);
    return highest;
}

int VhBD::lastRealMarkerNumber() const
{
    // Goes by position, not by size: numbers 1, 2, 5, 4 give 4. A null last entry gives 0.
    if (realMarkers.isEmpty() || realMarkers[realMarkers.count() - 1] == nullptr) return 0;
    return realMarkers[realMarkers.count() - 1]->number;
}

bool VhBD::isEmpty() const
{
    return bodies.isEmpty() && realMarkers.isEmpty() && globalDirectionMarkers.isEmpty() &&
           fixedMarkers.isEmpty() && doubleMarkers.isEmpty() && artificialMarkers.isEmpty() &&
           includes.count == 0;
}

bool VhBD::operator==(const VhBD& other) const
{
    // Besides saving the walk, this keeps a record with a NaN coordinate equal to itself.
    if (this == &other) return true;
    if (!ownedPairwiseEqual(bodies, other.bodies) || !ownedPairwiseEqual(realMarkers, other.realMarkers) ||
        !ownedPairwiseEqual(globalDirectionMarkers, other.globalDirectionMarkers) ||
        !ownedPairwiseEqual(fixedMarkers, other.fixedMarkers) ||
        !ownedPairwiseEqual(doubleMarkers, other.doubleMarkers) ||
        !ownedPairwiseEqual(artificialMarkers, other.artificialMarkers))
        return false;
    // Equal counts let the loop below test only cursor a, since b then ends at the same step.
    if (includes.count != other.includes.count) return false;
    VtDLListReadCursor b(other.includes);
    for (VtDLListReadCursor a(includes); a.node != nullptr; a.next(), b.next())
        if (!(*at<VhBDInclude>(a) == *at<VhBDInclude>(b))) return false;
    return true;
}

void VhBD::addBody(const VhBDBody& body) { bodies.append(new VhBDBody(body)); }
void VhBD::setBodies(const VtDArray<VhBDBody*>& from) { copyOwned(bodies, from); }
void VhBD::setRealMarkers(const VtDArray<VhBDMarker*>& from) { copyOwned(realMarkers, from); }
void VhBD::setGlobalDirectionMarkers(const VtDArray<VhBDMarker*>& from) { copyOwned(globalDirectionMarkers, from); }
void VhBD::setFixedMarkers(const VtDArray<VhBDMarker*>& from) { copyOwned(fixedMarkers, from); }
void VhBD::setDoubleMarkers(const VtDArray<VhBDMarker*>& from) { copyOwned(doubleMarkers, from); }
void VhBD::setArtificialMarkers(const VtDArray<VhBDMarker*>& from) { copyOwned(artificialMarkers, from); }

void VhBD::addArtificialMarkerPair(const VhBDMarker& a, const VhBDMarker& b)
{
    // Appended back to back, a first, because the array holds the two markers of a pair next to
    // each other.
    artificialMarkers.append(new VhBDMarker(a));
    artificialMarkers.append(new VhBDMarker(b));
}

void VhBD::addRealMarker(const VhBDMarker& marker) { realMarkers.append(new VhBDMarker(marker)); }
void VhBD::addGlobalDirectionMarker(const VhBDMarker& marker)
{
    globalDirectionMarkers.append(new VhBDMarker(marker));
}

void VhBD::addInclude(const VtStr& fileName, const VtStr& suffix)
{
    auto* include = new VhBDInclude;
    include->fileName = VtStr(fileName.c_str());
    // A null suffix is stored as an empty string, as in a default include, so appendIncludeSuffix
    // has a string to extend.
    include->bodyNameSuffix = suffix.isNull() ? VtStr("") : VtStr(suffix.c_str());
    includes.append(include);
}

void VhBD::clearFixedMarkers() { deleteOwned(fixedMarkers); }
void VhBD::clearDoubleMarkers() { deleteOwned(doubleMarkers); }

void VhBD::appendIncludeSuffix(const VtStr& text)
{
    for (VtDLListReadCursor c(includes); c.node != nullptr; c.next()) {
        // The const cursor still gives a writable element, since only the stored pointer is const.
        // The text goes behind what is there: "_a" with "_b" becomes "_a_b", and a second call
        // adds it again.
        VhBDInclude* include = *static_cast<VhBDInclude* const*>(c.data());
        include->bodyNameSuffix = include->bodyNameSuffix + text;
    }
}
