/*
 * Cuts and joins path texts, and hands paths to POSIX calls that test, change, copy or look up
 * files. Base names, directory names, absolute paths and the making of parent directories share
 * one rule for the last separator. Where a compressed variant is allowed, the existing name is
 * chosen first and the test then runs on that name. Failures come back as a result, a status
 * message or a line on the standard error stream, depending on the operation. The one value kept
 * between calls is the file creation mode.
 */
#include "system/file_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

constexpr int kCopyBlockSize = 65536;
// getcwd fails for a directory whose path, with its final zero, does not fit, and such a directory
// then counts as unreadable.
constexpr int kWorkingDirectoryBufferSize = 4096;
const char kSelfExeLink[] = "/proc/self/exe";
const char kNoWorkingDirectory[] =
    "Could not get absolute path of current working directory.\n";

// The mode of files the process creates (as the umask, a property of the process).
int processFileCreationMode = 0666;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Copy of the path without one trailing separator.
VtStr withoutTrailingSeparator(const VtStr& path) {
    VtStr copy = path;
    const int n = copy.length();
    // Only one separator goes: "a//" becomes "a/", and "/" becomes a text of length 0.
    if (n > 0 && isSeparator(copy.c_str()[n - 1])) copy = VtStr(copy.c_str(), n - 1);
    return copy;
}

// Position of the last '/', or when there is none of the last backslash; -1 for neither.
int lastSeparator(const VtStr& text) {
    const char* s = text.c_str();
    const char* slash = std::strrchr(s, '/');
    // A backslash counts only in a text without '/': "a/b\c" gives 1, not 3.
    if (!slash) slash = std::strrchr(s, '\\');
    return slash ? static_cast<int>(slash - s) : -1;
}

bool endsWith(const VtStr& text, const char* suffix) {
    const int n = text.length();
    const int m = static_cast<int>(std::strlen(suffix));
    // The length test comes first because a longer suffix would put the pointer before the start
    // of the text.
    return n >= m && std::strcmp(text.c_str() + n - m, suffix) == 0;
}

bool statPath(const VtStr& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

// The working directory, or null when it cannot be read or is not absolute.
VtStr readWorkingDirectory() {
    char buffer[kWorkingDirectoryBufferSize];
    // Linux can return a text that does not begin with '/' when the directory lies outside the
    // process's root, hence the second test.
    if (!::getcwd(buffer, sizeof buffer) || buffer[0] != '/') return VtStr();
    return VtStr(buffer);
}

// Resolves "." and ".." of a path that begins with '/'; null when it climbs above the root.
VtStr resolveAbsolute(const VtStr& full) {
    if (full == "/") return full;
    // The recursion strips components from the end and joins the results on the way back. For
    // "/a/b/../c" the directory "/a/b/.." resolves to "/a", and adding "c" gives "/a/c". This is
    // work on text alone, so a symbolic link before ".." is not followed.
    const VtStr name = VtFileBaseName(full);
    const VtStr dir = VtFileDirName(full);
    if (name == ".") return resolveAbsolute(dir);
    // The directory is resolved before its last component is dropped, so that ".." removes a real
    // name: in "/a/./.." it removes "a", not ".". At "/" VtFileDirName gives null, which marks a
    // climb above the root, and a null stays null through further levels.
    if (name == "..") return VtFileDirName(resolveAbsolute(dir));
    if (dir == "/") return "/" + name;
    const VtStr parent = resolveAbsolute(dir);
    // A parent above the root makes the whole path climb above it.
    if (parent.isNull()) return parent;
    return parent + "/" + name;
}

// Writes all n bytes, continuing after short writes; false when write fails.
bool writeFully(int fd, const char* data, ssize_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(n));
        if (written < 0) return false;
        data += written;
        n -= written;
    }
    return true;
}

// Opens for reading without waiting for a writer when the path is a named pipe.
int openForReadingNoWait(const VtStr& path) {
    // O_NOCTTY keeps a terminal opened here from becoming the controlling one, and O_CLOEXEC keeps
    // the descriptor out of programs the process starts.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

VtStr systemErrorText(int error) {
    return VtStr(std::strerror(error));
}

VtStr pathEnvironment() {
    return VtStr(std::getenv("PATH"));
}

}  // namespace

// --- Path texts ---

VtStr VtFileBaseName(const VtStr& path) {
    if (path.length() == 0) return VtStr();
    const VtStr copy = withoutTrailingSeparator(path);
    const int pos = lastSeparator(copy);
    // "/" ends here too: without its separator nothing is left to search, so the root is its own
    // base name.
    if (pos < 0) return path;
    return VtStr(copy.c_str() + pos + 1);
}

VtStr VtFileDirName(const VtStr& path) {
    if (path.length() == 0 || path == "/") return VtStr();
    const VtStr copy = withoutTrailingSeparator(path);
    const int pos = lastSeparator(copy);
    if (pos < 0) return VtStr();
    // A cut at position 0 would leave nothing, so the root keeps its slash: "/a" gives "/".
    if (pos == 0) return VtStr("/");
    return VtStr(copy.c_str(), pos);
}

void VtFileSplit(const VtStr& path, VtStr* directory, VtStr* baseName, VtStr* extension) {
    // The outputs are cleared before the path is read, so none of them may be the path object
    // itself.
    if (directory) directory->clear();
    if (baseName) baseName->clear();
    if (extension) extension->clear();

    const VtStr dir = VtFileDirName(path);
    VtStr rest(path.c_str());
    if (!dir.isNull()) {
        rest.removeFirst(dir.c_str());
        // After "/usr" is taken from "/usr/a.b" a slash is left in front; for "/a.b" the directory
        // is the slash itself and none is left.
        if (rest.length() > 0 && rest.c_str()[0] == '/') rest = VtStr(rest.c_str() + 1);
    }
    if (directory) *directory = dir;

    const char* text = rest.c_str();
    // The last dot decides: "/usr/lib/a.tar.gz" gives "/usr/lib", "a.tar" and "gz". In ".profile"
    // nothing stands before the dot and "profile" is the extension.
    const char* dot = std::strrchr(text, '.');
    if (dot) {
        if (baseName) *baseName = VtStr(text, static_cast<int>(dot - text));
        if (extension) *extension = VtStr(dot + 1);
    } else if (rest.length() > 0 && baseName) {
        *baseName = rest;
    }
}

VtStr VtFileJoin(const VtStr& directory, const VtStr& name) {
    if (endsWith(directory, "/")) return directory + name;
    return directory + "/" + name;
}

VtStr VtFileJoinWithExtension(const VtStr& directory, const VtStr& baseName,
                              const VtStr& extension) {
    return VtFileJoin(directory, baseName + "." + extension);
}

bool VtFileIsAbsolutePath(const VtStr& path) {
    return path.c_str()[0] == '/';
}

namespace {

// The working directory; when it cannot be read, the message goes on the status, or to the
// standard error stream without one, and the result is null.
VtStr workingDirectoryOrReport(VtStatus* status) {
    // Reports but does not exit, so that VtFileAbsolutePath can return null where
    // VtFileCurrentDirectory ends the program.
    VtStr dir = readWorkingDirectory();
    if (dir.isNull()) {
        if (status)
            status->error(kNoWorkingDirectory);
        else
            std::cerr << kNoWorkingDirectory;
    }
    return dir;
}

}  // namespace

VtStr VtFileCurrentDirectory(VtStatus* status) {
    VtStr dir = workingDirectoryOrReport(status);
    // Without a status there is no one to hand the failure to: the program cannot go on.
    if (dir.isNull() && !status) std::exit(1);
    return dir;
}

VtStr VtFileAbsolutePath(const VtStr& path, const VtStr& base, VtStatus* status) {
    VtStr full;
    if (VtFileIsAbsolutePath(path)) {
        full = path;
    } else {
        // A null base means the working directory, an absolute one is used as it stands, and a
        // relative one goes through a nested call with a null base, which therefore nests only
        // once. With path "b/../c", base "x" and working directory "/w", dir becomes "/w/x", full
        // becomes "/w/x/b/../c", and the result is "/w/x/c".
        VtStr dir = base;
        if (dir.isNull()) {
            dir = workingDirectoryOrReport(status);
            if (dir.isNull()) {
                if (status)
                    status->errorf("Unable to determine absolute path for \"%s\".",
                                   path.c_str());
                return VtStr();
            }
        } else if (!VtFileIsAbsolutePath(dir)) {
            // A relative base is taken against the working directory.
            dir = VtFileAbsolutePath(dir, VtStr(), status);
            if (dir.isNull()) return dir;
        }
        full = dir + "/" + path;
    }
    return resolveAbsolute(full);
}

VtStr VtFileAbsolutePath(const VtStr& path, const VtStr& base) {
    return VtFileAbsolutePath(path, base, nullptr);
}

VtStr VtFileAbsolutePath(const VtStr& path, VtStatus* status) {
    return VtFileAbsolutePath(path, VtStr(), status);
}

VtStr VtFileAbsolutePathOf(const VtStr& path) {
    return VtFileAbsolutePath(path, VtStr(), nullptr);
}

bool VtFileCompressionType(const VtStr& name, VtStr* type) {
    const int n = name.length();
    const char* found = nullptr;
    if (n >= 3 && endsWith(name, ".Z"))
        found = "Z";
    else if (n >= 4 && endsWith(name, ".gz"))
        found = "gz";
    else if (n >= 6 && endsWith(name, ".jpeg"))
        found = "jpeg";
    if (!found) return false;
    if (type) *type = found;
    return true;
}

VtStr VtFileStripCompressionExtension(const VtStr& name, VtStr* removed) {
    const int n = name.length();
    if (n < 3) return name;
    for (const char* suffix : {".gz", ".Z"}) {
        if (endsWith(name, suffix)) {
            const int m = static_cast<int>(std::strlen(suffix));
            if (removed) *removed = suffix;
            // One suffix goes per call: "a.gz.Z" gives "a.gz".
            return VtStr(name.c_str(), n - m);
        }
    }
    if (removed) removed->clear();
    return name;
}

VtStr VtFileFindCompressed(const VtStr& path) {
    if (::access(path.c_str(), F_OK) == 0) return path;
    for (const char* suffix : {".gz", ".Z"}) {
        const VtStr candidate = path + suffix;
        if (::access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    // With no variant there, the plain name goes back, so that the caller's test or message
    // concerns the name it asked for.
    return path;
}

// --- File tests ---

bool VtPathIsReadable(const char* path) {
    // access() judges by the real user and group of the process, not the effective ones.
    return ::access(path, R_OK) == 0;
}

bool VtPathIsWritable(const char* path) {
    return ::access(path, W_OK) == 0;
}

bool VtPathIsExecutable(const char* path) {
    return ::access(path, X_OK) == 0;
}

bool VtFileExists(const VtStr& path, bool tryCompressed) {
    const VtStr p = tryCompressed ? VtFileFindCompressed(path) : path;
    // access() follows symbolic links, so a dangling link counts as not there.
    return ::access(p.c_str(), F_OK) == 0;
}

bool VtFileIsReadable(const VtStr& path, bool tryCompressed) {
    const VtStr p = tryCompressed ? VtFileFindCompressed(path) : path;
    return ::access(p.c_str(), R_OK) == 0;
}

bool VtFileIsWritable(const VtStr& path, bool tryCompressed) {
    const VtStr p = tryCompressed ? VtFileFindCompressed(path) : path;
    return ::access(p.c_str(), W_OK) == 0;
}

// The file-type tests compare the whole type field: a block device or a socket shares
// single type bits with a directory or a regular file and must not pass for one.
bool VtFileIsDirectory(const VtStr& path, bool followLinks) {
    struct stat st;
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return rc == 0 && S_ISDIR(st.st_mode);
}

bool VtFileIsSymbolicLink(const VtStr& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool VtFileIsRegularOrDirectory(const VtStr& path) {
    struct stat st;
    return statPath(path, st) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool VtFileIsFifo(const VtStr& path) {
    struct stat st;
    return statPath(path, st) && S_ISFIFO(st.st_mode);
}

bool VtFileIsOwnerExecutable(const VtStr& path) {
    struct stat st;
    return statPath(path, st) && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

int64_t VtFileSize(const VtStr& path) {
    struct stat st;
    // An empty file gives 0 as well, so 0 alone does not show a failure.
    return statPath(path, st) ? static_cast<int64_t>(st.st_size) : 0;
}

time_t VtFileModificationTime(const VtStr& path, bool tryCompressed) {
    const VtStr p = tryCompressed ? VtFileFindCompressed(path) : path;
    // Opening the file is what makes an unreadable one give 0, as stat alone would still succeed.
    // fstat then describes the very file opened, even when the path is renamed meanwhile.
    const int fd = openForReadingNoWait(p);
    if (fd < 0) return 0;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok ? st.st_mtime : 0;
}

// --- File and directory actions ---

bool VtFileChangeDirectory(const VtStr& path) {
    return ::chdir(path.c_str()) == 0;
}

VtFileMakeDirectoryResult VtFileMakeDirectory(const VtStr& path) {
    VtFileMakeDirectoryResult result;
    if (::mkdir(path.c_str(), 0777) == 0) return result;
    // Copied at once, because later library calls may change errno.
    const int error = errno;
    if (error == EEXIST) {
        result.status = VtFileMakeDirectoryResult::kAlreadyExists;
    } else if (error == EACCES) {
        result.status = VtFileMakeDirectoryResult::kPermissionDenied;
    } else {
        result.status = VtFileMakeDirectoryResult::kOtherError;
        result.message = systemErrorText(error);
    }
    return result;
}

bool VtFileMakeDirectories(const VtStr& directory, VtStr* error) {
    if (::access(directory.c_str(), F_OK) == 0) {
        const bool isDirectory = VtFileIsDirectory(directory, true);
        if (!isDirectory && error) *error = directory + " already exists, but is not a directory.";
        return isDirectory;
    }
    const VtStr parent = VtFileDirName(directory);
    // mkdir makes one level at a time, so parents come first. For "a/b" with neither there, "a"
    // has no directory part, which ends the recursion; "a" is made, then "a/b".
    if (parent.length() != 0 && !VtFileMakeDirectories(parent, error)) return false;
    if (::mkdir(directory.c_str(), 0777) != 0 && error) {
        const int code = errno;
        if (code == EACCES)
            *error = VtFileDirName(directory) + " is not writable.";
        else if (code == EEXIST)
            *error = directory + " already exists.";
        else
            *error = directory + " " + systemErrorText(code);
    }
    // This test decides, not the result of mkdir. When another process makes the directory after
    // the access() test, mkdir fails with EEXIST and the result is still true, though a text is
    // left in error; callers must go by the result.
    return VtFileIsDirectory(directory, true);
}

bool VtFileRemoveDirectory(const VtStr& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool VtFileRemove(const VtStr& path) {
    // unlink removes a symbolic link itself and leaves its target alone.
    return ::unlink(path.c_str()) == 0;
}

bool VtFileMakeSymbolicLink(const VtStr& target, const VtStr& linkPath) {
    // The target is stored as text: it need not exist, and a relative one is read from the
    // directory that holds the link.
    return ::symlink(target.c_str(), linkPath.c_str()) == 0;
}

bool VtFileTouch(const VtStr& path) {
    struct stat st;
    if (!statPath(path, st)) return false;
    struct utimbuf times;
    // utime sets both times together, so the access time just read is passed back to keep it, in
    // whole seconds.
    times.actime = st.st_atime;
    times.modtime = std::time(nullptr);
    return ::utime(path.c_str(), &times) == 0;
}

bool VtFileRemovePermission(const VtStr& path, int modeBits) {
    struct stat st;
    if (!statPath(path, st)) {
        std::cerr << "Unable to stat file " << path.c_str() << "\n";
        return false;
    }
    // The mask drops the file-type bits that stat reports but keeps set-user-ID, set-group-ID and
    // sticky. Clearing 0200 from 0644 leaves 0444.
    const mode_t mode = (st.st_mode & 07777) & ~static_cast<mode_t>(modeBits);
    if (::chmod(path.c_str(), mode) != 0) {
        std::cerr << "Unable to remove permission\n";
        return false;
    }
    return true;
}

bool VtFileRemoveOwnerRead(const VtStr& path) {
    return VtFileRemovePermission(path, 0400);
}

bool VtFileRemoveOwnerWrite(const VtStr& path) {
    return VtFileRemovePermission(path, 0200);
}

bool VtFileCopy(const VtStr& source, const VtStr& destination, VtStatus& status) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        status.error("Couldn't open " + source);
        return false;
    }
    // The mode, less the umask, applies to a new file only; an existing one is emptied and keeps
    // its own mode.
    const int out = ::creat(destination.c_str(), 0644);
    if (out < 0) {
        status.error("Couldn't create " + destination);
        ::close(in);
        return false;
    }
    std::vector<char> block(kCopyBlockSize);
    bool writeFailed = false;
    ssize_t got = 0;
    while ((got = ::read(in, block.data(), block.size())) > 0) {
        if (!writeFully(out, block.data(), got)) {
            status.error("Error writing to " + destination + ".");
            // The flag outlasts later blocks that are written well, so the result stays false.
            // Each further block that fails adds its own error.
            writeFailed = true;
        }
    }
    bool ok = !writeFailed;
    // A count of 0 ends the loop at the end of the file, a negative one at a failed read. Blocks
    // written before the failure stay in the destination.
    if (got < 0) {
        status.error("Error reading from " + source + ".");
        ok = false;
    }
    ::close(in);
    ::close(out);
    return ok;
}

bool VtFileCheckReadable(const VtStr& path, VtStatus& status) {
    const int fd = openForReadingNoWait(path);
    if (fd >= 0) {
        struct stat st;
        // A directory can be opened for reading too, so a successful open does not settle the
        // question.
        const bool isDirectory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (isDirectory) {
            status.error(path + " is a directory.");
            return false;
        }
        return true;
    }
    if (::access(path.c_str(), F_OK) == 0) {
        if (::access(path.c_str(), R_OK) != 0)
            status.error("Insufficient access to read file.  Check permissions.");
        else if (VtFileIsDirectory(path, true))
            status.error("File is a directory.");
        else
            return true;
        // The particular reason is already on the status; this line adds the path.
        status.errorf("Unable to read \"%s\".", path.c_str());
        return false;
    }
    status.error("File does not exist.");
    status.errorf("Unable to open \"%s\".", path.c_str());
    return false;
}

bool VtFileCheckReadableDefault(const VtStr& path) {
    return VtFileCheckReadable(path, VtDefaultStatus);
}

bool VtFileCheckWritable(const VtStr& path, VtStatus& status) {
    if (::access(path.c_str(), F_OK) == 0) {
        if (VtFileIsDirectory(path, true))
            status.error("File is a directory.");
        else if (::access(path.c_str(), W_OK) == 0)
            return true;
        else
            status.error("Insufficient access to write to existing file.  Check permissions.");
    } else {
        // A bare name needs a directory to test: "out.txt" in "/w" becomes "/w/out.txt", and "/w"
        // is examined. When the working directory cannot be read, the name stays bare, has no
        // directory part, and ends in the error below.
        VtStr full = path;
        if (!path.find('/')) {
            const VtStr cwd = readWorkingDirectory();
            if (!cwd.isNull()) full = cwd + "/" + path;
        }
        VtStr dir = VtFileDirName(full);
        if (dir.isNull()) {
            status.errorf("Unable to determine the directory for \"%s\".", full.c_str());
        } else {
            if (dir.length() == 0) dir = "/";
            if (::access(dir.c_str(), F_OK) == 0) {
                if (::access(dir.c_str(), W_OK) == 0) return true;
                status.errorf("Insufficient access to create file in \"%s\".  Check permissions.",
                              dir.c_str());
            } else {
                status.errorf("Parent directory \"%s\" does not exist.", dir.c_str());
            }
        }
    }
    status.errorf("File \"%s\" is unwritable.", path.c_str());
    return false;
}

bool VtFileCheckWritableDefault(const VtStr& path) {
    return VtFileCheckWritable(path, VtDefaultStatus);
}

time_t VtFileTimestamp::update(bool tryCompressed) {
    // A file that cannot be opened is kept as 0, so its later appearance counts as a change.
    modificationTime = VtFileModificationTime(path, tryCompressed);
    return modificationTime;
}

bool VtFileTimestamp::hasChanged(bool tryCompressed) const {
    if (path.isNull()) return false;
    // Any difference counts, also an older time or a file that has vanished. Times are whole
    // seconds, so a second write within the same second goes unnoticed. tryCompressed should match
    // the one given to update, or the times of two different files may be compared.
    return VtFileModificationTime(path, tryCompressed) != modificationTime;
}

void VtSetFileCreationMode(int mode) {
    processFileCreationMode = mode;
}

int VtFileCreationMode() {
    return processFileCreationMode;
}

// --- Programs ---

VtStr VtExecutablePath() {
    std::vector<char> buffer(10, '\0');
    for (;;) {
        const ssize_t n = ::readlink(kSelfExeLink, buffer.data(), buffer.size());
        if (n < 0) {
            std::cerr << "Unable to read link " << kSelfExeLink << "\n";
            return VtStr();
        }
        // readlink cuts a long target silently and adds no final zero, so a full buffer may hold
        // only part of the path. A path of 25 characters fills buffers of 10 and 20 and is
        // accepted at 40, with the returned count as its length.
        if (static_cast<size_t>(n) < buffer.size()) return VtStr(buffer.data(), static_cast<int>(n));
        buffer.assign(buffer.size() * 2, '\0');
    }
}

VtStr VtWhich(const VtStr& name) {
    VtStr components = pathEnvironment();
    for (VtStr dir = VtStrNextToken(components, ":"); !dir.isNull();
         dir = VtStrNextToken(components, ":")) {
        const VtStr candidate = dir + "/" + name;
        // This looks at the owner's execute bit, whereas VtFindExecutableInPath asks whether this
        // process may execute the file, so the two can give different answers.
        if (VtFileExists(candidate) && VtFileIsOwnerExecutable(candidate)) return candidate;
    }
    return VtStr();
}

bool VtFindExecutableInPath(const VtStr& name, VtStr* path) {
    const char* list = std::getenv("PATH");
    if (!list) return false;
    const char* p = list;
    while (*p) {
        const char* end = std::strchr(p, ':');
        const int n = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
        // An empty component, as between the colons of "/bin::/usr/bin", is passed over and not
        // taken as the working directory.
        if (n > 0) {
            VtStr candidate(p, n);
            // Components "/bin" and "/bin/" both lead to "/bin/ls" for the name "ls".
            if (candidate.c_str()[n - 1] != '/') candidate.append("/");
            candidate.append(name.c_str());
            if (::access(candidate.c_str(), F_OK) == 0 && ::access(candidate.c_str(), X_OK) == 0) {
                if (path) *path = candidate;
                return true;
            }
        }
        // The last component has no colon after it, and going on would step from a null pointer.
        if (!end) break;
        p = end + 1;
    }
    return false;
}
