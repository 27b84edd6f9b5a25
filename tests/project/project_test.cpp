/*
 * Checks project records and the project built on them: which differences equality sees, how
 * setters keep the list of changed entries, which paths are derived from other entries, and what a
 * reset or a save leaves behind. Record tests change one field of a copy at a time, so a wrong
 * result points to that field. Entry tests read state back through getters and changedEntries().
 * The save test also writes real files in a temporary directory and depends on the shared
 * VtDefaultStatus, which must be emptied around expected errors.
 */
#include "project/project.h"

#include "project/project_file.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

namespace {

using FloatKey = VhProject::FCurveKey<float>;
using PointKey = VhProject::FCurveKey<VtPoint>;

VhProject::KeyTangents<float> tangents(int inKind, float inValue, int outKind, float outValue)
{
    VhProject::KeyTangents<float> t;
    t.inKind = inKind;
    t.inValue = inValue;
    t.outKind = outKind;
    t.outValue = outValue;
    return t;
}

TEST(ProjectRecordsTest, KeysCompareTangentValuesOnlyAtFixedEnds)
{
    struct Case
    {
        const char* name;
        VhProject::KeyTangents<float> a;
        VhProject::KeyTangents<float> b;
        bool equal;
    };
    // Kind 2 is the one whose value counts: an in value of 1 against 5 is ignored for kind 1 but
    // makes the keys differ for kind 2. In the last case all values are equal and only kinds 3 and
    // 4 differ, so the kind is compared by itself.
    const Case cases[] = {
        {"spline values ignored", tangents(1, 1.0f, 1, 2.0f), tangents(1, 5.0f, 1, 6.0f), true},
        {"fixed in differs", tangents(2, 1.0f, 1, 2.0f), tangents(2, 5.0f, 1, 2.0f), false},
        {"fixed out differs", tangents(1, 1.0f, 2, 2.0f), tangents(1, 1.0f, 2, 3.0f), false},
        {"fixed values equal", tangents(2, 1.0f, 2, 2.0f), tangents(2, 1.0f, 2, 2.0f), true},
        {"kinds differ", tangents(3, 0.0f, 1, 0.0f), tangents(4, 0.0f, 1, 0.0f), false},
    };
    for (const Case& c : cases) {
        FloatKey a;
        a.frameId = 12;
        a.value = 0.5f;
        a.tangents = c.a;
        // Copying a first keeps frame and value equal, so the outcome rests on the tangents alone.
        FloatKey b = a;
        b.tangents = c.b;
        EXPECT_EQ(a == b, c.equal) << c.name;
    }

    VhProject::KeyTangents<float> both = tangents(1, 0.0f, 1, 0.0f);
    both.bothEnds = true;
    FloatKey withTangents;
    withTangents.tangents = both;
    // This key never has tangents assigned; it must differ from one that had them set, yet equal
    // another default key.
    FloatKey plain;
    EXPECT_FALSE(withTangents == plain);
    EXPECT_TRUE(plain == FloatKey{});
}

TEST(ProjectRecordsTest, CurvesCompareIdsNamesAndEveryKey)
{
    VhProject::MarkerPropertyFCurve<VtPoint> a;
    a.markerId = 3;
    PointKey key;
    key.frameId = 1;
    key.value = {1.0f, 2.0f, 3.0f};
    a.keys.append(key);
    VhProject::MarkerPropertyFCurve<VtPoint> b = a;
    EXPECT_TRUE(a == b);
    // Only z of a single key moves, from 3.0 to 3.5, so the comparison has to go through the keys
    // down to the last component.
    b.keys[0].value.z = 3.5f;
    EXPECT_FALSE(a == b);
    // Restoring b undoes the key change; otherwise the next inequality would prove nothing about
    // markerId.
    b = a;
    b.markerId = 4;
    EXPECT_FALSE(a == b);

    VhProject::SysVarPropertyFCurve s;
    VhProject::SysVarPropertyFCurve t;
    EXPECT_TRUE(s == t);
    t.sysVarName = "";
    EXPECT_FALSE(s == t);  // a null name equals only a null name

    VhBodySearchParamsPaths::Entry e{"hips", "hips.sch"};
    VhBodySearchParamsPaths::Entry f{"hips", "other.sch"};
    EXPECT_FALSE(e == f);
    // With the body name equal all along, the file name alone decides between unequal and equal.
    f.searchParamsFile = "hips.sch";
    EXPECT_TRUE(e == f);
}

}  // namespace

namespace {

TEST(ProjectEntriesTest, SettersRecordEachChangeOnceAndStripCompressionEndings)
{
    VhProject project;
    project.setRawDataFile("/cap/walk.raw.gz");
    project.setRawDataFile("/cap/walk.raw");  // same value after stripping: no new mark
    // The ending .Z is removed just as .gz is, which leaves take.vmo.
    project.setMotionFile("take.vmo.Z");
    project.setMarkerRadius(0.0f);            // unset before: marks even with the same number
    project.setMarkerRadius(0.0f);
    project.setMinVisibility(2);              // the default: no change
    project.setCalibrationFile(VtStr());      // null to null: no change

    EXPECT_EQ(project.rawDataFile(), "/cap/walk.raw");
    EXPECT_EQ(project.motionFile(), "take.vmo");
    // Names are joined by a comma and a space in the order of their first change. Seven setter
    // calls leave three names, since repeats and unchanged values add none.
    EXPECT_EQ(project.changedEntries(), "Raw Data File, Motion File, Marker Radius");

    // "Body Definition File" is found inside "Unscaled Body Definition File".
    VhProject other;
    other.markChanged("Unscaled Body Definition File");
    other.setBodyDefinitionFile("/p/a.bdf");
    EXPECT_EQ(other.changedEntries(), "Unscaled Body Definition File");
}

TEST(ProjectEntriesTest, DerivesBaseNameRootAndDefaultCaptureFiles)
{
    VhProject project;
    EXPECT_TRUE(project.baseName().isNull());
    EXPECT_TRUE(project.rootDirectory().isNull());
    // A path that has been set is still not returned as the default until the project has a file
    // name; the same path comes back below once there is one.
    project.setGlobIdFile("/cap/x.gid");
    EXPECT_TRUE(project.defaultGlobIdFile().isNull());  // no file name, no base name

    project.setFileName("/data/s1/walk.prj");
    EXPECT_EQ(project.baseName(), "walk");
    // With no raw data file set, the root is the project's directory plus its base name: /data/s1
    // and walk give /data/s1/walk. The default raw file adds the base name once more, as walk.raw.
    EXPECT_EQ(project.rootDirectory(), "/data/s1/walk");
    EXPECT_EQ(project.defaultRawDataFile(), "/data/s1/walk/walk.raw");
    EXPECT_EQ(project.defaultGlobIdFile(), "/cap/x.gid");

    // Once a raw data file is set, its directory takes over as root, whatever the project file
    // name says. A bare name has no directory part and gives a dot.
    project.setRawDataFile("walk.raw");
    EXPECT_EQ(project.rootDirectory(), ".");
    project.setRawDataFile("/cap/walk.raw");
    EXPECT_EQ(project.rootDirectory(), "/cap");
}

TEST(ProjectEntriesTest, UserValuesByPathAndAsAMap)
{
    VhProject project;
    EXPECT_EQ(project.userValue("FRAME_RATE"), "");
    // A value that was not set reads as an empty string, not a null one, so callers can't use
    // isNull() to find out whether it exists.
    EXPECT_FALSE(project.userValue("FRAME_RATE").isNull());
    project.setUserValue("FRAME_RATE", "59.94");
    project.setUserValue("TIMECODE_RATE", "30");

    VhProject copy;
    copy.setUserValues(project.userValueMap());
    EXPECT_EQ(copy.userValue("FRAME_RATE"), "59.94");
    EXPECT_EQ(copy.userValue("TIMECODE_RATE"), "30");
    EXPECT_EQ(copy.userValueMap().size(), 2u);
}

TEST(ProjectEntriesTest, ClearAndComparison)
{
    VhProject project;
    project.setLimitsFile("/p/a.lim");
    project.setMinVisibility(4);
    // The limits file, floor and pose frame get values unlike their cleared state, so that the
    // checks after clear() can tell a reset from a value that was never set.
    project.setFloorY(2.0f);
    project.addPoseFrame({"tpose", 3});
    project.addDevice({"10.0.0.7", "glove"});
    VhProject::BackgroundSettings movie;
    movie.moviePath = "/m/plate.mov";
    movie.overscan = 1.2f;
    project.setBackgroundMovie(movie);

    VhProject copy = project;
    EXPECT_TRUE(copy == project);
    // The copy now has an empty changed list, and next a user value the project lacks; equality
    // must hold in spite of both.
    copy.clearChangedEntries();
    copy.addExtraEntry("FRAME_RATE", "30");
    EXPECT_TRUE(copy == project);  // neither the changed list nor the user values count
    // Devices do count in the comparison. The addition also must not reach the original, whose
    // device count is checked at the end.
    copy.addDevice({"10.0.0.8", "glove"});
    EXPECT_FALSE(copy == project);

    // The reset is partial: paths, floor, pose frames and the changed list go, while overscan,
    // minimum visibility and devices stay. Code that reuses a project after clear() must set those
    // itself.
    project.clear();
    EXPECT_TRUE(project.limitsFile().isNull());
    EXPECT_EQ(project.floorY(), 0.0f);
    EXPECT_TRUE(project.poseFrames().isEmpty());
    EXPECT_TRUE(project.changedEntries().isNull());
    EXPECT_TRUE(project.backgroundMovie().moviePath.isNull());
    EXPECT_EQ(project.backgroundMovie().overscan.value, 1.2f);  // kept by the reset
    EXPECT_EQ(project.minVisibility(), 4);                      // not among the cleared entries
    EXPECT_EQ(project.devices().count(), 1);
}

TEST(ProjectEntriesTest, SaveClearsTheChangedListOnlyAfterAGoodWrite)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The status is shared by the whole process, so messages from an earlier test would break the
    // check at the end that none are left.
    VtDefaultStatus.clear();

    // A file name in a directory that does not exist: the write fails, the list stays.
    VhProject project;
    project.setFileName(dir.file("absent/walk.prj").c_str());
    project.setLimitsFile("/p/walk.lmt");
    EXPECT_FALSE(project.save());
    EXPECT_TRUE(VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError());
    // Setting the file name is itself a recorded change, which is why it heads the list.
    EXPECT_EQ(project.changedEntries(), "File Name, Limits File");
    // The error above was expected; it has to go before the final check for messages.
    VtDefaultStatus.clear();

    // A temporary copy never clears it and is read back without a file name.
    const std::string copy = dir.file("copy.prj");
    EXPECT_TRUE(project.saveTemporary(copy.c_str()));
    EXPECT_EQ(project.changedEntries(), "File Name, Limits File");
    VhProject temporary;
    ASSERT_TRUE(readProject(temporary, copy.c_str()));
    EXPECT_TRUE(temporary.fileName().isNull());
    EXPECT_EQ(temporary.limitsFile(), "/p/walk.lmt");

    // The real save clears it, keeps the time and reads back equal.
    project.setFileName(dir.file("walk.prj").c_str());
    ASSERT_TRUE(project.save());
    EXPECT_TRUE(project.changedEntries().isNull());
    // A good save also records the file's time, so the project does not take its own write for a
    // change made on disk.
    EXPECT_NE(project.fileModificationTime(), 0);
    EXPECT_FALSE(project.isModifiedOnDisk());
    VhProject back;
    ASSERT_TRUE(readProject(back, dir.file("walk.prj").c_str()));
    EXPECT_TRUE(back == project);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

}  // namespace
