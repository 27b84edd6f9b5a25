/*
 * Holds the bounds and guides of system variables in an owned list and edits them by id. The
 * setters go through findOrCreate, which inserts a missing record at its id position, while
 * lookups scan from the front and so also work on lists in file order. Comparison ignores records
 * that have no effect, and a final check holds the highest id against the problem definition.
 */
#include "problem/limits.h"

#include <algorithm>

namespace {

// The list nodes hold a pointer to a heap cell that in turn holds the record pointer, hence the
// extra dereference.
template <typename T>
T* at(const Vt_DLListCursor& cursor)
{
    return *static_cast<T* const*>(cursor.data());
}

// Two null weights match whatever values they carry, but a null weight differs from a weight of 0.
bool sameWeight(const VtNullable<float>& a, const VtNullable<float>& b)
{
    return a.isNull == b.isNull && (a.isNull || a.value == b.value);
}

bool counts(const VhSysVarLimit& limit) { return limit.mode != 0 || limit.guideWeight != 0.0f; }

}  // namespace

// With both bounds on, the mode is 3; turning the lower one off leaves 1 and returns 3.
int VhSysVarLimit::setLowerActive(bool active)
{
    const int previous = mode;
    mode = active ? (mode | kLowerBit) : (mode & ~kLowerBit);
    return previous;
}

int VhSysVarLimit::setUpperActive(bool active)
{
    const int previous = mode;
    mode = active ? (mode | kUpperBit) : (mode & ~kUpperBit);
    return previous;
}

bool VhSysVarLimit::operator==(const VhSysVarLimit& other) const
{
    if (id != other.id || mode != other.mode) return false;
    // The value of an inactive bound is skipped, so a number left over from a bound since switched
    // off makes no difference. The weights below are compared regardless of the mode.
    if (upperActive() && upper != other.upper) return false;
    if (lowerActive() && lower != other.lower) return false;
    return sameWeight(upperWeight, other.upperWeight) && sameWeight(lowerWeight, other.lowerWeight) &&
           guide == other.guide && guideWeight == other.guideWeight;
}

VhSysVarLimitList::VhSysVarLimitList(const VhSysVarLimitList& other) { *this = other; }

VhSysVarLimitList& VhSysVarLimitList::operator=(const VhSysVarLimitList& other)
{
    // Without this test, self-assignment would clear the records before copying them.
    if (this == &other) return *this;
    clear();
    for (VtDLListReadCursor c(other.records); c.node != nullptr; c.next())
        records.append(new VhSysVarLimit(*at<VhSysVarLimit>(c)));
    for (VtDLListReadCursor c(other.includes); c.node != nullptr; c.next())
        includes.append(new Include(*at<Include>(c)));
    return *this;
}

VtDArray<const VhSysVarLimit*> VhSysVarLimitList::recordArray() const
{
    VtDArray<const VhSysVarLimit*> out;
    for (VtDLListReadCursor c(records); c.node != nullptr; c.next()) out.append(at<VhSysVarLimit>(c));
    return out;
}

VhSysVarLimit* VhSysVarLimitList::find(int id) const
{
    for (VtDLListReadCursor c(records); c.node != nullptr; c.next())
        if (at<VhSysVarLimit>(c)->id == id) return at<VhSysVarLimit>(c);
    return nullptr;
}

VhSysVarLimit* VhSysVarLimitList::insert(const VhSysVarLimit& limit)
{
    auto* copy = new VhSysVarLimit(limit);
    for (VtDLListCursor c(records); c.node != nullptr; c.next()) {
        // A new record goes in front of one with the same id, so find then returns the new one.
        // Inserting 5 into 2, 5, 7 places it between 2 and the old 5.
        if (at<VhSysVarLimit>(c)->id >= copy->id) {
            c.insertBefore(new VhSysVarLimit*(copy));
            return copy;
        }
    }
    records.append(copy);
    return copy;
}

VhSysVarLimit* VhSysVarLimitList::findOrCreate(int id)
{
    VhSysVarLimit* limit = find(id);
    return limit != nullptr ? limit : insert(VhSysVarLimit(id));
}

void VhSysVarLimitList::setUpper(int id, float value)
{
    VhSysVarLimit* limit = findOrCreate(id);
    limit->upper = value;
    limit->setUpperActive(true);
}

void VhSysVarLimitList::setLower(int id, float value)
{
    VhSysVarLimit* limit = findOrCreate(id);
    limit->lower = value;
    limit->setLowerActive(true);
}

// Setting a weight does not switch its bound on; a record created here keeps mode 0.
void VhSysVarLimitList::setUpperWeight(int id, float weight) { findOrCreate(id)->upperWeight = weight; }
void VhSysVarLimitList::setLowerWeight(int id, float weight) { findOrCreate(id)->lowerWeight = weight; }
void VhSysVarLimitList::setGuideValue(int id, float value) { findOrCreate(id)->guide = value; }
void VhSysVarLimitList::setGuideWeight(int id, float weight) { findOrCreate(id)->guideWeight = weight; }

float VhSysVarLimitList::guideValue(int id) const
{
    const VhSysVarLimit* limit = find(id);
    return limit != nullptr ? limit->guide : 0.0f;
}

float VhSysVarLimitList::guideWeight(int id) const
{
    const VhSysVarLimit* limit = find(id);
    return limit != nullptr ? limit->guideWeight : 0.0f;
}

int VhSysVarLimitList::maxSysVarId() const
{
    // The scan covers the whole list because a list read from a file need not be sorted.
    int highest = 0;
    for (const VhSysVarLimit* limit : recordArray()) highest = std::max(highest, limit->id);
    return highest;
}

void VhSysVarLimitList::renumberSysVars(const VtDArray<int>& table)
{
    for (VtDLListReadCursor c(records); c.node != nullptr; c.next()) {
        VhSysVarLimit* limit = at<VhSysVarLimit>(c);
        // With the table {3, 1, 2}, id 1 becomes 3 and id 2 becomes 1. The records stay where they
        // are, so the list may no longer be in id order.
        limit->id = table[limit->id - 1];
    }
}

void VhSysVarLimitList::remove(int id)
{
    const VtDArray<int> ids(1, id);
    removeSysVars(ids);
}

void VhSysVarLimitList::removeSysVars(const VtDArray<int>& ids)
{
    for (VtDLListCursor c(records); c.node != nullptr; c.next()) {
        VhSysVarLimit* limit = at<VhSysVarLimit>(c);
        if (std::find(ids.begin(), ids.end(), limit->id) == ids.end()) continue;
        // Removal gives back the heap cell, which is freed separately from the record it pointed
        // to. The record pointer was fetched beforehand for that reason.
        delete static_cast<VhSysVarLimit**>(c.remove());
        delete limit;
    }
}

void VhSysVarLimitList::addInclude(const VtStr& fileName, int offset)
{
    includes.append(new Include{fileName, offset});
}

void VhSysVarLimitList::clear()
{
    records.deleteAll();
    includes.deleteAll();
}

bool VhSysVarLimitList::operator==(const VhSysVarLimitList& other) const
{
    // Filtering both sides first keeps an ineffective record on one side from shifting the pairs.
    // The includes take no part in the comparison.
    VtDArray<const VhSysVarLimit*> mine;
    VtDArray<const VhSysVarLimit*> theirs;
    for (const VhSysVarLimit* limit : recordArray())
        if (counts(*limit)) mine.append(limit);
    for (const VhSysVarLimit* limit : other.recordArray())
        if (counts(*limit)) theirs.append(limit);
    if (mine.count() != theirs.count()) return false;
    for (int i = 0; i < mine.count(); ++i)
        if (!(*mine[i] == *theirs[i])) return false;
    return true;
}

bool checkLimitsAgainstProblemDefinition(const VhPDD& definition, const VhSysVarLimitList& list,
                                         VtStatus& status)
{
    const int highest = list.maxSysVarId();
    if (highest <= definition.maxSysVarId()) return true;
    status.errorf("There are limits for sysvar %d, but the last sysvar in the probdef is %d\n", highest,
                  definition.maxSysVarId());
    return false;
}
