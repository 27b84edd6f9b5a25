#pragma once

#include "project/project.h"
#include "toolkit/str.h"

// Project files on disk: the name a command line gives, and reading. Project files are not
// supported yet: the reader and VhProject::save / saveTemporary leave the error below in
// the default status.

// The error text of every project file operation that is not built yet.
inline constexpr const char* kProjectFilesNotSupported = "Project files are not supported yet.";

// A name beginning with '.' or '/' unchanged; else ".prj" appended unless present, and then
// its absolute path when that file exists in the working directory, else the capture
// directory followed by the name.
VtStr projectFileName(const VtStr& name);

// Reads the project file into project; false with the error in the default status.
bool readProject(VhProject& project, const VtStr& fileName);
