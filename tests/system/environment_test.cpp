/*
 * Checks how the program finds its base, data, plugin and related directories from environment
 * variables, and how it reads and changes the environment itself. VtAppDirectories is first tested
 * as a plain object over a MapEnv, where the order of precedence can be seen without touching the
 * process. The process-wide functions are then run in child processes, since their record takes
 * its values at program start and their changes would reach other tests. The remaining tests use
 * ScopedEnv or test-only variables for wrappers that read the live environment.
 */
#include "system/environment.h"

#include "system/map_env.h"
#include "system/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {


// The rows spell out the precedence. For the base it is QUARN_DIR, then OM_DIR in suite mode, then
// VYR_DIR, then Documents/quarn under HOME. For the data directory it is QUARN_DATA_DIR, then
// VYR_DATA_DIR, then workspace/default/ under the base. A variable set to empty still counts as
// set, so an empty QUARN_DIR beats VYR_DIR and gives "/". Results end in exactly one slash,
// whether or not the value had one.
TEST(AppDirectoriesTest, ResolvesBaseAndDataDirectoriesFromTheEnvironment)
{
    struct Case {
        const char* name;
        MapEnv env;
        bool suite;
        const char* base;
        const char* data;
    };
    std::vector<Case> cases = {
        {"default under HOME", {{"HOME", "/home/u"}}, false, "/home/u/Documents/quarn/",
         "/home/u/Documents/quarn/workspace/default/"},
        {"HOME unset", {}, false, "/Documents/quarn/", "/Documents/quarn/workspace/default/"},
        {"empty QUARN_DIR wins", {{"QUARN_DIR", ""}, {"VYR_DIR", "/v"}}, false, "/",
         "/workspace/default/"},
        {"VYR_DIR", {{"VYR_DIR", "/v/"}, {"HOME", "/h"}}, false, "/v/", "/v/workspace/default/"},
        {"OM_DIR ignored outside suite mode", {{"OM_DIR", "/o"}, {"HOME", "/h"}}, false,
         "/h/Documents/quarn/", "/h/Documents/quarn/workspace/default/"},
        {"OM_DIR in suite mode", {{"OM_DIR", "/o"}, {"VYR_DIR", "/v"}}, true, "/o/",
         "/o/workspace/default/"},
        {"QUARN_DIR beats OM_DIR", {{"OM_DIR", "/o"}, {"QUARN_DIR", "/q"}}, true, "/q/",
         "/q/workspace/default/"},
        {"data override", {{"QUARN_DATA_DIR", "/d"}, {"HOME", "/h"}}, false,
         "/h/Documents/quarn/", "/d/"},
        {"data default", {{"VYR_DATA_DIR", "/v/"}}, false, "/Documents/quarn/", "/v/"},
        {"override beats default", {{"QUARN_DATA_DIR", "/q"}, {"VYR_DATA_DIR", "/v"}}, false,
         "/Documents/quarn/", "/q/"},
    };
    // Taken by non-const reference because the record gets a pointer to the row's environment and
    // may write the default workspace into it.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        VtAppDirectories record(&c.env);
        // Suite mode has to be on before the directories are asked for, or OM_DIR would not be
        // considered.
        if (c.suite) record.enableSuiteMode();
        EXPECT_EQ(str(record.baseDirectory()), c.base);
        EXPECT_EQ(str(record.dataDirectory()), c.data);
    }
}

TEST(AppDirectoriesTest, ExportsTheDefaultWorkspaceOnlyWhenNoDataDirectoryWasGiven)
{
    MapEnv env{{"HOME", "/home/u"}};
    VtAppDirectories record(&env);
    EXPECT_FALSE(record.hasDataDirectory());
    EXPECT_EQ(str(record.dataDirectory()), "/home/u/Documents/quarn/workspace/default/");
    // The exported values carry no trailing slash, unlike the directory the record itself returns.
    for (const char* name : {"VYR_DATA_DIR", "QUARN_DATA_DIR", "OM_DATA_DIR"})
        EXPECT_EQ(env.get(name), "/home/u/Documents/quarn/workspace/default") << name;

    MapEnv given{{"QUARN_DATA_DIR", "/d"}};
    VtAppDirectories withData(&given);
    // The record took "/d" when it was built, so this later change must not show. As a directory
    // was given, the other two variables also stay unset.
    given.setValue("QUARN_DATA_DIR", "/later");
    EXPECT_EQ(str(withData.dataDirectory()), "/d/");
    EXPECT_EQ(given.get("VYR_DATA_DIR"), "<unset>");
    EXPECT_EQ(given.get("OM_DATA_DIR"), "<unset>");
}

// There are two data slots, the override from QUARN_DATA_DIR and the default from VYR_DATA_DIR.
// The setter works on the active one, here the override: "/q" becomes "/n/", and clearing it
// uncovers "/v/" from the untouched default.
TEST(AppDirectoriesTest, SettersWorkOnTheActiveDataSlot)
{
    MapEnv env{{"QUARN_DATA_DIR", "/q"}, {"VYR_DATA_DIR", "/v"}};
    VtAppDirectories record(&env);
    record.setDataDirectory("/n");
    EXPECT_EQ(str(record.dataDirectory()), "/n/");
    // Clearing the override falls back to the default slot.
    record.clearDataDirectory();
    EXPECT_TRUE(record.hasDataDirectory());
    EXPECT_EQ(str(record.dataDirectory()), "/v/");

    record.setBaseDirectory("/b");
    EXPECT_EQ(str(record.baseDirectory()), "/b/");
    // An empty base is accepted and becomes the root directory, not the default under HOME.
    record.setBaseDirectory("");
    EXPECT_EQ(str(record.baseDirectory()), "/");
}

TEST(AppDirectoriesTest, PluginDirectoryKeepsTheStartValueElseDerivesFromTheBase)
{
    MapEnv given{{"QUARN_PLUGINS", "/p"}};
    VtAppDirectories withPlugins(&given);
    // A value found at the start is handed back as it was written, without an added slash. The
    // setter and a reset do add one, as "/x/" and "/late/" below show.
    EXPECT_EQ(str(withPlugins.pluginDirectory()), "/p");

    MapEnv env{{"QUARN_DIR", "/q"}};
    VtAppDirectories record(&env);
    EXPECT_EQ(str(record.pluginDirectory()), "/q/lib/plugins/");
    record.setPluginDirectory("/x");
    EXPECT_EQ(str(record.pluginDirectory()), "/x/");
    // A reset computes the default again, reading QUARN_PLUGINS at that time.
    env.setValue("QUARN_PLUGINS", "/late");
    record.resetPluginDirectory();
    EXPECT_EQ(str(record.pluginDirectory()), "/late/");
}

TEST(AppDirectoriesTest, VariableOrDefaultAndRecordTwins)
{
    MapEnv env{{"QUARN_DATA_DIR", "/d/"}, {"Q_CONFIG_DIR", "/c"}};
    VtAppDirectories record(&env);
    EXPECT_EQ(str(VtConfigDirectoryOf(record)), "/c/");
    // VtConfigDirectoryOf reads its variable at the time of the call, so removing it takes effect
    // on the same record. The fallback is a subdirectory of the data directory, "/d/" plus
    // "default/".
    env.unsetValue("Q_CONFIG_DIR");
    EXPECT_EQ(str(VtConfigDirectoryOf(record)), "/d/default/");
    EXPECT_EQ(str(record.envVariableOrDefault("Q_VOLUME_DIR", "volume")), "/d/volume/");
    EXPECT_EQ(str(VtCaptureDirectoryOf(record)), "/d/capture/");
    EXPECT_EQ(str(VtSubjectDirectoryOf(record)), "/d/subject/");
    EXPECT_EQ(str(VtScalingDirectory(record)), "/d/scaling/");
}

TEST(VirtualEnvTest, AnswersTheTwoDirectoriesAndIgnoresChanges)
{
    MapEnv env{{"QUARN_DIR", "/q/"}, {"OTHER", "o"}};
    VtAppDirectories record(&env);
    // The overlay answers QUARN_DIR and QUARN_DATA_DIR from the record and passes other names on
    // to the environment beneath. Its two answers drop the trailing slash: "/q/" is given as "/q".
    VirtualEnv overlay(&record);
    EXPECT_EQ(str(VtEnvValue("QUARN_DATA_DIR", overlay)), "/q/workspace/default");
    EXPECT_EQ(str(VtEnvValue("QUARN_DIR", overlay)), "/q");
    EXPECT_EQ(str(VtEnvValue("OTHER", overlay)), "o");
    EXPECT_EQ(str(VtEnvValue("MISSING", overlay)), "<null>");
    // Both changes are swallowed, so the environment beneath keeps its values, including the slash
    // in "/q/".
    overlay.setValue("OTHER", "changed");
    overlay.unsetValue("QUARN_DIR");
    EXPECT_EQ(env.get("OTHER"), "o");
    EXPECT_EQ(env.get("QUARN_DIR"), "/q/");
}

// The process-wide record reads the environment the program started with, so these checks
// run in a freshly started copy of the test program.
TEST(AppDirectoriesDeathTest, ProcessRecordTakesDataDirectoryAtStart)
{
    // The threadsafe style starts the program again, and the new process inherits the variables
    // set below. They must therefore be in place before EXPECT_EXIT; the setenv calls inside its
    // block come too late for the record and have to be ignored.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnv scoped;
    scoped.set("QUARN_DATA_DIR", "/d");
    scoped.unset("VYR_DATA_DIR");
    scoped.set("QUARN_PLUGINS", "/p");
    EXPECT_EXIT(
        {
            setenv("QUARN_DATA_DIR", "/later", 1);
            setenv("QUARN_PLUGINS", "/later", 1);
            std::fprintf(stderr, "data=%s plugins=%s var=%s", VtDataDirectory().c_str(),
                         VtPluginDirectory().c_str(), VtDataDirVariableName().c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "data=/d/ plugins=/p var=QUARN_DATA_DIR");
}

TEST(AppDirectoriesDeathTest, ProcessRecordExportsTheDefaultWorkspace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnv scoped;
    // Clears the variables that would outrank HOME, so that the result does not depend on the
    // machine running the test. OM_DATA_DIR is among them because it is one of the three exported
    // names.
    for (const char* name : {"QUARN_DATA_DIR", "VYR_DATA_DIR", "OM_DATA_DIR", "QUARN_DIR",
                             "VYR_DIR", "OM_DIR", "Q_CONFIG_DIR"})
        scoped.unset(name);
    // With HOME alone the workspace becomes the data directory, and the configuration directory
    // its subdirectory "default". That is why the expected config path ends in "default/default/".
    scoped.set("HOME", "/home/u");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "base=%s data=%s exported=%s,%s,%s config=%s tcllib=%s",
                         VtBaseDirectory().c_str(), VtDataDirectory().c_str(),
                         getenv("VYR_DATA_DIR"), getenv("QUARN_DATA_DIR"), getenv("OM_DATA_DIR"),
                         VtConfigDirectory().c_str(), VtTclLibDirectory().c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "base=/home/u/Documents/quarn/ data=/home/u/Documents/quarn/workspace/default/ "
        "exported=/home/u/Documents/quarn/workspace/default,/home/u/Documents/quarn/workspace/"
        "default,/home/u/Documents/quarn/workspace/default "
        "config=/home/u/Documents/quarn/workspace/default/default/ "
        "tcllib=/home/u/Documents/quarn/tcllib/");
}

// Sets both directories through the setters inside the child, so it does not rely on what the
// record took at program start. The child also keeps suite mode away from the other tests.
TEST(AppDirectoriesDeathTest, SubDirectoriesAndSuiteMode)
{
    ScopedEnv scoped;
    scoped.set("QUARN_DATA_DIR", "/d");
    scoped.set("QUARN_DIR", "/b");
    // The comparisons are gathered into the exit code, 0 when all hold and 1 otherwise. The first
    // group has to be evaluated before VtEnableSuiteMode, which changes the suite's name and the
    // variable names.
    EXPECT_EXIT(
        {
            VtSetDataDirectory("/w");
            VtSetBaseDirectory("/b");
            const bool ok = str(VtAnimDirectory()) == "/w/anim/" &&
                            str(VtWorkspaceStateDirectory()) == "/w/.workspace/" &&
                            str(VtMarkerDirectory()) == "/w/marker/" &&
                            str(VtSliderProjectDirectory()) == "/w/sliderproject/" &&
                            str(VtDirectoryHistoryFile()) == "/w/.workspace/dir_history" &&
                            str(VtBinDirectory()) == "/b/bin/" &&
                            str(VtSuiteName()) == "Undefined" &&
                            str(VtMaterialLibraryVariableName()) == "WF_MTL_LIB";
            VtEnableSuiteMode();
            const bool suite = VtIsSuiteMode() && str(VtSuiteName()) == "Ombrel" &&
                               str(VtDataDirVariableName()) == "OM_DATA_DIR" &&
                               str(VtBaseDirVariableName()) == "OM_DIR" &&
                               str(VtMaterialLibraryVariableName()) == "OM_MTL_LIB";
            std::exit(ok && suite ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EnvironmentTest, VariableNamesFollowTheLiveEnvironment)
{
    struct Case {
        const char* quarnData;
        const char* vyrData;
        const char* vyrDir;
        const char* dataName;
        const char* baseName;
    };
    // The VYR name is reported when just that variable is set; with both data variables set, or
    // neither, the QUARN name is. Data and base are decided separately, as the last row has a VYR
    // data directory but no VYR base.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "QUARN_DATA_DIR", "QUARN_DIR"},
        {nullptr, "/v", "/v", "VYR_DATA_DIR", "VYR_DIR"},
        {"/q", "/v", nullptr, "QUARN_DATA_DIR", "QUARN_DIR"},
    };
    for (const Case& c : cases) {
        ScopedEnv scoped;
        auto apply = [&](const char* name, const char* value) {
            // A null entry in the table means that the variable is removed, which is not the same
            // as setting it to empty.
            value ? scoped.set(name, value) : scoped.unset(name);
        };
        apply("QUARN_DATA_DIR", c.quarnData);
        apply("VYR_DATA_DIR", c.vyrData);
        apply("VYR_DIR", c.vyrDir);
        EXPECT_EQ(str(VtDataDirVariableName()), c.dataName);
        EXPECT_EQ(str(VtBaseDirVariableName()), c.baseName);
    }
}

TEST(EnvironmentTest, ReadsSetsAndRemovesProcessVariables)
{
    ScopedEnv scoped;
    scoped.unset("MOKAR_ENV_TEST");
    // An unset variable gives a null pointer or a null string, and the empty value set further
    // down still counts as set.
    EXPECT_FALSE(VtEnvIsSet("MOKAR_ENV_TEST"));
    EXPECT_EQ(VtGetEnv("MOKAR_ENV_TEST"), nullptr);
    EXPECT_EQ(str(VtEnvVar("MOKAR_ENV_TEST")), "<null>");

    EXPECT_EQ(VtSetEnv("MOKAR_ENV_TEST", ""), 0);
    EXPECT_TRUE(VtEnvIsSet("MOKAR_ENV_TEST"));
    EXPECT_EQ(VtSetEnv("MOKAR_ENV_TEST", "v"), 0);
    // The caller owns the returned text and releases it with free. Because it is a copy, later
    // changes to the environment cannot alter it.
    char* copy = VtGetEnv("MOKAR_ENV_TEST");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "v");
    EXPECT_NE(copy, getenv("MOKAR_ENV_TEST"));  // a copy, not the environment's text
    std::free(copy);
    EXPECT_EQ(str(VtRequiredEnvVar("MOKAR_ENV_TEST")), "v");
    VtSystemEnv env;
    EXPECT_EQ(str(VtEnvRequiredValueStr("MOKAR_ENV_TEST", env)), "v");
    EXPECT_EQ(VtUnsetEnv("MOKAR_ENV_TEST"), 0);
    EXPECT_FALSE(VtEnvIsSet("MOKAR_ENV_TEST"));
}

TEST(EnvironmentDeathTest, RequiredVariablesEndTheProgramWhenUnset)
{
    // Done in the parent, because the children inherit its environment.
    unsetenv("MOKAR_ENV_MISSING");
    VtSystemEnv env;
    const char* expected = "Environment variable 'MOKAR_ENV_MISSING' not defined\\.";
    // These calls do not return when the variable is missing, so each needs a child process of its
    // own. The escaped dot in the pattern stands for a literal full stop.
    EXPECT_EXIT(VtGetRequiredEnv("MOKAR_ENV_MISSING"), ::testing::ExitedWithCode(1), expected);
    EXPECT_EXIT(VtRequiredEnvVar("MOKAR_ENV_MISSING"), ::testing::ExitedWithCode(1), expected);
    EXPECT_EXIT(VtEnvRequiredValue("MOKAR_ENV_MISSING", env), ::testing::ExitedWithCode(1),
                expected);
}

TEST(EnvironmentTest, HomeAndTemporaryDirectories)
{
    struct Case {
        const char* home;
        const char* expected;
    };
    // An empty HOME gives the root directory, the same as the unset one checked after the loop.
    for (const Case& c : {Case{"/h", "/h/"}, Case{"/h/", "/h/"}, Case{"", "/"}}) {
        MapEnv env{{"HOME", c.home}};
        EXPECT_EQ(str(VtHomeDirectory(env)), c.expected) << c.home;
    }
    MapEnv noHome{};
    EXPECT_EQ(str(VtHomeDirectory(noHome)), "/");

    // The temporary directory follows the opposite slash rule from the home directory: a trailing
    // one is removed, "/scratch/" becoming "/scratch". An empty TMPDIR is treated like an unset
    // one and falls back to "/var/tmp".
    ScopedEnv scoped;
    scoped.unset("TMPDIR");
    EXPECT_EQ(str(VtTempDirectory()), "/var/tmp");
    scoped.set("TMPDIR", "/scratch/");
    EXPECT_EQ(str(VtTempDirectory()), "/scratch");
    scoped.set("TMPDIR", "");
    EXPECT_EQ(str(VtTempDirectory()), "/var/tmp");
}

TEST(EnvironmentTest, ScriptDirectoryNextToTheProgram)
{
    // The program's name and its bin directory are both taken off, leaving "/opt/q", and
    // "/lib/tcl" is added.
    EXPECT_EQ(str(VtTclDirectoryFromExecutable("/opt/q/bin/mokar")), "/opt/q/lib/tcl");
    // Without a path the call reports the problem on stderr and returns, so capturing the output
    // is enough and no child process is needed.
    testing::internal::CaptureStderr();
    VtTclDirectoryFromExecutable(VtStr());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not get path of executable\n");
}

TEST(EnvironmentTest, ProcessFacts)
{
    EXPECT_EQ(VtBuildBits(), 64);
    EXPECT_GE(VtProcessorCount(), 1);
    // The text belongs to the caller, as with VtGetEnv, and is freed below.
    char* text = VtStrError(ENOENT);
    EXPECT_STREQ(text, std::strerror(ENOENT));
    std::free(text);

    // Whole seconds and the remaining ticks both count.
    const long perSecond = VtClockTicksPerSecond();
    // Has to be fatal: the tick arithmetic and the time limits below mean nothing without a
    // positive rate.
    ASSERT_GT(perSecond, 0);
    const auto start = std::chrono::steady_clock::now();
    // Asks for one and a fifth seconds; at 100 ticks per second that is 100 + 20 = 120 ticks.
    // Sleeping just the whole seconds would last about 1.0 and just the remainder about 0.2, both
    // under the lower limit.
    VtSleepTicks(perSecond + perSecond / 5);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lower limit leaves a hundredth of a second for rounding, and the upper one allows for a
    // busy machine that wakes the thread late.
    EXPECT_GE(elapsed, 1.19);
    EXPECT_LT(elapsed, 3.0);
}

}  // namespace
