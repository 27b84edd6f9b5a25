/*
 * Reads the text form of a VhPDD from a file or stream and writes it back in the same layout. The
 * readers of a whole definition meet in readStream, which checks the header, takes the counted
 * sections in a fixed order through readSection, then the INCLUDE blocks, and on request merges
 * the included definitions last. Items go into the record as they are read, and the Step result
 * tells a failure from a cancel. The write functions mirror the readers column by column, so a
 * layout change has to be made on both sides.
 */
#include "problem/problem_definition_file.h"

#include "problem/definition_reading.h"
#include "problem/include_blocks.h"
#include "problem/problem_definition_includes.h"
#include "problem/status_mark.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/data_header.h"
#include "toolkit/finite_float.h"
#include "toolkit/replacing_file.h"
#include "toolkit/token_parsers.h"

#include <cstdint>
#include <iomanip>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

const char* const problemDefinitionFileId = "Vyr Problem Definition File";

namespace {

constexpr float kVersion = 1.0f;
// Shared by readBodyName and writeBodyName: a field read with another width than it was written
// with would shift everything behind it on the line.
constexpr int kNameWidth = 20;
// Characters a system variable line may hold after its id.
constexpr int kDescriptionLimit = 79;

// Aborted is kept apart from Failed so that readProblemDefinition can leave out its "Unable to
// read" error after a cancel. Both stop readStream before the later sections and the includes.
enum class Step { Done, Failed, Aborted };

// The maximum count makes ignore run without a limit, so it stops only behind the next line feed
// or at the end of the input.
void skipWholeLineRest(std::istream& in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

VtStr trimmed(const VtStr& text)
{
    VtStr copy(text.c_str());
    copy.trimLeading().trimTrailing();
    return copy;
}

bool sysVarIdInRange(int id)
{
    if (id <= kMaxProblemSysVarId) return true;
    VtErrorf("System variable id %d is outside 1..%d.", id, kMaxProblemSysVarId);
    return false;
}

// A counted section: the count line, then items appended as they are read, so no count
// from the file sizes anything. readItem gives a new item, or null with its messages pushed.
// negativeMessage null: a count below 1 reads nothing.
template <typename T, typename ReadItem>
Step readSection(std::istream& in, bool (*canceled)(), const char* countMessage,
                 const char* negativeMessage, VtDArray<T*>& items, ReadItem readItem)
{
    int count = 0;
    if (!readDefinitionInt(in, count)) {
        VtError(countMessage);
        return Step::Failed;
    }
    // The writer puts a caption behind each count, which has to go before the first item is read
    // from the next line.
    skipDefinitionLineRest(in);
    // Without a negative message, a negative count goes on to a loop that runs zero times, as for
    // system variables and bodies; the marker sections treat it as a failure. A count of 0 passes
    // either way.
    if (count < 0 && negativeMessage != nullptr) {
        VtError(negativeMessage);
        return Step::Failed;
    }
    // Made anew for each section, so its counting of items starts over.
    VhReadCancelCheck cancel(canceled);
    for (int i = 0; i < count; ++i) {
        T* item = readItem();
        if (item == nullptr) return Step::Failed;
        // Appended before the cancel test, so an aborted read keeps the item just finished.
        items.append(item);
        if (cancel.afterItem()) return Step::Aborted;
    }
    return Step::Done;
}

// The rest of a system variable line, at most kDescriptionLimit characters; the line feed
// is consumed.
bool readDescription(std::istream& in, VtStr& description)
{
    std::string text;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof() || c == '\n') break;
        // Tested before the character is added, and blanks that trimming removes later count too:
        // 4 blanks and 75 characters make 79 and pass, one more character fails.
        if (static_cast<int>(text.size()) == kDescriptionLimit) return false;
        text += static_cast<char>(c);
    }
    // At the end of the input get() sets failbit along with eofbit. Dropping failbit lets a last
    // line without a line feed count as a complete description.
    in.clear(in.rdstate() & ~std::ios::failbit);
    description = trimmed(text.c_str());
    return true;
}

// The description takes all that is left of the line, so no line rest is skipped here. The
// unique_ptr frees a half-filled variable on the failure paths; release hands a good one to
// readSection for the record's list.
VhPDDSysVar* readSysVar(std::istream& in)
{
    auto sysVar = std::make_unique<VhPDDSysVar>();
    if (!readDefinitionInt(in, sysVar->id) || !sysVarIdInRange(sysVar->id)) {
        VtError("Unable to read system variable id.");
        return nullptr;
    }
    if (!readDescription(in, sysVar->name)) {
        VtError("Unable to read system variable description.");
        return nullptr;
    }
    return sysVar.release();
}

// Reads one id and coefficient pair of a linear combination. The id must lie in 1..highest, so
// unlike a mapping's variable it can't be negative and start another combination. On failure the
// term may be partly filled; readVarMapping then drops it.
bool readVarMappingTerm(std::istream& in, int highest, VhBasicVarMapping<float>::Term& term)
{
    if (!readDefinitionInt(in, term.sysVarId)) {
        VtError("Unable to read system variable id for coefficient.");
        return false;
    }
    if (term.sysVarId < 1 || term.sysVarId > highest) {
        VtStr message = VtStr().appendFormat("Invalid system variable (%d) in linear combination term.",
                                             term.sysVarId);
        if (term.sysVarId > highest) message.appendFormat("  The highest variable is %d.", highest);
        VtError(message);
        return false;
    }
    if (!readDefinitionFloat(in, term.coefficient)) {
        VtError("Unable to read coefficient.");
        return false;
    }
    return true;
}

// A type variable line; false with the messages pushed.
bool readTypeVariable(std::istream& in, int& variable, const char* message)
{
    if (!readDefinitionInt(in, variable) || !sysVarIdInRange(variable)) {
        VtError(message);
        return false;
    }
    skipDefinitionLineRest(in);
    return true;
}

// Takes a body in the order writeBody puts it out. Empty and duplicate names are checked only
// after the whole body has been read. Duplicates are looked for among the bodies already in the
// record, which this one joins only when readSection appends it.
VhPDDBodyMap* readBody(std::istream& in, const VhPDD& record)
{
    // writeBody starts the line with one blank. The name field is taken by column, so that blank
    // must be dropped first.
    in.ignore(1);
    const VtStr rawName = readBodyName(in);
    // Null means the field could not be read. A field of 20 blanks gets past this test, becomes
    // empty when trimmed and is caught by the length test further down.
    if (rawName.isNull()) {
        VtError("Unable to read body name.");
        return nullptr;
    }
    const VtStr rawParent = readBodyName(in);
    if (rawParent.isNull()) {
        VtError("Unable to read parent name.");
        return nullptr;
    }
    const VtStr name = trimmed(rawName);
    auto body = std::make_unique<VhPDDBodyMap>();
    if (!readDefinitionInt(in, body->graphicsNumber) || !readDefinitionInt(in, body->type)) {
        VtError("Unable to read body id and type number for body " + rawName + "\n.");
        return nullptr;
    }
    skipDefinitionLineRest(in);
    // The reads are not tested one by one: the range check goes over the six values first, then
    // the stream's state is tested once for all of them.
    for (int i = 0; i < 6; ++i) readDefinitionInt(in, body->transformationOrder[i]);
    for (int value : body->transformationOrder) {
        if (value < 1 || value > 6) {
            VtErrorf("Invalid transformation %d specified in transformation order.", value);
            VtError("Unable to read transformation order for body " + name + ".");
            return nullptr;
        }
    }
    if (in.fail()) {
        VtError("Unable to read transformation order.");
        return nullptr;
    }
    skipDefinitionLineRest(in);
    // Mapping references are bounded by how many variables were read, not by the ids those hold:
    // 12 variables allow 1..12. This is why the system variable section has to come before the
    // bodies.
    const int highest = record.sysVars.count();
    for (int k = 1; k <= 6; ++k) {
        if (!readVarMapping(in, highest, body->mappings[k - 1])) {
            VtError(VtStr().appendFormat("Unable to read transformation %d for body ", k) + name + ".");
            return nullptr;
        }
    }
    // These lines are in the text only when their bit is set in type; with both bits set the type
    // one line comes first, as in writeBody. Their ids are held against the run's limit, not
    // against the variable count.
    if ((body->type & VhPDDBodyMap::kTypeOneBit) &&
        !readTypeVariable(in, body->typeOneVariable, "Unable to read type one variable"))
        return nullptr;
    if ((body->type & VhPDDBodyMap::kTypeTwoBit) &&
        !readTypeVariable(in, body->typeTwoVariable, "Unable to read type two variable"))
        return nullptr;
    if (name.length() == 0) {
        VtErrorf("Body with ID %d has no name.", body->graphicsNumber);
        return nullptr;
    }
    if (record.hasBody(name)) {
        VtError("Multiple bodies are named \"" + name + "\".");
        return nullptr;
    }
    body->name = name;
    body->parentName = trimmed(rawParent);
    if (body->parentName.length() == 0) {
        VtErrorf("Body with ID %d has no parent name.", body->graphicsNumber);
        return nullptr;
    }
    return body.release();
}

// The name field of a marker, trimmed; null with nameMessage pushed on failure.
VtStr readMarkerBodyName(std::istream& in, const char* nameMessage)
{
    const VtStr name = readBodyName(in);
    if (name.isNull()) {
        VtError(nameMessage);
        return name;
    }
    return trimmed(name);
}

VhPDDRealMarker* readRealMarker(std::istream& in)
{
    auto m = std::make_unique<VhPDDRealMarker>();
    if (!readDefinitionInt(in, m->id) || !readDefinitionInt(in, m->predictionType) || !readDefinitionFloat(in, m->weight) ||
        !definitionMarkerIdInRange(m->id)) {
        VtError("Unable to read Real marker ID, prediction type and weight.");
        return nullptr;
    }
    // writeMarkers puts four blanks between weight and name. Skipping one too few would put a
    // blank into the name field and push the last letter of a 20-character name out of it.
    in.ignore(4);
    m->bodyName = readMarkerBodyName(in, "Unable to read Real marker body name.");
    return m->bodyName.isNull() ? nullptr : m.release();
}

VhPDDFixMarker* readFixMarker(std::istream& in)
{
    auto m = std::make_unique<VhPDDFixMarker>();
    if (!readDefinitionInt(in, m->id) || !readDefinitionFloat(in, m->weight) || !definitionMarkerIdInRange(m->id)) {
        VtError("Unable to read Fix marker ID and weight.");
        return nullptr;
    }
    // Two blanks here, as fix marker lines are written with a narrower gap than those of the other
    // markers.
    in.ignore(2);
    m->bodyName = readMarkerBodyName(in, "Unable to read Fix marker body name.");
    if (m->bodyName.isNull()) return nullptr;
    skipDefinitionLineRest(in);
    return m.release();
}

VhPDDDoubleMarker* readDoubleMarker(std::istream& in)
{
    auto m = std::make_unique<VhPDDDoubleMarker>();
    // The && chain stops at the first failure, so the ids are range-checked only once all three
    // values have been read.
    if (!readDefinitionInt(in, m->id) || !readDefinitionInt(in, m->doubleId) || !readDefinitionFloat(in, m->weight) ||
        !definitionMarkerIdInRange(m->id) || !definitionMarkerIdInRange(m->doubleId)) {
        VtError("Unable to read Double marker ID, double ID and weight.");
        return nullptr;
    }
    in.ignore(4);
    m->bodyName = readMarkerBodyName(in, "Unable to read Double marker body name.");
    if (m->bodyName.isNull()) return nullptr;
    skipDefinitionLineRest(in);
    return m.release();
}

VhPDDArtificialMarker* readArtificialMarker(std::istream& in)
{
    auto m = std::make_unique<VhPDDArtificialMarker>();
    if (!readDefinitionInt(in, m->id) || !readDefinitionInt(in, m->secondId) || !readDefinitionFloat(in, m->weight) ||
        !definitionMarkerIdInRange(m->id) || !definitionMarkerIdInRange(m->secondId)) {
        VtError("Unable to read Artificial marker IDs and weight.");
        return nullptr;
    }
    in.ignore(4);
    m->bodyName = readMarkerBodyName(in, "Unable to read Artificial marker body name.");
    if (m->bodyName.isNull()) return nullptr;
    // As written, the first name ends behind its 20 columns or, when quoted, behind the blank
    // after the closing quote, so the same four blanks come before the second name either way.
    in.ignore(4);
    m->secondBodyName = readMarkerBodyName(in, "Unable to read Artificial marker other body name.");
    return m->secondBodyName.isNull() ? nullptr : m.release();
}

// One INCLUDE block's text; null, with "Unable to read <tag> section." last, on failure.
VhPDDInclude* readProblemIncludeBlock(const VtStr& text, const VtStr& tag)
{
    auto include = std::make_unique<VhPDDInclude>();
    // Handles the two offset keys, compared without regard to case. Another key is answered with
    // Unknown and no message; a value that doesn't parse pushes its message here before Failed.
    const auto offsets = [&include](const VtStr& key, const VtStr& value) {
        const bool bodyOffset = key.compareNoCase("BODY_ID_OFFSET") == 0;
        if (!bodyOffset && key.compareNoCase("SYS_VAR_ID_OFFSET") != 0) return VhIncludeKey::Unknown;
        VtStr number(value.c_str());
        if (VtParseIntDefault(number, bodyOffset ? include->bodyIdOffset : include->sysVarIdOffset))
            return VhIncludeKey::Taken;
        VtError("Invalid value for " + key + ".");
        return VhIncludeKey::Failed;
    };
    if (!readIncludeBlock(text, tag, include->fileName, include->bodyNameSuffix, offsets)) return nullptr;
    return include.release();
}

// The tag section up to the end of the input; the includes replace the record's once all
// were read.
Step readTags(std::istream& in, VhPDD& record)
{
    // Holds the includes until every block has been read. A failure deletes them by hand and
    // leaves the record's list alone; success passes the pointers on to record.includes, so they
    // must not be deleted here as well.
    VtDArray<VhPDDInclude*> collected;
    const bool read = readIncludeSections(in, [&collected](const VtStr& text, const VtStr& key) {
        VhPDDInclude* include = readProblemIncludeBlock(text, key);
        if (include != nullptr) collected.append(include);
        return include != nullptr;
    });
    if (!read) {
        for (VhPDDInclude* include : collected) delete include;
        return Step::Failed;
    }
    record.includes.deleteAll();
    for (VhPDDInclude* include : collected) record.includes.append(include);
    return Step::Done;
}

// Reads the parts in file order and returns at the first step that isn't Done, which leaves the
// earlier parts in the record. Includes are merged last, since merging needs the complete
// definition that names them.
Step readStream(VhPDD& record, std::istream& in, bool resolveIncludes, VtIncludeChain& guard,
                bool (*canceled)())
{
    record.clear();
    // Marks where the status stood, so that errors left there by earlier work don't count against
    // this read.
    const VtStatus::Message* before = VtDefaultStatus.first();
    VtReadDataFileHeader(in, problemDefinitionFileId, VtDefaultStatus, kVersion);
    if (errorPushedSince(before)) return Step::Failed;

    Step step = readSection(in, canceled, "Unable to read number of system variables.", nullptr,
                            record.sysVars, [&in] { return readSysVar(in); });
    if (step != Step::Done) return step;
    step = readSection(in, canceled, "Unable to read number of bodies.", nullptr, record.bodies,
                       [&in, &record] { return readBody(in, record); });
    if (step != Step::Done) return step;
    step = readSection(in, canceled, "Unable to read number of Real markers.",
                       "The number of Real markers must be specified by a positive integer.",
                       record.realMarkers, [&in] { return readRealMarker(in); });
    if (step != Step::Done) return step;
    step = readSection(in, canceled, "Unable to read number of Fix markers.",
                       "The number of Fix markers must be specified by a positive integer.",
                       record.fixMarkers, [&in] { return readFixMarker(in); });
    if (step != Step::Done) return step;
    step = readSection(in, canceled, "Unable to read number of Double markers.",
                       "The number of Double markers must be specified by a positive integer.",
                       record.doubleMarkers, [&in] { return readDoubleMarker(in); });
    if (step != Step::Done) return step;
    step = readSection(in, canceled, "Unable to read number of artificial markers.",
                       "The number of Artificial markers must be specified by a positive integer.",
                       record.artificialMarkers, [&in] { return readArtificialMarker(in); });
    if (step != Step::Done) return step;
    step = readTags(in, record);
    if (step != Step::Done) return step;
    // Without resolveIncludes the blocks stay in record.includes, from where writeIncludes can put
    // them out again. The merge returns nothing, so its failure shows only as an error pushed
    // since the mark.
    if (resolveIncludes) {
        includeProblemDefinitions(record, guard);
        if (errorPushedSince(before)) return Step::Failed;
    }
    return Step::Done;
}

// Puts out the constant and terms only for a negative variable. readVarMapping takes the number of
// terms from the variable alone, so it must equal -(terms + 1) for the text to be read back: two
// terms go with -3.
void writeMapping(std::ostream& out, const VhBasicVarMapping<float>& mapping)
{
    out << ' ' << std::setw(3) << mapping.variable;
    if (mapping.variable < 0) {
        out << "\n " << mapping.constant;
        for (const auto& term : mapping.terms) out << "\n    " << term.sysVarId << "   " << term.coefficient;
    }
    out << '\n';
}

// Constants and coefficients come out in the fixed, six-decimal format the caller has set on the
// stream, so bodies have to be written before writeWeight changes the precision.
void writeBody(std::ostream& out, const VhPDDBodyMap& body)
{
    out << ' ';
    writeBodyName(out, body.name);
    writeBodyName(out, body.parentName);
    out << std::setw(8) << body.graphicsNumber << std::setw(4) << body.type << '\n';
    out << "    " << body.transformationOrder[0];
    for (int i = 1; i < body.transformationOrder.count(); ++i) out << "   " << body.transformationOrder[i];
    out << '\n';
    for (const VhBasicVarMapping<float>& mapping : body.mappings) writeMapping(out, mapping);
    if (body.type & VhPDDBodyMap::kTypeOneBit) out << ' ' << std::setw(3) << body.typeOneVariable << '\n';
    if (body.type & VhPDDBodyMap::kTypeTwoBit) out << ' ' << std::setw(3) << body.typeTwoVariable << '\n';
}

// The width holds for this one number, but the precision of 3 stays on the stream. In fixed
// notation 1.5 comes out as two blanks and 1.500.
void writeWeight(std::ostream& out, float weight) { out << std::setw(7) << std::setprecision(3) << weight; }

// The gaps before the names are tied to the ignore calls in the marker readers: two blanks for fix
// markers, four for the others and between the two names of a pair.
void writeMarkers(std::ostream& out, const VhPDD& record)
{
    out << "  " << record.realMarkers.count() << "    # real markers, marker#, pred type #, weight, body name\n";
    for (const VhPDDRealMarker* m : record.realMarkers) {
        out << "  " << std::setw(3) << m->id << "   " << m->predictionType << ' ';
        writeWeight(out, m->weight);
        out << "    ";
        writeBodyName(out, m->bodyName);
        out << '\n';
    }
    out << "  " << record.fixMarkers.count() << "    # fix markers, ID, weight, body name\n";
    for (const VhPDDFixMarker* m : record.fixMarkers) {
        out << "  " << std::setw(3) << m->id << ' ';
        writeWeight(out, m->weight);
        out << "  ";
        writeBodyName(out, m->bodyName);
        out << '\n';
    }
    out << "  " << record.doubleMarkers.count() << "    # double markers, ID, double ID, weight, body name\n";
    for (const VhPDDDoubleMarker* m : record.doubleMarkers) {
        out << "  " << std::setw(3) << m->id << ' ' << std::setw(3) << m->doubleId << ' ';
        writeWeight(out, m->weight);
        out << "    ";
        writeBodyName(out, m->bodyName);
        out << '\n';
    }
    out << "  " << record.artificialMarkers.count()
        << "    # artificial pairs, pt1#, pt2#, weight, body1 name, body2 name\n";
    for (const VhPDDArtificialMarker* m : record.artificialMarkers) {
        out << "  " << std::setw(3) << m->id << ' ' << std::setw(3) << m->secondId << ' ';
        writeWeight(out, m->weight);
        out << "    ";
        writeBodyName(out, m->bodyName);
        out << "    ";
        writeBodyName(out, m->secondBodyName);
        out << '\n';
    }
}

void writeIncludes(std::ostream& out, const VhPDD& record)
{
    const VtStr variable = VtDataDirVariableName();
    for (VtDLListReadCursor c(record.includes); c.node != nullptr; c.next()) {
        // The cursor gives the address of the stored element, and that element is itself a
        // pointer.
        const VhPDDInclude* include = *static_cast<VhPDDInclude* const*>(c.data());
        // Shortened in a copy, so the record keeps its own path.
        VtStr fileName(include->fileName.c_str());
        fileName.abbreviateWithSystemVariable(variable);
        out << "INCLUDE {\n  FILE_NAME: " << fileName.c_str() << '\n';
        if (!include->bodyNameSuffix.isNull()) out << "  BODY_NAME_SUFFIX: " << include->bodyNameSuffix.c_str() << '\n';
        out << "  BODY_ID_OFFSET: " << include->bodyIdOffset << '\n';
        // An offset of -1 is left out of the text. mergeProblemDefinitions takes a negative offset
        // as the number of variables already in the first definition.
        if (include->sysVarIdOffset != -1) out << "  SYS_VAR_ID_OFFSET: " << include->sysVarIdOffset << '\n';
        out << "}\n";
    }
}

}  // namespace

// The first character decides the form: a quote starts a name of any length, anything else is
// already the first column of the fixed field. At the end of the input nothing is pushed here;
// readBody and readMarkerBodyName add their own message to the null result.
VtStr readBodyName(std::istream& in)
{
    using Traits = std::char_traits<char>;
    const int first = in.get();
    if (first == Traits::eof()) return VtStr();
    std::string name;
    if (first == '"') {
        for (;;) {
            const int c = in.get();
            if (c == Traits::eof() || c == '\n') {
                VtError("Name has an opening quote but no closing quote.");
                return VtStr();
            }
            if (c == '"') break;
            name += static_cast<char>(c);
        }
        // The blank belongs to the quoted form, so a closing quote right before a line feed or the
        // end of the input is an error. It is consumed below, which leaves the stream at the gap
        // before the next field.
        if (in.peek() != ' ') {
            VtError("No space after closing quote around body name " + VtStr(name.c_str()) + ".\n");
            return VtStr();
        }
        in.get();
        return VtStr(name.c_str());
    }
    name += static_cast<char>(first);
    while (static_cast<int>(name.size()) < kNameWidth) {
        const int c = in.get();
        if (c == Traits::eof()) {
            // A short name at the very end of the input is accepted: "pelvis" gives its 6
            // characters, and clearing failbit keeps the stream from counting as failed because of
            // it.
            in.clear(in.rdstate() & ~std::ios::failbit);
            break;
        }
        if (c == '\n') break;
        name += static_cast<char>(c);
    }
    return VtStr(name.c_str());
}

// Twenty characters still fit the field; 21 are written quoted and take 24 columns with the quotes
// and the blank. std::right is put back because std::left would go on to align the numbers that
// follow.
void writeBodyName(std::ostream& out, const VtStr& name)
{
    if (name.length() <= kNameWidth)
        out << std::left << std::setw(kNameWidth) << name.c_str() << std::right;
    else
        out << '"' << name.c_str() << "\" ";
}

bool readVarMapping(std::istream& in, int highestSysVarId, VhBasicVarMapping<float>& mapping)
{
    // Starts from a new mapping, so terms left from an earlier use can't mix with those appended
    // below.
    mapping = VhBasicVarMapping<float>();
    if (!readDefinitionInt(in, mapping.variable)) {
        VtError("Unable to read system variable id for mapping.");
        return false;
    }
    if (mapping.variable > highestSysVarId) {
        VtErrorf("Invalid system variable (%d) specified for transformation.  The highest system "
                 "variable is %d.",
                 mapping.variable, highestSysVarId);
        return false;
    }
    // Zero and positive variables are complete by themselves and go straight to the line skip.
    if (mapping.variable < 0) {
        if (!readDefinitionFloat(in, mapping.constant)) {
            VtError("Unable to constant for mapping.");
            return false;
        }
        // A variable of -n stands for a constant and n - 1 terms: -1 has none, -4 has three. The
        // 64-bit type matters because the lowest int has no positive counterpart in int.
        const int64_t termCount = -int64_t{mapping.variable} - 1;
        for (int64_t k = 1; k <= termCount; ++k) {
            VhBasicVarMapping<float>::Term term;
            if (!readVarMappingTerm(in, highestSysVarId, term)) {
                VtErrorf("Unable to read linear combination term %lld.", static_cast<long long>(k));
                return false;
            }
            mapping.terms.append(term);
        }
    }
    skipWholeLineRest(in);
    return true;
}

void readProblemDefinition(VhPDD& record, const VtStr& path, bool resolveIncludes, VtIncludeChain& guard)
{
    const VtStatus::Message* before = VtDefaultStatus.first();
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (errorPushedSince(before)) return;
    // Covers a stream that isn't usable although no error was pushed while opening it.
    if (!in.is_open() || in.fail()) {
        VtError("Unable to open '" + path + "'.");
        return;
    }
    const Step step = readStream(record, in, resolveIncludes, guard, VtCheckCanceled);
    in.close(VtDefaultStatus);
    // Tested after close, which gets the status too, so an error pushed on closing also counts.
    if (step != Step::Aborted && errorPushedSince(before)) VtError("Unable to read '" + path + "'.");
}

void readProblemDefinition(VhPDD& record, const VtStr& path, bool resolveIncludes)
{
    VtIncludeChain guard("Problem definition");
    // The overload with a guard doesn't enter its own file, so the root file has to be put into
    // the chain here.
    guard.begin(path);
    readProblemDefinition(record, path, resolveIncludes, guard);
}

// There is no path to start the chain with, so it begins with a null string. The step is dropped:
// callers learn of errors only from the default status.
void readProblemDefinitionStream(VhPDD& record, std::istream& in, bool resolveIncludes, bool (*canceled)())
{
    VtIncludeChain guard("Problem definition");
    guard.begin(VtStr());
    readStream(record, in, resolveIncludes, guard, canceled);
}

// Uses up the header. readProblemDefinitionStream reads it again, so a caller going on to that has
// to set the stream back first.
bool isProblemDefinitionStream(std::istream& in)
{
    const VtStatus::Message* before = VtDefaultStatus.first();
    VtReadDataFileHeader(in, problemDefinitionFileId, VtDefaultStatus, kVersion);
    return !errorPushedSince(before);
}

void writeProblemDefinitionStream(const VhPDD& record, std::ostream& out)
{
    // The fixed notation and the precisions set while writing would outlast the call, so the
    // caller's settings are saved here and put back at the end.
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    VtWriteDataFileHeader(out, problemDefinitionFileId, kVersion);
    out << "  " << record.sysVars.count() << "    # of variables -- var num, description\n";
    for (const VhPDDSysVar* v : record.sysVars) out << "  " << std::setw(3) << v->id << "    " << v->name.c_str() << '\n';
    out << "  " << record.bodies.count() << "    # of bodies, body names, parent names, graphics #, type\n";
    out << std::fixed << std::setprecision(6);
    for (const VhPDDBodyMap* body : record.bodies) writeBody(out, *body);
    writeMarkers(out, record);
    writeIncludes(out, record);
    out.flags(flags);
    out.precision(precision);
}

void writeProblemDefinition(const VhPDD& record, const VtStr& path)
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Couldn't create file \"" + path + "\".");
        return;
    }
    // The text takes the place of the old file only through commit, and the early returns above
    // come before it.
    writeProblemDefinitionStream(record, out);
    if (!out.commit()) VtError("Couldn't write file \"" + path + "\".");
}
