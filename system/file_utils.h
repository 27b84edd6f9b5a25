#pragma once

#include "toolkit/str.h"
#include "toolkit/status.h"

#include <cstdint>
#include <ctime>

// Path and file operations shared by every reader and writer. Paths use '/' as the
// separator; the path-splitting operations also accept a backslash. No operation keeps
// state of its own; failures go to a VtStatus, an error text, or the standard error stream.

// --- Path texts (new strings; the inputs are left alone) ---

// The last component: one trailing separator is dropped first; a path without a separator
// comes back unchanged (so "abc/" stays "abc/"). Null for a null or empty path.
VtStr VtFileBaseName(const VtStr& path);
// The text before the last separator (one trailing separator dropped first); "/" when that
// separator is the first character. Null for a null, empty or "/" path and for a path
// without a separator.
VtStr VtFileDirName(const VtStr& path);
// Splits a path into directory (as VtFileDirName), base name and extension (after the last
// '.'). Every output given is first set to null; a part that is not there stays null.
void VtFileSplit(const VtStr& path, VtStr* directory = nullptr, VtStr* baseName = nullptr,
                 VtStr* extension = nullptr);
// directory + name with exactly the '/' the directory lacks; an empty directory gives
// "/" + name.
VtStr VtFileJoin(const VtStr& directory, const VtStr& name);
// VtFileJoin of the directory and baseName + "." + extension.
VtStr VtFileJoinWithExtension(const VtStr& directory, const VtStr& baseName,
                              const VtStr& extension);
// True when the first character is '/' (false for an empty or null path).
bool VtFileIsAbsolutePath(const VtStr& path);

// The working directory. When it cannot be read: with a status, the error "Could not get
// absolute path of current working directory.\n" goes on it and the result is null; without
// one, that text goes to the standard error stream and the process exits with status 1.
VtStr VtFileCurrentDirectory(VtStatus* status = nullptr);
// The absolute path with "." and ".." resolved, against the base directory (the working
// directory when the base is null). Null when the path climbs above the root, or when the
// working directory cannot be read (then the status, if given, receives
// "Unable to determine absolute path for \"<path>\".").
VtStr VtFileAbsolutePath(const VtStr& path, const VtStr& base, VtStatus* status);
VtStr VtFileAbsolutePath(const VtStr& path, const VtStr& base);
VtStr VtFileAbsolutePath(const VtStr& path, VtStatus* status);
// Against the working directory, without a status.
VtStr VtFileAbsolutePathOf(const VtStr& path);

// True when the name ends in ".Z", ".gz" or ".jpeg" (with at least one character before the
// dot); type, when given, then receives "Z", "gz" or "jpeg" (and is left alone otherwise).
bool VtFileCompressionType(const VtStr& name, VtStr* type = nullptr);
// The name without a final ".gz" or ".Z"; removed, when given, receives the removed text
// with its dot, or null when nothing was removed. Names under 3 characters stay as they are
// and leave removed alone.
VtStr VtFileStripCompressionExtension(const VtStr& name, VtStr* removed = nullptr);
// The path when it exists, else path + ".gz" when that exists, else path + ".Z" when that
// exists, else the path.
VtStr VtFileFindCompressed(const VtStr& path);

// --- File tests (false or 0 when the system call fails) ---

// access() with R_OK, W_OK, X_OK.
bool VtPathIsReadable(const char* path);
bool VtPathIsWritable(const char* path);
bool VtPathIsExecutable(const char* path);
// access() with F_OK, R_OK, W_OK; with tryCompressed, on VtFileFindCompressed(path).
bool VtFileExists(const VtStr& path, bool tryCompressed = false);
bool VtFileIsReadable(const VtStr& path, bool tryCompressed = false);
bool VtFileIsWritable(const VtStr& path, bool tryCompressed = false);
// A directory; with followLinks clear a symbolic link to a directory is not one.
bool VtFileIsDirectory(const VtStr& path, bool followLinks = true);
bool VtFileIsSymbolicLink(const VtStr& path);
// After following links: a regular file or a directory.
bool VtFileIsRegularOrDirectory(const VtStr& path);
// After following links: a named pipe.
bool VtFileIsFifo(const VtStr& path);
// A regular file whose owner-execute bit is set.
bool VtFileIsOwnerExecutable(const VtStr& path);
// Size in bytes; 0 when stat fails.
int64_t VtFileSize(const VtStr& path);
// Modification time in seconds of a file that opens for reading (optionally of its
// compressed variant); 0 otherwise. Never blocks on a named pipe.
time_t VtFileModificationTime(const VtStr& path, bool tryCompressed = false);

// --- File and directory actions (true on success) ---

bool VtFileChangeDirectory(const VtStr& path);

// Result of VtFileMakeDirectory.
struct VtFileMakeDirectoryResult {
    enum { kCreated = 0, kAlreadyExists = 1, kPermissionDenied = 2, kOtherError = 3 };
    int status = kCreated;
    // The system's error text for kOtherError, else null.
    VtStr message;
};
// mkdir with mode 0777 (before the umask).
VtFileMakeDirectoryResult VtFileMakeDirectory(const VtStr& path);
// Creates the directory and its missing parents. On failure error, when given, receives a
// text saying why (for a parent that could not be made, the parent's text). A directory
// that someone else creates meanwhile still counts as success.
bool VtFileMakeDirectories(const VtStr& directory, VtStr* error = nullptr);
bool VtFileRemoveDirectory(const VtStr& path);
bool VtFileRemove(const VtStr& path);
bool VtFileMakeSymbolicLink(const VtStr& target, const VtStr& linkPath);
// Sets the modification time to now, keeping the access time; false (and nothing done)
// when the file cannot be examined.
bool VtFileTouch(const VtStr& path);
// Clears the given permission bits; on failure writes a line to the standard error stream
// and returns false.
bool VtFileRemovePermission(const VtStr& path, int modeBits);
bool VtFileRemoveOwnerRead(const VtStr& path);
bool VtFileRemoveOwnerWrite(const VtStr& path);
// Copies source to destination (created with mode 0644, truncated when it exists). Errors
// go on the status; a failed block write is reported and the copy goes on.
bool VtFileCopy(const VtStr& source, const VtStr& destination, VtStatus& status);
// True when the file opens for reading and is no directory; otherwise errors on the status
// saying why. Never blocks on a named pipe.
bool VtFileCheckReadable(const VtStr& path, VtStatus& status);
bool VtFileCheckReadableDefault(const VtStr& path);
// True when the file can be written: an existing file that is no directory and is
// writable, or a new file in an existing, writable directory; otherwise errors on the
// status saying why.
bool VtFileCheckWritable(const VtStr& path, VtStatus& status);
bool VtFileCheckWritableDefault(const VtStr& path);

// A path with the modification time last seen.
struct VtFileTimestamp {
    VtStr path;
    time_t modificationTime = 0;

    // Reads VtFileModificationTime of the path, keeps it and returns it.
    time_t update(bool tryCompressed = false);
    // True when the path is not null and its modification time now differs from the kept
    // one (the kept time is not refreshed).
    bool hasChanged(bool tryCompressed = false) const;
};

// Process-wide file-creation mode, 0666 at start. Nothing in this file consults it.
void VtSetFileCreationMode(int mode);
int VtFileCreationMode();

// --- Programs ---

// The running program's path (link /proc/self/exe); null, with a line on the standard
// error stream, when the link cannot be read.
VtStr VtExecutablePath();
// The first <component>/<name> over the PATH components that exists and is a regular file
// its owner may execute; null when none is, or PATH is unset.
VtStr VtWhich(const VtStr& name);
// True when some PATH component holds an existing file of that name that this process may
// execute; path, when given, receives it.
bool VtFindExecutableInPath(const VtStr& name, VtStr* path = nullptr);
