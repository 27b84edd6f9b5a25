/*
 * Keeps a stack of the files being read, which enter pushes and leave pops, and refuses a file
 * whose device and inode already stand on it.
 */
#include "modeldata/include_chain.h"

#include "toolkit/status.h"

#include <sys/stat.h>

#include <string>

bool VaIncludeChain::enter(const VtStr& path)
{
    FileId id;
    for (const char* suffix : {"", ".gz", ".Z"}) {
        struct stat info;
        // The plain name is tried first; a compressed variant counts only when stat fails on it.
        const std::string name = std::string(path.isNull() ? "" : path.c_str()) + suffix;
        if (::stat(name.c_str(), &info) == 0) {
            id = {true, info.st_dev, info.st_ino};
            break;
        }
    }
    // An unknown file skips the comparison, as it has no device and inode to match.
    if (id.known) {
        for (const FileId& open : m_files) {
            if (open.known && open.device == id.device && open.inode == id.inode) {
                VtError(VtStr(m_kind) + " file '" + path + "' includes itself.");
                return false;
            }
        }
    }
    // The file read first is not nested.
    if (static_cast<int>(m_files.size()) > m_maxDepth) {
        VtErrorf("%s includes are nested deeper than %d levels.", m_kind, m_maxDepth);
        return false;
    }
    m_files.push_back(id);
    return true;
}

void VaIncludeChain::leave()
{
    if (!m_files.empty()) m_files.pop_back();
}
