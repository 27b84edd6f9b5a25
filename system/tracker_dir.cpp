/*
 * Finds the tracker directory from two environment variables, decides whether a file lies in it,
 * and copies such files to another directory under a new base name. copyCombinedFile drives the
 * copy: it expands the name, asks the predicate, then has the implementation copy the file;
 * CombinedFileCopier supplies these steps and passes itself as the predicate. Its lookups go
 * through findMokarDir, which keeps the result in one process-wide string. mokarDir ends the run
 * when the variables are missing or differ, so VtEnsureMokarDir has to run before it where they
 * may be unset.
 */
#include "system/tracker_dir.h"

#include "system/env_expansion.h"
#include "system/file_utils.h"
#include "system/system_services.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copy of the tracker directory last found, per process because the returned text outlives
// the call. It is replaced only when the environment holds another text, so earlier pointers
// stay valid while the value does not change.
VtStr& lastMokarDir()
{
    static VtStr text;
    return text;
}

// "." and ".." resolved and repeated or trailing '/' dropped, without touching the file
// system; ".." at the root stays at the root. The path must begin with '/'.
VtStr normalisedAbsolutePath(const char* path)
{
    // Holds the components kept so far, each with its leading '/'. "/a/./b//../c/" grows to "/a",
    // then "/a/b", falls back to "/a" at "..", and ends as "/a/c".
    VtStr result("");
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p && *p != '/') ++p;
        const int n = static_cast<int>(p - start);
        if (n == 0 || (n == 1 && start[0] == '.')) continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            int slash = 0;
            // On an empty result findLast finds nothing, which is how ".." stays at the root.
            if (result.findLast('/', &slash)) result = VtStrLeft(result, slash);
            continue;
        }
        result.append("/").append(VtStr(start, n).c_str());
    }
    return result.length() == 0 ? VtStr("/") : result;
}

bool sameFile(const VtStr& a, const VtStr& b)
{
    struct stat sa {};
    struct stat sb {};
    // stat follows symbolic links, so a link to the source counts as the same file. A destination
    // that does not exist yet gives false and the copy goes ahead.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileIsInMokarDirFn* predicateOf(AbstractCopyCombinedFileImpl& impl)
{
    // A predicate given explicitly wins; otherwise the implementation itself serves if it also
    // derives from FileIsInMokarDirFn. Null when neither holds.
    if (FileIsInMokarDirFn* predicate = impl.mokarDirPredicate()) return predicate;
    return dynamic_cast<FileIsInMokarDirFn*>(&impl);
}

// The default tracker directory must be a real directory of this user: anything else under
// a shared temporary directory could be another user's trap.
bool prepareDefaultMokarDir(const VtStr& directory)
{
    // EEXIST is no failure here: the directory may remain from an earlier run, and the check below
    // decides whether it can be used.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "ERROR: Could not create tracker directory %s: %s\n",
                     directory.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it leads to a
    // directory of this user.
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        std::fprintf(stderr,
                     "ERROR: Tracker directory %s is not a directory owned by this user; "
                     "refusing to use it.\n",
                     directory.c_str());
        return false;
    }
    return true;
}

}  // namespace

// --- Tracker environment ---

const char* AbstractEnv::findMokarDir(VtStr& error)
{
    const char* vyr = value("VYR_MOKAR_DIR");
    const char* quarn = value("QUARN_MOKAR_DIR");
    const char* found = nullptr;
    // One variable is enough. When both are set their texts must match exactly, so "/t" and "/t/"
    // count as a conflict; error is written only when null is returned.
    if (!vyr && !quarn) {
        error = "QUARN_MOKAR_DIR is not set.";
        return nullptr;
    }
    if (!quarn) {
        found = vyr;
    } else if (vyr && std::strcmp(vyr, quarn) != 0) {
        error = VtStr("VYR_MOKAR_DIR is set to ") + vyr + ", " + "but QUARN_MOKAR_DIR is set to " +
                quarn + ".";
        return nullptr;
    } else {
        found = quarn;
    }
    VtStr& copy = lastMokarDir();
    if (copy != found) copy = found;
    return copy.c_str();
}

const char* RealEnv::requiredValue(const char* name)
{
    const char* text = std::getenv(name);
    if (!text) {
        std::fprintf(stderr, "Environment variable '%s' not defined\n", name);
        std::exit(1);
    }
    return text;
}

const char* RealEnv::value(const char* name)
{
    return std::getenv(name);
}

// --- Membership ---

const char* RealMokarDirFn::mokarDirectory()
{
    return mokarDir();
}

// Climbs from path to its parents and compares whole paths, so "/data/ab" is not below "/data/a"
// although the text begins alike. Both arguments should already be normalised.
bool isSameOrBelow(const VtStr& path, const VtStr& directory)
{
    for (VtStr p = path; !p.isNull(); p = VtFileDirName(p)) {
        if (p == directory) return true;
        // Tested after the comparison, so a directory of "/" still matches.
        if (p == "/") return false;
    }
    return false;
}

bool fileIsInMokarDir(const VtStr& directory, const VtStr& path)
{
    if (path.c_str()[0] != '/') {
        std::fprintf(stderr, "fileIsInMokarDir: path=%s\n", path.c_str());
        return false;
    }
    // A relative or empty tracker directory can never be an ancestor of an absolute path.
    if (directory.c_str()[0] != '/') return false;
    // Normalising first keeps "/t/../x/f" from counting as below "/t". It works on the text alone,
    // so symbolic links are not resolved.
    return isSameOrBelow(normalisedAbsolutePath(path.c_str()),
                         normalisedAbsolutePath(directory.c_str()));
}

bool isInMokarDirOf(MokarDirFn& function, const VtStr& path)
{
    // Tested before the directory is asked for, since that lookup can end the run.
    if (path.isNull()) return false;
    return fileIsInMokarDir(VtStr(function.mokarDirectory()), path);
}

bool FileIsInMokarDirFn::operator()(const VtStr& path) const
{
    // The directory of this predicate as a directory function; asking it does not change
    // the predicate, whose operation is non-const only so that implementations may cache.
    class MyMokarDirFn : public MokarDirFn
    {
    public:
        explicit MyMokarDirFn(FileIsInMokarDirFn* owner) : m_owner(owner) {}
        const char* mokarDirectory() override { return m_owner->mokarDirectory(); }

    private:
        FileIsInMokarDirFn* m_owner;
    };
    MyMokarDirFn function(const_cast<FileIsInMokarDirFn*>(this));
    return isInMokarDirOf(function, path);
}

// --- Copier ---

CombinedFileCopier::CombinedFileCopier(const VtStr& directory, const VtStr& baseName)
    : AbstractCopyCombinedFileImpl(directory, baseName, static_cast<FileIsInMokarDirFn*>(this))
{
}

const char* CombinedFileCopier::mokarDirectory()
{
    return mokarDir();
}

void CombinedFileCopier::copyFile(const VtStr& source, const VtStr& destination, VtStr& error)
{
    // copyCombinedFile takes an error that is still null afterwards as success.
    error.clear();
    std::ifstream in(source.c_str(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        error = "Could not open " + source + "\n";
        return;
    }
    // Opening the destination would truncate the source itself.
    if (sameFile(source, destination)) return;
    VtReplacingFile out(destination, std::ios::binary);
    if (!out.is_open()) {
        error = "Could not create " + destination + "\n";
        return;
    }
    char buffer[65536];
    // The last block usually fills only part of the buffer, which makes read fail with gcount
    // above 0. A file of 70000 bytes is written as 65536 and then 4464; the next read gets nothing
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.write(buffer, in.gcount());
        if (!out) break;
    }
    // bad() and not fail(), because reaching the end of the file also sets the fail bit.
    const bool readFailed = in.bad();
    in.close();
    // A failed copy leaves the destination as it was.
    if (readFailed || !out || !out.commit()) error = "Could not write " + destination + "\n";
}

VtStr CombinedFileCopier::variableName()
{
    return VtDataDirVariableName();
}

VtAbstractEnv& CombinedFileCopier::environment()
{
    return m_env;
}

void CombinedFileCopier::reportError(const VtStr& message)
{
    // VtTerminate does not return, so with this copier the returns after reportError in
    // copyCombinedFile are not reached; they serve implementations that do come back.
    VtTerminate(message.c_str());
}

// --- Paths ---

const char* mokarDir()
{
    RealEnv env;
    VtStr error;
    const char* directory = env.findMokarDir(error);
    if (!directory) VtTerminate(error.c_str());
    // Points into the process-wide copy, not into env, so it outlives this call.
    return directory;
}

VtStr mokarParamsPath(const char* name)
{
    return VtFileJoin(VtFileJoin(mokarDir(), "params"), name);
}

VtStr& graphicModelPath(VtStr& result, const char* name, VtAbstractEnv& env)
{
    // A name with a '/' is taken as a path and used unchanged. A bare "m.gm" with VYR_DATA_DIR at
    // "/d" becomes "/d/GRAPHICMODEL/m.gm".
    if (std::strchr(name, '/')) {
        result = name;
        return result;
    }
    char* dataDir = VtEnvRequiredValue("VYR_DATA_DIR", env);
    result.format("%s/GRAPHICMODEL/%s", dataDir, name);
    // The value is the caller's to free, once format has put its text into result.
    std::free(dataDir);
    return result;
}

VtStr& graphicModelPathFromSystemEnv(VtStr& result, const char* name)
{
    VtSystemEnv env;
    return graphicModelPath(result, name, env);
}

void VtExportMokarDir(const VtStr& directory, VtAbstractEnv& env)
{
    VtStr text = directory;
    if (text.endsWith("/")) text = VtStrDropLast(text, 1);
    // Both variables get the same text, because findMokarDir rejects differing values.
    env.setValue("QUARN_MOKAR_DIR", text.c_str());
    env.setValue("VYR_MOKAR_DIR", text.c_str());
}

void VtExportMokarDir(const VtStr& directory)
{
    VtSystemEnv env;
    VtExportMokarDir(directory, env);
}

bool VtEnsureMokarDir(VtAbstractEnv& env)
{
    // QUARN_MOKAR_DIR takes precedence over VYR_MOKAR_DIR, and the export below overwrites a
    // differing second value. Only the default directory is created and checked; a configured one
    // is exported without a look at the disk.
    VtStr directory = VtEnvValue("QUARN_MOKAR_DIR", env);
    if (directory.isNull()) directory = VtEnvValue("VYR_MOKAR_DIR", env);
    if (directory.isNull()) {
        directory = VtFileJoin(VtTempDirectory(), "mokar");
        if (!prepareDefaultMokarDir(directory)) return false;
    }
    VtExportMokarDir(directory, env);
    return true;
}

bool VtEnsureMokarDir()
{
    VtSystemEnv env;
    return VtEnsureMokarDir(env);
}

// --- Copying project files ---

VtStr& copyCombinedFile(VtStr& result, AbstractCopyCombinedFileImpl& impl, const VtStr& fileName,
                        const VtStr& label)
{
    const VtStr given = fileName;  // result may be the very string that holds the name
    result.clear();
    // Expanded before the test for a leading '/', so that a name starting with a variable can pass
    // as absolute.
    const VtStr expanded = VtStrExpandVariables(given, impl.environment());
    if (expanded.c_str()[0] != '/') {
        impl.reportError(label + " has a relative path.");
        return result;
    }
    FileIsInMokarDirFn* isInMokarDir = predicateOf(impl);
    if (!isInMokarDir || !(*isInMokarDir)(expanded)) {
        // A file outside the tracker directory is not copied, and the caller gets the name back
        // with its variables unexpanded.
        result = given;
        return result;
    }
    VtStr extension;
    VtFileSplit(expanded, nullptr, nullptr, &extension);
    if (extension.isNull()) {
        impl.reportError(label + " " + expanded + " is missing an extension.");
        return result;
    }
    // Only the extension of the source survives: "/t/a.gm" with directory "/p" and base name
    // "run7" goes to "/p/run7.gm".
    const VtStr destination = VtFileJoin(impl.directory(), impl.baseName() + "." + extension);
    VtStr error;
    impl.copyFile(expanded, destination, error);
    if (!error.isNull()) {
        impl.reportError("Could not copy " + label + ": " + error + "\n");
        // On this and the other error returns result is still cleared, so no name is handed out
        // for a failed copy.
        return result;
    }
    result = VtStrAbbreviateWithSystemVariable(destination, impl.variableName());
    return result;
}

VtStr& copyCombinedFileTo(VtStr& result, const VtStr& fileName, const VtStr& directory,
                          const VtStr& baseName, const VtStr& label)
{
    CombinedFileCopier copier(directory, baseName);
    return copyCombinedFile(result, copier, fileName, label);
}
