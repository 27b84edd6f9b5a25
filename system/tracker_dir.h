#pragma once

#include "system/environment.h"
#include "toolkit/str.h"

// The tracker directory (QUARN_MOKAR_DIR, or VYR_MOKAR_DIR when only that one is set), paths
// inside it and inside the data directory, and the copying of project files that lie inside
// the tracker directory to the project.

// The tracker's own access to variables of the process environment.
class AbstractEnv
{
public:
    // The value; an unset variable prints "Environment variable '<name>' not defined" and
    // exits with status 1.
    virtual const char* requiredValue(const char* name) = 0;
    // The value, or null when unset.
    virtual const char* value(const char* name) = 0;

    // The tracker directory, exactly as the environment holds it. Null with a message in
    // error when neither variable is set or both are set to different texts. The text
    // returned is a process-wide copy that stays valid until a later call finds another
    // value.
    const char* findMokarDir(VtStr& error);

protected:
    ~AbstractEnv() = default;
};

// Answers from the process environment; no state.
class RealEnv : public AbstractEnv
{
public:
    const char* requiredValue(const char* name) override;
    const char* value(const char* name) override;
};

// Gives the tracker directory.
class MokarDirFn
{
public:
    virtual ~MokarDirFn() = default;
    // The tracker directory's text; valid at least until the next call.
    virtual const char* mokarDirectory() = 0;
};

// The tracker directory of the process environment (mokarDir: a missing one ends the run).
class RealMokarDirFn : public MokarDirFn
{
public:
    const char* mokarDirectory() override;
};

// Tells whether a path names a temporary file.
class IsTempFileFn
{
public:
    virtual ~IsTempFileFn() = default;
    virtual bool isTempFile(const VtStr& path) = 0;
};

// True when path is absolute and it, or one of its ancestor directories, is directory.
// Both are compared after "." and ".." and repeated or trailing '/' are resolved, so
// "/t/../x" is not inside "/t". A relative path prints "fileIsInMokarDir: path=<path>" on
// the standard error stream and gives false; so does (silently) a relative directory.
bool fileIsInMokarDir(const VtStr& directory, const VtStr& path);
// True when path equals directory or, walking up with VtFileDirName, one of its ancestors
// does; false once "/" is passed. Textual: callers normalise first.
bool isSameOrBelow(const VtStr& path, const VtStr& directory);
// False for a null path; else fileIsInMokarDir with the function's directory.
bool isInMokarDirOf(MokarDirFn& function, const VtStr& path);

// Tells whether a file lies inside the tracker directory.
class FileIsInMokarDirFn
{
public:
    // The tracker directory's text.
    virtual const char* mokarDirectory() = 0;

    // isInMokarDirOf with this object's directory: false for a null path, and the rules of
    // fileIsInMokarDir otherwise.
    bool operator()(const VtStr& path) const;

protected:
    ~FileIsInMokarDirFn() = default;
};

// Services of the step that copies one project file.
class AbstractCopyCombinedFileImpl
{
public:
    // Copies source to destination; error stays null on success, else receives the reason.
    virtual void copyFile(const VtStr& source, const VtStr& destination, VtStr& error) = 0;
    // The variable with which the new path is abbreviated.
    virtual VtStr variableName() = 0;
    // The environment from which $NAME references in file names are expanded.
    virtual VtAbstractEnv& environment() = 0;
    // Reports a fatal error.
    virtual void reportError(const VtStr& message) = 0;

    // Where a file inside the tracker directory is copied: <directory>/<baseName>.<ext>.
    const VtStr& directory() const { return m_directory; }
    const VtStr& baseName() const { return m_baseName; }
    // The predicate that tells which files lie inside the tracker directory; null means the
    // object itself when it is one, else no file counts as inside.
    FileIsInMokarDirFn* mokarDirPredicate() const { return m_isInMokarDir; }

protected:
    explicit AbstractCopyCombinedFileImpl(const VtStr& directory = VtStr(),
                                          const VtStr& baseName = VtStr(),
                                          FileIsInMokarDirFn* isInMokarDir = nullptr)
        : m_directory(directory), m_baseName(baseName), m_isInMokarDir(isInMokarDir)
    {
    }
    ~AbstractCopyCombinedFileImpl() = default;

private:
    VtStr m_directory;
    VtStr m_baseName;
    FileIsInMokarDirFn* m_isInMokarDir;
};

// Copier used by the main program: the tracker directory from mokarDir, abbreviation with
// VtDataDirVariableName, expansion from the process environment, and errors ending the
// program through the terminate path. Lives on the caller's stack for one file.
class CombinedFileCopier : public FileIsInMokarDirFn, public AbstractCopyCombinedFileImpl
{
public:
    CombinedFileCopier(const VtStr& directory, const VtStr& baseName);

    const char* mokarDirectory() override;
    // "Could not open <source>\n", "Could not create <destination>\n" or "Could not write
    // <destination>\n" on failure. A destination that is the source itself is left alone.
    void copyFile(const VtStr& source, const VtStr& destination, VtStr& error) override;
    VtStr variableName() override;
    VtAbstractEnv& environment() override;
    // Terminate with the message; does not return.
    void reportError(const VtStr& message) override;

private:
    VtSystemEnv m_env;
};

// The tracker directory; when it cannot be found the program ends through the terminate
// path with the message, so a returned pointer is always valid.
const char* mokarDir();
// <tracker directory>/params/<name>
VtStr mokarParamsPath(const char* name);
// A name containing '/' unchanged; otherwise "<VYR_DATA_DIR>/GRAPHICMODEL/<name>", where
// VYR_DATA_DIR is required (an unset one prints "not defined" and exits with status 1).
VtStr& graphicModelPath(VtStr& result, const char* name, VtAbstractEnv& env);
VtStr& graphicModelPathFromSystemEnv(VtStr& result, const char* name);

// Sets QUARN_MOKAR_DIR and then VYR_MOKAR_DIR to the directory with one trailing '/'
// removed. Exports belong to start-up, before worker threads exist.
void VtExportMokarDir(const VtStr& directory, VtAbstractEnv& env);
void VtExportMokarDir(const VtStr& directory);
// Exports QUARN_MOKAR_DIR, else VYR_MOKAR_DIR, else <temporary directory>/mokar. That
// default is created with mode 0700 when missing; when it is not a directory of this user
// (another owner, or a symbolic link) it is refused: an "ERROR: " line on the standard error
// stream, nothing exported and false returned.
bool VtEnsureMokarDir(VtAbstractEnv& env);
bool VtEnsureMokarDir();

// The name under which a project refers to a file: with $NAME references expanded, a file
// outside the tracker directory keeps its given name; one inside is copied to the project
// and the copy's path, abbreviated with the implementation's variable, comes back. Relative
// names, names without an extension and failed copies are reported through the
// implementation and give a null string.
VtStr& copyCombinedFile(VtStr& result, AbstractCopyCombinedFileImpl& impl, const VtStr& fileName,
                        const VtStr& label);
// copyCombinedFile with a CombinedFileCopier for the directory and base name.
VtStr& copyCombinedFileTo(VtStr& result, const VtStr& fileName, const VtStr& directory,
                          const VtStr& baseName, const VtStr& label);
