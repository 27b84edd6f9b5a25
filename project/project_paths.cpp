/*
 * Works out where a project's files lie and deletes them from disk. The free functions compute,
 * search and compare paths, and the VhProject methods apply them to the entries stored in the
 * project. A null text stands for an entry that is not set. Where a default folder or file is
 * derived, the raw data file is preferred and the project file name is the fallback. removeFiles
 * ties the removal helpers together and leaves the project file until last.
 */
#include "project/project_paths.h"

#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

VtAppDirectories& directoriesOf(VtAppDirectories* directories)
{
    return directories != nullptr ? *directories : VtAppDirectories::instance();
}

// The base name's first '.', or -1 when it has none.
int firstDot(const VtStr& base)
{
    int pos = -1;
    return base.find('.', &pos) ? pos : -1;
}

// The path with its links resolved, or the lexical absolute path when it does not resolve;
// no trailing '/' except for the root.
std::string resolvedPath(const VtStr& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    // A path that does not exist still needs a comparable form. Its trailing '/' is cut because
    // realpath returns none either, and callers compare the results as plain text.
    std::string lexical = VtFileAbsolutePathOf(path).c_str();
    while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
    return lexical;
}

// Callback for nftw. FTW_DP marks a directory whose contents were already visited, so rmdir finds
// it empty; other entries are unlinked, links included. A non-zero result stops the walk and
// becomes nftw's own result.
int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    const int result = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return result == 0 ? 0 : -1;
}

// Deletes the existing form (itself, .gz or .Z) of a file entry; false when it stays.
bool removeCompressedFile(const VtStr& entry, VtStr& error)
{
    if (entry.isNull()) return true;
    const VtStr path = VtFileFindCompressed(entry);
    // Nothing on disk counts as success, so the caller can go on and clear the entry.
    if (!VtFileExists(path)) return true;
    if (::unlink(path.c_str()) == 0) return true;
    error = "Unable to remove " + path + ".";
    return false;
}

}  // namespace

VtStr dataDirectoryNoSlash(VtAppDirectories* directories)
{
    VtStr data = directoriesOf(directories).dataDirectory();
    // A data directory of "/" becomes an empty text, and appending "/subject" to it still gives
    // "/subject".
    if (data.length() > 0 && data.endsWith("/")) data = VtStrDropLast(data, 1);
    return data;
}

VtStr subjectDirectory(VtAppDirectories* directories)
{
    return dataDirectoryNoSlash(directories) + "/subject";
}

VtStr stripBaseNameExtension(const VtStr& path, const char* extension)
{
    if (path.isNull()) return VtStr();
    const VtStr base = VtFileBaseName(path);
    const int n = static_cast<int>(std::char_traits<char>::length(extension));
    // The strict comparison keeps a name that consists of the extension alone: "walk.prj" gives
    // "walk", but ".prj" stays ".prj".
    if (base.length() > n && base.endsWith(extension)) return VtStrDropLast(base, n);
    return base;
}

VtStr directoryOrNull(const VtStr& path)
{
    return path.isNull() ? VtStr() : VtFileDirName(path);
}

VtStr findFileInAncestors(const VtStr& directory, const VtStr& relativeName)
{
    // The candidate is a plain concatenation, so relativeName has to bring its own '/'. Without a
    // match the loop ends only when VtFileDirName returns null.
    for (VtStr d = directory; !d.isNull(); d = VtFileDirName(d)) {
        const VtStr candidate = d + relativeName;
        if (VtFileExists(candidate)) return candidate;
    }
    return VtStr();
}

VtStr locateProblemSpecificationFile(const VtStr& file, const VtStr& directory, const VtStr& subject)
{
    // An explicit file is returned as it stands, without a test that it exists.
    if (!file.isNull()) return file;
    if (subject.isNull()) return VtStr();
    return findFileInAncestors(directory, "/probspec/" + subject + ".psp");
}

const char* yesNoWord(bool flag) { return flag ? "yes" : "no"; }

bool isProtectedDirectory(const VtStr& path, const VtStr& projectFile)
{
    const std::string target = resolvedPath(path);
    // The root needs its own test: the prefix built below would be "//", which matches no resolved
    // path.
    if (target == "/") return true;
    if (target == resolvedPath(VtHomeDirectory())) return true;
    if (projectFile.isNull()) return false;
    const std::string file = resolvedPath(projectFile);
    // The added '/' makes the match stop at a whole directory name: "/a/b" is protected for
    // "/a/b/c.prj" but not for "/a/bc/c.prj".
    return file.compare(0, target.size() + 1, target + "/") == 0;
}

bool removeDirectoryTree(const VtStr& path)
{
    std::string top = path.c_str();
    // A trailing '/' would make a link to a directory count as the directory itself.
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    // FTW_DEPTH delivers contents before their directory, which rmdir requires. FTW_PHYS reports
    // links instead of following them, FTW_MOUNT stays on one file system, and 16 limits the
    // directories held open at once.
    const int walked = ::nftw(top.c_str(), removeEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
    struct stat info;
    // lstat looks at the entry itself, so a link with no target left behind still counts as
    // present.
    return walked == 0 && ::lstat(top.c_str(), &info) != 0;
}

VtStr VhProject::directory() const
{
    return directoryOrNull(m_fileName);
}

VtStr VhProject::baseName() const
{
    return stripBaseNameExtension(m_fileName, ".prj");
}

VtStr VhProject::baseNamePrefix() const
{
    const VtStr base = baseName();
    if (base.isNull() || base.startsWith(".") == 0) return VtStr();
    const int dot = firstDot(base);
    return dot < 0 ? base : VtStr(base.c_str(), dot);
}

VtStr VhProject::baseNameSuffix() const
{
    const VtStr base = baseName();
    if (base.isNull() || base.startsWith(".") == 0) return VtStr();
    const int dot = firstDot(base);
    if (dot < 0) return VtStr();
    const VtStr suffix = VtStrFrom(base, dot + 1);
    if (suffix.length() > 4 && suffix.endsWith(".prj")) return VtStrDropLast(suffix, 4);
    return suffix;
}

VtStr VhProject::rootDirectory() const
{
    // Raw data named without a directory gives ".", so this branch never returns null.
    if (!m_rawDataFile.isNull()) {
        const VtStr directory = VtFileDirName(m_rawDataFile);
        return directory.isNull() || directory.length() == 0 ? VtStr(".") : directory;
    }
    if (m_fileName.isNull()) return VtStr();
    const VtStr directory = VtFileDirName(m_fileName);
    if (directory.isNull() || directory.length() == 0) return VtStr();
    // Without raw data the root is a folder named after the project: "/cap/walk.prj" gives
    // "/cap/walk".
    return VtFileJoin(directory, baseName());
}

// Beside raw data the file shares its directory. With only a project file there is one more level,
// named after the base: directory "/cap", base "walk" and ".rdmask" give "/cap/walk/walk.rdmask".
VtStr VhProject::defaultSiblingFile(const VtStr& extension) const
{
    VtStr directory;
    VtStr base;
    if (!m_rawDataFile.isNull()) {
        VtFileSplit(m_rawDataFile, &directory, &base);
        if (directory.isNull()) return base + extension;
        return VtFileJoin(directory, base + extension);
    }
    if (m_fileName.isNull()) return VtStr();
    VtFileSplit(m_fileName, &directory, &base);
    return VtFileJoin(VtFileJoin(directory, base), base + extension);
}

VtStr VhProject::rawDataMaskFileOrDefault() const
{
    return m_rawDataMaskFile.isNull() ? defaultSiblingFile(".rdmask") : m_rawDataMaskFile;
}

bool VhProject::isEmpty() const
{
    // A text entry missing from this list does not count, so a project holding only that entry
    // would pass as empty. New entries have to be added here by hand.
    for (const VtStr* name : {&m_fileName, &m_acquisitionHost, &m_problemSpecificationFile,
                              &m_problemType, &m_problemDefinitionFile, &m_measuredInstrumentFile,
                              &m_calibrationFile, &m_firstFrameTimecode, &m_measuredFile,
                              &m_scaleDefinitionFile, &m_unscaledBodyDefinitionFile, &m_rawDataFile,
                              &m_imagesDirectory, &m_globIdFile, &m_threeDDataFile,
                              &m_bodyDefinitionFile, &m_limitsFile, &m_searchParametersFile,
                              &m_estimatedPosition, &m_graphicsModelFile, &m_graphicMappingFile,
                              &m_graphicScalingFile, &m_patternFile, &m_motionFile,
                              &m_occlusionMapFile})
        if (!name->isNull()) return false;
    // -1 is the unset value of both numbers.
    return m_thresholds.isEmpty() && m_numberOfCameras == -1 && m_framesPerSecond == -1;
}

bool VhProject::recordModificationTime(const VtStr& path)
{
    // The time is stored even when it is 0 for failure; isModifiedOnDisk then reports true as soon
    // as the file has a time.
    m_fileModificationTime = VtFileModificationTime(path);
    if (m_fileModificationTime != 0) return true;
    VtErrorf("Unable to stat file '%s'.", path.c_str());
    return false;
}

bool VhProject::isModifiedOnDisk() const
{
    const time_t now = VtFileModificationTime(m_fileName);
    // A file without a readable time counts as unmodified, and so does one whose time is equal or
    // earlier.
    return now != 0 && now > m_fileModificationTime;
}

// Deletes step by step and stops at the first failure. Each entry is set to null once its file is
// gone, so after a failure the project names only what was not yet removed, and a repeated call
// carries on from there.
bool VhProject::removeFiles(VtStr& error)
{
    if (!removeCompressedFile(m_rawDataFile, error)) return false;
    setRawDataFile(VtStr());
    if (!removeCompressedFile(m_globIdFile, error)) return false;
    setGlobIdFile(VtStr());
    if (!m_imagesDirectory.isNull() && VtFileExists(m_imagesDirectory)) {
        // The protection check must come first: the short circuit keeps removeDirectoryTree from
        // starting on a refused directory.
        if (isProtectedDirectory(m_imagesDirectory, m_fileName) ||
            !removeDirectoryTree(m_imagesDirectory)) {
            error = "Unable to remove " + m_imagesDirectory + ".";
            return false;
        }
    }
    setImagesDirectory(VtStr());
    if (!removeCompressedFile(m_motionFile, error)) return false;
    setMotionFile(VtStr());
    // The project file goes after everything it refers to, so a failure above leaves it on disk. A
    // null file name is an error here too.
    if (m_fileName.isNull() || ::unlink(m_fileName.c_str()) != 0) {
        error = "Unable to remove " + m_fileName + ".";
        return false;
    }
    clear();
    return true;
}
