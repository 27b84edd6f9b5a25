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
class VtAppDirectories;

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

        // With a single image its background image; else the images directory joined with
        // the image template.
        VtStr backgroundImagePath() const;
        // With a single image, whether it has none; false for a sequence.
        bool hasNoBackgroundImage() const;
        // A single image again: no names, start, end and increment all 0.
        void resetBackgroundImages();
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

    // --- Names derived from the file name and the raw data file (project_paths.cpp) ---
    // The last component of the file name without a trailing ".prj"; null without a name.
    VtStr baseName() const;
    // The raw data file's directory ("." without one) when set; else the file name's
    // directory, "/" and the base name; null when neither gives one.
    VtStr rootDirectory() const;
    // The directory of the file name; null without one.
    VtStr directory() const;
    // The base name up to its first '.' (all of it without one); null when the base name is
    // null or begins with '.'.
    VtStr baseNamePrefix() const;
    // The base name after its first '.'; null when it is null, has no '.' or begins with '.'.
    VtStr baseNameSuffix() const;
    // <raw data directory>/<raw data base><extension> with a raw data file; else
    // <directory>/<base>/<base><extension> (base without its extension); null without a file
    // name either. The extension comes with its dot.
    VtStr defaultSiblingFile(const VtStr& extension) const;
    // The RAW_DATA_MASK entry, else defaultSiblingFile(".rdmask").
    VtStr rawDataMaskFileOrDefault() const;
    // No file name, none of the data file entries, no thresholds, -1 cameras and frame rate.
    bool isEmpty() const;

    // --- The file on disk (project_paths.cpp) ---
    // Keeps the file's modification time; 0 gives "Unable to stat file '<path>'." and false.
    bool recordModificationTime(const VtStr& path);
    // The project file's modification time is known and later than the one kept.
    bool isModifiedOnDisk() const;
    // Deletes the raw data, glob id and motion files (in whatever compressed form exists),
    // the images directory with its contents, and the project file, then clears the record.
    // Symbolic links are removed, never followed, and the walk stays on the directory's file
    // system; "/", the home directory and the directories holding the project file are never
    // removed. At the first failure error is "Unable to remove <path>." and the result false;
    // the entries cleared before it stay cleared.
    bool removeFiles(VtStr& error);

    // --- Default file names (default_names.cpp) ---
    // Each gives the entry when it is set, else a name built by the folder conventions from
    // the data directory D, the root R, the base name B, its prefix S and the subject N; null
    // when no name can be found (with a message only where one is named). Nothing is created.

    // Where the files of a subject are looked for.
    enum FileLayout : int32_t {
        ProbSpecLayout = 0,  // named after the subject, in D/probspec/N/
        SubjectLayout = 1,   // named after the stem, in D/subject/S/
        CaptureLayout = 2,   // next to the project, in R
    };

    // The subject file list's, else the problem definition's file name without its
    // last four characters (null when it has three or fewer); else the problem type.
    VtStr subjectName() const;

    // The entry (or R/B.raw, R/B.gid) after the compressed-name lookup; null without a base
    // name, also when the entry is set.
    VtStr defaultRawDataFile() const;
    VtStr defaultGlobIdFile() const;
    // The directory of those defaults: R when it is null, or null.
    VtStr defaultRawDataDirectory() const;
    VtStr rawDataFileDirectory() const;
    VtStr defaultGlobIdDirectory() const;
    VtStr globIdFileDirectory() const;
    // D/subject/<body definition base>.ppf (its directory as defaultBodyDefDirectory) with a
    // body definition, else defaultSiblingFile(".ppf").
    VtStr defaultPpfFile() const;
    VtStr defaultThreeDDataFile() const;
    VtStr defaultThreeDDataDirectory() const;
    // D/probspec/N/N.3d; without a subject "Unable to determine a reasonable default 3d
    // estimate file name." and null.
    VtStr defaultEstimateFile() const;
    VtStr defaultEstimateDirectory() const;
    // D/subject/S/S.mea when it exists, else D/subject/S.mea.
    VtStr defaultMeasuredFile() const;
    VtStr defaultMeasuredDirectory() const;
    VtStr defaultMotionFile() const;
    VtStr defaultMotionDirectory() const;
    VtStr defaultRefinedMotionFile() const;
    VtStr defaultSysVarPredictionFile() const;
    VtStr defaultSysVarPredictionDirectory() const;
    VtStr markerDirectory() const;
    VtStr defaultMarkerFile() const;
    VtStr defaultImagesDirectory() const;
    VtStr captureTempDirectory() const;
    VtStr defaultCalibrationDirectory() const;
    VtStr defaultCalibrationPath() const;
    VtStr defaultProbSpecDirectory() const;
    VtStr defaultBodyDefDirectory() const;
    // applyScalingPathStyle of the scaling directory and S.scl; the first form uses the
    // process-wide directories, the process environment and the standard error stream.
    VtStr defaultScalingFile() const;
    VtStr defaultScalingFile(VtAppDirectories& directories, VtAbstractEnv& environment,
                             std::ostream& errors) const;
    VtStr defaultScalingDirectory() const;
    // The file list's PROBDEF, else D/probspec/N/N.pdf. A file list that cannot be
    // read gives "Unable to read the subject file list "<path>"." and "Unable to determine a
    // reasonable default probdef file name.", printed and cleared at once, and null.
    VtStr defaultProbDefFile() const;
    // Null when neither a problem definition nor a problem type is given.
    VtStr probDefFileOrDefault() const;
    VtStr defaultProbDefDirectory() const;
    VtStr defaultLimitsFile() const;
    VtStr defaultLimitsDirectory() const;
    VtStr defaultScaleDefFile() const;
    VtStr defaultScaleDefDirectory() const;
    // Without a file list D/probspec/N/N.bdf; with one lacking UNSCALEDBODYDEF
    // D/probspec/N.bdf.
    VtStr defaultUnscaledBodyDefFile() const;
    // The directory defaults fall back to a fixed directory when their file has none, and
    // then take back only the messages they pushed themselves.
    VtStr defaultUnscaledBodyDefDirectory() const;
    VtStr defaultSearchParamsFile() const;
    VtStr defaultSearchParamsDirectory() const;
    VtStr defaultGraphicsModelFile() const;
    VtStr defaultGraphicsModelDirectory() const;
    // R/B followed by the extension; null without R.
    VtStr defaultProjectSiblingFile(const VtStr& extension) const;

    // The defaults of one layout; D from directories (the process-wide ones when null).
    // Another layout value gives null (scale definitions also the "scaledef" message).
    VtStr limitsFileForLayout(FileLayout layout, VtAppDirectories* directories = nullptr) const;
    VtStr probDefFileForLayout(FileLayout layout, VtAppDirectories* directories = nullptr) const;
    VtStr scaleDefFileForLayout(FileLayout layout, VtAppDirectories* directories = nullptr) const;
    VtStr searchParamsFileForLayout(FileLayout layout, VtAppDirectories* directories = nullptr) const;
    VtStr bodyDefFileForLayout(FileLayout layout, VtAppDirectories* directories = nullptr) const;
    VtStr bodyDefDirectoryForLayout(FileLayout layout, VtAppDirectories* directories = nullptr) const;
    // The environment and error stream serve the scaling path style (the process
    // environment and the standard error stream when null).
    VtStr modelDirectoryForLayout(FileLayout layout, VtAppDirectories* directories = nullptr,
                                  VtAbstractEnv* environment = nullptr,
                                  std::ostream* errors = nullptr) const;
    VtStr modelBodyDefFileForLayout(FileLayout layout, VtAppDirectories* directories = nullptr,
                                    VtAbstractEnv* environment = nullptr,
                                    std::ostream* errors = nullptr) const;

    // directory/name by QUARN_SCALING_PATH_STYLE of environment: unset or "flat" plainly
    // (null when either is null); "match_capture" inside matchCaptureDirectory; any other
    // value writes "Unknown value for QUARN_SCALING_PATH_STYLE: <value>" on errors and
    // goes flat.
    VtStr applyScalingPathStyle(const VtStr& directory, const VtStr& name,
                                VtAbstractEnv& environment, std::ostream& errors) const;
    // The directory joined with captureFolderPath when that is not empty.
    VtStr matchCaptureDirectory(const VtStr& directory) const;
    // The raw data file's grandparent directory below the capture directory K (K/day1/take3/
    // a.raw gives day1); empty without a raw data file or outside K.
    VtStr captureFolderPath() const;

    // User values at the paths FRAME_RATE and TIMECODE_RATE; the queries are false when the
    // value is empty or no number.
    void setFrameRate(const VtStr& value);
    void setTimecodeRate(const VtStr& value);
    bool frameRate(float& value) const;
    bool timecodeRate(float& value) const;

    // --- Saving (default_names.cpp) ---
    // Writes the project file at path (writeProjectFile, not temporary).
    bool write(const VtStr& path) const;
    // Writes the project to its file name; after a good write keeps the file's modification
    // time and clears the changed list. False with the writer's messages; the list stays.
    bool save();
    // Writes the project to path marked temporary; nothing in the record changes.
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
