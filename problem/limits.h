#pragma once

#include "problem/problem_definition.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

// Bounds and guides of a problem's system variables, and the limits file that holds them
// (reader and writer in limits_file.h).

// The limits of one system variable.
struct VhSysVarLimit
{
    static constexpr int kUpperBit = 1;
    static constexpr int kLowerBit = 2;

    VhSysVarLimit() = default;
    explicit VhSysVarLimit(int sysVarId) : id(sysVarId) {}

    // The default record (for the same id only through the constructor).
    void reset() { *this = VhSysVarLimit(); }
    // Set or clear a bound's mode bit; return the previous mode.
    int setLowerActive(bool active);
    int setUpperActive(bool active);
    bool upperActive() const { return (mode & kUpperBit) != 0; }
    bool lowerActive() const { return (mode & kLowerBit) != 0; }

    // Id, mode, the active bounds' values, both weights (null flags and values), the guide.
    bool operator==(const VhSysVarLimit& other) const;

    int id = 0;  // 1-based system variable id
    int mode = 0;
    float upper = 0.0f;
    VtNullable<float> upperWeight;
    float lower = 0.0f;
    VtNullable<float> lowerWeight;
    float guide = 0.0f;
    float guideWeight = 0.0f;  // 0: no guide
};

// The limits of a problem. The readers keep the file's order; insert places a record before
// the first one whose id is not below its own, so a list built by insertion is sorted by id.
// Lookups find the first record with an id.
class VhSysVarLimitList
{
public:
    // An INCLUDE section not yet resolved.
    struct Include
    {
        VtStr fileName;
        int sysVarIdOffset = -1;  // -1: after the highest id so far
    };

    VhSysVarLimitList() = default;
    VhSysVarLimitList(const VhSysVarLimitList& other);
    VhSysVarLimitList& operator=(const VhSysVarLimitList& other);
    ~VhSysVarLimitList() { clear(); }

    // Reads a limits file (limits_file.cpp); messages on the default status.
    void readFile(const VtStr& path, bool resolveIncludes);

    VhSysVarLimit* find(int id) const;
    // Inserts a copy at its id position and returns the copy.
    VhSysVarLimit* insert(const VhSysVarLimit& limit);
    VhSysVarLimit* findOrCreate(int id);
    void setUpper(int id, float value);
    void setLower(int id, float value);
    void setUpperWeight(int id, float weight);
    void setLowerWeight(int id, float weight);
    void setGuideValue(int id, float value);
    void setGuideWeight(int id, float weight);
    // 0 when the id has no record.
    float guideValue(int id) const;
    float guideWeight(int id) const;
    // Highest id; 0 when empty.
    int maxSysVarId() const;
    // Every id becomes table[id - 1]; the table covers every id of the list.
    void renumberSysVars(const VtDArray<int>& table);
    // Deletes every record with the id / with a listed id.
    void remove(int id);
    void removeSysVars(const VtDArray<int>& ids);
    void addInclude(const VtStr& fileName, int offset);
    void clearIncludes() { includes.deleteAll(); }
    void clear();
    // The records pairwise in order, skipping those with mode 0 and guide weight 0.
    bool operator==(const VhSysVarLimitList& other) const;

    // The records in list order.
    VtDArray<const VhSysVarLimit*> recordArray() const;

    VtList<VhSysVarLimit*> records;  // owned
    VtList<Include*> includes;       // owned, in file order
};

// True when the list's highest id does not exceed the definition's; otherwise "There are
// limits for sysvar <N>, but the last sysvar in the probdef is <M>" and a line feed on status.
bool checkLimitsAgainstProblemDefinition(const VhPDD& definition, const VhSysVarLimitList& list,
                                         VtStatus& status);
