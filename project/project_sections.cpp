/*
 * Converts the block entries of a project file between body text and VhProject's value types. Some
 * readers walk the body with BlockEntries and take keys in any order; others look up keys by name
 * through VhScanner. Errors go to the default status, and readers that can fail then return
 * nullopt. Several of them test whether the newest message is an error, so the status must hold no
 * pending error when they are called. The writers put out the tag, the braces and the keys their
 * readers expect; paths are expanded on reading and abbreviated on writing.
 */
#include "project/project_sections.h"

#include "project/section_values.h"
#include "toolkit/colour.h"
#include "toolkit/scanner.h"
#include "toolkit/streams.h"
#include "toolkit/tag_tree.h"
#include "toolkit/token_parsers.h"

#include <cctype>
#include <cstdlib>

namespace {

constexpr const char* kTokenDelimiters = " \t\n\r";

// A colour with or without its '#', kept with red in the low byte.
bool parseOverrideColor(const VtStr& text, int32_t& color)
{
    int parsed = 0;
    VtStr trimmed = text.isNull() ? VtStr("") : text;
    trimmed.trimLeading();
    trimmed.trimTrailing();
    // The text is tried as given first and then with '#' in front, so "ff8000" is tried again as
    // "#ff8000".
    if (!VtParseColorWhole(parsed, trimmed.c_str()) &&
        !VtParseColorWhole(parsed, (VtStr("#") + trimmed).c_str()))
        return false;
    // Red and blue change places for storage: red ff, green 80, blue 00 is kept as 0x0080ff. The
    // writer swaps them back.
    color = VtColorSwapRB(parsed);
    return true;
}

// The COLOR of an override section (and the NAME of a ROOT section when name is given);
// other keys go to other. Errors on the default status.
template <typename OtherKey>
void readOverrideSection(const VtStr& body, std::optional<int32_t>& color, VtStr* name,
                         OtherKey other)
{
    BlockEntries entries(body);
    while (entries.next()) {
        // With a null name pointer a NAME key is not accepted and falls through to other, like any
        // unknown key.
        if (name != nullptr && entries.tag == "NAME") {
            *name = entries.value;
        } else if (entries.tag == "COLOR") {
            int32_t value = 0;
            if (!parseOverrideColor(entries.value, value)) {
                VtError("Unable to read value for COLOR.");
                // There is no return value, so callers learn of the failure from the message on
                // the status. When COLOR is repeated, the last one wins.
                return;
            }
            color = value;
        } else {
            other(entries.tag);
        }
    }
}

// The token of a required single value.
bool readToken(VhScanner& scanner, const char* key, VtStr& out)
{
    // A failed enter returns without leaveSection. Once entered, both outcomes must pass through
    // leaveSection, which is why the result is held in ok.
    if (!scanner.enterValueDefault(key)) return false;
    VtStr token;
    // takeValue has to run first, since it fills the valueBuffer that is parsed here. out is
    // changed only on success.
    const bool ok = scanner.takeValue(VtDefaultStatus) &&
                    VtParseToken(scanner.valueBuffer, kTokenDelimiters, token, VtDefaultStatus);
    if (ok) {
        scanner.checkValueConsumed(VtDefaultStatus);
        out = token;
    }
    scanner.leaveSection();
    return ok;
}

// The whole text of a required single value, trimmed.
bool readText(VhScanner& scanner, const char* key, VtStr& out)
{
    if (!scanner.enterValueDefault(key)) return false;
    const bool ok = scanner.takeValue(VtDefaultStatus);
    if (ok) {
        // A key with an empty value yields an empty text, not null, so it stays distinct from an
        // entry that is not set.
        out = scanner.valueBuffer.isNull() ? VtStr("") : scanner.valueBuffer;
        out.trimLeading();
        out.trimTrailing();
    }
    scanner.leaveSection();
    return ok;
}

// A body name of a search parameters entry: letters, digits and '_' only (stricter than the
// printable names body definitions allow), with the body-name message otherwise.
bool checkSearchBodyName(const VtStr& name)
{
    for (const char* c = name.c_str(); *c != '\0'; ++c) {
        // isalnum is undefined for negative values, so the cast is needed for bytes above 127
        // where char is signed. "left_arm2" passes, "left-arm" fails at '-', and an empty name
        // passes.
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') {
            VtErrorf("Body name \"%s\" has invalid characters.", name.c_str());
            return false;
        }
    }
    return true;
}

void writeTextLine(std::ostream& out, const char* key, const VtStr& text)
{
    out << "  " << key << ": " << text.c_str() << '\n';
}

void writeQuotedLine(std::ostream& out, const char* key, const VtStr& text)
{
    out << "  " << key << ": ";
    // A null text is written as an empty quoted text, so the key always has a value to read back.
    VtWriteQuoted(out, text.isNull() ? VtStr("") : text);
    out << '\n';
}

}  // namespace

// Takes NAME and FRAME in any order and ignores other keys. The two flags record that a key was
// present, so an empty NAME is still accepted as given.
std::optional<VhProject::PoseFrame> readPoseFrame(const VtStr& body)
{
    VhProject::PoseFrame pose;
    bool named = false;
    bool framed = false;
    BlockEntries entries(body);
    while (entries.next()) {
        if (entries.tag == "NAME") {
            pose.name = entries.value;
            named = true;
        } else if (entries.tag == "FRAME") {
            int frame = 0;
            // Frames count from 1: "0", "-3" and text that is no integer are all refused.
            if (!entries.value.toInt(frame) || frame <= 0) {
                VtError("Invalid FRAME");
                return std::nullopt;
            }
            pose.frame = frame;
            framed = true;
        }
    }
    // Tested before the missing keys, so an error met while walking the body is not followed by a
    // misleading "No FRAME specified.".
    if (newestMessageIsError()) return std::nullopt;
    if (!framed) {
        VtError("No FRAME specified.");
        return std::nullopt;
    }
    if (!named) {
        VtError("No NAME specified.");
        return std::nullopt;
    }
    return pose;
}

std::optional<VhProject::FrameRange> readFrameRange(const VtStr& body)
{
    VtISStream in(body.c_str());
    VhScanner scanner(in);
    VhProject::FrameRange range;
    // The three keys are required, and the short circuit stops at the first one that fails.
    if (!readPositiveInt(scanner, "START", range.start) || !readPositiveInt(scanner, "END", range.end) ||
        !readQuotedText(scanner, "NAME", range.name))
        return std::nullopt;
    // BODY_NAME_SUFFIX may be absent or repeated. Each occurrence is entered by its index and the
    // suffixes keep that order.
    const int count = scanner.count("BODY_NAME_SUFFIX");
    for (int s = 0; s < count; ++s) {
        scanner.enterSection("BODY_NAME_SUFFIX", s);
        VtStr suffix;
        const bool ok = scanner.takeValue(VtDefaultStatus) && readCurrentQuoted(scanner, suffix);
        // The section is left before the result is tested, so a bad suffix does not leave the
        // scanner inside it.
        scanner.leaveSection();
        if (!ok) return std::nullopt;
        range.bodyNameSuffixes.append(suffix);
    }
    // Catches errors from calls whose results are not tested above, such as count and
    // enterSection.
    if (newestMessageIsError()) return std::nullopt;
    return range;
}

std::optional<VhProject::ScalingVar> readScalingVar(const VtStr& body)
{
    VtISStream in(body.c_str());
    VhScanner scanner(in);
    VhProject::ScalingVar variable;
    if (!readQuotedText(scanner, "DESCRIPTION", variable.description) ||
        !readFloatValue(scanner, "VALUE", variable.value))
        return std::nullopt;
    return variable;
}

// Has no failure result: keys that are absent keep the defaults of IMUMap, and an unknown key only
// produces a note on messages.
VhProject::IMUMap readImuMap(const VtStr& body, VtAbstractEnv& environment, std::ostream& messages)
{
    VhProject::IMUMap map;
    BlockEntries entries(body);
    while (entries.next()) {
        const VtStr& key = entries.tag;
        // isValue is part of each test, so a known key written as a block ends up in the unknown
        // tag branch.
        if (entries.isValue && key == "IMU_NAME") {
            map.imuName = entries.value;
        } else if (entries.isValue && key == "BODY_NAME") {
            map.bodyName = entries.value;
        } else if (entries.isValue && key == "IMU_CALIBRATION") {
            map.imuCalibrationFile = expandedPath(entries.value, environment);
        } else if (entries.isValue && key == "ORIENT_WEIGHT") {
            // strtod reads the leading number and ignores what follows; text that starts with no
            // number gives 0.
            map.orientWeight = static_cast<float>(std::strtod(entries.value.c_str(), nullptr));
        } else if (entries.isValue && key == "POS_WEIGHT") {
            map.posWeight = static_cast<float>(std::strtod(entries.value.c_str(), nullptr));
        } else {
            messages << "Unknown tag " << key.c_str() << " in IMU_MAP section.\n";
        }
    }
    return map;
}

std::optional<VhProject::Device> readDevice(const VtStr& body)
{
    VtISStream in(body.c_str());
    VhScanner scanner(in);
    VhProject::Device device;
    // Both keys are read before either result is tested, so one pass can report problems with
    // both.
    const bool address = readToken(scanner, "ADDRESS", device.address);
    const bool type = readToken(scanner, "PROBLEM_TYPE", device.problemType);
    if (!address || !type) return std::nullopt;
    return device;
}

std::optional<VhBodySearchParamsPaths::Entry> readBodySearchParams(const VtStr& body,
                                                                   VtAbstractEnv& environment)
{
    VtISStream in(body.c_str());
    VhScanner scanner(in);
    VhBodySearchParamsPaths::Entry entry;
    if (!readText(scanner, "BODY_NAME", entry.bodyName)) return std::nullopt;
    if (!checkSearchBodyName(entry.bodyName)) {
        // Follows the message about the name itself and adds which key of the section it came
        // from.
        VtError("Invalid value specified for " + scanner.keyPath("BODY_NAME") + ".");
        return std::nullopt;
    }
    VtStr file;
    if (!readText(scanner, "SEARCH_PARAMS", file)) return std::nullopt;
    entry.searchParamsFile = expandedPath(file, environment);
    return entry;
}

// Collects the sections in file order. One bad section discards the whole list, while unrelated
// tags and plain values at this level are skipped without a message.
std::optional<VtDArray<VhProject::IdPointColorOverride>> readIdentifiedPointColorOverrides(
    const VtStr& body, std::ostream& messages)
{
    VtDArray<VhProject::IdPointColorOverride> overrides;
    BlockEntries entries(body);
    while (entries.next()) {
        const VtStr& key = entries.tag;
        const bool root = key == "ROOT";
        const bool selected = key == "SELECTED_BODY" || key == "SELECTED_BODY_DESCENDANTS";
        if (entries.isValue || (!root && !selected)) continue;

        // Declared inside the loop so that a section without COLOR cannot take over the colour of
        // the one before it.
        std::optional<int32_t> color;
        VhProject::IdPointColorOverride item;
        if (root) {
            VtStr name;
            readOverrideSection(entries.value, color, &name, [](const VtStr&) {});
            // Missing keys are reported only when the section itself read without error, and then
            // just the first of them, NAME before COLOR.
            if (!newestMessageIsError()) {
                if (name.isNull())
                    VtError("No NAME specified.");
                else if (!color)
                    VtError("No COLOR specified.");
            }
            if (newestMessageIsError()) {
                VtError("Unable to read ROOT section.");
                return std::nullopt;
            }
            item.rootName = name;
        } else {
            readOverrideSection(entries.value, color, nullptr, [&](const VtStr& tag) {
                messages << "Unknown tag " << tag.c_str() << ".\n";
            });
            if (!newestMessageIsError() && !color) VtError("No COLOR specified.");
            // Catches both a failed read and the missing COLOR reported just above, and adds the
            // section's name to either.
            if (newestMessageIsError()) {
                VtError("Unable to read " + key + " section.");
                return std::nullopt;
            }
            // 0 selects the body alone and 1 its descendants; the writer maps the same two numbers
            // back to tags. A ROOT item leaves selection untouched.
            item.selection = key == "SELECTED_BODY" ? 0 : 1;
        }
        // The colour is set by now: in both branches a missing one raised an error and returned.
        item.color = *color;
        overrides.append(item);
    }
    // The loop also ends when walking the body fails, so an error here must not pass as a complete
    // list.
    if (newestMessageIsError()) return std::nullopt;
    return overrides;
}

void writePoseFrame(std::ostream& out, const VhProject::PoseFrame& pose)
{
    out << "POSE {\n";
    // NAME is written without quotes because readPoseFrame takes the value as plain text.
    writeTextLine(out, "NAME", pose.name);
    out << "  FRAME: " << pose.frame << '\n';
    out << "}\n";
}

void writeFrameRange(std::ostream& out, const VhProject::FrameRange& range)
{
    out << "FRAME_RANGE {\n";
    out << "  START: " << range.start << '\n';
    out << "  END: " << range.end << '\n';
    // The quotes are required here: the reader takes NAME and each suffix as quoted texts.
    writeQuotedLine(out, "NAME", range.name);
    for (const VtStr& suffix : range.bodyNameSuffixes) writeQuotedLine(out, "BODY_NAME_SUFFIX", suffix);
    out << "}\n";
}

void writeScalingVar(std::ostream& out, const VhProject::ScalingVar& variable)
{
    // Has to be set up before VALUE is written, since it governs how numbers appear on out.
    const StandardNumberFormat format(out);
    out << "SCALING_VAR {\n";
    writeQuotedLine(out, "DESCRIPTION", variable.description);
    out << "  VALUE: " << variable.value << '\n';
    out << "}\n";
}

void writeImuMap(std::ostream& out, const VhProject::IMUMap& map)
{
    const StandardNumberFormat format(out);
    out << "IMU_MAP {\n";
    writeTextLine(out, "IMU_NAME", map.imuName);
    writeTextLine(out, "BODY_NAME", map.bodyName);
    // A null calibration path gets no line, and on reading the missing key leaves the entry at its
    // default.
    if (!map.imuCalibrationFile.isNull())
        writeTextLine(out, "IMU_CALIBRATION", abbreviatedPath(map.imuCalibrationFile));
    out << "  ORIENT_WEIGHT: " << map.orientWeight << '\n';
    out << "  POS_WEIGHT: " << map.posWeight << '\n';
    out << "}\n";
}

// readDevice takes both values as single tokens split at blanks, so neither may contain blanks if
// it is to read back unchanged.
void writeDevice(std::ostream& out, const VhProject::Device& device)
{
    out << "DEVICE {\n";
    writeTextLine(out, "ADDRESS", device.address);
    writeTextLine(out, "PROBLEM_TYPE", device.problemType);
    out << "}\n";
}

void writeBodySearchParams(std::ostream& out, const VhBodySearchParamsPaths::Entry& entry)
{
    out << "BODY_SEARCH_PARAMS {\n";
    writeTextLine(out, "BODY_NAME", entry.bodyName);
    writeTextLine(out, "SEARCH_PARAMS", abbreviatedPath(entry.searchParamsFile));
    out << "}\n";
}

void writeIdentifiedPointColorOverrides(std::ostream& out,
                                        const VtDArray<VhProject::IdPointColorOverride>& overrides)
{
    // An empty list writes nothing at all, not an empty block.
    if (overrides.isEmpty()) return;
    out << "IDENTIFIED_POINT_COLOR_OVERRIDES {\n";
    for (const VhProject::IdPointColorOverride& item : overrides) {
        // Undoes the swap made on reading, so a stored 0x0080ff is written with red ff and green
        // 80 again.
        const VtStr color = VtColorToString(VtColorSwapRB(item.color));
        // Only 0 and 1 have a tag of their own. An item with a null or other selection is written
        // as ROOT with its name.
        const bool selection = !item.selection.isNull && (item.selection.value == 0 || item.selection.value == 1);
        if (selection) {
            out << (item.selection.value == 0 ? "  SELECTED_BODY {\n" : "  SELECTED_BODY_DESCENDANTS {\n");
        } else {
            out << "  ROOT {\n";
            out << "    NAME: " << item.rootName.c_str() << '\n';
        }
        out << "    COLOR: " << color.c_str() << '\n';
        out << "  }\n";
    }
    out << "}\n";
}
