#pragma once

#include "math/coord_system.h"
#include "motion/frame.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

#include <cstdint>
#include <ostream>
#include <set>

// Unlocked transforms: one elementary degree of freedom of a body relative to its parent, a
// translation along or a rotation about one axis of the body's own frame, driven by one
// system variable or by a linear combination of several. The value vector is the values of
// one frame (VaFrame::values()): system variable i (1-based) is element i - 1.
//
// Kinds: 0 translation ("T"), 1 combination translation ("CT"), 2 rotation ("R"),
// 3 combination rotation ("CR"). DOF numbers 1..6 are tx, ty, tz, rx, ry, rz; the six-DOF
// index puts rotations first (rx 0, ry 1, rz 2, tx 3, ty 4, tz 5). A simple transform with
// system-variable id 0 is locked: the DOF exists but nothing drives it.

// Transform axis: 0 X, 1 Y, 2 Z.
enum VtAxis : int32_t { VtXAxis = 0, VtYAxis = 1, VtZAxis = 2 };

// "XAxis" for 0, "YAxis" for 1, "ZAxis" for every other value.
std::ostream& operator<<(std::ostream& out, VtAxis axis);

enum VaTransformKind : int32_t {
    kVaTranslation = 0,
    kVaCombTranslation = 1,
    kVaRotation = 2,
    kVaCombRotation = 3,
};

class VaSysVarComb;

class VaUnlockedTransform
{
public:
    VaUnlockedTransform(int kind, int axis) : m_kind(kind), m_axis(axis) {}
    virtual ~VaUnlockedTransform() = default;

    // Forwards to a hook kept per class; nothing sets one, so it does nothing.
    virtual void classHook(void* argument);
    // Moves cs along or about the transform's axis, in cs's own frame, by value(values).
    virtual void apply(const VtArray<VaVar>& values, VtCoordSystem& cs) const = 0;
    virtual float value(const VtArray<VaVar>& values) const = 0;
    // Changes the driving variables so that value gives wanted (see the classes).
    virtual void setValue(VtArray<VaVar>& values, float wanted) const = 0;
    virtual void print(std::ostream& out) const = 0;
    // Same kind and axis here; the classes compare their drivers too.
    virtual bool equals(const VaUnlockedTransform& other) const;

    int kind() const { return m_kind; }
    int axis() const { return m_axis; }
    bool isCombination() const { return m_kind == kVaCombTranslation || m_kind == kVaCombRotation; }
    bool isSimple() const { return m_kind == kVaTranslation || m_kind == kVaRotation; }
    bool isTranslation() const { return m_kind == kVaTranslation || m_kind == kVaCombTranslation; }
    bool isRotation() const { return m_kind == kVaRotation || m_kind == kVaCombRotation; }
    // A simple transform with an id other than 0, or any combination.
    bool isDriven() const;

    // 1..6: axis + 1 for a translation, axis + 4 for a rotation (an axis outside 0..2 counts as X).
    int dofNumber() const;
    // 0..5, rotations first; an axis outside 0..2 gives 3.
    int sixDofIndex() const;
    VtStr kindName(bool shortForm) const;
    // "X", "Y", "Z" (empty for another axis), followed by "Axis" unless shortForm.
    VtStr axisName(bool shortForm) const;
    // The id of a simple transform (0 for a combination).
    int sysVarId() const;
    // Sets the id of a simple transform; no effect on a combination.
    void setSysVarId(int id);
    // The combination part; null for a simple transform.
    VaSysVarComb* sysVarComb();
    const VaSysVarComb* sysVarComb() const;
    // Simple: {id} when id > 0, else empty; combination: its ids in term order (repeats kept).
    VtDArray<int> sysVarIds() const;
    // The same ids appended to out.
    void sysVarIds(VtArray<int>& out) const;
    // The same ids into caller storage: at most capacity written; returns how many there are.
    int sysVarIds(int* out, int capacity) const;
    // False for a locked simple transform; else whether id is among sysVarIds().
    bool usesSysVar(int id) const;
    // A new transform of the same class with the same axis and driver; null for another kind.
    VaUnlockedTransform* clone() const;

protected:
    VaUnlockedTransform(const VaUnlockedTransform&) = default;
    VaUnlockedTransform& operator=(const VaUnlockedTransform&) = default;

private:
    int32_t m_kind;
    int32_t m_axis;
};

// constant + sum of coefficients[i] * value of sysVarIds[i] (ids 1-based). Terms whose id is
// above the number of values contribute nothing and are not moved by setValue.
class VaSysVarComb
{
public:
    VaSysVarComb() = default;
    VaSysVarComb(const VtArray<float>& coefficients, const VtArray<int>& sysVarIds, float constant);

    float value(const VtArray<VaVar>& values) const;
    // Least-squares change of the driving variables that gives the combination wanted;
    // nothing when no term's id lies within the values.
    void setValue(VtArray<VaVar>& values, float wanted) const;
    // Ids, then coefficients, one per line with two blanks; no line end after the last.
    void print(std::ostream& out) const;
    bool operator==(const VaSysVarComb& other) const;
    bool operator!=(const VaSysVarComb& other) const { return !(*this == other); }

    int termCount() const { return m_coefficients.count(); }
    float constant() const { return m_constant; }
    const VtDArray<float>& coefficients() const { return m_coefficients; }
    const VtDArray<int>& sysVarIds() const { return m_sysVarIds; }
    VtDArray<int>& sysVarIds() { return m_sysVarIds; }

    // Removes the term at the 0-based position (0..termCount() - 1); the others keep their order.
    void removeTerm(int position);
    // Keeps the terms whose positions are not listed.
    void removeTerms(const VtArray<int>& positions);

private:
    float m_constant = 0.0f;
    VtDArray<float> m_coefficients;
    VtDArray<int> m_sysVarIds;
};

// Translation (kind 0) or rotation (kind 2) driven by one system variable.
class VaSimpleTransform : public VaUnlockedTransform
{
public:
    // Nothing when the id is 0; else the axis move by value(values).
    void apply(const VtArray<VaVar>& values, VtCoordSystem& cs) const override;
    // The variable's value; 0 when the id is outside 1..number of values.
    float value(const VtArray<VaVar>& values) const override;
    // Writes the variable; nothing when the id is outside 1..number of values.
    void setValue(VtArray<VaVar>& values, float wanted) const override;
    bool equals(const VaUnlockedTransform& other) const override;

    int id() const { return m_sysVarId; }
    void setId(int id) { m_sysVarId = id; }

protected:
    VaSimpleTransform(int kind, int axis, int sysVarId) : VaUnlockedTransform(kind, axis), m_sysVarId(sysVarId) {}
    VaSimpleTransform(const VaSimpleTransform&) = default;

private:
    int32_t m_sysVarId;
};

class VaTranslation : public VaSimpleTransform
{
public:
    // Locked when sysVarId is 0.
    explicit VaTranslation(int axis, int sysVarId = 0) : VaSimpleTransform(kVaTranslation, axis, sysVarId) {}
    VaTranslation(const VaTranslation&) = default;
    // "Translation  ", the axis, "  ", the id; no line end.
    void print(std::ostream& out) const override;
};

class VaRotation : public VaSimpleTransform
{
public:
    explicit VaRotation(int axis, int sysVarId = 0) : VaSimpleTransform(kVaRotation, axis, sysVarId) {}
    VaRotation(const VaRotation&) = default;
    // "Rotation  ", the axis, "  ", the id; no line end.
    void print(std::ostream& out) const override;
};

// Combination translation (kind 1) or rotation (kind 3).
class VaCombTransform : public VaUnlockedTransform, public VaSysVarComb
{
public:
    // Always moves by value(values).
    void apply(const VtArray<VaVar>& values, VtCoordSystem& cs) const override;
    float value(const VtArray<VaVar>& values) const override { return VaSysVarComb::value(values); }
    void setValue(VtArray<VaVar>& values, float wanted) const override { VaSysVarComb::setValue(values, wanted); }
    bool equals(const VaUnlockedTransform& other) const override;
    // The transform's ids (the combination's own arrays through sysVarComb()).
    using VaUnlockedTransform::sysVarIds;

protected:
    VaCombTransform(int kind, int axis, const VtArray<float>& coefficients, const VtArray<int>& sysVarIds,
                    float constant)
        : VaUnlockedTransform(kind, axis), VaSysVarComb(coefficients, sysVarIds, constant) {}
    VaCombTransform(const VaCombTransform&) = default;
};

class VaCombTranslation : public VaCombTransform
{
public:
    VaCombTranslation(int axis, const VtArray<float>& coefficients, const VtArray<int>& sysVarIds, float constant)
        : VaCombTransform(kVaCombTranslation, axis, coefficients, sysVarIds, constant) {}
    VaCombTranslation(const VaCombTranslation&) = default;
    // "CombTranslation  ", the axis, "  ", a line end, then the combination.
    void print(std::ostream& out) const override;
};

class VaCombRotation : public VaCombTransform
{
public:
    VaCombRotation(int axis, const VtArray<float>& coefficients, const VtArray<int>& sysVarIds, float constant)
        : VaCombTransform(kVaCombRotation, axis, coefficients, sysVarIds, constant) {}
    VaCombRotation(const VaCombRotation&) = default;
    // "CombRotation  ", the axis, "  ", a line end, then the combination.
    void print(std::ostream& out) const override;
};

// "Translation", "Combination Translation", "Rotation", "Combination Rotation" (or "T", "CT",
// "R", "CR") for kinds 0..3; empty for another kind.
VtStr VaTransformKindName(int kind, bool shortForm);
// "tx" .. "rz" for 1..6; empty otherwise.
VtStr VaDofName(int dof);
// Inverse of VaDofName, case ignored; -1 for any other text.
int VaDofFromName(const char* text);

// An optional set of locked system-variable ids, kept beside a body map by the motion code.
// A null pointer (absent) or a set whose presence flag is off locks nothing.
struct VaLockedIdSet
{
    bool present = false;
    std::set<int> ids;

    bool locks(int id) const { return present && ids.count(id) != 0; }
};

// sysVarIds() of the transform without the locked ids, order kept.
VtDArray<int> unlockedSysVarIds(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds);
// The same appended to out.
void unlockedSysVarIds(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds, VtArray<int>& out);
// For a simple transform with an unlocked id of 1 or more: out = id, true. False otherwise.
bool unlockedSysVarId(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds, int& out);
// The kind's name; a simple transform whose id is locked is named as the combination kind.
VtStr unlockedKindName(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds, bool shortForm);
