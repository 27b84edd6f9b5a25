/*
 * Checks the closed-form analysis in its two stages: checkFastAnalysisBodies turns a problem
 * definition and the matching body geometry into a tree of FastAnalysisBody, and fastSolveBody
 * goes through that tree and writes variables from marker targets. Subject fills both inputs in
 * step, its build makes the tree, and the solve helper runs both stages. The first group of tests
 * looks at the tree, at warnings on stderr and at inputs that end the process; the second compares
 * the variables and body frames a solve leaves behind. Variables are numbered from 1 but stored
 * from index 0, so variable 4 is sysVars[3].
 */
#include "analysis/fast_analysis.h"

#include "math/rotation.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The comma expression turns the call into an initializer, so the services are filled during
// static initialization, before a test runs. The tests here have no fixture that could do it.
const bool g_servicesFilled = (test_support::fillTestSystemServices(), true);

constexpr float kHalfPi = 1.57079633f;
// No solve here has this as a result, so a variable that still holds it was not written.
constexpr float kUntouched = -99.0f;

// A problem definition and the body geometry that belongs to it. Both sides name the same bodies
// and marker ids, because checkFastAnalysisBodies looks up each body and marker of the definition
// in the geometry and ends the process if one is absent.
struct Subject
{
    VhPDD definition;
    VhBD bodies;

    // A body with the transformation order and the variable of each degree of freedom
    // (translation x, y, z, rotation x, y, z); base matrix the identity moved by base.
    VhPDDBodyMap& addBody(const char* name, const char* parent, const int* order,
                          const int* variables, VtPoint base = {0, 0, 0})
    {
        VhPDDBodyMap& body = *definition.addBody(name, parent, definition.bodies.count() + 1);
        // A variable number of 0 locks the degree of freedom, a positive one names the variable
        // that drives it, and a negative one stands for a linear combination.
        for (int k = 0; k < 6; ++k) {
            body.transformationOrder[k] = order[k];
            body.mappings[k].variable = variables[k];
        }
        VhBDBody geometry;
        geometry.name = name;
        geometry.baseMatrix.setTranslation(base);
        bodies.addBody(geometry);
        return body;
    }
    void addMarker(const char* body, Point position, float weight = 1.0f)
    {
        VhPDDRealMarker marker;
        // Ids count from 1 in the order of the calls, across bodies. The targets of a solve follow
        // the same order, so marker 3 is matched with targets[2].
        marker.id = definition.realMarkers.count() + 1;
        marker.weight = weight;
        marker.bodyName = body;
        definition.appendRealMarker(marker);
        bodies.addRealMarker({marker.id, position.x, position.y, position.z});
    }
    void build(FastAnalysisBody& root) const
    {
        // Top-level bodies give this name as their parent, so the root must carry it before the
        // tree is built.
        root.name = kReferenceSystemZero;
        checkFastAnalysisBodies(definition, bodies, root);
    }
};

// 1 to 3 stand for the translations and 4 to 6 for the rotations.
const int kTranslationsFirst[6] = {1, 2, 3, 4, 5, 6};

// The first three entries must be the translations in some order. The rotations that follow are
// stored as axes 1 to 3, that is, less 3: the order {3, 1, 2, 6, 4, 5} gives the rotation order
// {3, 1, 2}.
TEST(FastAnalysisBodies, TransformationOrderMustPutTranslationsFirst)
{
    struct Case
    {
        const char* name;
        int order[6];
        bool accepted;
        int rotationOrder[3];
    };
    const Case cases[] = {
        {"rotation among translations", {1, 2, 4, 3, 5, 6}, false, {}},
        {"both halves reordered", {3, 1, 2, 6, 4, 5}, true, {3, 1, 2}},
        {"plain", {1, 2, 3, 6, 5, 4}, true, {3, 2, 1}},
        {"rotations first", {4, 5, 6, 1, 2, 3}, false, {}},
    };
    const int free[6] = {1, 2, 3, 4, 5, 6};
    for (const Case& c : cases) {
        Subject s;
        s.addBody("arm", kReferenceSystemZero, c.order, free);
        s.addMarker("arm", {1, 0, 0});
        FastAnalysisBody root;
        if (!c.accepted) {
            // A refused body ends the process with status 1. The death test runs the build in a
            // child process, so the loop can go on with the next case.
            EXPECT_EXIT(s.build(root), testing::ExitedWithCode(1),
                        "Error Body arm has rotations before translations in the "
                        "transformation order.  FAST_ANALYSIS cannot handle this.: ")
                << c.name;
            continue;
        }
        s.build(root);
        ASSERT_EQ(root.children.count(), 1) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(root.children[0]->rotationOrder[k], c.rotationOrder[k]) << c.name;
    }
}

// The closed form takes a body with no rotation, one rotation or all three. Two rotations or a
// negative variable number end the process instead of giving a wrong pose.
TEST(FastAnalysisBodies, RotationsAndCombinationsTheClosedFormCannotTake)
{
    struct Case
    {
        const char* name;
        int variables[6];
        const char* error;  // null: accepted
        int translations, rotations, singleAxis;
    };
    // The single axis counts from 0, so a rotation about y alone gives 1. It is -1 when there is
    // no rotation or when there are three. The zeros in the rows with an error are not compared.
    const Case cases[] = {
        {"about y only", {0, 0, 0, 0, 5, 0}, nullptr, 0, 1, 1},
        {"all three", {1, 0, 0, 4, 5, 6}, nullptr, 1, 3, -1},
        {"translations only", {1, 2, 3, 0, 0, 0}, nullptr, 3, 0, -1},
        {"about x and z", {0, 0, 0, 4, 0, 6},
         "Error Body arm has two rotations. FAST_ANALYSIS cannot handle this.: ", 0, 0, 0},
        {"linear combination", {0, -3, 0, 0, 0, 0},
         "Error Body 'arm uses linear combinations, but FAST_ANALYSIS can't handle this.: ", 0,
         0, 0},
    };
    for (const Case& c : cases) {
        Subject s;
        s.addBody("arm", kReferenceSystemZero, kTranslationsFirst, c.variables);
        s.addMarker("arm", {1, 0, 0});
        FastAnalysisBody root;
        if (c.error != nullptr) {
            EXPECT_EXIT(s.build(root), testing::ExitedWithCode(1), c.error) << c.name;
            continue;
        }
        s.build(root);
        ASSERT_EQ(root.children.count(), 1) << c.name;
        const FastAnalysisBody& arm = *root.children[0];
        EXPECT_EQ(arm.translationCount, c.translations) << c.name;
        EXPECT_EQ(arm.rotationCount, c.rotations) << c.name;
        EXPECT_EQ(arm.singleRotationAxis, c.singleAxis) << c.name;
        for (int k = 0; k < 6; ++k) EXPECT_EQ(arm.sysVarIds[k], c.variables[k]) << c.name;
    }
}

// Children hang below the body they name as parent, in the order they were added. The second half
// of the test takes away one input at a time to bring out the warning and the two fatal errors.
TEST(FastAnalysisBodies, TreeTakesChildrenMarkersAndBaseFrames)
{
    Subject s;
    const int free[6] = {1, 2, 3, 0, 0, 0};
    const int locked[6] = {0, 0, 0, 0, 0, 0};
    s.addBody("upper", kReferenceSystemZero, kTranslationsFirst, free, {0, 5, 0});
    s.addBody("lower", "upper", kTranslationsFirst, locked, {0, 0, 7});
    s.addBody("other", kReferenceSystemZero, kTranslationsFirst, locked);
    // Adding the markers alternately tells ids from positions within a body: lower gets ids 1 and
    // 3, upper gets id 2. The tree stores them counted from 0, hence index 1 for upper and index 2
    // for the second marker of lower.
    s.addMarker("lower", {1, 2, 3}, 0.5f);
    s.addMarker("upper", {4, 5, 6}, 2.0f);
    s.addMarker("lower", {7, 8, 9});

    FastAnalysisBody root;
    // The body "other" has no markers either, but it is locked, so nothing needs solving and no
    // warning is expected. The free body "loose" further down does cause one.
    testing::internal::CaptureStderr();
    s.build(root);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(root.children.count(), 2);
    const FastAnalysisBody& upper = *root.children[0];
    EXPECT_EQ(upper.name, "upper");
    EXPECT_EQ(root.children[1]->name, "other");
    EXPECT_EQ(upper.baseFrame.t.y, 5.0f);
    ASSERT_EQ(upper.markerCount, 1);
    EXPECT_EQ(upper.markerIndices[0], 1);
    EXPECT_EQ(upper.markerWeights[0], 2.0f);
    ASSERT_EQ(upper.children.count(), 1);
    const FastAnalysisBody& lower = *upper.children[0];
    EXPECT_EQ(lower.baseFrame.t.z, 7.0f);
    ASSERT_EQ(lower.markerCount, 2);
    EXPECT_EQ(lower.markerIndices[1], 2);
    EXPECT_EQ(lower.markerPositions[1].y, 8.0f);
    EXPECT_EQ(lower.markerWeights[0], 0.5f);

    Subject bare;
    bare.addBody("loose", kReferenceSystemZero, kTranslationsFirst, free);
    FastAnalysisBody bareRoot;
    testing::internal::CaptureStderr();
    bare.build(bareRoot);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Body loose has transformations, but no markers.\n");

    Subject missing;
    missing.addBody("arm", kReferenceSystemZero, kTranslationsFirst, free);
    // addBody filled both sides; clearing the geometry leaves the body in the problem definition
    // alone.
    missing.bodies.clear();
    FastAnalysisBody missingRoot;
    EXPECT_EXIT(missing.build(missingRoot), testing::ExitedWithCode(1),
                "Error Body 'arm' is in the problem definition, but not in the body "
                "definition.: ");

    Subject unplaced;
    unplaced.addBody("arm", kReferenceSystemZero, kTranslationsFirst, free);
    unplaced.addMarker("arm", {1, 0, 0});
    // The empty list replaces the placed markers, so marker 1 remains in the definition without a
    // position.
    unplaced.bodies.setRealMarkers(VtDArray<VhBDMarker*>());
    FastAnalysisBody unplacedRoot;
    EXPECT_EXIT(unplaced.build(unplacedRoot), testing::ExitedWithCode(1),
                "Error Marker 1 is in the problem definition, but not in the body "
                "definition.: ");
}

// Every variable set to kUntouched, the body tree built and solved once for the targets.
void solve(const Subject& s, const Point* targets, float* sysVars, int count,
           FastAnalysisBody& root)
{
    for (int k = 0; k < count; ++k) sysVars[k] = kUntouched;
    // The tree has to exist before the solve. It belongs to the caller, who can then inspect the
    // body frames that the solve left in it.
    s.build(root);
    fastSolveBody(root, targets, sysVars);
}

TEST(FastAnalysisSolve, SingleRotationAboutYFromTwoMarkers)
{
    Subject s;
    const int aboutY[6] = {0, 0, 0, 0, 1, 0};
    s.addBody("arm", kReferenceSystemZero, kTranslationsFirst, aboutY);
    s.addMarker("arm", {1, 0, 0});
    s.addMarker("arm", {0, 0, 1});
    // A turn of 90 degrees about y takes (1, 0, 0) to (0, 0, -1) and (0, 0, 1) to (1, 0, 0), so
    // both targets ask for the same angle, pi/2.
    const Point targets[2] = {{0, 0, -1}, {1, 0, 0}};
    float sysVars[2];
    FastAnalysisBody root;
    solve(s, targets, sysVars, 2, root);
    EXPECT_NEAR(sysVars[0], kHalfPi, 1e-6f);
    EXPECT_EQ(sysVars[1], kUntouched);
    float expected[9];
    rotationMatrixY(expected, kHalfPi);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(root.children[0]->bodyFrame.R[k], expected[k], 1e-6f) << k;
}

// Targets are made from known angles and a known shift, so the solve must return exactly those in
// the variables that are free and leave the rest of the array alone.
TEST(FastAnalysisSolve, FitWritesOnlyTheFreeDegreesOfFreedom)
{
    // The four points do not lie in one plane, and the first three form a triangle, so three
    // markers are also enough to fix an orientation.
    const Point reference[4] = {{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, 4}};
    const float angles[3] = {0.2f, -0.4f, 0.6f};
    const int axes[3] = {1, 2, 3};
    float turn[9];
    VtMatrix3fFromEulerAngles(turn, angles, axes);
    struct Case
    {
        const char* name;
        int variables[6];
        Point shift;
        int markers;  // 3: the frame of three points, 4: the weighted fit
    };
    // The shift is zero along each locked axis. The targets can therefore be met exactly, and the
    // fit has no error left to spread over the angles.
    const Case cases[] = {
        {"x free, three rotations, triple", {1, 0, 0, 2, 3, 4}, {2, 0, 0}, 3},
        {"x free, three rotations, fit", {1, 0, 0, 2, 3, 4}, {2, 0, 0}, 4},
        {"three rotations alone", {0, 0, 0, 1, 2, 3}, {0, 0, 0}, 4},
        {"six free", {1, 2, 3, 4, 5, 6}, {2, -1, 5}, 4},
    };
    for (const Case& c : cases) {
        Subject s;
        s.addBody("arm", kReferenceSystemZero, kTranslationsFirst, c.variables);
        Point targets[4];
        for (int i = 0; i < c.markers; ++i) {
            s.addMarker("arm", reference[i]);
            multiplyVectorMatrix3(targets[i], reference[i], turn);
            targets[i].add(c.shift);
        }
        // The cases use at most six variables, so at least two slots must stay untouched.
        float sysVars[8];
        FastAnalysisBody root;
        solve(s, targets, sysVars, 8, root);
        const float shift[3] = {c.shift.x, c.shift.y, c.shift.z};
        int written = 0;
        for (int k = 0; k < 6; ++k) {
            const int id = c.variables[k];
            if (id == 0) continue;
            ++written;
            const float expected = k < 3 ? shift[k] : angles[k - 3];
            EXPECT_NEAR(sysVars[id - 1], expected, 1e-4f) << c.name << " dof " << k;
        }
        // Each case numbers its variables from 1 without gaps. With four written, for example, ids
        // 5 to 8 must still hold the sentinel.
        for (int id = written + 1; id <= 8; ++id) EXPECT_EQ(sysVars[id - 1], kUntouched) << c.name;
        const RigidTransform& frame = root.children[0]->bodyFrame;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(frame.R[k], turn[k], 1e-5f) << c.name;
    }
}

// Each body is solved relative to the solved frame of its parent: an error in the pelvis would
// show up in the angle of the thigh and in the place of the foot.
TEST(FastAnalysisSolve, ChildrenAreSolvedInTheirParentsFrame)
{
    Subject s;
    const int translations[6] = {1, 2, 3, 0, 0, 0};
    const int aboutZ[6] = {0, 0, 0, 0, 0, 4};
    const int locked[6] = {0, 0, 0, 0, 0, 0};
    s.addBody("pelvis", kReferenceSystemZero, kTranslationsFirst, translations);
    s.addBody("thigh", "pelvis", kTranslationsFirst, aboutZ, {0, 10, 0});
    s.addBody("foot", "thigh", kTranslationsFirst, locked, {1, 0, 0});
    s.addMarker("pelvis", {0, 0, 0});
    s.addMarker("pelvis", {0, 1, 0});
    s.addMarker("thigh", {1, 0, 0});
    // The pelvis moved by (5, 0, 1); the thigh, 10 above it, turned by 0.5 about z.
    const float angle = 0.5f;
    float turn[9];
    rotationMatrixZ(turn, angle);
    Point thighMarker;
    multiplyVectorMatrix3(thighMarker, Point{1, 0, 0}, turn);
    // The thigh origin in the world is the pelvis shift (5, 0, 1) plus the base offset (0, 10, 0),
    // which gives (5, 10, 1).
    thighMarker.add(Point{5, 10, 1});
    const Point targets[3] = {{5, 0, 1}, {5, 1, 1}, thighMarker};
    float sysVars[5];
    FastAnalysisBody root;
    solve(s, targets, sysVars, 5, root);
    EXPECT_NEAR(sysVars[0], 5.0f, 1e-6f);
    EXPECT_NEAR(sysVars[1], 0.0f, 1e-6f);
    EXPECT_NEAR(sysVars[2], 1.0f, 1e-6f);
    EXPECT_NEAR(sysVars[3], angle, 1e-6f);
    EXPECT_EQ(sysVars[4], kUntouched);
    // The foot has no degrees of freedom: it follows the thigh at its base offset.
    const FastAnalysisBody& foot = *root.children[0]->children[0]->children[0];
    Point footOrigin;
    multiplyVectorMatrix3(footOrigin, Point{1, 0, 0}, turn);
    // The foot offset (1, 0, 0) is turned with the thigh before the thigh origin is added. The
    // foot adds no turn of its own, so its rotation equals that of the thigh.
    footOrigin.add(Point{5, 10, 1});
    EXPECT_NEAR(foot.bodyFrame.t.x, footOrigin.x, 1e-5f);
    EXPECT_NEAR(foot.bodyFrame.t.y, footOrigin.y, 1e-5f);
    EXPECT_NEAR(foot.bodyFrame.R[1], turn[1], 1e-6f);
}

// Two ways of having nothing to solve from. A free body without markers gets zeros in its
// variables, whereas a body whose markers lie on one line keeps the old values, because the turn
// about that line is undetermined.
TEST(FastAnalysisSolve, BodiesWithoutMarkersGetZeroAndDegenerateFitsWriteNothing)
{
    Subject s;
    const int free[6] = {1, 2, 3, 4, 5, 6};
    // The numbering continues after the first body, so "bare" owns sysVars[0] to [5] and "line"
    // owns [6] to [11].
    const int pair[6] = {7, 8, 9, 10, 11, 12};
    s.addBody("bare", kReferenceSystemZero, kTranslationsFirst, free);
    s.addBody("line", kReferenceSystemZero, kTranslationsFirst, pair);
    s.addMarker("line", {0, 0, 0});
    s.addMarker("line", {1, 0, 0});
    s.addMarker("line", {2, 0, 0});
    const Point targets[3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    float sysVars[12];
    FastAnalysisBody root;
    // The capture keeps the warning about the body without markers out of the test output; its
    // text is checked in the tree test.
    testing::internal::CaptureStderr();
    solve(s, targets, sysVars, 12, root);
    testing::internal::GetCapturedStderr();
    for (int k = 0; k < 6; ++k) EXPECT_EQ(sysVars[k], 0.0f) << k;
    for (int k = 6; k < 12; ++k) EXPECT_EQ(sysVars[k], kUntouched) << k;
}

} // namespace
