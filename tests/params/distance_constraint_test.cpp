/*
 * Checks the list of marker pair constraints built from a set of problems: which pairs each
 * problem type gives, in what order, and how marker numbers shift by the problem's offset.
 * Constraints from the parameters follow those of the problems, and the finished list is
 * validated, with an invalid entry ending the process. Expected results are compared as text, so
 * one table can cover all the problem kinds. Most marker settings in a problem are one-based,
 * while the constraints hold zero-based run numbers.
 */
#include "params/distance_constraint.h"

#include "params/problem.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Prints lengths with %g, so 14.1333 in an expected string is a value rounded to six significant
// digits. The two word fields appear only when one of them is nonzero: scaled 1 with
// scaleFromReference 0 adds " words 10".
std::string text(const Constraint_t& c)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "(%d, %d, %g, %g, %g)", c.marker1, c.marker2, c.min,
                  c.max, c.ref);
    std::string out = buffer;
    if (c.scaled != 0 || c.scaleFromReference != 0)
        out += " words " + std::to_string(c.scaled) + std::to_string(c.scaleFromReference);
    return out;
}

std::vector<std::string> texts(const VtDArray<Constraint_t>& constraints)
{
    std::vector<std::string> out;
    for (const Constraint_t& c : constraints) out.push_back(text(c));
    return out;
}

VtDArray<int> idsOf(std::initializer_list<int> ids)
{
    VtDArray<int> out;
    for (int id : ids) out.append(id);
    return out;
}

TEST(DistanceConstraintTest, ObjectProblemPairsEveryMarkerAtItsOffset)
{
    VtDArray<Problem> problems(1);
    problems[0].type = 3;
    problems[0].markerIdOffset = 10;
    problems[0].markerCount = 3;
    problems[0].object.markerIds = idsOf({1, 2, 3});
    VtDArray<Constraint_t> constraints;
    // Id 1 at offset 10 becomes 1 - 1 + 10 = 10. Three markers give 3 * 2 / 2 = 3 pairs, and the
    // highest number, 12, is just below the total of 13.
    buildDistanceConstraints(constraints, problems, VtDArray<Constraint_t>(), 13);
    EXPECT_EQ(texts(constraints),
              (std::vector<std::string>{"(10, 11, 4, 6, 5)", "(10, 12, 4, 6, 5)",
                                        "(11, 12, 4, 6, 5)"}));
}

TEST(DistanceConstraintTest, EachProblemKindGivesItsConstraintsInOrder)
{
    struct Case
    {
        const char* name;
        std::function<void(Problem&)> setUp;
        std::vector<std::string> leading;  // the first constraints, in order
        int count;
    };
    const Case cases[] = {
        {"marker problem without blocks", [](Problem& p) { p.type = 4; }, {}, 0},
        {"openloop with back, hands and left hand markers",
         [](Problem& p) {
             // The back marker takes number 16, so the first two hand pairs start at 17 and 18
             // here but at 16 and 17 in the hands-only case. The left hand markers 21, 22 and 23
             // become 20, 21 and 22 and are paired with each other, giving three constraints.
             p.type = 1;
             p.backLocalsGiven = 1;
             p.useHands = 1;
             p.leftHandMarkers[0] = 21;
             p.leftHandMarkers[1] = 22;
             p.leftHandMarkers[2] = 23;
             p.rightHandMarkers[0] = 24;  // incomplete: no right hand constraints
         },
         {"(6, 16, 0.5, 2, 1)", "(7, 16, 0.5, 2, 1)", "(0, 16, 0.5, 2, 1)", "(1, 16, 0.5, 2, 1)",
          "(17, 10, 3, 7, 6)", "(18, 11, 3, 7, 6)", "(20, 21, 2, 4, 3)", "(20, 22, 2, 4, 3)",
          "(21, 22, 2, 4, 3)", "(0, 1, 11, 14.1333, 12.5)"},
         2 + 2 + 2 + 3 + kOpenloopConstraintCount},
        {"openloop with hands only",
         [](Problem& p) {
             p.type = 1;
             p.useHands = 1;
         },
         {"(16, 10, 3, 7, 6)", "(17, 11, 3, 7, 6)", "(0, 1, 11, 14.1333, 12.5)"},
         2 + kOpenloopConstraintCount},
        {"closedloop with hip marker and back at offset 5",
         [](Problem& p) {
             // All numbers move up by 5, so hip marker 23 becomes 23 - 1 + 5 = 27. The hip pairs
             // come before the back pairs, and the fixed closed loop table comes last.
             p.type = 2;
             p.markerIdOffset = 5;
             p.hipMarker3 = 23;
             p.backLocalsGiven = 1;
         },
         {"(5, 27, 0.5, 1.5, 1)", "(6, 27, 0.5, 1.5, 1)", "(11, 22, 0.5, 2, 1)",
          "(12, 22, 0.5, 2, 1)", "(25, 26, 0.5, 2, 1)", "(25, 22, 0.5, 2, 1)",
          "(26, 22, 0.5, 2, 1)", "(5, 25, 0.5, 2, 1)", "(6, 26, 0.5, 2, 1)",
          "(5, 6, 11.0024, 14.1333, 12.5)"},
         2 + 2 + 5 + kClosedloopConstraintCount},
        {"closedloop with foot locals but no foot markers",
         [](Problem& p) {
             // No foot marker is set, so the flag alone adds nothing: what remains is the five
             // pairs that the case above also counts, plus the table.
             p.type = 2;
             p.feetLocalsGiven = 1;
         },
         {"(20, 21, 0.5, 2, 1)"},
         5 + kClosedloopConstraintCount},
        {"foot markers of the right side only",
         [](Problem& p) {
             // Entries 0..2 belong to the left foot and 3..5 to the right, and a side counts only
             // when its three markers are set. The third marker is paired with the other two: 4, 5
             // and 6 give 3-5 and 4-5. Type 4 has no constraints of its own, so both come from the
             // feet.
             p.type = 4;
             p.feetLocalsGiven = 1;
             p.footMarkers[0] = 1;  // left side incomplete
             p.footMarkers[3] = 4;
             p.footMarkers[4] = 5;
             p.footMarkers[5] = 6;
         },
         {"(3, 5, 0.5, 1.5, 1)", "(4, 5, 0.5, 1.5, 1)"},
         2},
        {"analysis constraints keep their words, then extra objects and faces",
         [](Problem& p) {
             p.type = 5;
             p.markerIdOffset = 2;
             // Analysis constraints are already zero-based, so 0 and 1 become 2 and 3 at offset 2.
             // Object and face markers are one-based: object ids 4 and 6 become 5 and 7, face
             // markers 10..13 become 11..14, and chin marker 20 becomes 21. The total of 9 is one
             // analysis pair, one object pair, four face pairs and three chin pairs.
             p.analysis.constraints.append({0, 1, 1.0f, 3.0f, 2.0f, 1, 0});
             p.objects.resize(1);
             p.objects[0].markerIds = idsOf({4, 6});
             p.faces.resize(1);
             FaceParams_t& face = p.faces[0];
             for (int i = 0; i < 4; ++i) face.faceMarkers[i] = 10 + i;
             face.chinMarker = 20;
         },
         {"(2, 3, 1, 3, 2) words 10", "(5, 7, 4, 6, 5)", "(11, 13, 0.5, 2, 1)",
          "(11, 14, 0.5, 2, 1)", "(12, 14, 0.5, 2, 1)", "(12, 13, 0.5, 2, 1)",
          "(21, 12, 1.5, 2.5, 2)", "(21, 13, 2, 4, 3)", "(21, 14, 2, 4, 3)"},
         9},
    };
    for (const Case& c : cases) {
        Problem problem;
        c.setUp(problem);
        VtDArray<Constraint_t> constraints;
        appendProblemDistanceConstraints(constraints, problem);
        // Must stop the test on a mismatch, because the resize below would pad a list that is too
        // short with empty strings and blur the cause.
        ASSERT_EQ(constraints.count(), c.count) << c.name;
        std::vector<std::string> leading = texts(constraints);
        leading.resize(c.leading.size());
        EXPECT_EQ(leading, c.leading) << c.name;
    }
}

TEST(DistanceConstraintTest, ParametersFollowTheProblemsWithoutOffsetAndRebuildReplaces)
{
    VtDArray<Problem> problems(2);
    problems[0].type = 4;
    problems[1].type = 3;
    problems[1].markerIdOffset = 4;
    problems[1].object.markerIds = idsOf({1, 2});
    VtDArray<Constraint_t> params;
    // Parameter constraints use run numbers directly: 0 and 3 stay as they are, while the object's
    // ids 1 and 2 move to 4 and 5 by their problem's offset.
    params.append({0, 3, 1.0f, 2.0f, 1.5f, 0, 1});

    VtDArray<Constraint_t> constraints;
    constraints.append({7, 7, 0.0f, 0.0f, 0.0f, 0, 0});  // replaced
    buildDistanceConstraints(constraints, problems, params, 6);
    EXPECT_EQ(texts(constraints),
              (std::vector<std::string>{"(4, 5, 4, 6, 5)", "(0, 3, 1, 2, 1.5) words 01"}));
}

TEST(DistanceConstraintDeathTest, AnInvalidConstraintEndsTheRun)
{
    struct Case
    {
        const char* name;
        Constraint_t constraint;
        const char* message;
    };
    const Case cases[] = {
        {"marker1 below 0", {-1, 1, 1.0f, 3.0f, 2.0f}, "Invalid marker1\n"},
        {"marker2 at the total", {0, 4, 1.0f, 3.0f, 2.0f}, "Invalid marker2\n"},
        {"negative min", {0, 1, -1.0f, 3.0f, 2.0f}, "Invalid min length\n"},
        {"negative max", {0, 1, 1.0f, -3.0f, 2.0f}, "Invalid max length\n"},
        {"ref above max", {0, 1, 4.0f, 6.0f, 7.0f},
         "Invalid ref length\n  ref 7\n  min 4\n  max 6\n"},
        {"ref below min", {0, 1, 4.0f, 6.0f, 3.5f},
         "Invalid ref length\n  ref 3.5\n  min 4\n  max 6\n"},
    };
    // Filled in the parent process, so the child process of each EXPECT_EXIT below has these
    // services too.
    test_support::fillTestSystemServices();
    for (const Case& c : cases) {
        VtDArray<Constraint_t> params;
        params.append({0, 1, 1.0f, 3.0f, 2.0f});  // valid, tested first
        params.append(c.constraint);
        params.append({9, 9, -1.0f, -1.0f, -1.0f});  // never reached
        VtDArray<Constraint_t> constraints;
        // The pattern is anchored at both ends, so the error output must hold the one message and
        // the terminate line and nothing else. This proves that checking stops at the first
        // invalid constraint, although the one after it is invalid as well.
        const std::string expected =
            std::string("^") + c.message + "Terminate: message=Internal configuration error\n$";
        EXPECT_EXIT(buildDistanceConstraints(constraints, VtDArray<Problem>(), params, 4),
                    ::testing::ExitedWithCode(1), expected)
            << c.name;
    }
}

TEST(DistanceConstraintTest, ConstraintsAtTheLimitsPass)
{
    VtDArray<Constraint_t> constraints;
    // The limits are inclusive: marker 3 is the last of 4, a min of 0 is allowed, and ref may
    // equal min, max or both. The next entry shows that marker1 may be larger than marker2.
    constraints.append({0, 3, 0.0f, 0.0f, 0.0f});
    constraints.append({3, 0, 2.0f, 5.0f, 5.0f});
    validateDistanceConstraints(constraints, 4);
    validateDistanceConstraints(VtDArray<Constraint_t>(), 0);
    // An invalid constraint would have ended the process, so reaching this line is the whole
    // result.
    SUCCEED();
}

}  // namespace
