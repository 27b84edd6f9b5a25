/*
 * Checks how a project's tagged text entries are recognised, stored, cleared and marked as
 * changed. A tag is looked up in a table to find its entry type; setEntry then parses the text for
 * that type, and resetEntry clears the entry again. Either may add a name to the project's list of
 * changes, which the tests empty when they want to see the marks of one step alone. Tags with no
 * row in the table are kept as user values instead.
 */
#include "project/project_entries.h"

#include "project/project.h"
#include "system/environment.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Without a flags argument, what the entry records there is thrown away. Pass one to look at the
// flags afterwards or to carry them through several entries.
void apply(VhProject& project, int32_t type, const char* value, VhProject::ReaderFlags* flags = nullptr)
{
    VtSystemEnv environment;
    std::ostringstream notes;
    VhProject::ReaderFlags own;
    project.setEntry(type, value, environment, notes, flags != nullptr ? *flags : own);
}

TEST(ProjectEntriesTableTest, TagsFindTheirRowUnderEitherNameAndWriteTheCurrentOne)
{
    EXPECT_EQ(projectLabelWidth(), 35);
    // Adding a row to the table changes this count, and the check of type 60 further down may then
    // need a higher number.
    EXPECT_EQ(projectEntryRowCount(), 60);
    struct Case
    {
        const char* tag;
        int32_t type;
        const char* written;
    };
    // Lookup ignores case and accepts older names: MAPPING finds the same row as glob_ids, and
    // both are written as GLOB_IDS.
    const Case cases[] = {
        {"FIELDS_PER_SEC", kEntryFramesPerSec, "FRAMES_PER_SEC"},
        {"frames_per_sec", kEntryFramesPerSec, "FRAMES_PER_SEC"},
        {"glob_ids", kEntryGlobIds, "GLOB_IDS"},
        {"MAPPING", kEntryGlobIds, "GLOB_IDS"},
        {"Models", kEntryBodyDef, "BODY_DEF"},
        {"GUIDE_WEIGHT_SCALE", kEntryGuideWeightScale, "GUIDE_WEIGHT_SCALE"},
        {"GUIDE_WEIGHT_FCURVE", kEntryGuideWeightFCurve, "GUIDE_WEIGHT_FCURVE"},
    };
    for (const Case& c : cases) {
        const EntryTypeLookupRec_t* row = lookUpProjectEntry(c.tag);
        ASSERT_NE(row, nullptr) << c.tag;
        EXPECT_EQ(row->entryType, c.type) << c.tag;
        EXPECT_EQ(entryTypeName(row->entryType), c.written) << c.tag;
    }
    EXPECT_EQ(lookUpProjectEntry("FRAME_RATE"), nullptr);
    // The complaint goes to stderr and not to the status, so it has to be captured around the
    // call.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(entryTypeName(60).isNull());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No name found for entry type 60.\n");
}

TEST(ProjectEntriesTest, ValuesOfEachKindAndTheirChangeNames)
{
    VtDefaultStatus.clear();
    VhProject project;
    VhProject::ReaderFlags flags;
    // Reading the list stops at the first word that is not a number, so x ends it and 30 is lost,
    // leaving 10 and -20.
    apply(project, kEntryThresholds, "10 -20 x 30");
    // The leading number is taken and the word after it ignored.
    apply(project, kEntryNumCameras, "12 cameras");
    apply(project, kEntryMaxPointError, "wide");  // not validated: 0
    // The .Z ending is dropped from the stored file name.
    apply(project, kEntryGlobIds, "/cap/walk.gid.Z");
    apply(project, kEntryThreeDData, "/cap/walk.3d");
    // The entry's presence sets the flag whatever its text, so even "no" makes the project
    // temporary.
    apply(project, kEntryProjectIsTemporary, "no", &flags);
    apply(project, kEntryGuideWeightScale, "linear", &flags);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    ASSERT_EQ(project.thresholds().count(), 2);
    EXPECT_EQ(project.thresholds()[1], -20);
    EXPECT_EQ(project.numberOfCameras(), 12);
    EXPECT_EQ(project.maxPointError(), 0.0f);
    EXPECT_EQ(project.globIdFile(), "/cap/walk.gid");
    EXPECT_TRUE(flags.temporary);
    EXPECT_TRUE(flags.guideWeightsLinear);
    // The thresholds and the two entries that only set reader flags leave no mark.
    EXPECT_EQ(project.changedEntries(), "Number of Cameras, Max Point Error, Glob Id File, 3D Data File");

    apply(project, kEntryImageDisplayGamma, "-1");
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Invalid value for IMAGE_DISPLAY_GAMMA."});
    // A refused value leaves the gamma at 2, in contrast to the point error above, where bad text
    // is stored as 0.
    EXPECT_EQ(project.imageDisplayGamma(), 2.0f);
    VtDefaultStatus.clear();

    apply(project, kEntryGuideWeightScale, "cubic", &flags);
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Unknown value for GUIDE_WEIGHT_SCALE: cubic"});
    EXPECT_TRUE(VtDefaultStatus.isWarning());
    VtDefaultStatus.clear();

    // Type 77 has no handler for setting or for resetting; both calls report it on stderr and
    // carry on.
    testing::internal::CaptureStderr();
    apply(project, 77, "x");
    project.resetEntry(77);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Unhandled set entry '"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unhandled unset entry: "), std::string::npos) << printed;
}

TEST(ProjectEntriesTest, ResettingMarksOnlyWhatChanged)
{
    VtDefaultStatus.clear();
    VhProject project;
    apply(project, kEntryPose, "NAME: a\nFRAME: 3\n");
    apply(project, kEntryMarkerRadius, "4");
    apply(project, kEntryBodySearchParams, "BODY_NAME: hips\nSEARCH_PARAMS: h.sch\n");
    apply(project, kEntryLowerLimitFCurve, "SYS_VAR_DESCRIPTION: \"rx\"\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusMessageText(VtDefaultStatus).c_str();
    // The lower limit curve is appended without a mark too, so only two of the four entries
    // appear.
    EXPECT_EQ(project.changedEntries(), "Marker Radius, Body Search Params");  // appended poses mark nothing

    // Empties the list so that the names below come from the resets alone.
    project.clearChangedEntries();
    for (const int32_t type : {kEntryPose, kEntryMarkerRadius, kEntryLowerLimitFCurve, kEntryFrameRange,
                               kEntryNumCameras, kEntryDevice, kEntryGuideWeightScale})
        project.resetEntry(type);
    // Devices appears although no device was set here, while the frame range, camera count and
    // weight scale leave no mark.
    EXPECT_EQ(project.changedEntries(), "Pose Frames, System variable lower limit fcurves, Devices");
    EXPECT_TRUE(project.markerRadius().isNull);  // reset without a mark
    EXPECT_TRUE(project.poseFrames().isEmpty());
}

TEST(ProjectEntriesTest, UnknownEntriesAreKeptInOrderUnderNumberedNodes)
{
    VhProject project;
    // A repeated tag gets a number added to its name, so the second FRAME_RATE becomes FRAME_RATE2
    // and the first value is not overwritten. The entry with an empty value is dropped, which
    // leaves three of the four.
    project.addExtraEntry("FRAME_RATE", "29.97");
    project.addExtraEntry("CAM2", "left");
    project.addExtraEntry("FRAME_RATE", "30");
    project.addExtraEntry("EMPTY", "");
    const auto values = project.userValueMap();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values.at("FRAME_RATE"), "29.97");
    EXPECT_EQ(values.at("FRAME_RATE2"), "30");
    EXPECT_EQ(values.at("CAM2"), "left");
    ASSERT_EQ(project.userValues().children().size(), 3u);
    // The nodes keep the order in which the entries were added, so CAM2 stands between the two
    // frame rates. Its 2 is part of the given tag and not an added number.
    EXPECT_EQ(project.userValues().children()[1].name(), "CAM2");
}

}  // namespace
