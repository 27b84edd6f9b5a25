/*
 * Implements the data behind a problem definition: system variables, body maps whose mappings
 * refer to those variables by id, several kinds of marker attached to bodies by name, and
 * includes. VhPDD holds these as pointers to heap objects that it owns, so copying, assigning and
 * destroying go through clear and copyFrom, and the add and append calls store copies of their
 * arguments. Links between elements are plain ids and names resolved by linear search, so nothing
 * here keeps them consistent when one side changes. Questions about variable use flow from VhPDD
 * through its bodies to usedSysVars, which reads the sign convention of each mapping's variable
 * field.
 */
#include "problem/problem_definition.h"

#include "problem/owned_arrays.h"

#include <algorithm>

const char* const kReferenceSystemZero = "ReferenceSystemZero";

namespace {

// Takes the highest id so far as a starting value, so calls can be chained over several arrays. An
// empty array, or one holding only null entries, returns that value unchanged.
template <typename T>
int maxId(const VtDArray<T*>& items, int highest)
{
    for (const T* item : items)
        if (item != nullptr) highest = std::max(highest, item->id);
    return highest;
}

}  // namespace

// --- VhBasicVarMapping ---

template <typename T>
void VhBasicVarMapping<T>::removeTerms(const VtDArray<int>& ids)
{
    // The surviving terms are gathered in a new array and keep their relative order, which matters
    // because operator== compares terms position by position.
    VtDArray<Term> kept;
    for (const Term& term : terms)
        if (std::find(ids.begin(), ids.end(), term.sysVarId) == ids.end()) kept.append(term);
    terms = kept;
    // A negative variable marks a linear combination and also encodes its term count: two
    // remaining terms give -3, and none give -1, which leaves just the constant. The field is
    // rewritten on every call, even if no term was removed.
    variable = -(terms.count() + 1);
}

// Terms must agree in order as well as content, and coefficients are compared exactly, without a
// tolerance.
template <typename T>
bool VhBasicVarMapping<T>::operator==(const VhBasicVarMapping& other) const
{
    if (variable != other.variable) return false;
    // The constant counts only for a linear combination; two mappings with the same variable of 0
    // or above are equal even if their constants differ.
    if (variable < 0 && constant != other.constant) return false;
    if (terms.count() != other.terms.count()) return false;
    for (int i = 0; i < terms.count(); ++i)
        if (terms[i].sysVarId != other.terms[i].sysVarId ||
            terms[i].coefficient != other.terms[i].coefficient)
            return false;
    return true;
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiation made here. Another value type needs its own line.
template struct VhBasicVarMapping<float>;

// --- VhPDDBodyMap ---

VhPDDBodyMap::VhPDDBodyMap() : transformationOrder(6, 0), mappings(6) {}

// Returns the distinct ids in ascending order. With one mapping on variable 4, another combining 2
// and 4, and typeOneVariable 2, the collected 4, 2, 4, 2 becomes 2, 4. Values of 0 or below in the
// variable fields name no system variable and are skipped.
VtDArray<int> VhPDDBodyMap::usedSysVars() const
{
    VtDArray<int> used;
    for (const VhBasicVarMapping<float>& m : mappings) {
        if (m.variable > 0) used.append(m.variable);
        if (m.variable < 0)
            for (const auto& term : m.terms) used.append(term.sysVarId);
    }
    if (typeOneVariable > 0) used.append(typeOneVariable);
    if (typeTwoVariable > 0) used.append(typeTwoVariable);
    // Sorting puts equal ids side by side, so the loop below need only compare with the last id
    // kept; usesSysVar also relies on this order for its binary search.
    std::sort(used.begin(), used.end());
    VtDArray<int> unique;
    for (int id : used)
        if (unique.isEmpty() || unique[unique.count() - 1] != id) unique.append(id);
    return unique;
}

bool VhPDDBodyMap::usesSysVar(int id) const
{
    // The list is rebuilt on every call, so a caller testing many ids against one body does better
    // to fetch usedSysVars once.
    const VtDArray<int> used = usedSysVars();
    return std::binary_search(used.begin(), used.end(), id);
}

void VhPDDBodyMap::setMapping(int i, const VhBasicVarMapping<float>& mapping) { mappings[i] = mapping; }

// Here i counts from 1, so 1..6 reach the six mappings the constructor creates; setMapping and
// setMappingVar count from 0.
void VhPDDBodyMap::setMapping1(int i, const VhBasicVarMapping<float>& mapping) { mappings[i - 1] = mapping; }

void VhPDDBodyMap::setMappingVar(int i, int id)
{
    // Starting from a fresh mapping drops the terms and constant of an earlier linear combination,
    // which would otherwise stay beside the new variable.
    mappings[i] = VhBasicVarMapping<float>();
    mappings[i].variable = id;
}

bool VhPDDBodyMap::operator==(const VhPDDBodyMap& other) const
{
    // Both counts are compared here so that the loops below can index the two bodies with the same
    // i.
    if (name != other.name || parentName != other.parentName || graphicsNumber != other.graphicsNumber ||
        type != other.type || typeOneVariable != other.typeOneVariable ||
        mappings.count() != other.mappings.count() ||
        transformationOrder.count() != other.transformationOrder.count())
        return false;
    for (int i = 0; i < mappings.count(); ++i)
        if (mappings[i] != other.mappings[i]) return false;
    for (int i = 0; i < transformationOrder.count(); ++i)
        if (transformationOrder[i] != other.transformationOrder[i]) return false;
    return true;
}

// --- Markers and includes ---

bool VhPDDFixMarker::operator==(const VhPDDFixMarker& other) const
{
    return id == other.id && weight == other.weight && bodyName == other.bodyName;
}

bool VhPDDRealMarker::operator==(const VhPDDRealMarker& other) const
{
    // The base class operator is named explicitly to compare the shared fields; a plain == on the
    // two objects would call this function again without end.
    return VhPDDFixMarker::operator==(other) && predictionType == other.predictionType;
}

bool VhPDDDoubleMarker::operator==(const VhPDDDoubleMarker& other) const
{
    return VhPDDFixMarker::operator==(other) && doubleId == other.doubleId;
}

bool VhPDDArtificialMarker::operator==(const VhPDDArtificialMarker& other) const
{
    return VhPDDFixMarker::operator==(other) && secondId == other.secondId &&
           secondBodyName == other.secondBodyName;
}

bool VhPDDInclude::operator==(const VhPDDInclude& other) const
{
    return bodyNameSuffix == other.bodyNameSuffix && bodyIdOffset == other.bodyIdOffset &&
           sysVarIdOffset == other.sysVarIdOffset;
}

// --- VhPDD: lifetime ---

VhPDD::VhPDD(const VhPDD& other) { copyFrom(other); }

VhPDD& VhPDD::operator=(const VhPDD& other)
{
    // copyFrom clears the target first, so without this test a self-assignment would destroy its
    // own source.
    if (this != &other) copyFrom(other);
    return *this;
}

VhPDD::~VhPDD() { clear(); }

void VhPDD::copyFrom(const VhPDD& other)
{
    // The old elements are deleted before the new ones arrive, so pointers obtained earlier, for
    // instance from findBody, are no longer valid afterwards.
    clear();
    copyOwned(sysVars, other.sysVars);
    copyOwned(bodies, other.bodies);
    copyOwned(fixMarkers, other.fixMarkers);
    copyOwned(realMarkers, other.realMarkers);
    copyOwned(doubleMarkers, other.doubleMarkers);
    copyOwned(artificialMarkers, other.artificialMarkers);
    // The list stores pointers, so data() yields the address of a pointer: the first dereference
    // reaches the include, the second its value, which is copied into a new object.
    for (VtDLListReadCursor c(other.includes); c.node != nullptr; c.next())
        includes.append(new VhPDDInclude(**static_cast<VhPDDInclude* const*>(c.data())));
}

void VhPDD::clear()
{
    deleteOwned(sysVars);
    deleteOwned(bodies);
    deleteOwned(fixMarkers);
    deleteOwned(realMarkers);
    deleteOwned(globalDirectionMarkers);
    deleteOwned(doubleMarkers);
    deleteOwned(artificialMarkers);
    includes.deleteAll();
}

// --- VhPDD: queries ---

bool VhPDD::isEmpty() const
{
    return sysVars.isEmpty() && bodies.isEmpty() && fixMarkers.isEmpty() && realMarkers.isEmpty() &&
           globalDirectionMarkers.isEmpty() && doubleMarkers.isEmpty() && artificialMarkers.isEmpty();
}

int VhPDD::markerCount() const
{
    // An artificial marker counts twice because it carries two ids, each with its own body. Three
    // real, one fixed and two artificial markers give 3 + 1 + 4 = 8.
    return realMarkers.count() + globalDirectionMarkers.count() + fixMarkers.count() +
           doubleMarkers.count() + 2 * artificialMarkers.count();
}

int VhPDD::maxSysVarId() const { return maxId(sysVars, 0); }

int VhPDD::maxMarkerId() const
{
    int highest = maxId(realMarkers, 0);
    highest = maxId(globalDirectionMarkers, highest);
    highest = maxId(fixMarkers, highest);
    highest = maxId(doubleMarkers, highest);
    // Artificial markers need their own loop since either of their two ids may be the highest.
    for (const VhPDDArtificialMarker* m : artificialMarkers)
        if (m != nullptr) highest = std::max({highest, m->id, m->secondId});
    return highest;
}

int VhPDD::maxGraphicsNumber() const
{
    // Starting from 0 means that a definition without bodies, or with only negative numbers,
    // returns 0.
    int highest = 0;
    for (const VhPDDBodyMap* b : bodies)
        if (b != nullptr) highest = std::max(highest, b->graphicsNumber);
    return highest;
}

int VhPDD::bodyIndex(const VtStr& name) const
{
    // With duplicate names the body with the lowest index wins, and findBody inherits that choice.
    for (int i = 0; i < bodies.count(); ++i)
        if (bodies[i] != nullptr && bodies[i]->name == name) return i;
    return -1;
}

VhPDDBodyMap* VhPDD::findBody(const VtStr& name) const
{
    const int i = bodyIndex(name);
    return i >= 0 ? bodies[i] : nullptr;
}

VhPDDBodyMap* VhPDD::findBodyByGraphicsNumber(int number) const
{
    for (VhPDDBodyMap* b : bodies)
        if (b != nullptr && b->graphicsNumber == number) return b;
    return nullptr;
}

// Searches the array passed in, which may belong to another definition; the returned pointer still
// belongs to the owner of that array.
VhPDDSysVar* VhPDD::findSysVarByName(const VtDArray<VhPDDSysVar*>& from, const VtStr& name)
{
    for (VhPDDSysVar* v : from)
        if (v != nullptr && v->name == name) return v;
    return nullptr;
}

VhPDDRealMarker* VhPDD::findRealMarker(int id) const { return findMarkerById(realMarkers, id); }

VhPDDArtificialMarker* VhPDD::findArtificialMarker(int id) const
{
    return findMarkerById(artificialMarkers, id);
}

int VhPDD::realMarkerIndex(int id) const
{
    for (int i = 0; i < realMarkers.count(); ++i)
        if (realMarkers[i] != nullptr && realMarkers[i]->id == id) return i;
    return -1;
}

int VhPDD::artificialMarkerIndex(int id) const
{
    for (int i = 0; i < artificialMarkers.count(); ++i)
        if (artificialMarkers[i] != nullptr && artificialMarkers[i]->id == id) return i;
    return -1;
}

bool VhPDD::hasRealMarkerId(int id) const { return findMarkerById(realMarkers, id) != nullptr; }
bool VhPDD::hasFixMarkerId(int id) const { return findMarkerById(fixMarkers, id) != nullptr; }
bool VhPDD::hasDoubleMarkerId(int id) const { return findMarkerById(doubleMarkers, id) != nullptr; }

// Matches are added to whatever the list already holds. The pointers remain owned by this
// definition and must not be deleted by the caller.
void VhPDD::realMarkersOnBody(const VtStr& name, VtList<VhPDDRealMarker*>& list) const
{
    for (VhPDDRealMarker* m : realMarkers)
        if (m != nullptr && m->bodyName == name) list.append(m);
}

void VhPDD::artificialMarkerIdsOnBody(const VtStr& name, VtList<int>& list) const
{
    for (const VhPDDArtificialMarker* m : artificialMarkers) {
        if (m == nullptr) continue;
        // Reports the id of the end that lies on the body. A marker with both ends on it
        // contributes its first id only.
        if (m->bodyName == name)
            list.append(m->id);
        else if (m->secondBodyName == name)
            list.append(m->secondId);
    }
}

bool VhPDD::hasLinearCombinations() const
{
    for (const VhPDDBodyMap* b : bodies) {
        if (b == nullptr) continue;
        // Any negative variable counts, including -1, a mapping with a constant and no terms.
        for (const VhBasicVarMapping<float>& m : b->mappings)
            if (m.variable < 0) return true;
    }
    return false;
}

bool VhPDD::isSysVarUsed(int id) const
{
    for (const VhPDDBodyMap* b : bodies)
        if (b != nullptr && b->usesSysVar(id)) return true;
    return false;
}

// --- VhPDD: element edits ---

VhPDDBodyMap* VhPDD::addBody(const VtStr& name, const VtStr& parentName, int graphicsNumber)
{
    auto* body = new VhPDDBodyMap;
    body->name = name;
    body->parentName = parentName;
    body->graphicsNumber = graphicsNumber;
    // Replaces the zeros set by the constructor, which also sized the array to the six entries
    // written here.
    const int order[6] = {1, 2, 3, 6, 5, 4};
    for (int i = 0; i < 6; ++i) body->transformationOrder[i] = order[i];
    // The definition owns the body from here on; the returned pointer lets the caller fill in
    // mappings, and stays valid until the bodies are cleared or replaced.
    bodies.append(body);
    return body;
}

void VhPDD::setBodies(const VtDArray<VhPDDBodyMap*>& from) { copyOwned(bodies, from); }
void VhPDD::setSysVars(const VtDArray<VhPDDSysVar*>& from) { copyOwned(sysVars, from); }
void VhPDD::setFixMarkers(const VtDArray<VhPDDFixMarker*>& from) { copyOwned(fixMarkers, from); }
void VhPDD::setRealMarkers(const VtDArray<VhPDDRealMarker*>& from) { copyOwned(realMarkers, from); }
void VhPDD::setGlobalDirectionMarkers(const VtDArray<VhPDDGlobalDirectionMarker*>& from)
{
    copyOwned(globalDirectionMarkers, from);
}
void VhPDD::setDoubleMarkers(const VtDArray<VhPDDDoubleMarker*>& from) { copyOwned(doubleMarkers, from); }
void VhPDD::setArtificialMarkers(const VtDArray<VhPDDArtificialMarker*>& from)
{
    copyOwned(artificialMarkers, from);
}

// Adds to the existing variables, whereas setSysVarsFromList replaces them. Ids are not checked
// for duplicates.
void VhPDD::appendSysVars(const VtDArray<VhPDDSysVar>& values)
{
    for (const VhPDDSysVar& v : values) sysVars.append(new VhPDDSysVar(v));
}

void VhPDD::setSysVarsFromList(const VtList<VhPDDSysVar>& list)
{
    deleteOwned(sysVars);
    // This list holds the variables themselves, not pointers as in includes, so one dereference of
    // data() is enough.
    for (VtDLListReadCursor c(list); c.node != nullptr; c.next())
        sysVars.append(new VhPDDSysVar(*static_cast<const VhPDDSysVar*>(c.data())));
}

void VhPDD::addArtificialMarker(const VhPDDArtificialMarker& marker)
{
    artificialMarkers.append(new VhPDDArtificialMarker(marker));
}

void VhPDD::appendRealMarker(const VhPDDRealMarker& marker) { realMarkers.append(new VhPDDRealMarker(marker)); }

void VhPDD::addGlobalDirectionMarker(const VhPDDGlobalDirectionMarker& marker)
{
    globalDirectionMarkers.append(new VhPDDGlobalDirectionMarker(marker));
}

void VhPDD::addInclude(const VtStr& fileName, const VtStr& suffix, int bodyIdOffset, int sysVarIdOffset)
{
    // The values are matched to the members of VhPDDInclude by position, so reordering those
    // members would silently swap the two offsets or the two strings.
    includes.append(new VhPDDInclude{fileName, suffix, bodyIdOffset, sysVarIdOffset});
}

void VhPDD::appendIncludeSuffix(const VtStr& text)
{
    for (VtDLListReadCursor c(includes); c.node != nullptr; c.next()) {
        // The pointer is copied out of the list but the include it points to is changed in place.
        // Text goes after the present suffix, so "_a" with "_b" added becomes "_a_b".
        VhPDDInclude* include = *static_cast<VhPDDInclude* const*>(c.data());
        include->bodyNameSuffix = include->bodyNameSuffix + text;
    }
}

// --- VhPDD: equality ---

bool VhPDD::operator==(const VhPDD& other) const
{
    // Elements are compared by content and position: the same variables in a different order make
    // two definitions unequal.
    if (this == &other) return true;
    if (sysVars.count() != other.sysVars.count()) return false;
    for (int i = 0; i < sysVars.count(); ++i)
        if (sysVars[i]->id != other.sysVars[i]->id || sysVars[i]->name != other.sysVars[i]->name)
            return false;
    if (!ownedPairwiseEqual(bodies, other.bodies) || !ownedPairwiseEqual(fixMarkers, other.fixMarkers) ||
        !ownedPairwiseEqual(realMarkers, other.realMarkers) ||
        !ownedPairwiseEqual(doubleMarkers, other.doubleMarkers) ||
        !ownedPairwiseEqual(artificialMarkers, other.artificialMarkers) ||
        includes.count != other.includes.count)
        return false;
    // The include counts were found equal above, so b has a node for every step of a and only a
    // needs an end test.
    VtDLListReadCursor b(other.includes);
    for (VtDLListReadCursor a(includes); a.node != nullptr; a.next(), b.next())
        if (!(**static_cast<VhPDDInclude* const*>(a.data()) == **static_cast<VhPDDInclude* const*>(b.data())))
            return false;
    return true;
}
