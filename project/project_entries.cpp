/*
 * Ties the tags of a project file to entry types and applies parsed entries to a VhProject. One
 * static table serves both directions: the reader finds a row by either of its names, and the
 * writer asks for a name by entry type. setEntry uses the row's section flag to pass the text to
 * the line or the block handler, which parses it and stores it in the project. resetEntry puts an
 * entry back to its default, and addExtraEntry keeps tags that have no row. Facts about the file
 * as a whole go into ReaderFlags, which the caller acts on after the last entry.
 */
#include "project/project_entries.h"

#include "project/background_sections.h"
#include "project/fcurve_sections.h"
#include "project/mask_section.h"
#include "project/project.h"
#include "project/project_sections.h"
#include "project/section_values.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Both names of a row are matched on reading, but only the newer one is written: FIELDS_PER_SEC
// and FRAMES_PER_SEC give the same entry, saved as FRAMES_PER_SEC. A new row also needs a case in
// resetEntry, which prints a message for a type it has no case for, and one in setLineEntry or
// setBlockEntry, whichever fits its section flag. Those two ignore an unknown type without a
// message.
constexpr EntryTypeLookupRec_t kRows[] = {
    {1, "NOTES", nullptr, kEntryNotes},
    {0, "PROBLEM_SPEC", nullptr, kEntryProblemSpec},
    {0, "PROBLEM_TYPE", nullptr, kEntryProblemType},
    {0, "PROBLEM_DEF", nullptr, kEntryProblemDef},
    {0, "MEASURED_INSTRUMENT", nullptr, kEntryMeasuredInstrument},
    {0, "CALIBRATION", nullptr, kEntryCalibration},
    {0, "ACQUISITION_HOST", nullptr, kEntryAcquisitionHost},
    {0, "THRESHOLDS", nullptr, kEntryThresholds},
    {0, "NUM_CAMERAS", nullptr, kEntryNumCameras},
    {0, "FIELDS_PER_SEC", "FRAMES_PER_SEC", kEntryFramesPerSec},
    {0, "FIRST_FIELD_TC", "FIRST_FRAME_TC", kEntryFirstFrameTc},
    {0, "MEASURED", nullptr, kEntryMeasured},
    {0, "SCALE_DEF", nullptr, kEntryScaleDef},
    {0, "UNSCALED_MODELS", "UNSCALED_BODY_DEF", kEntryUnscaledBodyDef},
    {0, "RAW_DATA", nullptr, kEntryRawData},
    {0, "POINT_POSITIONS", nullptr, kEntryPointPositions},
    {0, "RAW_DATA_MASK", nullptr, kEntryRawDataMask},
    {0, "DEVICE_DATA", nullptr, kEntryDeviceData},
    {1, "DEVICE", nullptr, kEntryDevice},
    {0, "IMAGES_DIR", nullptr, kEntryImagesDir},
    {0, "SCANS_DIR", nullptr, kEntryScansDir},
    {0, "MAPPING", "GLOB_IDS", kEntryGlobIds},
    {0, "THREEDDATA", nullptr, kEntryThreeDData},
    {0, "MODELS", "BODY_DEF", kEntryBodyDef},
    {0, "LIMITS", nullptr, kEntryLimits},
    {0, "SEARCH_PARAMS", nullptr, kEntrySearchParams},
    {0, "EST_POSITION", nullptr, kEntryEstPosition},
    {0, "GFX_MODEL", nullptr, kEntryGfxModel},
    {0, "GFX_MAPPING", nullptr, kEntryGfxMapping},
    {0, "GFX_SCALING", nullptr, kEntryGfxScaling},
    {0, "PATTERN", nullptr, kEntryPattern},
    {0, "MOTION", nullptr, kEntryMotion},
    {0, "OCCLUSION_MAP", nullptr, kEntryOcclusionMap},
    {1, "POSE", nullptr, kEntryPose},
    {1, "BACKGROUND_MOVIE", nullptr, kEntryBackgroundMovie},
    {0, "MAX_POINT_ERROR", nullptr, kEntryMaxPointError},
    {0, "IMPULSE", nullptr, kEntryImpulse},
    {0, "MARKER_RADIUS", nullptr, kEntryMarkerRadius},
    {0, "IMAGE_DISPLAY_GAMMA", nullptr, kEntryImageDisplayGamma},
    {0, "MIN_VISIBILITY", nullptr, kEntryMinVisibility},
    {0, "MIN_KEEP_VISIBILITY", nullptr, kEntryMinKeepVisibility},
    {0, "FLOOR_Y", nullptr, kEntryFloorY},
    {1, "ACQUIRED_IMAGE_GLOB_COORDS", nullptr, kEntryAcquiredImageGlobCoords},
    {1, "IDENTIFIED_POINT_COLOR_OVERRIDES", nullptr, kEntryIdPointColorOverrides},
    {1, "ADDITIONAL_CAMERA", nullptr, kEntryAdditionalCamera},
    {1, "IMU_MAP", nullptr, kEntryImuMap},
    {1, "SCALING_VAR", nullptr, kEntryScalingVar},
    {1, "FRAME_RANGE", nullptr, kEntryFrameRange},
    {1, "MARKER_LOCAL_FCURVE", nullptr, kEntryMarkerLocalFCurve},
    {1, "MARKER_WEIGHT_FCURVE", nullptr, kEntryMarkerWeightFCurve},
    {1, "BODY_SEARCH_PARAMS", nullptr, kEntryBodySearchParams},
    {0, "TEMPORARY_FILE", nullptr, kEntryTemporaryFile},
    {0, "PROJECT_IS_TEMPORARY", nullptr, kEntryProjectIsTemporary},
    {0, "GUIDE_WEIGHT_SCALE", nullptr, kEntryGuideWeightScale},
    {1, "LOWER_LIMIT_FCURVE", nullptr, kEntryLowerLimitFCurve},
    {1, "UPPER_LIMIT_FCURVE", nullptr, kEntryUpperLimitFCurve},
    {1, "LOWER_LIMIT_WEIGHT_FCURVE", nullptr, kEntryLowerLimitWeightFCurve},
    {1, "UPPER_LIMIT_WEIGHT_FCURVE", nullptr, kEntryUpperLimitWeightFCurve},
    {1, "GUIDE_VALUE_FCURVE", nullptr, kEntryGuideValueFCurve},
    {1, "GUIDE_WEIGHT_FCURVE", nullptr, kEntryGuideWeightFCurve},
};

// Taken from the array itself, so a new row needs no second edit.
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

// The one place that picks between the two names, so entryTypeName and projectLabelWidth agree on
// which of them counts.
const char* writtenName(const EntryTypeLookupRec_t& row)
{
    return row.currentTag != nullptr ? row.currentTag : row.tag;
}

}  // namespace

// The rows have static storage: callers may keep the pointer and must not free it.
const EntryTypeLookupRec_t* projectEntryRows() { return kRows; }
int projectEntryRowCount() { return kRowCount; }

// Linear search that tries both names of a row before moving on, so "mapping" and "GLOB_IDS" both
// end at the kEntryGlobIds row. The result points into the static table.
const EntryTypeLookupRec_t* lookUpProjectEntry(const VtStr& tag)
{
    for (const EntryTypeLookupRec_t& row : kRows) {
        if (tag.compareNoCase(row.tag) == 0) return &row;
        // Rows without a newer name hold null here, so the test has to come before the comparison.
        if (row.currentTag != nullptr && tag.compareNoCase(row.currentTag) == 0) return &row;
    }
    return nullptr;
}

VtStr entryTypeName(int32_t entryType)
{
    for (const EntryTypeLookupRec_t& row : kRows)
        if (row.entryType == entryType) return VtStr(writtenName(row));
    std::cerr << "No name found for entry type " << entryType << "." << std::endl;
    return VtStr();
}

// The longest written name is IDENTIFIED_POINT_COLOR_OVERRIDES with 32 characters, which gives 32
// + 3 = 35. The extra 3 leave room for the colon and at least two spaces. The width is worked out
// from the table on each call, so a longer name widens all labels without another edit.
int projectLabelWidth()
{
    int longest = 0;
    for (const EntryTypeLookupRec_t& row : kRows)
        longest = std::max(longest, static_cast<int>(std::strlen(writtenName(row))));
    return longest + 3;
}

// --- Entries applied by type ---

namespace {

// Unlike entryTypeName, a miss prints nothing, which leaves the message to setEntry.
const EntryTypeLookupRec_t* rowOfType(int32_t entryType)
{
    for (const EntryTypeLookupRec_t& row : kRows)
        if (row.entryType == entryType) return &row;
    return nullptr;
}

// strtol stops at the first character that does not belong to the number: "30 fps" gives 30, and
// text without a leading number gives 0. No error is raised here.
int32_t intValue(const VtStr& value)
{
    return static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

// As lenient as intValue: text without a leading number gives 0. The IMAGE_DISPLAY_GAMMA case
// counts on that to reject such text.
float floatValue(const VtStr& value)
{
    return static_cast<float>(std::strtod(value.c_str(), nullptr));
}

// Whitespace-separated numbers up to the first that does not parse.
VtDArray<int16_t> int16List(const VtStr& value)
{
    VtDArray<int16_t> list;
    const char* cursor = value.c_str();
    for (;;) {
        char* end = nullptr;
        const long number = std::strtol(cursor, &end, 10);
        // strtol leaves end at cursor when it converts nothing, which happens at the end of the
        // text as well as at a word. "10 20 x 30" gives 10 and 20. Without this test the loop
        // would never end.
        if (end == cursor) break;
        list.append(static_cast<int16_t>(number));
        cursor = end;
    }
    return list;
}

// An optional float entry: the whole value a number, else an error naming the tag.
void setOptionalFloat(const VtStr& value, const char* tag, VtNullable<float>& member)
{
    // member is assigned only after a successful parse, so on bad input it keeps what the caller
    // put there. The IMPULSE and MARKER_RADIUS cases start from different values and so react
    // differently to a bad one.
    float number = 0.0f;
    if (value.toFloat(number))
        member = number;
    else
        VtErrorf("Invalid value for %s.", tag);
}

// The change name of a system-variable curve array.
const char* sysVarCurvesName(int32_t entryType)
{
    switch (entryType) {
    case kEntryLowerLimitFCurve: return "System variable lower limit fcurves";
    case kEntryUpperLimitFCurve: return "System variable upper limit fcurves";
    case kEntryGuideValueFCurve: return "System variable guide value fcurves";
    case kEntryLowerLimitWeightFCurve: return "System variable lower limit weight fcurves";
    case kEntryUpperLimitWeightFCurve: return "System variable upper limit weight fcurves";
    // Stands for the guide weight curves. resetEntry, the one caller, asks only for the six curve
    // types, so no other type ends up with this name.
    default: return "System variable guide weight fcurves";
    }
}

}  // namespace

// Applies one entry: value is the text after the colon for a line entry, or the whole body for a
// block. The row is looked up again by type because its section flag decides which handler runs.
// Many block entries add to what the project already holds, so a full read has to reset the
// entries first, as readProjectEntries does.
void VhProject::setEntry(int32_t entryType, const VtStr& value, VtAbstractEnv& environment,
                         std::ostream& messages, ReaderFlags& flags)
{
    const EntryTypeLookupRec_t* row = rowOfType(entryType);
    if (row == nullptr) {
        std::cerr << "Unhandled set entry '" << entryTypeName(entryType).c_str() << "'\n";
        return;
    }
    if (row->isSection == 0) {
        setLineEntry(entryType, value, environment, flags);
        return;
    }
    const bool ok = setBlockEntry(entryType, value, environment, messages);
    // Block readers show trouble in two ways, by their result and by a message, so both are
    // checked. The IMU_MAP case, for one, returns true whatever was read, and only the newest
    // message can tell of an error. A DEVICE block that yields no device gets no section error
    // from here.
    if (entryType != kEntryDevice && (!ok || newestMessageIsError()))
        VtError("Unable to read " + entryTypeName(entryType) + " section.");
}

// Handles the one-line entries. There is no return value: a bad value shows only as a message, and
// readProjectEntry looks at the newest one after the call. Two entries do not touch the project at
// all but set a flag for the reader.
void VhProject::setLineEntry(int32_t entryType, const VtStr& value, VtAbstractEnv& environment,
                             ReaderFlags& flags)
{
    // Expanded once for all the path entries. The numbers, the timecode and the guide weight
    // keyword use the raw value instead.
    const VtStr path = expandedPath(value, environment);
    switch (entryType) {
    case kEntryProblemSpec: setPath(m_problemSpecificationFile, path, "Problem Specification File"); break;
    case kEntryProblemType:
        setPath(m_problemType, path, "Problem Type");
        // Setting the type drops the definition file, so PROBLEM_TYPE has to come before
        // PROBLEM_DEF in a project file; the other way round, the definition just read would be
        // lost. writeProjectStream writes them in the right order.
        m_problemDefinitionFile = VtStr();
        break;
    case kEntryProblemDef: setProblemDefinitionFile(path); break;
    case kEntryMeasuredInstrument: setPath(m_measuredInstrumentFile, path, "Measured Instrument File"); break;
    case kEntryCalibration: setCalibrationFile(path); break;
    case kEntryAcquisitionHost: setPath(m_acquisitionHost, path, "Acquisition Host"); break;
    case kEntryThresholds: m_thresholds = int16List(value); break;
    case kEntryNumCameras: setInt(m_numberOfCameras, intValue(value), "Number of Cameras"); break;
    case kEntryFramesPerSec: setInt(m_framesPerSecond, intValue(value), "Frames Per Second"); break;
    case kEntryFirstFrameTc: setPath(m_firstFrameTimecode, value, "First Frame Timecode"); break;
    case kEntryMeasured: setPath(m_measuredFile, path, "Measured File"); break;
    case kEntryScaleDef: setPath(m_scaleDefinitionFile, path, "Scale Definition File"); break;
    case kEntryUnscaledBodyDef:
        setPath(m_unscaledBodyDefinitionFile, path, "Unscaled Body Definition File");
        break;
    case kEntryRawData: setRawDataFile(path); break;
    case kEntryPointPositions: setPointPositions(path); break;
    case kEntryRawDataMask: setRawDataMaskFile(path); break;
    case kEntryDeviceData: setDeviceDataFile(path); break;
    case kEntryImagesDir: setImagesDirectory(path); break;
    case kEntryScansDir: setScansDirectory(path); break;
    case kEntryGlobIds: setGlobIdFile(path); break;
    case kEntryThreeDData: setPath(m_threeDDataFile, path, "3D Data File"); break;
    case kEntryBodyDef: setBodyDefinitionFile(path); break;
    case kEntryLimits: setLimitsFile(path); break;
    case kEntrySearchParams: setSearchParametersFile(path); break;
    case kEntryEstPosition: setPath(m_estimatedPosition, path, "Estimated Position"); break;
    case kEntryGfxModel: setGraphicsModelFile(path); break;
    case kEntryGfxMapping: setPath(m_graphicMappingFile, path, "Graphic Mapping File"); break;
    case kEntryGfxScaling: setGraphicScalingFile(path); break;
    case kEntryPattern: setPatternFile(path); break;
    case kEntryMotion: setMotionFile(path); break;
    case kEntryOcclusionMap: setOcclusionMapFile(path); break;
    case kEntryMaxPointError: setMaxPointError(floatValue(value)); break;
    case kEntryImpulse: {
        // Starts from the current impulse, so a value that does not parse hands the old one back
        // to setImpulse.
        VtNullable<float> impulse = m_impulse;
        setOptionalFloat(value, "IMPULSE", impulse);
        setImpulse(impulse);
        break;
    }
    case kEntryMarkerRadius: {
        // Starts from a fresh nullable instead of the current radius, so after a failed parse it
        // is still null and the setter is skipped.
        VtNullable<float> radius;
        setOptionalFloat(value, "MARKER_RADIUS", radius);
        if (!radius.isNull) setMarkerRadius(radius.value);
        break;
    }
    case kEntryImageDisplayGamma: {
        const float gamma = floatValue(value);
        // Gamma has to be above zero. Text that is not a number parses as 0 and so ends in the
        // error branch too, with the gamma left as it was.
        if (gamma > 0.0f)
            setImageDisplayGamma(gamma);
        else
            VtError("Invalid value for IMAGE_DISPLAY_GAMMA.");
        break;
    }
    case kEntryMinVisibility: setMinVisibility(intValue(value)); break;
    case kEntryMinKeepVisibility: setMinKeepVisibility(intValue(value)); break;
    case kEntryFloorY: setFloorY(floatValue(value)); break;
    // Each line adds one file, so repeated TEMPORARY_FILE entries build up the list.
    case kEntryTemporaryFile: m_temporaryFiles.append(path); break;
    // The value is not looked at; the presence of the entry is enough. readProjectFile acts on the
    // flag once the read has succeeded.
    case kEntryProjectIsTemporary: flags.temporary = true; break;
    case kEntryGuideWeightScale:
        // Only records how the weights in the file are scaled. readProjectEntries converts them
        // after the last entry, so this line may stand before or after the curves. "quadratic" is
        // what the reader assumes anyway, and it does not take back an earlier "linear".
        if (value == "linear") {
            flags.guideWeightsLinear = true;
        } else if (value != "quadratic") {
            // An error here would end the read, so an unknown scale gets a warning and its weights
            // are taken as linear.
            VtWarning("Unknown value for GUIDE_WEIGHT_SCALE: " + value);
            flags.guideWeightsLinear = true;
        }
        break;
    default: break;
    }
}

// Parses a block body and stores the result; false means that the body gave nothing usable. Apart
// from the image glob coordinates and the IMU maps, the parsed blocks go into a local or an
// optional first, so a failed one leaves the project as it was.
bool VhProject::setBlockEntry(int32_t entryType, const VtStr& body, VtAbstractEnv& environment,
                              std::ostream& messages)
{
    switch (entryType) {
    // The notes are kept as they stand, without path expansion.
    case kEntryNotes: setPath(m_notes, body, "Notes"); return true;
    case kEntryDevice: {
        const std::optional<Device> device = readDevice(body);
        if (device) addDevice(*device);
        return device.has_value();
    }
    case kEntryPose: {
        const std::optional<PoseFrame> pose = readPoseFrame(body);
        if (pose) addPoseFrame(*pose);
        return pose.has_value();
    }
    case kEntryBackgroundMovie: {
        // Read into a local so that a movie block that fails half way does not replace the current
        // settings.
        BackgroundSettings movie;
        if (!readBackgroundMovie(movie, body, environment)) return false;
        setBackgroundMovie(movie);
        return true;
    }
    case kEntryAcquiredImageGlobCoords: {
        // Reads straight into the member, and the newest message is the only sign of failure used
        // here.
        VtISStream in(body.c_str());
        readProjectMaskSection(m_acquiredImageGlobCoords, in, VtDefaultStatus);
        return !newestMessageIsError();
    }
    case kEntryIdPointColorOverrides: {
        const std::optional<VtDArray<IdPointColorOverride>> overrides =
            readIdentifiedPointColorOverrides(body, messages);
        if (!overrides) return false;
        setArray(m_idPointColorOverrides, *overrides, "Identified Point Color Overrides");
        return true;
    }
    case kEntryAdditionalCamera: {
        AdditionalCamera camera;
        readAdditionalCamera(camera, body, environment);
        // The reader's outcome is taken from the messages; the camera joins the list only when the
        // newest one is no error.
        if (newestMessageIsError()) return false;
        m_additionalCameras.append(camera);
        return true;
    }
    case kEntryImuMap: m_imuMaps.append(readImuMap(body, environment, messages)); return true;
    case kEntryScalingVar: {
        const std::optional<ScalingVar> variable = readScalingVar(body);
        if (variable) m_scalingVars.append(*variable);
        return variable.has_value();
    }
    case kEntryFrameRange: {
        const std::optional<FrameRange> range = readFrameRange(body);
        if (range) m_frameRanges.append(*range);
        return range.has_value();
    }
    case kEntryMarkerLocalFCurve: {
        const auto curve = readMarkerLocalFCurve(body);
        if (curve) m_markerLocalFCurves.append(*curve);
        return curve.has_value();
    }
    case kEntryMarkerWeightFCurve: {
        const auto curve = readMarkerWeightFCurve(body);
        if (curve) m_markerWeightFCurves.append(*curve);
        return curve.has_value();
    }
    case kEntryBodySearchParams: {
        const auto entry = readBodySearchParams(body, environment);
        if (entry) addBodySearchParams(*entry);
        return entry.has_value();
    }
    default: break;
    }
    // The six system-variable curve blocks share one format, so the type only picks the target
    // array and a single reader call follows. A type that matches none of them returns before the
    // pointer is used, which keeps it from being null at the append.
    VtDArray<SysVarPropertyFCurve>* curves = nullptr;
    switch (entryType) {
    case kEntryLowerLimitFCurve: curves = &m_lowerLimitFCurves; break;
    case kEntryUpperLimitFCurve: curves = &m_upperLimitFCurves; break;
    case kEntryGuideValueFCurve: curves = &m_guideValueFCurves; break;
    case kEntryLowerLimitWeightFCurve: curves = &m_lowerLimitWeightFCurves; break;
    case kEntryUpperLimitWeightFCurve: curves = &m_upperLimitWeightFCurves; break;
    case kEntryGuideWeightFCurve: curves = &m_guideWeightFCurves; break;
    default: return true;
    }
    const auto curve = readSysVarFCurve(body);
    if (curve) curves->append(*curve);
    return curve.has_value();
}

// Gives an entry the value it has when the file does not mention it. readProjectEntries runs this
// over all rows before reading. The defaults must equal the ones writeProjectStream leaves out: if
// the gamma of 2 were changed only here, a project with gamma 2 would be saved without the line
// and come back with the new default.
void VhProject::resetEntry(int32_t entryType)
{
    // Records a change only for an array that held something, so resetting an empty project does
    // not mark it. The test has to come before the resize, which would make it fail each time.
    const auto emptyWithMark = [this](auto& array, const char* name) {
        if (!array.isEmpty()) markChanged(name);
        array.resize(0);
    };
    switch (entryType) {
    case kEntryProblemSpec: setPath(m_problemSpecificationFile, VtStr(), "Problem Specification File"); break;
    case kEntryProblemType:
        setPath(m_problemType, VtStr(), "Problem Type");
        // As in setLineEntry, the definition file does not outlive the type it belongs to.
        m_problemDefinitionFile = VtStr();
        break;
    case kEntryProblemDef: setProblemDefinitionFile(VtStr()); break;
    case kEntryMeasuredInstrument:
        setPath(m_measuredInstrumentFile, VtStr(), "Measured Instrument File");
        break;
    case kEntryCalibration: setCalibrationFile(VtStr()); break;
    case kEntryAcquisitionHost: setPath(m_acquisitionHost, VtStr(), "Acquisition Host"); break;
    case kEntryThresholds: m_thresholds.resize(0); break;
    // -1 means not set, for the frame rate below as well; writeProjectStream writes no line for
    // it.
    case kEntryNumCameras: setInt(m_numberOfCameras, -1, "Number of Cameras"); break;
    case kEntryFramesPerSec: setInt(m_framesPerSecond, -1, "Frames Per Second"); break;
    case kEntryFirstFrameTc: setPath(m_firstFrameTimecode, VtStr(), "First Frame Timecode"); break;
    case kEntryMeasured: setPath(m_measuredFile, VtStr(), "Measured File"); break;
    case kEntryScaleDef: setPath(m_scaleDefinitionFile, VtStr(), "Scale Definition File"); break;
    case kEntryUnscaledBodyDef:
        setPath(m_unscaledBodyDefinitionFile, VtStr(), "Unscaled Body Definition File");
        break;
    case kEntryRawData: setRawDataFile(VtStr()); break;
    case kEntryPointPositions: setPointPositions(VtStr()); break;
    case kEntryRawDataMask: setRawDataMaskFile(VtStr()); break;
    case kEntryDeviceData: setDeviceDataFile(VtStr()); break;
    case kEntryDevice: setDevices(VtDArray<Device>()); break;
    case kEntryImagesDir: setImagesDirectory(VtStr()); break;
    case kEntryScansDir: setScansDirectory(VtStr()); break;
    case kEntryGlobIds: setGlobIdFile(VtStr()); break;
    case kEntryThreeDData: setPath(m_threeDDataFile, VtStr(), "3D Data File"); break;
    case kEntryBodyDef: setBodyDefinitionFile(VtStr()); break;
    case kEntryLimits: setLimitsFile(VtStr()); break;
    case kEntrySearchParams: setSearchParametersFile(VtStr()); break;
    case kEntryEstPosition: setPath(m_estimatedPosition, VtStr(), "Estimated Position"); break;
    case kEntryGfxModel: setGraphicsModelFile(VtStr()); break;
    case kEntryGfxMapping: setPath(m_graphicMappingFile, VtStr(), "Graphic Mapping File"); break;
    case kEntryGfxScaling: setGraphicScalingFile(VtStr()); break;
    case kEntryPattern: setPatternFile(VtStr()); break;
    case kEntryMotion: setMotionFile(VtStr()); break;
    case kEntryOcclusionMap: setOcclusionMapFile(VtStr()); break;
    case kEntryNotes: setPath(m_notes, VtStr(), "Notes"); break;
    case kEntryPose: emptyWithMark(m_poseFrames, "Pose Frames"); break;
    case kEntryBackgroundMovie: setBackgroundMovie(BackgroundSettings()); break;
    // The same literal stands in writeProjectStream's comparison, and the two have to stay equal.
    case kEntryMaxPointError: setMaxPointError(0.4f); break;
    // Null differs from 0 here: a null impulse is left out of the file, while an impulse of 0 is
    // written. The marker radius works the same way.
    case kEntryImpulse: m_impulse = VtNullable<float>(); break;
    case kEntryMarkerRadius: m_markerRadius = VtNullable<float>(); break;
    case kEntryImageDisplayGamma: setImageDisplayGamma(2.0f); break;
    case kEntryMinVisibility: setMinVisibility(2); break;
    case kEntryMinKeepVisibility: setMinKeepVisibility(1); break;
    case kEntryFloorY: setFloorY(0.0f); break;
    case kEntryAcquiredImageGlobCoords: m_acquiredImageGlobCoords.clear(); break;
    case kEntryIdPointColorOverrides:
        emptyWithMark(m_idPointColorOverrides, "Identified Point Color Overrides");
        break;
    case kEntryAdditionalCamera: setAdditionalCameras(VtDArray<AdditionalCamera>()); break;
    case kEntryImuMap: setIMUMaps(VtDArray<IMUMap>()); break;
    case kEntryScalingVar: emptyWithMark(m_scalingVars, "Scaling var values"); break;
    case kEntryFrameRange: emptyWithMark(m_frameRanges, "Frame Ranges"); break;
    case kEntryMarkerLocalFCurve:
        setMarkerLocalFCurves(VtDArray<MarkerPropertyFCurve<VtPoint>>());
        break;
    case kEntryMarkerWeightFCurve: setMarkerWeightFCurves(VtDArray<MarkerPropertyFCurve<float>>()); break;
    case kEntryBodySearchParams: setBodySearchParams(VtDArray<VhBodySearchParamsPaths::Entry>()); break;
    case kEntryTemporaryFile: m_temporaryFiles.resize(0); break;
    // These two set reader flags and not project members, so there is nothing to undo;
    // readProjectEntries starts with fresh flags. Their cases keep the default branch from
    // printing its message on each read.
    case kEntryProjectIsTemporary:
    case kEntryGuideWeightScale: break;
    case kEntryLowerLimitFCurve: emptyWithMark(m_lowerLimitFCurves, sysVarCurvesName(entryType)); break;
    case kEntryUpperLimitFCurve: emptyWithMark(m_upperLimitFCurves, sysVarCurvesName(entryType)); break;
    case kEntryGuideValueFCurve: emptyWithMark(m_guideValueFCurves, sysVarCurvesName(entryType)); break;
    case kEntryLowerLimitWeightFCurve:
        emptyWithMark(m_lowerLimitWeightFCurves, sysVarCurvesName(entryType));
        break;
    case kEntryUpperLimitWeightFCurve:
        emptyWithMark(m_upperLimitWeightFCurves, sysVarCurvesName(entryType));
        break;
    case kEntryGuideWeightFCurve: emptyWithMark(m_guideWeightFCurves, sysVarCurvesName(entryType)); break;
    default:
        // Reached when a row is in the table but has no case above.
        std::cerr << "Unhandled unset entry: " << entryTypeName(entryType).c_str() << "\n";
        break;
    }
}

// Keeps an entry whose tag has no row in the table, as a child of the user values. A tag that
// occurs twice gives two nodes, in file order. Null and empty values are dropped.
void VhProject::addExtraEntry(const VtStr& tag, const VtStr& value)
{
    // The n-th node of the tag is always a new one at the end: appended directly, so that a
    // tag ending in digits is not taken for a name with an index.
    if (value.isNull() || value.length() == 0) return;
    // A throwaway parent lets setValue build the value node under a plain name. The node is then
    // copied, given its real tag and moved to the end of the list.
    VtTagNode holder;
    holder.setValue("entry", value);
    if (holder.children().empty()) return;
    VtTagNode node = holder.children().front();
    node.setName(tag);
    m_userValues.children().push_back(std::move(node));
}
