/*
 * Reads and writes the text form of a body definition and adds the file handling around it. The
 * path functions open the file and pass a stream to readBodyDefinitionStream(), which clears the
 * record and lets readContents() take header, camera count, bodies, marker sections and include
 * blocks in turn. Sections carry no names, so reader and writer must agree on their order and on
 * the lines in each entry. Problems go to the shared default status, and callers find out about
 * them by comparing it with a mark taken earlier.
 */
#include "problem/body_definition_file.h"

#include "problem/body_definition_includes.h"
#include "problem/definition_reading.h"
#include "problem/include_blocks.h"
#include "problem/status_mark.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/replacing_file.h"

#include <cmath>
#include <iomanip>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

const char* const bodyDefinitionHeaderId = "Vyr Model File";

namespace {

constexpr float kVersion = 1.0f;
// The header line is read into a buffer of this size (at most one character less).
constexpr int kHeaderBuffer = 80;
// What the writer puts behind every real marker, once per camera.
const char* const kCameraLine = "       1         30      15.0";

// Failed and Stopped both end the read at once; the difference matters in
// readBodyDefinitionStream(), which clears the record after Failed and leaves it partly filled
// after Stopped.
enum class Step { Done, Failed, Stopped };

// The two header lines; false with the messages pushed.
bool readHeader(std::istream& in)
{
    char line[kHeaderBuffer] = {};
    // get() leaves the newline in the stream and takes nothing from an empty line, so an empty
    // first line is reported as unreadable.
    in.get(line, kHeaderBuffer, '\n');
    if (in.gcount() == 0) {
        VtError("Unable to read Header Identification.");
        return false;
    }
    // Only the beginning of the line has to match; text after the identifier is accepted.
    if (std::string(line).rfind(bodyDefinitionHeaderId, 0) != 0) {
        VtError("Invalid datafile header id.");
        return false;
    }
    skipDefinitionLineRest(in);
    in >> std::ws;
    // Drops the one character in front of the number, such as the v of "v1.00", whatever it is.
    in.ignore(1);
    double version = 0.0;
    in >> version;
    if (in.fail()) {
        VtError("Unable to read version number.");
        return false;
    }
    skipDefinitionLineRest(in);
    // Whole parts are compared, so 1.00 and 1.75 are both accepted while 2.00 is refused.
    if (std::floor(version) != std::floor(static_cast<double>(kVersion))) {
        VtErrorf("Unsupported datafile version %.2f. Application uses version %.2f.",
                 static_cast<double>(static_cast<float>(version)), static_cast<double>(kVersion));
        return false;
    }
    return true;
}

// A count line; false, with message pushed, when none can be read or it is negative.
bool readCount(std::istream& in, int& count, const char* message)
{
    // Zero is a valid count and stands for an empty section.
    if (!readDefinitionInt(in, count) || count < 0) {
        VtError(message);
        return false;
    }
    skipDefinitionLineRest(in);
    return true;
}

bool readPoint(std::istream& in, float& x, float& y, float& z)
{
    return readDefinitionFloat(in, x) && readDefinitionFloat(in, y) && readDefinitionFloat(in, z);
}

// The messages of one marker section.
struct MarkerSection
{
    const char* countMessage;
    const char* numberMessage;
    const char* positionMessage;
};

// count entries of a marker section appended to markers; each entry is followed by
// skippedLines lines that are not read.
Step readMarkers(std::istream& in, int count, int skippedLines, const MarkerSection& section,
                 VtDArray<VhBDMarker*>& markers, bool (*canceled)())
{
    VhReadCancelCheck cancel(canceled);
    for (int i = 0; i < count; ++i) {
        // The marker belongs to this pointer until release() hands it to the list, so a failed
        // read frees the unfinished entry.
        auto marker = std::make_unique<VhBDMarker>();
        if (!readDefinitionInt(in, marker->number) || !definitionMarkerIdInRange(marker->number)) {
            VtError(section.numberMessage);
            return Step::Failed;
        }
        if (!readPoint(in, marker->x, marker->y, marker->z)) {
            VtError(section.positionMessage);
            return Step::Failed;
        }
        skipDefinitionLineRest(in);
        // The end-of-input test keeps a large camera count from looping on after the text has run
        // out.
        for (int line = 0; line < skippedLines && !in.eof(); ++line) skipDefinitionLineRest(in);
        markers.append(marker.release());
        // The marker is already in the list when cancelling is asked about, so a stopped read
        // keeps it.
        if (cancel.afterItem()) return Step::Stopped;
    }
    return Step::Done;
}

// One body block; Failed clears the record, Stopped keeps what was read.
Step readBody(std::istream& in, int bodyNumber, const std::map<std::string, const VhPDDBodyMap*>& lookup,
              const VtStr& suffix, VtDArray<VhBDBody*>& bodies)
{
    // The name takes a whole line and may contain blanks. The stream must therefore stand at the
    // start of a line, which is why the steps before this one finish by skipping the rest of
    // theirs.
    std::string line;
    if (!std::getline(in, line)) {
        VtErrorf("Unable to read body name of body #%d.", bodyNumber);
        return Step::Failed;
    }
    VtStr name(line.c_str());
    name.trimLeading().trimTrailing();
    auto body = std::make_unique<VhBDBody>();
    body->name = name;
    for (int row = 1; row <= 4; ++row) {
        float values[3] = {};
        if (!readPoint(in, values[0], values[1], values[2])) {
            VtError(VtStr().appendFormat("Unable to read transformation row %d for '", row) + name + "'.");
            return Step::Failed;
        }
        skipDefinitionLineRest(in);
        // The first three text rows are stored as columns: the values of row 2 go to (0, 1), (1,
        // 1) and (2, 1). Row 4 goes straight to (3, 0), (3, 1) and (3, 2).
        // writeBodyDefinitionStream() mirrors this, so both must change together.
        for (int k = 0; k < 3; ++k) {
            if (row < 4)
                body->baseMatrix(k, row - 1) = values[k];
            else
                body->baseMatrix(3, k) = values[k];
        }
    }
    // The suffix serves the lookup alone and the body keeps its plain name: "Leg" with suffix "_L"
    // is looked up as "Leg_L" and stored as "Leg".
    const VtStr lookupName = name + suffix;
    const auto found = lookup.find(lookupName.c_str());
    // The type decides which lines follow, so without it the start of the next body cannot be
    // found. The current body is dropped and the earlier ones stay.
    if (found == lookup.end()) {
        VtError("The base matrix for body '" + lookupName +
                "' is given, but there is no such body in the problem definition.");
        return Step::Stopped;
    }
    const int type = found->second->type;
    // With the type-one bit set, a length line and then a direction line follow the matrix; with
    // the type-two bit alone there is just the direction line.
    if (type & VhPDDBodyMap::kTypeOneBit) {
        if (!readDefinitionFloat(in, body->typeOneLength)) {
            VtError("Unable to read vector length for '" + found->second->name + "'.");
            return Step::Failed;
        }
        // The body with the zero length is not added, because it is still held by the local
        // pointer.
        if (body->typeOneLength == 0.0f) {
            VtError("Body '" + name + "' has a zero type one vector length.");
            return Step::Stopped;
        }
        skipDefinitionLineRest(in);
    }
    if (type & (VhPDDBodyMap::kTypeOneBit | VhPDDBodyMap::kTypeTwoBit)) {
        VtPoint& d = body->typeOneDirection;
        if (!readPoint(in, d.x, d.y, d.z)) {
            VtError("Unable to read vector direction for '" + found->second->name + "'.");
            return Step::Failed;
        }
        skipDefinitionLineRest(in);
    }
    bodies.append(body.release());
    return Step::Done;
}

Step readContents(VhBD& record, std::istream& in, const VhPDD& definition, const VtStr& suffix,
                  bool (*canceled)())
{
    if (!readHeader(in)) {
        VtError(VtStr("Not a valid ") + bodyDefinitionHeaderId + ".");
        return Step::Failed;
    }
    // This count sets how many lines are passed over after each real marker: with 2 cameras a real
    // marker takes three lines.
    readDefinitionInt(in, record.cameraCount);
    skipDefinitionLineRest(in);
    int count = 0;
    if (!readCount(in, count, "Unable to read number of bodies.")) return Step::Failed;

    // The map compares names exactly, including case. If the definition has the same name twice,
    // the later entry wins.
    std::map<std::string, const VhPDDBodyMap*> lookup;
    for (const VhPDDBodyMap* body : definition.bodies)
        if (body != nullptr) lookup[body->name.c_str()] = body;

    VhReadCancelCheck cancel(canceled);
    for (int i = 0; i < count; ++i) {
        const Step step = readBody(in, i + 1, lookup, suffix, record.bodies);
        if (step != Step::Done) return step;
        if (cancel.afterItem()) return Step::Stopped;
    }

    // Entry k here belongs to entry k of kinds below, and both follow the order of the sections in
    // the text, so a change to one array needs the same change to the other.
    const MarkerSection sections[] = {
        {"Unable to read number of real points.", "Unable to read real marker number.",
         "Unable to read real position."},
        {"Unable to read number of fixed markers.", "Unable to read fixed marker number.",
         "Unable to read fixed marker position."},
        {"Unable to read number of double markers.", "Unable to read double marker number.",
         "Unable to read double marker position."},
        {"Unable to read number of artificial markers.", "Unable to read artificial marker number.",
         "Unable to read artificial marker position."},
    };
    const VhBDMarkerKind kinds[] = {VhBDMarkerKind::Real, VhBDMarkerKind::Fixed, VhBDMarkerKind::Double,
                                    VhBDMarkerKind::Artificial};
    for (int k = 0; k < 4; ++k) {
        if (!readCount(in, count, sections[k].countMessage)) return Step::Failed;
        const bool real = kinds[k] == VhBDMarkerKind::Real;
        // The count line of this section gives pairs, so a 3 there announces 6 marker entries.
        const bool pairs = kinds[k] == VhBDMarkerKind::Artificial;
        // A pair count past half the int range cannot be read as two markers each.
        const int entries = pairs ? (count > INT32_MAX / 2 ? INT32_MAX : 2 * count) : count;
        const Step step = readMarkers(in, entries, real ? record.cameraCount : 0, sections[k],
                                      record.markersOf(kinds[k]), canceled);
        if (step != Step::Done) return step;
    }
    // An error in the include blocks pushes its message but does not change the result, so the
    // bodies and markers already read stay in the record.
    readBodyDefinitionTags(record, in);
    return Step::Done;
}

void writeRow(std::ostream& out, float a, float b, float c)
{
    out << "  " << a << "    " << b << "    " << c << '\n';
}

void writeMarkerLines(std::ostream& out, const VtDArray<VhBDMarker*>& markers, int cameraLines)
{
    for (const VhBDMarker* m : markers) {
        out << "  " << m->number << "   " << m->x << "   " << m->y << "   " << m->z << '\n';
        // The reader skips one line per camera after a real marker, so as many must be written or
        // it would take the wrong lines for markers.
        for (int c = 0; c < cameraLines; ++c) out << kCameraLine << '\n';
    }
}

// The type of the first body of the definition whose name matches without regard to case;
// -1 when there is none.
int bodyType(const VhPDD* definition, const VtStr& name)
{
    // The writer takes -1 to mean that it has no type to go by, and then leaves out the type-one
    // lines.
    if (definition == nullptr) return -1;
    for (const VhPDDBodyMap* body : definition->bodies)
        if (body != nullptr && body->name.compareNoCase(name.c_str()) == 0) return body->type;
    return -1;
}

}  // namespace

void readBodyDefinitionTags(VhBD& record, std::istream& in)
{
    // Blocks are gathered here first, so an error in a later block cannot leave the record with
    // half of the new list.
    VtDArray<VhBDInclude*> collected;
    const bool read = readIncludeSections(in, [&collected](const VtStr& text, const VtStr& key) {
        auto include = std::make_unique<VhBDInclude>();
        // Accepts no keys beyond the file name and the body name suffix that readIncludeBlock() is
        // given places for.
        const auto noOtherKeys = [](const VtStr&, const VtStr&) { return VhIncludeKey::Unknown; };
        if (!readIncludeBlock(text, key, include->fileName, include->bodyNameSuffix, noOtherKeys)) return false;
        collected.append(include.release());
        return true;
    });
    record.includes.deleteAll();
    // Each collected include ends up with one owner: the record takes it after a successful read,
    // otherwise it is deleted here.
    for (VhBDInclude* include : collected) {
        if (read)
            record.includes.append(include);
        else
            delete include;
    }
}

void readBodyDefinitionStream(VhBD& record, std::istream& in, const VhPDD& definition, const VtStr& suffix,
                              bool (*canceled)())
{
    // The section readers append to the lists, so old contents would mix with the new ones without
    // this.
    record.clear();
    if (readContents(record, in, definition, suffix, canceled) == Step::Failed) record.clear();
}

void readBodyDefinitionFile(VhBD& record, const VtStr& path, const VhPDD& definition, const VtStr& suffix,
                            bool resolveIncludes, VtIncludeChain& guard)
{
    // Up to the call of readBodyDefinitionStream() the record is untouched, so a file that cannot
    // be opened leaves the earlier contents in place.
    if (!VtFileCheckReadable(path, VtDefaultStatus)) return;
    // Marks where the status stands now, so that errors pushed before this call are not taken for
    // errors of this file.
    const VtStatus::Message* before = VtDefaultStatus.first();
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (errorPushedSince(before) || !in.is_open() || in.fail()) {
        VtError("Unable to open model file '" + path + "'.");
        return;
    }
    readBodyDefinitionStream(record, in, definition, suffix);
    // Closing comes before the check below so that an error it pushes is counted as well.
    in.close(VtDefaultStatus);
    if (errorPushedSince(before)) VtError("Unable to read '" + path + "'.");
    if (resolveIncludes) resolveBodyDefinitionIncludes(record, definition, guard);
}

void readBodyDefinitionFile(VhBD& record, const VtStr& path, const VhPDD& definition, const VtStr& suffix,
                            bool resolveIncludes)
{
    // The chain lasts for this one top-level read. The path has to be entered before the call,
    // because the overload taking a guard relies on that.
    VtIncludeChain guard("Body definition");
    guard.begin(path);
    readBodyDefinitionFile(record, path, definition, suffix, resolveIncludes, guard);
}

void readBodyDefinitionForProblem(VhBD& record, std::istream& in, const VhPDD& definition, bool resolveIncludes)
{
    // The count check comes last because merged includes can bring in bodies; checking earlier
    // would report a mismatch for a definition that is split over several files. An error in
    // either step before it skips the check, so it does not add messages about an incomplete
    // record.
    const VtStatus::Message* before = VtDefaultStatus.first();
    readBodyDefinitionStream(record, in, definition, VtStr(""));
    if (errorPushedSince(before)) return;
    if (resolveIncludes) record.resolveIncludes(definition);
    if (errorPushedSince(before)) return;
    record.checkBodyCount(record.bodies.count(), definition);
}

void VhBD::readFile(const VtStr& path, bool resolve)
{
    if (problemDefinition == nullptr) {
        VtError("The body definition has no problem definition to read '" + path + "' for.");
        return;
    }
    // No suffix applies to a top-level file, so its body names are looked up as they are written.
    readBodyDefinitionFile(*this, path, *problemDefinition, VtStr(""), resolve);
}

void VhBD::readStream(std::istream& in, bool resolve)
{
    if (problemDefinition == nullptr) {
        VtError("The body definition has no problem definition to read for.");
        return;
    }
    readBodyDefinitionForProblem(*this, in, *problemDefinition, resolve);
}

void VhBD::checkBodyCount(int bodyCount, const VhPDD& definition) const
{
    if (bodyCount == definition.bodies.count()) return;
    const VtStr counts = VtStr().appendFormat(
        "The number of bodies in this body def (%d) does not match the number of bodies in the given "
        "problem def (%d).",
        bodyCount, definition.bodies.count());
    const char* const mismatch = "The body def does not match the previously loaded problem def.";
    // strict changes the severity alone; both messages are the same either way. As errors they are
    // seen by callers that compare the status with an earlier mark, which can turn a count
    // mismatch into a failed read.
    if (strict) {
        VtError(counts);
        VtError(mismatch);
    } else {
        VtWarning(counts);
        VtWarning(mismatch);
    }
}

bool checkBodyDefinitionFileHeader(const VtStr& path)
{
    if (!VtFileCheckReadable(path, VtDefaultStatus)) return false;
    const VtStatus::Message* before = VtDefaultStatus.first();
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (errorPushedSince(before) || !in.is_open() || in.fail()) {
        VtError("Unable to open model file '" + path + "'.");
        return false;
    }
    // Messages pushed by the header check count as errors since the mark, so an invalid header
    // also leads to the "Error reading" message below. The body of the file is not looked at.
    const bool valid = readHeader(in);
    if (!valid) VtError(VtStr("Not a valid ") + bodyDefinitionHeaderId + ".");
    in.close(VtDefaultStatus);
    if (errorPushedSince(before)) {
        VtError("Error reading '" + path + "'.");
        return false;
    }
    return valid;
}

void writeBodyDefinitionStream(const VhBD& record, std::ostream& out, const VhPDD* definition)
{
    // The formatting is changed below, and the stream belongs to the caller, so its settings are
    // saved here and put back at the end.
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    // The reader drops one character before the version number, so the v has to stay a single
    // character. On the count lines it skips what follows the number, which leaves room for the
    // remarks after the semicolon.
    out << bodyDefinitionHeaderId << "\nv1.00\n";
    out << record.cameraCount << "    ; # of cameras\n";
    // Null entries are passed over when writing, so they must not be counted either, or the reader
    // would expect more bodies than there are.
    int bodyCount = 0;
    for (const VhBDBody* body : record.bodies) bodyCount += body != nullptr ? 1 : 0;
    out << bodyCount << "    ; # of bodies\n";
    out << std::fixed << std::setprecision(6);
    for (const VhBDBody* body : record.bodies) {
        if (body == nullptr) continue;
        out << ' ' << body->name.c_str() << '\n';
        const VtCoordSystem& m = body->baseMatrix;
        // Writes column k of the matrix as a text row, the counterpart of the storing order in
        // readBody().
        for (int k = 0; k < 3; ++k) writeRow(out, m(0, k), m(1, k), m(2, k));
        writeRow(out, m(3, 0), m(3, 1), m(3, 2));
        const int type = bodyType(definition, body->name);
        // This also covers a null definition: the body then ends after its four matrix rows.
        if (type < 0) continue;
        if (type & VhPDDBodyMap::kTypeOneBit) out << "  " << body->typeOneLength << '\n';
        if (type & (VhPDDBodyMap::kTypeOneBit | VhPDDBodyMap::kTypeTwoBit)) {
            const VtPoint& d = body->typeOneDirection;
            out << "  " << d.x << "  " << d.y << "  " << d.z << '\n';
        }
    }
    // Body values are written with six decimals, as in 15.000000. From here on the general form
    // with six significant digits applies, so a coordinate of 1234.5678 is written as 1234.57.
    out.unsetf(std::ios::floatfield);
    out.precision(6);
    out << record.realMarkers.count() << "    ; # of real points\n";
    writeMarkerLines(out, record.realMarkers, record.cameraCount);
    out << record.fixedMarkers.count() << "    ; # of fixed points \n";
    writeMarkerLines(out, record.fixedMarkers, 0);
    out << record.doubleMarkers.count() << "    ; # of double points\n";
    writeMarkerLines(out, record.doubleMarkers, 0);
    // The reader doubles this number again: six markers are announced as 3 and followed by six
    // lines.
    out << record.artificialMarkers.count() / 2 << "    ; # of artificial pairs\n";
    writeMarkerLines(out, record.artificialMarkers, 0);

    const VtStr variable = VtDataDirVariableName();
    for (VtDLListReadCursor c(record.includes); c.node != nullptr; c.next()) {
        const VhBDInclude* include = *static_cast<VhBDInclude* const*>(c.data());
        // Works on a copy, so the abbreviated form goes to the text while the record keeps its
        // full file name.
        VtStr fileName(include->fileName.c_str());
        fileName.abbreviateWithSystemVariable(variable);
        out << "INCLUDE {\n  FILE_NAME: " << fileName.c_str() << '\n';
        // A null suffix leaves the line out, while a suffix that is empty but not null is still
        // written.
        if (!include->bodyNameSuffix.isNull()) out << "  BODY_NAME_SUFFIX: " << include->bodyNameSuffix.c_str() << '\n';
        out << "}\n";
    }
    out.flags(flags);
    out.precision(precision);
}

void writeBodyDefinition(const VhBD& record, const VtStr& path, const VhPDD* definition)
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Couldn't create file \"" + path + "\".");
        return;
    }
    writeBodyDefinitionStream(record, out, definition);
    // The old file is replaced at commit(). Since writeBodyDefinitionStream() returns nothing,
    // this is where a failed write is reported.
    if (!out.commit()) VtError("Couldn't write file \"" + path + "\".");
}
