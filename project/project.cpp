#include "project/project.h"

#include "project/project_file.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <cstring>

namespace {

bool sameValue(float a, float b) { return a == b; }
bool sameValue(const VtPoint& a, const VtPoint& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

template <typename T>
bool sameTangents(const VhProject::KeyTangents<T>& a, const VhProject::KeyTangents<T>& b)
{
    if (a.bothEnds != b.bothEnds || a.inKind != b.inKind || a.outKind != b.outKind)
        return false;
    if (a.inKind == VhProject::TangentFixed && !sameValue(a.inValue, b.inValue)) return false;
    if (a.outKind == VhProject::TangentFixed && !sameValue(a.outValue, b.outValue)) return false;
    return true;
}

template <typename T>
bool sameKey(const VhProject::FCurveKey<T>& a, const VhProject::FCurveKey<T>& b)
{
    if (a.frameId != b.frameId || !sameValue(a.value, b.value)) return false;
    if (a.tangents.isNull || b.tangents.isNull) return a.tangents.isNull == b.tangents.isNull;
    return sameTangents(a.tangents.value, b.tangents.value);
}

template <typename T>
bool sameKeys(const VtDArray<VhProject::FCurveKey<T>>& a,
              const VtDArray<VhProject::FCurveKey<T>>& b)
{
    if (a.count() != b.count()) return false;
    for (int k = 0; k < a.count(); ++k)
        if (!sameKey(a[k], b[k])) return false;
    return true;
}

}  // namespace

bool operator==(const VhProject::KeyTangents<float>& a, const VhProject::KeyTangents<float>& b)
{
    return sameTangents(a, b);
}

bool operator==(const VhProject::KeyTangents<VtPoint>& a,
                const VhProject::KeyTangents<VtPoint>& b)
{
    return sameTangents(a, b);
}

bool operator==(const VhProject::FCurveKey<float>& a, const VhProject::FCurveKey<float>& b)
{
    return sameKey(a, b);
}

bool operator==(const VhProject::FCurveKey<VtPoint>& a, const VhProject::FCurveKey<VtPoint>& b)
{
    return sameKey(a, b);
}

bool operator==(const VhProject::MarkerPropertyFCurve<float>& a,
                const VhProject::MarkerPropertyFCurve<float>& b)
{
    return a.markerId == b.markerId && sameKeys(a.keys, b.keys);
}

bool operator==(const VhProject::MarkerPropertyFCurve<VtPoint>& a,
                const VhProject::MarkerPropertyFCurve<VtPoint>& b)
{
    return a.markerId == b.markerId && sameKeys(a.keys, b.keys);
}

bool operator==(const VhProject::SysVarPropertyFCurve& a, const VhProject::SysVarPropertyFCurve& b)
{
    return a.sysVarName == b.sysVarName && sameKeys(a.keys, b.keys);
}

bool operator==(const VhBodySearchParamsPaths::Entry& a, const VhBodySearchParamsPaths::Entry& b)
{
    return a.bodyName == b.bodyName && a.searchParamsFile == b.searchParamsFile;
}

// --- Project record ---

namespace {

// The name without one trailing ".gz" or ".Z".
VtStr withoutCompressionEnding(const VtStr& path)
{
    if (path.isNull()) return path;
    for (const char* ending : {".gz", ".Z"}) {
        const int n = static_cast<int>(std::strlen(ending));
        if (path.length() > n && path.endsWith(ending)) return VtStr(path.c_str(), path.length() - n);
    }
    return path;
}

}  // namespace

void VhProject::markChanged(const char* name)
{
    if (m_changedEntries.isNull()) {
        m_changedEntries = name;
        return;
    }
    if (m_changedEntries.find(name)) return;
    m_changedEntries.append(", ").append(name);
}

void VhProject::setPath(VtStr& member, const VtStr& path, const char* changeName)
{
    if (member != path) markChanged(changeName);
    member = path;
}

void VhProject::setProblemDefinitionFile(const VtStr& path)
{
    setPath(m_problemDefinitionFile, path, "Problem Definition File");
}
void VhProject::setCalibrationFile(const VtStr& path)
{
    setPath(m_calibrationFile, path, "Calibration File");
}
void VhProject::setBodyDefinitionFile(const VtStr& path)
{
    setPath(m_bodyDefinitionFile, path, "Body Definition File");
}
void VhProject::setLimitsFile(const VtStr& path) { setPath(m_limitsFile, path, "Limits File"); }
void VhProject::setSearchParametersFile(const VtStr& path)
{
    setPath(m_searchParametersFile, path, "Search Parameters File");
}
void VhProject::setGraphicsModelFile(const VtStr& path)
{
    setPath(m_graphicsModelFile, withoutCompressionEnding(path), "Graphics Model File");
}
void VhProject::setGraphicScalingFile(const VtStr& path)
{
    setPath(m_graphicScalingFile, path, "Graphic Scaling File");
}
void VhProject::setPatternFile(const VtStr& path) { setPath(m_patternFile, path, "Pattern File"); }
void VhProject::setRawDataFile(const VtStr& path)
{
    setPath(m_rawDataFile, withoutCompressionEnding(path), "Raw Data File");
}
void VhProject::setGlobIdFile(const VtStr& path)
{
    setPath(m_globIdFile, withoutCompressionEnding(path), "Glob Id File");
}
void VhProject::setMotionFile(const VtStr& path)
{
    setPath(m_motionFile, withoutCompressionEnding(path), "Motion File");
}

void VhProject::setMaxPointError(float value)
{
    if (m_maxPointError != value) markChanged("Max Point Error");
    m_maxPointError = value;
}

void VhProject::setMarkerRadius(float value)
{
    if (m_markerRadius.isNull || m_markerRadius.value != value) markChanged("Marker Radius");
    m_markerRadius = value;
}

void VhProject::setMinVisibility(int value)
{
    if (m_minVisibility != value) markChanged("Min Visibility");
    m_minVisibility = value;
}

void VhProject::setFloorY(float value)
{
    if (m_floorY != value) markChanged("Floor Y");
    m_floorY = value;
}

void VhProject::setFileName(const VtStr& path)
{
    const VtStr absolute = path.isNull() ? path : VtFileAbsolutePathOf(path);
    if (absolute != m_fileName) markChanged("File Name");
    m_fileName = absolute;
}

void VhProject::setUserValue(const VtStr& path, const VtStr& value)
{
    m_userValues.setValue(path, value);
}

VtStr VhProject::userValue(const VtStr& path) const
{
    const VtTagNode* node = m_userValues.find(path);
    if (!node || node->value().isNull()) return VtStr("");
    return node->value();
}

std::map<std::string, VtStr> VhProject::userValueMap() const
{
    std::map<std::string, VtStr> values;
    for (const VtTagNode& child : m_userValues.children()) {
        if (child.value().isNull()) continue;
        std::string key = child.name().c_str();
        for (int n = 2; values.count(key) != 0; ++n) key = std::string(child.name().c_str()) + std::to_string(n);
        values[key] = child.value();
    }
    return values;
}

void VhProject::setUserValues(const std::map<std::string, VtStr>& values)
{
    for (const auto& [path, value] : values) m_userValues.setValue(VtStr(path.c_str()), value);
}

VtStr VhProject::baseName() const
{
    if (m_fileName.isNull()) return VtStr();
    const VtStr last = VtFileBaseName(m_fileName);
    if (last.length() > 4 && last.endsWith(".prj")) return VtStr(last.c_str(), last.length() - 4);
    return last;
}

VtStr VhProject::rootDirectory() const
{
    if (!m_rawDataFile.isNull()) {
        const VtStr directory = VtFileDirName(m_rawDataFile);
        return directory.isNull() || directory.length() == 0 ? VtStr(".") : directory;
    }
    if (m_fileName.isNull()) return VtStr();
    const VtStr directory = VtFileDirName(m_fileName);
    if (directory.isNull() || directory.length() == 0) return VtStr();
    return VtFileJoin(directory, baseName());
}

namespace {

VtStr defaultCaptureFile(const VhProject& project, const VtStr& entry, const char* extension)
{
    const VtStr base = project.baseName();
    if (base.isNull()) return VtStr();
    if (!entry.isNull()) return VtFileFindCompressed(entry);
    const VtStr root = project.rootDirectory();
    if (root.isNull()) return VtStr();
    return VtFileFindCompressed(VtFileJoin(root, base + extension));
}

}  // namespace

VtStr VhProject::defaultGlobIdFile() const
{
    return defaultCaptureFile(*this, m_globIdFile, ".gid");
}

VtStr VhProject::defaultRawDataFile() const
{
    return defaultCaptureFile(*this, m_rawDataFile, ".raw");
}

bool VhProject::save()
{
    VtError(kProjectFilesNotSupported);
    return false;
}

bool VhProject::saveTemporary(const VtStr&) const
{
    VtError(kProjectFilesNotSupported);
    return false;
}
