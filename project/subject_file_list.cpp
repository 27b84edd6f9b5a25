/*
 * Reads and writes a subject's file list: a header, then one entry per line. Reading checks the
 * path, opens the file, clears the old paths, verifies the header and hands the rest to
 * parseEntries, which sorts each entry into a path, the match identifier or the user values. Paths
 * are expanded on the way in and abbreviated to the data directory variable on the way out. Each
 * path carries a modification time, which also takes part in comparisons.
 */
#include "project/subject_file_list.h"

#include "system/environment.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/data_header.h"
#include "toolkit/replacing_file.h"
#include "toolkit/tag_reader.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kVersion = 1.0f;

// Looks at the newest message alone: it must be an error and differ from the one noted earlier, so
// errors already on status before a parse do not make that parse fail.
bool errorPushedSince(const VtStatus& status, const VtStatus::Message* before)
{
    return status.first() != nullptr && status.first() != before && status.first()->isError();
}

VtStr abbreviateDataPath(const VtStr& path)
{
    VtStr abbreviated = path;
    if (!abbreviated.isNull()) abbreviated.abbreviateWithSystemVariable(VtDataDirVariableName());
    return abbreviated;
}

VtStr expandPath(const VtStr& path)
{
    VtStr expanded = path;
    expanded.expandSystemPathVariables();
    return expanded;
}

// The value of line after key, without leading white space.
VtStr valueAfter(const VtStr& line, const char* key)
{
    // For the line "LIMITS: /a/b" and the key "LIMITS:", 7 characters are cut, leaving " /a/b",
    // and trimming gives "/a/b".
    VtStr value = VtStrFrom(line, static_cast<int>(std::strlen(key)));
    value.trimLeading();
    return value;
}

// Sets a path entry once; its time is recorded when the file (or, with tryCompressed, a
// compressed form of it) exists.
bool setPathEntry(VtFileTimestamp& entry, const VtStr& line, const char* key, const char* name,
                  bool tryCompressed, VtStatus& status)
{
    // A path that is already set marks a duplicate, so the entries must be null before a parse
    // starts; readStream sees to that, while a direct caller of parseEntries has to do it itself.
    if (!entry.path.isNull()) {
        status.error(VtStr("There can only be one ") + name + ".");
        return false;
    }
    entry.path = expandPath(valueAfter(line, key));
    // A missing file is no error here: the entry keeps its path with time 0, and updateTimestamps
    // can be called later to refresh it.
    entry.modificationTime = 0;
    if (VtFileExists(entry.path, tryCompressed)) entry.update(tryCompressed);
    return true;
}

void writePath(std::ostream& out, const char* key, const VtFileTimestamp& entry)
{
    if (!entry.path.isNull()) out << key << ' ' << abbreviateDataPath(entry.path).c_str() << '\n';
}

bool samePath(const VtFileTimestamp& a, const VtFileTimestamp& b)
{
    // The same path with another recorded time counts as different, so two lists naming the same
    // files can still compare unequal.
    return a.path == b.path && a.modificationTime == b.modificationTime;
}

}  // namespace

bool readProblemSpecificationHeader(std::istream& in, float* version, VtStatus& status)
{
    char line[80];
    // A line longer than 79 characters sets the stream's fail bit, so it ends up here as a read
    // error and not as a wrong file type.
    if (!in.getline(line, sizeof line)) {
        status.error("Unable to read from file.");
    } else if (std::strncmp(line, kSubjectFileListIdentifier,
                            std::strlen(kSubjectFileListIdentifier)) != 0) {
        status.error("Invalid datafile type.");
    }
    // Any message counts, even a warning from before the call, so status should be empty on entry;
    // otherwise the version line is not even looked at.
    if (status.hasMessages()) return false;

    in >> std::ws;
    // The version is written like "v1.00": this takes the 'v', and the number is then read from
    // what follows it.
    const int v = in.get();
    double number = 0.0;
    if (v == std::char_traits<char>::eof()) {
        status.error("Unable to read version identifier.");
    } else if (v != 'v') {
        status.error("Version identifier not found.");
    } else if (!(in >> number)) {
        status.error("Unable to read datafile version number.");
    } else {
        in.ignore(80, '\n');
        // Only exactly 1 passes: 1.5 is above kVersion, and 0.9 has the floor 0.
        if (number > kVersion || std::floor(number) != kVersion)
            status.errorf("Unsupported datafile version %.2f.  Application supports version %.2f.",
                          number, static_cast<double>(kVersion));
        else if (version != nullptr)
            *version = static_cast<float>(number);
    }
    return !status.hasMessages();
}

bool VhProblemSpecification::readStream(std::istream& in, VtStatus& status)
{
    // Without this reset, setPathEntry would take the paths of an earlier read for duplicates.
    for (VtFileTimestamp* entry : {&model, &probDef, &unscaledBodyDef, &scaleDef, &limits,
                                   &searchParameters})
        *entry = VtFileTimestamp();
    if (!readProblemSpecificationHeader(in, nullptr, status)) {
        status.error("File is not a valid subject file list.");
        return false;
    }
    return parseEntries(in, status);
}

bool VhProblemSpecification::parseEntries(std::istream& in, VtStatus& status)
{
    // Noted before the first entry so that the result reflects only errors pushed during this
    // parse.
    const VtStatus::Message* before = status.first();
    bool matchRead = false;
    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValue = true;
        if (!VtReadTag(in, tag, value, &isValue, status)) break;
        if (tag.isNull()) {
            // A null tag marks the end of the input. Only here can the pair be checked, since
            // Match may stand before or after PROBDEF; a parse that stopped at a bad line skips
            // the check.
            if (!probDef.path.isNull() && !matchRead)
                status.error("There MUST ba a Match: identifier if there is a problem definition.");
            else if (probDef.path.isNull() && matchRead)
                status.error("There MUST be a problem definition in order for there to be a Match: "
                             "identifier.");
            break;
        }
        if (!isValue) {
            status.error("Multi-line user values are not supported.");
            break;
        }
        // Tag and value are joined again so that each key can be compared with its colon. That
        // makes the match exact at the end of the key: "MODELS: x" does not start with "MODEL:"
        // and becomes a user value.
        const VtStr line = tag + ": " + value;
        bool ok = true;
        if (line.startsWith("MODEL:") == 0) {
            ok = setPathEntry(model, line, "MODEL:", "MODEL", true, status);
        } else if (line.startsWith("PROBDEF:") == 0) {
            ok = setPathEntry(probDef, line, "PROBDEF:", "PROBDEF", false, status);
        } else if (line.startsWith("UNSCALEDBODYDEF:") == 0 || line.startsWith("UNSCALEDMODELS:") == 0) {
            // Both spellings fill the same field, so a file holding the two of them fails as a
            // duplicate. writeEntries puts out the newer key only.
            const char* key = line.startsWith("UNSCALEDBODYDEF:") == 0 ? "UNSCALEDBODYDEF:" : "UNSCALEDMODELS:";
            ok = setPathEntry(unscaledBodyDef, line, key, "UNSCALEDBODYDEF", false, status);
        } else if (line.startsWith("SCALEDEF:") == 0) {
            ok = setPathEntry(scaleDef, line, "SCALEDEF:", "SCALEDEF", false, status);
        } else if (line.startsWith("LIMITS:") == 0) {
            ok = setPathEntry(limits, line, "LIMITS:", "LIMITS", false, status);
        } else if (line.startsWith("Match:") == 0) {
            const VtStr identifier = valueAfter(line, "Match:");
            if (matchRead) {
                status.error("Match: identifier found twice.");
                ok = false;
            } else if (identifier.startsWith("BodyID") == 0) {
                // Only the beginning of the identifier is compared, so text after "BodyID" or
                // "BodyName" is accepted. A value that fits neither leaves the earlier identifier
                // in place.
                m_matchIdentifier = kMatchBodyId;
            } else if (identifier.startsWith("BodyName") == 0) {
                m_matchIdentifier = kMatchBodyName;
            } else {
                status.error("Invalid identifier after Match: encountered.");
                ok = false;
            }
            matchRead = true;
        } else if (line.startsWith("SEARCHPARAMETERS:") == 0) {
            ok = setPathEntry(searchParameters, line, "SEARCHPARAMETERS:", "SEARCHPARAMETERS", false,
                              status);
        } else {
            // Unlike the paths, a repeated user key is no error: the later value replaces the
            // earlier one. Keys kept from before the read remain unless the file names them again.
            userValues[tag.c_str()] = value;
        }
        if (!ok) break;
    }
    return !errorPushedSince(status, before);
}

void VhProblemSpecification::writeWithHeader(std::ostream& out) const
{
    VtWriteDataFileHeader(out, kSubjectFileListIdentifier, kVersion);
    writeEntries(out);
}

void VhProblemSpecification::writeEntries(std::ostream& out) const
{
    out << "MODEL: " << abbreviateDataPath(model.path).c_str() << '\n';
    writePath(out, "PROBDEF:", probDef);
    writePath(out, "UNSCALEDBODYDEF:", unscaledBodyDef);
    writePath(out, "SCALEDEF:", scaleDef);
    writePath(out, "LIMITS:", limits);
    writePath(out, "SEARCHPARAMETERS:", searchParameters);
    // Tied to the problem definition because parseEntries rejects a Match without PROBDEF, and a
    // PROBDEF without Match.
    if (!probDef.path.isNull()) {
        out << "Match: ";
        if (m_matchIdentifier == kMatchBodyId) out << "BodyID";
        if (m_matchIdentifier == kMatchBodyName) out << "BodyName";
        out << '\n';
    }
    for (const auto& [key, value] : userValues)
        if (value.length() > 0) out << key << ": " << value.c_str() << '\n';
    out.flush();
}

void VhProblemSpecification::updateTimestamps()
{
    // The model is the one entry whose compressed form also counts, as in setPathEntry when the
    // list is read.
    if (!model.path.isNull()) model.update(true);
    for (VtFileTimestamp* entry : {&probDef, &unscaledBodyDef, &scaleDef, &limits, &searchParameters})
        if (!entry->path.isNull()) entry->update();
}

bool VhProblemSpecification::isEmpty() const
{
    // User values and the match identifier are not looked at, so a list holding only user values
    // still counts as empty.
    return model.path.isNull() && probDef.path.isNull() && unscaledBodyDef.path.isNull() &&
           scaleDef.path.isNull() && limits.path.isNull() && searchParameters.path.isNull();
}

bool VhProblemSpecification::operator==(const VhProblemSpecification& o) const
{
    return samePath(model, o.model) && samePath(probDef, o.probDef) &&
           samePath(unscaledBodyDef, o.unscaledBodyDef) && samePath(scaleDef, o.scaleDef) &&
           samePath(limits, o.limits) && samePath(searchParameters, o.searchParameters) &&
           m_matchIdentifier == o.m_matchIdentifier && userValues == o.userValues;
}

bool readProblemSpecification(VhProblemSpecification& fileList, const VtStr& path,
                              VtStatus& status)
{
    if (!VtFileCheckReadable(path, status)) return false;
    VtCompIFStream in;
    // Takes the messages from opening the file, so that the caller's status receives just the one
    // error below.
    VtStatus opening;
    in.open(path, opening);
    if (in.fail()) {
        status.errorf("Unable to open '%s'.", path.c_str());
        return false;
    }
    return fileList.readStream(in, status);
}

bool writeProblemSpecification(const VhProblemSpecification& fileList, const VtStr& path,
                               VtStatus& status)
{
    if (!VtFileCheckWritable(path, status)) return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        status.errorf("Unable to open '%s'.", path.c_str());
        return false;
    }
    fileList.writeWithHeader(out);
    // The outcome of the whole write is judged here, since writeWithHeader returns nothing.
    if (!out.commit()) {
        status.error("Couldn't write file \"" + path + "\".");
        return false;
    }
    return true;
}
