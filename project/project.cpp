/*
 * Compares project records by value and stores project settings while noting which of them
 * changed. The comparison helpers at the top build up from single values to keys, curves and whole
 * arrays, and both the setters and the project's own equality rest on them. Most setters compare
 * the new value with the stored one first and pass a readable name to markChanged when they
 * differ, which gathers the names in m_changedEntries. Some methods store without noting a change,
 * so that text is not a full record of edits.
 */
#include "project/project.h"

#include "project/project_file.h"
#include "system/file_utils.h"
#include "toolkit/status.h"

#include <cstring>

namespace {

// Exact comparison, without a tolerance: the smallest difference counts as a change, and a NaN
// differs even from itself. The overloads for float and VtPoint let the templates below serve both
// kinds of curve.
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
    // A slope value counts only when its end is fixed. Two keys whose in ends share another kind
    // are equal even if inValue is 0 in one and 2 in the other. Testing the kind of a is enough,
    // since the kinds were found equal above.
    if (a.inKind == VhProject::TangentFixed && !sameValue(a.inValue, b.inValue)) return false;
    if (a.outKind == VhProject::TangentFixed && !sameValue(a.outValue, b.outValue)) return false;
    return true;
}

template <typename T>
bool sameKey(const VhProject::FCurveKey<T>& a, const VhProject::FCurveKey<T>& b)
{
    if (a.frameId != b.frameId || !sameValue(a.value, b.value)) return false;
    // Tangents that are absent on both sides are equal, and absent on one side only are different.
    // The values are compared only when both are present.
    if (a.tangents.isNull || b.tangents.isNull) return a.tangents.isNull == b.tangents.isNull;
    return sameTangents(a.tangents.value, b.tangents.value);
}

template <typename T>
bool sameKeys(const VtDArray<VhProject::FCurveKey<T>>& a,
              const VtDArray<VhProject::FCurveKey<T>>& b)
{
    // The counts have to match before the loop, which indexes b by the count of a. Keys are
    // compared by position, so the same keys in another order make a different curve.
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

// These curve operators are what sameArray needs to compare whole arrays of curves with ==.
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

// System-variable curves are matched by name, where marker curves are matched by id.
bool operator==(const VhProject::SysVarPropertyFCurve& a, const VhProject::SysVarPropertyFCurve& b)
{
    return a.sysVarName == b.sysVarName && sameKeys(a.keys, b.keys);
}

bool operator==(const VhBodySearchParamsPaths::Entry& a, const VhBodySearchParamsPaths::Entry& b)
{
    return a.bodyName == b.bodyName && a.searchParamsFile == b.searchParamsFile;
}

namespace {

template <typename T>
bool sameNullable(const VtNullable<T>& a, const VtNullable<T>& b)
{
    // Absent is different from any present value, 0 included. When both are absent, whatever their
    // value members hold is ignored.
    if (a.isNull || b.isNull) return a.isNull == b.isNull;
    return a.value == b.value;
}

// Equal means the same elements in the same order; two empty arrays are equal. The element type
// needs only an operator==, which is why the test is written as a negated ==.
template <typename T>
bool sameArray(const VtDArray<T>& a, const VtDArray<T>& b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace

bool operator==(const VhProject::BackgroundSettings& a, const VhProject::BackgroundSettings& b)
{
    // The optional settings go through sameNullable, so a zoom factor that is not set differs from
    // one that is set, whatever its number.
    return a.frameOffset == b.frameOffset && sameNullable(a.zoomFactor, b.zoomFactor) &&
           sameNullable(a.xOffset, b.xOffset) && sameNullable(a.yOffset, b.yOffset) &&
           sameNullable(a.overscan, b.overscan) && a.timeScalingNumerator == b.timeScalingNumerator &&
           a.timeScalingDenominator == b.timeScalingDenominator && a.cycle == b.cycle &&
           a.enabled == b.enabled && a.filmPlate == b.filmPlate && a.rotation == b.rotation &&
           a.moviePath == b.moviePath;
}

// The camera's nested settings are compared by the BackgroundSettings operator above, so a field
// added there counts here as well.
bool operator==(const VhProject::AdditionalCamera& a, const VhProject::AdditionalCamera& b)
{
    return a.frameOffset == b.frameOffset && a.cameraFile == b.cameraFile &&
           a.motionFile == b.motionFile && a.fps == b.fps && a.baseFps == b.baseFps &&
           sameNullable(a.poseRotationOrder, b.poseRotationOrder) &&
           a.interpolationMode == b.interpolationMode && a.backgroundMovie == b.backgroundMovie &&
           a.singleImage == b.singleImage && a.backgroundImage == b.backgroundImage &&
           a.imagesDirectory == b.imagesDirectory && a.imageTemplate == b.imageTemplate &&
           a.start == b.start && a.end == b.end && a.step == b.step && a.settings == b.settings;
}

bool operator==(const VhProject::Device& a, const VhProject::Device& b)
{
    return a.address == b.address && a.problemType == b.problemType;
}

bool operator==(const VhProject::PoseFrame& a, const VhProject::PoseFrame& b)
{
    return a.name == b.name && a.frame == b.frame;
}

bool operator==(const VhProject::ScalingVar& a, const VhProject::ScalingVar& b)
{
    return a.description == b.description && a.value == b.value;
}

bool operator==(const VhProject::IdPointColorOverride& a, const VhProject::IdPointColorOverride& b)
{
    return a.color == b.color && a.rootName == b.rootName && sameNullable(a.selection, b.selection);
}

bool operator==(const VhProject::IMUMap& a, const VhProject::IMUMap& b)
{
    return a.imuName == b.imuName && a.bodyName == b.bodyName &&
           a.imuCalibrationFile == b.imuCalibrationFile && a.orientWeight == b.orientWeight &&
           a.posWeight == b.posWeight;
}

bool operator==(const VhProject::FrameRange& a, const VhProject::FrameRange& b)
{
    // The order of the suffixes matters: the same suffixes listed differently make another range.
    return a.start == b.start && a.end == b.end && a.name == b.name &&
           sameArray(a.bodyNameSuffixes, b.bodyNameSuffixes);
}

// --- Project record ---

namespace {

// The name without one trailing ".gz" or ".Z".
VtStr withoutCompressionEnding(const VtStr& path)
{
    if (path.isNull()) return path;
    // Returns at the first ending that matches, so only one is removed: a name ending in .gz.Z
    // keeps its .gz.
    for (const char* ending : {".gz", ".Z"}) {
        const int n = static_cast<int>(std::strlen(ending));
        // The length test keeps a path that consists of nothing but the ending from becoming
        // empty. For walk.dat.gz, 11 characters less 3 leaves walk.dat.
        if (path.length() > n && path.endsWith(ending)) return VtStr(path.c_str(), path.length() - n);
    }
    return path;
}

}  // namespace

// Builds one comma-separated text in order of first change: a new calibration file and then a new
// motion file give "Calibration File, Motion File".
void VhProject::markChanged(const char* name)
{
    // The first name is assigned, not appended, so the text has no leading comma.
    if (m_changedEntries.isNull()) {
        m_changedEntries = name;
        return;
    }
    // Keeps a setting that changes twice from being listed twice. The search covers the whole text
    // and not single entries, so a new change name should not be contained in a longer one, or it
    // would be taken as listed already.
    if (m_changedEntries.find(name)) return;
    m_changedEntries.append(", ").append(name);
}

void VhProject::setPath(VtStr& member, const VtStr& path, const char* changeName)
{
    // The comparison must come before the assignment, which overwrites the old value. Storing an
    // equal path leaves the list of changes alone.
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
    // The ending is removed before setPath compares, so naming the compressed form of the stored
    // file is not a change. Raw data, glob id and motion files are treated the same way; the other
    // path setters keep the name as given.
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

void VhProject::setRawDataMaskFile(const VtStr& path)
{
    setPath(m_rawDataMaskFile, path, "Raw Data Mask File");
}
void VhProject::setPointPositions(const VtStr& path)
{
    setPath(m_pointPositions, path, "Point Positions");
}
void VhProject::setImagesDirectory(const VtStr& path)
{
    setPath(m_imagesDirectory, path, "Images Directory");
}
void VhProject::setScansDirectory(const VtStr& path)
{
    setPath(m_scansDirectory, path, "Scans Directory");
}
void VhProject::setDeviceDataFile(const VtStr& path)
{
    setPath(m_deviceDataFile, path, "Device Data File");
}
void VhProject::setOcclusionMapFile(const VtStr& path)
{
    setPath(m_occlusionMapFile, path, "Occlusion Map File");
}

void VhProject::setInt(int32_t& member, int32_t value, const char* changeName)
{
    // As in setPath, the old value is compared before it is overwritten.
    if (member != value) markChanged(changeName);
    member = value;
}

void VhProject::setFloat(float& member, float value, const char* changeName)
{
    // The comparison is exact, so a value that differs only by rounding is marked as a change, and
    // so is storing a NaN, each time.
    if (member != value) markChanged(changeName);
    member = value;
}


void VhProject::setMaxPointError(float value) { setFloat(m_maxPointError, value, "Max Point Error"); }

void VhProject::setImpulse(const VtNullable<float>& value)
{
    // Setting a value where there was none, or removing one, is a change; replacing absent by
    // absent is not.
    if (!sameNullable(m_impulse, value)) markChanged("Impulse");
    m_impulse = value;
}

void VhProject::setImageDisplayGamma(float value)
{
    setFloat(m_imageDisplayGamma, value, "Image Display Gamma");
}

void VhProject::setMinKeepVisibility(int value)
{
    setInt(m_minKeepVisibility, value, "Min Keep Visibility");
}

void VhProject::setBackgroundMovie(const BackgroundSettings& movie)
{
    // Any differing field of the settings marks the movie as a whole; the name does not tell which
    // one.
    if (!(m_backgroundMovie == movie)) markChanged("Background Movie");
    m_backgroundMovie = movie;
}

void VhProject::setAdditionalCameras(const VtDArray<AdditionalCamera>& cameras)
{
    setArray(m_additionalCameras, cameras, "Additional Cameras");
}
void VhProject::setIMUMaps(const VtDArray<IMUMap>& maps) { setArray(m_imuMaps, maps, "IMU Maps"); }
void VhProject::setBodySearchParams(const VtDArray<VhBodySearchParamsPaths::Entry>& entries)
{
    setArray(m_bodySearchParams, entries, "Body Search Params");
}
void VhProject::setMarkerLocalFCurves(const VtDArray<MarkerPropertyFCurve<VtPoint>>& curves)
{
    setArray(m_markerLocalFCurves, curves, "Marker local fcurves");
}
void VhProject::setMarkerWeightFCurves(const VtDArray<MarkerPropertyFCurve<float>>& curves)
{
    setArray(m_markerWeightFCurves, curves, "Marker weight fcurves");
}
// Each of the six system-variable properties has its own array and its own change name, so the
// list of changes tells which property was edited.
void VhProject::setLowerLimitFCurves(const VtDArray<SysVarPropertyFCurve>& curves)
{
    setArray(m_lowerLimitFCurves, curves, "System variable lower limit fcurves");
}
void VhProject::setUpperLimitFCurves(const VtDArray<SysVarPropertyFCurve>& curves)
{
    setArray(m_upperLimitFCurves, curves, "System variable upper limit fcurves");
}
void VhProject::setGuideValueFCurves(const VtDArray<SysVarPropertyFCurve>& curves)
{
    setArray(m_guideValueFCurves, curves, "System variable guide value fcurves");
}
void VhProject::setLowerLimitWeightFCurves(const VtDArray<SysVarPropertyFCurve>& curves)
{
    setArray(m_lowerLimitWeightFCurves, curves, "System variable lower limit weight fcurves");
}
void VhProject::setUpperLimitWeightFCurves(const VtDArray<SysVarPropertyFCurve>& curves)
{
    setArray(m_upperLimitWeightFCurves, curves, "System variable upper limit weight fcurves");
}
void VhProject::setGuideWeightFCurves(const VtDArray<SysVarPropertyFCurve>& curves)
{
    setArray(m_guideWeightFCurves, curves, "System variable guide weight fcurves");
}

void VhProject::addBodySearchParams(const VhBodySearchParamsPaths::Entry& entry)
{
    // Appends without looking for an entry of the same body, so adding one twice keeps both.
    // Something is added in either case, so the change is marked without a comparison.
    m_bodySearchParams.append(entry);
    markChanged("Body Search Params");
}

// Appends without a duplicate check and without marking a change, unlike addBodySearchParams.
void VhProject::addPoseFrame(const PoseFrame& pose) { m_poseFrames.append(pose); }
void VhProject::addDevice(const Device& device) { m_devices.append(device); }

void VhProject::setDevices(const VtDArray<Device>& devices)
{
    // Replaces the whole list and marks the change even when the new list equals the old one.
    m_devices = devices;
    markChanged("Devices");
}

void VhProject::setAcquiredImageGlobCoords(int32_t cameraNumber, const VtImageEdges& mask)
{
    // Adds the camera's mask or replaces the one it has. No change is marked here.
    m_acquiredImageGlobCoords[cameraNumber] = mask;
}

// Squares the weights in place, so each call counts: 0.5 becomes 0.25, and a second call makes it
// 0.0625. A negative weight turns positive. Frames and tangents stay as they are, and no change is
// marked.
void VhProject::squareGuideWeights()
{
    for (SysVarPropertyFCurve& curve : m_guideWeightFCurves)
        for (FCurveKey<float>& key : curve.keys)
            if (key.value != 0.0f) key.value *= key.value;
}

// Assigns the members directly instead of through the setters, so clearing does not itself show up
// as a change. Members not named here, such as the fcurve arrays and the user values, keep their
// contents.
void VhProject::clear()
{
    // The list holds pointers to the members, so that assigning through name resets the member
    // itself and not a copy.
    for (VtStr* name : {&m_fileName, &m_acquisitionHost, &m_problemSpecificationFile, &m_problemType,
                        &m_problemDefinitionFile, &m_measuredInstrumentFile, &m_calibrationFile,
                        &m_firstFrameTimecode, &m_measuredFile, &m_scaleDefinitionFile,
                        &m_unscaledBodyDefinitionFile, &m_rawDataFile, &m_imagesDirectory,
                        &m_globIdFile, &m_threeDDataFile, &m_bodyDefinitionFile, &m_limitsFile,
                        &m_searchParametersFile, &m_estimatedPosition, &m_graphicsModelFile,
                        &m_graphicMappingFile, &m_graphicScalingFile, &m_patternFile, &m_motionFile,
                        &m_occlusionMapFile, &m_notes})
        *name = VtStr();
    m_thresholds.resize(0);
    m_poseFrames.resize(0);
    m_idPointColorOverrides.resize(0);
    m_numberOfCameras = -1;
    m_backgroundMovie.reset();
    // Also forgets the changes noted so far, so the next markChanged starts a new text.
    m_changedEntries = VtStr();
    m_maxPointError = 0.4f;
    m_imageDisplayGamma = 2.0f;
    m_floorY = 0.0f;
}

bool VhProject::operator==(const VhProject& o) const
{
    // Compares contents and also the file name, so equal projects stored under different paths are
    // not equal. The noted changes and the user values are left out. A new member takes part only
    // once it is added here.
    return m_fileName == o.m_fileName && m_acquisitionHost == o.m_acquisitionHost &&
           m_problemSpecificationFile == o.m_problemSpecificationFile &&
           m_problemType == o.m_problemType && m_problemDefinitionFile == o.m_problemDefinitionFile &&
           m_calibrationFile == o.m_calibrationFile &&
           m_measuredInstrumentFile == o.m_measuredInstrumentFile && m_measuredFile == o.m_measuredFile &&
           m_scaleDefinitionFile == o.m_scaleDefinitionFile &&
           m_unscaledBodyDefinitionFile == o.m_unscaledBodyDefinitionFile &&
           m_numberOfCameras == o.m_numberOfCameras && m_framesPerSecond == o.m_framesPerSecond &&
           sameArray(m_thresholds, o.m_thresholds) &&
           m_acquiredImageGlobCoords == o.m_acquiredImageGlobCoords &&
           sameArray(m_idPointColorOverrides, o.m_idPointColorOverrides) &&
           sameArray(m_additionalCameras, o.m_additionalCameras) && sameArray(m_imuMaps, o.m_imuMaps) &&
           sameArray(m_markerLocalFCurves, o.m_markerLocalFCurves) &&
           sameArray(m_markerWeightFCurves, o.m_markerWeightFCurves) &&
           sameArray(m_lowerLimitFCurves, o.m_lowerLimitFCurves) &&
           sameArray(m_upperLimitFCurves, o.m_upperLimitFCurves) &&
           sameArray(m_guideValueFCurves, o.m_guideValueFCurves) &&
           sameArray(m_lowerLimitWeightFCurves, o.m_lowerLimitWeightFCurves) &&
           sameArray(m_upperLimitWeightFCurves, o.m_upperLimitWeightFCurves) &&
           sameArray(m_guideWeightFCurves, o.m_guideWeightFCurves) &&
           sameArray(m_frameRanges, o.m_frameRanges) && m_firstFrameTimecode == o.m_firstFrameTimecode &&
           m_rawDataFile == o.m_rawDataFile && m_rawDataMaskFile == o.m_rawDataMaskFile &&
           m_pointPositions == o.m_pointPositions && m_globIdFile == o.m_globIdFile &&
           m_threeDDataFile == o.m_threeDDataFile && m_imagesDirectory == o.m_imagesDirectory &&
           m_scansDirectory == o.m_scansDirectory && m_bodyDefinitionFile == o.m_bodyDefinitionFile &&
           m_limitsFile == o.m_limitsFile && m_searchParametersFile == o.m_searchParametersFile &&
           m_estimatedPosition == o.m_estimatedPosition && m_graphicsModelFile == o.m_graphicsModelFile &&
           m_graphicMappingFile == o.m_graphicMappingFile &&
           m_graphicScalingFile == o.m_graphicScalingFile && m_patternFile == o.m_patternFile &&
           m_motionFile == o.m_motionFile && m_deviceDataFile == o.m_deviceDataFile &&
           sameArray(m_devices, o.m_devices) && m_occlusionMapFile == o.m_occlusionMapFile &&
           m_notes == o.m_notes && sameArray(m_bodySearchParams, o.m_bodySearchParams) &&
           sameArray(m_poseFrames, o.m_poseFrames) && m_backgroundMovie == o.m_backgroundMovie &&
           m_maxPointError == o.m_maxPointError && sameNullable(m_markerRadius, o.m_markerRadius) &&
           sameNullable(m_impulse, o.m_impulse) && m_imageDisplayGamma == o.m_imageDisplayGamma &&
           sameArray(m_scalingVars, o.m_scalingVars) && m_floorY == o.m_floorY &&
           m_minVisibility == o.m_minVisibility && m_minKeepVisibility == o.m_minKeepVisibility &&
           sameArray(m_temporaryFiles, o.m_temporaryFiles);
}

void VhProject::setMarkerRadius(float value)
{
    // The null test comes first, so the first radius set is a change whatever number the empty
    // member holds. After that only a different radius is marked.
    if (m_markerRadius.isNull || m_markerRadius.value != value) markChanged("Marker Radius");
    m_markerRadius = value;
}

void VhProject::setMinVisibility(int value) { setInt(m_minVisibility, value, "Min Visibility"); }

void VhProject::setFloorY(float value) { setFloat(m_floorY, value, "Floor Y"); }

void VhProject::setFileName(const VtStr& path)
{
    // Made absolute before the comparison, so a relative form of the stored path is not a change.
    // A null path is stored as null and does not reach VtFileAbsolutePathOf.
    const VtStr absolute = path.isNull() ? path : VtFileAbsolutePathOf(path);
    if (absolute != m_fileName) markChanged("File Name");
    m_fileName = absolute;
}

void VhProject::setUserValue(const VtStr& path, const VtStr& value)
{
    // User values live in a tag tree addressed by path, apart from the noted changes: storing one
    // marks nothing.
    m_userValues.setValue(path, value);
}

VtStr VhProject::userValue(const VtStr& path) const
{
    const VtTagNode* node = m_userValues.find(path);
    // A path without a node and a node without a value both give an empty string, so a caller
    // cannot tell them apart from the result.
    if (!node || node->value().isNull()) return VtStr("");
    return node->value();
}

std::map<std::string, VtStr> VhProject::userValueMap() const
{
    std::map<std::string, VtStr> values;
    // Visits only the direct children of the root; values deeper in the tree are not returned.
    for (const VtTagNode& child : m_userValues.children()) {
        if (child.value().isNull()) continue;
        std::string key = child.name().c_str();
        // Children may share a name but map keys may not, so repeats get a number from 2 up. Three
        // children named a become a, a2 and a3. The key is rebuilt from the child's name on each
        // try, giving a3 and not a23, and a number already taken by a real name is passed over.
        for (int n = 2; values.count(key) != 0; ++n) key = std::string(child.name().c_str()) + std::to_string(n);
        values[key] = child.value();
    }
    return values;
}

void VhProject::setUserValues(const std::map<std::string, VtStr>& values)
{
    // Each key is used as a path, so a numbered key such as a2 from userValueMap is stored under
    // a2 and not under the repeated name it came from. Nothing is removed first: values at paths
    // the map does not mention are not touched by this loop.
    for (const auto& [path, value] : values) m_userValues.setValue(VtStr(path.c_str()), value);
}
