/*
 * Builds, copies, compares, searches and prints the transforms and attributes that tie one body to
 * its system variables. The transforms are held as plain pointers, so the paths that replace or
 * drop them delete each one before emptying the array. The free functions at the end pick out the
 * ids of translations or rotations and compare sets of locked ids.
 */
#include "modeldata/body_map.h"

#include <strings.h>

VaUnlockedBodyMap::VaUnlockedBodyMap(int bodyId, const VtList<int>& dofOrder, const VtList<int>& sysVarIds)
    : m_bodyId(bodyId)
{
    setTransforms(dofOrder, sysVarIds);
}

VaUnlockedBodyMap::VaUnlockedBodyMap(const VaUnlockedBodyMap& other)
    : VaUnlockedTransformList(other), m_bodyId(other.m_bodyId), m_attributes(other.m_attributes)
{
    for (int i = 0; i < 3; ++i) m_furtherSysVarIds[i] = other.m_furtherSysVarIds[i];
}

VaUnlockedBodyMap& VaUnlockedBodyMap::operator=(const VaUnlockedBodyMap& other)
{
    // Without this check a self-assignment would delete the very transforms it is about to clone.
    if (this == &other) return *this;
    // The loop stands in for clear(), which would also zero the further ids; here they keep this
    // map's own values.
    for (int i = count() - 1; i >= 0; --i) delete (*this)[i];
    resize(0);
    for (const VaUnlockedTransform* t : other) append(t->clone());
    m_bodyId = other.m_bodyId;
    m_attributes = other.m_attributes;
    return *this;
}

VaUnlockedBodyMap::~VaUnlockedBodyMap() { clear(); }

void VaUnlockedBodyMap::clear()
{
    // Emptying the array frees only the pointers, so the transforms must be deleted first.
    for (int i = count() - 1; i >= 0; --i) delete (*this)[i];
    resize(0);
    for (int& id : m_furtherSysVarIds) id = 0;
}

void VaUnlockedBodyMap::setTransforms(const VtList<int>& dofOrder, const VtList<int>& sysVarIds)
{
    clear();
    for (int i = 0; i < 6 && i < dofOrder.count; ++i) {
        const int dof = *static_cast<const int*>(dofOrder[i]);
        int id = 0;
        // The id is looked up by DOF number, not by position: a first entry of 4 takes
        // sysVarIds[3]. A number with no entry in the table gets id 0.
        if (dof >= 1 && dof - 1 < sysVarIds.count) id = *static_cast<const int*>(sysVarIds[dof - 1]);
        addTransform(dof, id);
    }
}

VaUnlockedTransform* VaUnlockedBodyMap::transformForDof(int dof) const
{
    if (dof < 1 || dof > 6) return nullptr;
    for (VaUnlockedTransform* t : *this) {
        // Transforms whose kind or axis is out of range are passed over before their DOF number is
        // compared.
        if (t->kind() >= 0 && t->kind() <= 3 && t->axis() >= 0 && t->axis() <= 2 && t->dofNumber() == dof) return t;
    }
    return nullptr;
}

bool VaUnlockedBodyMap::operator==(const VaUnlockedBodyMap& other) const
{
    // Equal counts let one index serve both arrays in the loop below.
    if (count() != other.count()) return false;
    for (int i = 0; i < count(); ++i) {
        if (!(*this)[i]->equals(*other[i])) return false;
    }
    if (m_attributes.count() != other.m_attributes.count()) return false;
    for (int i = 0; i < m_attributes.count(); ++i) {
        const VaBodyMapAttribute& a = m_attributes[i];
        const VaBodyMapAttribute& b = other.m_attributes[i];
        if (!(a.name == b.name) || a.sysVarIndex != b.sysVarIndex || a.type != b.type) return false;
    }
    return true;
}

bool VaUnlockedBodyMap::isSameBodyMap(const VaUnlockedBodyMap& other) const
{
    return m_bodyId == other.m_bodyId && *this == other;
}

const VaBodyMapAttribute* VaUnlockedBodyMap::findAttribute(const char* name, int* position) const
{
    for (int i = 0; i < m_attributes.count(); ++i) {
        if (strcasecmp(m_attributes[i].name.c_str(), name) == 0) {
            if (position != nullptr) *position = i;
            // The pointer leads into m_attributes, so it holds only until that array changes.
            return &m_attributes[i];
        }
    }
    if (position != nullptr) *position = -1;
    return nullptr;
}

bool VaUnlockedBodyMap::hasTypedAttribute() const
{
    for (const VaBodyMapAttribute& a : m_attributes) {
        if (a.type >= 1 && a.type <= 4) return true;
    }
    return false;
}

void VaUnlockedBodyMap::print(std::ostream& out) const
{
    out << m_bodyId << "  ";
    for (int i = 0; i < count(); ++i) {
        // The line end goes before each transform but the first, so the output ends without one.
        if (i > 0) out << std::endl;
        (*this)[i]->print(out);
    }
}

std::ostream& operator<<(std::ostream& out, const VaUnlockedBodyMap& map)
{
    map.print(out);
    return out;
}

void unlockedTranslationSysVarIds(const VaUnlockedBodyMap& map, const VaLockedIdSet* lockedIds, VtArray<int>& out)
{
    // The array is not emptied first, so ids from several maps can be gathered in one.
    for (const VaUnlockedTransform* t : map) {
        if (t->isTranslation()) unlockedSysVarIds(*t, lockedIds, out);
    }
}

void unlockedRotationSysVarIds(const VaUnlockedBodyMap& map, const VaLockedIdSet* lockedIds, VtArray<int>& out)
{
    for (const VaUnlockedTransform* t : map) {
        if (t->isRotation()) unlockedSysVarIds(*t, lockedIds, out);
    }
}

bool equalOptionalIdSets(const VaLockedIdSet* a, const VaLockedIdSet* b)
{
    const bool aNone = a == nullptr || a->ids.empty();
    const bool bNone = b == nullptr || b->ids.empty();
    // A null set equals a set without ids, whatever the latter's presence flag says.
    if (aNone || bNone) return aNone == bNone;
    return a->present == b->present && a->ids == b->ids;
}
