#pragma once

#include "toolkit/str.h"

// Environment access, the application's directories and small process facts.
//
// Directory texts handed out end in '/'; sub-directories are formed by appending the name
// and a '/'. Values are handed out as VtStr copies, never as pointers into the process
// environment. The directory record and every export into the process environment belong
// to the main thread and are meant to run before worker threads exist.

// Reading, setting and removing environment variables.
class VtAbstractEnv
{
public:
    // A newly malloc'd copy of the value (the caller frees it), or null when unset.
    virtual char* getValue(const char* name) = 0;
    // Sets or replaces the variable.
    virtual void setValue(const char* name, const char* value) = 0;
    // Removes the variable.
    virtual void unsetValue(const char* name) = 0;

protected:
    ~VtAbstractEnv() = default;
};

// The real process environment; stateless, built on the stack wherever one is needed.
class VtSystemEnv : public VtAbstractEnv
{
public:
    char* getValue(const char* name) override;
    void setValue(const char* name, const char* value) override;
    void unsetValue(const char* name) override;
};

class VtAppDirectories;

// Overlay that answers QUARN_DATA_DIR and QUARN_DIR from a directory record (without the
// trailing '/', resolving them when needed) and every other name from the record's own
// environment. Setting and removing do nothing.
class VirtualEnv : public VtAbstractEnv
{
public:
    explicit VirtualEnv(VtAppDirectories* directories) : m_directories(directories) {}
    char* getValue(const char* name) override;
    void setValue(const char* name, const char* value) override;
    void unsetValue(const char* name) override;

private:
    VtAppDirectories* m_directories;
};

// --- Environment access (the live process environment unless an environment is passed) ---

// Malloc'd copy of the value (the caller frees it), or null when unset.
char* VtGetEnv(const char* name);
// As VtGetEnv; an unset variable prints "Environment variable '<name>' not defined." and
// exits with status 1.
char* VtGetRequiredEnv(const char* name);
// True when the variable is set (an empty value counts as set).
bool VtEnvIsSet(const char* name);
// Sets the variable, replacing a value; the result of setenv.
int VtSetEnv(const char* name, const char* value);
// Removes the variable; the result of unsetenv.
int VtUnsetEnv(const char* name);
// The value from env, or a null string when unset.
VtStr VtEnvValue(const char* name, VtAbstractEnv& env);
// Malloc'd value from env; an unset variable prints the "not defined" line and exits 1.
char* VtEnvRequiredValue(const char* name, VtAbstractEnv& env);
VtStr VtEnvRequiredValueStr(const char* name, VtAbstractEnv& env);
// VtEnvValue / VtEnvRequiredValueStr over the process environment.
VtStr VtEnvVar(const char* name);
VtStr VtRequiredEnvVar(const char* name);
// HOME with a trailing '/'; "/" when HOME is unset. Without an argument the environment of
// the process-wide directory record is read.
VtStr VtHomeDirectory(VtAbstractEnv& env);
VtStr VtHomeDirectory();

// --- Application directories ---

// Base (installation), data (workspace) and plug-in directories with their caches. The
// process-wide record takes QUARN_DATA_DIR, VYR_DATA_DIR and QUARN_PLUGINS as they were
// when the program started; later changes of these variables do not reach it.
class VtAppDirectories
{
public:
    // A record over env (the process environment when null) whose start values are read
    // from env now. The environment must outlive the record.
    explicit VtAppDirectories(VtAbstractEnv* env = nullptr);
    VtAppDirectories(const VtAppDirectories&) = delete;
    VtAppDirectories& operator=(const VtAppDirectories&) = delete;

    // The process-wide record, built once on first use.
    static VtAppDirectories& instance();

    // QUARN_DIR, then OM_DIR (suite mode), then VYR_DIR, else $HOME/Documents/quarn; no
    // '/' is added.
    VtStr findBaseDirectory();
    // The base directory, resolved on first use and kept, ending in '/'.
    VtStr baseDirectory();
    // The base directory if it can be resolved, without the fatal check; null otherwise.
    VtStr resolveBaseDirectory();
    void setBaseDirectory(const VtStr& directory);
    // The data directory, ending in '/'. Without one, the workspace under the base
    // directory is used and exported as VYR_DATA_DIR, QUARN_DATA_DIR and OM_DATA_DIR.
    VtStr dataDirectory();
    void setDataDirectory(const VtStr& directory);
    void clearDataDirectory();
    bool hasDataDirectory() const;
    // The variable's value, or the data directory followed by the name; ends in '/'.
    VtStr envVariableOrDefault(const char* variable, const char* name);
    // The plug-in directory: QUARN_PLUGINS as it was at start, else the default (computed
    // once, ending in '/').
    VtStr pluginDirectory();
    void setPluginDirectory(const VtStr& directory);
    void resetPluginDirectory();

    bool suiteMode() const { return m_suiteMode; }
    void enableSuiteMode() { m_suiteMode = true; }
    VtAbstractEnv& environment() { return *m_env; }

private:
    VtAppDirectories(VtAbstractEnv* env, const VtStr& dataOverride, const VtStr& dataDefault,
                     const VtStr& plugins);
    VtStr& activeDataSlot();
    const VtStr& activeDataSlot() const;

    VtStr m_dataOverride;
    VtStr m_dataDefault;
    VtStr m_workspace;
    VtStr m_baseDirectory;
    VtStr m_pluginDirectory;
    VtAbstractEnv* m_env;
    bool m_suiteMode = false;
    VtStr m_defaultBase;
};

// Process-wide record shortcuts.
VtStr VtBaseDirectory();
void VtSetBaseDirectory(const VtStr& directory);
void VtSetBaseDirectory(const char* directory);
// True when OM_DIR (suite mode only), QUARN_DIR or VYR_DIR is set.
bool VtBaseVariableIsSet();
// True when the base directory resolves, else VtBaseVariableIsSet.
bool VtBaseDirectoryKnown();
// The base directory's text (owned by the record); with no base variable set and no base
// directory, prints "Environment variable 'QUARN_DIR' not defined." and exits with status 1.
const char* VtBaseDirectoryText();
bool VtHasBaseDirectory();
VtStr VtDataDirectory();
void VtSetDataDirectory(const VtStr& directory);
void VtClearDataDirectory();
bool VtHasDataDirectory();
VtStr VtPluginDirectory();
// QUARN_PLUGINS from env, else the base directory joined with "lib" and "plugins".
VtStr VtDefaultPluginDirectory(VtAbstractEnv& env);
void VtSetPluginDirectory(const VtStr& directory);
void VtResetPluginDirectory();
bool VtIsSuiteMode();
// Switches suite mode on (never off) and sets the suite name "Ombrel".
void VtEnableSuiteMode();
void VtSetSuiteName(const VtStr& name);
// "Undefined" until set.
VtStr VtSuiteName();
// <base>/lib/tcl/ when that is a directory, else the script directory next to the program.
VtStr VtTclDirectory();
// <parent of the program's directory>/lib/tcl (no trailing '/'); a null path prints
// "Could not get path of executable" and uses ".".
VtStr VtTclDirectoryFromExecutable(const VtStr& programPath);
// <base>/tcllib/; null when no base directory resolves.
VtStr VtTclLibDirectory();

// Sub-directories of the data directory, each ending in '/'.
VtStr VtAnimDirectory();
VtStr VtWorkspaceStateDirectory();
VtStr VtCaptureDirectory();
VtStr VtCaptureDirectoryOf(VtAppDirectories& directories);
VtStr VtProbspecDirectory();
VtStr VtSubjectDirectory();
VtStr VtSubjectDirectoryOf(VtAppDirectories& directories);
VtStr VtCalibDirectory();
VtStr VtModelDirectory();
VtStr VtDofDirectory();
VtStr VtScalingDirectory(VtAppDirectories& directories);
VtStr VtDefaultScalingDirectory();
VtStr VtHtrDirectory();
VtStr VtBvhDirectory();
VtStr VtMotionDirectory();
VtStr VtViewpointDirectory();
VtStr VtFlipbookDirectory();
VtStr VtAudioDirectory();
VtStr VtCameraDirectory();
VtStr VtThresholdsDirectory();
VtStr VtMasksDirectory();
VtStr VtCharmapDirectory();
VtStr VtSliderProjectDirectory();
VtStr VtCspDirectory();
VtStr VtFfdDirectory();
VtStr VtCdfDirectory();
VtStr VtMarkerDirectory();

// <base>/bin/
VtStr VtBinDirectory();
// <data>/.workspace/dir_history (a file)
VtStr VtDirectoryHistoryFile();
// Q_CONFIG_DIR, else <data>/default/; ends in '/'.
VtStr VtConfigDirectory();
VtStr VtConfigDirectoryOf(VtAppDirectories& directories);
// Q_VOLUME_DIR, else <data>/volume/; ends in '/'.
VtStr VtVolumeDirectory();

// --- Variable names ---

// "OM_DIR" in suite mode, else "VYR_DIR" when that is set, else "QUARN_DIR".
VtStr VtBaseDirVariableName();
// "OM_DATA_DIR" in suite mode, else "QUARN_DATA_DIR" when that is set or VYR_DATA_DIR is
// not, else "VYR_DATA_DIR". File names written into data files are abbreviated with it.
VtStr VtDataDirVariableName();
// "OM_MTL_LIB" in suite mode, else "WF_MTL_LIB".
VtStr VtMaterialLibraryVariableName();

// --- Process facts ---

// TMPDIR when it is set and not empty (trailing '/' removed), else "/var/tmp".
VtStr VtTempDirectory();
// sysconf(_SC_CLK_TCK).
long VtClockTicksPerSecond();
// Sleeps n clock ticks with one nanosleep; an interrupted sleep is not resumed.
void VtSleepTicks(long ticks);
// Number of configured processors.
int VtProcessorCount();
// Malloc'd copy of the text of an errno value (the caller frees it).
char* VtStrError(int error);
// 64: the word size of the build.
int VtBuildBits();
