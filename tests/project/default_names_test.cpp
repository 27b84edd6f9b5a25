/*
 * Checks the file and directory names that a VhProject works out when none is given, from its
 * subject, its subject file list, its own file name and the files on disk. Most tests read a small
 * project text with readProjectStream or call setFileName, then compare the defaults with paths
 * below a temporary data directory. That directory and VtDefaultStatus are global state, so the
 * fixture sets both up before a test body runs. Several tests also check whether a default that
 * can't be found leaves its message, prints it or takes it back.
 */
#include "project/project.h"

#include "project/project_file.h"
#include "project/project_paths.h"
#include "system/environment.h"
#include "tests/support/status_messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"
#include "tests/system/map_env.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kListHeader = "Vyr Problem Specification File\nv1.00\n";

// The default names are worked out inside a temporary data directory D.
class DefaultNamesTest : public ::testing::Test
{
protected:
    // The member data exists before this body runs, so its path can become the data directory. The
    // status is cleared last, which also drops messages from the setup calls themselves.
    DefaultNamesTest()
    {
        test_support::fillTestToolkitServices();
        VtSetDataDirectory(data.file("").c_str());
        VtDefaultStatus.clear();
    }
    ~DefaultNamesTest() override { VtDefaultStatus.clear(); }

    // D followed by the rest.
    VtStr inD(const std::string& rest) const { return VtStr(data.file(rest).c_str()); }
    std::string write(const std::string& name, const std::string& text) const
    {
        // Names such as probspec/walker.psp lie in folders that don't exist yet in a new temporary
        // directory.
        fs::create_directories(fs::path(data.file(name)).parent_path());
        return data.write(name, text);
    }

    test_support::TempDir data;
};

TEST_F(DefaultNamesTest, SubjectNameFromTheFileListTheDefinitionOrTheType)
{
    // The file list comes before the definition, and the definition before the type. A definition
    // that gives no usable name does not fall through to the type: the four characters of ab.p
    // give an empty name and the three of abc a null one, although the type is "t" in both cases.
    const struct Case {
        const char* listFile;
        const char* definition;
        const char* type;
        const char* subject;  // null: a null name
    } cases[] = {
        {"/x/probspec/walker.psp", "/p/other.pdf", "t", "walker"},
        {nullptr, "/p/ab.p", "t", ""},
        {nullptr, "/p/abc", "t", nullptr},
        {nullptr, nullptr, "runner", "runner"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string entries = std::string("Vyr Project File\nv3.00\n");
        VhProject read;
        if (c.listFile) entries += std::string("PROBLEM_SPEC: ") + c.listFile + "\n";
        if (c.type) entries += std::string("PROBLEM_TYPE: ") + c.type + "\n";
        if (c.definition) entries += std::string("PROBLEM_DEF: ") + c.definition + "\n";
        std::istringstream in(entries);
        ASSERT_TRUE(readProjectStream(read, in));
        EXPECT_EQ(read.subjectName(), VtStr(c.subject)) << entries;
    }
}

TEST_F(DefaultNamesTest, ProblemDefinitionWithoutAFileListIsInTheSubjectsFolder)
{
    VhProject project;
    std::istringstream in("Vyr Project File\nv3.00\nPROBLEM_TYPE: walker\n");
    ASSERT_TRUE(readProjectStream(project, in));
    // With the type as the one source of a subject, the name is built from it twice, as folder and
    // as file: probspec/walker/walker.pdf.
    EXPECT_EQ(project.defaultProbDefFile(), inD("probspec/walker/walker.pdf"));
    EXPECT_EQ(project.probDefFileOrDefault(), inD("probspec/walker/walker.pdf"));
    EXPECT_EQ(project.defaultProbDefDirectory(), inD("probspec/walker/"));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    // A file list found in D's probspec folder names the file.
    write("probspec/walker.psp", std::string(kListHeader) + "PROBDEF: /defs/walker.pdf\nMatch: BodyID\n");
    // The same project object gives a new answer once the list exists, so the default is worked
    // out on the call and not kept from the first one. A caller that needs a stable name has to
    // store it.
    EXPECT_EQ(project.defaultProbDefFile(), "/defs/walker.pdf");
    // Taken from the path in the list, the directory has no final slash, unlike the subject folder
    // above.
    EXPECT_EQ(project.defaultProbDefDirectory(), "/defs");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    // Without a subject or a file name there is nothing to build from, and the result is null.
    const VhProject nothing;
    EXPECT_TRUE(nothing.probDefFileOrDefault().isNull());
}

TEST_F(DefaultNamesTest, AnUnreadableFileListIsReportedAtOnceAndGivesNoName)
{
    const std::string listFile = write("lists/walker.psp", "Not a file list\n");
    VhProject project;
    std::istringstream in("Vyr Project File\nv3.00\nPROBLEM_SPEC: " + listFile + "\n");
    ASSERT_TRUE(readProjectStream(project, in));

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(project.defaultProbDefFile().isNull());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Unable to read the subject file list"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unable to determine a reasonable default probdef file name."), std::string::npos);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());  // printed and cleared

    // The other rules leave their messages for the caller.
    EXPECT_TRUE(project.defaultSearchParamsFile().isNull());
    const std::vector<std::string> texts = statusTexts();
    // At least two, as more detail may follow. The size is asserted because the next lines index
    // into the vector.
    ASSERT_GE(texts.size(), 2u);
    // The failed default comes first and its cause after it.
    EXPECT_EQ(texts[0], "Unable to determine a reasonable default search params file name.");
    EXPECT_EQ(texts[1], "Unable to read the subject file list \"" + listFile + "\".");
}

// Three states give three places. Without a list the file is in the subject's folder,
// probspec/walker/walker.bdf; with a list that has no entry for it, beside the list as
// probspec/walker.bdf; with an entry, at the path given there. The search params file stays in the
// subject's folder even when the list exists.
TEST_F(DefaultNamesTest, UnscaledBodyDefinitionDependsOnTheFileList)
{
    VhProject project;
    std::istringstream in("Vyr Project File\nv3.00\nPROBLEM_TYPE: walker\n");
    ASSERT_TRUE(readProjectStream(project, in));
    EXPECT_EQ(project.defaultUnscaledBodyDefFile(), inD("probspec/walker/walker.bdf"));

    write("probspec/walker.psp", std::string(kListHeader) + "MODEL: /m/walker.mdl\n");
    EXPECT_EQ(project.defaultUnscaledBodyDefFile(), inD("probspec/walker.bdf"));
    EXPECT_EQ(project.defaultGraphicsModelFile(), "/m/walker.mdl");
    EXPECT_EQ(project.defaultSearchParamsFile(), inD("probspec/walker/walker.sch"));

    write("probspec/walker.psp", std::string(kListHeader) + "UNSCALEDBODYDEF: /u/walker.bdf\n");
    EXPECT_EQ(project.defaultUnscaledBodyDefFile(), "/u/walker.bdf");
    EXPECT_EQ(project.defaultUnscaledBodyDefDirectory(), "/u");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST_F(DefaultNamesTest, DirectoryDefaultsTakeBackOnlyTheirOwnMessages)
{
    // An earlier message of the caller must survive. Clearing the whole status inside a directory
    // default would lose it, and the check below would find an empty list.
    VtError("pending before");
    const VhProject noSubject;
    // With no subject the directory defaults fall back to the general folder, where the file
    // default further down gives null.
    EXPECT_EQ(noSubject.defaultUnscaledBodyDefDirectory(), inD("probspec/"));
    EXPECT_EQ(noSubject.defaultSearchParamsDirectory(), inD("probspec/"));
    EXPECT_EQ(noSubject.defaultGraphicsModelDirectory(), inD("model/"));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"pending before"});

    // The file default itself leaves its message.
    EXPECT_TRUE(noSubject.defaultUnscaledBodyDefFile().isNull());
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{"Unable to determine a reasonable default unscaled file name."});

    // The subject-folder layout of the limits takes back a read error in silence.
    const std::string listFile = write("lists/walker.psp", "broken\n");
    VhProject project;
    std::istringstream in("Vyr Project File\nv3.00\nPROBLEM_SPEC: " + listFile +
                          "\nPROBLEM_DEF: /defs/walker.pdf\n");
    ASSERT_TRUE(readProjectStream(project, in));
    VtError("pending before");
    // The folder comes from PROBLEM_DEF and the name walker from the list's file name, so the path
    // can be built although the list itself is unreadable.
    EXPECT_EQ(project.limitsFileForLayout(VhProject::ProbSpecLayout), "/defs/walker.lmt");
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"pending before"});
}

// With match_capture the scaling file repeats the raw data file's folders below the capture
// directory, less the last one: day1/take3/a.raw gives day1/walk.scl. Raw data outside the capture
// directory has no such folders and falls back to the flat form, as does an unknown style, which
// is also reported. The base name ends at the first dot, so walk.take1.prj gives walk.
TEST_F(DefaultNamesTest, ScalingPathStyleFollowsTheEnvironment)
{
    VhProject project;
    project.setFileName("/p/walk.take1.prj");
    const VtStr capture = VtCaptureDirectory();
    const VtStr scaling = VtScalingDirectory(VtAppDirectories::instance());
    const struct Case {
        const char* name;
        const char* style;  // null: unset
        VtStr rawData;
        VtStr expected;
        const char* printed;
    } cases[] = {
        {"unset", nullptr, capture + "day1/take3/a.raw", scaling + "walk.scl", ""},
        {"flat", "flat", capture + "day1/take3/a.raw", scaling + "walk.scl", ""},
        {"match", "match_capture", capture + "day1/take3/a.raw", scaling + "day1/walk.scl", ""},
        {"outside", "match_capture", "/elsewhere/day1/take3/a.raw", scaling + "walk.scl", ""},
        {"bogus", "bogus", capture + "day1/take3/a.raw", scaling + "walk.scl",
         "Unknown value for QUARN_SCALING_PATH_STYLE: bogus\n"},
    };
    for (const Case& c : cases) {
        // The environment and the error stream are passed in, so a case depends neither on the
        // variables of the process nor on the one before it.
        MapEnv env;
        if (c.style) env.vars["QUARN_SCALING_PATH_STYLE"] = c.style;
        project.setRawDataFile(c.rawData);
        std::ostringstream errors;
        EXPECT_EQ(project.defaultScalingFile(VtAppDirectories::instance(), env, errors), c.expected) << c.name;
        EXPECT_EQ(errors.str(), c.printed) << c.name;
    }
    project.setRawDataFile(capture + "day1/take3/a.raw");
    EXPECT_EQ(project.captureFolderPath(), "day1");
}

TEST_F(DefaultNamesTest, CaptureFilesBesideTheProject)
{
    // Empty files will do, because the defaults ask whether a name exists and don't read it.
    write("cap/s1.raw.gz", "");
    write("cap/s1.vmo.Z", "");
    VhProject project;
    project.setRawDataFile(inD("cap/s1.raw"));
    EXPECT_TRUE(project.defaultRawDataFile().isNull());  // no file name, no base name

    project.setFileName(inD("cap/s1.prj"));
    // The plain s1.raw does not exist, so the compressed name is given. Files that exist in
    // neither form, such as s1.gid, still get their plain name.
    EXPECT_EQ(project.defaultRawDataFile(), inD("cap/s1.raw.gz"));
    EXPECT_EQ(project.defaultRawDataDirectory(), inD("cap"));
    EXPECT_EQ(project.defaultMotionFile(), inD("cap/s1.vmo.Z"));
    EXPECT_EQ(project.defaultGlobIdFile(), inD("cap/s1.gid"));
    EXPECT_EQ(project.defaultThreeDDataFile(), inD("cap/s1.3d"));
    EXPECT_EQ(project.defaultImagesDirectory(), inD("cap/images"));
    EXPECT_EQ(project.defaultProjectSiblingFile(".lmt"), inD("cap/s1.lmt"));
    EXPECT_EQ(project.searchParamsFileForLayout(VhProject::CaptureLayout), inD("cap/s1.sch"));
    EXPECT_EQ(project.limitsFileForLayout(VhProject::SubjectLayout), inD("subject/s1/s1.lmt"));
    EXPECT_EQ(project.captureTempDirectory(), inD("capture/tmp/"));

    // Limits: beside the project first, when that file exists.
    EXPECT_TRUE(project.defaultLimitsFile().isNull());  // no subject, nothing beside it
    // Takes the message away, so that the second attempt starts with an empty status.
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{"Unable to determine a reasonable default limits file name."});
    write("cap/s1.lmt", "");
    // The same call succeeds now that s1.lmt exists, without a subject having been set.
    EXPECT_EQ(project.defaultLimitsFile(), inD("cap/s1.lmt"));
    EXPECT_EQ(project.defaultLimitsDirectory(), inD("cap"));
}

TEST_F(DefaultNamesTest, ScaleDefinitionLayoutsAndAnUnknownLayout)
{
    VhProject project;
    std::istringstream in("Vyr Project File\nv3.00\nPROBLEM_TYPE: walker\n");
    ASSERT_TRUE(readProjectStream(project, in));
    project.setFileName("/p/walk.prj");
    // The ProbSpec layout puts the file straight into probspec, while the default further down
    // uses the subject's own folder below it.
    EXPECT_EQ(project.scaleDefFileForLayout(VhProject::ProbSpecLayout), inD("probspec/walker.sdf"));
    EXPECT_EQ(project.scaleDefFileForLayout(VhProject::CaptureLayout), "/p/walk/walk.sdf");
    EXPECT_EQ(project.defaultScaleDefFile(), inD("probspec/walker/walker.sdf"));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    // The cast makes a layout value outside the ones used here; it must end in null and a message
    // and not in some other layout's path.
    EXPECT_TRUE(project.scaleDefFileForLayout(static_cast<VhProject::FileLayout>(7)).isNull());
    EXPECT_EQ(takeStatusTexts(),
              std::vector<std::string>{"Unable to determine a reasonable default scaledef file name."});
}

TEST_F(DefaultNamesTest, ProjectNamesWithoutAFileHereAreInTheCaptureDirectory)
{
    const fs::path previous = fs::current_path();
    // Moves to the temporary directory, which holds no file called studio, so the result does not
    // depend on where the tests are started.
    fs::current_path(data.file(""));
    EXPECT_EQ(projectFileName("studio"), VtCaptureDirectory() + "studio.prj");
    EXPECT_EQ(VtCaptureDirectory(), inD("capture/"));
    // A name with a directory part is kept as given, without the capture directory or an
    // extension.
    EXPECT_EQ(projectFileName("./x"), "./x");
    // The checks above are EXPECTs, which carry on after a failure, so the old working directory
    // is restored before the temporary one goes away.
    fs::current_path(previous);
}

TEST_F(DefaultNamesTest, ProjectFilesAreKnownByTheirHeader)
{
    const std::string project = write("walk.prj", "Vyr Project File\nv3.00\n");
    const std::string listFile = write("walk.psp", std::string(kListHeader));
    const std::string missing = data.file("absent.prj");
    EXPECT_TRUE(isProjectFile(project.c_str()));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    EXPECT_FALSE(isProjectFile(listFile.c_str()));
    // A wrong header is an error in the status as well as a false result, so a caller that is
    // merely probing a file has to clear it.
    EXPECT_TRUE(VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError());
    VtDefaultStatus.clear();
    EXPECT_FALSE(isProjectFile(missing.c_str()));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Unable to open file '" + missing + "'."});
}

TEST_F(DefaultNamesTest, FrameRatesAreUserValues)
{
    VhProject project;
    float rate = 0.0f;
    EXPECT_EQ(project.userValue("FRAME_RATE"), "");
    EXPECT_FALSE(project.frameRate(rate));
    // The rate is stored as text and converted when asked for, so a bad text such as "fast" is
    // accepted here and fails in the getter.
    project.setFrameRate("59.94");
    EXPECT_TRUE(project.frameRate(rate));
    EXPECT_FLOAT_EQ(rate, 59.94f);
    project.setTimecodeRate("fast");
    EXPECT_FALSE(project.timecodeRate(rate));
}

TEST_F(DefaultNamesTest, AdditionalCameraBackgroundImages)
{
    VhProject::AdditionalCamera camera;
    EXPECT_TRUE(camera.hasNoBackgroundImage());
    camera.singleImage = false;
    camera.imagesDirectory = "/img";
    camera.imageTemplate = "f.####.jpg";
    camera.step = 2;
    EXPECT_FALSE(camera.hasNoBackgroundImage());
    EXPECT_EQ(camera.backgroundImagePath(), "/img/f.####.jpg");
    camera.resetBackgroundImages();
    // Reset goes back to the single-image state with step 0, not to the step of 1 that reading a
    // section without STEP gives.
    EXPECT_TRUE(camera.singleImage);
    EXPECT_TRUE(camera.imagesDirectory.isNull());
    EXPECT_EQ(camera.step, 0);
}

}  // namespace
