/*
 * Checks how the tracker directory is found, exported and created, how paths are tested for lying
 * inside it, and how files are copied out of it. Small subclasses replace the source of the
 * directory or the error reporting, so most cases run without touching the process environment.
 * Where the real environment is needed, ScopedEnv restores it, or the change is made inside
 * EXPECT_EXIT, whose statement runs in a child process. The copy tests share a fixture that lays
 * out a tracker directory and a project directory side by side under one temporary directory.
 */
#include "system/tracker_dir.h"

#include "system/map_env.h"
#include "system/test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Tracker variables without the process environment.
class MapTrackerEnv : public AbstractEnv
{
public:
    // Returns null for an unset variable just as value does, so a lookup that fails can be
    // examined here instead of ending the program.
    const char* requiredValue(const char* name) override { return value(name); }
    const char* value(const char* name) override
    {
        auto it = vars.find(name);
        // The pointer refers to the string held in vars and stays valid only until that entry is
        // changed or erased.
        return it == vars.end() ? nullptr : it->second.c_str();
    }

    std::map<std::string, std::string> vars;
};

using test_support::TempDir;

// Replaces any earlier content. The temporary stream is destroyed at the end of the statement, so
// the file is written and closed before the caller goes on.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}


TEST(TrackerDirTest, FindsTheDirectoryAndRefusesDisagreeingVariables)
{
    struct Case {
        const char* vyr;
        const char* quarn;
        const char* result;  // null: not found
        const char* error;
    };
    // The two values are compared as text: /t/ and /t disagree although they name the same
    // directory. A value that is accepted comes back unchanged, trailing slash included, and when
    // neither is set the message names only QUARN_MOKAR_DIR.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "QUARN_MOKAR_DIR is not set."},
        {"/v", nullptr, "/v", nullptr},
        {nullptr, "/q/", "/q/", nullptr},
        {"/t", "/t", "/t", nullptr},
        {"/t/", "/t", nullptr, "VYR_MOKAR_DIR is set to /t/, but QUARN_MOKAR_DIR is set to /t."},
    };
    for (const Case& c : cases) {
        MapTrackerEnv env;
        if (c.vyr) env.vars["VYR_MOKAR_DIR"] = c.vyr;
        if (c.quarn) env.vars["QUARN_MOKAR_DIR"] = c.quarn;
        VtStr error;
        const char* found = env.findMokarDir(error);
        if (c.result) {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, c.result);
            EXPECT_TRUE(error.isNull());
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_EQ(str(error), c.error);
        }
    }
}

TEST(TrackerDirDeathTest, MissingOrDisagreeingVariablesEndThroughTerminate)
{
    test_support::fillTestSystemServices();
    // The block runs in a child process, so its setenv calls do not reach the later tests. The
    // last argument is a regular expression matched against the child's standard error, which is
    // why the final dot is escaped.
    EXPECT_EXIT(
        {
            setenv("QUARN_MOKAR_DIR", "/t", 1);
            setenv("VYR_MOKAR_DIR", "/t/", 1);
            mokarDir();
        },
        ::testing::ExitedWithCode(1),
        "Terminate: message=VYR_MOKAR_DIR is set to /t/, but QUARN_MOKAR_DIR is set to /t\\.");
    EXPECT_EXIT(
        {
            unsetenv("QUARN_MOKAR_DIR");
            unsetenv("VYR_MOKAR_DIR");
            mokarParamsPath("a.dat");
        },
        ::testing::ExitedWithCode(1), "Terminate: message=QUARN_MOKAR_DIR is not set\\.");
}

TEST(TrackerDirTest, ParamsPathAndStableCopyOfTheDirectory)
{
    ScopedEnv scoped;
    scoped.unset("QUARN_MOKAR_DIR");
    scoped.set("VYR_MOKAR_DIR", "/m");
    EXPECT_EQ(str(mokarParamsPath("a.dat")), "/m/params/a.dat");
    const char* dir = mokarDir();
    EXPECT_STREQ(dir, "/m");
    // A pointer equal to getenv's would refer to the environment's own storage, which may change
    // or vanish with the next setenv or unsetenv.
    EXPECT_NE(dir, getenv("VYR_MOKAR_DIR"));
    // The text handed out is a copy: it outlives the variable and repeated calls share it.
    EXPECT_EQ(mokarDir(), dir);
    // Unsetting directly is fine here: scoped saved the earlier value when it set the variable and
    // puts it back at the end of the test.
    unsetenv("VYR_MOKAR_DIR");
    EXPECT_STREQ(dir, "/m");
}

TEST(TrackerDirDeathTest, RequiredTrackerVariableEndsTheProgram)
{
    unsetenv("MOKAR_TRACKER_MISSING");
    RealEnv env;
    EXPECT_EXIT(env.requiredValue("MOKAR_TRACKER_MISSING"), ::testing::ExitedWithCode(1),
                "Environment variable 'MOKAR_TRACKER_MISSING' not defined\n");
}

// Supplies the directory for the membership test. It keeps the pointer and not a copy, so the text
// must outlive the object, as the string literals in the table do.
class FixedMokarDir : public FileIsInMokarDirFn
{
public:
    explicit FixedMokarDir(const char* dir) : m_dir(dir) {}
    const char* mokarDirectory() override { return m_dir; }

private:
    const char* m_dir;
};

TEST(TrackerDirTest, MembershipComparesResolvedPaths)
{
    struct Case {
        const char* dir;
        const char* path;
        bool inside;
    };
    // Dots and doubled slashes are resolved before comparing: /t/../etc/passwd becomes /etc/passwd
    // and is outside, while /a/../t/x becomes /t/x and is inside. A match must end at a component
    // boundary, so /tx/a is not in /t. A relative or empty directory contains nothing.
    const Case cases[] = {
        {"/t", "/t", true},
        {"/t", "/t/a/b.pdd", true},
        {"/t", "/t//a", true},
        {"/t", "/tx/a", false},
        {"/t", "/", false},
        {"/t", "/t/../etc/passwd", false},
        {"/t", "/a/../t/x", true},
        {"/t", "/t/./x", true},
        {"/t/", "/t/x", true},
        {"/a/../t", "/t/x", true},
        {"/", "/anything", true},
        {"t", "/t/x", false},
        {"", "/t/x", false},
    };
    for (const Case& c : cases) {
        FixedMokarDir isInside(c.dir);
        EXPECT_EQ(isInside(c.path), c.inside) << c.dir << " " << c.path;
    }

    FixedMokarDir isInside("/t");
    EXPECT_FALSE(isInside(VtStr()));
    // Capturing starts after the null case, so the expected line comes from the relative path
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(isInside("t/x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fileIsInMokarDir: path=t/x\n");
}

class FixedDirFn : public MokarDirFn
{
public:
    const char* mokarDirectory() override { return "/data/trk"; }
};

TEST(TrackerDirTest, TrackerDirectoryTestsOfTheSnapshotFiles)
{
    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/data/trk/params/p1", true},
        {"/data/trk", true},
        {"/data/trk2/x", false},
        {"/data/trk/../x", false},
    };
    // Every case is asked in two ways, with the directory passed as text and with it supplied by
    // the function object, and both must agree.
    FixedDirFn directory;
    for (const Case& c : cases) {
        EXPECT_EQ(fileIsInMokarDir("/data/trk", c.path), c.inside) << c.path;
        EXPECT_EQ(isInMokarDirOf(directory, c.path), c.inside) << c.path;
    }
    EXPECT_FALSE(isInMokarDirOf(directory, VtStr()));

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(fileIsInMokarDir("/data/trk", "params/p1"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fileIsInMokarDir: path=params/p1\n");
}

TEST(TrackerDirTest, GraphicModelPath)
{
    // Nothing is set at first, which shows that a name with a directory part is returned as it is,
    // without consulting VYR_DATA_DIR. Only the bare name is placed under GRAPHICMODEL in the data
    // directory.
    MapEnv env;
    VtStr result;
    EXPECT_EQ(str(graphicModelPath(result, "dir/model.gm", env)), "dir/model.gm");
    env.setValue("VYR_DATA_DIR", "/d");
    EXPECT_EQ(str(graphicModelPath(result, "model.gm", env)), "/d/GRAPHICMODEL/model.gm");
}

TEST(TrackerDirDeathTest, GraphicModelPathRequiresTheDataVariable)
{
    MapEnv env;
    VtStr result;
    EXPECT_EXIT(graphicModelPath(result, "model.gm", env), ::testing::ExitedWithCode(1),
                "Environment variable 'VYR_DATA_DIR' not defined\\.");
}

TEST(TrackerDirTest, ExportsAndEnsuresTheTrackerDirectory)
{
    struct Case {
        const char* directory;
        const char* exported;
    };
    // Just one trailing slash is removed, so /m// is exported as /m/, and empty text stays empty.
    // Both variables receive the same text, which keeps them from disagreeing in findMokarDir.
    for (const Case& c : {Case{"/m/", "/m"}, Case{"/m//", "/m/"}, Case{"/m", "/m"}, Case{"", ""}}) {
        MapEnv env;
        VtExportMokarDir(c.directory, env);
        EXPECT_EQ(env.get("QUARN_MOKAR_DIR"), c.exported) << c.directory;
        EXPECT_EQ(env.get("VYR_MOKAR_DIR"), c.exported) << c.directory;
    }

    // When both are set, QUARN_MOKAR_DIR wins: its value loses the slash and replaces the other
    // one. If only VYR_MOKAR_DIR is set, the value is passed the other way.
    MapEnv both;
    both.setValue("QUARN_MOKAR_DIR", "/q/");
    both.setValue("VYR_MOKAR_DIR", "/v");
    EXPECT_TRUE(VtEnsureMokarDir(both));
    EXPECT_EQ(both.get("VYR_MOKAR_DIR"), "/q");

    MapEnv vyrOnly;
    vyrOnly.setValue("VYR_MOKAR_DIR", "/v/");
    EXPECT_TRUE(VtEnsureMokarDir(vyrOnly));
    EXPECT_EQ(vyrOnly.get("QUARN_MOKAR_DIR"), "/v");
}

TEST(TrackerDirTest, DefaultDirectoryIsPrivateToThisUser)
{
    TempDir tmp;
    ScopedEnv scoped;
    // The default directory is made under TMPDIR, so pointing that at a temporary directory keeps
    // the test away from the user's real one.
    scoped.set("TMPDIR", tmp.path());
    const std::string expected = tmp.path() + "/mokar";

    MapEnv env;
    ASSERT_TRUE(VtEnsureMokarDir(env));
    EXPECT_EQ(env.get("QUARN_MOKAR_DIR"), expected);
    EXPECT_EQ(env.get("VYR_MOKAR_DIR"), expected);
    struct stat info {};
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 0077 picks out the permission bits of group and others; none of them may be set.
    EXPECT_EQ(info.st_mode & 0077, 0u);

    // An existing directory of this user is used again.
    MapEnv again;
    EXPECT_TRUE(VtEnsureMokarDir(again));

    // A symbolic link in its place is refused and nothing is exported.
    fs::remove(expected);
    fs::create_directory(tmp.path() + "/elsewhere");
    // The link leads to a directory this same user owns, so the refusal must come from the link
    // itself and not from the owner of its target.
    fs::create_directory_symlink(tmp.path() + "/elsewhere", expected);
    MapEnv refused;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(VtEnsureMokarDir(refused));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refusing"), std::string::npos);
    EXPECT_EQ(refused.get("QUARN_MOKAR_DIR"), "<unset>");
}

TEST(TrackerDirTest, DefaultDirectoryOfAnotherUserIsRefused)
{
    // Only a privileged process can give a directory to another user with chown.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a directory owned by another user";
    TempDir tmp;
    ScopedEnv scoped;
    scoped.set("TMPDIR", tmp.path());
    const std::string dir = tmp.path() + "/mokar";
    // Mode 0700 would be acceptable, so the owner set on the next line is the only thing that can
    // cause the refusal.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    MapEnv env;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(VtEnsureMokarDir(env));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a directory owned by this user"),
              std::string::npos);
    EXPECT_EQ(env.get("QUARN_MOKAR_DIR"), "<unset>");
}

// The real copier with a fixed tracker directory and errors recorded instead of ending the
// program.
class RecordingCopier : public CombinedFileCopier
{
public:
    RecordingCopier(const std::string& mokar, const std::string& dir, const std::string& base)
        : CombinedFileCopier(dir.c_str(), base.c_str()), m_mokar(mokar)
    {
    }
    // Points into the object's own copy of the path, so the result is valid as long as the copier
    // is.
    const char* mokarDirectory() override { return m_mokar.c_str(); }
    // Returns to the caller, so copyCombinedFile carries on after an error and the tests can look
    // at both its result and the recorded message.
    void reportError(const VtStr& message) override { errors.push_back(str(message)); }

    std::vector<std::string> errors;

private:
    std::string m_mokar;
};

class CopyCombinedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tracker directory lies beside the data directory, not within it. A path in the
        // tracker directory therefore cannot be shortened with QUARN_DATA_DIR, whereas one in the
        // project can.
        mokar = tmp.path() + "/mokar";
        data = tmp.path() + "/ws";
        project = data + "/proj";
        fs::create_directories(mokar);
        fs::create_directories(project);
        writeFile(mokar + "/body.pdd", "body data\n");
        writeFile(mokar + "/dotted.", "dot\n");
        writeFile(mokar + "/noext", "x\n");
        scoped.set("QUARN_DATA_DIR", data);
        scoped.set("MOKAR_COPY_TRACKER", mokar);
    }

    VtStr copy(RecordingCopier& copier, const std::string& name)
    {
        // Starts with old text so that a failure which left the result untouched would show up as
        // "stale" instead of null.
        VtStr result("stale");
        copyCombinedFile(result, copier, name.c_str(), "PROJECT_BODYDEF_FILE");
        return result;
    }

    TempDir tmp;
    // Declared after tmp and so destroyed before it: the variables are restored before the
    // directory object they refer to goes away.
    ScopedEnv scoped;
    std::string mokar;
    std::string data;
    std::string project;
};

TEST_F(CopyCombinedFileTest, FilesOutsideTheTrackerDirectoryKeepTheirName)
{
    RecordingCopier copier(mokar, project, "proj");
    // The variable is expanded only to decide whether the file lies in the tracker directory. For
    // a file outside it, the name comes back in the form it was given.
    EXPECT_EQ(str(copy(copier, "$QUARN_DATA_DIR/x.pdd")), "$QUARN_DATA_DIR/x.pdd");
    EXPECT_EQ(str(copy(copier, "/elsewhere/x.pdd")), "/elsewhere/x.pdd");
    EXPECT_TRUE(copier.errors.empty());
}

TEST_F(CopyCombinedFileTest, CopiesTrackerFilesNextToTheProjectAndAbbreviates)
{
    RecordingCopier copier(mokar, project, "proj");
    // The copy takes the project's base name and the source's extension, giving proj.pdd in the
    // project directory. The leading data directory is then replaced by its variable. A name that
    // ends in a dot has an empty extension but still counts as having one, so the copy is called
    // "proj.".
    EXPECT_EQ(str(copy(copier, "$MOKAR_COPY_TRACKER/body.pdd")), "$QUARN_DATA_DIR/proj/proj.pdd");
    EXPECT_EQ(test_support::fileText(project + "/proj.pdd"), "body data\n");
    EXPECT_EQ(str(copy(copier, mokar + "/dotted.")), "$QUARN_DATA_DIR/proj/proj.");
    EXPECT_EQ(test_support::fileText(project + "/proj."), "dot\n");
    EXPECT_TRUE(copier.errors.empty());

    // The result may be the string that holds the name.
    VtStr name((mokar + "/body.pdd").c_str());
    // Name and result are the same object here, so the function must be done reading the name
    // before it writes the result.
    copyCombinedFile(name, copier, name, "PROJECT_BODYDEF_FILE");
    EXPECT_EQ(str(name), "$QUARN_DATA_DIR/proj/proj.pdd");

    // Outside the data directory the copy's path stays absolute.
    const std::string outside = tmp.path() + "/out";
    fs::create_directories(outside);
    RecordingCopier toOutside(mokar, outside, "p");
    EXPECT_EQ(str(copy(toOutside, mokar + "/body.pdd")), outside + "/p.pdd");
}

TEST_F(CopyCombinedFileTest, CopyOntoItselfKeepsTheContent)
{
    // With the tracker directory as project directory and body as base name, source and target are
    // the same file. Opening the target for writing first would empty it before it was read.
    RecordingCopier copier(mokar, mokar, "body");
    EXPECT_EQ(str(copy(copier, mokar + "/body.pdd")), mokar + "/body.pdd");
    EXPECT_EQ(test_support::fileText(mokar + "/body.pdd"), "body data\n");
    EXPECT_TRUE(copier.errors.empty());
}

TEST_F(CopyCombinedFileTest, ReportsRelativeNamesMissingExtensionsAndFailedCopies)
{
    struct Case {
        std::string name;
        std::string projectDir;
        std::string error;
    };
    // An unset variable leaves the name without a leading slash, so it is reported as relative.
    // The last two cases separate the ends of the copy: in one the source cannot be opened, in the
    // other the target cannot be created because its directory does not exist.
    const std::vector<Case> cases = {
        {"model/x.pdd", project, "PROJECT_BODYDEF_FILE has a relative path."},
        {"$MOKAR_UNSET_VAR/x.pdd", project, "PROJECT_BODYDEF_FILE has a relative path."},
        {mokar + "/noext", project,
         "PROJECT_BODYDEF_FILE " + mokar + "/noext is missing an extension."},
        {mokar + "/missing.pdd", project,
         "Could not copy PROJECT_BODYDEF_FILE: Could not open " + mokar + "/missing.pdd\n\n"},
        {mokar + "/body.pdd", tmp.path() + "/nodir",
         "Could not copy PROJECT_BODYDEF_FILE: Could not create " + tmp.path() +
             "/nodir/proj.pdd\n\n"},
    };
    for (const Case& c : cases) {
        RecordingCopier copier(mokar, c.projectDir, "proj");
        EXPECT_EQ(str(copy(copier, c.name)), "<null>") << c.name;
        // Comparing the whole list also shows that each failure is reported once, with no
        // follow-up error from a later step.
        EXPECT_EQ(copier.errors, std::vector<std::string>{c.error});
    }
}

TEST_F(CopyCombinedFileTest, FailuresOfTheRealCopierEndThroughTerminate)
{
    test_support::fillTestSystemServices();
    const std::string missing = mokar + "/missing.pdd";
    // The real copier finds its directory through the environment. The child sets one variable and
    // unsets the other so that the two cannot disagree and end the program with a different
    // message. The pattern uses .* for the part of the path that changes with the temporary
    // directory.
    EXPECT_EXIT(
        {
            setenv("QUARN_MOKAR_DIR", mokar.c_str(), 1);
            unsetenv("VYR_MOKAR_DIR");
            VtStr result;
            copyCombinedFileTo(result, missing.c_str(), project.c_str(), "proj", "LABEL");
        },
        ::testing::ExitedWithCode(1),
        "Terminate: message=Could not copy LABEL: Could not open .*/mokar/missing\\.pdd");
}

}  // namespace
