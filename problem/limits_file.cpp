/*
 * Reads and writes system variable limits in two formats: a keyword format with a header and
 * tagged blocks, and a plain numeric one. The first character of the input picks the reader. After
 * a read without errors, INCLUDE blocks are resolved by reading the named files recursively
 * through one shared include chain and combining their records under shifted ids. Messages collect
 * on a status object, and a mark taken before a step tells whether that step added some. The
 * keyword writer produces text that the keyword reader takes back, including the scale line that
 * keeps guide weights unchanged.
 */
#include "problem/limits_file.h"

#include "system/environment.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/finite_float.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

const char* const limitsFileId = "Vyr System Variable Limits File";

namespace {

constexpr float kVersion = 2.0f;
constexpr int kHeaderLineLimit = 80;
constexpr int kNumericFirstLineRest = 256;

// Marks a status so that a step can tell whether it pushed anything.
class StatusMark
{
public:
    // Remembers the message at the front of the status; a different one there later means that
    // something was pushed.
    explicit StatusMark(VtStatus& status) : m_status(status), m_before(status.first()) {}
    bool errorSince() const
    {
        const VtStatus::Message* first = m_status.first();
        return first != nullptr && first != m_before && first->isError();
    }
    bool anySince() const { return m_status.first() != m_before; }

private:
    VtStatus& m_status;
    const VtStatus::Message* m_before;
};

// Ids are 1-based, and renumberSysVars indexes its table with id - 1, so 0 or a negative id must
// not get into a list.
bool validId(int id, VtStatus& status)
{
    if (id >= 1) return true;
    status.errorf("Invalid system variable id %d in limits.", id);
    return false;
}

template <typename T>
T* at(const Vt_DLListCursor& cursor)
{
    return *static_cast<T* const*>(cursor.data());
}

// Declared ahead because the calls form a cycle: reading a file reads a stream, which resolves
// includes, which read files again.
void readLimitsFile(VhSysVarLimitList& list, const VtStr& path, bool resolveIncludes, VtStatus& status,
                    VtIncludeChain& guard);
void readStream(VhSysVarLimitList& list, std::istream& in, bool resolveIncludes, VtStatus& status,
                bool (*canceled)(), VtIncludeChain& guard);

// A LOWER, UPPER or GUIDE block: VALUE and WEIGHT, each null when the block has none.
bool readLimitBound(const VtStr& text, bool idKnown, int id, const char* name, VtNullable<float>& value,
                    VtNullable<float>& weight, VtStatus& status)
{
    VtNullable<float> readValue;
    VtNullable<float> readWeight;
    VtISStream in(text.c_str());
    for (;;) {
        VtStr tag;
        VtStr entry;
        if (!VtReadTag(in, tag, entry, nullptr, status)) return false;
        if (tag.isNull()) break;
        const bool isValue = tag.compareNoCase("VALUE") == 0;
        if (!isValue && tag.compareNoCase("WEIGHT") != 0) {
            status.error("Unexpected key word \"" + tag + "\".");
            return false;
        }
        float number = 0.0f;
        if (!VtParseFloat(entry, number, status)) {
            VtStr message(isValue ? "Unable to read value for the " : "Unable to read weight for the ");
            message.append(name);
            // The ID tag may come after the bound's block, in which case there is no number to
            // name yet.
            if (idKnown)
                message.appendFormat(" of system variable %d.", id);
            else
                message.append(".");
            status.error(message);
            return false;
        }
        (isValue ? readValue : readWeight) = number;
    }
    // Both results are assigned together at the end. A second LOWER block therefore replaces the
    // first entirely, and its missing WEIGHT sets the weight back to null.
    value = readValue;
    weight = readWeight;
    return true;
}

// One VARIABLE block into limit; false with the messages on status.
bool readLimitVariable(const VtStr& text, VhSysVarLimit& limit, VtStatus& status)
{
    bool idGiven = false;
    int id = 0;
    bool lowerGiven = false;
    bool upperGiven = false;
    VtNullable<float> lower, lowerWeight, upper, upperWeight;
    VtISStream in(text.c_str());
    for (;;) {
        // A tag that matches none of the branches is passed over, whereas the bound and INCLUDE
        // blocks refuse an unknown key.
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, status)) return false;
        if (tag.isNull()) break;
        if (tag.compareNoCase("ID") == 0) {
            if (idGiven) {
                status.errorf("Id specified more than once for system variable id %d.", id);
                return false;
            }
            if (!VtParseInt(value, id, status)) {
                status.error("Unable to read value for id.");
                return false;
            }
            // Parsing takes the number off the front of the text, so whatever remains after
            // trimming did not belong to it. An ID of "3 x" is refused for the "x".
            value.trimLeading().trimTrailing();
            if (value.length() > 0) {
                status.error("Unexpected data after the value of id.");
                return false;
            }
            if (!validId(id, status)) return false;
            idGiven = true;
        } else if (tag.compareNoCase("LOWER") == 0) {
            if (!readLimitBound(value, idGiven, id, "lower limit", lower, lowerWeight, status)) return false;
            lowerGiven = true;
        } else if (tag.compareNoCase("UPPER") == 0) {
            if (!readLimitBound(value, idGiven, id, "upper limit", upper, upperWeight, status)) return false;
            upperGiven = true;
        } else if (tag == "GUIDE") {
            VtNullable<float> guide, guideWeight;
            if (!readLimitBound(value, idGiven, id, "guide", guide, guideWeight, status)) return false;
            // The guide has no active bit; a missing value or weight becomes 0, and a weight of 0
            // means no guide.
            limit.guide = guide.isNull ? 0.0f : guide.value;
            limit.guideWeight = guideWeight.isNull ? 0.0f : guideWeight.value;
        }
    }
    if (!idGiven) {
        status.error("Id not specified for limits.");
        return false;
    }
    limit.id = id;
    // The presence of a block activates its bound, not that of its VALUE. An UPPER block with just
    // a WEIGHT of 2 gives an active upper bound of 0 with weight 2.
    limit.mode = (upperGiven ? VhSysVarLimit::kUpperBit : 0) | (lowerGiven ? VhSysVarLimit::kLowerBit : 0);
    if (upperGiven) {
        limit.upper = upper.isNull ? 0.0f : upper.value;
        limit.upperWeight = upperWeight;
    }
    if (lowerGiven) {
        limit.lower = lower.isNull ? 0.0f : lower.value;
        limit.lowerWeight = lowerWeight;
    }
    // Checked only after the loop, since the two blocks may come in either order. Equal bounds
    // pass and pin the variable to one value.
    if (upperGiven && lowerGiven && limit.lower > limit.upper) {
        status.errorf("Lower limit is greater than upper limit for system variable %d", id);
        return false;
    }
    return true;
}

// One INCLUDE block; null with "Unable to read INCLUDE section." last on failure.
VhSysVarLimitList::Include* readLimitInclude(const VtStr& text, VtStatus& status)
{
    // The smart pointer frees the half-filled include on failure. Without
    // SYSTEM_VARIABLE_ID_OFFSET the offset stays at -1, which combineLimits takes as "behind the
    // highest id".
    auto include = std::make_unique<VhSysVarLimitList::Include>();
    VtISStream in(text.c_str());
    bool failed = false;
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, status)) {
            failed = true;
            break;
        }
        if (tag.isNull()) {
            if (include->fileName.isNull()) {
                status.error("No FILE_NAME specified.");
                failed = true;
            }
            break;
        }
        if (tag.compareNoCase("FILE_NAME") == 0) {
            include->fileName = VtStr(value.c_str());
            include->fileName.expandSystemPathVariables();
        } else if (tag.compareNoCase("SYSTEM_VARIABLE_ID_OFFSET") == 0) {
            if (!VtParseInt(value, include->sysVarIdOffset, status)) {
                status.error("Invalid value for " + tag + ".");
                failed = true;
                break;
            }
        } else {
            status.error("Unexpected key word \"" + tag + "\".");
            failed = true;
            break;
        }
    }
    if (failed) {
        status.error("Unable to read INCLUDE section.");
        return nullptr;
    }
    return include.release();
}

void readKeywordFormat(VhSysVarLimitList& list, std::istream& in, VtStatus& status)
{
    float version = 0.0f;
    if (!readLimitsHeader(in, status, version)) {
        status.error("Unable to validate datafile header.");
        status.error("Not a valid Vyr System Variable Limits File.");
        return;
    }
    // Records and includes are gathered here first, so a file that fails to parse leaves the
    // caller's list untouched. readNumericFormat differs: it clears the list at once.
    std::vector<std::unique_ptr<VhSysVarLimit>> records;
    std::vector<std::unique_ptr<VhSysVarLimitList::Include>> includes;
    // Guide weights count as quadratic unless the file says otherwise.
    bool quadratic = true;
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, status)) return;
        if (tag.isNull()) break;
        if (tag.compareNoCase("VARIABLE") == 0) {
            // Refusing this keeps a file's own variables ahead of its includes.
            if (!includes.empty()) {
                status.error(tag + " cannot be after a INCLUDE section.");
                return;
            }
            auto limit = std::make_unique<VhSysVarLimit>();
            if (!readLimitVariable(value, *limit, status)) {
                status.error("Unable to read limits for variable.");
                return;
            }
            records.push_back(std::move(limit));
        } else if (tag.compareNoCase("INCLUDE") == 0) {
            VhSysVarLimitList::Include* include = readLimitInclude(value, status);
            if (include == nullptr) return;
            includes.emplace_back(include);
        } else if (tag == "GUIDE_WEIGHT_SCALE") {
            // The last such line decides for the whole file, including variables read before it,
            // because the scaling is put off until the end.
            quadratic = value == "quadratic";
        } else {
            status.error("Unexpected key word \"" + tag + "\".");
            return;
        }
    }
    list.clear();
    for (auto& limit : records) {
        // On the quadratic scale a guide weight of 3 is stored as 9, on the linear scale as 3.
        if (quadratic && limit->guideWeight != 0.0f) limit->guideWeight *= limit->guideWeight;
        list.records.append(limit.release());
    }
    for (auto& include : includes) list.includes.append(include.release());
}

bool readNumber(std::istream& in, float& value)
{
    // Reading in double precision lets a number beyond the float range be recognised and refused.
    double number = 0.0;
    in >> number;
    if (in.fail()) return false;
    const std::optional<float> narrowed = VtFiniteFloat(number);
    if (!narrowed) {
        in.setstate(std::ios::failbit);
        return false;
    }
    value = *narrowed;
    return true;
}

// EndOfInput stands for a plain end between records, without a message, and also for input that
// runs out inside a record, where the message has already been pushed.
enum class RecordEnd { Read, EndOfInput, Failed };

// One numeric record; its messages on status.
RecordEnd readLimitNumeric(std::istream& in, VhSysVarLimit& limit, VtStatus& status)
{
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return RecordEnd::EndOfInput;
    auto failed = [&in] { return in.eof() ? RecordEnd::EndOfInput : RecordEnd::Failed; };
    int code = 0;
    if (!(in >> code)) {
        status.error("Unable to read mode for limit.");
        return failed();
    }
    // The codes in the file are not the mode bits: -1 (lower only) becomes mode 2, 1 (upper only)
    // stays 1, and 2 (both) becomes 3. writeLimitsNumericStream has the reverse table.
    switch (code) {
    case -1: limit.mode = VhSysVarLimit::kLowerBit; break;
    case 0: limit.mode = 0; break;
    case 1: limit.mode = VhSysVarLimit::kUpperBit; break;
    case 2: limit.mode = VhSysVarLimit::kUpperBit | VhSysVarLimit::kLowerBit; break;
    default: status.errorf("Invalid limit mode of %d.", code); return RecordEnd::Failed;
    }
    if (!(in >> limit.id)) {
        status.error("Unable to read var id for limit.");
        return failed();
    }
    if (!validId(limit.id, status)) return RecordEnd::Failed;
    // The code decides how many numbers follow, with the lower bound first. "2 7 -1.5 3" sets
    // variable 7 to the range -1.5 to 3, while "1 7 3" gives it just an upper bound of 3.
    if (limit.lowerActive() && !readNumber(in, limit.lower)) {
        status.error("Unable to read lower bound for limit.");
        return failed();
    }
    if (limit.upperActive() && !readNumber(in, limit.upper)) {
        status.error("Unable to read upper bound for limit.");
        return failed();
    }
    if (limit.lowerActive() && limit.upperActive() && limit.upper < limit.lower) {
        status.errorf("The lower limit for var id %d is greater than the upper limit.", limit.id);
        return RecordEnd::Failed;
    }
    return RecordEnd::Read;
}

void readNumericFormat(VhSysVarLimitList& list, std::istream& in, VtStatus& status, bool (*canceled)())
{
    list.clear();
    int ignored = 0;
    in >> ignored;
    // The first line need not begin with a number. Its failure is cleared so that the rest of the
    // line can still be skipped; an end-of-file state is kept.
    in.clear(in.rdstate() & ~std::ios::failbit);
    in.ignore(kNumericFirstLineRest, '\n');
    int appended = 0;
    int lastId = 0;
    for (;;) {
        auto limit = std::make_unique<VhSysVarLimit>();
        // A fresh mark for each record ties the test below to that record's messages alone.
        const StatusMark mark(status);
        const RecordEnd end = readLimitNumeric(in, *limit, status);
        if (end == RecordEnd::EndOfInput) return;
        if (mark.anySince()) {
            // Names the last good record to help find the broken one. The records appended so far
            // stay in the list.
            if (appended > 0)
                status.errorf("Unable to read var limits.  Last read was var id %d.", lastId);
            else
                status.error("Unable to read first var limit.");
            return;
        }
        lastId = limit->id;
        list.records.append(limit.release());
        ++appended;
        // The cancel hook is asked after records 6, 11, 16 and so on. An abort pushes a warning,
        // not an error, and keeps what has been read.
        if ((appended == 6 || (appended > 6 && (appended - 6) % 5 == 0)) && canceled()) {
            status.warning("Read aborted.");
            return;
        }
    }
}

void includeLimits(VhSysVarLimitList& list, VtStatus& status, VtIncludeChain& guard)
{
    if (list.includes.count == 0) return;
    // One mark serves the whole loop, which stops at the first include that leaves an error. The
    // list is assigned only at the very end, so it keeps its records and includes when something
    // fails.
    const StatusMark mark(status);
    std::vector<std::unique_ptr<VhSysVarLimitList>> subs;
    std::vector<int> offsets;
    for (VtDLListReadCursor c(list.includes); c.node != nullptr; c.next()) {
        const VhSysVarLimitList::Include* include = at<VhSysVarLimitList::Include>(c);
        auto sub = std::make_unique<VhSysVarLimitList>();
        const VtIncludeScope scope(guard, include->fileName);
        // Nested includes are resolved inside this call, so a sub-list arrives with their records
        // already merged in.
        if (scope.entered()) readLimitsFile(*sub, include->fileName, true, status, guard);
        if (mark.errorSince()) {
            status.error("Unable to include sub-limits.");
            return;
        }
        subs.push_back(std::move(sub));
        offsets.push_back(include->sysVarIdOffset);
    }
    VhSysVarLimitList result(list);
    result.clearIncludes();
    for (size_t i = 0; i < subs.size(); ++i) {
        VhSysVarLimitList combined;
        // An offset of -1 is taken from the result so far, not from the original list. If that
        // list ends at 5 and the first include holds ids 1 to 3, they become 6 to 8, and id 1 of
        // the second include becomes 9.
        if (!combineLimits(combined, result, *subs[i], offsets[i], status)) {
            status.error("Unable to include sub-limits.");
            return;
        }
        result = combined;
    }
    list = result;
}

void readStream(VhSysVarLimitList& list, std::istream& in, bool resolveIncludes, VtStatus& status,
                bool (*canceled)(), VtIncludeChain& guard)
{
    const StatusMark mark(status);
    // peek returns the character as an unsigned value, hence the cast. Empty input does not match
    // and goes to the numeric reader, which leaves an empty list without an error.
    if (in.peek() == static_cast<unsigned char>(limitsFileId[0]))
        readKeywordFormat(list, in, status);
    else
        readNumericFormat(list, in, status, canceled);
    // A numeric read leaves no includes in the list, so this step matters for the keyword format.
    if (!mark.errorSince() && resolveIncludes) includeLimits(list, status, guard);
}

void readLimitsFile(VhSysVarLimitList& list, const VtStr& path, bool resolveIncludes, VtStatus& status,
                    VtIncludeChain& guard)
{
    if (!VtFileCheckReadable(path, status)) return;
    const StatusMark mark(status);
    VtCompIFStream in;
    in.open(path, status);
    if (mark.errorSince() || !in.is_open() || in.fail()) {
        status.error("Unable to open limit data file \"" + path + "\".");
        return;
    }
    readStream(list, in, resolveIncludes, status, VtCheckCanceled, guard);
    // The stream is closed before the last check so that an error pushed by closing counts as a
    // failed read as well.
    in.close(status);
    if (mark.errorSince()) status.error("Unable to read limit data file \"" + path + "\".");
}

void writeLimitKeyword(std::ostream& out, const VhSysVarLimit& limit)
{
    // A record with no active bound and no guide is not written, even if it carries a bound
    // weight. A guide value alone is enough to have it written.
    if (limit.mode == 0 && limit.guide == 0.0f && limit.guideWeight == 0.0f) return;
    out << "VARIABLE {\n  ID: " << limit.id << '\n';
    auto bound = [&out](const char* name, float value, const VtNullable<float>& weight) {
        out << "  " << name << " {\n    VALUE: " << value << '\n';
        if (!weight.isNull) {
            // The format is saved and restored around the weight, so that its fixed four decimals
            // do not carry over to the values written next.
            const std::ios::fmtflags flags = out.flags();
            const std::streamsize precision = out.precision();
            out << "    WEIGHT: " << std::fixed << std::setprecision(4) << weight.value << '\n';
            out.flags(flags);
            out.precision(precision);
        }
        out << "  }\n";
    };
    if (limit.lowerActive()) bound("LOWER", limit.lower, limit.lowerWeight);
    if (limit.upperActive()) bound("UPPER", limit.upper, limit.upperWeight);
    if (limit.guide != 0.0f || limit.guideWeight != 0.0f) {
        out << "  GUIDE {\n    VALUE: " << limit.guide << '\n';
        if (limit.guideWeight != 0.0f) out << "    WEIGHT: " << limit.guideWeight << '\n';
        out << "  }\n";
    }
    out << "}\n";
}

void writeFile(const VhSysVarLimitList& list, const VtStr& path)
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Couldn't create file \"" + path + "\".");
        return;
    }
    writeLimitsStream(list, out, VtDefaultStatus);
    if (!out.commit()) VtError("Couldn't write file \"" + path + "\".");
}

}  // namespace

void VhSysVarLimitList::readFile(const VtStr& path, bool resolveIncludes)
{
    VtIncludeChain guard("Limits");
    // Starting the chain with the path lets a file that includes itself be refused, directly or
    // through others.
    guard.begin(path);
    readLimitsFile(*this, path, resolveIncludes, VtDefaultStatus, guard);
}

void readLimitsStream(VhSysVarLimitList& list, std::istream& in, bool resolveIncludes, VtStatus& status,
                      bool (*canceled)())
{
    VtIncludeChain guard("Limits");
    // A stream has no path to identify it by, so the chain starts with a null one.
    guard.begin(VtStr());
    readStream(list, in, resolveIncludes, status, canceled, guard);
}

bool readLimitsHeader(std::istream& in, VtStatus& status, float& version)
{
    char line[kHeaderLineLimit + 1] = {};
    // A first line of more than 80 characters fills the buffer and fails the stream, which is
    // reported as a read error.
    in.getline(line, sizeof line);
    if (in.fail()) {
        status.error("Error reading file.");
        return false;
    }
    // Only the beginning of the line has to match; text after the id is accepted.
    if (std::strncmp(line, limitsFileId, std::strlen(limitsFileId)) != 0) {
        status.error("Invalid datafile header id.");
        return false;
    }
    // Skips the one character in front of the number, the "v" of "v2.00".
    in.get();
    double number = 0.0;
    if (!(in >> number)) {
        status.error("Unable to read datafile version number.");
        return false;
    }
    // Drops the rest of the version line so that the tags begin on a fresh line.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    // Only the whole part has to agree: 2.7 is accepted, 1.9 and 3.0 are refused.
    if (std::floor(number) != std::floor(static_cast<double>(kVersion))) {
        status.errorf("Unsupported datafile version %.2f.  Application uses version %.2f.", number,
                      static_cast<double>(kVersion));
        return false;
    }
    version = static_cast<float>(number);
    return true;
}

bool combineLimits(VhSysVarLimitList& result, const VhSysVarLimitList& first, const VhSysVarLimitList& second,
                   int offset, VtStatus& status)
{
    // The work is done on a separate copy, and result is written when the outcome is known: the
    // full combination on success, an empty list on failure.
    VhSysVarLimitList combined(first);
    // An offset of 0 keeps the second list's ids as they are, while -1 moves them behind the first
    // list's highest id.
    const int shift = offset == -1 ? first.maxSysVarId() : offset;
    for (const VhSysVarLimit* limit : second.recordArray()) {
        VhSysVarLimit copy(*limit);
        copy.id += shift;
        // A negative offset can push an id below 1: id 1 with an offset of -2 becomes -1 and is
        // refused.
        if (!validId(copy.id, status)) {
            result.clear();
            return false;
        }
        // The search runs over the growing list, so it also catches an id that the second list
        // holds twice.
        if (combined.find(copy.id) != nullptr) {
            status.errorf("Sys var id %d cannot have more than one set of limits.", copy.id);
            result.clear();
            return false;
        }
        combined.insert(copy);
    }
    result = combined;
    return true;
}

void writeLimitsStream(const VhSysVarLimitList& list, std::ostream& out, VtStatus& status)
{
    const StatusMark mark(status);
    out << limitsFileId << '\n';
    if (out.fail()) status.error("Unable to write data file id.");
    out << "v2.00\n";
    if (out.fail()) status.error("Unable to write data file version.");
    if (mark.errorSince()) {
        status.error("Unable to write header info.");
        return;
    }
    const VtDArray<const VhSysVarLimit*> records = list.recordArray();
    for (const VhSysVarLimit* limit : records) {
        // The reader squares guide weights by default. One weight other than 0 is enough to need
        // this line, without which a stored 9 would come back as 81.
        if (limit->guideWeight != 0.0f) {
            out << "GUIDE_WEIGHT_SCALE: linear\n";
            break;
        }
    }
    for (const VhSysVarLimit* limit : records) writeLimitKeyword(out, *limit);
    const VtStr variable = VtDataDirVariableName();
    for (VtDLListReadCursor c(list.includes); c.node != nullptr; c.next()) {
        const VhSysVarLimitList::Include* include = at<VhSysVarLimitList::Include>(c);
        VtStr fileName(include->fileName.c_str());
        // The counterpart of the expansion done on reading.
        fileName.abbreviateWithSystemVariable(variable);
        out << "INCLUDE {\n  FILE_NAME: " << fileName.c_str() << '\n';
        // The offset -1 is left out because it is what the reader assumes when the key is missing.
        if (include->sysVarIdOffset != -1) out << "  SYSTEM_VARIABLE_ID_OFFSET: " << include->sysVarIdOffset << '\n';
        out << "}\n";
    }
}

void writeLimitsFile(const VhSysVarLimitList& list, const VtStr& path) { writeFile(list, path); }

void writeLimitsFileStrict(const VhSysVarLimitList& list, const VtStr& path) { writeFile(list, path); }

void writeLimitsNumericStream(const VhSysVarLimitList& list, std::ostream& out)
{
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    // The reader skips this first line whatever it says. Weights, guides and includes have no
    // place in this format and are not written.
    out << "            1               Field Number\n" << std::fixed << std::setprecision(4);
    for (const VhSysVarLimit* limit : list.recordArray()) {
        // Indexed by the mode bits: none gives 0, upper gives 1, lower gives -1 and both give 2.
        static constexpr int kCodes[4] = {0, 1, -1, 2};
        out << "             " << kCodes[limit->mode & 3] << "          " << std::setw(3) << limit->id << '\n';
        // The lower bound must come first, since readLimitNumeric takes the numbers in that order.
        if (limit->lowerActive()) out << "   " << std::setw(9) << limit->lower << '\n';
        if (limit->upperActive()) out << "   " << std::setw(9) << limit->upper << '\n';
    }
    // The stream belongs to the caller, so its number format is put back.
    out.flags(flags);
    out.precision(precision);
}

bool readLimitsFileVersion(const VtStr& path, float& version)
{
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (!in.is_open() || in.fail()) {
        VtError("Unable to open limit data file '" + path + "'.");
        return false;
    }
    // A file in the numeric format has no header and fails here; version is then left unchanged.
    return readLimitsHeader(in, VtDefaultStatus, version);
}
