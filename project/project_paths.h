#pragma once

#include "project/project.h"
#include "toolkit/str.h"

class VtAppDirectories;

// Path helpers of the project's folder conventions. Directory texts here carry no trailing
// '/' unless they say so.

// The data directory without its trailing '/'; the process-wide one when directories is null.
VtStr dataDirectoryNoSlash(VtAppDirectories* directories = nullptr);
// dataDirectoryNoSlash followed by "/subject".
VtStr subjectDirectory(VtAppDirectories* directories = nullptr);

// The last component of the path, without the extension when it is longer than that and
// ends with it (exact case); null for a null path.
VtStr stripBaseNameExtension(const VtStr& path, const char* extension);
// Null for a null path, else its directory part.
VtStr directoryOrNull(const VtStr& path);
// The first existing directory + relativeName, going up one directory at a time to the root
// (relativeName begins with '/'); null when none exists.
VtStr findFileInAncestors(const VtStr& directory, const VtStr& relativeName);
// file when it is not null; else "/probspec/<subject>.psp" found from directory upwards.
VtStr locateProblemSpecificationFile(const VtStr& file, const VtStr& directory, const VtStr& subject);
// "yes" or "no".
const char* yesNoWord(bool flag);

// --- Steps ---

// Whether removing the directory tree at path is refused: "/", the home directory and every
// directory that holds projectFile (which may be null), compared after resolving links.
bool isProtectedDirectory(const VtStr& path, const VtStr& projectFile);
// Removes the tree at path without following symbolic links or leaving its file system;
// false when anything stays.
bool removeDirectoryTree(const VtStr& path);
