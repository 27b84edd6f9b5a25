#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/image_edges.h"
#include "toolkit/str.h"
#include "toolkit/tag_tree.h"

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <map>
#include <string>

class VtAbstractEnv;

// Per-body search parameter files of a project.
struct VhBodySearchParamsPaths
{
    struct Entry
    {
        VtStr bodyName;
        VtStr searchParamsFile;
    };
};

// Entry types of the project file: one per entry of the entry table (project_entries.h).
enum VhProjectEntryType : int32_t {
    kEntryProblemSpec = 0, kEntryProblemType = 1, kEntryProblemDef = 2,
    kEntryMeasuredInstrument = 3, kEntryCalibration = 4, kEntryAcquisitionHost = 5,
    kEntryThresholds = 6, kEntryNumCameras = 7, kEntryFramesPerSec = 8,
    kEntryFirstFrameTc = 9, kEntryRawData = 10, kEntryPointPositions = 11,
    kEntryImagesDir = 12, kEntryGlobIds = 13, kEntryThreeDData = 14, kEntryBodyDef = 15,
    kEntryLimits = 16, kEntrySearchParams = 17, kEntryEstPosition = 18, kEntryGfxModel = 19,
    kEntryGfxMapping = 20, kEntryGfxScaling = 21, kEntryMotion = 22, kEntryNotes = 23,
    kEntryMeasured = 24, kEntryScaleDef = 25, kEntryUnscaledBodyDef = 26,
    kEntryOcclusionMap = 27, kEntryPose = 28, kEntryBackgroundMovie = 29,
    kEntryMaxPointError = 30, kEntryMarkerRadius = 31, kEntryImpulse = 32,
    kEntryAcquiredImageGlobCoords = 33, kEntryFloorY = 34, kEntryPattern = 35,
    kEntryIdPointColorOverrides = 36, kEntryAdditionalCamera = 37, kEntryImuMap = 38,
    kEntryFrameRange = 39, kEntryMarkerLocalFCurve = 40, kEntryMarkerWeightFCurve = 41,
    kEntryScansDir = 42, kEntryMinVisibility = 43, kEntryRawDataMask = 44,
    kEntryMinKeepVisibility = 45, kEntryDeviceData = 46, kEntryDevice = 47,
    kEntryLowerLimitFCurve = 48, kEntryUpperLimitFCurve = 49, kEntryGuideValueFCurve = 50,
    kEntryGuideWeightScale = 51, kEntryGuideWeightFCurve = 52,
    kEntryLowerLimitWeightFCurve = 53, kEntryUpperLimitWeightFCurve = 54,
    kEntryBodySearchParams = 55, kEntryImageDisplayGamma = 56, kEntryScalingVar = 57,
    kEntryTemporaryFile = 58, kEntryProjectIsTemporary = 59,
};

// The project record: the data files of one capture and subject, a few tracker settings,
// the structured sections (curves, cameras, IMU maps, devices, poses, ranges ...), the
// entries the reader did not know (user values) and the files a temporary project holds.
// Every change made through a setter is noted in the changed-entries list. Copies are deep;
// operator== compares the file name and every entry, not the changed list, the modification
// time or the user values.
class VhProject
{
public:
    // Every member at its default: null names, -1 counts, the default settings, empty
    // sections, no user values.
    VhProject() = default;

    // Defaults of the file: names null, thresholds, poses and colour overrides empty, -1
    // cameras, background settings reset, changed list null, the settings at their
    // defaults. Every other member stays.
    void clear();

    // What the reader learns from entries that set no member.
    struct ReaderFlags
    {
        bool temporary = false;           // PROJECT_IS_TEMPORARY was given
        bool guideWeightsLinear = false;  // GUIDE_WEIGHT_SCALE said linear (or something unknown)
    };

    // Applies one entry of the file; for a block the value is its body. Errors and
    // warnings go to the default status (a block that fails adds "Unable to read <name>
    // section."); messages holds the section readers' notes on unknown tags.
    void setEntry(int32_t entryType, const VtStr& value, VtAbstractEnv& environment,
                  std::ostream& messages, ReaderFlags& flags);
    // Sets the entry to its default, recording a change where the value differed.
    void resetEntry(int32_t entryType);
    // Keeps an entry of unknown tag: the n-th node of that name below the user values, n
    // counting the ones already held; an empty value stores nothing.
    void addExtraEntry(const VtStr& tag, const VtStr& value);

    // --- Records of the sections ---

    // How footage is shown beside the capture. The project's background movie keeps its
    // path in moviePath; an additional camera keeps its movie in its own field.
    struct BackgroundSettings
    {
        enum Rotation : int32_t { RotationNone = 0, RotationMinus90 = 1, Rotation90 = 2,
                                  Rotation180 = 3 };
        int32_t frameOffset = 0;
        VtNullable<float> zoomFactor;
        VtNullable<int32_t> xOffset;
        VtNullable<int32_t> yOffset;
        VtNullable<float> overscan;
        float timeScalingNumerator = 60.0f;
        float timeScalingDenominator = 30.0f;
        bool cycle = false;
        bool enabled = true;
        bool filmPlate = true;
        int32_t rotation = RotationNone;
        VtStr moviePath;

        // The defaults again, except that overscan and film plate keep their values.
        void reset();
    };

    // A camera beside the capture cameras, with its own footage.
    struct AdditionalCamera
    {
        enum InterpMode : int32_t { InterpNone = 0, InterpConstant = 1, InterpSmooth = 2 };
        int32_t frameOffset = 0;
        VtStr cameraFile;
        VtStr motionFile;
        float fps = 0.0f;
        float baseFps = 0.0f;
        VtNullable<int32_t> poseRotationOrder;
        int32_t interpolationMode = InterpNone;
        VtStr backgroundMovie;
        bool singleImage = true;
        VtStr backgroundImage;
        VtStr imagesDirectory;
        VtStr imageTemplate;
        int32_t start = 0;
        int32_t end = 0;
        int32_t step = 0;
        BackgroundSettings settings;
    };

    struct Device
    {
        VtStr address;
        VtStr problemType;
    };

    struct PoseFrame
    {
        VtStr name;
        int32_t frame = 0;  // 1-based
    };

    struct ScalingVar
    {
        VtStr description;
        float value = 0.0f;
    };

    // A display colour of identified points: of the bodies under a named root, or of the
    // selected body (selection 0) or its descendants (selection 1).
    struct IdPointColorOverride
    {
        int32_t color = 0;  // 0x00BBGGRR
        VtStr rootName;
        VtNullable<int32_t> selection;
    };

    struct IMUMap
    {
        VtStr imuName;
        VtStr bodyName;
        VtStr imuCalibrationFile;
        float orientWeight = 1.0f;
        float posWeight = 0.0f;
    };

    struct FrameRange
    {
        int32_t start = 0;
        int32_t end = 0;
        VtStr name;
        VtDArray<VtStr> bodyNameSuffixes;
    };

    // Tangent kinds of a curve key end.
    enum TangentKind : int32_t { TangentNone = 0, TangentSpline = 1, TangentFixed = 2,
                                 TangentFlat = 3, TangentLinear = 4 };

    // The tangents of one key; only a fixed end carries a value.
    template <typename T>
    struct KeyTangents
    {
        bool bothEnds = false;  // one TYPE was given for both ends
        int32_t inKind = TangentNone;
        int32_t outKind = TangentNone;
        T inValue{};
        T outValue{};
    };

    // One key of a function curve over frame numbers.
    template <typename T>
    struct FCurveKey
    {
        int32_t frameId = 0;
        T value{};
        VtNullable<KeyTangents<T>> tangents;
    };

    // Keyed values of one marker (marker locals as VtPoint, marker weights as float).
    template <typename T>
    struct MarkerPropertyFCurve
    {
        int32_t markerId = 0;
        VtDArray<FCurveKey<T>> keys;
    };

    // Keyed floats of one system variable, named as in the problem definition.
    struct SysVarPropertyFCurve
    {
        VtStr sysVarName;
        VtDArray<FCurveKey<float>> keys;
    };

    using GlobCoordMasks = std::map<int32_t, VtImageEdges>;  // camera number (1-based) to mask

    // --- Entries: each setter records its change name when the value differs ---
    // Raw data, glob id, motion and graphics model names are stored without ".gz" / ".Z".
    void setProblemDefinitionFile(const VtStr& path);
    void setCalibrationFile(const VtStr& path);
    void setBodyDefinitionFile(const VtStr& path);
    void setLimitsFile(const VtStr& path);
    void setSearchParametersFile(const VtStr& path);
    void setGraphicsModelFile(const VtStr& path);
    void setGraphicScalingFile(const VtStr& path);
    void setPatternFile(const VtStr& path);
    void setRawDataFile(const VtStr& path);
    void setRawDataMaskFile(const VtStr& path);
    void setPointPositions(const VtStr& path);
    void setGlobIdFile(const VtStr& path);
    void setImagesDirectory(const VtStr& path);
    void setScansDirectory(const VtStr& path);
    void setMotionFile(const VtStr& path);
    void setDeviceDataFile(const VtStr& path);
    void setOcclusionMapFile(const VtStr& path);
    void setMaxPointError(float value);
    // Marks also when the radius was unset; the radius becomes present.
    void setMarkerRadius(float value);
    // Marks when presence or value changes; the float form sets a present value.
    void setImpulse(const VtNullable<float>& value);
    void setImpulse(float value) { setImpulse(VtNullable<float>(value)); }
    void setImageDisplayGamma(float value);
    void setMinVisibility(int value);
    void setMinKeepVisibility(int value);
    void setFloorY(float value);
    void setBackgroundMovie(const BackgroundSettings& movie);
    void setAdditionalCameras(const VtDArray<AdditionalCamera>& cameras);
    void setIMUMaps(const VtDArray<IMUMap>& maps);
    void setBodySearchParams(const VtDArray<VhBodySearchParamsPaths::Entry>& entries);
    void setMarkerLocalFCurves(const VtDArray<MarkerPropertyFCurve<VtPoint>>& curves);
    void setMarkerWeightFCurves(const VtDArray<MarkerPropertyFCurve<float>>& curves);
    void setLowerLimitFCurves(const VtDArray<SysVarPropertyFCurve>& curves);
    void setUpperLimitFCurves(const VtDArray<SysVarPropertyFCurve>& curves);
    void setGuideValueFCurves(const VtDArray<SysVarPropertyFCurve>& curves);
    void setLowerLimitWeightFCurves(const VtDArray<SysVarPropertyFCurve>& curves);
    void setUpperLimitWeightFCurves(const VtDArray<SysVarPropertyFCurve>& curves);
    void setGuideWeightFCurves(const VtDArray<SysVarPropertyFCurve>& curves);
    // Appends and always marks "Body Search Params".
    void addBodySearchParams(const VhBodySearchParamsPaths::Entry& entry);
    // Append without a mark.
    void addPoseFrame(const PoseFrame& pose);
    void addDevice(const Device& device);
    // Replaces and always marks "Devices".
    void setDevices(const VtDArray<Device>& devices);
    // Inserts or replaces the mask of a camera (1-based), without a mark.
    void setAcquiredImageGlobCoords(int32_t cameraNumber, const VtImageEdges& mask);
    // A null path stays null; any other is made absolute against the working directory.
    // Marks "File Name" when the result differs.
    void setFileName(const VtStr& path);

    const VtStr& fileName() const { return m_fileName; }
    const VtStr& acquisitionHost() const { return m_acquisitionHost; }
    const VtStr& problemSpecificationFile() const { return m_problemSpecificationFile; }
    const VtStr& problemType() const { return m_problemType; }
    const VtStr& problemDefinitionFile() const { return m_problemDefinitionFile; }
    const VtStr& calibrationFile() const { return m_calibrationFile; }
    const VtStr& measuredInstrumentFile() const { return m_measuredInstrumentFile; }
    const VtStr& measuredFile() const { return m_measuredFile; }
    const VtStr& scaleDefinitionFile() const { return m_scaleDefinitionFile; }
    const VtStr& unscaledBodyDefinitionFile() const { return m_unscaledBodyDefinitionFile; }
    int32_t numberOfCameras() const { return m_numberOfCameras; }
    int32_t framesPerSecond() const { return m_framesPerSecond; }
    const VtDArray<int16_t>& thresholds() const { return m_thresholds; }
    const GlobCoordMasks& acquiredImageGlobCoords() const { return m_acquiredImageGlobCoords; }
    const VtDArray<IdPointColorOverride>& idPointColorOverrides() const { return m_idPointColorOverrides; }
    const VtDArray<AdditionalCamera>& additionalCameras() const { return m_additionalCameras; }
    const VtDArray<IMUMap>& imuMaps() const { return m_imuMaps; }
    const VtDArray<MarkerPropertyFCurve<VtPoint>>& markerLocalFCurves() const { return m_markerLocalFCurves; }
    const VtDArray<MarkerPropertyFCurve<float>>& markerWeightFCurves() const { return m_markerWeightFCurves; }
    const VtDArray<SysVarPropertyFCurve>& lowerLimitFCurves() const { return m_lowerLimitFCurves; }
    const VtDArray<SysVarPropertyFCurve>& upperLimitFCurves() const { return m_upperLimitFCurves; }
    const VtDArray<SysVarPropertyFCurve>& guideValueFCurves() const { return m_guideValueFCurves; }
    const VtDArray<SysVarPropertyFCurve>& lowerLimitWeightFCurves() const { return m_lowerLimitWeightFCurves; }
    const VtDArray<SysVarPropertyFCurve>& upperLimitWeightFCurves() const { return m_upperLimitWeightFCurves; }
    const VtDArray<SysVarPropertyFCurve>& guideWeightFCurves() const { return m_guideWeightFCurves; }
    const VtDArray<FrameRange>& frameRanges() const { return m_frameRanges; }
    const VtStr& firstFrameTimecode() const { return m_firstFrameTimecode; }
    const VtStr& rawDataFile() const { return m_rawDataFile; }
    const VtStr& rawDataMaskFile() const { return m_rawDataMaskFile; }
    const VtStr& pointPositions() const { return m_pointPositions; }
    const VtStr& globIdFile() const { return m_globIdFile; }
    const VtStr& threeDDataFile() const { return m_threeDDataFile; }
    const VtStr& imagesDirectory() const { return m_imagesDirectory; }
    const VtStr& scansDirectory() const { return m_scansDirectory; }
    const VtStr& bodyDefinitionFile() const { return m_bodyDefinitionFile; }
    const VtStr& limitsFile() const { return m_limitsFile; }
    const VtStr& searchParametersFile() const { return m_searchParametersFile; }
    const VtStr& estimatedPosition() const { return m_estimatedPosition; }
    const VtStr& graphicsModelFile() const { return m_graphicsModelFile; }
    const VtStr& graphicMappingFile() const { return m_graphicMappingFile; }
    const VtStr& graphicScalingFile() const { return m_graphicScalingFile; }
    const VtStr& patternFile() const { return m_patternFile; }
    const VtStr& motionFile() const { return m_motionFile; }
    const VtStr& deviceDataFile() const { return m_deviceDataFile; }
    const VtDArray<Device>& devices() const { return m_devices; }
    const VtStr& occlusionMapFile() const { return m_occlusionMapFile; }
    const VtStr& notes() const { return m_notes; }
    const VtDArray<VhBodySearchParamsPaths::Entry>& bodySearchParams() const { return m_bodySearchParams; }
    const VtDArray<PoseFrame>& poseFrames() const { return m_poseFrames; }
    const BackgroundSettings& backgroundMovie() const { return m_backgroundMovie; }
    float maxPointError() const { return m_maxPointError; }
    const VtNullable<float>& markerRadius() const { return m_markerRadius; }
    const VtNullable<float>& impulse() const { return m_impulse; }
    float imageDisplayGamma() const { return m_imageDisplayGamma; }
    const VtDArray<ScalingVar>& scalingVars() const { return m_scalingVars; }
    float floorY() const { return m_floorY; }
    int minVisibility() const { return m_minVisibility; }
    int minKeepVisibility() const { return m_minKeepVisibility; }

    // The names of the entries changed since the project was made, read or saved, in the
    // order of their first change, joined by ", "; null when none.
    const VtStr& changedEntries() const { return m_changedEntries; }
    void clearChangedEntries() { m_changedEntries = VtStr(); }
    // Adds the name unless the list already holds it (as a substring).
    void markChanged(const char* name);

    // Seconds; set when the file is read or saved, 0 before.
    time_t fileModificationTime() const { return m_fileModificationTime; }
    void setFileModificationTime(time_t seconds) { m_fileModificationTime = seconds; }
    // The file name as the reader sets it, without a change mark.
    void setFileNameUnmarked(const VtStr& path) { m_fileName = path; }

    // Files that belong to a temporary project (a snapshot's files inside the tracker
    // directory).
    VtDArray<VtStr>& temporaryFiles() { return m_temporaryFiles; }
    const VtDArray<VtStr>& temporaryFiles() const { return m_temporaryFiles; }

    // Squares every key value of the guide weight curves that is not 0 (files that store
    // guide weights quadratically).
    void squareGuideWeights();

    // --- User values: entries the reader did not know, as a tag tree ---
    const VtTagNode& userValues() const { return m_userValues; }
    void setUserValue(const VtStr& path, const VtStr& value);
    // The value at the dotted path; the empty string (not null) when absent or null.
    VtStr userValue(const VtStr& path) const;
    // The root's direct children with a value, by name; a repeated name gets 2, 3, ...
    std::map<std::string, VtStr> userValueMap() const;
    // Sets every value at its path, in key order.
    void setUserValues(const std::map<std::string, VtStr>& values);

    // --- Names derived from the file name ---
    // The last component of the file name without a trailing ".prj"; null without a name.
    VtStr baseName() const;
    // The raw data file's directory ("." without one) when set; else the file name's
    // directory, "/" and the base name; null when neither gives one.
    VtStr rootDirectory() const;
    // The entry (or R/B.gid, R/B.raw when it is null) after the compressed-name lookup;
    // null without a base name, also when the entry is set.
    VtStr defaultGlobIdFile() const;
    VtStr defaultRawDataFile() const;

    // --- Saving ---
    // Writes the project file at path (writeProjectFile, not temporary).
    bool write(const VtStr& path) const;
    // Not built yet: both leave "Project files are not supported yet." as an error in the
    // default status and return false; nothing changes.
    bool save();
    bool saveTemporary(const VtStr& path) const;

    // The file name and every entry equal (see the class comment).
    bool operator==(const VhProject& other) const;
    bool operator!=(const VhProject& other) const { return !(*this == other); }

private:
    void setPath(VtStr& member, const VtStr& path, const char* changeName);
    template <typename T>
    void setArray(VtDArray<T>& member, const VtDArray<T>& value, const char* changeName);
    void setInt(int32_t& member, int32_t value, const char* changeName);
    void setFloat(float& member, float value, const char* changeName);
    void setLineEntry(int32_t entryType, const VtStr& value, VtAbstractEnv& environment,
                      ReaderFlags& flags);
    bool setBlockEntry(int32_t entryType, const VtStr& body, VtAbstractEnv& environment,
                       std::ostream& messages);

    VtStr m_fileName;
    VtStr m_acquisitionHost;
    VtStr m_problemSpecificationFile;
    VtStr m_problemType;
    VtStr m_problemDefinitionFile;
    VtStr m_calibrationFile;
    VtStr m_measuredInstrumentFile;
    VtStr m_measuredFile;
    VtStr m_scaleDefinitionFile;
    VtStr m_unscaledBodyDefinitionFile;
    int32_t m_numberOfCameras = -1;
    int32_t m_framesPerSecond = -1;
    VtDArray<int16_t> m_thresholds;
    GlobCoordMasks m_acquiredImageGlobCoords;
    VtDArray<IdPointColorOverride> m_idPointColorOverrides;
    VtDArray<AdditionalCamera> m_additionalCameras;
    VtDArray<IMUMap> m_imuMaps;
    VtDArray<MarkerPropertyFCurve<VtPoint>> m_markerLocalFCurves;
    VtDArray<MarkerPropertyFCurve<float>> m_markerWeightFCurves;
    VtDArray<SysVarPropertyFCurve> m_lowerLimitFCurves;
    VtDArray<SysVarPropertyFCurve> m_upperLimitFCurves;
    VtDArray<SysVarPropertyFCurve> m_guideValueFCurves;
    VtDArray<SysVarPropertyFCurve> m_lowerLimitWeightFCurves;
    VtDArray<SysVarPropertyFCurve> m_upperLimitWeightFCurves;
    VtDArray<SysVarPropertyFCurve> m_guideWeightFCurves;
    VtDArray<FrameRange> m_frameRanges;
    VtStr m_firstFrameTimecode;
    VtStr m_rawDataFile;
    VtStr m_rawDataMaskFile;
    VtStr m_pointPositions;
    VtStr m_globIdFile;
    VtStr m_threeDDataFile;
    VtStr m_imagesDirectory;
    VtStr m_scansDirectory;
    VtStr m_bodyDefinitionFile;
    VtStr m_limitsFile;
    VtStr m_searchParametersFile;
    VtStr m_estimatedPosition;
    VtStr m_graphicsModelFile;
    VtStr m_graphicMappingFile;
    VtStr m_graphicScalingFile;
    VtStr m_patternFile;
    VtStr m_motionFile;
    VtStr m_deviceDataFile;
    VtDArray<Device> m_devices;
    VtStr m_occlusionMapFile;
    VtStr m_notes;
    VtDArray<VhBodySearchParamsPaths::Entry> m_bodySearchParams;
    VtDArray<PoseFrame> m_poseFrames;
    BackgroundSettings m_backgroundMovie;
    float m_maxPointError = 0.4f;
    VtNullable<float> m_markerRadius;
    VtNullable<float> m_impulse;
    float m_imageDisplayGamma = 2.0f;
    VtDArray<ScalingVar> m_scalingVars;
    float m_floorY = 0.0f;
    VtStr m_changedEntries;
    time_t m_fileModificationTime = 0;
    int32_t m_minVisibility = 2;
    int32_t m_minKeepVisibility = 1;
    VtDArray<VtStr> m_temporaryFiles;
    VtTagNode m_userValues;
};

// Equality as the project compares its entries: strings by text (null equals only null),
// numbers exactly, optional values by presence and value; a tangent value counts only when
// its end is of the fixed kind.
bool operator==(const VhProject::KeyTangents<float>& a, const VhProject::KeyTangents<float>& b);
bool operator==(const VhProject::KeyTangents<VtPoint>& a,
                const VhProject::KeyTangents<VtPoint>& b);
bool operator==(const VhProject::FCurveKey<float>& a, const VhProject::FCurveKey<float>& b);
bool operator==(const VhProject::FCurveKey<VtPoint>& a, const VhProject::FCurveKey<VtPoint>& b);
bool operator==(const VhProject::MarkerPropertyFCurve<float>& a,
                const VhProject::MarkerPropertyFCurve<float>& b);
bool operator==(const VhProject::MarkerPropertyFCurve<VtPoint>& a,
                const VhProject::MarkerPropertyFCurve<VtPoint>& b);
bool operator==(const VhProject::SysVarPropertyFCurve& a, const VhProject::SysVarPropertyFCurve& b);
bool operator==(const VhBodySearchParamsPaths::Entry& a, const VhBodySearchParamsPaths::Entry& b);
bool operator==(const VhProject::BackgroundSettings& a, const VhProject::BackgroundSettings& b);
bool operator==(const VhProject::AdditionalCamera& a, const VhProject::AdditionalCamera& b);
bool operator==(const VhProject::Device& a, const VhProject::Device& b);
bool operator==(const VhProject::PoseFrame& a, const VhProject::PoseFrame& b);
bool operator==(const VhProject::ScalingVar& a, const VhProject::ScalingVar& b);
bool operator==(const VhProject::IdPointColorOverride& a, const VhProject::IdPointColorOverride& b);
bool operator==(const VhProject::IMUMap& a, const VhProject::IMUMap& b);
bool operator==(const VhProject::FrameRange& a, const VhProject::FrameRange& b);

template <typename T>
void VhProject::setArray(VtDArray<T>& member, const VtDArray<T>& value, const char* changeName)
{
    bool same = member.count() == value.count();
    for (int i = 0; same && i < member.count(); ++i) same = member[i] == value[i];
    if (!same) markChanged(changeName);
    member = value;
}
