/*
 * Keeps a stack of file identities that stops an INCLUDE chain from looping or growing too deep. A
 * successful enter must be paired with one leave, which the scope class does.
 */
#include "problem/include_guard.h"

#include "system/file_utils.h"
#include "toolkit/status.h"

#include <sys/stat.h>

VhIncludeGuard::FileId VhIncludeGuard::identify(const VtStr& path)
{
    FileId id;
    if (path.isNull()) return id;
    struct stat info {};
    // A compressed file may be named without its extension, as the readers open it.
    if (stat(path.c_str(), &info) != 0 && stat(VtFileFindCompressed(path).c_str(), &info) != 0)
        return id;
    id.known = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return id;
}

void VhIncludeGuard::begin(const VtStr& path)
{
    m_files.clear();
    m_files.push_back(identify(path));
}

bool VhIncludeGuard::enter(const VtStr& path)
{
    const FileId id = identify(path);
    if (id.known) {
        for (const FileId& open : m_files) {
            if (open.known && open.device == id.device && open.inode == id.inode) {
                VtError(VtStr(m_kind) + " file '" + path + "' includes itself.");
                return false;
            }
        }
    }
    // The depth counts the file read first, so a chain of 17 is that file and 16 includes.
    if (depth() > kMaxDepth) {
        VtErrorf("%s includes are nested deeper than %d levels.", m_kind, kMaxDepth);
        return false;
    }
    // Unidentified files are pushed too, which keeps leave in step with enter.
    m_files.push_back(id);
    return true;
}

void VhIncludeGuard::leave()
{
    if (!m_files.empty()) m_files.pop_back();
}
