/*
 * Carries keyed curves between their text sections and the project's curve structures, with the
 * same templates for float and point values. Reading runs from a section body through a scanner to
 * readKeys, which takes frame, value and optional tangents per key; tangent text goes on to
 * readTangentText, whose findings readTangents settles into an in end and an out end. Writing
 * descends the same way, from curve block to keys to tangent ends, and yields the form that
 * reading takes. The templates pick the value type through the overloads of parseNumber,
 * readKeyValue and writeNumber, so a new key type needs all three.
 */
#include "project/fcurve_sections.h"

#include "math/point_parsers.h"
#include "project/section_values.h"
#include "toolkit/streams.h"
#include "toolkit/tag_tree.h"
#include "toolkit/token_parsers.h"

namespace {

using Project = VhProject;

// --- Values of one key type ---

bool parseNumber(const VtStr& text, float& out)
{
    // The parser works on a string it may change, so it gets a copy and the caller's text stays
    // whole. Its message goes to a scratch status and is dropped, because readTangentText reports
    // the failure in its own words.
    VtStr line = text;
    VtStatus scratch;
    return VtParseFloat(line, out, scratch);
}

bool parseNumber(const VtStr& text, VtPoint& out)
{
    VtStr line = text;
    VtStatus scratch;
    return VtParsePoint(line, out, scratch);
}

void writeNumber(std::ostream& out, float value) { out << value; }
// The three numbers are parted by blanks, which is the form that the point overload of
// readKeyValue takes apart again.
void writeNumber(std::ostream& out, const VtPoint& value)
{
    out << value.x << ' ' << value.y << ' ' << value.z;
}

void errorReading(const VhScanner& scanner)
{
    // The path comes from the scanner's present position, so this has to be called before the
    // failing section is left.
    VtError("Error reading " + scanner.currentPath() + ".");
}

// VALUE of a float key: one number.
bool readKeyValue(VhScanner& scanner, float& out)
{
    return readFloatValue(scanner, "VALUE", out);
}

// VALUE of a point key: three numbers, each named when it is missing or bad.
bool readKeyValue(VhScanner& scanner, VtPoint& out)
{
    // Nothing has been entered when this fails, so this return needs no leaveSection. Later
    // outcomes all pass through the one at the end.
    if (!scanner.enterValueDefault("VALUE")) return false;
    bool ok = scanner.takeValue(VtDefaultStatus);
    float axes[3] = {0.0f, 0.0f, 0.0f};
    static const char* const kAxisNames[3] = {"X", "Y", "Z"};
    for (int a = 0; ok && a < 3; ++a) {
        VtStatus scratch;
        // Each successful parse takes its number off the front of valueBuffer, so the next turn
        // finds the next axis there. With "1 2" the turns give X = 1 and Y = 2, then the third
        // reports "Unable to read Z value." and ends the loop.
        if (!VtParseFloat(scanner.valueBuffer, axes[a], scratch)) {
            VtError(VtStr("Unable to read ") + kAxisNames[a] + " value.");
            errorReading(scanner);
            ok = false;
        }
    }
    // The point is stored after all three axes have been read, so a failed key leaves out as it
    // was. The check for leftover text makes sense here alone, since a failed parse leaves text
    // behind anyway.
    if (ok) {
        scanner.checkValueConsumed(VtDefaultStatus);
        out = VtPoint{axes[0], axes[1], axes[2]};
    }
    scanner.leaveSection();
    return ok;
}

// --- Tangents ---

int32_t tangentKind(const VtStr& word)
{
    if (word == "spline") return Project::TangentSpline;
    if (word == "fixed") return Project::TangentFixed;
    if (word == "flat") return Project::TangentFlat;
    if (word == "linear") return Project::TangentLinear;
    // Negative marks an unknown word; readTangentText tests for it, so it never gets into a
    // TangentEnd.
    return -1;
}

const char* tangentWord(int32_t kind)
{
    switch (kind) {
    case Project::TangentSpline: return "spline";
    case Project::TangentFixed: return "fixed";
    case Project::TangentFlat: return "flat";
    case Project::TangentLinear: return "linear";
    // Any other kind, TangentNone among them, has no word, and writeTangentEnd takes the null as a
    // sign to write nothing.
    default: return nullptr;
    }
}

// One end as read so far. An end whose text gives no TYPE keeps TangentNone, and one without a
// VALUE keeps a zero value.
template <typename T>
struct TangentEnd
{
    int32_t kind = Project::TangentNone;
    T value{};
};

// What a TANGENTS text has given so far: one kind and value for both ends, or each end's.
template <typename T>
struct TangentReading
{
    bool bothEnds = false;
    TangentEnd<T> both;
    TangentEnd<T> in;
    TangentEnd<T> out;
};

// Fills the slot that mode names and calls itself for IN and OUT. Those calls pass In or Out, and
// sections are followed in Both mode alone, so the nesting stops at one level. The order of the
// text matters: the last TYPE decides bothEnds, so "TYPE: flat" followed by an IN section with its
// own TYPE ends with separate ends. Tags that match no branch are passed over without a message.
template <typename T>
bool readTangentText(const VtStr& text, TangentEnds mode, TangentReading<T>& reading,
                     VtStatus& status)
{
    TangentEnd<T>& end = mode == TangentEnds::Both ? reading.both
                         : mode == TangentEnds::In ? reading.in
                                                   : reading.out;
    BlockEntries entries(text);
    while (entries.next()) {
        const VtStr& tag = entries.tag;
        if (tag == "TYPE") {
            const int32_t kind = tangentKind(entries.value);
            if (kind < 0) {
                status.errorf("Unexpected value of %s for %s.", entries.value.c_str(), tag.c_str());
                return false;
            }
            end.kind = kind;
            // A TYPE at the top claims both ends, one inside IN or OUT claims separate ends.
            // "TYPE: fixed VALUE: 2" therefore sets bothEnds, and the 2 is kept in reading.both.
            reading.bothEnds = mode == TangentEnds::Both;
        } else if (tag == "VALUE") {
            if (!parseNumber(entries.value, end.value)) {
                status.errorf("Unable to read value for %s.", tag.c_str());
                return false;
            }
            // A VALUE inside IN or OUT also means separate ends. At the top it leaves the flag
            // alone, so a top VALUE with no TYPE does not make the tangent a shared one.
            if (mode != TangentEnds::Both) reading.bothEnds = false;
        } else if (mode == TangentEnds::Both && !entries.isValue && (tag == "IN" || tag == "OUT")) {
            const TangentEnds inner = tag == "IN" ? TangentEnds::In : TangentEnds::Out;
            // The same reading is passed down, so IN and OUT add to one result. On failure the
            // inner message comes first and the section's name follows it, for example "Unexpected
            // value of ... for TYPE." and then "Unable to read IN section."
            if (!readTangentText(entries.value, inner, reading, status)) {
                status.errorf("Unable to read %s section.", tag.c_str());
                return false;
            }
        }
    }
    return !newestMessageIsError();
}

// Anything outside the run from TangentSpline to TangentLinear becomes TangentNone. The range test
// holds as long as the four kinds stay numbered without foreign values between them.
int32_t knownKind(int32_t kind)
{
    return kind >= Project::TangentSpline && kind <= Project::TangentLinear ? kind : Project::TangentNone;
}

// Leaves tangents untouched on failure and replaces it as a whole on success, so nothing of an
// earlier value survives.
template <typename T>
bool readTangents(const VtStr& text, TangentEnds mode, Project::KeyTangents<T>& tangents,
                  VtStatus& status)
{
    TangentReading<T> reading;
    if (!readTangentText(text, mode, reading, status)) return false;
    tangents = Project::KeyTangents<T>{};
    tangents.bothEnds = reading.bothEnds;
    // With a shared tangent both sides are copied from the same slot. Code that sees bothEnds may
    // thus read the in side alone, as writeTangents does.
    const TangentEnd<T>& in = reading.bothEnds ? reading.both : reading.in;
    const TangentEnd<T>& out = reading.bothEnds ? reading.both : reading.out;
    tangents.inKind = knownKind(in.kind);
    tangents.inValue = in.value;
    tangents.outKind = knownKind(out.kind);
    tangents.outValue = out.value;
    return true;
}

// The TANGENTS section of the current key, when there is one.
template <typename T>
bool readKeyTangents(VhScanner& scanner, Project::FCurveKey<T>& key)
{
    // Tangents are optional: a key without the section succeeds and keeps its tangents null.
    if (!scanner.has("TANGENTS")) return true;
    if (!scanner.enterValueDefault("TANGENTS")) return false;
    // The raw text of the section on top of the stack is parsed by readTangents, not by the
    // scanner. It has to be used before leaveSection takes the section off the stack.
    const VhScannerValue* section = scanner.stack[scanner.stack.count() - 1];
    bool ok = !section->isValue || scanner.expectSection();
    Project::KeyTangents<T> tangents;
    ok = ok && readTangents(section->text, TangentEnds::Both, tangents, VtDefaultStatus);
    scanner.leaveSection();
    if (ok) key.tangents = tangents;
    return ok;
}

// Stops at the first key that fails, and the keys appended before it stay in the array. The curve
// readers then drop their whole curve; a direct caller of readFloatKeys has to deal with the
// partial array itself.
template <typename T>
bool readKeys(VhScanner& scanner, VtDArray<Project::FCurveKey<T>>& keys)
{
    const int count = scanner.count("KEY");
    for (int k = 0; k < count; ++k) {
        scanner.enterSection("KEY", k);
        Project::FCurveKey<T> key;
        const bool ok = scanner.expectSection() && readPositiveInt(scanner, "FRAME_ID", key.frameId) &&
                        readKeyValue(scanner, key.value) && readKeyTangents(scanner, key);
        // Done after all known values have been asked for, and for a complete key only, since a
        // failed one still holds values that nobody has read.
        if (ok) scanner.reportUnknownValues();
        // Comes before the return below, so the scanner is back in the enclosing section on
        // failure as well.
        scanner.leaveSection();
        if (!ok) return false;
        keys.append(key);
    }
    return true;
}

// The body is what stands between the braces of the curve's section, so MARKER_ID and KEY are
// looked up at the scanner's top level. A body with no KEY gives a curve with no keys, not a
// failure.
template <typename T>
std::optional<Project::MarkerPropertyFCurve<T>> readMarkerCurve(const VtStr& body)
{
    VtISStream in(body.c_str());
    VhScanner scanner(in);
    Project::MarkerPropertyFCurve<T> curve;
    if (!readPositiveInt(scanner, "MARKER_ID", curve.markerId)) return std::nullopt;
    if (!readKeys(scanner, curve.keys)) return std::nullopt;
    return curve;
}

// --- Writing ---

template <typename T>
void writeTangentEnd(std::ostream& out, int32_t kind, const T& value, const VtStr& indent)
{
    const char* word = tangentWord(kind);
    if (word == nullptr) return;
    out << indent.c_str() << "TYPE: " << word << '\n';
    // The value has a meaning for a fixed end alone. For the other kinds it is not written, and
    // reading the text back gives zero for it.
    if (kind != Project::TangentFixed) return;
    out << indent.c_str() << "VALUE: ";
    writeNumber(out, value);
    out << '\n';
}

template <typename T>
void writeTangents(std::ostream& out, const Project::KeyTangents<T>& tangents, const VtStr& indent)
{
    out << indent.c_str() << "TANGENTS {\n";
    // A shared tangent is written from its in side. Separate ends get both blocks even when a kind
    // is TangentNone; the block is then empty and reads back as TangentNone.
    if (tangents.bothEnds) {
        writeTangentEnd(out, tangents.inKind, tangents.inValue, indent + "  ");
    } else {
        out << indent.c_str() << "  IN {\n";
        writeTangentEnd(out, tangents.inKind, tangents.inValue, indent + "    ");
        out << indent.c_str() << "  }\n";
        out << indent.c_str() << "  OUT {\n";
        writeTangentEnd(out, tangents.outKind, tangents.outValue, indent + "    ");
        out << indent.c_str() << "  }\n";
    }
    out << indent.c_str() << "}\n";
}

template <typename T>
void writeKeys(std::ostream& out, const VtDArray<Project::FCurveKey<T>>& keys, const char* indent)
{
    // Set up before the first number of the keys and kept alive to the end of the function. The
    // tangent writers make no such object, so when called on their own they print in whatever
    // format the stream has.
    const StandardNumberFormat format(out);
    const VtStr inner = VtStr(indent) + "  ";
    for (const Project::FCurveKey<T>& key : keys) {
        out << indent << "KEY {\n";
        out << inner.c_str() << "FRAME_ID: " << key.frameId << '\n';
        out << inner.c_str() << "VALUE: ";
        writeNumber(out, key.value);
        out << '\n';
        if (!key.tangents.isNull) writeTangents(out, key.tangents.value, inner);
        out << indent << "}\n";
    }
}

template <typename T>
void writeMarkerCurve(std::ostream& out, const char* tag, const Project::MarkerPropertyFCurve<T>& curve)
{
    out << tag << " {\n";
    out << "  MARKER_ID: " << curve.markerId << '\n';
    writeKeys(out, curve.keys, "  ");
    out << "}\n";
}

}  // namespace

std::optional<VhProject::MarkerPropertyFCurve<VtPoint>> readMarkerLocalFCurve(const VtStr& body)
{
    return readMarkerCurve<VtPoint>(body);
}

std::optional<VhProject::MarkerPropertyFCurve<float>> readMarkerWeightFCurve(const VtStr& body)
{
    return readMarkerCurve<float>(body);
}

// Follows the steps of readMarkerCurve, but the curve is tied to its variable by a quoted name
// where a marker curve has a number.
std::optional<VhProject::SysVarPropertyFCurve> readSysVarFCurve(const VtStr& body)
{
    VtISStream in(body.c_str());
    VhScanner scanner(in);
    VhProject::SysVarPropertyFCurve curve;
    if (!readQuotedText(scanner, "SYS_VAR_DESCRIPTION", curve.sysVarName)) return std::nullopt;
    if (!readFloatKeys(scanner, curve.keys)) return std::nullopt;
    return curve;
}

bool readFloatKeys(VhScanner& scanner, VtDArray<VhProject::FCurveKey<float>>& keys)
{
    return readKeys(scanner, keys);
}

bool readFloatTangents(const VtStr& text, TangentEnds mode, VhProject::KeyTangents<float>& tangents,
                       VtStatus& status)
{
    return readTangents(text, mode, tangents, status);
}

bool readPointTangents(const VtStr& text, TangentEnds mode, VhProject::KeyTangents<VtPoint>& tangents,
                       VtStatus& status)
{
    return readTangents(text, mode, tangents, status);
}

void writeMarkerLocalFCurve(std::ostream& out, const VhProject::MarkerPropertyFCurve<VtPoint>& curve)
{
    writeMarkerCurve(out, "MARKER_LOCAL_FCURVE", curve);
}

void writeMarkerWeightFCurve(std::ostream& out, const VhProject::MarkerPropertyFCurve<float>& curve)
{
    writeMarkerCurve(out, "MARKER_WEIGHT_FCURVE", curve);
}

void writeSysVarFCurves(std::ostream& out, const char* tag,
                        const VtDArray<VhProject::SysVarPropertyFCurve>& curves)
{
    for (const VhProject::SysVarPropertyFCurve& curve : curves) {
        out << tag << " {\n";
        out << "  SYS_VAR_DESCRIPTION: ";
        // A null name is replaced before it reaches VtWriteQuoted, so the line still carries a
        // quoted text.
        VtWriteQuoted(out, curve.sysVarName.isNull() ? VtStr("") : curve.sysVarName);
        out << '\n';
        writeKeys(out, curve.keys, "  ");
        out << "}\n";
    }
}

void writeFloatKeys(std::ostream& out, const VtDArray<VhProject::FCurveKey<float>>& keys,
                    const char* indent)
{
    writeKeys(out, keys, indent);
}

void writeFloatTangents(std::ostream& out, const VhProject::KeyTangents<float>& tangents,
                        const VtStr& indent)
{
    writeTangents(out, tangents, indent);
}

void writePointTangents(std::ostream& out, const VhProject::KeyTangents<VtPoint>& tangents,
                        const VtStr& indent)
{
    writeTangents(out, tangents, indent);
}

void writeFloatTangentEnd(std::ostream& out, int32_t kind, float value, const VtStr& indent)
{
    writeTangentEnd(out, kind, value, indent);
}

void writePointTangentEnd(std::ostream& out, int32_t kind, const VtPoint& value, const VtStr& indent)
{
    writeTangentEnd(out, kind, value, indent);
}
