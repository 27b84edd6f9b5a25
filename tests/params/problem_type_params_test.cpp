/*
 * Tests how one tag and its value reach the fields of a problem of a given type. setProblemType
 * comes first, because the type decides which tags are accepted and which body ids are preset;
 * setProblemTypeParam then answers taken, declined or refused. Taken and declined tags are both
 * added to the params record, from which a reload can build the problem again. The mode decides
 * what a bad value does: at start-up it ends the run with exit code 1, while live it leaves the
 * problem alone and puts a message in VtDefaultStatus.
 */
#include "params/problem_type_params.h"

#include "system/environment.h"
#include "tests/support/test_services.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

Problem problemOfType(const char* type)
{
    Problem p;
    EXPECT_TRUE(setProblemType(p, type)) << type;
    return p;
}

// The default is the start-up mode, where a bad value ends the process. Tests of bad values
// therefore pass ParamMode::Live or run inside a death test.
int apply(Problem& p, const char* tag, const char* value, ParamMode mode = ParamMode::StartUp)
{
    return setProblemTypeParam(p, tag, value, mode);
}

std::string lastTag(const Problem& p) { return p.params.isEmpty() ? "" : p.params[p.params.count() - 1].tag.c_str(); }

class ProblemTypeParamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The status is shared by the whole process, and tests read its first message, so a
        // leftover from an earlier test would be taken for their own.
        VtDefaultStatus.clear();
        test_support::fillTestSystemServices();
        // Makes file names predictable: "walk.pdd" becomes "/data/walk.pdd", while "./m.bd" stays
        // as it is.
        VtSetDataDirectory("/data");
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(ProblemTypeParamsTest, TagsSetTheirFields)
{
    struct Case
    {
        const char* name;
        const char* type;
        const char* tag;
        const char* value;
        std::function<void(const Problem&)> expect;
    };
    // Each case starts from a fresh problem, so its check sees the effect of a single tag. Angles
    // are given in degrees and stored in radians: 90 becomes 1.5707964.
    const Case cases[] = {
        {"wrist x mirrored", "openloop", "WRIST_X_OFFSET", "2.5",
         [](const Problem& p) {
             // One tag sets both wrists, with the sign of x turned round on the right. The z
             // offset of the shoulders below goes to both sides unchanged.
             EXPECT_FLOAT_EQ(p.leftWristLocals.x, 2.5f);
             EXPECT_FLOAT_EQ(p.rightWristLocals.x, -2.5f);
         }},
        {"shoulder z on both", "closedloop", "SHOULDER_Z_OFFSET", "-1",
         [](const Problem& p) {
             EXPECT_FLOAT_EQ(p.leftShoulderLocals.z, -1.0f);
             EXPECT_FLOAT_EQ(p.rightShoulderLocals.z, -1.0f);
         }},
        {"club angle in radians", "closedloop", "LEFT_CLUB_Y_ROTATION", "90",
         [](const Problem& p) { EXPECT_EQ(p.leftClubYRotation, 1.5707964f); }},
        {"closedloop point locals", "closedloop", "POINT11_LOCALS", "1 2 3",
         [](const Problem& p) {
             // This single tag makes a list of three points, and for closedloop POINT11 goes to
             // index 1, not to index 10.
             ASSERT_EQ(p.object.pointLocals.count(), 3);
             EXPECT_FLOAT_EQ(p.object.pointLocals[1].y, 2.0f);
         }},
        {"foot locals require all feet", "openloop", "LEFT_FOOT_2_LOCALS", "1 2 3",
         [](const Problem& p) {
             // One foot is enough to set the flag. The number in the tag counts from 1, so foot 2
             // is at index 1.
             EXPECT_EQ(p.feetLocalsGiven, 1);
             EXPECT_FLOAT_EQ(p.leftFootLocals[1].z, 3.0f);
         }},
        {"back locals counted", "openloop", "BACK_LOCALS", "0 1 0", [](const Problem& p) { EXPECT_EQ(p.backLocalsGiven, 1); }},
        {"hip translation scale", "openloop", "HIP_TRANSLATION_SCALE", "2",
         [](const Problem& p) { EXPECT_FLOAT_EQ(p.hipTranslationScale[2], 2.0f); }},
        {"object marker ids", "object", "MARKER_IDS", "1 2 3",
         [](const Problem& p) {
             ASSERT_EQ(p.object.markerIds.count(), 3);
             EXPECT_EQ(p.object.markerIds[2], 3);
         }},
        {"analysis file under the data directory", "analyze", "PROBDEF_FILE", "walk.pdd",
         [](const Problem& p) { EXPECT_STREQ(p.analysis.problemDefinitionFile.c_str(), "/data/walk.pdd"); }},
        {"models file is the body definition", "analyze", "MODELS_FILE", "./m.bd",
         [](const Problem& p) { EXPECT_STREQ(p.analysis.bodyDefinitionFile.c_str(), "./m.bd"); }},
        {"imu entries grow with defaults", "analyze", "IMU2/NAME", "wrist",
         [](const Problem& p) {
             // Naming IMU2 also creates the entry before it, which has to hold the usual defaults
             // and not zeros: a weight of 1 and a name that is empty but not null.
             ASSERT_EQ(p.analysis.imus.count(), 2);
             EXPECT_STREQ(p.analysis.imus[1].name.c_str(), "wrist");
             EXPECT_FALSE(p.analysis.imus[0].name.isNull());
             EXPECT_FLOAT_EQ(p.analysis.imus[0].weight, 1.0f);
         }},
        {"imu recalculate", "analyze", "IMU1/WORLD_POS", "recalculate",
         [](const Problem& p) {
             // The word sets a flag and leaves the position unset; giving three numbers, as in the
             // next case, clears worldPosUnset.
             EXPECT_TRUE(p.analysis.imus[0].recalculateWorldPos);
             EXPECT_TRUE(p.analysis.imus[0].worldPosUnset);
         }},
        {"imu position", "analyze", "IMU1/WORLD_POS", "1 2 3",
         [](const Problem& p) { EXPECT_FALSE(p.analysis.imus[0].worldPosUnset); }},
        {"remote port", "remote", "PORT", "4000", [](const Problem& p) { EXPECT_EQ(p.remote->port, 4000); }},
        {"marker block sysvars unchecked", "marker", "MARKER1/SYSVARS", "1 2 2000",
         [](const Problem& p) { EXPECT_EQ(p.markers[0].sysVars[2], 2000); }},
        {"face block grows", "undefined", "FACE2/CHIN_MARKER", "7",
         [](const Problem& p) {
             ASSERT_EQ(p.faces.count(), 2);
             EXPECT_EQ(p.faces[1].chinMarker, 7);
         }},
        {"body id offset", "marker", "BODY_ID_OFFSET", "3",
         [](const Problem& p) {
             ASSERT_FALSE(p.bodyIdOffset.isNull);
             EXPECT_EQ(p.bodyIdOffset.value, 3);
         }},
        {"description on any type", "remote", "PROBLEM_DESCRIPTION", "anything", [](const Problem&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = problemOfType(c.type);
        EXPECT_EQ(apply(p, c.tag, c.value), kParamTaken);
        c.expect(p);
        // The record keeps the tag as it was written, block prefix included.
        EXPECT_EQ(lastTag(p), c.tag);
    }
}

TEST_F(ProblemTypeParamsTest, LaterTagsOverwriteAndOperationsMerge)
{
    Problem p = problemOfType("openloop");
    apply(p, "WRIST_X_OFFSET", "2.5");
    apply(p, "RIGHT_WRIST_LOCALS", "1 2 3");
    // WRIST_X_OFFSET had set the right wrist to -2.5. The later tag replaces that side and leaves
    // the left one at 2.5, so the order of the tags matters.
    EXPECT_FLOAT_EQ(p.rightWristLocals.x, 1.0f);
    EXPECT_FLOAT_EQ(p.leftWristLocals.x, 2.5f);

    apply(p, "SYSVAR_VALUE", "5 1.0");
    apply(p, "SYSVAR_VALUE", "5 3.0");
    apply(p, "SYSVAR_OFFSET", "5 2");
    // The second SYSVAR_VALUE for sysvar 5 replaces the first, 1.0 by 3.0. The offset is another
    // kind of operation on the same sysvar and gets an entry of its own, which makes two and not
    // three.
    ASSERT_EQ(p.sysVarOps.count(), 2);
    EXPECT_FLOAT_EQ(p.sysVarOps[0].value, 3.0f);
    EXPECT_EQ(p.sysVarOps[1].kind, SysVarOp_t::Add);
}

TEST_F(ProblemTypeParamsTest, BodyIdsTakeTheTypeDefaults)
{
    Problem p = problemOfType("closedloop");
    // These ids come from setProblemType alone, before any tag is applied.
    EXPECT_EQ(p.leftShoulderId, 310);
    EXPECT_EQ(p.rightShoulderId, 333);
    EXPECT_EQ(p.leftMidArmId, 75);
    apply(p, "HIPS_ID", "4");
    EXPECT_EQ(p.hipsId, 4);
    apply(p, "MID_TORSO_ID", "6");
    EXPECT_EQ(p.midTorsoId, 6);
    apply(p, "HIPS_ID", "0");
    // An id of 0 asks for the default of the type again, here 1, and is not stored as 0.
    EXPECT_EQ(p.hipsId, 1);
    Problem open = problemOfType("openloop");
    EXPECT_EQ(open.headId, 12);
    // The presets differ by type: openloop has none for the mid arm, so the id stays 0.
    EXPECT_EQ(open.leftMidArmId, 0);
}

TEST_F(ProblemTypeParamsTest, DeclinedTagsStayRecorded)
{
    struct Case
    {
        const char* type;
        const char* tag;
    };
    // Some tags belong to another type, such as PROBDEF_FILE, which analyze takes and undefined
    // declines. Others have a valid block number but an unknown name after the slash, such as
    // IMU1/COLOUR. Neither is an error, so the run goes on even in start-up mode.
    const Case cases[] = {
        {"analyze", "HOSTNAME"},  {"undefined", "PROBDEF_FILE"},     {"object", "POINT0_LOCALS"},
        {"undefined", "FACE1/FACE_BODY5_SYSVARS"}, {"analyze", "IMU1/COLOUR"}, {"undefined", "MARKERS1/BODY_ID"},
    };
    for (const Case& c : cases) {
        Problem p = problemOfType(c.type);
        EXPECT_EQ(apply(p, c.tag, "1 2 3"), kParamDeclined) << c.tag;
        EXPECT_EQ(lastTag(p), c.tag);
    }
}

TEST_F(ProblemTypeParamsTest, LiveFailuresChangeNothingAndLeaveParams)
{
    Problem p = problemOfType("object");
    apply(p, "MARKER_IDS", "4 5 6");
    const int recorded = p.params.count();
    // Ids are separated by spaces, so the commas make the whole value invalid. The old ids must
    // survive, and nothing may be added to the record, or a later rebuild would meet the bad
    // value.
    EXPECT_EQ(apply(p, "MARKER_IDS", "1,2,3", ParamMode::Live), kParamRefused);
    EXPECT_EQ(p.object.markerIds[0], 4);
    EXPECT_EQ(p.params.count(), recorded);
    ASSERT_NE(VtDefaultStatus.first(), nullptr);
    EXPECT_STREQ(VtDefaultStatus.first()->text().c_str(), "Invalid value specified for MARKER_IDS.");
    // Rotation order entries run from 0 to 3, so 4 is refused here and 3 is accepted below.
    EXPECT_EQ(apply(p, "ROTATION_ORDER", "0 1 4", ParamMode::Live), kParamRefused);
    EXPECT_EQ(p.object.rotationOrder[2], 0);
    EXPECT_EQ(apply(p, "ROTATION_ORDER", "0 1 3", ParamMode::Live), kParamTaken);
    EXPECT_EQ(p.object.rotationOrder[2], 3);
}

// A live float that is NaN or infinite is refused, named, and leaves the record as it was.
TEST_F(ProblemTypeParamsTest, LiveFloatsThatAreNotFiniteAreRefused)
{
    struct Case
    {
        const char* type;
        const char* tag;
        const char* bad;
        const char* good;
        // Reads what the tag would change. For tags that add to a list it returns the length, so a
        // refused value must not leave an entry behind either.
        std::function<float(const Problem&)> field;
    };
    // Text that is a valid number can still be too large: 1e39 is beyond the float range of about
    // 3.4e38. One bad component is enough to refuse a whole triple or pair.
    const Case cases[] = {
        {"openloop", "KNEE_X_OFFSET", "nan", "1.5", [](const Problem& p) { return p.kneeXOffset; }},
        {"openloop", "WRIST_Y_OFFSET", "-inf", "2", [](const Problem& p) { return p.rightWristLocals.y; }},
        {"openloop", "BACK_LOCALS", "1 inf 2", "1 3 2", [](const Problem& p) { return p.backLocals.y; }},
        {"closedloop", "LEFT_CLUB_X_ROTATION", "1e39", "45", [](const Problem& p) { return p.leftClubXRotation; }},
        {"analyze", "STEADY1/ROT_FILTER_LEVEL", "infinity", "0.5",
         [](const Problem& p) { return p.analysis.steadyRotFilterLevel; }},
        {"analyze", "VAR_UNITS_SCALE", "3 nan", "3 2",
         [](const Problem& p) { return static_cast<float>(p.analysis.varUnitsScales.count()); }},
        {"marker", "SYSVAR_VALUE", "2 -nan", "2 4",
         [](const Problem& p) { return static_cast<float>(p.sysVarOps.count()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Problem p = problemOfType(c.type);
        const int recorded = p.params.count();
        const float before = c.field(p);
        EXPECT_EQ(apply(p, c.tag, c.bad, ParamMode::Live), kParamRefused);
        EXPECT_EQ(c.field(p), before);
        EXPECT_EQ(p.params.count(), recorded);
        ASSERT_NE(VtDefaultStatus.first(), nullptr);
        EXPECT_EQ(std::string(VtDefaultStatus.first()->text().c_str()),
                  std::string("Refused live ") + c.tag + ": not a finite number");
        // Without this the next case would find the message of this one first.
        VtDefaultStatus.clear();
        EXPECT_EQ(apply(p, c.tag, c.good, ParamMode::Live), kParamTaken);
        // The good value has to change the field; otherwise the check that the bad one left it
        // alone would prove nothing.
        EXPECT_NE(c.field(p), before);
    }
}

TEST_F(ProblemTypeParamsTest, RecordHelpersForTheReload)
{
    VtDArray<ProblemParamEntry> list;
    list.append({"PROBLEM_TYPE", "marker"});
    list.append({"MARKER_ID_OFFSET", "7"});
    list.append({"PATTERN_FILE", "p.pat"});
    list.append({"BODY_NAME_SUFFIX", "_b"});
    list.append({"PATTERN_FILE", "q.pat"});
    // PATTERN_FILE is listed twice and the first entry counts. The name comes back resolved
    // against the data directory.
    EXPECT_STREQ(problemPatternFile(list).c_str(), "/data/p.pat");
    EXPECT_TRUE(problemPatternFile(VtDArray<ProblemParamEntry>()).isNull());

    Problem p;
    p.sysVarIdOffset = 9;
    applyIdOffsetParams(p, list);
    EXPECT_EQ(p.markerIdOffset, 7);
    // The list has no entry for this offset, so the old 9 is reset to 0 and not kept.
    EXPECT_EQ(p.sysVarIdOffset, 0);
    EXPECT_STREQ(p.bodyNameSuffix.c_str(), "_b");
    // applyIdOffsetParams skips the other entries, the type included, and adds nothing to the
    // record.
    EXPECT_EQ(p.type, 0);
    EXPECT_TRUE(p.params.isEmpty());

    Problem built;
    applyProblemTypeParams(built, list);
    EXPECT_EQ(built.type, 4);
    // Applying the full list sets the type, 4 for marker, and records all five entries, the
    // repeated PATTERN_FILE too.
    EXPECT_EQ(built.params.count(), 5);
    EXPECT_STREQ(resolveDataFileName("/abs/x").c_str(), "/abs/x");
}

using ProblemTypeParamsDeathTest = ProblemTypeParamsTest;

// The alias gives the suite a name ending in DeathTest, which GoogleTest runs ahead of the other
// suites. EXPECT_EXIT runs each call in a child process, so the exit does not end the test
// program.
TEST_F(ProblemTypeParamsDeathTest, BadValuesAtStartUpEndTheRun)
{
    struct Case
    {
        const char* type;
        const char* tag;
        const char* value;
        // This is a regular expression matched against the error output, which is why full stops
        // are escaped.
        const char* message;
    };
    // POINT2_LOCALS shows that object points have to be given in order without a gap. A bad block
    // number such as IMU0 ends the run, unlike POINT0_LOCALS, which is declined. The sysvar limit
    // is checked for the hand tags, while MARKER1/SYSVARS takes 2000 in the table of accepted
    // tags.
    const Case cases[] = {
        {"undefined", "PROBLEM_TYPE", "robot", "Invalid problem type specified in problem parameters"},
        {"object", "MARKER_IDS", "1,2,3", "Invalid value specified for MARKER_IDS\\."},
        {"object", "MARKER_IDS", "1 2", "There must be at least three markers for an object\\."},
        {"object", "POINT2_LOCALS", "1 2 3", "Locals were specified for point 2, but not for point 1\\."},
        {"object", "ROTATION_ORDER", "0 1 4", "Invalid values given for ROTATION_ORDER"},
        {"object", "ROTATION_ORDER", "-1 0 1", "Invalid values given for ROTATION_ORDER"},
        {"openloop", "LEFT_HAND_SYSVARS", "1 2 2000", "Sysvar limit exceeded for parameter LEFT_HAND_SYSVARS"},
        {"openloop", "LEFT_HAND_MARKERS", "1 -2 3", "Invalid LEFT_HAND_MARKERS"},
        {"openloop", "HIP_MARKER_3", "0", "Invalid marker ID for HIP_MARKER_3"},
        {"openloop", "KNEE_X_OFFSET", "abc", "Invalid KNEE_X_OFFSET"},
        {"analyze", "IMU2/POS_WEIGHT", "x", "Invalid IMU2/POS_WEIGHT"},
        {"analyze", "IMU1701/NAME", "a", "Invalid tag specified: IMU1701/NAME\\."},
        {"analyze", "IMU0/NAME", "a", "Invalid tag specified: IMU0/NAME\\."},
        {"analyze", "VAR_UNITS_SCALE", "3", "Invalid VAR_UNITS_SCALE"},
        {"marker", "OBJECT1701/BODY_ID", "1", "Invalid tag specified: OBJECT1701/BODY_ID\\."},
        {"marker", "MARKER1/MARKER_ID", "-4", "Invalid MARKER_ID"},
        {"marker", "EXTRA_MARKERS", "-1", "Invalid value for EXTRA_MARKERS"},
        {"marker", "MARKER_ID_OFFSET", "-1", "Invalid value for MARKER_ID_OFFSET"},
        {"marker", "SYSVAR_MULTIPLIER", "4", "Invalid values given for SYSVAR_MULTIPLIER"},
        {"marker", "SYSVAR_VALUE", "-4 1", "Invalid SYSVAR_VALUE"},
    };
    for (const Case& c : cases) {
        Problem p = problemOfType(c.type);
        EXPECT_EXIT(apply(p, c.tag, c.value), testing::ExitedWithCode(1), c.message) << c.tag << ": " << c.value;
    }
}

}  // namespace
