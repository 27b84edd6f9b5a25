/*
 * Reads and writes project files: a two-line header, then "TAG: value" lines and "TAG {" blocks.
 * Reading checks the header, resets every entry in the table, then hands each entry to the
 * project's setEntry, or to addExtraEntry when its tag is unknown. Failures come back as false
 * with a message on the default status, and the newest message is checked after each entry because
 * setEntry returns nothing. Writing uses the same tags in a fixed order and leaves out simple
 * values at their default, which works because a read starts with the reset.
 */
#include "project/project_file.h"

#include "project/background_sections.h"
#include "project/fcurve_sections.h"
#include "project/mask_section.h"
#include "project/project_entries.h"
#include "project/project_sections.h"
#include "project/section_values.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "toolkit/data_header.h"
#include "toolkit/replacing_file.h"
#include "toolkit/status.h"
#include "toolkit/tag_tree.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Used for the written header and for the exact comparison in readProjectHeader, so a changed text
// would make existing files unreadable.
constexpr const char* kIdentifier = "Vyr Project File";
// Goes into the written header. readProjectHeader has its own test for major 3 and minor 0, so the
// two have to change together.
constexpr float kVersion = 3.0f;
constexpr const char* kWhiteSpace = " \t\r\n\f\v";

// Lines of the input, whole and without their line end (a CR before it dropped).
class LineSource
{
public:
    // Holds a reference, so the stream must outlive this object. Nothing is read ahead beyond the
    // current line; that is why readProjectHeader can use a source of its own and a second one
    // carries on with the third line.
    explicit LineSource(std::istream& in) : m_in(in) {}

    // The next line; false at the end of the input.
    bool next()
    {
        if (!std::getline(m_in, line)) return false;
        // getline reaches the end of the file only when no line end stopped it first, so this is
        // false for a last line without one. readProjectBlock uses it to notice a block that is
        // cut off.
        hadLineEnd = !m_in.eof();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

    std::string line;
    bool hadLineEnd = false;

private:
    std::istream& m_in;
};

// For "  a b " first is 2 and last is 4, so 4 - 2 + 1 = 3 characters are kept: "a b". Text of
// white space alone gives an empty string.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// How one body line moves the nesting of a block: true when it closes the block. A line
// holding '{' before any '#' opens a level; a "}" line closes one, or the block at level 0.
bool closesBlock(const std::string& line, int& depth)
{
    // Closes the block at any depth, but only at the very start of the line; with a space before
    // it, it is ordinary text.
    if (line.compare(0, 5, "*END*") == 0) return true;
    if (trimmed(line) == "}") {
        if (depth == 0) return true;
        --depth;
        return false;
    }
    // A line opens one level at most, however many braces it holds, and a '}' further along the
    // same line does not close it. Without a '#', find gives npos, the largest value, so the
    // comparison holds. "# {" opens nothing.
    const size_t brace = line.find('{');
    if (brace != std::string::npos && brace < line.find('#')) ++depth;
    return false;
}

// The body of a block up to its closing line; tag names it in the end-of-file error.
bool readProjectBlock(LineSource& source, const std::string& tag, VtStr& body)
{
    // Collected apart from body, which is set only once the closing line is found. That line is
    // consumed but not stored, while the lines of nested blocks stay in the text.
    std::string text;
    int depth = 0;
    for (;;) {
        if (!source.next()) break;
        // Tested before the line-end check, so a "}" that ends the file without a newline still
        // closes the block.
        if (closesBlock(source.line, depth)) {
            body = VtStr(text.c_str());
            return true;
        }
        if (!source.hadLineEnd) break;
        text += source.line;
        text += '\n';
    }
    VtErrorf("Unexpected end of file encountered while reading value for identifier '%s'.", tag.c_str());
    return false;
}

// One entry starting at the trimmed line; false on error (on the default status).
bool readProjectEntry(VhProject& project, LineSource& source, const std::string& line,
                      VtAbstractEnv& environment, std::ostream& messages,
                      VhProject::ReaderFlags& flags)
{
    const int length = readProjectIdentifier(line.c_str());
    if (length == 0) {
        VtError("Invalid identifier.");
        return false;
    }
    const std::string tag = line.substr(0, static_cast<size_t>(length));
    // For "FLOOR_Y: 1.5" the identifier has 7 characters, the mark at index 7 is ':' and the value
    // is "1.5". For "POSE {" the mark is '{' at index 5, and whatever follows the brace on that
    // line is ignored.
    size_t at = line.find_first_not_of(" \t", static_cast<size_t>(length));
    const char mark = at == std::string::npos ? '\0' : line[at];
    const VtStr value = mark == ':' ? VtStr(trimmed(line.substr(at + 1)).c_str()) : VtStr();

    const EntryTypeLookupRec_t* row = lookUpProjectEntry(tag.c_str());
    // An unknown tag is no error: it is kept in either form as a user value, and the mark alone
    // tells whether a body has to be read. Skipping the body would leave its lines to be taken for
    // entries.
    if (row == nullptr) {
        if (mark == '{') {
            VtStr body;
            if (!readProjectBlock(source, tag, body)) return false;
            project.addExtraEntry(tag.c_str(), body);
        } else if (mark == ':') {
            project.addExtraEntry(tag.c_str(), value);
        } else {
            VtError("Missing ':' or '{' after tag.");
            return false;
        }
        return true;
    }
    if (row->isSection != 0) {
        if (mark != '{') {
            VtErrorf("Open curly brace missing after entry '%s'.", tag.c_str());
            return false;
        }
        VtStr body;
        if (!readProjectBlock(source, row->tag, body)) return false;
        project.setEntry(row->entryType, body, environment, messages, flags);
    } else {
        if (mark != ':') {
            VtErrorf("Colon missing after entry '%s'.", tag.c_str());
            return false;
        }
        project.setEntry(row->entryType, value, environment, messages, flags);
    }
    // setEntry has no result, so an error it left as the newest message is what makes the entry
    // fail.
    return !newestMessageIsError();
}

// Header, reset of every entry, the entries in file order, the guide weights made linear
// and the changed list emptied. headerRead tells whether the header passed.
bool readProjectEntries(VhProject& project, std::istream& in, VtAbstractEnv& environment,
                        std::ostream& messages, VhProject::ReaderFlags& flags, bool& headerRead)
{
    // Lets the caller tell a refused header, where the project's entries are untouched, from a bad
    // entry, where they have been reset and partly filled.
    headerRead = false;
    if (!readProjectHeader(in)) return false;
    headerRead = true;
    // Comes after the header check, so a file of another kind does not wipe the project, and
    // before the first entry, because many entries append to lists.
    for (int r = 0; r < projectEntryRowCount(); ++r) project.resetEntry(projectEntryRows()[r].entryType);
    flags = VhProject::ReaderFlags();

    LineSource source(in);
    while (source.next()) {
        const std::string line = trimmed(source.line);
        // Skips blank lines and comments between entries only; inside a block readProjectBlock
        // keeps them in the body.
        if (line.empty() || line[0] == '#') continue;
        if (!readProjectEntry(project, source, line, environment, messages, flags) ||
            newestMessageIsError()) {
            // The read stops at the first bad entry. What was applied before it stays in the
            // project, and neither the weight conversion nor the emptying of the changed list
            // takes place.
            VtError("Unable to parse project entry.");
            return false;
        }
    }
    // Weights count as quadratic unless the file says otherwise. The conversion waits for the last
    // entry, so it reaches all the curves once, wherever the scale line stands.
    if (!flags.guideWeightsLinear) project.squareGuideWeights();
    // The resets and setters above can record changes, but a project that was just read should
    // start with none.
    project.clearChangedEntries();
    return true;
}

// --- Writing ---

void writeStringEntry(std::ostream& out, int32_t entryType, const VtStr& value)
{
    // Null means not set. No line is needed for it, because the reset before a read gives null
    // again.
    if (value.isNull()) return;
    out << entryLabel(entryType).c_str() << abbreviatedPath(value).c_str() << '\n';
}

void writeIntEntry(std::ostream& out, int32_t entryType, int32_t value)
{
    out << entryLabel(entryType).c_str() << value << '\n';
}

void writeFloatEntry(std::ostream& out, int32_t entryType, float value)
{
    out << entryLabel(entryType).c_str() << value << '\n';
}

// One line per file, in list order. The reader appends them one by one, so the order survives a
// save and a load.
void writeTemporaryFileEntries(std::ostream& out, const VtDArray<VtStr>& files)
{
    for (const VtStr& file : files) writeStringEntry(out, kEntryTemporaryFile, file);
}

// Writes the children of the root and not the root itself, so each user value stands at the top
// level of the file under its own tag.
void writeUserValues(std::ostream& out, const VtTagNode& root)
{
    VtTagWriter writer(out);
    for (const VtTagNode& child : root.children()) {
        if (!child.value().isNull() && child.value().find('\n'))
            writeTextBlock(out, child.name(), child.value());
        else
            child.write(writer);
    }
}

}  // namespace

// Names that start with '.' or '/' come back unchanged, with no ending added. Otherwise "walk"
// becomes "walk.prj", while "walk.prj" stays as it is. If that name exists relative to the working
// directory, its absolute path is returned; if not, it is placed in the capture directory without
// a check that it exists there.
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

// Reads the header only, so true says nothing about the entries. A false result also leaves an
// error message on the default status.
bool isProjectFile(const VtStr& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in.is_open()) {
        VtErrorf("Unable to open file '%s'.", path.c_str());
        return false;
    }
    return readProjectHeader(in);
}

// Gives the length of the identifier at the start of line, or 0 when there is none or line is
// null. "NUM_CAMERAS: 4" gives 11 and "3D" gives 0, since a digit may not come first. The scan
// ends at the terminating zero at the latest.
int readProjectIdentifier(const char* line)
{
    if (line == nullptr) return 0;
    // The cast matters: isalpha is undefined for negative values, which a plain char above 127 can
    // have.
    const auto isStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    if (!isStart(line[0])) return 0;
    int length = 1;
    while (isStart(line[length]) || std::isdigit(static_cast<unsigned char>(line[length]))) ++length;
    return length;
}

// Consumes exactly the two header lines when it succeeds, leaving the stream at the first entry.
// The identifier has to start at the first character; only white space after it is forgiven.
bool readProjectHeader(std::istream& in)
{
    LineSource source(in);
    if (!source.next()) {
        VtError("Not a project file.");
        return false;
    }
    const size_t end = source.line.find_last_not_of(kWhiteSpace);
    if ((end == std::string::npos ? std::string() : source.line.substr(0, end + 1)) != kIdentifier) {
        VtError("Not a project file.");
        return false;
    }
    // If there is no second line, source.line may still hold the identifier, so the result is kept
    // and tested before the text is used.
    const bool versionLine = source.next();
    const std::string& version = source.line;
    size_t at = 1;
    // Skips blanks, then reads a run of digits from the shared position and leaves it behind them.
    // No digit at all is a failure.
    const auto number = [&](long& out) {
        while (at < version.size() && (version[at] == ' ' || version[at] == '\t')) ++at;
        const size_t start = at;
        while (at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]))) ++at;
        if (at == start) return false;
        out = std::strtol(version.substr(start, at - start).c_str(), nullptr, 10);
        return true;
    };
    long major = 0;
    long minor = 0;
    // For "v3.0" the position starts at 1, behind the 'v'. The major number 3 is read up to the
    // '.' at index 2, the step over it leads to index 3, and the minor number becomes 0. Text
    // after the minor number is not looked at.
    bool ok = versionLine && !version.empty() && version[0] == 'v' && number(major);
    if (ok && (at >= version.size() || version[at] != '.')) ok = false;
    if (ok) {
        ++at;
        ok = number(minor);
    }
    if (!ok) {
        VtError("VyrProject file is corrupted.");
        return false;
    }
    // Only 3.0 passes. The minor number is compared as an integer, so "v3.00" is accepted, while
    // "v3.05" gives 5 and is refused.
    if (major != 3 || minor >= 1) {
        VtError("Incompatible project file.");
        return false;
    }
    return true;
}

bool readProjectStream(VhProject& project, std::istream& in, VtAbstractEnv& environment,
                       std::ostream& messages)
{
    // The flags end with this call, so PROJECT_IS_TEMPORARY has no effect on a read from a stream.
    // The guide weight scale has already been applied inside readProjectEntries.
    VhProject::ReaderFlags flags;
    bool headerRead = false;
    return readProjectEntries(project, in, environment, messages, flags, headerRead);
}

bool readProjectStream(VhProject& project, std::istream& in)
{
    VtSystemEnv environment;
    return readProjectStream(project, in, environment, std::cerr);
}

bool readProjectFile(VhProject& project, const VtStr& fileName, VtAbstractEnv& environment)
{
    std::ifstream in(fileName.c_str(), std::ios::binary);
    if (!in.is_open()) {
        VtErrorf("Unable to open file '%s'.", fileName.c_str());
        return false;
    }
    const time_t modified = VtFileModificationTime(fileName);
    project.setFileModificationTime(modified);
    // A time of 0 is taken as a failed stat. It has been stored by then, so the project holds 0
    // after this error.
    if (modified == 0) {
        VtErrorf("Unable to stat file '%s'.", fileName.c_str());
        return false;
    }
    // Set before the entries are read, and it stays set when reading them fails.
    project.setFileNameUnmarked(VtFileAbsolutePathOf(fileName));
    VhProject::ReaderFlags flags;
    bool headerRead = false;
    if (!readProjectEntries(project, in, environment, std::cerr, flags, headerRead)) {
        // A bad entry already has messages of its own; a refused header also gets the file name.
        if (!headerRead) VtError("Error reading " + fileName + ".");
        return false;
    }
    // A temporary project is loaded without a file name, which takes back the one set above.
    if (flags.temporary) project.setFileNameUnmarked(VtStr());
    return true;
}

bool readProject(VhProject& project, const VtStr& fileName)
{
    VtSystemEnv environment;
    return readProjectFile(project, fileName, environment);
}

// "MOTION:" has 7 characters and gets 35 - 7 = 28 spaces, so the values of all line entries start
// in the same column.
VtStr entryLabel(int32_t entryType)
{
    VtStr label = entryTypeName(entryType) + ":";
    label.appendFill(projectLabelWidth() - label.length(), ' ');
    return label;
}

void writeTextBlock(std::ostream& out, const VtStr& tag, const VtStr& text)
{
    std::string body = text.c_str();
    // With a line end at the end of the body, the find in the loop below always succeeds and the
    // closing mark gets a line of its own.
    if (body.empty() || body.back() != '\n') body += '\n';
    // A "}" line inside the text, or braces left open, would end the block elsewhere.
    int depth = 0;
    bool readsBack = true;
    for (size_t start = 0; readsBack && start < body.size();) {
        const size_t end = body.find('\n', start);
        // Applies the reader's own rule to the text, so a change to closesBlock takes effect on
        // both sides.
        if (closesBlock(body.substr(start, end - start), depth)) readsBack = false;
        start = end + 1;
    }
    // The text "a {" ends at depth 1, where a "}" would close only that inner level, so "*END*" is
    // written, which closes at any depth. Text with balanced levels gets the plain "}".
    readsBack = readsBack && depth == 0;
    out << tag.c_str() << " {\n" << body << (readsBack ? "}\n" : "*END*\n");
}

// The order matters in places, such as the problem type before its definition file. The result is
// true whatever the stream did, so a caller who needs to know has to check the stream.
bool writeProjectStream(const VhProject& p, std::ostream& out)
{
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
    // A named local, so it lives through all the writes below.
    const StandardNumberFormat format(out);
    writeStringEntry(out, kEntryProblemSpec, p.problemSpecificationFile());
    writeStringEntry(out, kEntryProblemType, p.problemType());
    writeStringEntry(out, kEntryProblemDef, p.problemDefinitionFile());
    writeStringEntry(out, kEntryMeasuredInstrument, p.measuredInstrumentFile());
    writeStringEntry(out, kEntryCalibration, p.calibrationFile());
    writeStringEntry(out, kEntryAcquisitionHost, p.acquisitionHost());
    if (!p.thresholds().isEmpty()) {
        out << entryLabel(kEntryThresholds).c_str();
        for (const int16_t threshold : p.thresholds()) out << threshold << ' ';
        out << '\n';
    }
    // From here on, a number equal to its resetEntry default is left out: -1 for these two, 0.4,
    // 2, 2, 1 and 0 further down. The values have to match on both sides, or a saved project would
    // come back different.
    if (p.numberOfCameras() != -1) writeIntEntry(out, kEntryNumCameras, p.numberOfCameras());
    if (p.framesPerSecond() != -1) writeIntEntry(out, kEntryFramesPerSec, p.framesPerSecond());
    writeStringEntry(out, kEntryFirstFrameTc, p.firstFrameTimecode());
    writeStringEntry(out, kEntryMeasured, p.measuredFile());
    writeStringEntry(out, kEntryScaleDef, p.scaleDefinitionFile());
    writeStringEntry(out, kEntryUnscaledBodyDef, p.unscaledBodyDefinitionFile());
    writeStringEntry(out, kEntryRawData, p.rawDataFile());
    writeStringEntry(out, kEntryRawDataMask, p.rawDataMaskFile());
    writeStringEntry(out, kEntryPointPositions, p.pointPositions());
    writeStringEntry(out, kEntryDeviceData, p.deviceDataFile());
    writeStringEntry(out, kEntryImagesDir, p.imagesDirectory());
    writeStringEntry(out, kEntryScansDir, p.scansDirectory());
    writeStringEntry(out, kEntryGlobIds, p.globIdFile());
    writeStringEntry(out, kEntryThreeDData, p.threeDDataFile());
    writeStringEntry(out, kEntryBodyDef, p.bodyDefinitionFile());
    writeStringEntry(out, kEntryLimits, p.limitsFile());
    writeStringEntry(out, kEntrySearchParams, p.searchParametersFile());
    writeStringEntry(out, kEntryEstPosition, p.estimatedPosition());
    writeStringEntry(out, kEntryGfxModel, p.graphicsModelFile());
    writeStringEntry(out, kEntryGfxMapping, p.graphicMappingFile());
    writeStringEntry(out, kEntryGfxScaling, p.graphicScalingFile());
    writeStringEntry(out, kEntryPattern, p.patternFile());
    writeStringEntry(out, kEntryMotion, p.motionFile());
    writeStringEntry(out, kEntryOcclusionMap, p.occlusionMapFile());
    for (const VhBodySearchParamsPaths::Entry& entry : p.bodySearchParams()) writeBodySearchParams(out, entry);
    if (!p.notes().isNull()) writeTextBlock(out, "NOTES", p.notes());
    for (const VhProject::PoseFrame& pose : p.poseFrames()) writePoseFrame(out, pose);
    writeBackgroundMovie(out, p.backgroundMovie());
    if (p.maxPointError() != 0.4f) writeFloatEntry(out, kEntryMaxPointError, p.maxPointError());
    if (!p.markerRadius().isNull) writeFloatEntry(out, kEntryMarkerRadius, p.markerRadius().value);
    if (!p.impulse().isNull) writeFloatEntry(out, kEntryImpulse, p.impulse().value);
    if (p.imageDisplayGamma() != 2.0f) writeFloatEntry(out, kEntryImageDisplayGamma, p.imageDisplayGamma());
    if (p.minVisibility() != 2) writeIntEntry(out, kEntryMinVisibility, p.minVisibility());
    if (p.minKeepVisibility() != 1) writeIntEntry(out, kEntryMinKeepVisibility, p.minKeepVisibility());
    if (p.floorY() != 0.0f) writeFloatEntry(out, kEntryFloorY, p.floorY());
    writeProjectMaskSection(out, "ACQUIRED_IMAGE_GLOB_COORDS", p.acquiredImageGlobCoords(), "");
    writeIdentifiedPointColorOverrides(out, p.idPointColorOverrides());
    for (const VhProject::AdditionalCamera& camera : p.additionalCameras()) writeAdditionalCamera(out, camera);
    for (const VhProject::FrameRange& range : p.frameRanges()) writeFrameRange(out, range);
    for (const auto& curve : p.markerLocalFCurves()) writeMarkerLocalFCurve(out, curve);
    for (const auto& curve : p.markerWeightFCurves()) writeMarkerWeightFCurve(out, curve);
    writeSysVarFCurves(out, "LOWER_LIMIT_FCURVE", p.lowerLimitFCurves());
    writeSysVarFCurves(out, "UPPER_LIMIT_FCURVE", p.upperLimitFCurves());
    writeSysVarFCurves(out, "LOWER_LIMIT_WEIGHT_FCURVE", p.lowerLimitWeightFCurves());
    writeSysVarFCurves(out, "UPPER_LIMIT_WEIGHT_FCURVE", p.upperLimitWeightFCurves());
    writeSysVarFCurves(out, "GUIDE_VALUE_FCURVE", p.guideValueFCurves());
    // The weights are linear once a project has been read, so the file has to say so; without this
    // line the next read would run squareGuideWeights on them again. With no curves there is
    // nothing to scale.
    if (!p.guideWeightFCurves().isEmpty()) out << "GUIDE_WEIGHT_SCALE: linear\n";
    writeSysVarFCurves(out, "GUIDE_WEIGHT_FCURVE", p.guideWeightFCurves());
    for (const VhProject::IMUMap& map : p.imuMaps()) writeImuMap(out, map);
    for (const VhProject::Device& device : p.devices()) writeDevice(out, device);
    for (const VhProject::ScalingVar& variable : p.scalingVars()) writeScalingVar(out, variable);
    writeTemporaryFileEntries(out, p.temporaryFiles());
    writeUserValues(out, p.userValues());
    return true;
}

// The write check comes before the file is opened, so a refused path fails without creating
// anything here. After that, the outcome hangs on commit.
bool writeProjectFile(const VhProject& project, const VtStr& path, bool temporary)
{
    if (!VtFileCheckWritableDefault(path)) return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Unable to create " + path + ".");
        return false;
    }
    writeProjectStream(project, out);
    // Describes this one copy and not the project, so it is added here and not in
    // writeProjectStream. On loading, the reader goes by the tag alone, not by the "yes".
    if (temporary) out << "PROJECT_IS_TEMPORARY: yes\n";
    // writeProjectStream reports no stream errors, so this is where a failed write shows.
    if (!out.commit()) {
        VtError("Couldn't write file \"" + path + "\".");
        return false;
    }
    return true;
}

// Saves without the temporary marker, so the project gets its file name back when it is loaded.
bool VhProject::write(const VtStr& path) const
{
    return writeProjectFile(*this, path, false);
}
