/*
 * Turns small problem definitions into trees of solver bones and checks the tree, the markers hung
 * on it, the variable and limit tables and the search settings. A tree has to exist before
 * createSolverMarkers runs, because markers refer to its bones, and marker positions are filled in
 * after that. The tests release a finished tree with VpDeleteBones; a failed build returns null
 * and gives its reason in the status passed in. Ids count from 1 and arrays from 0, so marker or
 * variable n is read at n - 1.
 */
#include "analysis/solver_skeleton.h"

#include "solver/bone.h"
#include "solver/marker.h"
#include "solver/minimizer.h"
#include "solver/sys_var_desc.h"
#include "solver/transformation.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// One step of a bone's chain in a form that a table can list. A positive driver is a system
// variable's id, -1 is a constant alone, and -3 appears below for a combination of two variables.
struct Move
{
    int type;
    int axis;
    int driver;
};

// One body "Arm": DOF 1 on variable 1, DOF 2 locked, DOF 3 a constant 25 (driver -1), the
// rotations on variables 2, 3 and 4.
VhPDD oneBodyDefinition(const std::array<int, 6>& order)
{
    VhPDD definition;
    VhPDDBodyMap* body = definition.addBody("Arm", kReferenceSystemZero, 7);
    // The order holds degree of freedom numbers from 1 to 6, translations x, y, z and then
    // rotations x, y, z, whereas the mapping calls below count from 0. Index 3 with variable 2 is
    // therefore number 4, the x rotation.
    for (int k = 0; k < 6; ++k) body->transformationOrder[k] = order[static_cast<std::size_t>(k)];
    body->setMappingVar(0, 1);
    VhBasicVarMapping<float> constant;
    constant.variable = -1;
    constant.constant = 25.0f;
    body->setMapping(2, constant);
    body->setMappingVar(3, 2);
    body->setMappingVar(4, 3);
    body->setMappingVar(5, 4);
    VtDArray<VhPDDSysVar> sysVars;
    for (int id = 1; id <= 4; ++id) sysVars.append({id, VtStr("v") + VtStr(std::to_string(id).c_str())});
    definition.appendSysVars(sysVars);
    return definition;
}

std::vector<Move> chainOf(const VpBone* bone)
{
    std::vector<Move> moves;
    for (const VpTransformation* t = bone->firstTransformation; t != nullptr; t = t->next)
        moves.push_back({t->type, t->axis, t->driver});
    return moves;
}

TEST(SolverSkeleton, FollowsTheTransformationOrderAndSkipsLockedDofs)
{
    using T = VpTransformation;
    struct Case
    {
        const char* name;
        std::array<int, 6> order;
        std::vector<Move> expected;
    };
    // Six entries give five moves, because number 2, the y translation, is locked and leaves no
    // step behind. In the second order, entry 6 gives the z rotation on variable 4.
    const Case cases[] = {
        {"rotations first", {4, 5, 6, 1, 2, 3},
         {{T::Rotate, T::XAxis, 2}, {T::Rotate, T::YAxis, 3}, {T::Rotate, T::ZAxis, 4}, {T::Translate, T::XAxis, 1},
          {T::Translate, T::ZAxis, -1}}},
        {"default order", {1, 2, 3, 6, 5, 4},
         {{T::Translate, T::XAxis, 1}, {T::Translate, T::ZAxis, -1}, {T::Rotate, T::ZAxis, 4},
          {T::Rotate, T::YAxis, 3}, {T::Rotate, T::XAxis, 2}}},
    };
    for (const Case& c : cases) {
        const VhPDD definition = oneBodyDefinition(c.order);
        VhBD bodyDefinition;
        VtStatus status;
        VpBone* root = buildSolverSkeleton(definition, bodyDefinition, status);
        ASSERT_NE(root, nullptr) << c.name;
        // The root stands for the reference system and is its own parent by name, so a climb by
        // parentName has to stop here.
        EXPECT_STREQ(root->name, "ReferenceSystemZero");
        EXPECT_STREQ(root->parentName, "ReferenceSystemZero");
        VpBone* arm = VpFindBone(root, "Arm");
        ASSERT_NE(arm, nullptr);
        EXPECT_EQ(arm->graphicsId, 7);
        const std::vector<Move> moves = chainOf(arm);
        ASSERT_EQ(moves.size(), c.expected.size()) << c.name;
        for (std::size_t k = 0; k < moves.size(); ++k) {
            EXPECT_EQ(moves[k].type, c.expected[k].type) << c.name << " " << k;
            EXPECT_EQ(moves[k].axis, c.expected[k].axis) << c.name << " " << k;
            EXPECT_EQ(moves[k].driver, c.expected[k].driver) << c.name << " " << k;
        }
        // The constant-only driver carries its value.
        for (const VpTransformation* t = arm->firstTransformation; t != nullptr; t = t->next) {
            if (t->driver == -1) {
                EXPECT_EQ(t->coefficients[0], 25.0);
            }
        }
        VpDeleteBones(root);
    }
}

TEST(SolverSkeleton, LinearCombinationKeepsConstantThenTermCoefficients)
{
    VhPDD definition = oneBodyDefinition({1, 2, 3, 6, 5, 4});
    VhBasicVarMapping<float> combination;
    combination.variable = -3;
    combination.constant = 0.5f;
    combination.terms.append({2, 2.0f});
    combination.terms.append({4, -1.5f});
    // Index 1 is the y translation that the base definition leaves locked. Mapping it adds a
    // second step to the chain, the one read through next below.
    definition.bodies[0]->setMapping(1, combination);
    VtStatus status;
    VpBone* root = buildSolverSkeleton(definition, VhBD(), status);
    ASSERT_NE(root, nullptr);
    const VpTransformation* t = VpFindBone(root, "Arm")->firstTransformation->next;
    ASSERT_EQ(t->driver, -3);
    EXPECT_EQ(t->axis, VpTransformation::YAxis);
    EXPECT_EQ(t->variableIndices[0], 2);
    EXPECT_EQ(t->variableIndices[1], 4);
    // The constant takes place 0, so the coefficients lie one place behind the variable indices:
    // variable 2 is at index 0 with its factor 2.0 at 1, and variable 4 at index 1 with -1.5 at 2.
    EXPECT_EQ(t->coefficients[0], 0.5);
    EXPECT_EQ(t->coefficients[1], 2.0);
    EXPECT_EQ(t->coefficients[2], -1.5);
    VpDeleteBones(root);
}

TEST(SolverSkeleton, BaseFrameFromTheBodyDefinitionMatrix)
{
    struct Case
    {
        const char* name;
        bool rotate;
        std::array<float, 3> position;
        int hasRotation;
    };
    const Case cases[] = {
        {"identity", false, {0, 0, 0}, 0},
        {"translation only", false, {10, 20, 30}, 0},
        {"rotation only", true, {0, 0, 0}, 1},
        {"rotation and translation", true, {10, 20, 30}, 1},
    };
    for (const Case& c : cases) {
        const VhPDD definition = oneBodyDefinition({1, 2, 3, 6, 5, 4});
        VhBD bodyDefinition;
        VhBDBody body;
        body.name = "Arm";
        if (c.rotate) {
            // A quarter turn about z: the x axis row becomes (0, 1, 0), y becomes (-1, 0, 0).
            body.baseMatrix(0, 0) = 0.0f;
            body.baseMatrix(0, 1) = 1.0f;
            body.baseMatrix(1, 0) = -1.0f;
            body.baseMatrix(1, 1) = 0.0f;
        }
        // Row 3 of the base matrix is the translation. The rows above it are the rotation, which
        // the frame takes over without transposing: (0, 1) becomes m01.
        for (int j = 0; j < 3; ++j) body.baseMatrix(3, j) = c.position[static_cast<std::size_t>(j)];
        bodyDefinition.addBody(body);
        VtStatus status;
        VpBone* root = buildSolverSkeleton(definition, bodyDefinition, status);
        ASSERT_NE(root, nullptr) << c.name;
        const VpFrame& frame = VpFindBone(root, "Arm")->baseFrame;
        EXPECT_EQ(frame.hasRotation, c.hasRotation) << c.name;
        EXPECT_EQ(frame.position.x, c.position[0]) << c.name;
        EXPECT_EQ(frame.position.y, c.position[1]) << c.name;
        EXPECT_EQ(frame.position.z, c.position[2]) << c.name;
        if (c.rotate) {
            EXPECT_NEAR(frame.rotation.m01, 1.0, 1e-12) << c.name;
            EXPECT_NEAR(frame.rotation.m10, -1.0, 1e-12) << c.name;
            EXPECT_NEAR(frame.rotation.m22, 1.0, 1e-12) << c.name;
        } else {
            // Even with hasRotation at 0 the rotation is filled with the identity, exactly and not
            // just within a tolerance.
            EXPECT_EQ(frame.rotation.m00, 1.0) << c.name;
            EXPECT_EQ(frame.rotation.m01, 0.0) << c.name;
        }
        VpDeleteBones(root);
    }
}

TEST(SolverSkeleton, BodyDefinitionBodyMissingFromTheProblemFailsTheWholeTree)
{
    const VhPDD definition = oneBodyDefinition({1, 2, 3, 6, 5, 4});
    VhBD bodyDefinition;
    VhBDBody arm;
    arm.name = "Arm";
    bodyDefinition.addBody(arm);
    // The one unknown name makes the whole build return null, so there is no partial tree to
    // release. The reverse is accepted: other tests pass an empty VhBD while the problem has
    // bodies.
    VhBDBody ghost;
    ghost.name = "Ghost";
    bodyDefinition.addBody(ghost);
    VtStatus status;
    EXPECT_EQ(buildSolverSkeleton(definition, bodyDefinition, status), nullptr);
    EXPECT_EQ(statusTextsInOrder(status),
              std::vector<std::string>{"Model data file references body 'Ghost'\n"
                                       "but this body is not in the problem definition file."});
}

TEST(SolverSkeleton, InvalidProblemDefinitionGivesNoTree)
{
    VhPDD definition = oneBodyDefinition({1, 2, 3, 6, 5, 4});
    // The ids become 2, 2, 3, 4, so the first is no longer 1.
    definition.sysVars[0]->id = 2;
    VtStatus status;
    EXPECT_EQ(buildSolverSkeleton(definition, VhBD(), status), nullptr);
    EXPECT_TRUE(statusHasText("The system variables do not start at 1 in the problem definition.", status));
}

// Two bodies with a real marker each and an artificial pair between them.
VhPDD markedDefinition()
{
    VhPDD definition;
    definition.addBody("A", kReferenceSystemZero, 1);
    definition.addBody("B", "A", 2);
    for (int id = 1; id <= 2; ++id) {
        VhPDDRealMarker real;
        real.id = id;
        // Marker 1 weighs 0.5 and marker 2 weighs 1.0, while the pair has one weight, 4.0, for
        // both its ids.
        real.weight = 0.5f * static_cast<float>(id);
        real.bodyName = id == 1 ? "A" : "B";
        definition.appendRealMarker(real);
    }
    VhPDDArtificialMarker pair;
    pair.id = 3;
    pair.weight = 4.0f;
    pair.bodyName = "A";
    pair.secondId = 4;
    pair.secondBodyName = "B";
    definition.addArtificialMarker(pair);
    return definition;
}

TEST(SolverSkeleton, MarkersByIdWithKindsWeightsAndPairs)
{
    const VhPDD definition = markedDefinition();
    VtStatus status;
    VpBone* root = buildSolverSkeleton(definition, VhBD(), status);
    ASSERT_NE(root, nullptr);
    SolverMarkerCounts counts;
    VtDArray<VpMarker*> markers;
    ASSERT_TRUE(createSolverMarkers(definition, root, counts, markers, nullptr));
    EXPECT_EQ(counts.total, 4);
    EXPECT_EQ(counts.real, 2);
    EXPECT_EQ(counts.artificialIds, 2);
    ASSERT_EQ(markers.count(), 4);
    EXPECT_EQ(markers[0]->kind, VpMarker::Real);
    EXPECT_STREQ(markers[1]->bone->name, "B");
    EXPECT_EQ(markers[1]->weight, 1.0);
    EXPECT_EQ(markers[2]->kind, VpMarker::Artificial);
    EXPECT_EQ(markers[3]->kind, VpMarker::Artificial);
    EXPECT_EQ(markers[2]->partner, markers[3]);
    EXPECT_EQ(markers[3]->partner, markers[2]);
    EXPECT_EQ(markers[3]->weight, 4.0);

    VhBD bodyDefinition;
    // The only real record is numbered 2 and lands in markers[1], so positions are matched by
    // number and not by place in the list.
    bodyDefinition.addRealMarker(VhBDMarker{2, 1.5f, -2.0f, 3.25f});
    bodyDefinition.addArtificialMarkerPair(VhBDMarker{3, 1.0f, 0.0f, 0.0f}, VhBDMarker{4, 0.0f, 7.0f, 0.0f});
    setSolverMarkerPositions(bodyDefinition, markers);
    EXPECT_EQ(markers[1]->localCoordinates.z, 3.25);
    EXPECT_EQ(markers[3]->localCoordinates.y, 7.0);

    // A selection leaves the unflagged ids out.
    VpBone* second = buildSolverSkeleton(definition, VhBD(), status);
    VtDArray<int> selection;
    // Id 2 is left out, but its slot stays in the array as a null pointer. Id n is thus still
    // found at n - 1, and users of such an array must check for null.
    for (int flag : {1, 0, 1, 1}) selection.append(flag);
    VtDArray<VpMarker*> selected;
    ASSERT_TRUE(createSolverMarkers(definition, second, counts, selected, &selection));
    EXPECT_NE(selected[0], nullptr);
    EXPECT_EQ(selected[1], nullptr);
    VpDeleteBones(second);
    VpDeleteBones(root);
}

TEST(SolverSkeleton, MarkerFailuresGoToTheDefaultStatusAndEmptyTheArray)
{
    struct Case
    {
        const char* name;
        void (*edit)(VhPDD&);
        const char* message;
    };
    const Case cases[] = {
        {"unknown body", [](VhPDD& d) { d.realMarkers[1]->bodyName = "Nowhere"; },
         "Couldn't find body 'Nowhere' for marker 2."},
        {"repeated id", [](VhPDD& d) { d.artificialMarkers[0]->secondId = 2; },
         "Multiple instances of marker 2 in model data file."},
    };
    for (const Case& c : cases) {
        VhPDD definition = markedDefinition();
        VtStatus status;
        VpBone* root = buildSolverSkeleton(definition, VhBD(), status);
        ASSERT_NE(root, nullptr);
        // The change comes after the tree is built, so the failure belongs to createSolverMarkers.
        // In the second case the pair's second id becomes 2, which a real marker already has.
        c.edit(definition);
        SolverMarkerCounts counts;
        VtDArray<VpMarker*> markers;
        EXPECT_FALSE(createSolverMarkers(definition, root, counts, markers, nullptr)) << c.name;
        EXPECT_TRUE(markers.isEmpty()) << c.name;
        // createSolverMarkers is given no status, so its message is fetched from the default one.
        // The list must hold this text alone, with nothing left over from the case before.
        EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{c.message}) << c.name;
        VpDeleteBones(root);
    }
}

TEST(SolverSkeleton, VariablesAllActiveNamedAndLimited)
{
    const VhPDD definition = oneBodyDefinition({1, 2, 3, 6, 5, 4});
    VhSysVarLimitList limits;
    VhSysVarLimit both(2);
    both.setLowerActive(true);
    both.setUpperActive(true);
    both.lower = -0.5f;
    both.upper = 0.75f;
    // Only the upper weight is set; the lower one stays unset and must come out as -1.0 in the
    // solver's table.
    both.upperWeight = VtNullable<float>(30.0f);
    both.guide = 0.25f;
    both.guideWeight = 3.0f;
    limits.insert(both);
    VhSysVarLimit upper(4);
    upper.setUpperActive(true);
    upper.upper = 2.0f;
    limits.insert(upper);

    VpSysVarDesc variables;
    setupSolverSysVars(definition, limits, variables);
    ASSERT_EQ(variables.variableCount, 4u);
    EXPECT_EQ(variables.activeCount, 4);
    EXPECT_STREQ(variables.names[2], "v3");
    EXPECT_EQ(variables.limitType[0], 0);
    // Type 2 means limits on both sides; variable 4, with an upper limit alone, gets 1.
    EXPECT_EQ(variables.limitType[1], 2);
    EXPECT_EQ(variables.lowerWeight[1], -1.0);
    EXPECT_EQ(variables.upperWeight[1], 30.0);
    EXPECT_EQ(variables.guides[1].value, 0.25);
    EXPECT_EQ(variables.guides[1].weight, 3.0);
    EXPECT_EQ(variables.limitType[3], 1);

    // Back to records: an unset weight stays unset, a set one comes back.
    const VhSysVarLimit back = limitRecordFromSysVars(variables, 2);
    // The function takes the id 2 and not the index 1, and -1.0 turns into an unset weight again.
    // Floats survive the way through double unchanged, so the records can be compared exactly.
    EXPECT_TRUE(back == both);
    const VhSysVarLimit none = limitRecordFromSysVars(variables, 1);
    EXPECT_EQ(none.mode, 0);
}

TEST(SolverSkeleton, SettingsFromSearchParameters)
{
    VhSearchParameters parameters;
    // Four different values, so that two swapped fields would show. Being powers of two, they are
    // exact in float and double alike.
    parameters.gradientTolerance = 0.25f;
    parameters.stepTolerance = 0.5f;
    parameters.initialStep = 0.125f;
    parameters.fourthParameter = 2.0f;
    const SolverSettings settings = searchSettingsFromParameters(parameters);
    EXPECT_EQ(settings.initialStep, 0.125);
    EXPECT_EQ(settings.stepTolerance, 0.5);
    EXPECT_EQ(settings.gradientTolerance, 0.25);
    EXPECT_EQ(settings.fourthParameter, 2.0);
    EXPECT_EQ(settings.iterationLimit, 200);
    EXPECT_EQ(settings.defaultLimitWeight, 2000.0);
    VpMinimizer minimizer;
    applySolverSettings(settings, minimizer);
    const SolverSettings back = solverSettingsOf(minimizer);
    EXPECT_EQ(back.fourthParameter, 2.0);
    EXPECT_EQ(back.defaultLimitWeight, 2000.0);
}

}  // namespace
