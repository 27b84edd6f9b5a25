/*
 * Tests how a list of typed problems is turned into totals and a ready arm chain. Each problem's
 * marker and sysvar counts follow from its type, its blocks and its ids, and together with its
 * offsets they give the ranges and the totals of the run. setupProblemTypes drives the whole
 * sequence, and the tests also call its parts directly. The analysis library is replaced by
 * functions in paramsServices that read a small AnalysisModel, so a test states the body
 * transforms it needs and nothing else. Errors in the definition end the process with exit code 1.
 */
#include "params/problem_types.h"

#include "math/rotation.h"
#include "params/params_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

// A stand-in for the analysis library's model: fixed body transforms per (body, ancestor)
// pair (identity when not listed), rest rotations per body and the bodies it has.
struct AnalysisModel
{
    // The keys are ids with the body id offset already added: body 58 with offset 100 is looked up
    // as 158.
    std::map<std::pair<int, int>, RigidTransform> transforms;
    std::map<int, Point> origins;  // origin of a body in its shoulder
    std::map<int, std::vector<float>> rotations;
    int shoulderOffsetCalls = 0;
    // One answer for all bodies; a test clears it to act out a model in which the requested body
    // is missing.
    bool hasAllBodies = true;
};

namespace {

RigidTransform identityTransform()
{
    RigidTransform t;
    t.setIdentity();
    return t;
}

// All state is in the model that is passed in, so the functions need no captures. setupAnalysis is
// not filled in, so tests with an analyze problem that run the full set-up give it analysis data
// first.
void installFakeAnalysis()
{
    ParamsServices& s = paramsServices();
    s.checkHumanModelBodies = [](const AnalysisModel*, Problem&) {};
    s.bodyTransformToAncestor = [](RigidTransform& out, const AnalysisModel& m, int b, int a) {
        const auto it = m.transforms.find({b, a});
        out = it == m.transforms.end() ? identityTransform() : it->second;
    };
    s.pointPositionInAncestor = [](Point& out, const AnalysisModel& m, int b, int) {
        const auto it = m.origins.find(b);
        out = it == m.origins.end() ? Point{0, 0, 0} : it->second;
    };
    s.modelHasBody = [](const AnalysisModel& m, int) { return m.hasAllBodies; };
    s.bodyRotation = [](float* out, const AnalysisModel& m, int b) {
        const auto it = m.rotations.find(b);
        // Without an entry this writes the 3x3 identity: k % 4 == 0 holds for 0, 4 and 8, the
        // diagonal.
        for (int k = 0; k < 9; ++k)
            out[k] = it == m.rotations.end() ? (k % 4 == 0 ? 1.0f : 0.0f) : it->second[k];
    };
    s.computeShoulderOffsets = [](const AnalysisModel& m, Problem& p) {
        // The service gets the model as const, but the tests create it as a non-const object, so
        // counting through the cast is well defined.
        ++const_cast<AnalysisModel&>(m).shoulderOffsetCalls;
        // A fixed value that the arm chain test looks for, to see that the result reaches the
        // problem.
        p.leftShoulderOffset = {1, 2, 3};
    };
}

class ProblemTypesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installFakeAnalysis();
        test_support::fillTestSystemServices();
    }
    void TearDown() override
    {
        // The services are global, so the fakes are taken out again for the tests that follow.
        paramsServices() = ParamsServices();
        VtDefaultStatus.clear();
    }

    // Growing the array can move the problems, so a reference returned here must not be used after
    // the next call. The tests finish with one problem, or go through problems[i], before they add
    // another.
    Problem& add(int type)
    {
        setProblemArrayCount(problems, problems.count() + 1);
        Problem& p = problems[problems.count() - 1];
        p.type = type;
        return p;
    }

    VtDArray<Problem> problems;
    // The totals start at -1 so that a result of 0 proves they were written.
    int sysVarTotal = -1;
    int markerTotal = -1;
};

TEST_F(ProblemTypesTest, TypeTableNamesAndCodes)
{
    const char* names[] = {"undefined", "openloop", "closedloop", "object",
                           "marker",    "analyze",  "remote"};
    for (int code = 0; code < 7; ++code) {
        EXPECT_STREQ(getProblemTypeName(code), names[code]);
        EXPECT_EQ(getProblemType(names[code]), code);
    }
    // Names are matched with their case, and an unknown name gives no value. An unknown code gives
    // an empty string, not a null pointer.
    EXPECT_FALSE(getProblemType("Openloop").has_value());
    EXPECT_STREQ(getProblemTypeName(7), "");
}

TEST_F(ProblemTypesTest, NoProblemsGiveOneSysVarAndNoMarkers)
{
    setupProblemTypes(nullptr, problems, sysVarTotal, markerTotal);
    // The sysvar total does not fall below 1, even with nothing to solve, while the marker total
    // may be 0.
    EXPECT_EQ(sysVarTotal, 1);
    EXPECT_EQ(markerTotal, 0);
}

TEST_F(ProblemTypesTest, MarkerCountsByType)
{
    struct Case
    {
        const char* name;
        void (*fill)(Problem&);
        int markerCount;
    };
    // Ids raise a count to the highest one used and are not added up: in the last case the type
    // gives 1, and the ids 4, 5 and 7 raise it to 7. Extra markers are added on top, so 40 and 2
    // make 42.
    const Case cases[] = {
        {"openloop hands, no back, hand ids to 17",
         [](Problem& p) {
             p.type = kProblemOpenloop;
             p.useHands = 1;
             p.leftHandMarkers[2] = 17;
         },
         18},
        {"openloop back, no hands",
         [](Problem& p) {
             p.type = kProblemOpenloop;
             p.backLocalsGiven = 1;
         },
         17},
        {"closedloop",
         [](Problem& p) {
             p.type = kProblemClosedloop;
             p.backLocalsGiven = 1;
         },
         22},
        {"object ids",
         [](Problem& p) {
             p.type = kProblemObject;
             p.object.markerIds.append(3);
             p.object.markerIds.append(9);
         },
         9},
        {"object without ids", [](Problem& p) { p.type = kProblemObject; }, 0},
        {"marker", [](Problem& p) { p.type = kProblemMarker; }, 1},
        {"remote", [](Problem& p) { p.type = kProblemRemote; }, 0},
        {"analyze count and extras",
         [](Problem& p) {
             p.type = kProblemAnalyze;
             p.analysis.markerCount = 40;
             p.extraMarkers = 2;
         },
         42},
        {"blocks raise the count",
         [](Problem& p) {
             p.type = kProblemMarker;
             p.faces.resize(1);
             p.faces[0].chinMarker = 7;
             p.markers.resize(1);
             p.markers[0].markerId = 5;
             p.hipMarker3 = 4;
         },
         7},
    };
    for (const Case& c : cases) {
        Problem p;
        c.fill(p);
        EXPECT_EQ(computeProblemMarkerCount(p), c.markerCount) << c.name;
    }
}

TEST_F(ProblemTypesTest, AnalyzeProblemOccupiesItsOffsetRange)
{
    Problem& p = add(kProblemAnalyze);
    p.analysis.markerCount = 40;
    p.extraMarkers = 2;
    p.markerIdOffset = 10;
    struct Data : AnalysisDataInterface
    {
        int sysVarCount() const override { return 12; }
    };
    p.analysis.analysisData.reset(new Data);  // built: no set-up needed
    setupProblemTypes(nullptr, problems, sysVarTotal, markerTotal);
    int first = 0;
    int end = 0;
    problemMarkerRange(first, end, 0, problems);
    EXPECT_EQ(first, 10);
    // The end is exclusive: offset 10 plus 40 markers and 2 extras gives 52. The marker total is
    // this end, so the ten unused ids before the offset count as well.
    EXPECT_EQ(end, 52);
    EXPECT_EQ(markerTotal, 52);
    EXPECT_EQ(sysVarTotal, 12);
}

TEST_F(ProblemTypesTest, SysVarCountsByType)
{
    struct Case
    {
        const char* name;
        void (*fill)(Problem&);
        int sysVarCount;
    };
    // A type can bring a minimum: openloop has 43, which hand sysvar 10 does not change and 46
    // raises. A marker block takes part once it has a marker id, so the same sysvar 30 counts in
    // one case and not in the other.
    const Case cases[] = {
        {"openloop hand sysvars 44 45 46",
         [](Problem& p) {
             p.type = kProblemOpenloop;
             p.leftHandSysVars[0] = 44;
             p.leftHandSysVars[1] = 45;
             p.leftHandSysVars[2] = 46;
         },
         46},
        {"openloop small ids",
         [](Problem& p) {
             p.type = kProblemOpenloop;
             p.rightHandSysVars[0] = 10;
         },
         43},
        {"closedloop", [](Problem& p) { p.type = kProblemClosedloop; }, 55},
        {"object",
         [](Problem& p) {
             p.type = kProblemObject;
             p.object.translationSysVars[1] = 6;
         },
         6},
        {"marker", [](Problem& p) { p.type = kProblemMarker; }, 3},
        {"analyze without data", [](Problem& p) { p.type = kProblemAnalyze; }, 0},
        {"remote",
         [](Problem& p) {
             p.type = kProblemRemote;
             p.remote.reset(new RemoteProblemParams);
             p.remote->variableCount = 9;
         },
         9},
        {"marker block with id 0 does not count",
         [](Problem& p) {
             p.markers.resize(1);
             p.markers[0].sysVars[2] = 30;
         },
         0},
        {"marker block with an id counts",
         [](Problem& p) {
             p.markers.resize(1);
             p.markers[0].markerId = 1;
             p.markers[0].sysVars[2] = 30;
         },
         30},
        {"face and operation ids",
         [](Problem& p) {
             p.faces.resize(1);
             p.faces[0].faceBodySysVars[3][1] = 21;
             p.sysVarOps.resize(1);
             p.sysVarOps[0].index = 25;
         },
         25},
    };
    for (const Case& c : cases) {
        Problem p;
        c.fill(p);
        EXPECT_EQ(computeProblemSysVarCount(p), c.sysVarCount) << c.name;
    }
}

TEST_F(ProblemTypesTest, SysVarTotalIsTheLargestEndAndStaysBelowTheLimit)
{
    add(kProblemClosedloop).backLocalsGiven = 1;
    Problem& second = add(kProblemClosedloop);
    second.backLocalsGiven = 1;
    second.sysVarIdOffset = 55;
    setupProblemSysVars(problems, sysVarTotal);
    // A closedloop problem has 55 sysvars, so the second one at offset 55 ends at 110. The total
    // is the largest end, not the sum of the counts.
    EXPECT_EQ(sysVarTotal, 110);

    // The end is 1945 + 55 = 2000, and the limit itself is already too much; one less, 1999, is
    // accepted below.
    second.sysVarIdOffset = 2000 - 55;
    EXPECT_EXIT(setupProblemSysVars(problems, sysVarTotal), testing::ExitedWithCode(1),
                "The number of sysvars \\(2000\\) exceeds internal limit of 2000");
    second.sysVarIdOffset = 1999 - 55;
    setupProblemSysVars(problems, sysVarTotal);
    EXPECT_EQ(sysVarTotal, 1999);
}

TEST_F(ProblemTypesTest, ClosedloopWithoutBackLocalsEndsTheRun)
{
    // backLocalsGiven is left at its default here; the other closedloop tests set it, because the
    // marker set-up stops without it.
    add(kProblemClosedloop);
    EXPECT_EXIT(setupProblemMarkers(problems, markerTotal), testing::ExitedWithCode(1),
                "No back locals set");
}

TEST_F(ProblemTypesTest, DuplicateImuNamesAreReportedOnce)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<const char*>> problemImus;
        const char* message;
    };
    // The name reported is the first one in list order that has a later twin. For b, a, a, b this
    // is b, although the pair of a is complete earlier. IMUs are compared across problems as well
    // as within one.
    const Case cases[] = {
        {"same problem", {{"wrist", "wrist"}}, "More than one IMU has name 'wrist'."},
        {"across problems", {{"wrist", "knee"}, {"ankle", "wrist"}},
         "More than one IMU has name 'wrist'."},
        {"no names", {{"", "a"}, {""}}, "More than one IMU has no name."},
        {"first duplicate only", {{"b", "a", "a", "b"}}, "More than one IMU has name 'b'."},
        {"distinct", {{"a", "b"}, {"c"}}, nullptr},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> list;
        // One place more than the case needs, since index 0 is taken by the openloop problem; the
        // problems of the case start at 1.
        setProblemArrayCount(list, static_cast<int>(c.problemImus.size()) + 1);
        list[0].type = kProblemOpenloop;  // not an analysis problem: its IMUs do not count
        list[0].analysis.imus.resize(1);
        for (std::size_t i = 0; i < c.problemImus.size(); ++i) {
            Problem& p = list[static_cast<int>(i) + 1];
            p.type = kProblemAnalyze;
            for (const char* name : c.problemImus[i]) {
                IMUParams imu;
                imu.name = name;
                p.analysis.imus.append(imu);
            }
        }
        VtStatus status;
        checkImuNames(list, status);
        if (c.message == nullptr) {
            EXPECT_FALSE(status.hasMessages()) << c.name;
        } else {
            ASSERT_TRUE(status.first() != nullptr) << c.name;
            EXPECT_STREQ(status.first()->text().c_str(), c.message) << c.name;
            // A single message is expected, even when more than one name is repeated.
            EXPECT_FALSE(status.first()->hasNext()) << c.name;
        }
    }
}

TEST_F(ProblemTypesTest, ImuNameErrorEndsTheSetUp)
{
    Problem& p = add(kProblemAnalyze);
    // Two default IMUs both have an empty name, which already counts as a duplicate.
    p.analysis.imus.resize(2);
    p.analysis.analysisData.reset(new AnalysisDataInterface);
    EXPECT_EXIT(setupProblemTypes(nullptr, problems, sysVarTotal, markerTotal),
                testing::ExitedWithCode(1), "More than one IMU has no name.");
}

TEST_F(ProblemTypesTest, ImuWalkVisitsAnalysisProblemsOnly)
{
    add(kProblemOpenloop).analysis.imus.resize(3);
    EXPECT_FALSE(countProblemImus(problems));
    add(kProblemAnalyze);
    // An analysis problem without IMUs adds nothing, and the three IMUs of the openloop problem
    // are passed over.
    EXPECT_FALSE(countProblemImus(problems));
    add(kProblemAnalyze).analysis.imus.resize(2);
    EXPECT_TRUE(countProblemImus(problems));
    std::vector<int> visited;
    // The visitor gets its state through the context pointer, as the lambda captures nothing. The
    // index it receives counts within one problem.
    forEachAnalysisImu(problems, &visited, [](void* context, const AnalyzeParams&, int j) {
        static_cast<std::vector<int>*>(context)->push_back(j);
    });
    EXPECT_EQ(visited, (std::vector<int>{0, 1}));
}

TEST_F(ProblemTypesTest, PatternsAreCheckedAgainstTheMarkerCount)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The one constraint joins points 1 and 12, so the pattern needs 12 markers although it lists
    // two points.
    const std::string path = dir.write("hand.pat", "Vyr Point Pattern File\nv1.00\n"
                                                   "DISTANCES {\n  1 12 10.0 1.0\n}\n");
    Problem& withFile = add(kProblemMarker);
    withFile.patternFile = path.c_str();
    withFile.markerCount = 12;
    Problem& without = add(kProblemMarker);
    // A constraint left from before, without a file to back it. Loading has to clear it, or the
    // problem would keep a pattern it no longer names.
    without.pattern.constraints.resize(1);

    VtStatus status;
    loadProblemPatterns(problems, status);
    // Exactly as many markers as the highest point id is enough.
    EXPECT_FALSE(status.hasMessages());
    EXPECT_EQ(problems[0].pattern.maxPointId(), 12);
    EXPECT_EQ(problems[1].pattern.constraints.count(), 0);

    // Now 10 markers face a pattern that needs 12. Problem 1 gets a valid file and enough markers,
    // so an empty pattern there shows that loading stopped at the first failure.
    problems[0].markerCount = 10;
    problems[1].patternFile = path.c_str();
    problems[1].markerCount = 12;
    loadProblemPatterns(problems, status);
    ASSERT_TRUE(status.first() != nullptr);
    EXPECT_STREQ(status.first()->text().c_str(),
                 ("Pattern file " + path +
                  " has 12 points, but the problem definition only has 10 real markers.")
                     .c_str());
    EXPECT_EQ(problems[1].pattern.constraints.count(), 0);  // skipped after the failure
}

TEST_F(ProblemTypesTest, ClosedloopArmChainComesFromTheModel)
{
    AnalysisModel model;
    Problem& p = add(kProblemClosedloop);
    p.backLocalsGiven = 1;
    p.leftHandId = 14;
    p.leftLowerArmId = 13;
    p.leftUpperArmId = 11;
    p.leftClubId = 58;
    p.leftShoulderId = 10;
    // Added to each body id before the model is asked, so the transforms below are stored under
    // 158, 114 and 113 and the origin under 111.
    p.bodyIdOffset = 100;
    p.leftClubYTranslation = 2.0f;
    p.leftClubXRotation = 0.5f;
    p.leftClubYRotation = 0.25f;
    p.elbowXOffset = 3.0f;
    p.leftShoulderLocals = {1, 1, 1};
    // Point numbers count from 1, so POINT17_LOCALS needs a list of 17 and is at index 16.
    p.object.pointLocals.resize(17, Point{0, 0, 0});
    p.object.pointLocals[11] = {12, 0, 0};  // POINT12_LOCALS
    p.object.pointLocals[16] = {17, 0, 0};  // POINT17_LOCALS

    RigidTransform club = identityTransform();
    club.t = {1, 0, 0};
    // A turned club makes the order of the steps visible: without the turn, the 2.0 translation
    // would show up in y alone.
    rotationMatrixX(club.R, 0.3f);
    model.transforms[{158, 114}] = club;
    RigidTransform hand = identityTransform();
    hand.t = {0, -5, 0};
    model.transforms[{114, 113}] = hand;
    model.origins[111] = {0, 0, 7};

    setupProblemTypes(&model, problems, sysVarTotal, markerTotal);
    const ArmPairChain& chain = problems[0].armChain;
    EXPECT_NEAR(chain.V1.x, 1.0f, 1e-6f);
    // The expected y is 2 * cos(0.3), about 1.911.
    EXPECT_NEAR(chain.V1.y, 2.0f * club.R[4], 1e-6f);
    EXPECT_NEAR(chain.V1.z, 2.0f * club.R[5], 1e-6f);
    EXPECT_EQ(chain.L1.y, -5.0f);
    EXPECT_EQ(chain.extra1.z, 7.0f);
    float rx[9], ry[9];
    rotationMatrixX(rx, 0.5f);
    rotationMatrixY(ry, 0.25f);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Multiplies the y rotation by the x rotation, in this order; the two do not commute,
            // so swapping them would give another matrix.
            float expected = 0.0f;
            for (int k = 0; k < 3; ++k) expected += ry[3 * r + k] * rx[3 * k + c];
            EXPECT_NEAR(chain.H1[3 * r + c], expected, 1e-6f);
        }
    }
    // Base rotation rows: POINT17, POINT11, POINT12 locals; reference from the shoulders.
    EXPECT_EQ(chain.reference[0].x, 17.0f);
    EXPECT_EQ(chain.reference[1].x, 0.0f);
    EXPECT_EQ(chain.reference[2].x, 12.0f);
    EXPECT_EQ(chain.K1.x, 3.0f);
    EXPECT_EQ(chain.J1.y, 1.0f);
    // The shoulder offsets are computed once for the one closedloop problem, and the next line
    // checks that they were stored in it.
    EXPECT_EQ(model.shoulderOffsetCalls, 1);
    EXPECT_EQ(problems[0].leftShoulderOffset.z, 3.0f);
}

TEST_F(ProblemTypesTest, TurnedHandOrMissingBodyEndsTheRun)
{
    AnalysisModel model;
    Problem& p = add(kProblemClosedloop);
    p.backLocalsGiven = 1;
    p.leftHandId = 14;
    p.leftLowerArmId = 13;
    RigidTransform turned = identityTransform();
    // A turn of 0.1 radians is enough to be rejected: the hand may be shifted against the lower
    // arm but not rotated.
    rotationMatrixX(turned.R, 0.1f);
    model.transforms[{14, 13}] = turned;
    EXPECT_EXIT(setupArmBodies(&model, problems), testing::ExitedWithCode(1),
                "Body 14 \\(left_hand\\) does not have zero rotation relative to body 13 "
                "\\(left_lower_arm\\)\\.");

    // Without the entry the hand is at identity again and passes the rotation check, so the
    // missing body is what ends the run.
    model.transforms.clear();
    model.hasAllBodies = false;
    p.leftUpperArmId = 11;
    EXPECT_EXIT(setupArmBodies(&model, problems), testing::ExitedWithCode(1),
                "Body 11 \\(left_upper_arm\\) not in model");
    // A closedloop problem cannot be set up without a model, whereas the empty list and the
    // analyze problem above pass nullptr.
    EXPECT_EXIT(setupArmBodies(nullptr, problems), testing::ExitedWithCode(1),
                "needs an analysis model");
}

TEST_F(ProblemTypesTest, MissingAnalysisServiceIsNamed)
{
    // Removes the fakes that SetUp installed. The problem has no analysis data yet, so the set-up
    // has to ask for the service and stops with its name.
    paramsServices() = ParamsServices();
    add(kProblemAnalyze);
    EXPECT_DEATH(setupProblemTypes(nullptr, problems, sysVarTotal, markerTotal),
                 "Missing params service: setupAnalysis\\.");
}

TEST_F(ProblemTypesTest, WarningsArePrintedAndCleared)
{
    // The warning is left waiting before the set-up starts. It must be printed and removed there
    // without ending the run, unlike an error.
    VtWarning("Check the model.");
    testing::internal::CaptureStderr();
    setupProblemTypes(nullptr, problems, sysVarTotal, markerTotal);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING: Check the model."),
              std::string::npos);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

} // namespace
