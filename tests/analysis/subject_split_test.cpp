/*
 * Splits a small in-memory subject with splitSubjectIntoProblems and checks which bodies and
 * markers stay together and what each resulting problem contains. Subject holds the input, and
 * Split runs the call in its constructor and keeps the five output arrays, where the same index
 * means the same group. Inside a group, variables and markers are numbered from 1 again, and
 * sysVarIds and markerIds lead back to the subject's ids. The tests cover the grouping first, then
 * the definitions, estimates, constraints and curves that go to each group. The input values are
 * derived from the ids, so an item can still be recognised after renumbering.
 */
#include "analysis/subject_split.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Ints = std::vector<int>;
using Strings = std::vector<std::string>;

// Needs T spelled out for a braced list, from which it cannot be deduced.
template <typename T>
VtDArray<T> array(std::vector<T> values)
{
    VtDArray<T> out;
    for (const T& v : values) out.append(v);
    return out;
}

// Copies into a standard vector, which the test macros can compare with a literal list and print
// when the two differ.
Ints ints(const VtDArray<int>& a) { return Ints(a.begin(), a.end()); }

// Keeps the order of the bodies, so comparing the result checks their order as well as their
// names. The overload below does the same for the body definition, and the two lists are expected
// to agree in each group.
Strings bodyNames(const VhPDD& definition)
{
    Strings names;
    for (const VhPDDBodyMap* b : definition.bodies) names.emplace_back(b->name.c_str());
    return names;
}

Strings bodyNames(const VhBD& bodyDefinition)
{
    Strings names;
    for (const VhBDBody* b : bodyDefinition.bodies) names.emplace_back(b->name.c_str());
    return names;
}

// Arm (variables 1 and 2, markers 1 and 2) and Box (variable 3, marker 3) hang from the world
// and share nothing; a world-fixed marker may be added. Variable names are "v<id>".
struct Subject
{
    AnalyzeSolvingData data;
    AnalyzeParamsBase::KeyingData curves;
    VhPointPattern pattern;

    Subject()
    {
        VhPDD& d = data.problemDefinition;
        for (int id = 1; id <= 3; ++id)
            d.appendSysVars(array<VhPDDSysVar>({{id, VtStr("v") + VtStr(std::to_string(id).c_str())}}));
        addBody("Arm", {1, 2});
        addBody("Box", {3});
        addReal(1, "Arm");
        addReal(2, "Arm");
        addReal(3, "Box");
        for (int id = 1; id <= 3; ++id) {
            VhSysVarLimit limit(id);
            limit.setLowerActive(true);
            // The lower bound is -10 x id. After variable 3 has become variable 1 of its group,
            // the value -30 still tells where the limit came from.
            limit.lower = -10.0f * id;
            data.limits.insert(limit);
        }
        data.searchParameters = {0.1f, 0.2f, 0.3f, 0.4f};
        // Only Box has search parameters of its own, so the tests can check that the entry goes to
        // Box's group and is absent from the arm's.
        data.bodySearchData.entries.append({"Box", {1.0f, 2.0f, 3.0f, 4.0f}});
        data.motionEstimate.append(array<float>({10.0f, 20.0f, 30.0f}));
        data.motionEstimate.append(array<float>({40.0f, 50.0f}));  // shorter than the variables
    }

    // Adds the body to both definitions, which have to list the same bodies. Entry i of sysVars
    // drives degree of freedom i directly, so {1, 2} connects variable 1 to index 0 and variable 2
    // to index 1. An empty list gives a body without variables.
    void addBody(const char* name, std::vector<int> sysVars)
    {
        VhPDDBodyMap* body = data.problemDefinition.addBody(name, kReferenceSystemZero,
                                                            data.problemDefinition.bodies.count() + 1);
        for (size_t i = 0; i < sysVars.size(); ++i) body->setMappingVar(static_cast<int>(i), sysVars[i]);
        VhBDBody bodyRecord;
        bodyRecord.name = name;
        data.bodyDefinition.addBody(bodyRecord);
    }

    // Adds the marker to both definitions under the same id. Its x coordinate equals the id, which
    // identifies it after renumbering. A marker fixed in the world is made by passing
    // kReferenceSystemZero as the body.
    void addReal(int id, const char* body)
    {
        VhPDDRealMarker marker;
        marker.id = id;
        marker.weight = 1.0f;
        marker.bodyName = body;
        data.problemDefinition.appendRealMarker(marker);
        data.bodyDefinition.addRealMarker({id, 1.0f * id, 0.0f, 0.0f});
    }

    // The average is half the sum of the ids, so a constraint between 3 and 4 carries 3.5 and can
    // be recognised once its ids have been renumbered. The ids are not checked, which lets a test
    // name a marker that does not exist.
    void constrain(int id1, int id2) { pattern.constraints.append({id1, id2, 0.5f * (id1 + id2), 2.0f}); }
};

// The result of one split. The arrays run in parallel: entry g of each belongs to group g.
struct Split
{
    VtDArray<AnalyzeSolvingData> definitions;
    VtDArray<AnalyzeParamsBase::KeyingData> curves;
    VtDArray<VhPointPattern> patterns;
    VtDArray<VtDArray<int>> markerIds;
    VtDArray<VtDArray<int>> sysVarIds;

    explicit Split(const Subject& subject)
    {
        splitSubjectIntoProblems(definitions, curves, patterns, markerIds, sysVarIds, subject.data, subject.curves,
                                 subject.pattern);
    }
    int count() const { return definitions.count(); }
};

// Looks through both definitions of each group for a body name containing "[global". The grouping
// cases expect none, including those with world-fixed markers, whose groups must list real bodies
// or no bodies.
bool anyGlobalBody(const Split& split)
{
    for (const AnalyzeSolvingData& d : split.definitions) {
        for (const std::string& name : bodyNames(d.problemDefinition))
            if (name.find("[global") != std::string::npos) return true;
        for (const std::string& name : bodyNames(d.bodyDefinition))
            if (name.find("[global") != std::string::npos) return true;
    }
    return false;
}

TEST(SubjectSplitTest, WhatLinksBodiesDecidesTheGroups)
{
    struct Case
    {
        const char* name;
        std::function<void(Subject&)> edit;
        // The groups are compared in order, not as a set. An empty list stands for a group without
        // bodies, as for a lone world-fixed marker.
        std::vector<Strings> groupBodies;
        std::vector<Ints> groupMarkers;  // subject ids per group
    };
    // Each case changes the basic subject in one respect. A link between Arm and Box merges them
    // into one group, while a constraint to marker 99, which the subject lacks, links nothing and
    // leaves two groups.
    const Case cases[] = {
        {"nothing shared", [](Subject&) {}, {{"Arm"}, {"Box"}}, {{1, 2}, {3}}},
        {"a pattern constraint between the bodies", [](Subject& s) { s.constrain(2, 3); }, {{"Arm", "Box"}},
         {{1, 2, 3}}},
        {"a constraint to a marker beyond the subject", [](Subject& s) { s.constrain(3, 99); }, {{"Arm"}, {"Box"}},
         {{1, 2}, {3}}},
        {"a shared variable", [](Subject& s) { s.data.problemDefinition.bodies[1]->setMappingVar(1, 2); },
         {{"Arm", "Box"}}, {{1, 2, 3}}},
        {"an artificial pair between the bodies",
         [](Subject& s) {
             // One artificial marker record covers two ids on two bodies. That ties the bodies
             // together, and both ids 4 and 5 appear in the merged group.
             VhPDDArtificialMarker pair;
             pair.id = 4;
             pair.secondId = 5;
             pair.bodyName = "Arm";
             pair.secondBodyName = "Box";
             s.data.problemDefinition.addArtificialMarker(pair);
             s.data.bodyDefinition.addArtificialMarkerPair({4, 0.0f, 0.0f, 0.0f}, {5, 0.0f, 0.0f, 0.0f});
         },
         {{"Arm", "Box"}}, {{1, 2, 3, 4, 5}}},
        {"a world-fixed marker alone", [](Subject& s) { s.addReal(4, kReferenceSystemZero); },
         {{"Arm"}, {"Box"}, {}}, {{1, 2}, {3}, {4}}},
        {"a world-fixed marker tied to the arm",
         [](Subject& s) {
             s.addReal(4, kReferenceSystemZero);
             s.constrain(1, 4);
         },
         {{"Box"}, {"Arm"}}, {{3}, {1, 2, 4}}},
    };
    for (const Case& c : cases) {
        Subject subject;
        c.edit(subject);
        const Split split(subject);
        // The counts are asserted, not merely expected, because the loop below indexes the arrays
        // by group and would run past their ends if they differed.
        ASSERT_EQ(split.count(), static_cast<int>(c.groupBodies.size())) << c.name;
        ASSERT_EQ(split.markerIds.count(), split.count()) << c.name;
        for (int g = 0; g < split.count(); ++g) {
            EXPECT_EQ(bodyNames(split.definitions[g].problemDefinition), c.groupBodies[g]) << c.name << " " << g;
            EXPECT_EQ(bodyNames(split.definitions[g].bodyDefinition), c.groupBodies[g]) << c.name << " " << g;
            EXPECT_EQ(ints(split.markerIds[g]), c.groupMarkers[g]) << c.name << " " << g;
        }
        EXPECT_FALSE(anyGlobalBody(split)) << c.name;
    }
}

TEST(SubjectSplitTest, EachGroupGetsItsOwnRenumberedDefinitionsEstimateAndSearchEntries)
{
    const Subject subject;
    const Split split(subject);
    ASSERT_EQ(split.count(), 2);
    // Position i holds the subject's id of the group's variable i + 1. In Box's group, the local
    // variable 1 is therefore the subject's variable 3.
    EXPECT_EQ(ints(split.sysVarIds[0]), (Ints{1, 2}));
    EXPECT_EQ(ints(split.sysVarIds[1]), (Ints{3}));

    // Box's group: variable 3 and marker 3 become 1.
    const AnalyzeSolvingData& box = split.definitions[1];
    ASSERT_EQ(box.problemDefinition.sysVars.count(), 1);
    EXPECT_EQ(box.problemDefinition.sysVars[0]->id, 1);
    // The id changes but the name does not, so names remain a way to match a group's variables
    // with the subject's.
    EXPECT_EQ(box.problemDefinition.sysVars[0]->name, "v3");
    EXPECT_EQ(box.problemDefinition.bodies[0]->mappings[0].variable, 1);
    ASSERT_EQ(box.problemDefinition.realMarkers.count(), 1);
    EXPECT_EQ(box.problemDefinition.realMarkers[0]->id, 1);
    ASSERT_EQ(box.bodyDefinition.realMarkers.count(), 1);
    EXPECT_EQ(box.bodyDefinition.realMarkers[0]->number, 1);
    EXPECT_EQ(box.bodyDefinition.realMarkers[0]->x, 3.0f);
    // Each group's body definition must point at the problem definition of its own group, not at
    // the subject's or another group's.
    EXPECT_EQ(box.bodyDefinition.problemDefinition, &box.problemDefinition);
    ASSERT_NE(box.limits.find(1), nullptr);
    EXPECT_EQ(box.limits.find(1)->lower, -30.0f);
    // Box's group has a single variable, so a limit with a higher id would be left over from the
    // subject's numbering.
    EXPECT_EQ(box.limits.maxSysVarId(), 1);

    // Two estimate vectors per group, as long as its variable count; 0 beyond the subject's.
    ASSERT_EQ(split.definitions[0].motionEstimate.count(), 2);
    EXPECT_EQ(std::vector<float>(split.definitions[0].motionEstimate[0].begin(),
                                 split.definitions[0].motionEstimate[0].end()),
              (std::vector<float>{10.0f, 20.0f}));
    ASSERT_EQ(box.motionEstimate.count(), 2);
    EXPECT_EQ(box.motionEstimate[0].count(), 1);
    EXPECT_EQ(box.motionEstimate[0][0], 30.0f);
    EXPECT_EQ(box.motionEstimate[1].count(), 1);
    // The subject's second estimate has values for variables 1 and 2 only. Variable 3 has none
    // there, so its group gets a 0 and keeps the full length.
    EXPECT_EQ(box.motionEstimate[1][0], 0.0f);

    // The search parameters go to every group, Box's entry only to its group.
    EXPECT_EQ(split.definitions[0].searchParameters.fourthParameter, 0.4f);
    EXPECT_EQ(box.searchParameters.fourthParameter, 0.4f);
    EXPECT_TRUE(split.definitions[0].bodySearchData.entries.isEmpty());
    ASSERT_EQ(box.bodySearchData.entries.count(), 1);
    EXPECT_EQ(box.bodySearchData.entries[0].bodyName, "Box");
}

TEST(SubjectSplitTest, AWorldFixedMarkerKeepsTheWorldAsItsBody)
{
    Subject subject;
    subject.addReal(4, kReferenceSystemZero);
    const Split split(subject);
    // Nothing ties the world-fixed marker to Arm or Box, so it forms a third group without bodies
    // or variables.
    ASSERT_EQ(split.count(), 3);
    const AnalyzeSolvingData& fixed = split.definitions[2];
    EXPECT_TRUE(fixed.problemDefinition.bodies.isEmpty());
    EXPECT_TRUE(fixed.problemDefinition.sysVars.isEmpty());
    ASSERT_EQ(fixed.problemDefinition.realMarkers.count(), 1);
    EXPECT_EQ(fixed.problemDefinition.realMarkers[0]->id, 1);
    EXPECT_EQ(fixed.problemDefinition.realMarkers[0]->bodyName, kReferenceSystemZero);
    EXPECT_TRUE(fixed.bodyDefinition.bodies.isEmpty());
    ASSERT_EQ(fixed.bodyDefinition.realMarkers.count(), 1);
    EXPECT_EQ(fixed.bodyDefinition.realMarkers[0]->x, 4.0f);
    ASSERT_EQ(fixed.motionEstimate.count(), 2);
    // The group still has two estimate vectors, but with no variables each of them is empty.
    EXPECT_TRUE(fixed.motionEstimate[0].isEmpty());

    // Tied to the arm by a constraint it joins the arm's group, still on the world; the
    // group now ends with the world marker's tree, so it comes after the box's.
    subject.constrain(4, 2);
    const Split joined(subject);
    ASSERT_EQ(joined.count(), 2);
    const VhPDD& arm = joined.definitions[1].problemDefinition;
    EXPECT_EQ(bodyNames(arm), Strings{"Arm"});
    ASSERT_EQ(arm.realMarkers.count(), 3);
    // The marker was 4 in the subject and is the third in its group. Joining the arm's group must
    // not attach it to the arm.
    EXPECT_EQ(arm.realMarkers[2]->bodyName, kReferenceSystemZero);
    // The constraint reaches the group with the group's marker ids.
    ASSERT_EQ(joined.patterns[1].constraints.count(), 1);
    // The group's markers 1, 2 and 4 are numbered 1, 2 and 3, so the constraint (4, 2) becomes (3,
    // 2) with its order kept. The average stays (4 + 2) / 2 = 3.
    EXPECT_EQ(joined.patterns[1].constraints[0].id1, 3);
    EXPECT_EQ(joined.patterns[1].constraints[0].id2, 2);
    EXPECT_EQ(joined.patterns[1].constraints[0].average, 3.0f);
    EXPECT_TRUE(joined.patterns[0].constraints.isEmpty());
}

TEST(SubjectSplitTest, PatternsAndCurvesFollowTheGroupsMarkersAndVariableNames)
{
    Subject subject;
    // Lid has no variables of its own. It is a child of Box, and its marker 4 is also tied to
    // marker 3 by a constraint below, so it belongs to Box's group.
    subject.addBody("Lid", {});
    subject.addReal(4, "Lid");
    subject.data.problemDefinition.bodies[2]->parentName = "Box";
    subject.constrain(1, 2);
    subject.constrain(3, 4);
    subject.constrain(4, 99);  // beyond the subject: reaches no group
    subject.pattern.addInclude("other.pat", 0);

    // One key has tangents and the other has none. Comparing both after the split shows that the
    // tangents are copied where present and not invented where absent.
    VhProject::FCurveKey<VtPoint> withTangents{5, {1.0f, 2.0f, 3.0f}, VhProject::KeyTangents<VtPoint>{}};
    withTangents.tangents.value.inKind = VhProject::TangentFlat;
    const VhProject::FCurveKey<VtPoint> plain{6, {4.0f, 5.0f, 6.0f}, {}};
    subject.curves.markerLocalFCurves.append({4, array<VhProject::FCurveKey<VtPoint>>({withTangents, plain})});
    // A curve without keys is still a curve: the arm's group is expected to receive it.
    subject.curves.markerLocalFCurves.append({2, {}});
    subject.curves.markerWeightFCurves.append({3, array<VhProject::FCurveKey<float>>({{1, 0.5f, {}}})});
    subject.curves.markerWeightFCurves.append({7, {}});  // no such marker
    // Limit and guide curves are matched by variable name, unlike the marker curves above, which
    // are matched by id. They therefore keep their key unchanged, while marker ids have to be
    // translated.
    subject.curves.lowerLimitFCurves.append({"v3", array<VhProject::FCurveKey<float>>({{1, -1.0f, {}}})});
    subject.curves.lowerLimitFCurves.append({"v1", {}});
    subject.curves.guideWeightFCurves.append({"elsewhere", {}});  // a name the subject lacks
    subject.curves.guideWeightFCurves.append({"v2", {}});

    const Split split(subject);
    ASSERT_EQ(split.count(), 2);
    // This gives the translation for the checks below: marker 3 becomes 1 and marker 4 becomes 2
    // in Box's group.
    EXPECT_EQ(ints(split.markerIds[1]), (Ints{3, 4}));

    const VhPointPattern& boxPattern = split.patterns[1];
    // Of the two constraints that name marker 4, only the one with marker 3 remains. The one with
    // marker 99 is dropped.
    ASSERT_EQ(boxPattern.constraints.count(), 1);
    EXPECT_EQ(boxPattern.constraints[0].id1, 1);
    EXPECT_EQ(boxPattern.constraints[0].id2, 2);
    EXPECT_EQ(boxPattern.constraints[0].average, 3.5f);
    EXPECT_EQ(boxPattern.constraints[0].weight, 2.0f);
    // The include entry of the subject's pattern is not handed on to the group.
    EXPECT_TRUE(boxPattern.includes.count == 0);
    ASSERT_EQ(split.patterns[0].constraints.count(), 1);
    EXPECT_EQ(split.patterns[0].constraints[0].id2, 2);

    const AnalyzeParamsBase::KeyingData& arm = split.curves[0];
    ASSERT_EQ(arm.markerLocalFCurves.count(), 1);
    // The arm's markers come first in the subject, so marker 2 has the same id before and after
    // the split.
    EXPECT_EQ(arm.markerLocalFCurves[0].markerId, 2);
    EXPECT_TRUE(arm.markerWeightFCurves.isEmpty());
    ASSERT_EQ(arm.lowerLimitFCurves.count(), 1);
    EXPECT_EQ(arm.lowerLimitFCurves[0].sysVarName, "v1");
    ASSERT_EQ(arm.guideWeightFCurves.count(), 1);
    EXPECT_EQ(arm.guideWeightFCurves[0].sysVarName, "v2");

    const AnalyzeParamsBase::KeyingData& box = split.curves[1];
    ASSERT_EQ(box.markerLocalFCurves.count(), 1);
    // This is the curve given for the subject's marker 4, not the one for marker 2, as its two
    // keys confirm.
    EXPECT_EQ(box.markerLocalFCurves[0].markerId, 2);
    ASSERT_EQ(box.markerLocalFCurves[0].keys.count(), 2);
    EXPECT_TRUE(box.markerLocalFCurves[0].keys[0] == withTangents);
    EXPECT_TRUE(box.markerLocalFCurves[0].keys[1] == plain);
    ASSERT_EQ(box.markerWeightFCurves.count(), 1);
    EXPECT_EQ(box.markerWeightFCurves[0].markerId, 1);
    EXPECT_EQ(box.markerWeightFCurves[0].keys[0].value, 0.5f);
    ASSERT_EQ(box.lowerLimitFCurves.count(), 1);
    EXPECT_EQ(box.lowerLimitFCurves[0].sysVarName, "v3");
    EXPECT_TRUE(box.guideWeightFCurves.isEmpty());
    EXPECT_TRUE(box.upperLimitFCurves.isEmpty());
}

} // namespace
