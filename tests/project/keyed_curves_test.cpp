/*
 * Turns the project's curve records into keyed curves that can be evaluated at a frame, edits
 * marker keys, and turns the curves back into project records. Building looks up each system
 * variable name in a problem definition to get its id and fills one output array per property;
 * writing back goes from id to name and hands the result to the project, which marks an entry as
 * changed when the new curves differ from the old. The helpers at the top make the keys, the
 * definition and the output arrays. Marker edits go through a property set whose selection decides
 * which records accept keys.
 */
#include "project/keyed_curves.h"

#include "problem/problem_definition.h"
#include "tests/support/status_messages.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Project = VhProject;

constexpr float kTol = 1e-5f;

// Leaves the tangents null, which makes a plain spline key.
Project::FCurveKey<float> key(int frame, float value)
{
    Project::FCurveKey<float> k;
    k.frameId = frame;
    k.value = value;
    return k;
}

// With bothEnds set, the out arguments are ignored and the in side is copied over, the same state
// the section reader produces for the short form. So key(10, 0, true, TangentFixed, 1) has slope 1
// on both sides.
Project::FCurveKey<float> key(int frame, float value, bool bothEnds, int inKind, float inValue,
                              int outKind = Project::TangentNone, float outValue = 0.0f)
{
    Project::FCurveKey<float> k = key(frame, value);
    Project::KeyTangents<float> t;
    t.bothEnds = bothEnds;
    t.inKind = inKind;
    t.inValue = inValue;
    t.outKind = bothEnds ? inKind : outKind;
    t.outValue = bothEnds ? inValue : outValue;
    k.tangents = t;
    return k;
}

Project::SysVarPropertyFCurve sysVarCurve(const char* name, std::vector<Project::FCurveKey<float>> keys)
{
    Project::SysVarPropertyFCurve curve;
    curve.sysVarName = name;
    for (const auto& k : keys) curve.keys.append(k);
    return curve;
}

VtDArray<Project::SysVarPropertyFCurve> curves(std::vector<Project::SysVarPropertyFCurve> list)
{
    VtDArray<Project::SysVarPropertyFCurve> array;
    for (const auto& c : list) array.append(c);
    return array;
}

// The ids 1 and 4 differ from the positions 0 and 1 in the list, so a curve that carried an index
// where an id belongs would be noticed.
struct Definition
{
    Definition()
    {
        pdd.sysVars.append(new VhPDDSysVar{1, "hips tx"});
        pdd.sysVars.append(new VhPDDSysVar{4, "hips ty"});
    }
    VhPDD pdd;
};

// One array per system variable property, indexed by the kSysVar constants.
struct Keyed
{
    VtDArray<VhKeyedSysVarFloat> sets[kSysVarPropertyCount];
    // The pointers aim at this object's own arrays, so it must stay alive and in place while they
    // are used.
    std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount> outputs() 
    {
        std::array<VtDArray<VhKeyedSysVarFloat>*, kSysVarPropertyCount> out;
        for (int k = 0; k < kSysVarPropertyCount; ++k) out[k] = &sets[k];
        return out;
    }
};

TEST(KeyedCurvesTest, FixedSlopesCarryTheCurveOnLinearlyBeyondItsKeys)
{
    Definition d;
    Project project;
    // Both keys have slope 1 and lie on the line value = frame - 10, so the whole curve should
    // follow that line.
    project.setLowerLimitFCurves(curves({sysVarCurve(
        "hips ty", {key(10, 0, true, Project::TangentFixed, 1), key(20, 10, true, Project::TangentFixed, 1)})}));
    Keyed keyed;
    VtDefaultStatus.clear();
    VhKeyedSysVarFloat::build(keyed.outputs(), d.pdd, project, VtDefaultStatus);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(keyed.sets[kSysVarLowerLimit].count(), 1);
    const VhKeyedSysVarFloat& lower = keyed.sets[kSysVarLowerLimit][0];
    EXPECT_EQ(lower.sysVarId, 4);
    EXPECT_TRUE(lower.curve.slopesAreCurrent());  // evaluation only reads
    // Frame 15 lies between the keys and gives 5. Frames 25 and 5 lie outside them and give 15 and
    // -5: the end slope is carried on, where holding the end values would give 10 and 0.
    const struct { int frame; float expected; } cases[] = {{15, 5}, {25, 15}, {5, -5}, {10, 0}, {20, 10}};
    for (const auto& c : cases)
        EXPECT_NEAR(evaluateFloatKeys(lower.curve, c.frame), c.expected, kTol) << c.frame;
}

TEST(KeyedCurvesTest, UnknownVariableIsOneWarningAndTheOtherCurvesAreBuilt)
{
    Definition d;
    Project project;
    // The unknown name comes first in the list, so the good curve after it is built only if the
    // loop goes on past the warning.
    project.setGuideValueFCurves(curves({sysVarCurve("ghost", {key(1, 1)}), sysVarCurve("hips tx", {key(1, 2)})}));
    project.setUpperLimitFCurves(curves({sysVarCurve("hips ty", {})}));  // no keys: kept
    project.setGuideWeightFCurves(curves({sysVarCurve("hips tx", {key(3, 0.5f)})}));
    Keyed keyed;
    // The project has no lower limit curves, so this record can only disappear if the build
    // empties every output before filling it.
    keyed.sets[kSysVarLowerLimit].append(VhKeyedSysVarFloat{9, VtFCurve()});  // replaced
    VtDefaultStatus.clear();
    VhKeyedSysVarFloat::build(keyed.outputs(), d.pdd, project, VtDefaultStatus);

    ASSERT_NE(VtDefaultStatus.first(), nullptr);
    EXPECT_TRUE(VtDefaultStatus.first()->isWarning());
    // Comparing with a one-element list also proves that the keyless upper limit curve raised no
    // message of its own.
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{
        "Unable to configure guide value keys for system variable ghost because it is not in the problem defintiion."});
    EXPECT_TRUE(keyed.sets[kSysVarLowerLimit].isEmpty());
    ASSERT_EQ(keyed.sets[kSysVarGuideValue].count(), 1);
    EXPECT_EQ(keyed.sets[kSysVarGuideValue][0].sysVarId, 1);
    // A single spline key holds its value everywhere: the key at frame 1 still gives 2 at frame 8.
    EXPECT_EQ(evaluateFloatKeys(keyed.sets[kSysVarGuideValue][0].curve, 8), 2.0f);
    ASSERT_EQ(keyed.sets[kSysVarGuideWeight].count(), 1);
    EXPECT_EQ(evaluateFloatKeys(keyed.sets[kSysVarGuideWeight][0].curve, 3), 0.5f);

    // A curve without keys still gets its record, unlike one whose variable is unknown.
    ASSERT_EQ(keyed.sets[kSysVarUpperLimit].count(), 1);
    const VhKeyedSysVarFloat& keyless = keyed.sets[kSysVarUpperLimit][0];
    EXPECT_EQ(keyless.curve.keyCount(), 0);
    EXPECT_EQ(evaluateFloatKeys(keyless.curve, 12), 0.0f);
    EXPECT_TRUE(keyed.sets[kSysVarLowerLimitWeight].isEmpty());
}

TEST(KeyedCurvesTest, KeylessCurvesEvaluateToZero)
{
    EXPECT_EQ(evaluateFloatKeys(VtFCurve(), 3), 0.0f);
    const VtPoint origin = evaluatePointKeys(VtPointFCurve(), -7);
    EXPECT_EQ(origin.x, 0.0f);
    EXPECT_EQ(origin.y, 0.0f);
    EXPECT_EQ(origin.z, 0.0f);
}

TEST(KeyedCurvesTest, WritingBackRoundsKeyTimesAndValuesTheCurveThere)
{
    VhKeyedPropertySet<VhKeyedMarkerFloat> set;
    VhKeyedMarkerFloat record;
    record.markerId = 7;
    // Curve keys may sit between frames, but project keys have whole frame numbers: 9.6 is written
    // as 10 and 20.4 as 20.
    record.curve.addKey(VtInterpolationSpline, nullptr, 9.6f, 1.0f);
    record.curve.addKey(VtInterpolationSpline, nullptr, 20.4f, 3.0f);
    set.records.append(record);

    Project project;
    writeBackMarkerWeightKeys(set, project);
    ASSERT_EQ(project.markerWeightFCurves().count(), 1);
    const Project::MarkerPropertyFCurve<float>& back = project.markerWeightFCurves()[0];
    EXPECT_EQ(back.markerId, 7);
    ASSERT_EQ(back.keys.count(), 2);
    EXPECT_EQ(back.keys[0].frameId, 10);
    EXPECT_EQ(back.keys[1].frameId, 20);
    // The value is sampled from the curve at the rounded frame. Keeping the key's own 1.0 while
    // moving it from 9.6 to 10 would shift the curve sideways.
    EXPECT_EQ(back.keys[0].value, record.curve.evaluate(10.0f));
    EXPECT_EQ(back.keys[1].value, record.curve.evaluate(20.0f));
    EXPECT_NE(back.keys[0].value, 1.0f);  // not the key's own value
    // Spline keys go back without a tangent record, just as they came.
    EXPECT_TRUE(back.keys[0].tangents.isNull);
    EXPECT_EQ(project.changedEntries(), "Marker weight fcurves");

    // The mark from the first write would otherwise still be there and hide whether the second one
    // adds its own.
    project.clearChangedEntries();
    writeBackMarkerWeightKeys(set, project);  // the same curves again: no change
    EXPECT_TRUE(project.changedEntries().isNull());
}

TEST(KeyedCurvesTest, TangentsComeBackAsTheProjectGaveThem)
{
    Definition d;
    Project project;
    // A spline key, a key with a fixed in side and a flat out side, a flat key on both ends.
    const auto given = curves({sysVarCurve(
        "hips tx", {key(1, 0), key(5, 4, false, Project::TangentFixed, 2, Project::TangentFlat),
                    key(9, 1, true, Project::TangentFlat, 0)})});
    project.setGuideValueFCurves(given);
    Keyed keyed;
    VhKeyedSysVarFloat::build(keyed.outputs(), d.pdd, project, VtDefaultStatus);

    // Works on the keyed records alone and needs the definition only to turn id 1 back into its
    // name.
    const VtDArray<Project::SysVarPropertyFCurve> back =
        sysVarFCurvesFromKeys(d.pdd, keyed.sets[kSysVarGuideValue]);
    ASSERT_EQ(back.count(), 1);
    // Exact equality, tangents included: the middle key must come back with its fixed in side and
    // flat out side still separate.
    EXPECT_EQ(back[0], given[0]);
    EXPECT_TRUE(back[0].keys[0].tangents.isNull);
    ASSERT_FALSE(back[0].keys[1].tangents.isNull);
    EXPECT_EQ(back[0].keys[1].tangents.value.inValue, 2.0f);

    // The reverse names the variable by id; an id the definition lacks has a null name.
    VhKeyedPropertySet<VhKeyedSysVarFloat> set;
    set.records = keyed.sets[kSysVarGuideValue];
    // The definition holds only ids 1 and 4, so 12 cannot be found. The curve is still written,
    // which makes the count below 2.
    set.records.append(VhKeyedSysVarFloat{12, VtFCurve()});
    // The last argument picks the property to write. It differs from the one the curves were built
    // from, so the original guide value curves stay as they were.
    writeBackSysVarKeys(set, d.pdd, project, kSysVarLowerLimitWeight);
    ASSERT_EQ(project.lowerLimitWeightFCurves().count(), 2);
    EXPECT_EQ(project.lowerLimitWeightFCurves()[0], given[0]);
    EXPECT_TRUE(project.lowerLimitWeightFCurves()[1].sysVarName.isNull());
    // The guide value mark comes from setting the curves at the start of the test; writing back
    // added only the second name.
    EXPECT_EQ(project.changedEntries(), "System variable guide value fcurves, "
                                        "System variable lower limit weight fcurves");
    VtDefaultStatus.clear();
}

TEST(KeyedCurvesTest, PointTangentsApplyToAllThreeCoordinates)
{
    Project::MarkerPropertyFCurve<VtPoint> local;
    local.markerId = 3;
    Project::FCurveKey<VtPoint> k;
    k.frameId = 2;
    k.value = VtPoint{1, 2, 3};
    Project::KeyTangents<VtPoint> t;
    t.bothEnds = true;
    // Both sides are set by hand to match bothEnds, so that the record can compare equal to the
    // one written back.
    t.inKind = t.outKind = Project::TangentFixed;
    t.inValue = t.outValue = VtPoint{1, -1, 0.5f};
    k.tangents = t;
    local.keys.append(k);
    Project project;
    VtDArray<Project::MarkerPropertyFCurve<VtPoint>> locals;
    locals.append(local);
    project.setMarkerLocalFCurves(locals);

    VtDArray<VhKeyedMarkerPoint> keyed;
    VhKeyedMarkerPoint::build(keyed, project);
    ASSERT_EQ(keyed.count(), 1);
    // Frame 4 is two frames past the only key, so each coordinate moves by twice its own slope: 1
    // + 2 * 1 = 3, 2 - 2 * 1 = 0 and 3 + 2 * 0.5 = 4.
    const VtPoint later = evaluatePointKeys(keyed[0].curve, 4);
    EXPECT_NEAR(later.x, 3.0f, kTol);
    EXPECT_NEAR(later.y, 0.0f, kTol);
    EXPECT_NEAR(later.z, 4.0f, kTol);

    // Setting the curves marked the entry. With that mark gone, the check below shows that writing
    // back an equal curve marks nothing.
    project.clearChangedEntries();
    writeBackMarkerLocalKeys(keyed, project);
    EXPECT_EQ(project.markerLocalFCurves()[0], local);
    EXPECT_TRUE(project.changedEntries().isNull());
}

TEST(KeyedCurvesTest, MarkerPointEditsFollowTheSelection)
{
    VhKeyedPropertySet<VhKeyedMarkerPoint> set;
    removeMarkerPointKey(set, 5, 10);  // no record: none is left behind
    EXPECT_TRUE(set.records.isEmpty());

    addMarkerPointKey(set, 5, 10, VtPoint{1, 1, 1});  // no selection: the record is made
    ASSERT_EQ(set.records.count(), 1);
    EXPECT_EQ(set.records[0].curve.keyCount(), 1);

    const VtDArray<int32_t> ids = [] { VtDArray<int32_t> a; a.append(8); a.append(5); return a; }();
    // Starting an edit selects the ids and makes a record for each one that lacks it. The result
    // follows the order of the ids, 8 then 5, while in the set marker 5 keeps its place at index 0
    // and 8 is added after it.
    const VtDArray<VhKeyedMarkerPoint*> records = beginMarkerPointEdit(set, ids);
    ASSERT_EQ(records.count(), 2);
    EXPECT_EQ(records[0]->markerId, 8);
    EXPECT_EQ(records[1]->markerId, 5);
    // The pointers lead into the set itself and not to copies, so a change made through them
    // changes the set.
    EXPECT_EQ(records[1], &set.records[0]);

    // With 8 and 5 selected, another marker gets no record, though the same call with nothing
    // selected would have made one.
    addMarkerPointKey(set, 6, 10, VtPoint{2, 2, 2});  // not selected: nothing
    EXPECT_EQ(set.records.count(), 2);
    removeMarkerPointKey(set, 5, 10);                 // only without a selection
    EXPECT_EQ(set.records[0].curve.keyCount(), 1);
    // Frame 10 already has a key, so its value is replaced, from (1, 1, 1) to (3, 4, 5), and the
    // key count stays 1.
    addMarkerPointKey(set, 5, 10, VtPoint{3, 4, 5});  // selected: the key takes the point
    EXPECT_EQ(set.records[0].curve.keyCount(), 1);
    EXPECT_EQ(evaluatePointKeys(set.records[0].curve, 10).y, 4.0f);

    // Ending the edit empties the selection, and the removal below depends on that.
    endMarkerPointEdit(set, ids);  // marker 8 got no keys and goes
    EXPECT_TRUE(set.selectedIds.isEmpty());
    ASSERT_EQ(set.records.count(), 1);
    EXPECT_EQ(set.records[0].markerId, 5);

    removeMarkerPointKey(set, 5, 10);  // its last key: the record goes too
    EXPECT_TRUE(set.records.isEmpty());
}

}  // namespace
