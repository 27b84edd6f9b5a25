/*
 * Builds small problem definitions by hand and checks how they divide into groups of bodies,
 * markers and system variables that do not depend on each other. The helpers fill a VhPDD,
 * splitIntoSolveGroups divides it, and the result holds three lists per group: body names, marker
 * flags and variable flags. A flag sits at its id minus one, so real, fix and artificial markers
 * share one numbering from 1. Further tests call the root lookup, the tree walks and the id table
 * directly, and one extracts a group into a definition of its own.
 */
#include "analysis/solve_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A body driven by the listed system variables (translations first).
void addBody(VhPDD& definition, const char* name, const char* parent, std::vector<int> sysVars = {})
{
    // The id is counted before the body is added, so the first body gets 1. The place in sysVars
    // is the degree of freedom: {3, 1} puts variable 3 on the first and variable 1 on the second.
    VhPDDBodyMap* body = definition.addBody(name, parent, definition.bodies.count() + 1);
    for (size_t i = 0; i < sysVars.size(); ++i) body->setMappingVar(static_cast<int>(i), sysVars[i]);
}

void addSysVars(VhPDD& definition, int count)
{
    VtDArray<VhPDDSysVar> values;
    for (int id = 1; id <= count; ++id) values.append({id, VtStr("v") + VtStr(std::to_string(id).c_str())});
    definition.appendSysVars(values);
}

void addReal(VhPDD& definition, int id, const char* body)
{
    VhPDDRealMarker marker;
    marker.id = id;
    marker.bodyName = body;
    definition.appendRealMarker(marker);
}

void addFix(VhPDD& definition, int id, const char* body)
{
    auto* marker = new VhPDDFixMarker;
    marker->id = id;
    marker->bodyName = body;
    definition.fixMarkers.append(marker);
}

// One call uses up two ids, one for each end: with id 3 it makes markers 3 and 4, so the next free
// id is 5.
void addPair(VhPDD& definition, int id, const char* first, const char* second)
{
    VhPDDArtificialMarker marker;
    marker.id = id;
    marker.secondId = id + 1;
    marker.bodyName = first;
    marker.secondBodyName = second;
    definition.addArtificialMarker(marker);
}

std::vector<std::string> names(const VtDArray<VtStr>& list)
{
    std::vector<std::string> out;
    for (const VtStr& name : list) out.emplace_back(name.c_str());
    return out;
}

std::vector<int> values(const VtDArray<int>& array) { return std::vector<int>(array.begin(), array.end()); }

TEST(SolveGroupsTest, SkeletonsWithDisjointVariablesSplitAndAnArtificialPairJoinsThem)
{
    VhPDD definition;
    addSysVars(definition, 5);
    addBody(definition, "Hip", kReferenceSystemZero, {1, 2});
    addBody(definition, "Box", kReferenceSystemZero, {4});
    addBody(definition, "Knee", "Hip", {3});
    addBody(definition, "Lid", "Box", {5});
    addReal(definition, 1, "Knee");
    addReal(definition, 2, "Lid");

    SolveGroups groups = splitIntoSolveGroups(definition);
    ASSERT_EQ(groups.count(), 2);
    EXPECT_EQ(names(groups.bodyNames[0]), (std::vector<std::string>{"Hip", "Knee"}));
    EXPECT_EQ(values(groups.markerFlags[0]), (std::vector<int>{1, 0}));
    EXPECT_EQ(values(groups.variableFlags[0]), (std::vector<int>{1, 1, 1, 0, 0}));
    EXPECT_EQ(names(groups.bodyNames[1]), (std::vector<std::string>{"Box", "Lid"}));
    EXPECT_EQ(values(groups.markerFlags[1]), (std::vector<int>{0, 1}));
    EXPECT_EQ(values(groups.variableFlags[1]), (std::vector<int>{0, 0, 0, 1, 1}));

    // The trees still share no variable; only markers 3 and 4, one on either tree, tie them. Their
    // ids also lengthen the marker flags from two entries to four.
    addPair(definition, 3, "Knee", "Lid");
    groups = splitIntoSolveGroups(definition);
    ASSERT_EQ(groups.count(), 1);
    EXPECT_EQ(names(groups.bodyNames[0]), (std::vector<std::string>{"Hip", "Knee", "Box", "Lid"}));
    EXPECT_EQ(values(groups.markerFlags[0]), (std::vector<int>{1, 1, 1, 1}));
}

TEST(SolveGroupsTest, GroupsComeInTheOrderOfTheirHighestRootAndASharedVariableCouples)
{
    VhPDD definition;
    addSysVars(definition, 3);
    addBody(definition, "Left", kReferenceSystemZero, {1});
    addBody(definition, "Alone", kReferenceSystemZero, {2});
    // Right uses variable 1 as Left does, which ties roots 0 and 2. That group's highest root is 2
    // and Alone's is 1, so Alone comes first although Left was added before it.
    addBody(definition, "Right", kReferenceSystemZero, {3, 1});
    addBody(definition, "LeftHand", "Left", {});
    addReal(definition, 1, "LeftHand");
    addReal(definition, 2, "Alone");
    addReal(definition, 3, "Right");

    const VtDArray<VhPDDBodyMap*> roots = rootBodies(definition);
    ASSERT_EQ(roots.count(), 3);
    const RootCouplingMatrix coupling = rootCouplingMatrix(roots, definition);
    // The later root marks the first one that used the variable.
    EXPECT_EQ(values(coupling[0]), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(values(coupling[1]), (std::vector<int>{0, 0, 0}));
    // Row 2 is Right, and column 0 is Left, the first user of variable 1. Row 0 has no mark back,
    // so a coupling has to be looked up from the later root.
    EXPECT_EQ(values(coupling[2]), (std::vector<int>{1, 0, 0}));

    const SolveGroups groups = splitIntoSolveGroups(definition);
    ASSERT_EQ(groups.count(), 2);
    EXPECT_EQ(names(groups.bodyNames[0]), std::vector<std::string>{"Alone"});
    EXPECT_EQ(names(groups.bodyNames[1]), (std::vector<std::string>{"Left", "LeftHand", "Right"}));
    EXPECT_EQ(values(groups.markerFlags[1]), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(values(groups.variableFlags[1]), (std::vector<int>{1, 0, 1}));
}

TEST(SolveGroupsTest, MarkersOnNoRootsTreeLandInOneExtraGroup)
{
    VhPDD definition;
    addSysVars(definition, 1);
    addBody(definition, "Hip", kReferenceSystemZero, {1});
    addReal(definition, 1, "Hip");
    // This marker hangs on the reference system itself, which is the parent of the roots and not
    // one of them, so no root's tree contains it. Marker 3 sits on Hip and stays in Hip's group.
    addFix(definition, 2, kReferenceSystemZero);
    addFix(definition, 3, "Hip");

    const SolveGroups groups = splitIntoSolveGroups(definition);
    ASSERT_EQ(groups.count(), 2);
    EXPECT_EQ(values(groups.markerFlags[0]), (std::vector<int>{1, 0, 1}));
    EXPECT_TRUE(groups.bodyNames[1].isEmpty());
    EXPECT_EQ(values(groups.markerFlags[1]), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(values(groups.variableFlags[1]), std::vector<int>{0});
}

TEST(SolveGroupsTest, ParentCyclesEndEveryWalk)
{
    VhPDD definition;
    addSysVars(definition, 3);
    addBody(definition, "Hip", kReferenceSystemZero, {1});
    // A and B are each other's parent, Self is its own, UnderA leads into the loop, and Orphan
    // names a parent that does not exist. None of them has a root, and a walk up or down a loop
    // has to stop by itself.
    addBody(definition, "A", "B", {2});
    addBody(definition, "B", "A", {3});
    addBody(definition, "Self", "Self", {});
    addBody(definition, "UnderA", "A", {});
    addBody(definition, "Orphan", "Missing", {});
    addReal(definition, 1, "Hip");
    addReal(definition, 2, "A");
    addReal(definition, 3, "Self");
    addReal(definition, 4, "UnderA");
    addReal(definition, 5, "Orphan");

    const VtDArray<VhPDDBodyMap*> roots = rootBodies(definition);
    RootFinder finder(definition, roots);
    for (const char* name : {"A", "B", "Self", "UnderA", "Orphan", "Missing", kReferenceSystemZero})
        EXPECT_EQ(finder.rootOf(name), -1) << name;
    EXPECT_EQ(finder.rootOf("Hip"), 0);
    EXPECT_EQ(rootOfBody(definition, roots, "UnderA"), -1);

    const VtDArray<VtDArray<int>> children = childBodyTable(definition);
    VtDArray<VtStr> below;
    appendDescendantNames(definition, 1, children, below);
    EXPECT_EQ(names(below), (std::vector<std::string>{"B", "UnderA"}));
    VtDArray<int> ids;
    // The list starts with 3, which is B's variable. The walk from A meets 2 and 3 but adds only
    // 2, so an id already in the list is not repeated.
    ids.append(3);
    collectSubtreeSysVars(definition, 1, children, ids);
    EXPECT_EQ(values(ids), (std::vector<int>{3, 2}));

    const SolveGroups groups = splitIntoSolveGroups(definition);
    ASSERT_EQ(groups.count(), 2);
    EXPECT_EQ(names(groups.bodyNames[0]), std::vector<std::string>{"Hip"});
    EXPECT_EQ(values(groups.markerFlags[1]), (std::vector<int>{0, 1, 1, 1, 1}));
}

TEST(SolveGroupsTest, ExtractingAGroupRenumbersItsMarkersVariablesAndLimits)
{
    VhPDD definition;
    addSysVars(definition, 3);
    // Three orders are in play: the definition has Lid, Hip, Box, the body data has Hip, Box, Lid,
    // and the group starts with its root, Box, Lid. The extracted data must follow the
    // definition's order.
    addBody(definition, "Lid", "Box", {});
    addBody(definition, "Hip", kReferenceSystemZero, {1, 2});
    addBody(definition, "Box", kReferenceSystemZero, {3});
    VhBD bodies;
    for (const char* name : {"Hip", "Box", "Lid"}) {
        VhBDBody body;
        body.name = name;
        bodies.addBody(body);
    }
    for (int id = 1; id <= 8; ++id) {
        addReal(definition, id, id == 4 || id == 5 ? "Lid" : "Hip");
        bodies.addRealMarker({id, static_cast<float>(id), 0, 0});
    }
    for (int id = 9; id <= 10; ++id) {
        addFix(definition, id, id == 9 ? "Box" : "Hip");
        bodies.fixedMarkers.append(new VhBDMarker{id, static_cast<float>(id), 0, 0});
    }
    VhSysVarLimitList limits;
    limits.setUpper(3, 0.5f);
    limits.setUpper(1, 2.0f);

    SolveGroups groups = splitIntoSolveGroups(definition);
    ASSERT_EQ(groups.count(), 2);
    // Taken by reference because extractGroup reorders the list in place: Box, Lid goes in and
    // Lid, Box comes out.
    VtDArray<VtStr>& group = groups.bodyNames[1];
    EXPECT_EQ(names(group), (std::vector<std::string>{"Box", "Lid"}));

    const SolveGroupExtractor extractor(definition, bodies, limits);
    VhPDD targetDefinition;
    VhBD targetBodies;
    VhSysVarLimitList targetLimits;
    VtDArray<int> markerMap;
    VtDArray<int> variableMap;
    extractor.extractGroup(targetDefinition, targetBodies, targetLimits, group, groups.markerFlags[1],
                           groups.variableFlags[1], markerMap, variableMap);

    EXPECT_EQ(names(group), (std::vector<std::string>{"Lid", "Box"}));
    // The maps lead from new to old: place 0 stands for new marker 1 and holds old id 4, and old
    // marker 9 becomes 3.
    EXPECT_EQ(values(markerMap), (std::vector<int>{4, 5, 9}));
    EXPECT_EQ(values(variableMap), std::vector<int>{3});
    ASSERT_EQ(targetDefinition.realMarkers.count(), 2);
    EXPECT_EQ(targetDefinition.realMarkers[1]->id, 2);
    ASSERT_EQ(targetDefinition.fixMarkers.count(), 1);
    EXPECT_EQ(targetDefinition.fixMarkers[0]->id, 3);
    ASSERT_EQ(targetDefinition.bodies.count(), 2);
    EXPECT_EQ(targetDefinition.bodies[1]->mappings[0].variable, 1);
    ASSERT_EQ(targetBodies.bodies.count(), 2);
    EXPECT_EQ(targetBodies.bodies[0]->name, "Lid");
    ASSERT_EQ(targetBodies.realMarkers.count(), 2);
    EXPECT_EQ(targetBodies.realMarkers[0]->number, 1);
    EXPECT_EQ(targetBodies.realMarkers[0]->x, 4.0f);
    ASSERT_EQ(targetBodies.fixedMarkers.count(), 1);
    EXPECT_EQ(targetBodies.fixedMarkers[0]->number, 3);
    EXPECT_EQ(targetBodies.fixedMarkers[0]->x, 9.0f);
    // The limit on variable 1 belongs to Hip's group and is dropped; the one on 3 moves to 1 and
    // keeps its 0.5.
    ASSERT_EQ(targetLimits.records.count, 1);
    EXPECT_EQ(targetLimits.find(1)->upper, 0.5f);
}

TEST(SolveGroupsTest, InvertingATableSwapsItsTwoNumberings)
{
    VtDArray<int> table;
    // A 0 means no id, and 9 lies above the size 3 and is ignored. Id 1 stands in fourth place and
    // id 2 in second, which gives 4 and 2; id 3 does not occur, so its entry is 0.
    for (int id : {0, 2, 0, 1, 9}) table.append(id);
    EXPECT_EQ(values(invertIdTable(table, 3)), (std::vector<int>{4, 2, 0}));
}

}  // namespace
