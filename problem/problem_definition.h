#pragma once

#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

// A problem definition: one tracked subject for the pose solver. Its system variables are
// the degrees of freedom the solver adjusts; its bodies form a hierarchy under the world body
// "ReferenceSystemZero", each body's six degrees of freedom driven by system variables; its
// markers, of five kinds, sit on bodies named by their body names. The file form is in
// problem_definition_file.h, include merging in problem_definition_includes.h.
//
// Ids are 1-based: system variables 1..n in array order, markers 1, 2, ... across the kinds in
// the order real, global-direction, fix, double, artificial (a pair takes two ids). The
// checks (VhPDD::validate) enforce this; the edits do not.

// The name of the world body every hierarchy hangs from.
extern const char* const kReferenceSystemZero;

// One system variable.
struct VhPDDSysVar
{
    int id = 0;
    VtStr name;  // the file's description
};

// How one degree of freedom of a body is driven: variable > 0 is that system variable;
// 0 locked; -1 the constant; -(n + 1) the constant plus the n terms' coefficient times value.
template <typename T>
struct VhBasicVarMapping
{
    struct Term
    {
        int sysVarId = 0;
        T coefficient = 0;
    };

    int variable = 0;
    T constant = 0;
    VtDArray<Term> terms;  // in insertion order

    // Removes the terms whose system variable is listed; variable becomes -(terms left + 1).
    void removeTerms(const VtDArray<int>& ids);
    // Same variable; for a negative one also the same constant; pairwise equal terms.
    bool operator==(const VhBasicVarMapping& other) const;
    bool operator!=(const VhBasicVarMapping& other) const { return !(*this == other); }
};

// One body of the hierarchy.
struct VhPDDBodyMap
{
    // Type bit: a fore-arm body with an axial rotation driving variable.
    static constexpr int kTypeOneBit = 1;
    // Type bit: a stretch body with an axial stretch driving variable.
    static constexpr int kTypeTwoBit = 2;

    VhPDDBodyMap();

    VtStr name;
    VtStr parentName;
    int graphicsNumber = -1;  // the graphic-model body this body drives (the file's body id)
    int type = 0;
    VtArray<int> transformationOrder;           // 6 entries of 1..6 (1-3 translations, 4-6 rotations)
    VtArray<VhBasicVarMapping<float>> mappings;  // 6 entries; mapping i drives degree of freedom i + 1
    int typeOneVariable = 0;
    int typeTwoVariable = 0;

    // The system variables that drive the body, ascending, no repeats.
    VtDArray<int> usedSysVars() const;
    bool usesSysVar(int id) const;
    // Mapping i (0-based) becomes a copy of mapping.
    void setMapping(int i, const VhBasicVarMapping<float>& mapping);
    // Mapping i (1-based) becomes a copy of mapping.
    void setMapping1(int i, const VhBasicVarMapping<float>& mapping);
    // Mapping i (0-based) becomes system variable id alone.
    void setMappingVar(int i, int id);
    // Replaces every system variable reference v > 0 by table[v - 1] (0 outside the table).
    void applySysVarIdTable(const VtDArray<int>& table);

    // Every field but the type-two variable.
    bool operator==(const VhPDDBodyMap& other) const;
    bool operator!=(const VhPDDBodyMap& other) const { return !(*this == other); }
};

// The marker kinds; each class answers true to exactly one kind query.
class VhPDDMarker
{
public:
    virtual ~VhPDDMarker() = default;
    virtual bool isFix() const { return false; }
    virtual bool isReal() const { return false; }
    virtual bool isDouble() const { return false; }
    virtual bool isArtificial() const { return false; }
};

class VhPDDFixMarker : public VhPDDMarker
{
public:
    bool isFix() const override { return true; }
    bool operator==(const VhPDDFixMarker& other) const;

    int id = 0;
    float weight = 0.0f;
    VtStr bodyName;
};

class VhPDDRealMarker : public VhPDDFixMarker
{
public:
    bool isFix() const override { return false; }
    bool isReal() const override { return true; }
    bool operator==(const VhPDDRealMarker& other) const;

    int predictionType = 0;
};

class VhPDDDoubleMarker : public VhPDDFixMarker
{
public:
    bool isFix() const override { return false; }
    bool isDouble() const override { return true; }
    bool operator==(const VhPDDDoubleMarker& other) const;

    int doubleId = 0;  // the marker this one is paired with
};

// A pair: the first marker (id, body name) and the second (second id and body name) share
// the weight.
class VhPDDArtificialMarker : public VhPDDFixMarker
{
public:
    bool isFix() const override { return false; }
    bool isArtificial() const override { return true; }
    bool operator==(const VhPDDArtificialMarker& other) const;

    int secondId = 0;
    VtStr secondBodyName;
};

// Kept in memory only: no file section holds it, and copies and comparisons leave it out.
struct VhPDDGlobalDirectionMarker
{
    int id = 0;
    int second = 0;  // carried along, not interpreted here
    VtStr bodyName;
};

// One INCLUDE block.
struct VhPDDInclude
{
    VtStr fileName;
    VtStr bodyNameSuffix;
    int bodyIdOffset = 0;
    int sysVarIdOffset = -1;  // negative: after the including definition's system variables

    // Suffix and offsets; the file names are not compared.
    bool operator==(const VhPDDInclude& other) const;
};

class VhPDD
{
public:
    VhPDD() = default;
    // Deep copies; the global-direction markers are not copied.
    VhPDD(const VhPDD& other);
    VhPDD& operator=(const VhPDD& other);
    ~VhPDD();

    // Deletes every element and include record.
    void clear();

    // --- Queries ---
    // All seven arrays empty (includes not considered).
    bool isEmpty() const;
    bool isCompletelyEmpty() const { return isEmpty() && includes.count == 0; }
    bool isIncludeOnly() const { return isEmpty() && includes.count > 0; }
    // Real + global-direction + fix + double markers + twice the artificial pairs.
    int markerCount() const;
    // Highest id; 0 when there is none.
    int maxSysVarId() const;
    int maxMarkerId() const;
    int maxGraphicsNumber() const;
    // Index of the first non-null body with the name; -1 when there is none.
    int bodyIndex(const VtStr& name) const;
    bool hasBody(const VtStr& name) const { return bodyIndex(name) >= 0; }
    VhPDDBodyMap* findBody(const VtStr& name) const;
    VhPDDBodyMap* findBodyByGraphicsNumber(int number) const;
    static VhPDDSysVar* findSysVarByName(const VtDArray<VhPDDSysVar*>& sysVars, const VtStr& name);
    VhPDDRealMarker* findRealMarker(int id) const;
    // The pair by its first id.
    VhPDDArtificialMarker* findArtificialMarker(int id) const;
    int realMarkerIndex(int id) const;
    int artificialMarkerIndex(int id) const;
    bool hasRealMarkerId(int id) const;
    bool hasFixMarkerId(int id) const;
    bool hasDoubleMarkerId(int id) const;
    // Appends every real marker on the body.
    void realMarkersOnBody(const VtStr& name, VtList<VhPDDRealMarker*>& list) const;
    // Per pair with either body the name: the first id when the first body matches, else the second.
    void artificialMarkerIdsOnBody(const VtStr& name, VtList<int>& list) const;
    // Some body has a mapping with a negative variable.
    bool hasLinearCombinations() const;
    bool isSysVarUsed(int id) const;

    // --- Element edits (the record keeps copies) ---
    // A new body: type 0, order 1, 2, 3, 6, 5, 4, six locked mappings.
    VhPDDBodyMap* addBody(const VtStr& name, const VtStr& parentName, int graphicsNumber);
    void setBodies(const VtDArray<VhPDDBodyMap*>& from);
    void setSysVars(const VtDArray<VhPDDSysVar*>& from);
    void setFixMarkers(const VtDArray<VhPDDFixMarker*>& from);
    void setRealMarkers(const VtDArray<VhPDDRealMarker*>& from);
    void setGlobalDirectionMarkers(const VtDArray<VhPDDGlobalDirectionMarker*>& from);
    void setDoubleMarkers(const VtDArray<VhPDDDoubleMarker*>& from);
    void setArtificialMarkers(const VtDArray<VhPDDArtificialMarker*>& from);
    void appendSysVars(const VtDArray<VhPDDSysVar>& values);
    void setSysVarsFromList(const VtList<VhPDDSysVar>& list);
    void addArtificialMarker(const VhPDDArtificialMarker& marker);
    void appendRealMarker(const VhPDDRealMarker& marker);
    void addGlobalDirectionMarker(const VhPDDGlobalDirectionMarker& marker);
    void addInclude(const VtStr& fileName, const VtStr& suffix, int bodyIdOffset, int sysVarIdOffset);
    void clearIncludes() { includes.deleteAll(); }
    // Appends the text to every include's body name suffix.
    void appendIncludeSuffix(const VtStr& text);

    // --- Checks and edits (problem_definition_checks.cpp) ---
    // Full consistency check: at most one message, that of the first failing check.
    void validate(VtStatus& status) const;
    // The body and the id of every real marker; stops at the first error.
    void checkRealMarkers(VtStatus& status) const;
    // Renumbers the markers 1, 2, ... across the kinds; returns the old-to-new table
    // (entry id - 1; 0 for ids no marker had; ids below 1 become 0).
    VtDArray<int> renumberMarkers();
    VtDArray<int> markerIdTable() const;
    void applyMarkerIdTable(const VtDArray<int>& table);
    // The marker references to body old become new (real markers and artificial pairs).
    void renameBody(const VtStr& oldName, const VtStr& newName);
    // Also the body itself and its children's parent names.
    void renameBodyAndReferences(const VtStr& oldName, const VtStr& newName);
    void removeBodies(const VtDArray<VtStr>& names);
    // Removes the body, its descendants and their markers; the arrays close up.
    void removeBody(const VtStr& name);
    // Deletes body index, its descendants and their markers, leaving null entries.
    void removeBodyAt(int index);
    // Markers (pairs by their first id) whose id is listed; the others keep their ids.
    void removeMarkers(const VtArray<int>& ids);
    // System variables whose id is listed, and their references in the mappings.
    void removeSysVars(const VtDArray<int>& ids);
    // Inserts a copy before the first real marker with an id not below it and shifts the
    // ids behind it by one.
    void insertRealMarker(const VhPDDRealMarker& marker);
    void removeRealMarker(int id);
    void removeLastRealMarker();
    // Ids 1..maxSysVarId() that no body uses, ascending.
    VtDArray<int> orphanSysVars() const;
    bool hasOrphanSysVars() const { return !orphanSysVars().isEmpty(); }
    // Per body that shares its name with a later body, its name.
    VtDArray<VtStr> duplicateBodyNames() const;
    VtDArray<VtStr> sortedBodyNames() const;
    bool markerIdsStartAtOne() const;
    bool markerIdsConsecutive() const;
    bool realIdsConsecutive() const;
    bool globalDirectionIdsConsecutive() const;
    bool fixIdsConsecutive() const;
    bool doubleIdsConsecutive() const;
    bool artificialIdsConsecutive() const;
    bool artificialSecondIdsDistinct() const;
    bool parentsExist(VtStatus& status) const;
    bool sysVarNamesUnique() const;
    // Pushes the message about the first duplicated name (sorted order); false then.
    bool bodyNamesUnique(VtStatus& status) const;

    // --- Equality (global-direction markers left out) ---
    bool operator==(const VhPDD& other) const;
    bool operator!=(const VhPDD& other) const { return !(*this == other); }

    // Owned elements, in the order read.
    VtDArray<VhPDDSysVar*> sysVars;
    VtDArray<VhPDDBodyMap*> bodies;  // entries may be null during removals
    VtDArray<VhPDDFixMarker*> fixMarkers;
    VtDArray<VhPDDRealMarker*> realMarkers;
    VtDArray<VhPDDGlobalDirectionMarker*> globalDirectionMarkers;
    VtDArray<VhPDDDoubleMarker*> doubleMarkers;
    VtDArray<VhPDDArtificialMarker*> artificialMarkers;
    VtList<VhPDDInclude*> includes;  // in file order; empty once resolved

private:
    void copyFrom(const VhPDD& other);
    // Drops the null entries of the body and marker arrays.
    void compact();
};

// The first marker of the array with the id, or null.
template <typename M>
M* findMarkerById(const VtDArray<M*>& markers, int id)
{
    for (M* m : markers)
        if (m != nullptr && m->id == id) return m;
    return nullptr;
}
