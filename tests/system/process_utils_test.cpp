/*
 * Tests finding and launching programs, running commands in a terminal, locating Tcl scripts, and
 * reading user and host names. Launch tests put small recorder scripts on a temporary PATH and
 * compare the arguments those scripts write down, so real processes are started but no real
 * terminal is needed. Most script finder tests replace the environment, program location and file
 * system with fixed objects; one goes through the real ones. The base directory and
 * VtDefaultStatus are shared by the whole process, so the fixture sets them up before each of its
 * tests.
 */
#include "system/process_utils.h"

#include "system/file_utils.h"
#include "system/test_support.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_support::TempDir;

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary stream is destroyed at the end of this statement, so the text is on file and
    // the descriptor closed before the mode changes. Using chmod also gives the exact mode,
    // whatever the umask.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// A script that records its arguments, one per line, in <dir>/<name>.args (written under a
// temporary name and moved into place, so a reader never sees half of it).
void writeRecorder(const std::string& dir, const std::string& name) {
    const std::string out = dir + "/" + name + ".args";
    // $0 is written first, so the program's own path heads the record. mv is called by its full
    // path because the tests point PATH at directories that do not contain it. The output path
    // sits in single quotes, so it must not contain one itself.
    writeFile(dir + "/" + name,
              "#!/bin/sh\n"
              "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".tmp'\n"
              "exec /bin/mv '" + out + ".tmp' '" + out + "'\n",
              0755);
}

// The lines a recorder wrote; empty when it did not run within a few seconds.
std::vector<std::string> recordedArgs(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name + ".args";
    // The launched program runs on its own, so its record is polled for: 500 rounds of 10 ms,
    // about 5 seconds. The final name appears only through the move, so existence means the record
    // is complete.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh base directory (with a bin directory) and a fresh directory for PATH per test.
class ProcessUtilsTest : public testing::Test
{
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without its directories.
        ASSERT_TRUE(m_baseDir.ok() && m_pathDir.ok());
        m_base = m_baseDir.path();
        m_path = m_pathDir.path();
        fs::create_directory(m_base + "/bin");
        VtSetBaseDirectory(VtStr(m_base.c_str()));
        // Messages left by an earlier test would otherwise be taken for this one's by
        // hasMessages() and first().
        VtDefaultStatus.clear();
    }
    void TearDown() override {
        VtDefaultStatus.clear();
    }

    TempDir m_baseDir, m_pathDir;
    std::string m_base, m_path;
};

TEST_F(ProcessUtilsTest, ApplicationInBinDirectoryIsFoundWithoutReadingPath) {
    // Not executable, yet it must win over the executable copy on PATH: the bin directory comes
    // first and existence is enough.
    writeFile(m_base + "/bin/tool", "", 0644);
    writeFile(m_path + "/tool", "", 0755);
    const ScopedEnv noPath("PATH", nullptr);  // reading PATH would end the process
    EXPECT_EQ(str(VtFindApplicationDirectory("tool")), m_base + "/bin/");
    EXPECT_EQ(str(VtFindApplication("tool")), m_base + "/bin/tool");
    EXPECT_EQ(strings(VtApplicationDirectories()),
              (std::vector<std::string>{m_base + "/bin/", str(VtFileDirName(VtExecutablePath()))}));
}

TEST_F(ProcessUtilsTest, ApplicationIsSearchedAlongPathInOrder) {
    const std::string second = m_path + "/second";
    fs::create_directory(second);
    writeFile(second + "/tool", "", 0644);  // existence is enough
    // The doubled colon makes an empty PATH element. It is skipped, as the list of searched
    // directories below shows.
    const ScopedEnv path("PATH", (m_path + "::" + second).c_str());
    // A directory from PATH comes back as written there, without the trailing slash that the base
    // bin directory carries.
    EXPECT_EQ(str(VtFindApplicationDirectory("tool")), second);
    // A copy in the earlier directory must change the answer at once, so the previous result may
    // not be remembered.
    writeFile(m_path + "/tool", "", 0644);
    EXPECT_EQ(str(VtFindApplication("tool")), m_path + "/tool");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(VtFindApplicationDirectory("absent").isNull());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Couldn't find application absent\n"
              "  looked in " + m_base + "/bin/\n"
              "  looked in " + str(VtFileDirName(VtExecutablePath())) + "\n"
              "  looked in " + m_path + "\n"
              "  looked in " + second + "\n");
}

TEST_F(ProcessUtilsTest, LaunchPassesTokensAsArgumentsWithoutShell) {
    writeRecorder(m_path, "recorder");
    const ScopedEnv path("PATH", m_path.c_str());
    const std::string marker = m_path + "/shell-ran";
    // Spaces, tabs and the newline separate tokens, and a run of them yields no empty argument.
    // The command substitution is therefore split at its space into "$(touch" and the marker path
    // followed by ");x", both passed on literally.
    VtLaunchApplication(("recorder one\ttwo  $(touch " + marker + ");x\n").c_str());
    EXPECT_EQ(recordedArgs(m_path, "recorder"),
              (std::vector<std::string>{m_path + "/recorder", "one", "two", "$(touch",
                                        marker + ");x"}));
    // Checked after the recorder has finished; a shell would have created the marker while
    // expanding the command line.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessUtilsTest, LaunchReportsMissingAndUnstartableApplications) {
    writeFile(m_path + "/plain", "not a program", 0644);
    const ScopedEnv path("PATH", m_path.c_str());
    testing::internal::CaptureStderr();
    VtLaunchApplication("plain arg");
    // The file is found, since existence is enough, but cannot be started with mode 0644. The
    // message quotes the whole command line and must be written before the launch call returns.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't execute plain arg\n");

    testing::internal::CaptureStderr();
    VtLaunchApplication("absent arg");
    const std::string output = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the searched directories follow in the output.
    EXPECT_EQ(output.rfind("Couldn't find application absent\n", 0), 0u) << output;
    EXPECT_EQ(output.find("Couldn't execute"), std::string::npos);
}

TEST_F(ProcessUtilsTest, RunInTerminalBuildsTheTerminalArguments) {
    // The script expected for "ls -l". It stays a single argument to sh -c, and the final read
    // keeps the shell waiting after the command ends.
    const std::string script = "ls -l;echo \"Command COMPLETE\";read dummy_read_var";
    struct Case {
        std::vector<std::string> terminals;  // fake programs put on PATH
        const char* title;
        const char* name;
        std::vector<std::string> args;  // as recorded, the program's path first
    };
    // With both terminals present konsole is chosen. A null title or name drops the option
    // together with its value, and a title full of quotes must arrive as one unchanged argument.
    const std::vector<Case> cases = {
        {{"konsole", "rxvt"}, "T", "N",
         {"konsole", "--title", "T", "--name", "N", "-e", "sh", "-c", script}},
        {{"konsole"}, nullptr, nullptr, {"konsole", "-e", "sh", "-c", script}},
        {{"rxvt"}, "T", "N", {"rxvt", "-title", "T", "-n", "N", "-e", "sh", "-c", script}},
        {{"rxvt"}, nullptr, "N", {"rxvt", "-n", "N", "-e", "sh", "-c", script}},
        {{"konsole"}, "a\" ; touch x '", nullptr,
         {"konsole", "--title", "a\" ; touch x '", "-e", "sh", "-c", script}},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so that neither a terminal nor a record from the previous
        // case can be picked up.
        const TempDir temp;
        ASSERT_TRUE(temp.ok());
        const std::string& dir = temp.path();
        for (const std::string& terminal : c.terminals) writeRecorder(dir, terminal);
        const ScopedEnv path("PATH", dir.c_str());
        VtRunInTerminal("ls -l", c.title, c.name);
        EXPECT_FALSE(VtDefaultStatus.hasMessages());
        std::vector<std::string> args = recordedArgs(dir, c.args[0]);
        std::vector<std::string> expected = c.args;
        // Recorders report $0, which is the full path, while the table holds only the bare program
        // name.
        expected[0] = dir + "/" + expected[0];
        EXPECT_EQ(args, expected) << expected[0];
    }
}

TEST_F(ProcessUtilsTest, RunInTerminalReportsFailuresOnTheDefaultStatus) {
    // The directory is still empty, so the first attempt finds no terminal at all.
    const ScopedEnv path("PATH", m_path.c_str());
    VtRunInTerminal("ls");
    ASSERT_TRUE(VtDefaultStatus.hasMessages());
    EXPECT_TRUE(VtDefaultStatus.first()->isError());
    EXPECT_EQ(str(VtDefaultStatus.first()->text()),
              "Unable to execute terminal program.  Supported terminals are konsole and rxvt.");
    // Without this, first() would still return the error from the attempt above.
    VtDefaultStatus.clear();

    // Executable by its mode, but its interpreter does not exist.
    writeFile(m_path + "/konsole", "#!/nonexistent/interpreter\n", 0755);
    VtRunInTerminal("ls");
    ASSERT_TRUE(VtDefaultStatus.hasMessages());
    EXPECT_EQ(str(VtDefaultStatus.first()->text()), "Unable to execute command \"ls\".");
}

// Environment of a test directory record: fixed variables, changes ignored.
class FixedEnv : public VtAbstractEnv
{
public:
    using Values = std::map<std::string, std::string>;
    explicit FixedEnv(Values values) : m_values(std::move(values)) {}
    char* getValue(const char* name) override {
        const auto it = m_values.find(name);
        // The caller receives a malloc allocated copy, or null for a name that is not in the map.
        return it == m_values.end() ? nullptr : strdup(it->second.c_str());
    }
    void setValue(const char*, const char*) override {}
    void unsetValue(const char*) override {}

private:
    std::map<std::string, std::string> m_values;
};

// Pins the program location, so that the directory derived from it does not depend on where the
// test binary lies.
class FixedExecutable : public VtTclScriptFinder::ExecutableFinder
{
public:
    VtStr executablePath() override { return "/opt/q/bin/prog"; }
};

// Stands in for the file system. Paths are compared as exact strings, so a doubled slash in a
// candidate would count as a different path.
class AcceptSet : public VtTclScriptFinder::ExistenceChecker
{
public:
    explicit AcceptSet(std::vector<std::string> paths) : m_paths(std::move(paths)) {}
    bool exists(const VtStr& path) override {
        for (const std::string& p : m_paths)
            if (p == path.c_str()) return true;
        return false;
    }

private:
    std::vector<std::string> m_paths;
};

TEST(TclScriptFinderTest, DefaultSearchPathUsesRecordDirectoriesAndProgramLocation) {
    FixedEnv env(FixedEnv::Values{{"QUARN_DATA_DIR", "/d/"}, {"QUARN_DIR", "/b"}});
    VtAppDirectories directories(&env);
    FixedExecutable executable;
    const VtTclScriptFinder finder(&directories, &executable, "scripts");
    // The order is data directory, base directory, program location. "/d/" gives "/d/tcl" without
    // a doubled slash, and "/opt/q/bin/prog" loses its last two parts before "lib/tcl" is added.
    EXPECT_EQ(strings(finder.searchPath()),
              (std::vector<std::string>{"/d/tcl", "/b/lib/tcl", "/opt/q/lib/tcl"}));
    // A variable that is not set stays in the text as written instead of becoming empty.
    EXPECT_EQ(str(finder.expandPath("$QUARN_DIR/x/$UNSET_NAME")), "/b/x/$UNSET_NAME");
    EXPECT_TRUE(finder.environmentValue("QUARN_TCL").isNull());
}

TEST(TclScriptFinderTest, QuarnTclReplacesTheDefaults) {
    FixedEnv env(FixedEnv::Values{{"QUARN_DIR", "/b/"}, {"QUARN_TCL", "/s1::$QUARN_DIR/t"}});
    VtAppDirectories directories(&env);
    FixedExecutable executable;
    const VtTclScriptFinder finder(&directories, &executable, "scripts");
    // The empty element is dropped, and "$QUARN_DIR/t" with "/b/" becomes "/b/t". No default
    // directory is appended.
    EXPECT_EQ(strings(finder.searchPath()), (std::vector<std::string>{"/s1", "/b/t"}));
}

TEST(TclScriptFinderTest, CandidatesAndFindFollowTheSearchOrder) {
    FixedEnv env(FixedEnv::Values{{"QUARN_TCL", "/a:/b"}});
    VtAppDirectories directories(&env);
    FixedExecutable executable;
    VtTclScriptFinder finder(&directories, &executable, "scripts");
    // Within each search directory the "scripts" subdirectory comes before the directory itself,
    // and both come before the next search directory.
    EXPECT_EQ(strings(finder.candidates("x.tcl")),
              (std::vector<std::string>{"/a/scripts/x.tcl", "/a/x.tcl", "/b/scripts/x.tcl",
                                        "/b/x.tcl"}));
    finder.setAlsoUpperCase(true);
    EXPECT_EQ(strings(finder.candidateDirectories()),
              (std::vector<std::string>{"/a/scripts", "/a/SCRIPTS", "/a", "/b/scripts",
                                        "/b/SCRIPTS", "/b"}));

    // Listed against the search order on purpose: the result must follow the finder's candidates,
    // not the order of this set.
    AcceptSet both({"/b/x.tcl", "/b/scripts/x.tcl"});
    EXPECT_EQ(str(finder.find("x.tcl", both)), "/b/scripts/x.tcl");
    AcceptSet none({});
    EXPECT_TRUE(finder.find("x.tcl", none).isNull());
}

TEST(TclScriptFinderTest, FindTclScriptLooksAtTheFileSystem) {
    const TempDir temp;
    ASSERT_TRUE(temp.ok());
    const std::string& dir = temp.path();
    fs::create_directories(dir + "/SCRIPTS");
    writeFile(dir + "/SCRIPTS/x.tcl", "", 0644);
    writeFile(dir + "/x.tcl", "", 0644);
    const ScopedEnv tcl("QUARN_TCL", dir.c_str());
    // Only the upper case subdirectory exists, so without that option the search falls through to
    // the directory itself. This relies on a case sensitive file system.
    EXPECT_EQ(str(VtFindTclScript("x.tcl", "scripts", false)), dir + "/x.tcl");
    EXPECT_EQ(str(VtFindTclScript("x.tcl", "scripts", true)), dir + "/SCRIPTS/x.tcl");
    EXPECT_TRUE(VtFindTclScript("y.tcl", "scripts", true).isNull());
}

TEST(IdentityTest, UserAndHostNamesComeFromTheSystem) {
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    // The initial text shows that the output is really overwritten.
    VtStr login = "untouched", fullName;
    ASSERT_TRUE(VtUserName(&login, &fullName));
    EXPECT_EQ(str(login), entry->pw_name);
    // The full name is the whole pw_gecos field, including any commas and further entries.
    EXPECT_EQ(str(fullName), entry->pw_gecos);
    EXPECT_TRUE(VtUserName());

    char host[256] = {};
    // One byte less than the zeroed buffer, so the name stays terminated even if it is cut off.
    gethostname(host, sizeof host - 1);
    // At most 79 characters are expected: a longer host name is cut there, a shorter one is
    // compared whole.
    EXPECT_EQ(str(VtHostName()), std::string(host).substr(0, 79));
}

}  // namespace
