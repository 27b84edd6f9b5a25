/*
 * Exercises the reading and writing of Vyr project files, both as text in memory and as files on
 * disk. The reading tests pass text through readProjectText, readProjectStream or readProject,
 * then look at the resulting VhProject and at the messages left in VtDefaultStatus. The writing
 * tests compare the bytes that projectText, writeProjectFile and VhProject::write produce.
 * VtDefaultStatus is shared by all the tests, so those that compare messages clear it first and
 * clear it again after failures they provoke. kEveryEntry is the large input for the round trip,
 * while the smaller inputs mostly start from kProjectHeader.
 */
#include "project/project_file.h"

#include "system/environment.h"
#include "tests/project/project_text.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/system/map_env.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

// A name that contains a slash is kept as given. A bare name is looked up in the current
// directory, with ".prj" added where it is missing, and falls back to the capture directory when
// no such file is there.
TEST(ProjectFileNameTest, ResolvesCommandLineNames)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // An empty file is enough, because the lookup depends on the file being there and not on its
    // content.
    dir.write("studio.prj", "");
    // The current directory belongs to the whole process, so it is saved here and put back at the
    // end. The checks in between use EXPECT and not ASSERT: an ASSERT that failed would return
    // early and leave later tests in the temporary directory.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.file(""));

    EXPECT_EQ(projectFileName("./walk"), "./walk");    // kept, no ending added
    EXPECT_EQ(projectFileName("/p/walk"), "/p/walk");
    EXPECT_EQ(projectFileName("studio"), VtStr(dir.file("studio.prj").c_str()));
    EXPECT_EQ(projectFileName("studio.prj"), VtStr(dir.file("studio.prj").c_str()));
    // No "absent.prj" exists in the current directory, so the capture directory is used. The two
    // strings are joined without a separator, so the directory has to bring its own trailing
    // slash.
    EXPECT_EQ(projectFileName("absent"), VtCaptureDirectory() + "absent.prj");

    std::filesystem::current_path(previous);
}

// A project with an entry of every kind, in the order the writer uses, as a file gives it:
// older tags, a compressed raw data name, NOTES closed by "*END*", quadratic guide weights.
const char* const kEveryEntry =
    "Vyr Project File\n"
    "v3.00\n"
    "# written by hand\n"
    "\n"
    "PROBLEM_SPEC: /p/walk.psf\n"
    "PROBLEM_TYPE: analysis\n"
    "PROBLEM_DEF: /p/walk.pdd\n"
    "CALIBRATION: /p/walk.cal\n"
    "THRESHOLDS: 10 20 30\n"
    "NUM_CAMERAS: 8\n"
    "FIELDS_PER_SEC: 120\n"
    "FIRST_FIELD_TC: 01:00:00:00 # as written\n"
    "UNSCALED_MODELS: /p/unscaled.bdf\n"
    "raw_data: /cap/walk.raw.gz\n"
    "MAPPING: /cap/walk.gid\n"
    "MODELS: /p/walk.bdf\n"
    "MOTION: /cap/walk.vmo\n"
    "BODY_SEARCH_PARAMS {\n"
    "  BODY_NAME: hips\n"
    "  SEARCH_PARAMS: /p/hips.sch\n"
    "}\n"
    "NOTES {\n"
    "Take 3 {unbalanced\n"
    "  second line\n"
    "*END*\n"
    "POSE {\n"
    "  NAME: tpose\n"
    "  FRAME: 12\n"
    "}\n"
    "BACKGROUND_MOVIE {\n"
    "  MOVIE: /m/plate.mov\n"
    "  ZOOM_FACTOR: 1.5\n"
    "  ROTATION: -90\n"
    "}\n"
    "MAX_POINT_ERROR: 0.5\n"
    "MARKER_RADIUS: 7\n"
    "IMPULSE: 0.25\n"
    "IMAGE_DISPLAY_GAMMA: 1.8\n"
    "MIN_VISIBILITY: 3\n"
    "MIN_KEEP_VISIBILITY: 2\n"
    "FLOOR_Y: -1.5\n"
    "ACQUIRED_IMAGE_GLOB_COORDS {\n"
    "  CAMERAS: 1-3 7\n"
    "  LEFT_EDGE_X: 10\n"
    "  RIGHT_EDGE_X: 630\n"
    "  TOP_EDGE_Y: 5\n"
    "  BOTTOM_EDGE_Y: 470\n"
    "}\n"
    "IDENTIFIED_POINT_COLOR_OVERRIDES {\n"
    "  ROOT {\n"
    "    NAME: hips\n"
    "    COLOR: 00FF00\n"
    "  }\n"
    "  SELECTED_BODY {\n"
    "    COLOR: #ff0000\n"
    "  }\n"
    "}\n"
    "ADDITIONAL_CAMERA {\n"
    "  FRAME_OFFSET: 4\n"
    "  OSKA_CAM {\n"
    "    OCAM: /c/side.ocam\n"
    "    FPS: 24\n"
    "    INTERP_MODE: constant\n"
    "  }\n"
    "  MOTION: /c/side.vmo\n"
    "  BACKGROUND_IMAGES {\n"
    "    DIR: /c/frames\n"
    "    TEMPLATE: side.%04d.jpg\n"
    "    START: 1\n"
    "    END: 100\n"
    "    STEP: 2\n"
    "    CYCLE: yes\n"
    "  }\n"
    "}\n"
    "FRAME_RANGE {\n"
    "  START: 1\n"
    "  END: 50\n"
    "  NAME: \"warm up\"\n"
    "  BODY_NAME_SUFFIX: \"_a\"\n"
    "  BODY_NAME_SUFFIX: \"_b\"\n"
    "  BODY_NAME_SUFFIX: \"_c\"\n"
    "}\n"
    "MARKER_LOCAL_FCURVE {\n"
    "  MARKER_ID: 4\n"
    "  KEY {\n"
    "    FRAME_ID: 10\n"
    "    VALUE: 1 2 3\n"
    "    TANGENTS {\n"
    "      TYPE: fixed\n"
    "      VALUE: 0.5 0 -1\n"
    "    }\n"
    "  }\n"
    "}\n"
    "MARKER_WEIGHT_FCURVE {\n"
    "  MARKER_ID: 4\n"
    "  KEY {\n"
    "    FRAME_ID: 10\n"
    "    VALUE: 0.5\n"
    "    TANGENTS {\n"
    "      IN {\n"
    "        TYPE: flat\n"
    "      }\n"
    "      OUT {\n"
    "        TYPE: linear\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n"
    "LOWER_LIMIT_FCURVE {\n"
    "  SYS_VAR_DESCRIPTION: \"hips \\\"rx\\\"\"\n"
    "  KEY {\n"
    "    FRAME_ID: 1\n"
    "    VALUE: -0.5\n"
    "  }\n"
    "}\n"
    "GUIDE_WEIGHT_FCURVE {\n"
    "  SYS_VAR_DESCRIPTION: \"hips tx\"\n"
    "  KEY {\n"
    "    FRAME_ID: 1\n"
    "    VALUE: 3\n"
    "  }\n"
    "}\n"
    "IMU_MAP {\n"
    "  IMU_NAME: wrist\n"
    "  BODY_NAME: l_hand\n"
    "  ORIENT_WEIGHT: 0.5\n"
    "}\n"
    "DEVICE {\n"
    "  ADDRESS: 10.0.0.7:5000\n"
    "  PROBLEM_TYPE: glove\n"
    "}\n"
    "SCALING_VAR {\n"
    "  DESCRIPTION: \"arm length\"\n"
    "  VALUE: 1.25\n"
    "}\n"
    "TEMPORARY_FILE: /tmp/a.raw\n"
    "FRAME_RATE: 29.97\n"
    "STUDIO {\n"
    "  ROOM: 2\n"
    "  LIGHTS {\n"
    "    KEY: on\n"
    "  }\n"
    "}\n";

// The hand-written text is read and written, and that output is read and written once more. The
// two outputs are compared with each other and not with the input, because the input uses older
// tags and free spacing that the writer does not reproduce.
TEST(ProjectFileTest, EveryEntryKindWritesReadsAndWritesAgainToTheSameBytes)
{
    VtDefaultStatus.clear();
    VhProject project;
    ASSERT_TRUE(readProjectText(project, kEveryEntry)) << statusMessageText(VtDefaultStatus).c_str();
    EXPECT_FALSE(VtDefaultStatus.hasMessages()) << statusMessageText(VtDefaultStatus).c_str();
    // Filling a project from a file does not count as changing it, so no entry may be marked as
    // changed after a read.
    EXPECT_TRUE(project.changedEntries().isNull());
    // The input names "/cap/walk.raw.gz". The reader drops the compression ending, so the project
    // holds the plain name whichever form lies on disk.
    EXPECT_EQ(project.rawDataFile(), "/cap/walk.raw");
    // The input has VALUE 3 and no GUIDE_WEIGHT_SCALE line, so the weight is taken as quadratic
    // and squared: 3 * 3 = 9. The writer puts "GUIDE_WEIGHT_SCALE: linear" before the curve.
    // Without that line the second read would square again and give 81, and the comparison of the
    // two projects below would fail.
    EXPECT_EQ(project.guideWeightFCurves()[0].keys[0].value, 9.0f);
    // The "{" inside the notes has no partner. It does no harm here because the "*END*" line
    // closes the block, and the leading spaces of the second line are kept as well.
    EXPECT_EQ(project.notes(), "Take 3 {unbalanced\n  second line\n");

    const std::string first = projectText(project);
    VhProject again;
    ASSERT_TRUE(readProjectText(again, first)) << statusMessageText(VtDefaultStatus).c_str() << first;
    EXPECT_TRUE(again == project);
    EXPECT_EQ(projectText(again), first);

    // Written names are the current tags, labels padded to 35 characters.
    for (const char* line : {"PROBLEM_SPEC:                      /p/walk.psf\n",
                             "FRAMES_PER_SEC:                    120\n",
                             "FIRST_FRAME_TC:                    01:00:00:00 # as written\n",
                             "UNSCALED_BODY_DEF:                 /p/unscaled.bdf\n",
                             "GLOB_IDS:                          /cap/walk.gid\n",
                             "BODY_DEF:                          /p/walk.bdf\n",
                             "THRESHOLDS:                        10 20 30 \n",
                             "FLOOR_Y:                           -1.5\n",
                             "TEMPORARY_FILE:                    /tmp/a.raw\n",
                             "NOTES {\nTake 3 {unbalanced\n  second line\n*END*\n",
                             "GUIDE_WEIGHT_SCALE: linear\nGUIDE_WEIGHT_FCURVE {\n",
                             "  SYS_VAR_DESCRIPTION: \"hips \\\"rx\\\"\"\n",
                             "FRAME_RATE: 29.97\nSTUDIO {\n  ROOM: 2\n  LIGHTS {\n    KEY: on\n  }\n}\n"})
        EXPECT_NE(first.find(line), std::string::npos) << line << "in\n" << first;
    // The search covers the whole output, values included, so an old tag can be listed here only
    // if no path, note or unknown entry in kEveryEntry contains the same characters.
    for (const char* old : {"FIELDS_PER_SEC", "FIRST_FIELD_TC", "UNSCALED_MODELS", "MAPPING", "MODELS:"})
        EXPECT_EQ(first.find(old), std::string::npos) << old;
    // The unknown entries come last, in file order.
    EXPECT_EQ(first.substr(first.size() - 2), "}\n");
    EXPECT_LT(first.find("TEMPORARY_FILE"), first.find("FRAME_RATE"));
}

// A header followed by comments and blank lines is a valid project equal to a default one.
// Comments are not stored, so "# nothing" is gone from the written text.
TEST(ProjectFileTest, AFileWithoutEntriesReadsToTheDefaultsAndWritesItsHeader)
{
    VtDefaultStatus.clear();
    VhProject project;
    ASSERT_TRUE(readProjectText(project, std::string(kProjectHeader) + "# nothing\n\n"));
    EXPECT_TRUE(project == VhProject());
    EXPECT_TRUE(project.changedEntries().isNull());
    EXPECT_EQ(projectText(project), "Vyr Project File\nv3.00\n");
    // The header check allows spaces after the first line and takes "v3.0" for the same version as
    // "v3.00". The failure table below shows that "v3.01" is refused.
    VhProject shortVersion;
    EXPECT_TRUE(readProjectText(shortVersion, "Vyr Project File  \nv3.0\n"));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

// Each failing input leaves a chain of messages that runs, newest first, from the general
// statement down to the cause. Each row gives such a chain, so a change in wording or nesting
// shows up here.
TEST(ProjectFileTest, ReaderFailuresSayWhatWasWrong)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> newest;  // the newest messages, newest first
    };
    const std::string h = kProjectHeader;
    // In the "unbalanced notes" row the only "}" pairs with the "{" of "{here", and "POSE {" then
    // opens another level, so the block runs to the end of the file. The DEVICE row has no "Unable
    // to read ... section." message between the general one and the cause, unlike the POSE and
    // BODY_SEARCH_PARAMS rows.
    const Case cases[] = {
        {"colon missing", h + "RAW_DATA x\n",
         {"Unable to parse project entry.", "Colon missing after entry 'RAW_DATA'."}},
        {"brace missing", h + "POSE: x\n",
         {"Unable to parse project entry.", "Open curly brace missing after entry 'POSE'."}},
        {"no identifier", h + "9LIVES: 1\n", {"Unable to parse project entry.", "Invalid identifier."}},
        {"unknown without mark", h + "STUDIO north\n",
         {"Unable to parse project entry.", "Missing ':' or '{' after tag."}},
        {"newer minor version", "Vyr Project File\nv3.01\n", {"Incompatible project file."}},
        {"other major version", "Vyr Project File\nv4.00\n", {"Incompatible project file."}},
        {"not a project", "Vyr Motion File\nv3.00\n", {"Not a project file."}},
        {"no version", "Vyr Project File\nversion 3\n", {"VyrProject file is corrupted."}},
        {"gamma 0", h + "IMAGE_DISPLAY_GAMMA: 0\n",
         {"Unable to parse project entry.", "Invalid value for IMAGE_DISPLAY_GAMMA."}},
        {"radius not a number", h + "MARKER_RADIUS: big\n",
         {"Unable to parse project entry.", "Invalid value for MARKER_RADIUS."}},
        {"unbalanced notes", h + "NOTES {\nsee {here\n}\nPOSE {\n",
         {"Unable to parse project entry.",
          "Unexpected end of file encountered while reading value for identifier 'NOTES'."}},
        {"block ends without a line end", h + "POSE {\n  FRAME: 1",
         {"Unable to parse project entry.",
          "Unexpected end of file encountered while reading value for identifier 'POSE'."}},
        {"bad body name", h + "BODY_SEARCH_PARAMS {\n  BODY_NAME: left-arm\n  SEARCH_PARAMS: a.sch\n}\n",
         {"Unable to parse project entry.", "Unable to read BODY_SEARCH_PARAMS section.",
          "Invalid value specified for BODY_NAME.", "Body name \"left-arm\" has invalid characters."}},
        {"device messages stand alone", h + "DEVICE {\n  ADDRESS: a\n}\n",
         {"Unable to parse project entry.", "No value specified for PROBLEM_TYPE."}},
        {"bad section", h + "POSE {\n  FRAME: 0\n}\n",
         {"Unable to parse project entry.", "Unable to read POSE section.", "Invalid FRAME"}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VhProject project;
        EXPECT_FALSE(readProjectText(project, c.text)) << c.name;
        std::vector<std::string> texts = statusTexts();
        // Only as many messages as the row lists are compared, so older ones further down the list
        // are ignored. The std::min keeps a chain that is too short from being padded with empty
        // strings, so the failure output shows the real list.
        texts.resize(std::min(texts.size(), c.newest.size()));
        EXPECT_EQ(texts, c.newest) << c.name;
    }
    VtDefaultStatus.clear();
}

// Entries act on the project one at a time as they are read, so the same lines in another order
// can give another project.
TEST(ProjectFileTest, EntriesApplyInFileOrder)
{
    VtDefaultStatus.clear();
    const std::string h = kProjectHeader;
    VhProject project;
    // This order loses the definition, so a writer has to put PROBLEM_TYPE before PROBLEM_DEF, or
    // the definition would vanish on the next read.
    ASSERT_TRUE(readProjectText(project, h + "PROBLEM_DEF: a.pdd\nPROBLEM_TYPE: analysis\n"));
    EXPECT_TRUE(project.problemDefinitionFile().isNull());  // the type clears the definition
    ASSERT_TRUE(readProjectText(project, h + "PROBLEM_TYPE: analysis\nPROBLEM_DEF: a.pdd\n"));
    EXPECT_EQ(project.problemDefinitionFile(), "a.pdd");

    // Later line entries win, a '#' after a value belongs to it, the last line needs no line end.
    ASSERT_TRUE(readProjectText(project, h + "  # note\nLIMITS: a.lim\nlimits: b.lim # b\nFLOOR_Y: 2"));
    // The lower-case "limits" is the same entry as "LIMITS", so the second line replaces "a.lim".
    // Only a line that starts with '#', after optional spaces, is a comment.
    EXPECT_EQ(project.limitsFile(), "b.lim # b");
    EXPECT_EQ(project.floorY(), 2.0f);
    EXPECT_TRUE(project.problemDefinitionFile().isNull());  // every entry reset first

    // A second colour block replaces the first; poses append.
    ASSERT_TRUE(readProjectText(project, h + "IDENTIFIED_POINT_COLOR_OVERRIDES {\n  SELECTED_BODY {\n"
                                             "    COLOR: #010203\n  }\n}\n"
                                             "IDENTIFIED_POINT_COLOR_OVERRIDES {\n  SELECTED_BODY {\n"
                                             "    COLOR: #040506\n  }\n}\n"
                                             "POSE {\n  NAME: a\n  FRAME: 1\n}\nPOSE {\n  NAME: b\n  FRAME: 2\n}\n"));
    ASSERT_EQ(project.idPointColorOverrides().count(), 1);
    // In "#040506" red is 04, green 05 and blue 06. The stored number has blue in the high byte
    // and red in the low one, which gives 0x060504.
    EXPECT_EQ(project.idPointColorOverrides()[0].color, 0x060504);
    ASSERT_EQ(project.poseFrames().count(), 2);
    EXPECT_EQ(project.poseFrames()[1].name, "b");

    // Paths expand $NAME from the reader's environment.
    MapEnv environment{{"CAPS", "/caps/"}};
    // CAPS already ends in a slash and the text adds another after $CAPS. The expected
    // "/caps/walk.raw" shows that the two are merged into one.
    std::istringstream in(h + "RAW_DATA: $CAPS/walk.raw\n");
    std::ostringstream notes;
    ASSERT_TRUE(readProjectStream(project, in, environment, notes));
    EXPECT_EQ(project.rawDataFile(), "/caps/walk.raw");
    // The messages were last cleared at the top of the test, so this covers all the reads above.
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

// Reading from disk also records the file's name and modification time in the project, which
// reading from text has no file for.
TEST(ProjectFileTest, FilesSetTheNameAndTheTemporaryFlagDropsIt)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    const std::string h = kProjectHeader;

    VhProject project;
    const std::string kept = dir.write("walk.prj", h + "LIMITS: a.lim\n");
    ASSERT_TRUE(readProject(project, kept.c_str()));
    EXPECT_EQ(project.fileName(), VtStr(kept.c_str()));
    EXPECT_NE(project.fileModificationTime(), 0);

    // The value is "no" and the name is dropped all the same, so the word does not keep it. The
    // project still carries the name of walk.prj from the read before, so a null name shows that
    // this read removed it.
    const std::string temporary = dir.write("snap.prj", h + "PROJECT_IS_TEMPORARY: no\n");
    ASSERT_TRUE(readProject(project, temporary.c_str()));
    EXPECT_TRUE(project.fileName().isNull());

    const std::string missing = dir.file("absent.prj");
    EXPECT_FALSE(readProject(project, missing.c_str()));
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Unable to open file '" + missing + "'."});
    VtDefaultStatus.clear();

    // An older major version is refused just as a newer one is. The reader's own message stays,
    // and a second one that names the file goes on top of it.
    const std::string broken = dir.write("broken.prj", "Vyr Project File\nv2.00\n");
    EXPECT_FALSE(readProject(project, broken.c_str()));
    EXPECT_EQ(statusTexts(), (std::vector<std::string>{"Error reading " + broken + ".", "Incompatible project file."}));
    VtDefaultStatus.clear();
}

// The last argument of writeProjectFile decides whether the PROJECT_IS_TEMPORARY line is added.
// VhProject::write leaves it out.
TEST(ProjectFileTest, WritingReplacesTheFileAndATemporaryProjectSaysSo)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    VtDefaultStatus.clear();
    VhProject project;
    project.setLimitsFile("/p/a.lim");
    // The file exists beforehand, so comparing its full content below proves that nothing of the
    // old text survives.
    const std::string path = dir.write("walk.prj", "old text\n");
    ASSERT_TRUE(writeProjectFile(project, path.c_str(), true));
    // "LIMITS:" is padded to 35 characters, but PROJECT_IS_TEMPORARY is followed by a single
    // space.
    EXPECT_EQ(test_support::fileText(path), "Vyr Project File\nv3.00\n"
                                            "LIMITS:                            /p/a.lim\n"
                                            "PROJECT_IS_TEMPORARY: yes\n");
    ASSERT_TRUE(project.write(path.c_str()));
    EXPECT_EQ(test_support::fileText(path).find("PROJECT_IS_TEMPORARY"), std::string::npos);

    // The directory "no/such" does not exist, so no file can be created there. The text of the
    // message is left open; an error just has to be present.
    EXPECT_FALSE(writeProjectFile(project, dir.file("no/such/dir.prj").c_str(), false));
    EXPECT_TRUE(VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError());
    VtDefaultStatus.clear();

    // A device that takes nothing: the write fails after the file was opened.
    EXPECT_FALSE(writeProjectFile(project, "/dev/full", false));
    // On Linux /dev/full can be opened, but writes to it fail for lack of space. With buffered
    // output that may show only at a flush, so the writer has to check the result after the text
    // has really gone out.
    EXPECT_EQ(statusTexts(), std::vector<std::string>{"Couldn't write file \"/dev/full\"."});
    VtDefaultStatus.clear();
}

TEST(ProjectFileTest, AFailedWriteKeepsTheOldFile)
{
    test_support::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.write("walk.prj", "old text\n");
    VhProject project;
    // The values alone take 10 * 13 + 30 * 14 = 550 characters, far beyond the 64 bytes allowed,
    // so the write cannot succeed by being short.
    for (int i = 0; i < 40; ++i) project.addExtraEntry("NOTE", ("note number " + std::to_string(i)).c_str());

    // In a child whose files may not grow past 64 bytes, the write of the new text fails.
    const int result = test_support::runUnderFileSizeLimit([&] {
        // The messages of the failed write live in the child process, so they have to be checked
        // inside this function. The parent sees only the returned number.
        VtDefaultStatus.clear();
        const bool written = writeProjectFile(project, path.c_str(), false);
        // The message has to name the path the caller gave, not that of any temporary file. A
        // write that succeeds or a different message both give 1.
        return !written && statusHasText("Couldn't write file \"" + path + "\".") ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // The old text can survive only if the new text is not written straight over it.
    EXPECT_EQ(test_support::fileText(path), "old text\n");
    // With an error code the iterator's constructor does not throw. If the directory cannot be
    // opened the loop sees no entries, and the count of 0 fails the check below.
    std::error_code ignored;
    // walk.prj is counted too, so the expected number is 1 and not 0.
    int leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(""), ignored)) {
        (void)entry;
        ++leftovers;
    }
    EXPECT_EQ(leftovers, 1);  // no temporary file left behind
}

}  // namespace
