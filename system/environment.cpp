/*
 * Resolves the application's base, data and plug-in directories from environment variables with
 * built-in defaults, and wraps access to the environment itself. A VtAppDirectories record reads
 * its variables through a VtAbstractEnv and keeps what it resolved; free functions such as
 * VtDataDirectory forward to the process-wide record. That record takes its data and plug-in
 * variables during static initialisation but reads the base variables at the first base lookup, so
 * suite mode has to be switched on before that lookup for OM_DIR to count. A data directory lookup
 * can also write: with no directory known it picks the workspace and exports it to the
 * environment.
 */
#include "system/environment.h"

#include "system/file_utils.h"
#include "toolkit/array.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// QUARN_DATA_DIR, VYR_DATA_DIR and QUARN_PLUGINS as a record sees them when it is made.
struct StartValues {
    // A null member means the variable was unset; the record later takes null as "not resolved
    // yet".
    VtStr dataOverride;
    VtStr dataDefault;
    VtStr plugins;
};

// The process's environment, seen through one record.
VtSystemEnv g_systemEnv;

// Variables that must be set end the program; this mirrors what the callers of these
// lookups expect from a missing installation setting.
[[noreturn]] void exitUndefined(const char* name)
{
    std::fprintf(stderr, "Environment variable '%s' not defined.\n", name);
    // Control does not come back from here, so callers use their value after the check without a
    // second test for null.
    std::exit(1);
}

// Uses malloc because the callers release environment values with free; a null text gives null,
// which keeps "unset" distinct from an empty value.
char* copyText(const char* text)
{
    if (!text) return nullptr;
    // One byte more than the length for the terminating zero that strcpy writes.
    const size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(bytes));
    if (!copy) VtReportAllocationFailure(static_cast<int>(bytes), bytes);
    std::strcpy(copy, text);
    return copy;
}

char* copyText(const VtStr& text)
{
    return copyText(text.c_str());
}

bool endsWithSlash(const VtStr& text)
{
    // The length test comes first so that an empty text never reads the character at index -1.
    const int n = text.length();
    return n > 0 && text.c_str()[n - 1] == '/';
}

// Appends '/' unless the text already ends in one; an empty text becomes "/", a null text
// stays null.
VtStr withSlash(const VtStr& text)
{
    if (text.isNull() || endsWithSlash(text)) return text;
    return text + "/";
}

// The text without one trailing '/'.
VtStr withoutSlash(const VtStr& text)
{
    // Just one '/' goes: "/data/" gives "/data", while "/data//" gives "/data/".
    return endsWithSlash(text) ? VtStrDropLast(text, 1) : text;
}

// Puts no separator between the two parts, so the directory must already end in '/': "/d/" and
// "anim" give "/d/anim/".
VtStr subDirectory(const VtStr& directory, const char* name)
{
    return directory + name + "/";
}

StartValues captureStartValues(VtAbstractEnv& env)
{
    StartValues values;
    values.dataOverride = VtEnvValue("QUARN_DATA_DIR", env);
    values.dataDefault = VtEnvValue("VYR_DATA_DIR", env);
    values.plugins = VtEnvValue("QUARN_PLUGINS", env);
    return values;
}

// Start-up values of the process-wide record, taken no later than static initialisation.
const StartValues& processStartValues()
{
    // A function-local static is built on the first call, so code that runs during another file's
    // static initialisation still finds the values ready.
    static const StartValues values = captureStartValues(g_systemEnv);
    return values;
}

// Exists for its initialiser alone, which forces the capture during static initialisation. Without
// it the values would be read at the first call of instance(), after the program may already have
// changed the variables.
[[maybe_unused]] const bool g_startValuesTaken = (processStartValues(), true);

// The suite name of the process, set once by its start-up.
VtStr& suiteNameSlot()
{
    // Local to the function so that it is constructed before any use, even one made during static
    // initialisation.
    static VtStr name("Undefined");
    return name;
}

// Asks the record's environment and not its cached base directory, so a directory given through
// setBaseDirectory does not count here.
bool baseVariableIsSet(VtAppDirectories& record)
{
    VtAbstractEnv& env = record.environment();
    if (record.suiteMode() && !VtEnvValue("OM_DIR", env).isNull()) return true;
    return !VtEnvValue("QUARN_DIR", env).isNull() || !VtEnvValue("VYR_DIR", env).isNull();
}

// The two sources are separate: QUARN_PLUGINS comes from env, the fallback from the record's base
// directory. The result gets no trailing '/' here; pluginDirectory adds it.
VtStr pluginDefault(VtAppDirectories& record, VtAbstractEnv& env)
{
    VtStr value = VtEnvValue("QUARN_PLUGINS", env);
    if (!value.isNull()) return value;
    return VtFileJoin(VtFileJoin(record.resolveBaseDirectory(), "lib"), "plugins");
}

// Goes through the process-wide data directory, so the first call for any sub-directory may choose
// the workspace and export it.
VtStr dataSubDirectory(const char* name)
{
    return subDirectory(VtDataDirectory(), name);
}

}  // namespace

// --- Environments ---

char* VtSystemEnv::getValue(const char* name)
{
    return VtGetEnv(name);
}

void VtSystemEnv::setValue(const char* name, const char* value)
{
    VtSetEnv(name, value);
}

void VtSystemEnv::unsetValue(const char* name)
{
    VtUnsetEnv(name);
}

// The two directory names are answered by the record, which may resolve them and, for the data
// directory, export the workspace. The record must not use this overlay as its own environment,
// because the last line would then call itself without end.
char* VirtualEnv::getValue(const char* name)
{
    if (std::strcmp(name, "QUARN_DATA_DIR") == 0)
        return copyText(withoutSlash(m_directories->dataDirectory()));
    if (std::strcmp(name, "QUARN_DIR") == 0)
        return copyText(withoutSlash(m_directories->baseDirectory()));
    return m_directories->environment().getValue(name);
}

void VirtualEnv::setValue(const char*, const char*) {}

void VirtualEnv::unsetValue(const char*) {}

// --- Environment access ---

char* VtGetEnv(const char* name)
{
    // The copy is needed because a later setenv or unsetenv may invalidate the pointer that getenv
    // returns.
    return copyText(std::getenv(name));
}

char* VtGetRequiredEnv(const char* name)
{
    char* value = VtGetEnv(name);
    if (!value) exitUndefined(name);
    return value;
}

bool VtEnvIsSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

int VtSetEnv(const char* name, const char* value)
{
    return ::setenv(name, value, 1);
}

int VtUnsetEnv(const char* name)
{
    return ::unsetenv(name);
}

VtStr VtEnvValue(const char* name, VtAbstractEnv& env)
{
    char* value = env.getValue(name);
    VtStr result(value);
    // Freed only after the string has been built from it; free accepts null, so an unset variable
    // needs no branch.
    std::free(value);
    return result;
}

char* VtEnvRequiredValue(const char* name, VtAbstractEnv& env)
{
    char* value = env.getValue(name);
    if (!value) exitUndefined(name);
    return value;
}

VtStr VtEnvRequiredValueStr(const char* name, VtAbstractEnv& env)
{
    char* value = VtEnvRequiredValue(name, env);
    VtStr result(value);
    std::free(value);
    return result;
}

VtStr VtEnvVar(const char* name)
{
    // A temporary environment is enough because VtSystemEnv holds no state.
    VtSystemEnv env;
    return VtEnvValue(name, env);
}

VtStr VtRequiredEnvVar(const char* name)
{
    VtSystemEnv env;
    return VtEnvRequiredValueStr(name, env);
}

VtStr VtHomeDirectory(VtAbstractEnv& env)
{
    const VtStr home = VtEnvValue("HOME", env);
    if (home.isNull()) return VtStr("/");
    return withSlash(home);
}

VtStr VtHomeDirectory()
{
    return VtHomeDirectory(VtAppDirectories::instance().environment());
}

// --- Directory record ---

VtAppDirectories::VtAppDirectories(VtAbstractEnv* env)
    : m_env(env ? env : &g_systemEnv)
{
    // Read in the body and not in the initialiser list: m_env is declared after the data and
    // plug-in strings, so it would not yet be set while they are being initialised.
    const StartValues start = captureStartValues(*m_env);
    m_dataOverride = start.dataOverride;
    m_dataDefault = start.dataDefault;
    m_pluginDirectory = start.plugins;
}

// Takes the start values as given and does not read the environment; instance() uses it to pass in
// what was captured at start.
VtAppDirectories::VtAppDirectories(VtAbstractEnv* env, const VtStr& dataOverride,
                                   const VtStr& dataDefault, const VtStr& plugins)
    : m_dataOverride(dataOverride),
      m_dataDefault(dataDefault),
      m_pluginDirectory(plugins),
      m_env(env)
{
}

VtAppDirectories& VtAppDirectories::instance()
{
    const StartValues& start = processStartValues();
    // The directories of the process, from its environment at start.
    static VtAppDirectories record(&g_systemEnv, start.dataOverride, start.dataDefault,
                                   start.plugins);
    return record;
}

// The override wins while it is non-null; otherwise the default slot is used, even when it is null
// too. Reads, writes and clears all go through this choice, so a directory set while there is no
// override lands in m_dataDefault.
VtStr& VtAppDirectories::activeDataSlot()
{
    return m_dataOverride.isNull() ? m_dataDefault : m_dataOverride;
}

const VtStr& VtAppDirectories::activeDataSlot() const
{
    return m_dataOverride.isNull() ? m_dataDefault : m_dataOverride;
}

// Reads the variables on each call; only the fallback is kept, so HOME is looked up once. With
// HOME=/home/u and no variable set the result is /home/u/Documents/quarn.
VtStr VtAppDirectories::findBaseDirectory()
{
    VtStr value = VtEnvValue("QUARN_DIR", *m_env);
    if (!value.isNull()) return value;
    if (m_suiteMode) {
        value = VtEnvValue("OM_DIR", *m_env);
        if (!value.isNull()) return value;
    }
    value = VtEnvValue("VYR_DIR", *m_env);
    if (!value.isNull()) return value;
    if (m_defaultBase.isNull())
        m_defaultBase = VtFileJoin(VtFileJoin(VtHomeDirectory(*m_env), "Documents"), "quarn");
    return m_defaultBase;
}

VtStr VtAppDirectories::resolveBaseDirectory()
{
    // The first non-null result stays until setBaseDirectory replaces it, so later changes to the
    // variables or to suite mode have no effect on it.
    if (m_baseDirectory.isNull()) m_baseDirectory = withSlash(findBaseDirectory());
    return m_baseDirectory;
}

VtStr VtAppDirectories::baseDirectory()
{
    const VtStr base = resolveBaseDirectory();
    if (base.isNull()) {
        std::fputs("\nApplication base directory not set.\n\n", stderr);
        std::exit(1);
    }
    return base;
}

void VtAppDirectories::setBaseDirectory(const VtStr& directory)
{
    // A null directory stays null and so empties the cache, which makes the next lookup read the
    // variables again. An already chosen workspace or plug-in directory is not recomputed.
    m_baseDirectory = withSlash(directory);
}

// Fills the active slot when it is null. With base "/opt/q/" the workspace
// "/opt/q/workspace/default" is exported without a trailing '/', while the slot and the result
// become "/opt/q/workspace/default/".
VtStr VtAppDirectories::dataDirectory()
{
    VtStr& slot = activeDataSlot();
    if (slot.isNull()) {
        // Kept apart from the slot so that after a clear the same workspace comes back, even if
        // the base directory has changed since.
        if (m_workspace.isNull())
            m_workspace = VtFileJoin(VtFileJoin(resolveBaseDirectory(), "workspace"), "default");
        slot = m_workspace;
        m_env->setValue("VYR_DATA_DIR", m_workspace.c_str());
        m_env->setValue("QUARN_DATA_DIR", m_workspace.c_str());
        m_env->setValue("OM_DATA_DIR", m_workspace.c_str());
    }
    // Start values are stored as the environment gave them, so the '/' is added on first use and
    // written back to the slot.
    if (!endsWithSlash(slot)) slot = withSlash(slot);
    return slot;
}

void VtAppDirectories::setDataDirectory(const VtStr& directory)
{
    activeDataSlot() = withSlash(directory);
}

void VtAppDirectories::clearDataDirectory()
{
    // Empties only the slot in use. With override "/a/" and default "/b/" the first clear makes
    // "/b/" the active directory, and a second one leaves none.
    activeDataSlot() = VtStr();
}

bool VtAppDirectories::hasDataDirectory() const
{
    return !activeDataSlot().isNull();
}

VtStr VtAppDirectories::envVariableOrDefault(const char* variable, const char* name)
{
    // Read afresh on each call, not cached. The data directory is asked only when the variable is
    // unset, so a set variable also avoids the workspace export.
    VtStr value = VtEnvValue(variable, *m_env);
    if (value.isNull()) value = dataDirectory() + name;
    return withSlash(value);
}

VtStr VtAppDirectories::pluginDirectory()
{
    // Runs when QUARN_PLUGINS was unset at start or after a reset, and then reads the variable
    // from the environment again. A value taken at start is returned as it was, without an added
    // '/'.
    if (m_pluginDirectory.isNull()) m_pluginDirectory = withSlash(pluginDefault(*this, *m_env));
    return m_pluginDirectory;
}

void VtAppDirectories::setPluginDirectory(const VtStr& directory)
{
    m_pluginDirectory = withSlash(directory);
}

void VtAppDirectories::resetPluginDirectory()
{
    m_pluginDirectory = VtStr();
}

// --- Process-wide record ---

VtStr VtBaseDirectory()
{
    return VtAppDirectories::instance().baseDirectory();
}

void VtSetBaseDirectory(const VtStr& directory)
{
    VtAppDirectories::instance().setBaseDirectory(directory);
}

void VtSetBaseDirectory(const char* directory)
{
    VtAppDirectories::instance().setBaseDirectory(VtStr(directory));
}

bool VtBaseVariableIsSet()
{
    return baseVariableIsSet(VtAppDirectories::instance());
}

bool VtBaseDirectoryKnown()
{
    // Not a pure query: it resolves the base directory and leaves it cached.
    if (!VtAppDirectories::instance().resolveBaseDirectory().isNull()) return true;
    return VtBaseVariableIsSet();
}

// The text returned lives in the record's buffer, which the record keeps holding.
const char* VtBaseDirectoryText()
{
    VtAppDirectories& record = VtAppDirectories::instance();
    VtStr base = record.resolveBaseDirectory();
    if (!base.isNull()) return base.c_str();
    if (!VtBaseVariableIsSet()) exitUndefined("QUARN_DIR");
    // At least one base variable is set at this point, so VYR_DIR is the one left when neither
    // test below succeeds.
    const char* name = "VYR_DIR";
    if (record.suiteMode() && VtEnvIsSet("OM_DIR")) {
        name = "OM_DIR";
    } else if (VtEnvIsSet("QUARN_DIR")) {
        name = "QUARN_DIR";
    }
    record.setBaseDirectory(VtRequiredEnvVar(name));
    base = record.resolveBaseDirectory();
    return base.isNull() ? nullptr : base.c_str();
}

bool VtHasBaseDirectory()
{
    if (!VtAppDirectories::instance().resolveBaseDirectory().isNull()) return true;
    // Reached when nothing resolved; the call may then set the base directory from a variable, or
    // end the program when none is set.
    return VtBaseDirectoryText() != nullptr;
}

VtStr VtDataDirectory()
{
    return VtAppDirectories::instance().dataDirectory();
}

void VtSetDataDirectory(const VtStr& directory)
{
    VtAppDirectories::instance().setDataDirectory(directory);
}

void VtClearDataDirectory()
{
    VtAppDirectories::instance().clearDataDirectory();
}

bool VtHasDataDirectory()
{
    return VtAppDirectories::instance().hasDataDirectory();
}

VtStr VtPluginDirectory()
{
    return VtAppDirectories::instance().pluginDirectory();
}

VtStr VtDefaultPluginDirectory(VtAbstractEnv& env)
{
    // Computed on each call and not stored in the record, so it leaves the directory returned by
    // VtPluginDirectory unchanged.
    return pluginDefault(VtAppDirectories::instance(), env);
}

void VtSetPluginDirectory(const VtStr& directory)
{
    VtAppDirectories::instance().setPluginDirectory(directory);
}

void VtResetPluginDirectory()
{
    VtAppDirectories::instance().resetPluginDirectory();
}

bool VtIsSuiteMode()
{
    return VtAppDirectories::instance().suiteMode();
}

void VtEnableSuiteMode()
{
    VtAppDirectories::instance().enableSuiteMode();
    // Replaces a name set earlier, so a different name has to be set after this call.
    suiteNameSlot() = "Ombrel";
}

void VtSetSuiteName(const VtStr& name)
{
    suiteNameSlot() = name;
}

VtStr VtSuiteName()
{
    return suiteNameSlot();
}

VtStr VtTclDirectory()
{
    const VtStr candidate = VtFileJoin(VtFileJoin(VtBaseDirectory(), "lib"), "tcl");
    // The disk is checked on every call, so the answer can change while the program runs.
    if (VtFileIsDirectory(candidate, true)) return candidate + "/";
    return VtTclDirectoryFromExecutable(VtExecutablePath()) + "/";
}

VtStr VtTclDirectoryFromExecutable(const VtStr& programPath)
{
    VtStr path = programPath;
    if (path.isNull()) {
        std::fputs("Could not get path of executable\n", stderr);
        path = ".";
    }
    // The first step drops the program name, the second its directory: "/opt/q/bin/quarn" gives
    // "/opt/q" and then "/opt/q/lib/tcl".
    const VtStr prefix = VtFileDirName(VtFileDirName(path));
    return VtFileJoin(VtFileJoin(prefix, "lib"), "tcl");
}

VtStr VtTclLibDirectory()
{
    // Uses resolveBaseDirectory because baseDirectory would end the program where this function
    // returns null.
    const VtStr base = VtAppDirectories::instance().resolveBaseDirectory();
    if (base.isNull()) return VtStr();
    return VtFileJoin(base, "tcllib") + "/";
}

// --- Data sub-directories ---

VtStr VtAnimDirectory() { return dataSubDirectory("anim"); }
VtStr VtWorkspaceStateDirectory() { return dataSubDirectory(".workspace"); }
VtStr VtCaptureDirectory() { return dataSubDirectory("capture"); }
// Works on the record passed in, so a caller with its own record does not touch the process-wide
// one.
VtStr VtCaptureDirectoryOf(VtAppDirectories& directories)
{
    return subDirectory(directories.dataDirectory(), "capture");
}
VtStr VtProbspecDirectory() { return dataSubDirectory("probspec"); }
VtStr VtSubjectDirectory() { return dataSubDirectory("subject"); }
VtStr VtSubjectDirectoryOf(VtAppDirectories& directories)
{
    return subDirectory(directories.dataDirectory(), "subject");
}
VtStr VtCalibDirectory() { return dataSubDirectory("calib"); }
VtStr VtModelDirectory() { return dataSubDirectory("model"); }
VtStr VtDofDirectory() { return dataSubDirectory("dof"); }
VtStr VtScalingDirectory(VtAppDirectories& directories)
{
    return subDirectory(directories.dataDirectory(), "scaling");
}
VtStr VtDefaultScalingDirectory() { return VtScalingDirectory(VtAppDirectories::instance()); }
VtStr VtHtrDirectory() { return dataSubDirectory("htr"); }
VtStr VtBvhDirectory() { return dataSubDirectory("bvh"); }
VtStr VtMotionDirectory() { return dataSubDirectory("motion"); }
VtStr VtViewpointDirectory() { return dataSubDirectory("viewpoint"); }
VtStr VtFlipbookDirectory() { return dataSubDirectory("flipbook"); }
VtStr VtAudioDirectory() { return dataSubDirectory("audio"); }
VtStr VtCameraDirectory() { return dataSubDirectory("camera"); }
VtStr VtThresholdsDirectory() { return dataSubDirectory("thresholds"); }
VtStr VtMasksDirectory() { return dataSubDirectory("masks"); }
VtStr VtCharmapDirectory() { return dataSubDirectory("charmap"); }
VtStr VtSliderProjectDirectory() { return dataSubDirectory("sliderproject"); }
VtStr VtCspDirectory() { return dataSubDirectory("csp"); }
VtStr VtFfdDirectory() { return dataSubDirectory("ffd"); }
VtStr VtCdfDirectory() { return dataSubDirectory("cdf"); }
VtStr VtMarkerDirectory() { return dataSubDirectory("marker"); }

VtStr VtBinDirectory()
{
    return subDirectory(VtBaseDirectory(), "bin");
}

VtStr VtDirectoryHistoryFile()
{
    // The ".workspace" part repeats the name in VtWorkspaceStateDirectory; change both together or
    // the file will lie outside that directory.
    return VtDataDirectory() + ".workspace/dir_history";
}

VtStr VtConfigDirectory()
{
    return VtConfigDirectoryOf(VtAppDirectories::instance());
}

VtStr VtConfigDirectoryOf(VtAppDirectories& directories)
{
    return directories.envVariableOrDefault("Q_CONFIG_DIR", "default");
}

VtStr VtVolumeDirectory()
{
    return VtAppDirectories::instance().envVariableOrDefault("Q_VOLUME_DIR", "volume");
}

// --- Variable names ---

VtStr VtBaseDirVariableName()
{
    if (VtIsSuiteMode()) return VtStr("OM_DIR");
    if (VtEnvIsSet("VYR_DIR")) return VtStr("VYR_DIR");
    return VtStr("QUARN_DIR");
}

// Looks at the live environment, not the start values. Once dataDirectory has exported the
// workspace through the process environment, QUARN_DATA_DIR is set and is the answer outside suite
// mode.
VtStr VtDataDirVariableName()
{
    if (VtIsSuiteMode()) return VtStr("OM_DATA_DIR");
    if (VtEnvIsSet("QUARN_DATA_DIR") || !VtEnvIsSet("VYR_DATA_DIR")) return VtStr("QUARN_DATA_DIR");
    return VtStr("VYR_DATA_DIR");
}

VtStr VtMaterialLibraryVariableName()
{
    return VtStr(VtIsSuiteMode() ? "OM_MTL_LIB" : "WF_MTL_LIB");
}


// --- Process facts ---

VtStr VtTempDirectory()
{
    VtStr dir = VtEnvVar("TMPDIR");
    if (dir.length() == 0) return VtStr("/var/tmp");
    // "/tmp//" has length 6 and 2 trailing slashes and becomes "/tmp"; for "//" the two counts are
    // equal, so the result is "/".
    const int slashes = dir.countTrailingSlashes();
    // Keep "/" itself rather than turning it into an empty text.
    if (slashes > 0) dir = slashes == dir.length() ? VtStr("/") : VtStrDropLast(dir, slashes);
    return dir;
}

long VtClockTicksPerSecond()
{
    return ::sysconf(_SC_CLK_TCK);
}

void VtSleepTicks(long ticks)
{
    const long perSecond = VtClockTicksPerSecond();
    // sysconf returns -1 on failure; the test also keeps the divisions below from dividing by
    // zero.
    if (perSecond <= 0) return;
    timespec delay{};
    delay.tv_sec = ticks / perSecond;
    // The remainder is below perSecond, which keeps this under one full second as nanosleep
    // requires. At 100 ticks a second, 250 ticks give 2 seconds and 50 * 10000000 = 500000000
    // nanoseconds.
    delay.tv_nsec = (ticks % perSecond) * (1000000000L / perSecond);
    ::nanosleep(&delay, nullptr);
}

int VtProcessorCount()
{
    // Counts processors that are configured but offline as well, so it may exceed the number that
    // can run threads now.
    return static_cast<int>(::sysconf(_SC_NPROCESSORS_CONF));
}

char* VtStrError(int error)
{
    char buffer[1024];
    // Gives a defined, empty text if strerror_r fails without writing to the buffer.
    buffer[0] = '\0';
#ifdef _GNU_SOURCE
    // The GNU variant may return a static text instead of filling the buffer.
    return copyText(::strerror_r(error, buffer, sizeof buffer));
#else
    ::strerror_r(error, buffer, sizeof buffer);
    // The buffer ends with this function, so the caller has to get a copy.
    return copyText(buffer);
#endif
}

int VtBuildBits()
{
    // Taken from the pointer size: 8 bytes * 8 = 64.
    return static_cast<int>(sizeof(void*) * 8);
}
