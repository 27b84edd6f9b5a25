/*
 * Checks how an IMU sample becomes marker constraints that pull a body in the solve. An IMU adds
 * two bodies and four marker pairs: three pairs form a triangle for the orientation and one holds
 * the position. The usual path is to configure the solver, build the manager, add a sample, place
 * the constraint markers and solve; update() then derives the alignment from the solved pose if
 * none was set. The tests cover the numbering of the added items, the triangle's size, both ways
 * to get an alignment and the failure on an unknown body.
 */
#include "analysis/imu_solver.h"

#include "analysis/imu_setup.h"
#include "solver/bone.h"
#include "solver/marker.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_targets.h"
#include "tests/support/synthetic_subject.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

VhpIMUSolver solverOn(const char* bodyName)
{
    VhpIMUSolver solver;
    solver.configure(ImuCalibration(), VtStr(bodyName));
    return solver;
}

// The manager of the subject with one IMU; the messages go to status (or are printed).
testing::AssertionResult setUpWithOneImu(VhpAnalyzeManager& manager, const SyntheticSubject& subject,
                                         VhpIMUSolver& solver, VtStatus* status = nullptr)
{
    VtStatus own;
    VtStatus& used = status != nullptr ? *status : own;
    if (setupWithIMU(manager, subject.definition, subject.bodyDefinition, subject.limits, subject.searchParameters,
                     solver, used))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << statusMessageText(used).c_str();
}

std::string sysVarName(const VhPDD& definition, int id)
{
    for (const VhPDDSysVar* v : definition.sysVars)
        if (v->id == id) return v->name.c_str();
    return "";
}

// The chain subject ends at marker 12 and variable 12, and its first free graphics number is 4. An
// IMU takes 2 graphics numbers, 3 variables and 8 markers. For the second IMU (i = 1) that gives
// bodies 6 and 7, variables 16 to 18, orientation pairs 21/22, 23/24 and 25/26, and position pair
// 27/28, in line with the maximum of 12 + 16 = 28.
TEST(ImuConstraints, EachImuAddsTwoBodiesThreeVariablesAndFourPairs)
{
    struct Case
    {
        const char* name;
        int imuCount;
        std::vector<std::string> orientationBodies;
        std::vector<std::string> positionBodies;
    };
    // A single IMU gets the plain body names; with two, a number counted from 1 is appended to
    // keep them apart.
    const Case cases[] = {
        {"one IMU", 1, {"OrientConstraint"}, {"PositionConstraint"}},
        {"two IMUs", 2, {"OrientConstraint1", "OrientConstraint2"}, {"PositionConstraint1", "PositionConstraint2"}},
    };
    for (const Case& c : cases) {
        SyntheticSubject subject = SyntheticSubject::chain();
        std::vector<VhpIMUSolver> solvers(static_cast<std::size_t>(c.imuCount), solverOn("Upper"));
        VtDArray<VhpIMUSolver*> pointers;
        // Pointers are taken only once the vector has its final size, since growth would move the
        // solvers and break the identity check on added.solver.
        for (VhpIMUSolver& s : solvers) pointers.append(&s);
        VtDArray<ProblemConstraints> constraints;
        VtStatus status;
        addIMUConstraints(constraints, subject.definition, subject.bodyDefinition, pointers, status);
        ASSERT_FALSE(status.hasMessages()) << c.name;
        ASSERT_EQ(constraints.count(), c.imuCount) << c.name;
        for (int i = 0; i < c.imuCount; ++i) {
            const std::string& orientation = c.orientationBodies[static_cast<std::size_t>(i)];
            const VhPDDBodyMap* body = subject.definition.findBody(orientation.c_str());
            ASSERT_NE(body, nullptr) << c.name;
            EXPECT_EQ(body->graphicsNumber, 4 + 2 * i) << c.name;
            EXPECT_EQ(body->parentName, VtStr(kReferenceSystemZero)) << c.name;
            const VhPDDBodyMap* position = subject.definition.findBody(c.positionBodies[static_cast<std::size_t>(i)].c_str());
            ASSERT_NE(position, nullptr) << c.name;
            EXPECT_EQ(position->graphicsNumber, 5 + 2 * i) << c.name;
            EXPECT_NE(subject.bodyDefinition.findBody(orientation.c_str()), nullptr) << c.name;

            const ProblemConstraints& added = constraints[i];
            const char* axes[3] = {" TX", " TY", " TZ"};
            for (int k = 0; k < 3; ++k) {
                const int id = 13 + 3 * i + k;
                EXPECT_EQ(added.translationVariableIds[k], id) << c.name;
                EXPECT_EQ(sysVarName(subject.definition, id), orientation + axes[k]) << c.name;
                EXPECT_EQ(body->mappings[k].variable, id) << c.name;
                EXPECT_EQ(added.orientationPairs[k].bodyMarkerId, 13 + 8 * i + 2 * k) << c.name;
                EXPECT_EQ(added.orientationPairs[k].constraintMarkerId, 14 + 8 * i + 2 * k) << c.name;
            }
            // The orientation body can only shift: its last three mappings keep variable 0, so the
            // sensed turn has to come from where the markers are placed on it.
            for (int k = 3; k < 6; ++k) EXPECT_EQ(body->mappings[k].variable, 0) << c.name;
            EXPECT_EQ(added.positionPair.bodyMarkerId, 19 + 8 * i) << c.name;
            EXPECT_EQ(added.positionPair.constraintMarkerId, 20 + 8 * i) << c.name;
            EXPECT_EQ(added.solver, pointers[i]) << c.name;
        }
        EXPECT_EQ(subject.definition.maxMarkerId(), 12 + 8 * c.imuCount) << c.name;
        EXPECT_EQ(subject.definition.maxSysVarId(), 12 + 3 * c.imuCount) << c.name;
    }
}

// The unknown name surfaces during set-up, not in configure(), which has no status to report to.
// The general error comes first, then its cause, and the manager must be left unbuilt.
TEST(ImuConstraints, UnknownImuBodyStopsWithTwoErrors)
{
    SyntheticSubject subject = SyntheticSubject::chain();
    VhpIMUSolver solver = solverOn("Nowhere");
    VhpAnalyzeManager manager;
    VtStatus status;
    EXPECT_FALSE(setUpWithOneImu(manager, subject, solver, &status));
    EXPECT_EQ(statusTextsInOrder(status),
              (std::vector<std::string>{"Unable to configure IMU solver.", "No body named Nowhere."}));
    EXPECT_FALSE(manager.isBuilt());
}

TEST(ImuConstraints, TriangleRadiusGrowsWithTheSquareRootOfTheWeight)
{
    // The expected corners below are compared exactly, so the literals must be these very floats.
    // The first lies one representable step beyond -0.5 (0xBF000000), and a plain -0.5f would give
    // other coordinates.
    EXPECT_EQ(std::bit_cast<uint32_t>(-0.50000006f), 0xBF000001u);
    EXPECT_EQ(std::bit_cast<uint32_t>(0.8660254f), 0x3F5DB3D7u);

    const SyntheticSubject subject = SyntheticSubject::chain();
    VhpIMUSolver solver = solverOn("Upper");
    VhpAnalyzeManager manager;
    ASSERT_TRUE(setUpWithOneImu(manager, subject, solver));
    ASSERT_EQ(solver.orientationBodyMarkers().count(), 3);
    EXPECT_STREQ(solver.body()->name, "Upper");
    EXPECT_STREQ(solver.orientationConstraintMarkers()[0]->bone->name, "OrientConstraint");
    EXPECT_STREQ(solver.positionConstraintMarker()->bone->name, "PositionConstraint");

    struct Case
    {
        float weight;
        float radius;
    };
    // The radius is 10 times the square root of the weight: 4 gives 20 and 0.25 gives 5. Zero and
    // negative weights give 0, which folds the triangle into a point that cannot fix a turn. The
    // corners lie at 0, 120 and 240 degrees. The marker weight stays 1.0, so the size alone
    // expresses the orientation weight.
    for (const Case c : {Case{4.0f, 20.0f}, Case{0.25f, 5.0f}, Case{-1.0f, 0.0f}, Case{0.0f, 0.0f}}) {
        // A quarter turn about z for the constraint side.
        const VtMatrix3f turn = {{0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
        solver.placeTriangle(turn, c.weight);
        const VpMarker* body1 = solver.orientationBodyMarkers()[1];
        const VpMarker* constraint0 = solver.orientationConstraintMarkers()[0];
        EXPECT_EQ(solver.orientationBodyMarkers()[0]->localCoordinates.x, c.radius) << c.weight;
        EXPECT_EQ(body1->localCoordinates.x, static_cast<double>(-0.50000006f * c.radius)) << c.weight;
        EXPECT_EQ(body1->localCoordinates.y, static_cast<double>(0.8660254f * c.radius)) << c.weight;
        EXPECT_EQ(solver.orientationBodyMarkers()[2]->localCoordinates.y, static_cast<double>(-0.8660254f * c.radius))
            << c.weight;
        EXPECT_EQ(constraint0->localCoordinates.y, c.radius) << c.weight;  // (r, 0, 0) turned onto y
        EXPECT_EQ(constraint0->weight, 1.0) << c.weight;
    }
}

TEST(ImuConstraints, WithoutAlignmentConstraintsAreOffAndTheFirstUpdateAlignsSensorAndSolution)
{
    const SyntheticSubject subject = SyntheticSubject::chain();
    VhpIMUSolver solver = solverOn("Upper");
    solver.setPositionWeight(2.0f);
    VhpAnalyzeManager manager;
    ASSERT_TRUE(setUpWithOneImu(manager, subject, solver));
    const float raw[3] = {3000.0f, -5000.0f, 12000.0f};
    solver.addSample(7, raw, VtPoint{100.0f, -40.0f, 2500.0f});
    // The sample has been added, but it has no pose in the world until there is an alignment.
    EXPECT_TRUE(solver.sampleInWorld().isNull);

    // No alignment yet: the triangle collapses and the position pair is off.
    solver.placeConstraintMarkers(nullptr, nullptr);
    for (const VpMarker* m : solver.orientationBodyMarkers()) EXPECT_EQ(m->localCoordinates.x, 0.0);
    EXPECT_EQ(solver.positionBodyMarker()->weight, 0.0);

    const std::vector<double> truth = subject.truthAt(3);
    setSubjectTargets(manager, subject, truth);
    VpVector values(static_cast<uint32_t>(manager.sysVarCount()));
    manager.solveGroupsFullOrCritical(values, false, nullptr, 0.0);
    // This has to follow the solve: it takes the pose just found for the body and the stored
    // sample, and sets the alignment that makes the two agree.
    solver.update();
    EXPECT_FALSE(solver.alignmentPositionNull());
    EXPECT_FALSE(solver.alignmentRotationNull());

    // The aligned sample is the solved pose of the body.
    const VhpIMUSolver::Pose implied = solver.bodyPoseFromSample();
    ASSERT_FALSE(implied.isNull);
    const VpFrame& solved = solver.body()->globalFrame;
    EXPECT_NEAR(implied.position.x, solved.position.x, 1e-3);
    EXPECT_NEAR(implied.position.y, solved.position.y, 1e-3);
    EXPECT_NEAR(implied.position.z, solved.position.z, 1e-3);
    // One element from each row, none on the diagonal, so a transposed matrix would show up as
    // well.
    EXPECT_NEAR(implied.rotation.m[1], solved.rotation.m01, 1e-5);
    EXPECT_NEAR(implied.rotation.m[5], solved.rotation.m12, 1e-5);
    EXPECT_NEAR(implied.rotation.m[6], solved.rotation.m20, 1e-5);

    // Aligned, the next placement puts the position pair on the sensed position.
    solver.placeConstraintMarkers(nullptr, nullptr);
    // The weight of 2 set at the start was held back while there was no alignment and takes effect
    // now.
    EXPECT_EQ(solver.positionBodyMarker()->weight, 2.0);
    EXPECT_NEAR(solver.positionConstraintMarker()->localCoordinates.z, solved.position.z, 1e-3);
}

TEST(ImuConstraints, TriangleTurnsAnUnseenBodyToTheSensedOrientation)
{
    const SyntheticSubject subject = SyntheticSubject::chain();
    VhpIMUSolver solver = solverOn("Lower");
    solver.setOrientationWeight(4.0f);
    VhpAnalyzeManager manager;
    ASSERT_TRUE(setUpWithOneImu(manager, subject, solver));
    const std::vector<double> truth = subject.truthAt(11);
    setSubjectTargets(manager, subject, truth);
    // With ids 9 to 12 at weight zero, no marker measured on Lower fixes its turn, so the match
    // below has to come from the triangle.
    for (int id = 9; id <= 12; ++id) manager.setMarkerWeight(id, 0.0);  // the body's own markers

    // The identity alignment makes the sensed world rotation equal to the matrix of the raw
    // angles, so no earlier update() is needed.
    solver.setAlignment(VhpIMUSolver::Pose::identity());
    const float raw[3] = {4000.0f, -2500.0f, 9000.0f};
    solver.addSample(1, raw, VtPoint{0.0f, 0.0f, 0.0f});
    VpVector values(static_cast<uint32_t>(manager.sysVarCount()));
    // The loop is bounded by truth, not by values, because the manager also holds the variables
    // added for the constraint bodies.
    for (std::size_t i = 0; i < truth.size(); ++i) values[static_cast<uint32_t>(i)] = truth[i];
    solver.placeConstraintMarkers(&manager, &values);
    manager.solveGroupsFullOrCritical(values, true, nullptr, 0.0);
    manager.meanError(values);

    const VtMatrix3f sensed = imuRawAnglesToMatrix(raw);
    const VpMatrix3& solved = solver.body()->globalFrame.rotation;
    const double rows[9] = {solved.m00, solved.m01, solved.m02, solved.m10, solved.m11,
                            solved.m12, solved.m20, solved.m21, solved.m22};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(rows[k], sensed.m[k], 1e-4) << k;
}

// With both weights at zero no calibration file is asked for, so the real solver is configured
// without an error. Configuring alone leaves the alignment null; that takes update() or
// setAlignment().
TEST(ImuConstraints, ImuSetUpConfiguresTheSolver)
{
    IMUParams entry;
    entry.name = "imu1";
    entry.bodyName = "Lower";
    entry.weight = 0.0f;
    entry.posWeight = 0.0f;
    VhpIMUSolver solver;
    VtStatus status;
    setupIMUs(solver, entry, status);
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(solver.bodyName(), VtStr("Lower"));
    EXPECT_TRUE(solver.alignmentPositionNull());
}

}  // namespace
