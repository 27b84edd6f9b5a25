/*
 * Implements the elementary joint motions of a body, from their drivers to the coordinate system
 * they move. Applying a transform first computes its value from the frame's values, either one
 * variable or a weighted sum, and then shifts or turns the coordinate system along its own axis.
 * Setting a value runs the other way and writes back into the frame's values. The base class picks
 * the simple or the combination part by the stored kind, using static casts, so kind and class
 * must agree. The free functions at the end give the same ids and names with locked variables
 * taken into account.
 */
#include "model/unlocked_transform.h"

#include <cmath>
#include <strings.h>

namespace {

// Moves cs by v along or about axis (0..2) in its own frame: rows 0-2 are its axes, row 3
// its origin.
void moveAlongAxis(VtCoordSystem& cs, bool rotation, int axis, float v)
{
    // An axis outside 0..2 leaves cs unchanged; it would otherwise index a row that is not an
    // axis.
    if (axis < 0 || axis > 2) return;
    if (!rotation) {
        for (int k = 0; k < 3; ++k) cs(3, k) += v * cs(axis, k);
        return;
    }
    // b and c are the other two axes in cyclic order. For axis 2 they are 0 and 1, so a quarter
    // turn (v in radians) makes the new X the old Y and the new Y the old X negated. The turning
    // axis and the origin stay put.
    const int b = (axis + 1) % 3;
    const int c = (axis + 2) % 3;
    const float co = std::cos(v);
    const float si = std::sin(v);
    for (int k = 0; k < 3; ++k) {
        // Both old values are saved because the first assignment overwrites one that the second
        // still needs.
        const float rowB = cs(b, k);
        const float rowC = cs(c, k);
        cs(b, k) = co * rowB + si * rowC;
        cs(c, k) = co * rowC - si * rowB;
    }
}

} // namespace

std::ostream& operator<<(std::ostream& out, VtAxis axis)
{
    switch (static_cast<int>(axis)) {
    case 0: return out << "XAxis";
    case 1: return out << "YAxis";
    default: return out << "ZAxis";
    }
}

// --- VaUnlockedTransform ---

void VaUnlockedTransform::classHook(void*) {}

bool VaUnlockedTransform::equals(const VaUnlockedTransform& other) const
{
    return m_kind == other.m_kind && m_axis == other.m_axis;
}

// The id is compared with 0 only, so a simple transform whose id is above the number of values
// still counts as driven, although its value is 0.
bool VaUnlockedTransform::isDriven() const
{
    if (isCombination()) return true;
    return isSimple() && sysVarId() != 0;
}

int VaUnlockedTransform::dofNumber() const
{
    const int axis = (m_axis >= 0 && m_axis <= 2) ? m_axis : 0;
    return isRotation() ? axis + 4 : axis + 1;
}

// A rotation about Y gives 1 here and 5 from dofNumber; a translation along Z gives 5 here and 3
// there. The two numberings must not be mixed.
int VaUnlockedTransform::sixDofIndex() const
{
    if (m_axis < 0 || m_axis > 2) return 3;
    return isRotation() ? m_axis : m_axis + 3;
}

VtStr VaUnlockedTransform::kindName(bool shortForm) const { return VaTransformKindName(m_kind, shortForm); }

VtStr VaUnlockedTransform::axisName(bool shortForm) const
{
    static const char* const kLong[] = {"XAxis", "YAxis", "ZAxis"};
    static const char* const kShort[] = {"X", "Y", "Z"};
    if (m_axis < 0 || m_axis > 2) return shortForm ? VtStr("") : VtStr("Axis");
    return VtStr(shortForm ? kShort[m_axis] : kLong[m_axis]);
}

int VaUnlockedTransform::sysVarId() const
{
    return isSimple() ? static_cast<const VaSimpleTransform*>(this)->id() : 0;
}

void VaUnlockedTransform::setSysVarId(int id)
{
    if (isSimple()) static_cast<VaSimpleTransform*>(this)->setId(id);
}

VaSysVarComb* VaUnlockedTransform::sysVarComb()
{
    // The cast goes down to VaCombTransform first, and the return then converts to its second
    // base, which adjusts the pointer. A direct cast between the two bases would not compile.
    return isCombination() ? static_cast<VaCombTransform*>(this) : nullptr;
}

const VaSysVarComb* VaUnlockedTransform::sysVarComb() const
{
    return isCombination() ? static_cast<const VaCombTransform*>(this) : nullptr;
}

VtDArray<int> VaUnlockedTransform::sysVarIds() const
{
    VtDArray<int> ids;
    sysVarIds(ids);
    return ids;
}

void VaUnlockedTransform::sysVarIds(VtArray<int>& out) const
{
    if (isSimple()) {
        if (sysVarId() > 0) out.append(sysVarId());
    } else if (const VaSysVarComb* comb = sysVarComb()) {
        for (int id : comb->sysVarIds()) out.append(id);
    }
}

int VaUnlockedTransform::sysVarIds(int* out, int capacity) const
{
    int n = 0;
    // Counting goes on after the storage is full, so a caller can detect truncation or ask for the
    // size with capacity 0. Ids 4, 7, 7 with capacity 2 store 4 and 7 and return 3.
    const auto put = [&](int id) {
        if (n < capacity) out[n] = id;
        ++n;
    };
    if (isSimple()) {
        if (sysVarId() > 0) put(sysVarId());
    } else if (const VaSysVarComb* comb = sysVarComb()) {
        for (int id : comb->sysVarIds()) put(id);
    }
    return n;
}

bool VaUnlockedTransform::usesSysVar(int id) const
{
    // The test against 0 keeps a locked transform from matching a query for id 0.
    if (isSimple()) return sysVarId() != 0 && sysVarId() == id;
    if (const VaSysVarComb* comb = sysVarComb()) {
        for (int own : comb->sysVarIds()) {
            if (own == id) return true;
        }
    }
    return false;
}

// The caller owns the result. A new kind needs its own case here, or cloning it returns null.
VaUnlockedTransform* VaUnlockedTransform::clone() const
{
    switch (m_kind) {
    case kVaTranslation: return new VaTranslation(*static_cast<const VaTranslation*>(this));
    case kVaRotation: return new VaRotation(*static_cast<const VaRotation*>(this));
    case kVaCombTranslation: return new VaCombTranslation(*static_cast<const VaCombTranslation*>(this));
    case kVaCombRotation: return new VaCombRotation(*static_cast<const VaCombRotation*>(this));
    default: return nullptr;
    }
}

// --- Simple transforms ---

void VaSimpleTransform::apply(const VtArray<VaVar>& values, VtCoordSystem& cs) const
{
    if (m_sysVarId == 0) return;
    moveAlongAxis(cs, isRotation(), axis(), value(values));
}

float VaSimpleTransform::value(const VtArray<VaVar>& values) const
{
    if (m_sysVarId < 1 || m_sysVarId > values.count()) return 0.0f;
    return values[m_sysVarId - 1].value;
}

void VaSimpleTransform::setValue(VtArray<VaVar>& values, float wanted) const
{
    if (m_sysVarId < 1 || m_sysVarId > values.count()) return;
    values[m_sysVarId - 1].value = wanted;
}

bool VaSimpleTransform::equals(const VaUnlockedTransform& other) const
{
    // The base comparison comes first: once the kinds match, other is simple too, and its
    // sysVarId() is a real id rather than the 0 a combination reports.
    return VaUnlockedTransform::equals(other) && other.sysVarId() == m_sysVarId;
}

void VaTranslation::print(std::ostream& out) const
{
    out << "Translation  " << static_cast<VtAxis>(axis()) << "  " << id();
}

void VaRotation::print(std::ostream& out) const
{
    out << "Rotation  " << static_cast<VtAxis>(axis()) << "  " << id();
}

// --- Combinations ---

VaSysVarComb::VaSysVarComb(const VtArray<float>& coefficients, const VtArray<int>& sysVarIds, float constant)
    : m_constant(constant), m_coefficients(coefficients), m_sysVarIds(sysVarIds)
{
}

// With constant 1, coefficients 2 and 0.5, ids 1 and 3 and values 3, 9, 4, the result is 1 + 6 + 2
// = 9.
float VaSysVarComb::value(const VtArray<VaVar>& values) const
{
    const int n = values.count();
    float sum = m_constant;
    for (int i = 0; i < m_coefficients.count(); ++i) {
        const int id = m_sysVarIds[i];
        if (id >= 1 && id <= n) sum += values[id - 1].value * m_coefficients[i];
    }
    return sum;
}

void VaSysVarComb::setValue(VtArray<VaVar>& values, float wanted) const
{
    const int n = values.count();
    // Taken before the loop that writes, so that each variable moves by a share of the same
    // difference.
    const float current = value(values);
    const int terms = m_coefficients.count();
    if (terms == 0) return;
    float s = 0.0f;
    for (int i = 0; i < terms; ++i) {
        // Only terms that can be moved count here; the others would take a share of the change
        // that is never applied.
        if (m_sysVarIds[i] >= 1 && m_sysVarIds[i] <= n) s += m_coefficients[i] * m_coefficients[i];
    }
    // Stops a division by zero when no id is in range or the usable coefficients are all zero.
    // Written negated, it also stops on NaN.
    if (!(s > 0.0f)) return;
    for (int i = 0; i < terms; ++i) {
        const int id = m_sysVarIds[i];
        if (id < 1 || id > n) continue;
        values[id - 1].value = ((wanted - m_constant) - (current - m_constant)) * m_coefficients[i] / s +
                               values[id - 1].value;
    }
}

void VaSysVarComb::print(std::ostream& out) const
{
    const int terms = m_coefficients.count();
    out << "  System Variables:" << std::endl;
    for (int i = 0; i < terms; ++i) out << "  " << m_sysVarIds[i] << std::endl;
    out << "  Coefficients:" << std::endl;
    for (int i = 0; i < terms; ++i) {
        out << "  " << static_cast<double>(m_coefficients[i]);
        if (i + 1 < terms) out << std::endl;
    }
}

// Comparison is exact and depends on term order: the same terms listed in another order are
// unequal, even though they give the same sum.
bool VaSysVarComb::operator==(const VaSysVarComb& other) const
{
    if (!(m_constant == other.m_constant)) return false;
    if (m_coefficients.count() != other.m_coefficients.count()) return false;
    for (int i = 0; i < m_coefficients.count(); ++i) {
        if (!(m_coefficients[i] == other.m_coefficients[i])) return false;
    }
    if (m_sysVarIds.count() != other.m_sysVarIds.count()) return false;
    for (int i = 0; i < m_sysVarIds.count(); ++i) {
        if (m_sysVarIds[i] != other.m_sysVarIds[i]) return false;
    }
    return true;
}

void VaSysVarComb::removeTerm(int position)
{
    VtDArray<int> positions;
    positions.append(position);
    removeTerms(positions);
}

// Positions refer to the list before removal, so positions 0 and 2 of ids 5, 6, 7 leave 6.
// Repeated or out-of-range positions do no harm. Both arrays are rebuilt together because
// coefficient i belongs to id i.
void VaSysVarComb::removeTerms(const VtArray<int>& positions)
{
    VtDArray<float> coefficients;
    VtDArray<int> ids;
    for (int i = 0; i < m_coefficients.count(); ++i) {
        bool listed = false;
        for (int p : positions) listed = listed || p == i;
        if (listed) continue;
        coefficients.append(m_coefficients[i]);
        ids.append(m_sysVarIds[i]);
    }
    m_coefficients = std::move(coefficients);
    m_sysVarIds = std::move(ids);
}

void VaCombTransform::apply(const VtArray<VaVar>& values, VtCoordSystem& cs) const
{
    moveAlongAxis(cs, isRotation(), axis(), value(values));
}

bool VaCombTransform::equals(const VaUnlockedTransform& other) const
{
    if (!VaUnlockedTransform::equals(other)) return false;
    const VaSysVarComb* comb = other.sysVarComb();
    return comb != nullptr && static_cast<const VaSysVarComb&>(*this) == *comb;
}

void VaCombTranslation::print(std::ostream& out) const
{
    out << "CombTranslation  " << static_cast<VtAxis>(axis()) << "  " << std::endl;
    // The qualified name selects the combination's print; a plain print(out) would call this
    // override again.
    VaSysVarComb::print(out);
}

void VaCombRotation::print(std::ostream& out) const
{
    out << "CombRotation  " << static_cast<VtAxis>(axis()) << "  " << std::endl;
    VaSysVarComb::print(out);
}

// --- Names ---

VtStr VaTransformKindName(int kind, bool shortForm)
{
    static const char* const kLong[] = {"Translation", "Combination Translation", "Rotation", "Combination Rotation"};
    static const char* const kShort[] = {"T", "CT", "R", "CR"};
    if (kind < 0 || kind > 3) return VtStr("");
    return VtStr(shortForm ? kShort[kind] : kLong[kind]);
}

namespace {
const char* const kDofNames[] = {"tx", "ty", "tz", "rx", "ry", "rz"};
}

VtStr VaDofName(int dof)
{
    if (dof < 1 || dof > 6) return VtStr("");
    return VtStr(kDofNames[dof - 1]);
}

int VaDofFromName(const char* text)
{
    if (text == nullptr) return -1;
    for (int d = 0; d < 6; ++d) {
        // Case is ignored, so "RY" gives 5.
        if (strcasecmp(text, kDofNames[d]) == 0) return d + 1;
    }
    return -1;
}

// --- Seen through a locked set ---

void unlockedSysVarIds(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds, VtArray<int>& out)
{
    if (transform.isSimple()) {
        const int id = transform.sysVarId();
        // A null set locks nothing, so it is tested before it is used.
        if (id > 0 && !(lockedIds && lockedIds->locks(id))) out.append(id);
        return;
    }
    if (const VaSysVarComb* comb = transform.sysVarComb()) {
        for (int id : comb->sysVarIds()) {
            if (!(lockedIds && lockedIds->locks(id))) out.append(id);
        }
    }
}

VtDArray<int> unlockedSysVarIds(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds)
{
    VtDArray<int> ids;
    unlockedSysVarIds(transform, lockedIds, ids);
    return ids;
}

// out is written only when the result is true; otherwise the caller's value stays.
bool unlockedSysVarId(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds, int& out)
{
    if (!transform.isSimple()) return false;
    const int id = transform.sysVarId();
    if (id < 1 || (lockedIds && lockedIds->locks(id))) return false;
    out = id;
    return true;
}

VtStr unlockedKindName(const VaUnlockedTransform& transform, const VaLockedIdSet* lockedIds, bool shortForm)
{
    int kind = transform.kind();
    const int id = transform.sysVarId();
    // Adding 1 relies on each combination kind directly following its simple kind: a locked
    // translation goes from 0 to 1 and reads "CT", a locked rotation from 2 to 3 and reads "CR".
    if (transform.isSimple() && id >= 1 && lockedIds && lockedIds->locks(id)) kind += 1;
    return VaTransformKindName(kind, shortForm);
}
