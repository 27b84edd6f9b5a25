#pragma once

#include <cstdio>
#include <fstream>
#include <memory>

// Files created for writing under a name that must not lead elsewhere: the name is made as
// a new file (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0666 less the umask), so no symbolic link,
// dangling or not, and no earlier entry of any kind is ever opened or truncated. A caller
// that wants an earlier entry gone moves or removes it first.

// The new file's descriptor (close-on-exec); -1 with errno set: EEXIST when anything, a
// symbolic link included, already has the name.
int createNewFile(const char* path);
// createNewFile as a stdio stream opened with mode ("w" or "wb"); null with errno set.
std::FILE* createNewStdioFile(const char* path, const char* mode);
// createNewFile as a file stream opened with mode (out is added); null with errno set.
std::unique_ptr<std::ofstream> createNewFileStream(const char* path, std::ios::openmode mode);
