/*
 * Reads and writes model data as a version-2 text file of tagged entries. Reading a file checks
 * its header, then takes the content from the cache or parses it entry by entry, and finally
 * resolves the includes if asked. Entries are checked against what has been read so far, so their
 * order matters, and writing keeps to an order that reads back. Failures travel on a status object
 * instead of exceptions: many steps return nothing, and the caller must look for a pending error
 * before going on. One include chain is handed down through a whole nested read.
 */
#include "modeldata/model_data_file.h"

#include "model/graphic_model_file.h"
#include "modeldata/model_data.h"
#include "modeldata/model_data_cache.h"
#include "modeldata/model_data_tags.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/data_header.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <istream>
#include <ostream>
#include <vector>

namespace {

// The only version this reader accepts, and the one it writes.
constexpr double kModelDataVersion = 2.0;
// Top-level entries between two questions to the cancel hook.
constexpr int kCancelCheckInterval = 40;

bool isKey(const VtStr& keyword, const char* key)
{
    return keyword.compareNoCase(key) == 0;
}

// The next top-level entry. A line holding only "END" (in any case) has neither ":" nor "{",
// so the tag reader refuses it, naming the line; it is taken as the keyword END instead.
// false after an error, which is then on the default status.
bool readTopLevelTag(std::istream& in, VtStr& keyword, VtStr& value, bool& isValue)
{
    // The refusal is caught on a local status, so a bare END line leaves no error behind on the
    // default one.
    VtStatus tagStatus;
    if (VtReadTag(in, keyword, value, &isValue, tagStatus)) return true;
    const VtStatus::Message* refusal = tagStatus.first();
    const VtStr prefix = "No ':' or '{' following tag '";
    VtStr line = refusal ? refusal->text() : VtStr();
    if (line.startsWith(prefix.c_str()) == 0 && line.endsWith("'.")) {
        // Cuts off the prefix and the closing quote and full stop, which leaves the tag. From "No
        // ':' or '{' following tag 'End'." remains End, which the comparison below accepts in any
        // case.
        line = VtStrDropLast(VtStrFrom(line, prefix.length()), 2);
        line.trimTrailing();
        if (line.compareNoCase("END") == 0) {
            // value and isValue are not set for this entry; parse tests for END before it uses
            // either.
            keyword = "END";
            return true;
        }
    }
    // A real failure is passed on to the default status, starting from the far end of the list, so
    // the message that first() gave is reported last. Warnings stay warnings.
    std::vector<const VtStatus::Message*> messages;
    for (const VtStatus::Message* m = refusal; m != nullptr; m = m->next()) messages.push_back(m);
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if ((*m)->isWarning())
            VtWarning((*m)->text());
        else
            VtError((*m)->text());
    }
    return false;
}

// One LENGTH or ANGLE value: a scale factor and one of two unit words (in any case).
bool readUnit(VtStr value, const char* key, const char* unitA, const char* unitB, float& scale,
              VtStr& unit)
{
    // The parsers work through the local copy of value from the front: "1.0 METERS" first gives
    // the factor 1 and then the word METERS.
    float factor = 0.0f;
    if (!VtParseFloatDefault(value, factor)) {
        VtError(VtStr("Unable to read ") + key + " scale factor.");
        return false;
    }
    VtStr word;
    if (!VtParseIdentifier(value, word, VtDefaultStatus)) {
        VtError(VtStr("Unable to read ") + key + " units.");
        return false;
    }
    if (word.compareNoCase(unitA) != 0 && word.compareNoCase(unitB) != 0) {
        VtError(VtStr("Unsupported ") + key + " units \"" + word + "\".");
        return false;
    }
    // Both results are stored only after the whole value has passed, so a bad line leaves the
    // earlier unit and scale in place. The word keeps the spelling of the file.
    scale = factor;
    unit = word;
    return true;
}

// A new record read by read(record), which reports a failure on the default status; appended
// to records unless it failed.
template <typename T, typename Read>
bool readScannedSection(VtDArray<T*>& records, Read read)
{
    auto* record = new T();
    read(*record);
    // The test is for a pending error, not for a result of read, so an error left over from before
    // the call would also discard the record. On failure the record is deleted here and records
    // stays as it was.
    if (VaMDErrorPending()) {
        delete record;
        return false;
    }
    records.append(record);
    return true;
}

template <typename T>
bool writeEach(std::ostream& out, const VtDArray<T*>& records, const char* failure,
               VtStatus& status)
{
    for (const T* record : records) {
        if (record == nullptr) continue;
        record->write(out);
        // The section message is added after the record's own error, and the records that follow
        // are not written.
        if (VaMDErrorOn(status)) {
            status.error(failure);
            return false;
        }
    }
    return true;
}

}  // namespace

bool VaReadModelDataHeader(std::istream& in, float* version, VtStatus& status)
{
    double number = 0.0;
    if (!VaReadGraphicModelHeaderLines(in, number, status)) return false;
    // An exact comparison is sound here because 2.0 has an exact floating-point form. On failure
    // the caller's version is left alone, and a null pointer means the caller does not want the
    // number.
    if (number != kModelDataVersion) {
        status.errorf("Unsupported datafile version %.2f. Application supports version %.2f.",
                      number, kModelDataVersion);
        return false;
    }
    if (version != nullptr) *version = static_cast<float>(number);
    return true;
}

// Looks at the header of a file without reading its entries. A file that cannot be opened gives
// false as well, with whatever open put on the status.
bool VaReadModelDataFileHeader(const VtStr& path, float* version, VtStatus& status)
{
    VtCompIFStream in;
    in.open(path, status);
    if (in.fail() || VaMDErrorOn(status)) {
        in.close();
        return false;
    }
    const bool valid = VaReadModelDataHeader(in, version, status);
    VaCloseAfterHeader(in);
    return valid;
}

void VaModelData::parse(std::istream& in, const VtStr& directory, bool (*canceled)())
{
    bool afterInclude = false;
    for (int entry = 1;; ++entry) {
        VtStr keyword;
        VtStr value;
        bool isValue = false;
        if (!readTopLevelTag(in, keyword, value, isValue)) return;
        // END and a null keyword finish the data in the same way; writeRecords itself writes no
        // END. References from geometries are checked only now, because a GEOMETRY entry may stand
        // before the VERTICES entry it names.
        if (keyword.isNull() || isKey(keyword, "END")) {
            checkGeometries(VtDefaultStatus);
            return;
        }
        if (!readEntry(keyword, value, isValue, directory)) return;
        // The hook is asked after entries 40, 80, 120 and so on, and must not be null. If it has
        // reported an error itself, "Canceled." is not added.
        if (entry % kCancelCheckInterval == 0 && canceled()) {
            if (!VaMDErrorPending()) VtError("Canceled.");
            return;
        }
        const bool include = isKey(keyword, "INCLUDE");
        // After an INCLUDE only further INCLUDE and COMMENT entries, or the end, may follow. The
        // entry has already been stored when this is tested, so the pending error is what marks
        // the read as failed: INCLUDE followed by BODY keeps the body but reports the error.
        if (afterInclude && !include && !isKey(keyword, "COMMENT")) {
            VtError(keyword + " cannot occur after an INCLUDE section.");
            return;
        }
        afterInclude = afterInclude || include;
    }
}

// Stores one top-level entry in this object. False means that parsing must stop, with the reason
// on the default status; a failed section adds its own message after the more detailed one. Slider
// groups must come before the vertex sets that use them, and materials before the geometries.
bool VaModelData::readEntry(const VtStr& keyword, const VtStr& value, bool isValue,
                            const VtStr& directory)
{
    if (isKey(keyword, "COMMENT")) return true;
    if (isKey(keyword, "BODIES") || isKey(keyword, "MATERIALS")) {
        const bool bodiesKey = isKey(keyword, "BODIES");
        // EXTERNAL is the one value allowed. The flag relaxes later checks: geometries may then
        // name bodies this data does not hold, or are read without a material list. writeRecords
        // leaves out the matching records.
        if (!isValue || value != "EXTERNAL") {
            VtError(bodiesKey ? "Invalid value for BODIES section."
                              : "Invalid value for MATERIALS section.");
            return false;
        }
        (bodiesKey ? bodiesExternal : materialsExternal) = true;
        return true;
    }
    if (isKey(keyword, "COMBINE_VERTEX_NORMALS")) {
        bool combine = true;
        if (!isValue || !value.toBool(combine)) {
            VtError("Invalid value for COMBINE_VERTEX_NORMALS.");
            return false;
        }
        combineVertexNormals = combine;
        return true;
    }
    if (isKey(keyword, "UNITS")) {
        if (readUnits(value)) return true;
        VtError("Unable to read UNITS section.");
        return false;
    }
    if (isKey(keyword, "BODY")) {
        VaMDBody body;
        VtISStream block(value.c_str());
        body.read(block);
        if (VaMDErrorPending()) {
            VtError("Unable to read BODY section.");
            return false;
        }
        // The body is read into a local first, so one that fails to parse or breaks a rule of
        // addCheckedBody is not added.
        return addCheckedBody(body);
    }
    if (isKey(keyword, "SLIDER_GROUP")) {
        VaMDSliderGroup group;
        group.read(value.c_str(), VtDefaultStatus);
        if (VaMDErrorPending()) {
            VtError("Unable to read SLIDER_GROUP section.");
            return false;
        }
        addSliderGroup(group);
        return true;
    }
    if (isKey(keyword, "MATERIAL")) {
        VaMDMaterial material;
        VtISStream block(value.c_str());
        material.read(block, directory);
        if (VaMDErrorPending()) {
            VtError("Unable to read MATERIAL section.");
            return false;
        }
        // Geometry groups find their material by name, so a second one of the same name would be
        // ambiguous.
        if (findMaterial(material.name) != nullptr) {
            VtError(VtStr("Multiple materials have name \"") + material.name + "\".");
            return false;
        }
        addMaterial(material);
        return true;
    }
    // The include is just recorded here. The file it names is dealt with after parsing, in
    // resolveIncludesOnChain, and only if the caller asked for that.
    if (isKey(keyword, "INCLUDE")) {
        VaMDInclude include;
        VtISStream block(value.c_str());
        include.read(block);
        if (VaMDErrorPending()) {
            VtError(VtStr("Unable to read ") + keyword + " section.");
            return false;
        }
        addInclude(include);
        return true;
    }
    if (isKey(keyword, "VERTICES")) {
        return readScannedSection(vertexSets, [&](VaMDVertices& vertices) {
            // The vertex set is read against the slider groups stored so far, so a SLIDER_GROUP
            // entry further down comes too late for it.
            vertices.read(value.c_str(), sliderGroups, VtDefaultStatus);
            if (!VaMDErrorPending()) return;
            // The name tells how far the read got: if it is still null, the message cannot say
            // which section failed.
            if (vertices.name.isNull())
                VtError("Unable to read VERTICES section.");
            else
                VtError(VtStr("Unable to read \"") + vertices.name + "\" VERTICES section.");
        });
    }
    if (isKey(keyword, "GEOMETRY")) {
        return readScannedSection(geometries, [&](VaMDGeometry& geometry) {
            // With external materials this data has no complete list to check names against, so
            // null is passed instead of the list.
            geometry.read(value.c_str(), materialsExternal ? nullptr : &materials, VtDefaultStatus);
            if (!VaMDErrorPending()) return;
            if (geometry.bodyName.isNull())
                VtError("Unable to read GEOMETRY section.");
            else
                VtError(VtStr("Unable to read GEOMETRY section \"") + geometry.bodyName + "\".");
        });
    }
    VaMDUnrecognizedKey(keyword, ".");
    return false;
}

// Checks the references between sections and stops at the first failure. parse runs it before
// includes are resolved, so a geometry must name a body of the same file unless BODIES is
// EXTERNAL. Null records are skipped.
bool VaModelData::checkGeometries(VtStatus& status) const
{
    for (const VaMDGeometry* geometry : geometries) {
        if (geometry == nullptr) continue;
        if (!bodiesExternal && findBody(geometry->bodyName) == nullptr) {
            status.error(VtStr("A GEOMETRY section specifies an undefined body name (") +
                         geometry->bodyName + ").");
            return false;
        }
        if (!geometry->checkVertices(vertexSets, status)) return false;
    }
    for (const VaMDVertices* vertices : vertexSets)
        if (vertices != nullptr && !VaMDCheckEffectVertices(*vertices, status)) return false;
    return true;
}

bool VaModelData::readUnits(const VtStr& text)
{
    VtISStream in(text.c_str());
    // Each entry of the section sets its own pair of members. A section with LENGTH alone leaves
    // the angle unit and scale as they were.
    return VaMDReadEntries(in, [&](const VtStr& key, const VtStr& value, bool) {
        if (isKey(key, "LENGTH"))
            return readUnit(value, "LENGTH", "INCHES", "METERS", lengthScale, lengthUnit);
        if (isKey(key, "ANGLE"))
            return readUnit(value, "ANGLE", "DEGREES", "RADIANS", angleScale, angleUnit);
        VaMDUnrecognizedKey(key, ".");
        return false;
    });
}

// A parent must already be stored, so BODY entries go from parent to child. A body naming itself
// as parent is refused too, as it is not stored yet when the lookup runs, and parent links made
// here cannot form a loop.
bool VaModelData::addCheckedBody(const VaMDBody& body)
{
    if (body.parentName.isNull()) {
        VtError(VtStr("No parent specified for body ") + body.name + ".");
        return false;
    }
    if (body.parentName.compareNoCase("GLOBAL") != 0 && findBody(body.parentName) == nullptr) {
        VtError(VtStr("Body \"") + body.name + "\" specifies an undefined parent body \"" +
                body.parentName + "\".");
        return false;
    }
    if (findBody(body.name) != nullptr) {
        VtError(VtStr("Multiple bodies have name \"") + body.name + "\".");
        return false;
    }
    // A body without an id skips this test, so several of them may stand together.
    if (body.hasId && findBodyById(body.id) != nullptr) {
        VtErrorf("Multiple bodies have id %d.", body.id);
        return false;
    }
    addBody(body);
    return true;
}

void VaModelData::read(std::istream& in, const VtStr& directory, bool resolve, const VtStr& path)
{
    VtIncludeChain chain("Model-data", kVaMaxModelDataIncludeDepth);
    // The scope stays open until the read returns, so path is on the chain while its includes are
    // being resolved.
    VtIncludeScope scope(chain, path);
    readOnChain(in, directory, resolve, path, chain);
}

// For a stream without a known path: no file is entered on the chain, and the null path keeps the
// cache out of both lookup and storing.
void VaModelData::read(std::istream& in, const VtStr& directory, bool resolve)
{
    VtIncludeChain chain("Model-data", kVaMaxModelDataIncludeDepth);
    readOnChain(in, directory, resolve, VtStr(), chain);
}

void VaModelData::readOnChain(std::istream& in, const VtStr& directory, bool resolve,
                              const VtStr& path, VtIncludeChain& chain)
{
    VaModelDataCache* cache = path.isNull() ? nullptr : VaInstalledModelDataCache();
    // A hit replaces the whole object and leaves the stream unread from here on. Without an
    // installed cache or a path the data is parsed.
    if (const VaModelData* cached = cache != nullptr ? cache->lookup(path) : nullptr) {
        *this = *cached;
    } else {
        parse(in, directory);
        // Data that failed to parse is neither cached nor given its includes.
        if (VaMDErrorPending()) return;
        if (!path.isNull()) VaCacheModelData(path, *this);
    }
    // Entries keep their INCLUDE records: a cached file resolves its includes again, each
    // included file passing through the cache in turn.
    if (resolve) resolveIncludesOnChain(VtDefaultStatus, chain);
}

void VaModelData::readWithHeader(std::istream& in, const VtStr& directory, bool resolve,
                                 const VtStr& path)
{
    // The header reader's own message says what was wrong; the one added here names the expected
    // kind of file.
    if (!VaReadModelDataHeader(in, nullptr, VtDefaultStatus)) {
        VtErrorf("File is not a valid %s.", kGraphicModelFileId);
        return;
    }
    read(in, directory, resolve, path);
}

void VaModelData::readWithHeader(std::istream& in, const VtStr& directory, bool resolve)
{
    readWithHeader(in, directory, resolve, VtStr());
}

void VaModelData::readFile(const VtStr& path, bool resolve)
{
    VtIncludeChain chain("Model-data", kVaMaxModelDataIncludeDepth);
    VtIncludeScope scope(chain, path);
    readFileOnChain(path, resolve, chain);
}

void VaModelData::readFileOnChain(const VtStr& path, bool resolve, VtIncludeChain& chain)
{
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (VaMDErrorPending()) {
        in.close();
        return;
    }
    // open may fail without reporting anything, so the stream itself is tested as well and gets a
    // message here.
    if (!in.good()) {
        VtError(VtStr("Unable to open '") + path + "'.");
        in.close();
        return;
    }
    VtStr directory = VtFileDirName(path);
    // A bare file name has no directory part. "." makes the current directory the base that is
    // handed on to the entries.
    if (directory.isNull() || directory.length() == 0) directory = ".";
    // The header is read even if the content then comes from the cache, so the file must still
    // open and carry a valid header.
    if (!VaReadModelDataHeader(in, nullptr, VtDefaultStatus))
        VtErrorf("File is not a valid %s.", kGraphicModelFileId);
    else
        readOnChain(in, directory, resolve, path, chain);
    // Added last on failure, so the path follows the detailed messages from the header, the
    // entries or the includes.
    if (VaMDErrorPending()) VtError(VtStr("Unable to read '") + path + "'.");
    in.close();
}

// For data that was read without resolving. The chain starts empty, with the same depth limit as a
// file read.
void VaModelData::resolveIncludes(VtStatus& status)
{
    VtIncludeChain chain("Model-data", kVaMaxModelDataIncludeDepth);
    resolveIncludesOnChain(status, chain);
}

void VaModelData::write(std::ostream& out) const
{
    VtWriteDataFileHeader(out, kGraphicModelFileId, static_cast<float>(kModelDataVersion));
    if (!out) {
        VtError("Unable to write file.");
        return;
    }
    writeRecords(out, VtDefaultStatus);
}

// The order follows the needs of the reader: bodies and materials before geometries, slider groups
// before vertex sets, and includes last, because parse refuses other sections after an INCLUDE.
void VaModelData::writeRecords(std::ostream& out, VtStatus& status) const
{
    if (bodiesExternal) out << "BODIES: EXTERNAL\n";
    if (materialsExternal) out << "MATERIALS: EXTERNAL\n";
    // Written only when false; a file without this entry leaves the member at the value it had
    // before reading.
    if (!combineVertexNormals) out << "COMBINE_VERTEX_NORMALS: false\n";
    out << "UNITS {\n";
    out << "  LENGTH: " << static_cast<double>(lengthScale) << ' ' << lengthUnit << '\n';
    out << "  ANGLE: " << static_cast<double>(angleScale) << ' ' << angleUnit << '\n';
    out << "}\n";
    if (!out) {
        status.error("Unable to write file.");
        return;
    }
    if (!bodiesExternal && !writeEach(out, bodies, "Unable to write BODY section.", status))
        return;
    if (!materialsExternal &&
        !writeEach(out, materials, "Unable to write MATERIAL section.", status))
        return;
    if (!writeEach(out, sliderGroups, "Unable to write SLIDER_GROUP section.", status)) return;
    for (const VaMDVertices* vertices : vertexSets) {
        if (vertices == nullptr) continue;
        // The groups go along because a blend effect holds its slider as a position and the group
        // is needed to name it.
        vertices->write(out, sliderGroups);
        if (VaMDErrorOn(status)) {
            status.error("Unable to write VERTICES section.");
            return;
        }
    }
    for (const VaMDGeometry* geometry : geometries) {
        // When the bodies are external, a geometry without elements is left out; otherwise it is
        // written even if empty.
        if (geometry == nullptr || (bodiesExternal && !geometry->hasElements())) continue;
        geometry->write(out, !bodiesExternal);
        if (VaMDErrorOn(status)) {
            status.error("Unable to write GEOMETRY section.");
            return;
        }
    }
    for (const VaMDInclude* include : includes)
        if (include != nullptr) include->write(out, "");
}

void VaModelData::writeFile(const VtStr& path) const
{
    VtCompOFStream out;
    out.open(path, VtDefaultStatus);
    if (out.fail() || VaMDErrorPending()) {
        VtError(VtStr("Unable to open '") + path + "'.");
        out.close();
        return;
    }
    write(out);
    // Taken before closing so that an error from writing counts whatever close does. close can
    // fail too, when buffered output is flushed, so the stream and the status are tested again
    // afterwards.
    const bool writeFailed = VaMDErrorPending();
    out.close();
    if (writeFailed || VaMDErrorPending() || out.fail()) {
        VtError(VtStr("Unable to write '") + path + "'.");
        return;
    }
    // The cache is updated only once the file is written and closed without error, so that a later
    // read of this path matches what is on disk and not an earlier entry.
    VaCacheModelData(path, *this);
}
