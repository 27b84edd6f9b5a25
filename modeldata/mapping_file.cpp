/*
 * Reads and writes mappings as text: an id line, a version, the variable and body-map counts, the
 * body-map records, then tagged sections. The mapping's read parses one stream and hands a
 * section's text to the reader for that section, while readMappingFile adds opening the file and
 * following its includes. One include chain is passed down that recursion, so loops and depth are
 * judged from the outermost file. Failures go to the default status, and some callers test that
 * status instead of a return value, so a failing step must leave an error there.
 */
#include "modeldata/mapping_file.h"

#include "modeldata/transform_list.h"
#include "system/env_expansion.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/replacing_file.h"
#include "toolkit/status.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kHeaderId[] = "Vyr Graphic Mapping File";
// Must equal the length of kHeaderId without its null; one more would compare the null too and
// refuse lines with text behind the id.
constexpr int kHeaderIdLength = 24;
constexpr double kVersion = 1.0;
// Bounds the term loop, whose length comes from the record itself; the lowest value a record may
// hold for a transform is therefore -2000.
constexpr int kMaxCombinationTerms = 1999;

bool errorPending()
{
    // Looks at a single message, the one first() returns, so a warning in that place counts as no
    // error.
    return VtDefaultStatus.first() && VtDefaultStatus.first()->isError();
}

// The first line of a header begins with the id; anything behind it is ignored.
bool headerIdMatches(const char* line)
{
    if (std::strncmp(line, kHeaderId, kHeaderIdLength) == 0) return true;
    VtError("Invalid datafile header id.");
    return false;
}

// A version read (read false: none could be) is taken when its whole part is 1.
bool acceptVersion(bool read, double version)
{
    if (!read) {
        VtError("Unable to read datafile version number.");
        return false;
    }
    if (std::floor(version) != kVersion) {
        VtErrorf("Unsupported datafile version %.2f.  Application uses version %.2f.", version,
                 kVersion);
        return false;
    }
    return true;
}

// Constants and coefficients as the default stream format writes them (%g, six digits),
// whatever notation the caller left on the stream.
void writeNumber(std::ostream& out, float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    out << text;
}

// Declared ahead because the two functions call each other: reading a file resolves its includes,
// and resolving an include reads a file.
bool readMappingFile(VaGraphicMapping& mapping, const VtStr& path, bool resolveIncludes,
                     VtIncludeChain& chain);

// Reads each include (its own includes merged first) and merges its body maps.
bool resolveIncludesWithin(VaGraphicMapping& mapping, VtIncludeChain& chain)
{
    const VtList<VaMappingInclude*>& includes = mapping.includes();
    if (includes.count == 0) return true;
    std::vector<const VaMappingInclude*> entries;
    for (const VtDLListNode* node = includes.head; node != nullptr; node = node->next) {
        // The list stores pointers, so node->data is the address of a pointer and needs two steps
        // to reach the include.
        if (!node->deleted) entries.push_back(*static_cast<VaMappingInclude* const*>(node->data));
    }
    // All included files are read before the first merge, so a file that cannot be read leaves the
    // mapping's body maps untouched.
    std::vector<std::unique_ptr<VaGraphicMapping>> subMappings;
    for (const VaMappingInclude* entry : entries) {
        auto sub = std::make_unique<VaGraphicMapping>();
        if (!readMappingFile(*sub, entry->fileName, true, chain)) {
            VtError("Unable to include sub-mapping.");
            return false;
        }
        subMappings.push_back(std::move(sub));
    }
    // Merged in the order of the file, since a negative variable offset places an include behind
    // the variables the mapping has at that moment.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!mapping.merge(*subMappings[i], entries[i]->bodyIdOffset, entries[i]->sysVarIdOffset)) {
            VtError("Unable to include sub-mapping.");
            return false;
        }
    }
    // entries points at the mapping's own includes, so they may be dropped only now that the last
    // merge has used their offsets.
    mapping.clearIncludes();
    mapping.updateNumSystemVariables();
    return true;
}

bool readMappingFile(VaGraphicMapping& mapping, const VtStr& path, bool resolveIncludes,
                     VtIncludeChain& chain)
{
    // The scope lasts until this function returns, so the file still counts as open while its
    // includes are resolved below, and an include leading back to it is refused.
    VtIncludeScope scope(chain, path);
    if (!scope.entered()) return false;

    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    // An error reported by open stands as the message; the text below is for a stream that failed
    // without one. An error already pending before the call ends the read here as well.
    if (errorPending()) return false;
    if (in.fail()) {
        VtErrorf("Unable to open file '%s'.", path.c_str());
        return false;
    }
    // read is told not to resolve includes, because it would start a chain of its own and lose
    // sight of the files open above this one. They are resolved here with the shared chain
    // instead.
    if (mapping.read(in, false) && resolveIncludes) resolveIncludesWithin(mapping, chain);
    // Covers both calls above: whichever of them failed has left its error on the status.
    if (errorPending()) {
        VtErrorf("Unable to read file '%s'.", path.c_str());
        return false;
    }
    return true;
}

} // namespace

// --- Header ---

bool VaCheckMappingHeader(std::istream& in)
{
    char line[81];
    // getline fails when the line does not fit the buffer, so a first line of more than 80
    // characters is refused here.
    if (!in.getline(line, sizeof line)) {
        VtError("Error reading file.");
        return false;
    }
    if (!headerIdMatches(line)) return false;
    // Drops the one character in front of the number, the v of a version line such as v1.0;
    // extraction into a double would fail on it.
    in.get();
    double version = 0.0;
    const bool read = static_cast<bool>(in >> version);
    return acceptVersion(read, version);
}

bool VaCheckMappingHeader(std::FILE* file)
{
    char line[31];
    if (std::fgets(line, sizeof line, file) == nullptr || std::ferror(file)) {
        VtError("Unable to read file.");
        return false;
    }
    if (!headerIdMatches(line)) return false;
    std::fgetc(file);
    float version = 0.0f;
    const bool read = std::fscanf(file, "%f", &version) == 1;
    return acceptVersion(read, version);
}

// Looks at the id and version and no further, so a file that passes can still fail in read.
bool VaCheckMappingFile(const VtStr& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        VtErrorf("Unable to open file '%s'.", path.c_str());
        return false;
    }
    const bool valid = VaCheckMappingHeader(file);
    std::fclose(file);
    if (!valid) {
        VtError("Unable to validate datafile header.");
        VtError("Invalid datafile.");
    }
    return valid;
}

// --- Body-map records ---

bool VaUnlockedBodyMap::read(std::istream& in)
{
    clear();
    int bodyId = 0;
    if (!(in >> bodyId)) {
        VtError("Error reading body id\n");
        return false;
    }
    if (bodyId < 0 || bodyId > kMaxBodyId) {
        VtErrorf("Invalid body id %d.", bodyId);
        return false;
    }
    // Set before the transforms are read, so a map that fails later keeps its body id but has had
    // no transform appended.
    setBodyId(bodyId);

    // The record first lists the six DOF numbers in the order the map is to hold them. The values
    // that follow come in DOF order 1 to 6 whatever this list says.
    int dofOrder[6];
    // Indexed by DOF number, so slot 0 stays unused. The range check has to come before the
    // lookup.
    bool dofGiven[7] = {};
    for (int& dof : dofOrder) {
        if (!(in >> dof)) {
            VtErrorf("Cannot read transformation type for body id %d.", bodyId);
            return false;
        }
        if (dof < 1 || dof > 6) {
            VtErrorf("Invalid transformation type (%d) for body id %d.", dof, bodyId);
            return false;
        }
        // A repeat would put one transform into the map twice and leave another out.
        if (dofGiven[dof]) {
            VtErrorf("Transformation type %d is specified more than once for body id %d.", dof,
                     bodyId);
            return false;
        }
        dofGiven[dof] = true;
    }

    // Owns the transforms until the whole record is read, so an early return frees those already
    // made.
    std::unique_ptr<VaUnlockedTransform> byDof[6];
    for (int dof = 1; dof <= 6; ++dof) {
        int value = 0;
        if (!(in >> value)) {
            VtErrorf("Unable to read system variable id for transform #%d, body %d.", dof, bodyId);
            return false;
        }
        // A value of 0 or more is the variable id of a simple transform. A negative one announces
        // a linear combination, and its size gives the number of terms.
        if (value >= 0) {
            byDof[dof - 1].reset(VaMakeTransform(dof, value));
            continue;
        }
        // In 64 bits: -value - 1 overflows nothing even for the most negative int.
        const int64_t terms = -static_cast<int64_t>(value) - 1;
        // For example, -3 gives 2 terms and -1 gives 0, a combination made of its constant alone.
        if (terms > kMaxCombinationTerms) {
            VtErrorf("Invalid number of terms (%lld) for transform #%d, body %d.",
                     static_cast<long long>(terms), dof, bodyId);
            return false;
        }
        double constant = 0.0;
        if (!(in >> constant)) {
            VtErrorf("Unable to read constant for linear combination for transform #%d, body %d.",
                     dof, bodyId);
            return false;
        }
        VtDArray<int> ids;
        VtDArray<float> coefficients;
        for (int64_t t = 0; t < terms; ++t) {
            int id = 0;
            double coefficient = 0.0;
            if (!(in >> id >> coefficient)) {
                VtErrorf("Cannot read sysvar/coefficent pair for transform #%d, body id %d.", dof,
                         bodyId);
                return false;
            }
            // Stricter than for a simple transform, where id 0 is accepted.
            if (id < 1) {
                VtErrorf("Invalid system variable id in linear combination for transform #%d, "
                         "body id %d.",
                         dof, bodyId);
                return false;
            }
            ids.append(id);
            coefficients.append(static_cast<float>(coefficient));
        }
        byDof[dof - 1].reset(VaMakeCombTransform(dof, ids, coefficients, static_cast<float>(constant)));
    }
    // Ownership passes to the map in the listed order. With the order 4 5 6 1 2 3 and the values
    // 10 20 30 40 50 60, the map starts with DOF 4 on variable 40 and ends with DOF 3 on variable
    // 30.
    for (int dof : dofOrder) append(byDof[dof - 1].release());
    completeSixDof();
    return true;
}

VaUnlockedBodyMap* VaReadBodyMap(std::istream& in)
{
    // The id -1 is a placeholder until read sets the real one. The pointer deletes the map if read
    // fails; on success the caller becomes the owner.
    auto map = std::make_unique<VaUnlockedBodyMap>(-1);
    if (!map->read(in)) return nullptr;
    return map.release();
}

// --- Sections ---

bool VaGraphicMapping::readMaterialTextureIndexMaps(std::istream& in)
{
    for (;;) {
        int materialId = 0;
        int sysVarId = 0;
        in >> materialId >> sysVarId;
        // A pair counts only when white space follows it.
        if (in.eof()) return true;
        // A failed extraction short of the end of the text leaves a 0 in one of the two numbers,
        // so the checks for values below 1 also stop the loop on text that is not a number.
        if (materialId < 1) {
            VtErrorf("Invalid material id '%d' specified.", materialId);
            return false;
        }
        if (sysVarId < 1) {
            VtErrorf("Invalid sysvar id '%d' specified.", sysVarId);
            return false;
        }
        addMaterialTextureIndexMap({materialId, sysVarId});
    }
}

namespace {

// The pairs of a SLIDERS text: slider name and system-variable id.
bool readSliders(const VtStr& text, std::vector<VaSliderVariable>& sliders)
{
    std::istringstream in(text.c_str());
    for (;;) {
        std::string name;
        if (!(in >> name)) {
            // Running out of text before a name is the normal end; running out between a name and
            // its id is an error.
            if (in.eof()) break;
            VtError("Unable to read slider name from SLIDERS section.");
            return false;
        }
        int id = 0;
        if (!(in >> id)) {
            VtError("Unable to read sysvar id from SLIDERS section.");
            return false;
        }
        if (id < 1) {
            VtErrorf("Invalid sysvar id '%d' specified.", id);
            return false;
        }
        sliders.push_back({VtStr(name.c_str()), id});
    }
    // The names are sorted in a copy, which brings equal ones next to each other for adjacent_find
    // while sliders keeps the order of the file. Names differing in case count as different.
    std::vector<std::string> names;
    for (const VaSliderVariable& slider : sliders) names.emplace_back(slider.sliderName.c_str());
    std::sort(names.begin(), names.end());
    const auto repeat = std::adjacent_find(names.begin(), names.end());
    if (repeat != names.end()) {
        VtError(VtStr(("Slider " + *repeat + " appears multiple times with different mappings.").c_str()));
        return false;
    }
    return true;
}

} // namespace

bool VaGraphicMapping::readBlendEffectMap(std::istream& in)
{
    // Kept from tag to tag, so SLIDER_GROUP must come before SLIDERS. A section with several
    // SLIDERS blocks adds one map for each, under the group named last.
    VtStr sliderGroup;
    for (;;) {
        VtStr tag;
        VtStr value;
        bool isValue = false;
        if (!VtReadTag(in, tag, value, &isValue, VtDefaultStatus)) return false;
        // A null tag means no further tag was found; the status then decides whether the section
        // was good.
        if (tag.isNull()) return !errorPending();
        if (tag.compareNoCase("SLIDER_GROUP") == 0) {
            if (!isValue) {
                VtError("Invalid value for SLIDER_GROUP in BLEND_EFFECT_MAP section.");
                return false;
            }
            // Reading goes on after these messages; the pending error is picked up by the status
            // test once the text ends.
            if (std::strpbrk(value.c_str(), " \t") != nullptr) {
                VtError("Slider group names cannot contain spaces.");
                VtError("Invalid value for SLIDER_GROUP in BLEND_EFFECT_MAP section.");
            }
            sliderGroup = value;
        } else if (tag.compareNoCase("SLIDERS") == 0) {
            std::vector<VaSliderVariable> sliders;
            if (!readSliders(value, sliders)) return false;
            if (sliderGroup.isNull()) {
                VtError("No SLIDER_GROUP specified in BLEND_EFFECT_MAP section.");
                return false;
            }
            addBlendEffectMap({sliderGroup, sliders});
        } else {
            VtError(VtStr(("Unrecognized key word \"" + std::string(tag.c_str()) +
                           "\" in BLEND_EFFECT_MAP section.").c_str()));
            return false;
        }
    }
}

bool VaGraphicMapping::readInclude(std::istream& in)
{
    VtStr fileName;
    int32_t bodyIdOffset = 0;
    // The defaults hold when a section leaves the offsets out. -1 asks merge to place the included
    // variables behind those already in use.
    int32_t sysVarIdOffset = -1;
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, VtDefaultStatus)) return false;
        if (tag.isNull()) break;
        if (tag.compareNoCase("FILE_NAME") == 0) {
            // Variables in the path are expanded on reading; write does the reverse for the data
            // directory.
            fileName = VtStrExpandSystemPathVariables(value);
        } else if (tag.compareNoCase("BODY_ID_OFFSET") == 0 ||
                   tag.compareNoCase("SYSTEM_VARIABLE_ID_OFFSET") == 0) {
            // One branch serves both offsets, and the tag picks which of them the parsed number
            // goes to.
            int32_t& target = tag.compareNoCase("BODY_ID_OFFSET") == 0 ? bodyIdOffset : sysVarIdOffset;
            VtStr text = value;
            if (!VtParseIntDefault(text, target)) {
                VtError(VtStr(("Invalid value for " + std::string(tag.c_str()) + ".").c_str()));
                return false;
            }
        } else {
            VtError(VtStr(("Unrecognized key word \"" + std::string(tag.c_str()) + "\".").c_str()));
            return false;
        }
    }
    // Tested after the loop because the tags may come in any order.
    if (fileName.isNull()) {
        VtError("No FILE_NAME specified.");
        return false;
    }
    addInclude(fileName, bodyIdOffset, sysVarIdOffset);
    return true;
}

// --- Reading ---

bool VaGraphicMapping::read(std::istream& in, bool resolveIncludes)
{
    if (in.fail()) {
        VtError("Unable to open file.");
        return false;
    }
    // Checked before clear, so a stream with a bad header leaves the mapping as it was.
    if (!VaCheckMappingHeader(in)) {
        VtError("Unable to validate datafile header.");
        VtError("Invalid datafile.");
        VtError("Unable to read file.");
        return false;
    }
    clear();
    int stated = 0;
    // Kept apart from the member, which is recomputed at the end and then compared with this
    // number.
    if (!(in >> stated)) {
        VtError("Error reading number of variables\n");
        return false;
    }
    m_numSystemVariables = stated;
    int bodyMapCount = 0;
    if (!(in >> bodyMapCount)) {
        VtError("Error reading number of bodies\n");
        return false;
    }

    // Serves the error message alone, and is still 0 when the very first record fails.
    int lastBodyId = 0;
    for (int i = 0; i < bodyMapCount; ++i) {
        VaUnlockedBodyMap* map = VaReadBodyMap(in);
        // Records have no separators to resume at, so one bad record ends the read, and the maps
        // already inserted are thrown away.
        if (map == nullptr) {
            clear();
            VtErrorf("Unable to read Body Map.  Last successfully read body map was for body %d.",
                     lastBodyId);
            VtError("Unable to read file.");
            return false;
        }
        // Tested here to give a message about the file. The map has not been handed over yet, so
        // it must be deleted on this path, whereas insertBodyMap deletes a map it refuses.
        if (bodyMap(map->bodyId()) != nullptr) {
            VtErrorf("The mapping for body %d is specified multiple times.", map->bodyId());
            delete map;
            return false;
        }
        // Taken before the insertion, because a refused map no longer exists afterwards.
        lastBodyId = map->bodyId();
        if (!insertBodyMap(map)) return false;
    }

    // Set by the first INCLUDE; from then on the two table sections are refused, which is why
    // write puts includes last.
    bool includeMet = false;
    for (;;) {
        VtStr tag;
        VtStr value;
        // The end of the file and a tag that cannot be read both leave the loop; the status test
        // behind it tells them apart. An END tag is therefore optional.
        if (!VtReadTag(in, tag, value, VtDefaultStatus) || tag.isNull()) break;
        // A section reader gets a stream of its own over the section's text and so cannot run on
        // into the next section.
        std::istringstream section(value.c_str());
        if (tag == "MATERIAL_TEXTURE_INDEX_MAPS" || tag == "BLEND_EFFECT_MAP") {
            if (includeMet) {
                VtErrorf("%s must be specified before IMPORT.", tag.c_str());
                return false;
            }
            if (tag == "MATERIAL_TEXTURE_INDEX_MAPS") {
                if (!readMaterialTextureIndexMaps(section)) {
                    VtError("Unable to read material texture index maps.");
                    return false;
                }
            } else if (!readBlendEffectMap(section) || errorPending()) {
                VtError("Unable to blend effect map.");
                return false;
            }
        } else if (tag == "INCLUDE") {
            includeMet = true;
            if (!readInclude(section)) {
                VtError("Unable to read include.");
                return false;
            }
        } else if (tag == "END") {
            break;
        } else {
            VtError(VtStr(("Invalid tag '" + std::string(tag.c_str()) + "' in mapping file.").c_str()));
            break;
        }
    }
    if (errorPending()) {
        VtError("Unable to read file.");
        return false;
    }

    // The ids in use decide the count, and a differing number in the file gives just a warning.
    // This comes before includes are resolved, so their variables are not part of the comparison.
    updateNumSystemVariables();
    if (m_numSystemVariables != stated) {
        VtWarningf("Mapping file specifies %d variables, but actually uses %d variables.", stated,
                   m_numSystemVariables);
    }
    if (resolveIncludes) return this->resolveIncludes();
    return true;
}

bool VaGraphicMapping::readFile(const VtStr& path, bool resolveIncludes)
{
    // The chain starts here and receives this file first, so the depth limit counts the levels
    // below it.
    VtIncludeChain chain("Mapping", kVaMaxMappingIncludeDepth);
    return readMappingFile(*this, path, resolveIncludes, chain);
}

bool VaGraphicMapping::resolveIncludes()
{
    // No path is known for this mapping, so its own file is not on the new chain. A loop back to
    // it is found one round later, when an include already open is reached again.
    VtIncludeChain chain("Mapping", kVaMaxMappingIncludeDepth);
    return resolveIncludesWithin(*this, chain);
}

// --- Writing ---

bool VaGraphicMapping::writeBodyMap(std::ostream& out, const VaUnlockedBodyMap& map)
{
    // One transform per DOF: a map lacking some is written as completion leaves it.
    int perDof[7] = {};
    // Counted by DOF number, with slot 0 unused; this relies on dofNumber being 1 to 6.
    for (const VaUnlockedTransform* transform : map) ++perDof[transform->dofNumber()];
    VaUnlockedBodyMap completed(map.bodyId());
    const VaUnlockedBodyMap* written = &map;
    for (int dof = 1; dof <= 6; ++dof) {
        if (perDof[dof] > 1) {
            VtErrorf("The body map of body %d has more than one transform for DOF %d.",
                     map.bodyId(), dof);
            return false;
        }
        // Switches to the copy but lets the loop go on, so a repeated DOF further up is still
        // refused before anything is written.
        if (perDof[dof] == 0) written = &completed;
    }
    if (written == &completed) {
        // Completion works on a copy, since the caller's map is const and must stay as it is.
        completed = map;
        completed.ensureSixDof();
    }

    out << written->bodyId() << '\n';
    // This line keeps the map's own order of transforms, while the values below go out in DOF
    // order, the arrangement the record reader expects.
    for (int i = 0; i < written->count(); ++i) {
        if (i > 0) out << ' ';
        out << (*written)[i]->dofNumber();
    }
    out << '\n';
    for (int dof = 1; dof <= 6; ++dof) {
        const VaUnlockedTransform* transform = nullptr;
        for (const VaUnlockedTransform* t : *written) {
            if (t->dofNumber() == dof) transform = t;
        }
        // The pointer cannot be null here: either the map had one transform for each DOF, or the
        // copy was completed.
        if (transform->isSimple()) {
            out << transform->sysVarId() << '\n';
            continue;
        }
        const VaSysVarComb& comb = *transform->sysVarComb();
        // Writes the negative count that read turns back into the number of terms. Variables 4 and
        // 7 with coefficients 1 and -1 and constant 0.5 give the line -3 0.5 4 1 7 -1.
        out << -(comb.termCount() + 1) << ' ';
        writeNumber(out, comb.constant());
        out << ' ';
        for (int t = 0; t < comb.termCount(); ++t) {
            out << comb.sysVarIds()[t] << ' ';
            writeNumber(out, comb.coefficients()[t]);
            out << ' ';
        }
        out << '\n';
    }
    return true;
}

bool VaGraphicMapping::write(std::ostream& out) const
{
    // Every map is checked first, so that a map that cannot be written leaves no half file.
    std::ostringstream records;
    for (const VtDLListNode* node = m_bodyMaps.head; node != nullptr; node = node->next) {
        if (node->deleted) continue;
        if (!writeBodyMap(records, **static_cast<VaUnlockedBodyMap* const*>(node->data))) return false;
    }
    char version[16];
    // Gives v1.0; both header readers skip one character before the number, so the v has to be
    // there.
    std::snprintf(version, sizeof version, "v%.1f", kVersion);
    out << kHeaderId << '\n' << version << '\n';
    out << m_numSystemVariables << '\n' << m_bodyMaps.count << '\n';
    out << records.str();

    // An empty table gets no section at all, and reading the file back leaves it empty too.
    if (m_materialTextureMaps.count > 0) {
        out << "MATERIAL_TEXTURE_INDEX_MAPS {\n";
        for (const VtDLListNode* node = m_materialTextureMaps.head; node != nullptr; node = node->next) {
            if (node->deleted) continue;
            const auto* pair = static_cast<const VaMaterialTextureIndexMap*>(node->data);
            out << "  " << pair->materialId << ' ' << pair->sysVarId << '\n';
        }
        out << "}\n";
    }
    for (const VaBlendEffectMap& blend : m_blendEffectMaps) {
        out << "BLEND_EFFECT_MAP {\n";
        out << "  SLIDER_GROUP: " << blend.sliderGroup.c_str() << '\n';
        out << "  SLIDERS {\n";
        for (const VaSliderVariable& slider : blend.sliders) {
            out << "    " << slider.sliderName.c_str() << ' ' << slider.sysVarId << '\n';
        }
        out << "  }\n";
        out << "}\n";
    }
    for (const VtDLListNode* node = m_includes.head; node != nullptr; node = node->next) {
        if (node->deleted) continue;
        const VaMappingInclude& include = **static_cast<VaMappingInclude* const*>(node->data);
        // Abbreviating changes the string, so it is done on a copy and the include keeps its full
        // path.
        VtStr fileName = include.fileName;
        fileName.abbreviateWithSystemVariable(VtDataDirVariableName());
        out << "INCLUDE {\n";
        out << "  FILE_NAME: " << fileName.c_str() << '\n';
        out << "  BODY_ID_OFFSET: " << include.bodyIdOffset << '\n';
        // -1 is what readInclude assumes when the line is absent, so leaving it out reads back the
        // same.
        if (include.sysVarIdOffset != -1) {
            out << "  SYSTEM_VARIABLE_ID_OFFSET: " << include.sysVarIdOffset << '\n';
        }
        out << "}\n";
    }
    out.flush();
    return true;
}

bool VaGraphicMapping::writeFile(const VtStr& path) const
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return false;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtErrorf("Unable to open '%s'.", path.c_str());
        return false;
    }
    // The order matters: commit puts the new file in place and so runs last, after the mapping was
    // written and no error is pending.
    if (!write(out) || errorPending() || !out.commit()) {
        VtErrorf("Unable to write '%s'.", path.c_str());
        return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const VaGraphicMapping& mapping)
{
    // The result is dropped, so a caller learns of a body map that cannot be written from the
    // default status; in that case nothing reaches the stream.
    mapping.write(out);
    return out;
}
