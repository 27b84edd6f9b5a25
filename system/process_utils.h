#pragma once

#include "system/environment.h"
#include "toolkit/array.h"
#include "toolkit/str.h"

// Starting companion programs, locating their scripts, running a command in a terminal
// window, and the names of the user and the host. Programs are started from argument
// vectors: no text given here is ever interpreted by a shell, except the command of
// VtRunInTerminal, which is the one argument of "sh -c".

// --- Applications ---

// The default places of applications: VtBinDirectory and the running program's directory.
VtDArray<VtStr> VtApplicationDirectories();
// The directory holding the application: the bin directory, the program's directory, then
// the PATH components, first that holds the name (existence only). Not found: prints
// "Couldn't find application <name>" and a "  looked in <dir>" line per directory tried to
// the standard error stream and returns null. An unset PATH exits (VtRequiredEnvVar).
VtStr VtFindApplicationDirectory(const VtStr& name);
// That directory joined with the name, or null.
VtStr VtFindApplication(const VtStr& name);
// Starts the command in the background: the first token (split at blank, tab, line feed,
// carriage return) is the application, found with VtFindApplicationDirectory; the other
// tokens are its arguments, passed as they are. When it cannot be started, prints
// "Couldn't execute <command line>" to the standard error stream.
void VtLaunchApplication(const VtStr& commandLine);

// --- Scripts ---

// Finds script files along the script search path (QUARN_TCL, or the data and base
// directories' script directories and the one beside the running program).
class VtTclScriptFinder
{
public:
    // Gives the running program's path.
    class ExecutableFinder
    {
    public:
        virtual ~ExecutableFinder() = default;
        virtual VtStr executablePath() = 0;
    };
    // Decides whether a candidate path is taken.
    class ExistenceChecker
    {
    public:
        virtual ~ExistenceChecker() = default;
        virtual bool exists(const VtStr& path) = 0;
    };

    // Neither pointer is owned; both must outlive the finder. The upper-case flag is clear.
    VtTclScriptFinder(VtAppDirectories* directories, ExecutableFinder* executableFinder,
                      const VtStr& subDirectory);

    // When set, the upper-case form of the sub-directory is searched too.
    void setAlsoUpperCase(bool alsoUpperCase) { m_alsoUpperCase = alsoUpperCase; }
    bool alsoUpperCase() const { return m_alsoUpperCase; }
    const VtStr& subDirectory() const { return m_subDirectory; }

    // The variable from the directories' environment, or null.
    VtStr environmentValue(const char* name) const;
    // Copy with $NAME references expanded in the path form; QUARN_DATA_DIR and QUARN_DIR
    // come from the directory record even when the environment lacks them.
    VtStr expandPath(const VtStr& text) const;
    // QUARN_TCL split at ':' and expanded; when it is unset, "$QUARN_DATA_DIR/tcl" and
    // "$QUARN_DIR/lib/tcl" expanded, then lib/tcl beside the program's bin directory.
    VtDArray<VtStr> searchPath() const;
    // Per search directory d: d/<sub>, d/<SUB> (flag set only), d.
    VtDArray<VtStr> candidateDirectories() const;
    // Each candidate directory joined with the name, in the same order.
    VtDArray<VtStr> candidates(const VtStr& scriptName) const;
    // The first candidate the checker accepts, or null.
    VtStr find(const VtStr& scriptName, ExistenceChecker& checker) const;

private:
    VtStr m_subDirectory;
    VtAppDirectories* m_directories;
    ExecutableFinder* m_executableFinder;
    bool m_alsoUpperCase = false;
};

// The running program's path (VtExecutablePath).
class RealExecutableFinder : public VtTclScriptFinder::ExecutableFinder
{
public:
    VtStr executablePath() override;
};

// Accepts paths that exist (access F_OK).
class RealExistenceChecker : public VtTclScriptFinder::ExistenceChecker
{
public:
    bool exists(const VtStr& path) override;
};

// VtTclScriptFinder::find over the process-wide directories with the real finder and
// checker; null when no candidate exists.
VtStr VtFindTclScript(const VtStr& scriptName, const VtStr& subDirectory, bool alsoUpperCase);

// --- Terminal and identity ---

// Opens a konsole (preferred) or rxvt window, in the background, that runs the command
// through "sh -c", then prints "Command COMPLETE" and waits for a line. Title and name (null
// for none) become the window options. Failures go on the default status: "Unable to
// execute terminal program.  Supported terminals are konsole and rxvt." when neither is in
// PATH, "Unable to execute command \"<command>\"." when the terminal cannot be started.
void VtRunInTerminal(const VtStr& command, const VtStr& title = VtStr(),
                     const VtStr& name = VtStr());
// Looks up the effective user in the password database: false (outputs untouched) when
// there is no entry; otherwise the outputs given receive the login name and the full name
// (the comment field).
bool VtUserName(VtStr* loginName = nullptr, VtStr* fullName = nullptr);
// The host name (at most 79 characters).
VtStr VtHostName();
