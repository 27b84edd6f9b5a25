#pragma once

#include "math/coord_system.h"
#include "math/quaternion.h"
#include "model/unlocked_transform.h"
#include "motion/frame.h"
#include "toolkit/array.h"
#include "toolkit/list.h"

// The transforms of one body in application order, as pointers. The list frees only its
// pointer block; a copy clones every transform (VaUnlockedBodyMap owns and deletes them).
// DOF numbers 1..6 are tx, ty, tz, rx, ry, rz; six-DOF indices put rotations first.
class VaUnlockedTransformList : public VtDArray<VaUnlockedTransform*>
{
public:
    VaUnlockedTransformList() = default;
    // Clones of the other's transforms.
    VaUnlockedTransformList(const VaUnlockedTransformList& other);
    VaUnlockedTransformList& operator=(const VaUnlockedTransformList&) = delete;

    // out = identity, then every transform applied in list order with the frame's values.
    void apply(const VtArray<VaVar>& values, VtCoordSystem& out) const;
    // The rotation part of apply as a quaternion.
    void orientation(VtQuaternion& out, const VtArray<VaVar>& values) const;

    // --- Forms on a list reference: a bare list, or a wrapper whose member `list` points at one ---
    // result = identity, then every transform in list order with the values.
    static void apply(VtCoordSystem& result, const VtArray<VaVar>& values, const VaUnlockedTransformList& list);
    // Identical to the three-argument apply.
    static void applyFromIdentity(VtCoordSystem& result, const VtArray<VaVar>& values,
                                  const VaUnlockedTransformList& list);
    // Every transform applied to result as it is, without resetting it first.
    static void applyTo(VtCoordSystem& result, const VtArray<VaVar>& values, const VaUnlockedTransformList& list);
    template <typename Wrapper>
        requires requires(const Wrapper& w) { static_cast<const VaUnlockedTransformList&>(*w.list); }
    static void apply(VtCoordSystem& result, const VtArray<VaVar>& values, const Wrapper& wrapper)
    {
        apply(result, values, *wrapper.list);
    }
    template <typename Wrapper>
        requires requires(const Wrapper& w) { static_cast<const VaUnlockedTransformList&>(*w.list); }
    static void applyFromIdentity(VtCoordSystem& result, const VtArray<VaVar>& values, const Wrapper& wrapper)
    {
        apply(result, values, *wrapper.list);
    }
    template <typename Wrapper>
        requires requires(const Wrapper& w) { static_cast<const VaUnlockedTransformList&>(*w.list); }
    static void applyTo(VtCoordSystem& result, const VtArray<VaVar>& values, const Wrapper& wrapper)
    {
        applyTo(result, values, *wrapper.list);
    }

    // --- Building ---
    // Appends VaMakeTransform(dof, sysVarId); nothing for a DOF outside 1..6.
    void addTransform(int dof, int sysVarId);
    // Appends VaMakeCombTransform(...); nothing for a DOF outside 1..6.
    void addCombTransform(int dof, const VtArray<int>& sysVarIds, const VtArray<float>& coefficients, float constant);
    void appendClone(const VaUnlockedTransform& transform);
    // Inserts transform (the list takes it) after the first transform of that six-DOF index;
    // false, list unchanged and transform still the caller's, when there is none.
    bool insertAfter(int sixDofIndex, VaUnlockedTransform* transform);
    // A new transform at the 0-based position when it lies inside the list, else appended.
    void insertTransformAt(int position, int dof, int sysVarId);
    void insertCombTransformAt(int position, int dof, const VtArray<int>& sysVarIds,
                               const VtArray<float>& coefficients, float constant);
    // A clone of transform replaces (and deletes) the one at the position; nothing outside.
    void replaceAt(int position, const VaUnlockedTransform& transform);
    // Driven transforms in their order, one locked transform per undriven DOF at its fixed
    // place (tx, ty, tz in front, then rz, ry, rx); a missing DOF gets a new locked transform.
    void completeSixDof();
    // Appends a locked transform for every DOF the list lacks, then completeSixDof().
    void ensureSixDof();
    // Renumbers ids 1..table size through table (id i becomes table[i - 1]); others stay.
    // A transform of an unknown kind aborts the process.
    void remapSysVarIds(const VtArray<int>& table);

    // --- Queries (list order, first match wins; none allocates) ---
    VaUnlockedTransform* findBySixDofIndex(int index) const;
    VaUnlockedTransform* findTransform(int kind, int axis) const;
    // First simple transform (kind 0 or 2) of that axis; null when none.
    VaUnlockedTransform* translationX() const { return findTransform(kVaTranslation, 0); }
    VaUnlockedTransform* translationY() const { return findTransform(kVaTranslation, 1); }
    VaUnlockedTransform* translationZ() const { return findTransform(kVaTranslation, 2); }
    VaUnlockedTransform* rotationX() const { return findTransform(kVaRotation, 0); }
    VaUnlockedTransform* rotationY() const { return findTransform(kVaRotation, 1); }
    VaUnlockedTransform* rotationZ() const { return findTransform(kVaRotation, 2); }
    // That transform's id; the list must hold it.
    int translationXSysVarId() const { return translationX()->sysVarId(); }
    int translationYSysVarId() const { return translationY()->sysVarId(); }
    int translationZSysVarId() const { return translationZ()->sysVarId(); }
    int rotationXSysVarId() const { return rotationX()->sysVarId(); }
    int rotationYSysVarId() const { return rotationY()->sysVarId(); }
    int rotationZSysVarId() const { return rotationZ()->sysVarId(); }
    // A driven transform (simple or combination) of that axis and type exists.
    bool hasTranslationX() const { return hasDriven(false, 0); }
    bool hasTranslationY() const { return hasDriven(false, 1); }
    bool hasTranslationZ() const { return hasDriven(false, 2); }
    bool hasRotationX() const { return hasDriven(true, 0); }
    bool hasRotationY() const { return hasDriven(true, 1); }
    bool hasRotationZ() const { return hasDriven(true, 2); }
    bool hasTranslation() const;
    bool hasRotation() const;
    // DOF number of the i-th transform (0-based); -1 outside the list.
    int dofNumberAt(int i) const;
    // out emptied, then dofNumberAt(0..5).
    void dofOrder(VtList<int>& out) const;
    // Axis numbers 1..3 of the rotations (kinds 2, 3) in list order: at most three written
    // (out is the callers' int[3]); the count of rotations written is returned.
    int rotationOrder(int* out) const { return rotationOrder(out, 3); }
    // The same with room for capacity entries.
    int rotationOrder(int* out, int capacity) const;
    // Into an int array, sized to the number of rotations.
    void rotationOrder(VtArray<int>& out) const;
    // Axis numbers of the rotation DOFs among dofNumberAt(0..5), at most three; the count.
    int dofRotationOrder(int* out) const;
    // For exactly three rotations: out emptied, then the axis number of each of them whose
    // axis has a driven rotation. Otherwise out is only emptied.
    void drivenRotationOrder(VtArray<int>& out) const;
    // Append every transform's ids (repeats kept); the translation and rotation forms take
    // only kinds 0, 1 or 2, 3.
    void sysVarIds(VtArray<int>& out) const;
    // Every transform's ids into caller storage: at most capacity written; returns how many.
    int sysVarIds(int* out, int capacity) const;
    void translationSysVarIds(VtArray<int>& out) const;
    void rotationSysVarIds(VtArray<int>& out) const;
    bool usesSysVar(int id) const;
    // Appends each transform using the id.
    void transformsUsingSysVar(VtList<VaUnlockedTransform*>& out, int id) const;

private:
    bool hasDriven(bool rotation, int axis) const;
};

// --- DOF factories ---
// DOF 1, 4 give axis 0; 2, 5 axis 1; 3, 6 axis 2; kind code 1 (translation) for 1..3 and 2
// (rotation) for 4..6. Nothing written for other numbers.
void VaDofAxisAndKind(int dof, int& axis, int& kindCode);
// New VaTranslation (DOF 1..3) or VaRotation (4..6); null for other numbers.
VaUnlockedTransform* VaMakeTransform(int dof, int sysVarId);
// New VaCombTranslation or VaCombRotation; null for other numbers. Ids come first here.
VaUnlockedTransform* VaMakeCombTransform(int dof, const VtArray<int>& sysVarIds, const VtArray<float>& coefficients,
                                         float constant);
