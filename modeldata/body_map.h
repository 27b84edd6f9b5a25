#pragma once

#include "model/unlocked_transform.h"
#include "modeldata/body_map_attribute.h"
#include "modeldata/transform_list.h"
#include "toolkit/array.h"
#include "toolkit/list.h"

#include <cstdint>
#include <istream>
#include <ostream>

// How the system variables drive one body of the graphic model: the body's id, its
// transforms in application order (owned by the map) and its attributes. Copies are deep.
class VaUnlockedBodyMap : public VaUnlockedTransformList
{
public:
    // No transforms, no attributes; bodyId -1 while a map is being read.
    explicit VaUnlockedBodyMap(int bodyId = -1) : m_bodyId(bodyId) {}
    // dofOrder: six DOF numbers; sysVarIds: indexed by DOF number - 1 (see setTransforms).
    VaUnlockedBodyMap(int bodyId, const VtList<int>& dofOrder, const VtList<int>& sysVarIds);
    // Clones of the transforms, the ids and copies of the attributes.
    VaUnlockedBodyMap(const VaUnlockedBodyMap& other);
    // Clones of the other's transforms, its body id and its attributes (not the further ids).
    VaUnlockedBodyMap& operator=(const VaUnlockedBodyMap& other);
    // Deletes the transforms, then the attributes.
    ~VaUnlockedBodyMap() override;

    // Deletes every transform (last first) and sets the further ids to 0.
    void clear();
    // clear(), then VaMakeTransform(dofOrder[i], sysVarIds[dofOrder[i] - 1]) for i = 0..5.
    void setTransforms(const VtList<int>& dofOrder, const VtList<int>& sysVarIds);

    int bodyId() const { return m_bodyId; }
    void setBodyId(int bodyId) { m_bodyId = bodyId; }
    // The three further system-variable ids (index 0..2), kept at 0 by the system.
    int furtherSysVarId(int index) const { return m_furtherSysVarIds[index]; }
    void setFurtherSysVarId(int index, int id) { m_furtherSysVarIds[index] = id; }
    VtDArray<VaBodyMapAttribute>& attributes() { return m_attributes; }
    const VtDArray<VaBodyMapAttribute>& attributes() const { return m_attributes; }

    // First transform of that DOF (simple or combination); null outside 1..6 or when none.
    VaUnlockedTransform* transformForDof(int dof) const;
    // Equal transforms position by position and equal attributes; ids are not compared.
    bool operator==(const VaUnlockedBodyMap& other) const;
    bool operator!=(const VaUnlockedBodyMap& other) const { return !(*this == other); }
    // Equal body ids and operator==.
    bool isSameBodyMap(const VaUnlockedBodyMap& other) const;
    // First attribute named so (case ignored), its 0-based position in *position when given;
    // null and -1 when none.
    const VaBodyMapAttribute* findAttribute(const char* name, int* position = nullptr) const;
    // Some attribute has a type code 1..4.
    bool hasTypedAttribute() const;
    // Replaces the map by one body-map record of a mapping file (modeldata/mapping_file.h);
    // false with a message on the default status when the record cannot be read or is
    // invalid (body id outside 0..65535, a DOF outside 1..6 or given twice, over 1999 terms).
    bool read(std::istream& in);
    // The body id, two blanks, then each transform's print form, a line end between two.
    void print(std::ostream& out) const;

private:
    int32_t m_bodyId;
    int32_t m_furtherSysVarIds[3] = {0, 0, 0};
    VtDArray<VaBodyMapAttribute> m_attributes;
};

std::ostream& operator<<(std::ostream& out, const VaUnlockedBodyMap& map);

// The body map problem analysis and the mapping merge build; deleted as a VaUnlockedBodyMap.
class VaExtBodyMap : public VaUnlockedBodyMap
{
public:
    using VaUnlockedBodyMap::VaUnlockedBodyMap;
    // A deep copy of any body map, further ids included.
    explicit VaExtBodyMap(const VaUnlockedBodyMap& other) : VaUnlockedBodyMap(other) {}
};

// For each translation (rotation) of the map in list order, its unlocked ids appended to out.
void unlockedTranslationSysVarIds(const VaUnlockedBodyMap& map, const VaLockedIdSet* lockedIds, VtArray<int>& out);
void unlockedRotationSysVarIds(const VaUnlockedBodyMap& map, const VaLockedIdSet* lockedIds, VtArray<int>& out);

// Both absent or empty: true; one of them absent or empty: false; else the same ids and
// the same presence flags.
bool equalOptionalIdSets(const VaLockedIdSet* a, const VaLockedIdSet* b);
