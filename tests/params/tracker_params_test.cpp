/*
 * Drives the tracker's parameter tags by every route tested here: one tag applied directly, one
 * tag applied with live marker tables, a check that accepts or refuses a live tag, and whole
 * parameter files. Values land partly in the global trackerSettings and partly in objects the
 * fixture owns and passes in, so the fixture resets the global around each test. Messages on
 * stderr and exit code 1 are part of the expected behaviour. Tests therefore capture stderr around
 * a single call, or run the call as a gtest exit test when it should end the process.
 */
#include "params/mokar_params.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// gtest builds a new fixture object for each test, so the members start fresh by themselves.
// trackerSettings is global and would carry values from one test into the next without the resets
// in SetUp and TearDown.
class TrackerParamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        trackerSettings = TrackerSettings();
        test_support::fillTestSystemServices();
    }
    void TearDown() override { trackerSettings = TrackerSettings(); }

    // Applies one tag with null in place of the marker flags and the pattern info, the two tables
    // that setLive supplies. The other results go to the fixture's members or to trackerSettings.
    bool set(const char* tag, const char* value)
    {
        return setMokarParam(tag, value, nullptr, nullptr, nullptr, params, visibility, impulse);
    }
    // Supplies the marker flags and pattern info, which MARKER_ENABLED changes. The file reader
    // below passes null for its marker argument and reports that same tag as unknown.
    bool setLive(const char* tag, const char* value)
    {
        return setMokarParam(tag, value, &markerDisabled, nullptr, &patternInfo, params,
                             visibility, impulse);
    }
    // Reads a file without demanding a GRAPHICMODEL tag; that demand belongs to
    // readMokarParamsFile. Tests can thus use files holding only the tags they care about.
    void read(const std::string& path)
    {
        readMokarParams(calibrationPath, path.c_str(), nullptr, params, visibility, impulse);
    }

    TrackingParameters params;
    VisibilityThresholds visibility;
    // Null until an IMPULSE tag is accepted, so a test can tell an unset value from 0.
    VtNullable<float> impulse;
    // Four markers, all enabled: 0 means enabled and 1 disabled. Tags count markers from 1, so
    // marker 4 is index 3.
    VtDArray<int> markerDisabled = VtDArray<int>(4, 0);
    PatternInfoList patternInfo;
    VtStr calibrationPath;
    test_support::TempDir dir;
};

TEST_F(TrackerParamsTest, EachTagSetsItsValue)
{
    EXPECT_TRUE(set("CALIBRATION_ERROR", "2"));
    EXPECT_FLOAT_EQ(trackerSettings.errorTolerance, 2.0f);
    // The square is kept next to the tolerance and must follow it: 2 gives 4. Code that sets one
    // without the other breaks this pair.
    EXPECT_FLOAT_EQ(trackerSettings.errorToleranceSquared, 4.0f);
    // The tag takes a percentage and the setting holds a fraction, so 10 is stored as 0.1.
    EXPECT_TRUE(set("PATTERN_TOLERANCE", "10"));
    EXPECT_FLOAT_EQ(trackerSettings.patternTolerance, 0.1f);
    EXPECT_TRUE(set("MARKER_RADIUS", "0.5"));
    ASSERT_FALSE(params.markerRadius.isNull);
    EXPECT_FLOAT_EQ(params.markerRadius.value, 0.5f);
    EXPECT_TRUE(set("PROBLEM_NAME", "golf"));
    EXPECT_STREQ(trackerSettings.problemName.c_str(), "golf");
    // Only the leading number counts; the trailing x is ignored and the call still succeeds.
    EXPECT_TRUE(set("FILTER_LEVEL", "3.5x"));
    EXPECT_FLOAT_EQ(trackerSettings.filterLevel, 3.5f);
    EXPECT_TRUE(set("AUTO_SCALE", "0"));
    EXPECT_EQ(trackerSettings.autoScale, 0);
    EXPECT_TRUE(set("TIMECODE_24FPS", "1"));
    EXPECT_EQ(trackerSettings.timecode24fps, 1);
    // Text with no leading number reads as 0 and is not an error, so the call returns true.
    EXPECT_TRUE(set("RECORD_AUDIO", "abc"));
    EXPECT_EQ(trackerSettings.recordAudio, 0);
    EXPECT_TRUE(set("ACQUISITION_RATE", "120"));
    EXPECT_EQ(trackerSettings.acquisitionRate, 120);
    // Both tags are applied before either field is checked, which shows that the second does not
    // overwrite the first.
    EXPECT_TRUE(set("MIN_VISIBILITY", "2"));
    EXPECT_TRUE(set("MIN_KEEP_VISIBILITY", "3"));
    EXPECT_EQ(visibility.minVisibility, 2);
    EXPECT_EQ(visibility.minKeepVisibility, 3);
    EXPECT_TRUE(set("IMPULSE", "0.25"));
    ASSERT_FALSE(impulse.isNull);
    EXPECT_FLOAT_EQ(impulse.value, 0.25f);
    EXPECT_TRUE(set("FLOOR_Y", "-4"));
    EXPECT_FLOAT_EQ(trackerSettings.floorY, -4.0f);
    EXPECT_TRUE(set("USE_OPTICAL", "0"));
    EXPECT_FALSE(trackerSettings.useOptical);
    // A value holding a path is stored as given, whereas a bare file name gets the data directory
    // put in front.
    EXPECT_TRUE(set("GRAPHICMODEL", "/models/body.mdl"));
    EXPECT_STREQ(trackerSettings.graphicModel.c_str(), "/models/body.mdl");
}

TEST_F(TrackerParamsTest, BareGraphicModelNameIsLookedUpInTheDataDirectory)
{
    const char* old = std::getenv("VYR_DATA_DIR");
    // Copied before setenv runs, because changing the variable may invalidate the pointer getenv
    // returned. The pointer itself is later used only to tell whether the variable existed, so
    // that it is either restored or removed.
    const std::string saved = old ? old : "";
    setenv("VYR_DATA_DIR", "/data", 1);
    EXPECT_TRUE(set("GRAPHICMODEL", "body.mdl"));
    EXPECT_STREQ(trackerSettings.graphicModel.c_str(), "/data/GRAPHICMODEL/body.mdl");
    if (old) setenv("VYR_DATA_DIR", saved.c_str(), 1);
    else unsetenv("VYR_DATA_DIR");
}

TEST_F(TrackerParamsTest, DisabledCameraIdsReadUpToTheFirstNonNumber)
{
    struct Case
    {
        const char* value;
        std::vector<int> expected;
    };
    // An empty value is a valid, empty list and not a null one. In "2 x 5" reading stops at x, so
    // 2 is kept and 5 is never reached.
    const Case cases[] = {{"1 3 7", {1, 3, 7}}, {"", {}}, {"2 x 5", {2}}};
    for (const Case& c : cases) {
        // Back to null before each case, so the check for non-null proves that this call filled
        // the list and not an earlier one.
        params.trackingDisabledCameraIds.setNull();
        EXPECT_TRUE(set("TRACKING_DISABLED_CAMERA_IDS", c.value));
        ASSERT_FALSE(params.trackingDisabledCameraIds.isNull) << c.value;
        const VtDArray<int>& ids = params.trackingDisabledCameraIds.value;
        EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), c.expected) << c.value;
    }
}

// The return value tells these refusals apart: false for a negative radius or an unknown tag, but
// true for an overlong name, where the tag is known and only its value is dropped. The target
// field keeps its old value in all three.
TEST_F(TrackerParamsTest, RefusedValuesChangeNothing)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set("MARKER_RADIUS", "-1"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid value for marker radius.\n");
    EXPECT_TRUE(params.markerRadius.isNull);

    testing::internal::CaptureStderr();
    // 256 characters are one too many and leave the name empty; the 255 tried next are the longest
    // accepted length.
    EXPECT_TRUE(set("PROBLEM_NAME", std::string(256, 'a').c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PROBLEM_NAME"), std::string::npos);
    EXPECT_STREQ(trackerSettings.problemName.c_str(), "");
    EXPECT_TRUE(set("PROBLEM_NAME", std::string(255, 'a').c_str()));
    EXPECT_EQ(trackerSettings.problemName.length(), 255);

    testing::internal::CaptureStderr();
    // Tag names are matched with their case, so this spelling of a known tag finds nothing.
    EXPECT_FALSE(set("Calibration_Error", "2"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No param match found\n");
    EXPECT_EQ(trackerSettings.errorTolerance, 0.0f);
}

// The value is a marker number and an enabled flag, while the table stores the opposite, a
// disabled flag. "4 0" therefore writes 1 at index 3, and "4 1" writes 0 there.
TEST_F(TrackerParamsTest, LiveMarkerEnabledSetsTheDisabledFlagAndDropsPatternInfo)
{
    struct Case
    {
        const char* value;
        const char* message;
        std::vector<int> flags;
    };
    // With four markers the valid numbers are 1 to 4, so 0 and 5 lie just outside on either side.
    // "7" fails earlier, for want of a second number, and gets a different message.
    const Case cases[] = {
        {"4 0", "", {0, 0, 0, 1}},
        {"4 1", "", {0, 0, 0, 0}},
        {"1 0", "", {1, 0, 0, 0}},
        {"0 0", "Invalid marker id for MARKER_ENABLED\n", {0, 0, 0, 0}},
        {"5 0", "Invalid marker id for MARKER_ENABLED\n", {0, 0, 0, 0}},
        {"7", "Invalid MARKER_ENABLED\n", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        markerDisabled = VtDArray<int>(4, 0);
        // Two entries make the pattern info non-null, so the test can see whether the call dropped
        // it.
        patternInfo = VtDArray<PatternInfo>(2);
        testing::internal::CaptureStderr();
        // True even for the bad values: the result says that the tag was recognised, and stderr
        // tells whether the value was used.
        EXPECT_TRUE(setLive("MARKER_ENABLED", c.value)) << c.value;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.value;
        EXPECT_EQ(std::vector<int>(markerDisabled.begin(), markerDisabled.end()), c.flags)
            << c.value;
        // An accepted change makes the pattern info null, even "4 1", which leaves the flags as
        // they were. A rejected value leaves it in place.
        EXPECT_EQ(patternInfo.isNull, c.message[0] == '\0') << c.value;
    }
}

TEST_F(TrackerParamsTest, LiveCheckTakesOnlyPlainNamesAndTwoIntegers)
{
    struct Case
    {
        const char* tag;
        const char* value;
        bool accepted;
    };
    // "7 0" passes although the fixture has four markers: the check receives only tag and value,
    // so it can judge the form and the int range but not the marker count. Setting the tag does
    // that later. CAMERA_CALIBRATION accepts "../x", so the plain-name rule covers GRAPHICMODEL
    // and PROBLEM_NAME here and not that tag.
    const Case cases[] = {
        {"GRAPHICMODEL", "body_v2.mdl", true}, {"GRAPHICMODEL", "../m", false},
        {"GRAPHICMODEL", ".hidden", false},    {"GRAPHICMODEL", "a/b", false},
        {"GRAPHICMODEL", "", false},           {"PROBLEM_NAME", "golf-1", true},
        {"PROBLEM_NAME", "x y", false},        {"MARKER_ENABLED", "7 0", true},
        {"MARKER_ENABLED", "7", false},        {"MARKER_ENABLED", "7 0 1", false},
        {"MARKER_ENABLED", "a b", false},      {"MARKER_ENABLED", "99999999999 0", false},
        {"CAMERA_CALIBRATION", "../x", true},
    };
    ::setenv("VYR_DATA_DIR", "/data", 1);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkLiveMokarParam(c.tag, c.value), c.accepted) << c.tag << " " << c.value;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.accepted) {
            EXPECT_EQ(err, "") << c.tag;
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // reason after the colon is left open here; the number cases in the next test compare
            // the full text.
            EXPECT_EQ(err.rfind(std::string("Refused live ") + c.tag + ":", 0), 0u) << err;
        }
    }
    // The live check applies the same length limit as the tag itself, where 255 characters still
    // fit.
    EXPECT_FALSE(checkLiveMokarParam("PROBLEM_NAME", std::string(256, 'a').c_str()));
    ::unsetenv("VYR_DATA_DIR");
}

// A live number is read as the tag reads it (trailing text ignored, no number is 0) and must
// stay finite as a float, fit an int and lie in the tag's range; a refusal names the tag.
TEST_F(TrackerParamsTest, LiveNumbersOutsideTheTagsRangeAreRefused)
{
    struct Case
    {
        const char* tag;
        const char* value;
        const char* refusal;  // empty: accepted
    };
    // The largest float is about 3.4e38, so 1e39 is refused although a double can hold it. "x"
    // reads as 0 and so fails the rule for values above 0, not a syntax rule. 4294967297 is 2^32 +
    // 1; cut to 32 bits it would pass for camera 1, so the range must be checked before narrowing.
    const Case cases[] = {
        {"CALIBRATION_ERROR", "2.5", ""},
        {"CALIBRATION_ERROR", "nan", "not a finite number"},
        {"CALIBRATION_ERROR", "inf", "not a finite number"},
        {"CALIBRATION_ERROR", "1e39", "not a finite number"},  // finite as a double, not as a float
        {"CALIBRATION_ERROR", "0", "must be above 0"},
        {"CALIBRATION_ERROR", "x", "must be above 0"},
        {"MARKER_RADIUS", "-inf", "not a finite number"},
        {"MARKER_RADIUS", "-1", ""},  // refused by the tag itself, with its own message
        {"PATTERN_TOLERANCE", "100", ""},
        {"PATTERN_TOLERANCE", "100.5", "must be between 0 and 100"},
        {"PATTERN_TOLERANCE", "-1", "must be between 0 and 100"},
        {"FILTER_LEVEL", "-1", ""},
        {"FILTER_LEVEL", "NAN", "not a finite number"},
        {"AUTO_SCALE", "99999999999", "outside the range of an int"},
        {"TIMECODE_24FPS", "1", ""},
        {"RECORD_AUDIO", "-99999999999", "outside the range of an int"},
        {"REFERENCE_OFFSET", "1 2", ""},
        {"REFERENCE_OFFSET", "1 2 nan", "not a finite number"},
        {"REFERENCE_OFFSET", "1 2 3 nan", ""},  // the fourth number is not read
        {"ACQUISITION_RATE", "120", ""},
        {"ACQUISITION_RATE", "0", "must be 1 or more"},
        {"DRIFT_COMPENSATION", "0", ""},
        {"MIN_VISIBILITY", "-1", "must be 0 or more"},
        {"MIN_KEEP_VISIBILITY", "2", ""},
        {"IMPULSE", "-0.5", "must be 0 or more"},
        {"IMPULSE", "infinity", "not a finite number"},
        {"FLOOR_Y", "-1e30", ""},
        {"FLOOR_Y", "1e40", "not a finite number"},
        {"USE_OPTICAL", "1", ""},
        {"TRACKING_DISABLED_CAMERA_IDS", "", ""},
        {"TRACKING_DISABLED_CAMERA_IDS", "2 9", ""},
        {"TRACKING_DISABLED_CAMERA_IDS", "2 4294967297", "outside the range of an int"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const bool accepted = checkLiveMokarParam(c.tag, c.value);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string refusal = c.refusal;
        EXPECT_EQ(accepted, refusal.empty()) << c.tag << " " << c.value;
        // The whole line is compared, for example "Refused live IMPULSE: must be 0 or more" and a
        // newline. An accepted value must print nothing.
        EXPECT_EQ(err, refusal.empty() ? "" : "Refused live " + std::string(c.tag) + ": " + refusal + "\n")
            << c.tag << " " << c.value;
    }
}

// A plain model name is looked up in the data directory: without VYR_DATA_DIR the live tag is
// refused (the file's tag would end the run).
TEST_F(TrackerParamsTest, LiveGraphicModelNeedsTheDataDirectory)
{
    ::unsetenv("VYR_DATA_DIR");
    // A known value set beforehand, so the test can show that a refusal leaves the current model
    // alone.
    trackerSettings.graphicModel = "/models/body.mdl";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(checkLiveMokarParam("GRAPHICMODEL", "body_v2.mdl"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Refused live GRAPHICMODEL: Environment variable 'VYR_DATA_DIR' not defined.\n");
    EXPECT_STREQ(trackerSettings.graphicModel.c_str(), "/models/body.mdl");
    ::setenv("VYR_DATA_DIR", "/data", 1);
    EXPECT_TRUE(checkLiveMokarParam("GRAPHICMODEL", "body_v2.mdl"));
    // The accepted name is then applied, which shows that the check and the tag agree on the same
    // directory.
    EXPECT_TRUE(set("GRAPHICMODEL", "body_v2.mdl"));
    EXPECT_STREQ(trackerSettings.graphicModel.c_str(), "/data/GRAPHICMODEL/body_v2.mdl");
    ::unsetenv("VYR_DATA_DIR");
}

TEST_F(TrackerParamsTest, FileReadResetsTheReferenceOffsetAndReportsUnknownTags)
{
    ASSERT_TRUE(dir.ok());
    setenv("MOKAR_TEST_CAL_DIR", "/cal", 1);
    // Leaves 3 in z, so that the second read has an old value to clear.
    read(dir.write("first.dat", "REFERENCE_OFFSET: 1 2 3\n"));
    EXPECT_EQ(trackerSettings.referenceOffset.z, 3.0f);

    testing::internal::CaptureStderr();
    // A single number sets x, and y and z must come out as 0, not as the 2 and 3 of the first
    // file. The two paths contain a variable that the reader expands. CALIBRATION_ERROR stands
    // last to prove that reading goes on after unknown tags.
    read(dir.write("second.dat", "# tracker\n"
                                 "REFERENCE_OFFSET: 5\n"
                                 "CAMERA_CALIBRATION: $MOKAR_TEST_CAL_DIR/rig.cal\n"
                                 "ERROR_FILE: $MOKAR_TEST_CAL_DIR/errors.txt\n"
                                 "X: 1\n"
                                 "MARKER_ENABLED: 1 0\n"
                                 "CALIBRATION_ERROR: 1.5\n"));
    // Each unknown tag gives two lines, the general one that a direct call prints too and one
    // naming the tag in the file. The exact match also shows that the comment line and the known
    // tags stay silent.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No param match found\nUnknown tag 'X' in params file\n"
              "No param match found\nUnknown tag 'MARKER_ENABLED' in params file\n");
    EXPECT_EQ(trackerSettings.referenceOffset.x, 5.0f);
    EXPECT_EQ(trackerSettings.referenceOffset.y, 0.0f);
    EXPECT_EQ(trackerSettings.referenceOffset.z, 0.0f);
    EXPECT_STREQ(calibrationPath.c_str(), "/cal/rig.cal");
    EXPECT_STREQ(trackerSettings.errorFile.c_str(), "/cal/errors.txt");
    EXPECT_FLOAT_EQ(trackerSettings.errorTolerance, 1.5f);
    unsetenv("MOKAR_TEST_CAL_DIR");
}

// Unlike a file read, a directly applied tag does not clear the offset first: "5" replaces x and
// leaves 2 and 3 in y and z.
TEST_F(TrackerParamsTest, LiveReferenceOffsetKeepsMissingParts)
{
    EXPECT_TRUE(set("REFERENCE_OFFSET", "1 2 3"));
    EXPECT_TRUE(set("REFERENCE_OFFSET", "5"));
    EXPECT_EQ(trackerSettings.referenceOffset.x, 5.0f);
    EXPECT_EQ(trackerSettings.referenceOffset.y, 2.0f);
    EXPECT_EQ(trackerSettings.referenceOffset.z, 3.0f);
}

TEST_F(TrackerParamsTest, FileWithoutGraphicModelEndsTheRun)
{
    ASSERT_TRUE(dir.ok());
    TrackerParamsSource source;
    source.rtparamsPath = dir.write("mokar_params.dat", "CALIBRATION_ERROR: 2\n").c_str();
    // EXPECT_EXIT runs the call in a child process, so nothing the call stores reaches the
    // settings of this one.
    EXPECT_EXIT(readMokarParamsFile(calibrationPath, nullptr, params, visibility, impulse, source),
                testing::ExitedWithCode(1), "No GRAPHICMODEL specified in mokar_params.dat");

    source.rtparamsPath = dir.write("with_model.dat", "GRAPHICMODEL: /m/body.mdl\n").c_str();
    readMokarParamsFile(calibrationPath, nullptr, params, visibility, impulse, source);
    EXPECT_STREQ(trackerSettings.graphicModel.c_str(), "/m/body.mdl");
}

TEST_F(TrackerParamsTest, ControllerModeReadsTheFileInTheTrackerDirectory)
{
    ASSERT_TRUE(dir.ok());
    dir.write("mokar_params.dat", "GRAPHICMODEL: /m/tracker.mdl\n");
    setenv("QUARN_MOKAR_DIR", dir.file("").c_str(), 1);
    // Removed so that a value inherited from the surrounding environment cannot affect which
    // directory is used.
    unsetenv("VYR_MOKAR_DIR");
    TrackerParamsSource source;
    // No path is given in this mode; the reader finds mokar_params.dat through QUARN_MOKAR_DIR.
    source.controllerMode = true;
    readMokarParamsFile(calibrationPath, nullptr, params, visibility, impulse, source);
    EXPECT_STREQ(trackerSettings.graphicModel.c_str(), "/m/tracker.mdl");
    unsetenv("QUARN_MOKAR_DIR");
}

TEST_F(TrackerParamsTest, NumbersBeyondTheFloatRangeEndTheRunNamingTheFileAndLine)
{
    ASSERT_TRUE(dir.ok());
    struct Case
    {
        const char* name;
        const char* text;
        const char* tag;
        int line;
    };
    const Case cases[] = {
        {"tolerance", "CALIBRATION_ERROR: 1e39\n", "CALIBRATION_ERROR", 1},
        {"after comments and blanks", "# radius\n\nPROBLEM_NAME: p\nMARKER_RADIUS: -1e39 mm\n",
         "MARKER_RADIUS", 4},
        {"pattern tolerance", "PATTERN_TOLERANCE: 5e38\n", "PATTERN_TOLERANCE", 1},
        {"filter level", "FILTER_LEVEL: inf\n", "FILTER_LEVEL", 1},
        {"impulse", "IMPULSE: nan\n", "IMPULSE", 1},
        {"floor", "A: 1\nFLOOR_Y: 1e39\n", "FLOOR_Y", 2},
        {"reference offset", "REFERENCE_OFFSET: 1 2 1e39\n", "REFERENCE_OFFSET", 1},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("params.dat", c.text);
        // The expected text is a regular expression, hence the escaped full stop at its end.
        EXPECT_EXIT(read(path), testing::ExitedWithCode(1),
                    path + ", line " + std::to_string(c.line) +
                        ": Invalid floating point value for " + c.tag + "\\.")
            << c.name;
    }
    // The largest float and numbers below the smallest are kept.
    read(dir.write("params.dat", "CALIBRATION_ERROR: 3.4e38\nFLOOR_Y: 1e-50\n"));
    // 3.4e38 lies just under the float limit of about 3.4028e38. 1e-50 is too small for a float
    // and becomes 0 instead of ending the run.
    EXPECT_EQ(trackerSettings.errorTolerance, 3.4e38f);
    EXPECT_EQ(trackerSettings.floorY, 0.0f);
}

TEST_F(TrackerParamsTest, UnreadableFileEndsTheRun)
{
    // The pattern skips the temporary directory, whose path can vary, and expects the system's own
    // text for a missing file.
    EXPECT_EXIT(read(dir.file("missing.dat")), testing::ExitedWithCode(1),
                "Error opening '.*missing.dat': No such file or directory");
}

} // namespace
