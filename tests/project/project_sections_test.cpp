/*
 * Tests the readers and writers of single project file blocks, one record type at a time. A reader
 * gets the text between the braces of a block and most return an optional that is empty on
 * failure, with the reasons in VtDefaultStatus. The matching writer adds the tag, braces and
 * indentation, so its output is compared as a whole block and not with the text that was read.
 * Remarks on unknown tags go to a separate stream and are not errors. The message list is shared,
 * so it is cleared around each group of failing inputs.
 */
#include "project/project_sections.h"

#include "tests/support/status_messages.h"
#include "tests/system/map_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

// Runs a writer such as writePoseFrame into a string so that a test can compare the exact block.
// The writer must take the stream first and the record second.
template <typename Record, typename Writer>
std::string written(const Record& record, Writer write)
{
    std::ostringstream out;
    write(out, record);
    return out.str();
}

// A FRAME that is zero or not a number fails with the same message. When FRAME and NAME are both
// missing, only the missing FRAME is reported.
TEST(ProjectSectionsTest, PoseNeedsAPositiveFrameAndAName)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* error;  // null: read
    };
    const Case cases[] = {
        {"frame 0", "NAME: t\nFRAME: 0\n", "Invalid FRAME"},
        {"frame not a number", "NAME: t\nFRAME: ten\n", "Invalid FRAME"},
        {"no frame, no name", "name: t\n", "No FRAME specified."},
        {"no name", "FRAME: 3\n", "No NAME specified."},
        {"both", "NAME: tpose\nFRAME: 12\n", nullptr},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        const auto pose = readPoseFrame(c.body);
        if (c.error != nullptr) {
            EXPECT_FALSE(pose.has_value()) << c.name;
            EXPECT_EQ(statusTexts(), std::vector<std::string>{c.error}) << c.name;
        } else {
            ASSERT_TRUE(pose.has_value()) << c.name;
            // The expected text belongs to the row "both", so a further row that reads
            // successfully would need its own text.
            EXPECT_EQ(written(*pose, writePoseFrame), "POSE {\n  NAME: tpose\n  FRAME: 12\n}\n");
        }
    }
    VtDefaultStatus.clear();
}

// This reader returns a plain record and not an optional: missing tags leave null names, an
// orientation weight of 1 and a position weight of 0, and an unknown tag is noted and skipped.
TEST(ProjectSectionsTest, ImuMapDefaultsItsWeightsAndNotesUnknownTags)
{
    VtDefaultStatus.clear();
    MapEnv environment;
    std::ostringstream notes;
    const VhProject::IMUMap map = readImuMap("IMU_NAME: wrist\nGAIN: 2\n", environment, notes);
    EXPECT_EQ(notes.str(), "Unknown tag GAIN in IMU_MAP section.\n");
    EXPECT_EQ(map.imuName, "wrist");
    EXPECT_TRUE(map.bodyName.isNull());
    EXPECT_TRUE(map.imuCalibrationFile.isNull());
    EXPECT_EQ(map.orientWeight, 1.0f);
    EXPECT_EQ(map.posWeight, 0.0f);
    // A null body name is still written, as a tag with nothing after its space, while a null
    // calibration file gets no line at all.
    EXPECT_EQ(written(map, writeImuMap), "IMU_MAP {\n"
                                         "  IMU_NAME: wrist\n"
                                         "  BODY_NAME: \n"
                                         "  ORIENT_WEIGHT: 1\n"
                                         "  POS_WEIGHT: 0\n"
                                         "}\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST(ProjectSectionsTest, BodySearchParamsNeedAValidBodyName)
{
    VtDefaultStatus.clear();
    MapEnv environment{{"SP", "/sp/"}};
    // The value runs to the end of the line, so "left arm" arrives as one name and is refused for
    // its space. The underscore in the name further down is accepted.
    for (const char* name : {"left-arm", "left arm"}) {
        const std::string body = std::string("BODY_NAME: ") + name + "\nSEARCH_PARAMS: a.sch\n";
        EXPECT_FALSE(readBodySearchParams(body.c_str(), environment)) << name;
        // The general message about the field is the newest and so comes first; the one that
        // quotes the name was added before it.
        EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Invalid value specified for BODY_NAME.",
                                                           std::string("Body name \"") + name +
                                                               "\" has invalid characters."}))
            << name;
        VtDefaultStatus.clear();
    }

    // SP ends in a slash and the text adds another, yet the path must come out with just one.
    const auto entry = readBodySearchParams("BODY_NAME: left_arm\nSEARCH_PARAMS: $SP/arm.sch\n", environment);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->searchParamsFile, "/sp/arm.sch");
    EXPECT_EQ(written(*entry, writeBodySearchParams),
              "BODY_SEARCH_PARAMS {\n  BODY_NAME: left_arm\n  SEARCH_PARAMS: /sp/arm.sch\n}\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST(ProjectSectionsTest, ColourOverridesReadWithOrWithoutHashAndWriteLowerCase)
{
    VtDefaultStatus.clear();
    std::ostringstream notes;
    const auto overrides = readIdentifiedPointColorOverrides("ROOT {\n  NAME: hips\n  COLOR: 00FF00\n}\n"
                                                             "SELECTED_BODY {\n  COLOR: #00ff00\n  SIZE: 2\n}\n"
                                                             "SELECTED_BODY_DESCENDANTS {\n  COLOR: #0000FF\n}\n",
                                                             notes);
    ASSERT_TRUE(overrides.has_value()) << statusMessageText(VtDefaultStatus).c_str();
    // The unknown SIZE is only noted; the block that holds it still gives its override.
    EXPECT_EQ(notes.str(), "Unknown tag SIZE.\n");
    ASSERT_EQ(overrides->count(), 3);
    EXPECT_EQ((*overrides)[0].color, (*overrides)[1].color);
    // Green sits in the middle byte and reads the same in either byte order, so only the blue
    // entry in the next line can reveal swapped channels.
    EXPECT_EQ((*overrides)[0].color, 0x00ff00);
    EXPECT_EQ((*overrides)[2].color, 0xff0000);  // blue in the high byte
    // A ROOT override is tied to a name and has a null selection, while SELECTED_BODY_DESCENDANTS
    // carries the selection value 1.
    EXPECT_TRUE((*overrides)[0].selection.isNull);
    EXPECT_EQ((*overrides)[2].selection.value, 1);
    EXPECT_EQ(written(*overrides, writeIdentifiedPointColorOverrides),
              "IDENTIFIED_POINT_COLOR_OVERRIDES {\n"
              "  ROOT {\n    NAME: hips\n    COLOR: #00ff00\n  }\n"
              "  SELECTED_BODY {\n    COLOR: #00ff00\n  }\n"
              "  SELECTED_BODY_DESCENDANTS {\n    COLOR: #0000ff\n  }\n"
              "}\n");

    // A failure inside a nested block gives two messages: the block that failed, then the cause. A
    // missing NAME or COLOR and a colour that is not a hex value all make the whole read fail.
    struct Case
    {
        const char* body;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"ROOT {\n  COLOR: #00ff00\n}\n", {"Unable to read ROOT section.", "No NAME specified."}},
        {"ROOT {\n  NAME: a\n  COLOR: green\n}\n", {"Unable to read ROOT section.", "Unable to read value for COLOR."}},
        {"SELECTED_BODY {\n}\n", {"Unable to read SELECTED_BODY section.", "No COLOR specified."}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        EXPECT_FALSE(readIdentifiedPointColorOverrides(c.body, notes).has_value()) << c.body;
        EXPECT_EQ(statusTexts(), c.messages) << c.body;
    }
    VtDefaultStatus.clear();
}

TEST(ProjectSectionsTest, ScannerBlocksNeedTheirValues)
{
    VtDefaultStatus.clear();
    const auto range = readFrameRange("START: 1\nEND: 50\nNAME: \"warm up\"\n"
                                      "BODY_NAME_SUFFIX: \"_c\"\nBODY_NAME_SUFFIX: \"_a\"\nBODY_NAME_SUFFIX: \"_b\"\n");
    ASSERT_TRUE(range.has_value());
    // The suffixes are given out of alphabetical order on purpose, so a reader or writer that
    // sorted them would fail here.
    EXPECT_EQ(written(*range, writeFrameRange), "FRAME_RANGE {\n  START: 1\n  END: 50\n  NAME: \"warm up\"\n"
                                                "  BODY_NAME_SUFFIX: \"_c\"\n  BODY_NAME_SUFFIX: \"_a\"\n"
                                                "  BODY_NAME_SUFFIX: \"_b\"\n}\n");

    struct Case
    {
        const char* name;
        // The readers return different record types, so each one is wrapped in a function that
        // only says whether a record came back.
        std::function<bool()> read;
        std::string error;
    };
    // Each row breaks a single rule, so exactly one message is expected. START: 0 is refused, and
    // a NAME without quotes is a read error even though a value is there.
    const Case cases[] = {
        {"range without end", [] { return readFrameRange("START: 1\nNAME: \"a\"\n").has_value(); },
         "No value specified for END."},
        {"unquoted name", [] { return readFrameRange("START: 1\nEND: 2\nNAME: a\n").has_value(); },
         "Error reading NAME."},
        {"start 0", [] { return readFrameRange("START: 0\nEND: 2\nNAME: \"a\"\n").has_value(); },
         "Invalid value for START."},
        {"scaling without value", [] { return readScalingVar("DESCRIPTION: \"arm\"\n").has_value(); },
         "No value specified for VALUE."},
        {"device without type", [] { return readDevice("ADDRESS: 10.0.0.7\n").has_value(); },
         "No value specified for PROBLEM_TYPE."},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        EXPECT_FALSE(c.read()) << c.name;
        EXPECT_EQ(statusTexts(), std::vector<std::string>{c.error}) << c.name;
    }
    VtDefaultStatus.clear();

    const auto device = readDevice("ADDRESS: 10.0.0.7:5000\nPROBLEM_TYPE: glove\n");
    ASSERT_TRUE(device.has_value());
    // The address has a colon of its own before the port, so only the first colon of the line may
    // separate tag and value.
    EXPECT_EQ(written(*device, writeDevice), "DEVICE {\n  ADDRESS: 10.0.0.7:5000\n  PROBLEM_TYPE: glove\n}\n");
    const auto variable = readScalingVar("DESCRIPTION: \"arm \\\"L\\\"\"\nVALUE: 1.25\n");
    ASSERT_TRUE(variable.has_value());
    // The escaped quotes of the text are plain quotes in the record, and the writer has to escape
    // them again or the block could not be read back.
    EXPECT_EQ(variable->description, "arm \"L\"");
    EXPECT_EQ(written(*variable, writeScalingVar),
              "SCALING_VAR {\n  DESCRIPTION: \"arm \\\"L\\\"\"\n  VALUE: 1.25\n}\n");
    // The messages were last cleared after the failing cases, so this covers the device and
    // scaling reads.
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

}  // namespace
