/*
 * Keeps the ordered movements of one body and turns them, with a frame's values, into a coordinate
 * system. Entries are raw pointers: the building methods clone them, create them through the
 * factories or take them from the caller, while replaceAt and completeSixDof delete what they
 * drop. Inserting keeps the other entries in their relative order, because applying walks the list
 * from front to back. A variable id of 0 makes a simple transform locked, which is how
 * completeSixDof fills the DOFs that nothing drives.
 */
#include "modeldata/transform_list.h"

#include "math/rotation.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool isKnownKind(const VaUnlockedTransform& t) { return t.kind() >= 0 && t.kind() <= 3; }

// The DOF number of a transform whose axis lies in 0..2; 0 otherwise.
int exactDof(const VaUnlockedTransform& t)
{
    if (t.axis() < 0 || t.axis() > 2 || !isKnownKind(t)) return 0;
    return t.dofNumber();
}

// Compares addresses, not contents, so a clone with equal values does not count. completeSixDof
// relies on this to tell the transforms it carries over from those it must delete.
bool holds(const VtArray<VaUnlockedTransform*>& list, const VaUnlockedTransform* t)
{
    for (const VaUnlockedTransform* own : list) {
        if (own == t) return true;
    }
    return false;
}

// Inserts t right after the first entry of that six-DOF index, or at the end when none.
void insertAfterIndex(VtDArray<VaUnlockedTransform*>& list, int sixDofIndex, VaUnlockedTransform* t)
{
    int position = list.count();
    for (int i = 0; i < list.count(); ++i) {
        if (list[i]->sixDofIndex() == sixDofIndex) {
            position = i + 1;
            break;
        }
    }
    list.append(nullptr);
    // Shifting runs from the back so that no entry is overwritten before it is copied: inserting t
    // at 1 in a, b, c goes through a, b, b, c to a, t, b, c.
    for (int i = list.count() - 1; i > position; --i) list[i] = list[i - 1];
    list[position] = t;
}

void insertAtPosition(VtArray<VaUnlockedTransform*>& list, int position, VaUnlockedTransform* t)
{
    // A position equal to the count means the end, which is what insertAfter passes when its match
    // is the last entry. Negative positions append as well.
    if (position < 0 || position >= list.count()) {
        list.append(t);
        return;
    }
    list.append(nullptr);
    for (int i = list.count() - 1; i > position; --i) list[i] = list[i - 1];
    list[position] = t;
}

} // namespace

// The base starts empty instead of being copied, since copied pointers would leave two lists
// referring to the same transforms, which their owners could then delete twice.
VaUnlockedTransformList::VaUnlockedTransformList(const VaUnlockedTransformList& other) : VtDArray()
{
    for (const VaUnlockedTransform* t : other) append(t->clone());
}

void VaUnlockedTransformList::apply(const VtArray<VaVar>& values, VtCoordSystem& out) const
{
    out.setScalar(1.0f);
    for (const VaUnlockedTransform* t : *this) t->apply(values, out);
}

void VaUnlockedTransformList::apply(VtCoordSystem& result, const VtArray<VaVar>& values,
                                    const VaUnlockedTransformList& list)
{
    list.apply(values, result);
}

void VaUnlockedTransformList::applyFromIdentity(VtCoordSystem& result, const VtArray<VaVar>& values,
                                                const VaUnlockedTransformList& list)
{
    list.apply(values, result);
}

void VaUnlockedTransformList::applyTo(VtCoordSystem& result, const VtArray<VaVar>& values,
                                      const VaUnlockedTransformList& list)
{
    for (const VaUnlockedTransform* t : list) t->apply(values, result);
}

void VaUnlockedTransformList::orientation(VtQuaternion& out, const VtArray<VaVar>& values) const
{
    VtCoordSystem cs;
    apply(values, cs);
    float rotation[9];
    cs.getRotation(rotation);
    VtMatrix3fToQuaternion(rotation, out);
}

// --- Building ---

void VaUnlockedTransformList::addTransform(int dof, int sysVarId)
{
    if (VaUnlockedTransform* t = VaMakeTransform(dof, sysVarId)) append(t);
}

void VaUnlockedTransformList::addCombTransform(int dof, const VtArray<int>& sysVarIds,
                                               const VtArray<float>& coefficients, float constant)
{
    if (VaUnlockedTransform* t = VaMakeCombTransform(dof, sysVarIds, coefficients, constant)) append(t);
}

void VaUnlockedTransformList::appendClone(const VaUnlockedTransform& transform) { append(transform.clone()); }

bool VaUnlockedTransformList::insertAfter(int sixDofIndex, VaUnlockedTransform* transform)
{
    for (int i = 0; i < count(); ++i) {
        if ((*this)[i]->sixDofIndex() == sixDofIndex) {
            insertAtPosition(*this, i + 1, transform);
            return true;
        }
    }
    return false;
}

void VaUnlockedTransformList::insertTransformAt(int position, int dof, int sysVarId)
{
    if (VaUnlockedTransform* t = VaMakeTransform(dof, sysVarId)) insertAtPosition(*this, position, t);
}

void VaUnlockedTransformList::insertCombTransformAt(int position, int dof, const VtArray<int>& sysVarIds,
                                                    const VtArray<float>& coefficients, float constant)
{
    if (VaUnlockedTransform* t = VaMakeCombTransform(dof, sysVarIds, coefficients, constant)) {
        insertAtPosition(*this, position, t);
    }
}

void VaUnlockedTransformList::replaceAt(int position, const VaUnlockedTransform& transform)
{
    if (position < 0 || position >= count()) return;
    VaUnlockedTransform* old = (*this)[position];
    (*this)[position] = transform.clone();
    // Deleted only after the clone exists, so transform may be the very entry being replaced.
    delete old;
}

// Builds the new order in result, deletes what is left behind and only then rewrites the list.
// With driven rx and tx in that order, the outcome is rx, tx, ty, tz, rz, ry. Several driven
// transforms of one DOF all stay, so the count may exceed six.
void VaUnlockedTransformList::completeSixDof()
{
    VtDArray<VaUnlockedTransform*> result;
    for (VaUnlockedTransform* t : *this) {
        if (isKnownKind(*t) && t->isDriven()) result.append(t);
    }
    const auto drivenDof = [&result](int dof) {
        for (const VaUnlockedTransform* t : result) {
            if (exactDof(*t) == dof) return true;
        }
        return false;
    };
    // The locked stand-in for a DOF: the old list's first transform of its six-DOF index,
    // or a new locked one when the list has none (or only one already placed).
    const auto lockedFor = [this, &result](int dof) -> VaUnlockedTransform* {
        // Six-DOF indices run rx, ry, rz, tx, ty, tz from 0, so tx (DOF 1) gives 3 and rz (DOF 6)
        // gives 2.
        const int index = dof <= 3 ? dof + 2 : dof - 4;
        VaUnlockedTransform* found = findBySixDofIndex(index);
        if (found != nullptr && !holds(result, found)) return found;
        return VaMakeTransform(dof, 0);
    };
    // DOF to place, and the six-DOF index it follows (-1: at the front).
    struct Place
    {
        int dof;
        int after;
    };
    // Each row after the first names the index of the row before it, so the order matters: when a
    // DOF is placed, its predecessor is already in result, driven or locked.
    const Place places[] = {{1, -1}, {2, 3}, {3, 4}, {6, 5}, {5, 2}, {4, 1}};
    const bool driven[6] = {drivenDof(1), drivenDof(2), drivenDof(3), drivenDof(6), drivenDof(5), drivenDof(4)};
    for (int p = 0; p < 6; ++p) {
        if (driven[p]) continue;
        VaUnlockedTransform* t = lockedFor(places[p].dof);
        if (places[p].after < 0) {
            insertAtPosition(result, 0, t);
        } else {
            insertAfterIndex(result, places[p].after, t);
        }
    }
    // Must run before the list is rewritten, because afterwards nothing points to the dropped
    // transforms.
    for (VaUnlockedTransform* t : *this) {
        if (!holds(result, t)) delete t;
    }
    resize(result.count());
    for (int i = 0; i < result.count(); ++i) (*this)[i] = result[i];
}

void VaUnlockedTransformList::ensureSixDof()
{
    bool marked[7] = {};
    for (const VaUnlockedTransform* t : *this) marked[t->dofNumber()] = true;
    for (int dof = 1; dof <= 6; ++dof) {
        if (!marked[dof]) addTransform(dof, 0);
    }
    completeSixDof();
}

// Each stored id is looked up once, so a table of 2, 1 swaps ids 1 and 2 without mixing them. A
// table entry of 0 leaves a simple transform locked.
void VaUnlockedTransformList::remapSysVarIds(const VtArray<int>& table)
{
    const int n = table.count();
    for (VaUnlockedTransform* t : *this) {
        if (t->isSimple()) {
            const int id = t->sysVarId();
            if (id >= 1 && id <= n) t->setSysVarId(table[id - 1]);
        } else if (t->isCombination()) {
            for (int& id : t->sysVarComb()->sysVarIds()) {
                if (id >= 1 && id <= n) id = table[id - 1];
            }
        } else {
            std::fprintf(stderr, "Unknown transformation kind %d.\n", t->kind());
            std::abort();
        }
    }
}

// --- Queries ---

VaUnlockedTransform* VaUnlockedTransformList::findBySixDofIndex(int index) const
{
    for (VaUnlockedTransform* t : *this) {
        if (t->sixDofIndex() == index) return t;
    }
    return nullptr;
}

// The kind must match exactly, so a search for a simple kind passes over combinations, and a
// locked transform counts as found. hasDriven does the opposite on both points.
VaUnlockedTransform* VaUnlockedTransformList::findTransform(int kind, int axis) const
{
    for (VaUnlockedTransform* t : *this) {
        if (t->kind() == kind && t->axis() == axis) return t;
    }
    return nullptr;
}

bool VaUnlockedTransformList::hasDriven(bool rotation, int axis) const
{
    for (const VaUnlockedTransform* t : *this) {
        if (t->axis() == axis && isKnownKind(*t) && t->isRotation() == rotation && t->isDriven()) return true;
    }
    return false;
}

bool VaUnlockedTransformList::hasTranslation() const
{
    return hasTranslationX() || hasTranslationY() || hasTranslationZ();
}

bool VaUnlockedTransformList::hasRotation() const { return hasRotationX() || hasRotationY() || hasRotationZ(); }

int VaUnlockedTransformList::dofNumberAt(int i) const
{
    if (i < 0 || i >= count()) return -1;
    return (*this)[i]->dofNumber();
}

// Six numbers come out whatever the length: a list of tx and rz gives 1, 6, -1, -1, -1, -1, and
// transforms after the sixth are not reported.
void VaUnlockedTransformList::dofOrder(VtList<int>& out) const
{
    out.clear();
    for (int i = 0; i < 6; ++i) out.append(dofNumberAt(i));
}

int VaUnlockedTransformList::rotationOrder(int* out, int capacity) const
{
    int written = 0;
    for (const VaUnlockedTransform* t : *this) {
        if (!t->isRotation()) continue;
        if (written >= capacity) break;
        out[written++] = t->axis() + 1;
    }
    return written;
}

void VaUnlockedTransformList::rotationOrder(VtArray<int>& out) const
{
    int rotations = 0;
    for (const VaUnlockedTransform* t : *this) rotations += t->isRotation() ? 1 : 0;
    out.resize(rotations);
    rotationOrder(out.data(), rotations);
}

int VaUnlockedTransformList::dofRotationOrder(int* out) const
{
    int written = 0;
    for (int i = 0; i < 6 && written < 3; ++i) {
        const int dof = dofNumberAt(i);
        if (dof >= 4 && dof <= 6) out[written++] = dof - 3;
    }
    return written;
}

void VaUnlockedTransformList::drivenRotationOrder(VtArray<int>& out) const
{
    out.resize(0);
    int rotations = 0;
    for (const VaUnlockedTransform* t : *this) rotations += t->isRotation() ? 1 : 0;
    if (rotations != 3) return;
    for (const VaUnlockedTransform* t : *this) {
        // The test is on the axis, not on this transform, so a locked rotation is listed when
        // another on its axis is driven: locked z, driven x, driven z gives 3, 1, 3.
        if (t->isRotation() && hasDriven(true, t->axis())) out.append(t->axis() + 1);
    }
}

void VaUnlockedTransformList::sysVarIds(VtArray<int>& out) const
{
    for (const VaUnlockedTransform* t : *this) t->sysVarIds(out);
}

int VaUnlockedTransformList::sysVarIds(int* out, int capacity) const
{
    int n = 0;
    for (const VaUnlockedTransform* t : *this) {
        const int room = capacity > n ? capacity - n : 0;
        // With capacity 4 and 3 ids written, the next transform gets room 1. Once the buffer is
        // full, room is 0 and the pointer goes back to out, so no address beyond the buffer is
        // formed.
        n += t->sysVarIds(out + (room > 0 ? n : 0), room);
    }
    return n;
}

void VaUnlockedTransformList::translationSysVarIds(VtArray<int>& out) const
{
    for (const VaUnlockedTransform* t : *this) {
        if (t->isTranslation()) t->sysVarIds(out);
    }
}

void VaUnlockedTransformList::rotationSysVarIds(VtArray<int>& out) const
{
    for (const VaUnlockedTransform* t : *this) {
        if (t->isRotation()) t->sysVarIds(out);
    }
}

bool VaUnlockedTransformList::usesSysVar(int id) const
{
    for (const VaUnlockedTransform* t : *this) {
        if (t->usesSysVar(id)) return true;
    }
    return false;
}

void VaUnlockedTransformList::transformsUsingSysVar(VtList<VaUnlockedTransform*>& out, int id) const
{
    for (VaUnlockedTransform* t : *this) {
        // The pointers still belong to the list's owner, and replaceAt or completeSixDof may
        // delete the transforms behind them.
        if (t->usesSysVar(id)) out.append(t);
    }
}

// --- Factories ---

void VaDofAxisAndKind(int dof, int& axis, int& kindCode)
{
    // The outputs stay untouched here, so callers must set them first; both factories rely on
    // their preset 0 to end in null.
    if (dof < 1 || dof > 6) return;
    // DOF 5 gives (5 - 1) % 3 = 1, the y axis, and kind code 2. These codes differ from the kinds
    // 0 to 3 that kind() reports.
    axis = (dof - 1) % 3;
    kindCode = dof <= 3 ? 1 : 2;
}

// The caller receives a new object to own. A null must be caught before it is stored, because the
// list methods use their entries without testing them.
VaUnlockedTransform* VaMakeTransform(int dof, int sysVarId)
{
    int axis = 0;
    int kindCode = 0;
    VaDofAxisAndKind(dof, axis, kindCode);
    if (kindCode == 1) return new VaTranslation(axis, sysVarId);
    if (kindCode == 2) return new VaRotation(axis, sysVarId);
    return nullptr;
}

VaUnlockedTransform* VaMakeCombTransform(int dof, const VtArray<int>& sysVarIds, const VtArray<float>& coefficients,
                                         float constant)
{
    int axis = 0;
    int kindCode = 0;
    VaDofAxisAndKind(dof, axis, kindCode);
    if (kindCode == 1) return new VaCombTranslation(axis, coefficients, sysVarIds, constant);
    if (kindCode == 2) return new VaCombRotation(axis, coefficients, sysVarIds, constant);
    return nullptr;
}
