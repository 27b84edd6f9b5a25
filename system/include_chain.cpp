/*
 * Guards nested includes against cycles and excessive depth. Open files are recognised by device
 * and inode, so a link or another spelling of an open file still counts as the same one. begin
 * restarts the stack with the outermost file; a successful enter pushes one entry for leave to
 * pop, while a refused one pushes nothing and must not be followed by leave.
 */
#include "system/include_chain.h"

#include "toolkit/status.h"

#include <sys/stat.h>

#include <string>

VtIncludeChain::FileId VtIncludeChain::identify(const VtStr& path) const
{
    FileId id;
    if (path.isNull()) return id;
    // A compressed file may be named without its extension, as the compressed stream opens it.
    for (const char* suffix : {"", ".gz", ".Z"}) {
        if (*suffix != '\0' && m_names == Names::AsGiven) break;
        const std::string name = std::string(path.c_str()) + suffix;
        struct stat info {};
        if (::stat(name.c_str(), &info) == 0) {
            id.known = true;
            id.device = info.st_dev;
            id.inode = info.st_ino;
            break;
        }
    }
    return id;
}

void VtIncludeChain::begin(const VtStr& path)
{
    m_files.clear();
    m_files.push_back(identify(path));
}

bool VtIncludeChain::enter(const VtStr& path)
{
    const FileId id = identify(path);
    // A file that stat cannot find is not compared, but it is still pushed, so leave stays
    // balanced.
    if (id.known) {
        for (const FileId& open : m_files) {
            if (open.known && open.device == id.device && open.inode == id.inode) {
                VtError(VtStr(m_kind) + " file '" + path + "' includes itself.");
                return false;
            }
        }
    }
    // The file read first is not nested.
    if (depth() > m_maxDepth) {
        VtErrorf("%s includes are nested deeper than %d levels.", m_kind, m_maxDepth);
        return false;
    }
    m_files.push_back(id);
    return true;
}

void VtIncludeChain::leave()
{
    if (!m_files.empty()) m_files.pop_back();
}
