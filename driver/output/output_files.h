#pragma once

#include <cstdio>
#include <string>

// The run's backups and result files are made as new files (O_EXCL | O_NOFOLLOW): a name
// never leads a write elsewhere, whatever lies at it. What happens to an earlier entry at
// the name depends on the kind of file. Main thread only.

// A backup (-b): any earlier entry, a symbolic link (dangling or not) included, is renamed
// aside first (renameAside), then the file is created with mode ("w" or "wb"). Null with
// errno set when it cannot be created; a failed rename ends the run.
std::FILE* createBackupFile(const char* path, const char* mode);

// A result file the user names (-w, -vismap) or a snapshot file: a symbolic link at the name
// (dangling or not) is renamed aside as a backup's earlier file is, a regular file is
// replaced (removed, then created anew), and a character device or FIFO (such as /dev/null)
// is written in place, never truncated. Null with errno set when it cannot be made.
std::FILE* createResultFile(const char* path);

// The output map (-output_map): created new (EEXIST when anything has the name, a link
// included), with a stream buffer that holds a frame's records, so that the flush at each
// frame end writes whole frames. Null with errno set.
std::FILE* createOutputMapFile(const char* path);

// --- Steps ---

// When anything has the name path (a dangling link included), renames it to the first free
// "<path>.<n>" (n from 1; a name taken meanwhile is never replaced) and prints "Renamed
// earlier <path> to <new path>". A failed rename ends the run.
void renameAside(const char* path);
// Prints "Renamed earlier <path> to <aside>".
void announceRenamed(const char* path, const std::string& aside);
