/*
 * Converts the project's keyed curves, stored as frames, values and tangents, into records with
 * curves that can be evaluated, and back again. Building goes through curveFromKeys and writing
 * back through keysFromCurve, while applyTangents and tangentsOf carry the tangents in the two
 * directions. Marker records are tied to their curves by id; system variables are stored by name
 * and matched to ids through the problem definition. The marker point functions at the end edit a
 * record set: beginMarkerPointEdit hands out pointers into the record array and marks the ids as
 * selected, and until endMarkerPointEdit that selection keeps the key functions from adding or
 * removing records.
 */
#include "project/keyed_curves.h"

#include "problem/problem_definition.h"

#include <cmath>
#include <type_traits>

namespace {

using Project = VhProject;

// A curve for keys from the project: linear beyond its keys with its own end slopes.
VtFCurve newKeyedCurve()
{
    VtFCurve curve;
    curve.setInterpolationType(VtInterpolationNone);
    return curve;
}

VtPointFCurve newKeyedPointCurve()
{
    VtPointFCurve curve;
    curve.setInterpolationType(VtInterpolationNone);
    return curve;
}

void updateSlopes(const VtFCurve& curve) { curve.updateSlopes(); }
// A point curve is three float curves, and each needs its slopes brought up to date.
void updateSlopes(const VtPointFCurve& curve)
{
    curve.x().updateSlopes();
    curve.y().updateSlopes();
    curve.z().updateSlopes();
}

// Adds the keys to the empty curve it is given, with spline as the kind for a key that has no
// tangents. The index test before applying tangents guards against a curve that holds fewer keys
// than have been added.
template <typename Curve, typename T>
Curve curveFromKeys(const VtDArray<Project::FCurveKey<T>>& keys, Curve curve)
{
    for (int i = 0; i < keys.count(); ++i) {
        const Project::FCurveKey<T>& key = keys[i];
        if constexpr (std::is_same_v<T, float>)
            curve.addKey(VtInterpolationSpline, nullptr, static_cast<float>(key.frameId), key.value);
        else
            curve.addKey(key.value, VtInterpolationSpline, nullptr, static_cast<float>(key.frameId));
        // Key i of the array takes its tangents: they land on their own key when the
        // frames increase, as the writer gives them.
        if (!key.tangents.isNull && i < curve.keyCount())
            applyTangentsToCurveKey(curve, i, key.tangents.value);
    }
    // Done once after the last key, because a key's slopes can depend on its neighbours and the
    // later ones are not there during the loop.
    updateSlopes(curve);
    return curve;
}

// The six properties in the order they are built, with the words of their warnings.
struct SysVarKind
{
    VhSysVarProperty property;
    const char* word;
};
// This order sets the order of the warnings, not the place of the results, which are found by
// property. A new property needs an entry here: the array has a fixed size, and a missing entry
// would be filled with zeros, which means a null word.
constexpr SysVarKind kBuildOrder[kSysVarPropertyCount] = {
    {kSysVarLowerLimit, "lower limit"},
    {kSysVarUpperLimit, "upper limit"},
    {kSysVarLowerLimitWeight, "lower limit weight"},
    {kSysVarUpperLimitWeight, "upper limit weight"},
    {kSysVarGuideValue, "guide value"},
    {kSysVarGuideWeight, "guide weight"},
};

void buildSysVarKeys(VtDArray<VhKeyedSysVarFloat>& output, const VhPDD& problemDefinition,
                     const VtDArray<Project::SysVarPropertyFCurve>& curves, const char* word,
                     VtStatus& status)
{
    // Built aside and assigned at the end, so the output is replaced as a whole. Without any
    // usable curve it ends up empty.
    VtDArray<VhKeyedSysVarFloat> built;
    for (const Project::SysVarPropertyFCurve& curve : curves) {
        const VhPDDSysVar* variable =
            VhPDD::findSysVarByName(problemDefinition.sysVars, curve.sysVarName);
        if (variable == nullptr) {
            status.warning(VtStr("Unable to configure ") + word + " keys for system variable " +
                           curve.sysVarName + " because it is not in the problem defintiion.");
            // An unknown variable costs its own curve only; the others are still built.
            continue;
        }
        VhKeyedSysVarFloat record;
        record.sysVarId = variable->id;
        record.curve = curveFromKeys(curve.keys, newKeyedCurve());
        built.append(record);
    }
    output = built;
}

// Gives one record per curve in the same order. Marker ids are taken as they are, with no lookup,
// so unlike buildSysVarKeys this has nothing to warn about.
template <typename Record, typename T>
void buildMarkerKeys(VtDArray<Record>& output, const VtDArray<Project::MarkerPropertyFCurve<T>>& curves)
{
    VtDArray<Record> built;
    for (const Project::MarkerPropertyFCurve<T>& curve : curves) {
        Record record;
        record.markerId = curve.markerId;
        if constexpr (std::is_same_v<T, float>)
            record.curve = curveFromKeys(curve.keys, newKeyedCurve());
        else
            record.curve = curveFromKeys(curve.keys, newKeyedPointCurve());
        built.append(record);
    }
    output = built;
}

// The member pointer lets one search serve sysVarId and markerId. It returns the first match or
// null. The pointer leads into the array, so it must not be kept across an append or a removal.
template <typename Record>
Record* findRecord(VtDArray<Record>& records, int32_t id, int32_t Record::*idMember)
{
    for (Record& record : records)
        if (record.*idMember == id) return &record;
    return nullptr;
}

// Rounds to the nearest whole frame with halves going up: 2.5 gives 3 and -2.5 gives -2. A bare
// cast would cut towards zero and turn 9.999 into 9.
int32_t nearestFrame(float time) { return static_cast<int32_t>(std::floor(time + 0.5f)); }

float slopeOf(const VtFCurve& curve, int i, int side)
{
    float first = 0.0f;
    float second = 0.0f;
    // The curve reports two values for the side; the first one serves as the slope.
    curve.tangentSlopes(i, side, first, second);
    return first;
}

VtPoint slopeOf(const VtPointFCurve& curve, int i, int side) { return curve.tangentSlopes(i, side); }

int kindOf(int code) { return VtInterpolationTypeFromCode(code); }

void setSlope(VtFCurve& curve, int i, int side, float slope) { curve.setTangentSlope(i, side, slope); }
void setSlope(VtPointFCurve& curve, int i, int side, const VtPoint& slopes)
{
    curve.setTangentSlopes(i, side, slopes);
}

// The lock first; then one kind for both sides, or the in and then the out side, each
// fixed side with its slope.
template <typename Curve, typename T>
void applyTangents(Curve& curve, int i, const Project::KeyTangents<T>& tangents)
{
    // The project's tangent kinds go to the curve unchanged here, so their numbers have to agree
    // with the curve's interpolation types. Slopes are not refreshed in this function:
    // curveFromKeys does that after its last key, and other callers have to see to it themselves.
    curve.setTangentLocked(i, tangents.bothEnds);
    if (tangents.bothEnds) {
        curve.setTangentType(i, VtTangentBoth, tangents.inKind);
        // A slope is set for the fixed kind alone, and after the type. For the other kinds the
        // stored value is ignored.
        if (tangents.inKind == VtInterpolationFixed) setSlope(curve, i, VtTangentBoth, tangents.inValue);
        return;
    }
    curve.setTangentType(i, VtTangentIn, tangents.inKind);
    if (tangents.inKind == VtInterpolationFixed) setSlope(curve, i, VtTangentIn, tangents.inValue);
    curve.setTangentType(i, VtTangentOut, tangents.outKind);
    if (tangents.outKind == VtInterpolationFixed) setSlope(curve, i, VtTangentOut, tangents.outValue);
}

// Reverses applyTangents for key i. There are three cases: a locked key that shares its tangent is
// read as one, an unlocked key is read side by side, and a locked key that does not share is read
// from one side. In all of them bothEnds comes out equal to the lock. Slopes are filled in for
// every kind, though they count for fixed ends alone.
template <typename T, typename Curve>
Project::KeyTangents<T> tangentsOf(const Curve& curve, int i, bool sharesTangent)
{
    Project::KeyTangents<T> tangents;
    tangents.bothEnds = true;
    const bool locked = curve.isTangentLocked(i);
    if (locked && sharesTangent) {
        tangents.inKind = tangents.outKind = kindOf(curve.tangentType(i, VtTangentBoth));
        tangents.inValue = tangents.outValue = slopeOf(curve, i, VtTangentBoth);
        return tangents;
    }
    tangents.bothEnds = locked;
    if (!locked) {
        tangents.inKind = kindOf(curve.tangentType(i, VtTangentIn));
        tangents.inValue = slopeOf(curve, i, VtTangentIn);
        tangents.outKind = kindOf(curve.tangentType(i, VtTangentOut));
        tangents.outValue = slopeOf(curve, i, VtTangentOut);
        return tangents;
    }
    // A locked end key whose outer side the interpolation governs: its inner side.
    const int side = i == 0 ? VtTangentOut : VtTangentIn;
    tangents.inKind = tangents.outKind = kindOf(curve.tangentType(i, side));
    tangents.inValue = tangents.outValue = slopeOf(curve, i, side);
    return tangents;
}

template <typename T, typename Curve>
VtDArray<Project::FCurveKey<T>> keysFromCurve(const Curve& curve)
{
    VtDArray<Project::FCurveKey<T>> keys;
    const int count = curve.keyCount();
    for (int i = 0; i < count; ++i) {
        Project::FCurveKey<T> key;
        key.frameId = nearestFrame(curve.keyTime(i));
        // The value is taken at the rounded frame, not at the key's own time, so that frame and
        // value belong together. A key at 10.4 is stored as frame 10 with the curve's value at 10.
        key.value = curve.evaluate(static_cast<float>(key.frameId));
        const Project::KeyTangents<T> tangents = tangentsFromCurveKey(curve, i);
        // Spline on both ends is what curveFromKeys gives a key without tangents, so such a key is
        // stored with none. One end of another kind is enough to keep the pair.
        if (tangents.inKind != VtInterpolationSpline || tangents.outKind != VtInterpolationSpline)
            key.tangents = tangents;
        keys.append(key);
    }
    return keys;
}

// Each record gives one curve, in order, and a record without keys gives a curve without keys. The
// record type has to be named by the caller together with T, since T cannot be deduced from the
// argument.
template <typename Record, typename T>
VtDArray<Project::MarkerPropertyFCurve<T>> markerCurvesFromKeys(const VtDArray<Record>& records)
{
    VtDArray<Project::MarkerPropertyFCurve<T>> curves;
    for (const Record& record : records) {
        Project::MarkerPropertyFCurve<T> curve;
        curve.markerId = record.markerId;
        curve.keys = keysFromCurve<T>(record.curve);
        curves.append(curve);
    }
    return curves;
}

void removeRecordAt(VtDArray<VhKeyedMarkerPoint>& records, int index)
{
    // Shifts the later records down by one, which keeps their order, and then drops the last
    // place. Removing index 1 of 3 copies record 2 into place 1 and resizes to 2. The index must
    // be valid, so the array cannot be empty.
    for (int i = index; i + 1 < records.count(); ++i) records[i] = records[i + 1];
    records.resize(records.count() - 1);
}

void removeRecord(VtDArray<VhKeyedMarkerPoint>& records, const VhKeyedMarkerPoint* record)
{
    // The index is the distance from the start of the array, so record has to point into this very
    // array and not to a copy. Afterwards the pointer no longer stands for the removed record.
    removeRecordAt(records, static_cast<int>(record - records.data()));
}

VhKeyedMarkerPoint& findOrAddRecord(VtDArray<VhKeyedMarkerPoint>& records, int32_t id)
{
    if (VhKeyedMarkerPoint* record = findKeyedRecord(records, id)) return *record;
    VhKeyedMarkerPoint record;
    record.markerId = id;
    // Starts from the same kind of curve that buildMarkerKeys uses, so a record added while
    // editing behaves like one built from the project.
    record.curve = newKeyedPointCurve();
    records.append(record);
    // Refers to the element in the array, not to the local copy. The next append may move the
    // array and leave the reference dangling.
    return records[records.count() - 1];
}

}  // namespace

void VhKeyedSysVarFloat::build(
    const std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount>& outputs,
    const VhPDD& problemDefinition,
    const std::array<const VtDArray<Project::SysVarPropertyFCurve>*, kSysVarPropertyCount>& curves,
    VtStatus& status)
{
    // Both arrays are indexed by property, and each of their pointers is dereferenced, so none may
    // be null.
    for (const SysVarKind& kind : kBuildOrder)
        buildSysVarKeys(*outputs[kind.property], problemDefinition, *curves[kind.property], kind.word,
                        status);
}

void VhKeyedSysVarFloat::build(
    const std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount>& outputs,
    const VhPDD& problemDefinition, const VhProject& project, VtStatus& status)
{
    // The places in this list are property numbers, so it has to follow the order of
    // VhSysVarProperty, which is not the order of kBuildOrder. Swapping two entries would build
    // one property from another's curves.
    build(outputs, problemDefinition,
          {&project.lowerLimitFCurves(), &project.upperLimitFCurves(), &project.guideValueFCurves(),
           &project.lowerLimitWeightFCurves(), &project.upperLimitWeightFCurves(),
           &project.guideWeightFCurves()},
          status);
}

void VhKeyedMarkerFloat::build(VtDArray<VhKeyedMarkerFloat>& output,
                               const VtDArray<Project::MarkerPropertyFCurve<float>>& curves)
{
    buildMarkerKeys(output, curves);
}

void VhKeyedMarkerFloat::build(VtDArray<VhKeyedMarkerFloat>& output, const VhProject& project)
{
    buildMarkerKeys(output, project.markerWeightFCurves());
}

void VhKeyedMarkerPoint::build(VtDArray<VhKeyedMarkerPoint>& output,
                               const VtDArray<Project::MarkerPropertyFCurve<VtPoint>>& curves)
{
    buildMarkerKeys(output, curves);
}

void VhKeyedMarkerPoint::build(VtDArray<VhKeyedMarkerPoint>& output, const VhProject& project)
{
    buildMarkerKeys(output, project.markerLocalFCurves());
}

float evaluateFloatKeys(const VtFCurve& curve, int32_t frame)
{
    // A curve with no keys has nothing to evaluate and counts as zero.
    if (curve.keyCount() == 0) return 0.0f;
    return curve.evaluate(static_cast<float>(frame));
}

VtPoint evaluatePointKeys(const VtPointFCurve& curve, int32_t frame)
{
    // As for float keys, an empty curve gives zero, here on all three axes.
    if (curve.keyCount() == 0) return VtPoint{0.0f, 0.0f, 0.0f};
    return curve.evaluate(static_cast<float>(frame));
}

void addFloatKey(VtFCurve& curve, int32_t frame, float value)
{
    curve.addKey(VtInterpolationSpline, nullptr, static_cast<float>(frame), value);
    // The slopes are refreshed after every added key, so the curve can be evaluated as soon as
    // this returns.
    curve.updateSlopes();
}

void addPointKey(VtPointFCurve& curve, int32_t frame, const VtPoint& value)
{
    curve.addKey(value, VtInterpolationSpline, nullptr, static_cast<float>(frame));
    updateSlopes(curve);
}

VtDArray<int32_t> keyFramesOfFloatCurve(const VtFCurve& curve)
{
    VtDArray<int32_t> frames;
    for (int i = 0; i < curve.keyCount(); ++i) frames.append(nearestFrame(curve.keyTime(i)));
    return frames;
}

VtDArray<int32_t> keyFramesOfPointCurve(const VtPointFCurve& curve)
{
    // The x curve stands for all three, because a point key is added to the whole point curve at
    // one time.
    return keyFramesOfFloatCurve(curve.x());
}

VhKeyedSysVarFloat* findKeyedRecord(VtDArray<VhKeyedSysVarFloat>& records, int32_t id)
{
    return findRecord(records, id, &VhKeyedSysVarFloat::sysVarId);
}

VhKeyedMarkerFloat* findKeyedRecord(VtDArray<VhKeyedMarkerFloat>& records, int32_t id)
{
    return findRecord(records, id, &VhKeyedMarkerFloat::markerId);
}

VhKeyedMarkerPoint* findKeyedRecord(VtDArray<VhKeyedMarkerPoint>& records, int32_t id)
{
    return findRecord(records, id, &VhKeyedMarkerPoint::markerId);
}

VhProject::KeyTangents<float> tangentsFromCurveKey(const VtFCurve& curve, int i)
{
    return tangentsOf<float>(curve, i, curve.sharesTangent(i));
}

VhProject::KeyTangents<VtPoint> tangentsFromCurveKey(const VtPointFCurve& curve, int i)
{
    // Whether the tangent is shared is asked of the x curve alone, again on the ground that the
    // three axes have their keys in common.
    return tangentsOf<VtPoint>(curve, i, curve.x().sharesTangent(i));
}

void applyTangentsToCurveKey(VtFCurve& curve, int i, const VhProject::KeyTangents<float>& tangents)
{
    applyTangents(curve, i, tangents);
}

void applyTangentsToCurveKey(VtPointFCurve& curve, int i,
                             const VhProject::KeyTangents<VtPoint>& tangents)
{
    applyTangents(curve, i, tangents);
}

void writeBackMarkerWeightKeys(const VhKeyedPropertySet<VhKeyedMarkerFloat>& set, VhProject& project)
{
    project.setMarkerWeightFCurves(markerCurvesFromKeys<VhKeyedMarkerFloat, float>(set.records));
}

void writeBackMarkerLocalKeys(const VtDArray<VhKeyedMarkerPoint>& records, VhProject& project)
{
    project.setMarkerLocalFCurves(markerCurvesFromKeys<VhKeyedMarkerPoint, VtPoint>(records));
}

// The way back from buildSysVarKeys: ids become names again. Each record gives a curve even when
// its id is not in the problem definition; the name is then left as the curve was created with it,
// and writeSysVarFCurves has its own handling for a null name.
VtDArray<VhProject::SysVarPropertyFCurve> sysVarFCurvesFromKeys(
    const VhPDD& problemDefinition, const VtDArray<VhKeyedSysVarFloat>& records)
{
    VtDArray<Project::SysVarPropertyFCurve> curves;
    for (const VhKeyedSysVarFloat& record : records) {
        Project::SysVarPropertyFCurve curve;
        for (const VhPDDSysVar* variable : problemDefinition.sysVars) {
            // The list may hold null entries, which are passed over. The first variable with the
            // id wins.
            if (variable != nullptr && variable->id == record.sysVarId) {
                curve.sysVarName = variable->name;
                break;
            }
        }
        curve.keys = keysFromCurve<float>(record.curve);
        curves.append(curve);
    }
    return curves;
}

void writeBackSysVarKeys(const VhKeyedPropertySet<VhKeyedSysVarFloat>& set,
                         const VhPDD& problemDefinition, VhProject& project,
                         VhSysVarProperty property)
{
    const VtDArray<Project::SysVarPropertyFCurve> curves =
        sysVarFCurvesFromKeys(problemDefinition, set.records);
    switch (property) {
    case kSysVarLowerLimit: project.setLowerLimitFCurves(curves); break;
    case kSysVarUpperLimit: project.setUpperLimitFCurves(curves); break;
    case kSysVarGuideValue: project.setGuideValueFCurves(curves); break;
    case kSysVarLowerLimitWeight: project.setLowerLimitWeightFCurves(curves); break;
    case kSysVarUpperLimitWeight: project.setUpperLimitWeightFCurves(curves); break;
    case kSysVarGuideWeight: project.setGuideWeightFCurves(curves); break;
    // The count is no property, so nothing is stored for it. It is listed to cover all the
    // enumerators without a default, which lets a compiler point out one that is added later.
    case kSysVarPropertyCount: break;
    }
}

// The result runs parallel to ids, and an id given twice yields the same pointer twice. Ids
// without a record get an empty one first, so none of the pointers is null. They hold until
// records are added to or removed from the set.
VtDArray<VhKeyedMarkerPoint*> beginMarkerPointEdit(VhKeyedPropertySet<VhKeyedMarkerPoint>& set,
                                                   const VtDArray<int32_t>& ids)
{
    set.selectedIds = ids;
    for (const int32_t id : ids) findOrAddRecord(set.records, id);
    // Taken after every append, so that no pointer sees the array move.
    VtDArray<VhKeyedMarkerPoint*> records;
    for (const int32_t id : ids) records.append(findKeyedRecord(set.records, id));
    return records;
}

// Ends what beginMarkerPointEdit started. It should get the same ids, since the empty records made
// there are removed for these ids only; records that have gained keys stay.
void endMarkerPointEdit(VhKeyedPropertySet<VhKeyedMarkerPoint>& set, const VtDArray<int32_t>& ids)
{
    set.selectedIds = VtDArray<int32_t>();
    for (const int32_t id : ids) {
        // Looked up afresh on each turn, because a removal shifts the records behind it. An id
        // that comes twice finds nothing the second time if its record was removed, hence the null
        // test.
        const VhKeyedMarkerPoint* record = findKeyedRecord(set.records, id);
        if (record != nullptr && record->curve.keyCount() == 0) removeRecord(set.records, record);
    }
}

void addMarkerPointKey(VhKeyedPropertySet<VhKeyedMarkerPoint>& set, int32_t id, int32_t frame,
                       const VtPoint& point)
{
    VhKeyedMarkerPoint* record = nullptr;
    // During an edit a key goes to selected records only, and for any other id it is dropped. No
    // record is added then, which would put the pointers from beginMarkerPointEdit at risk. With
    // no selection the record is created on demand.
    if (!set.selectedIds.isEmpty())
        record = findSelectedKeyedRecord(set, id);
    else
        record = &findOrAddRecord(set.records, id);
    if (record != nullptr) addPointKey(record->curve, frame, point);
}

void removeMarkerPointKey(VhKeyedPropertySet<VhKeyedMarkerPoint>& set, int32_t id, int32_t frame)
{
    // Does nothing during an edit: removing a record would shift the others under the pointers
    // that beginMarkerPointEdit handed out.
    if (!set.selectedIds.isEmpty()) return;
    // An unknown id gets an empty record here, which the last step removes again, so the set ends
    // as it began.
    VhKeyedMarkerPoint& record = findOrAddRecord(set.records, id);
    const float time = static_cast<float>(frame);
    if (record.curve.hasKeyAt(time)) {
        record.curve.removeKeyAt(time);
        // The neighbours of the removed key now face each other, so their slopes have to be worked
        // out anew.
        updateSlopes(record.curve);
    }
    // A record without keys is not kept outside an edit. The reference must not be used after this
    // call.
    if (record.curve.keyCount() == 0) removeRecord(set.records, &record);
}
