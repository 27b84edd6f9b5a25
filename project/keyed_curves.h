#pragma once

#include "math/point.h"
#include "math/point_fcurve.h"
#include "project/project.h"
#include "toolkit/array.h"
#include "toolkit/function_curve.h"
#include "toolkit/status.h"

#include <array>
#include <cstdint>

class VhPDD;

// The project's keyed properties as evaluable curves over frame numbers (the key time is
// the frame as a float), identified by system-variable id or marker id. The builders
// create every curve with interpolation none, so that a curve goes on linearly with its
// end slopes outside its keys, and bring the slopes up to date, so that evaluating a built
// curve only reads it. A curve without keys is kept; it evaluates to 0.

// The six keyed properties of a system variable, in the order of the keyed sets.
enum VhSysVarProperty : int32_t {
    kSysVarLowerLimit = 0,
    kSysVarUpperLimit = 1,
    kSysVarGuideValue = 2,
    kSysVarLowerLimitWeight = 3,
    kSysVarUpperLimitWeight = 4,
    kSysVarGuideWeight = 5,
    kSysVarPropertyCount = 6,
};

struct VhKeyedSysVarFloat
{
    int32_t sysVarId = 0;  // the problem definition's id
    VtFCurve curve;

    // Builds the six arrays (indexed by VhSysVarProperty) from the project's curves of the
    // six properties. A curve whose variable name the problem definition lacks gives the
    // warning "Unable to configure <kind> keys for system variable <name> because it is not
    // in the problem defintiion." on status and is left out; the others are built.
    static void build(const std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount>& outputs,
                      const VhPDD& problemDefinition,
                      const std::array<const VtDArray<VhProject::SysVarPropertyFCurve>*,
                                       kSysVarPropertyCount>& curves,
                      VtStatus& status);
    // The same with the project's six arrays.
    static void build(const std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount>& outputs,
                      const VhPDD& problemDefinition, const VhProject& project, VtStatus& status);
};

struct VhKeyedMarkerFloat
{
    int32_t markerId = 0;
    VtFCurve curve;

    // One record per curve, in order; the output is replaced. Marker ids are not checked.
    static void build(VtDArray<VhKeyedMarkerFloat>& output,
                      const VtDArray<VhProject::MarkerPropertyFCurve<float>>& curves);
    // From the project's marker weight curves.
    static void build(VtDArray<VhKeyedMarkerFloat>& output, const VhProject& project);
};

struct VhKeyedMarkerPoint
{
    int32_t markerId = 0;
    VtPointFCurve curve;

    static void build(VtDArray<VhKeyedMarkerPoint>& output,
                      const VtDArray<VhProject::MarkerPropertyFCurve<VtPoint>>& curves);
    // From the project's marker local curves.
    static void build(VtDArray<VhKeyedMarkerPoint>& output, const VhProject& project);
};

// One keyed set of an analysis: its records and the ids selected for editing.
template <typename Record>
struct VhKeyedPropertySet
{
    int32_t flag = 1;
    VtDArray<Record> records;
    VtDArray<int32_t> selectedIds;
};

// The curve at the frame; 0 (or the origin) for a curve without keys.
float evaluateFloatKeys(const VtFCurve& curve, int32_t frame);
VtPoint evaluatePointKeys(const VtPointFCurve& curve, int32_t frame);
// A spline key at the frame (a key there takes the value); the slopes are brought up to date.
void addFloatKey(VtFCurve& curve, int32_t frame, float value);
void addPointKey(VtPointFCurve& curve, int32_t frame, const VtPoint& value);
// The key times rounded to the nearest frame, in key order.
VtDArray<int32_t> keyFramesOfFloatCurve(const VtFCurve& curve);
VtDArray<int32_t> keyFramesOfPointCurve(const VtPointFCurve& curve);

// The first record with the id, or null.
VhKeyedSysVarFloat* findKeyedRecord(VtDArray<VhKeyedSysVarFloat>& records, int32_t id);
VhKeyedMarkerFloat* findKeyedRecord(VtDArray<VhKeyedMarkerFloat>& records, int32_t id);
VhKeyedMarkerPoint* findKeyedRecord(VtDArray<VhKeyedMarkerPoint>& records, int32_t id);
// Null unless the id is selected; then findKeyedRecord in the set.
template <typename Record>
Record* findSelectedKeyedRecord(VhKeyedPropertySet<Record>& set, int32_t id)
{
    for (const int32_t selected : set.selectedIds)
        if (selected == id) return findKeyedRecord(set.records, id);
    return nullptr;
}

// The project's tangents of key i (0-based) of a curve, as the reverse of applying them.
VhProject::KeyTangents<float> tangentsFromCurveKey(const VtFCurve& curve, int i);
VhProject::KeyTangents<VtPoint> tangentsFromCurveKey(const VtPointFCurve& curve, int i);
// Sets the lock, the kinds and the fixed slopes of key i from the project's tangents.
void applyTangentsToCurveKey(VtFCurve& curve, int i, const VhProject::KeyTangents<float>& tangents);
void applyTangentsToCurveKey(VtPointFCurve& curve, int i,
                             const VhProject::KeyTangents<VtPoint>& tangents);

// --- Back into the project: one key per curve key at its rounded frame, valued by the
// curve there; a key whose two ends are spline carries no tangents. The project setter
// records a change when the curves differ. ---

void writeBackMarkerWeightKeys(const VhKeyedPropertySet<VhKeyedMarkerFloat>& set, VhProject& project);
void writeBackMarkerLocalKeys(const VtDArray<VhKeyedMarkerPoint>& records, VhProject& project);
// Curves named after the problem definition's variable of each id (null when it has none).
VtDArray<VhProject::SysVarPropertyFCurve> sysVarFCurvesFromKeys(
    const VhPDD& problemDefinition, const VtDArray<VhKeyedSysVarFloat>& records);
// sysVarFCurvesFromKeys of the set, then the project setter of that property.
void writeBackSysVarKeys(const VhKeyedPropertySet<VhKeyedSysVarFloat>& set,
                         const VhPDD& problemDefinition, VhProject& project,
                         VhSysVarProperty property);

// --- Editing the marker positions of a set; a selection restricts the edits ---

// Selects the ids, adds an empty record for each id without one, and returns the records
// of the ids in their order (valid until the set's array changes).
VtDArray<VhKeyedMarkerPoint*> beginMarkerPointEdit(VhKeyedPropertySet<VhKeyedMarkerPoint>& set,
                                                   const VtDArray<int32_t>& ids);
// Clears the selection and removes the records of the ids that have no keys.
void endMarkerPointEdit(VhKeyedPropertySet<VhKeyedMarkerPoint>& set, const VtDArray<int32_t>& ids);
// With a selection only a selected id with a record takes the key; without one the record
// is found or made. A key at the frame takes the point.
void addMarkerPointKey(VhKeyedPropertySet<VhKeyedMarkerPoint>& set, int32_t id, int32_t frame,
                       const VtPoint& point);
// Only without a selection: removes the key at the frame, and the record once it has no keys.
void removeMarkerPointKey(VhKeyedPropertySet<VhKeyedMarkerPoint>& set, int32_t id, int32_t frame);
