#include "project/project_file.h"

#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <sys/stat.h>

VtStr projectFileName(const VtStr& name)
{
    if (name.isNull()) return name;
    const char first = name.c_str()[0];
    if (first == '.' || first == '/') return name;
    VtStr withEnding = name;
    if (!(name.length() > 3 && name.endsWith(".prj"))) withEnding.append(".prj");
    struct stat info {};
    if (::stat(withEnding.c_str(), &info) == 0) return VtFileAbsolutePathOf(withEnding);
    return VtCaptureDirectory() + withEnding;
}

bool readProject(VhProject&, const VtStr&)
{
    VtError(kProjectFilesNotSupported);
    return false;
}
