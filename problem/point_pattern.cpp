/*
 * Reads, merges, edits and writes point patterns: average distances between numbered points, each
 * weighted by the inverse square of its standard deviation. Text goes through parsePatternStream,
 * which fills the constraints and collects INCLUDE entries; once the tags end, resolveIncludes can
 * read those files recursively and merge them with shifted ids. One VtIncludeChain is passed down
 * through the nested reads. The reading functions return no result to their caller: failures are
 * messages on VtDefaultStatus, detected by comparing its first message before and after a step.
 * The pattern owns its Include records, so copying, clearing and destruction handle them
 * explicitly.
 */
#include "problem/point_pattern.h"

#include "problem/status_mark.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/file_line.h"
#include "toolkit/replacing_file.h"
#include "toolkit/status.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"
#include "toolkit/work_tally.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <istream>
#include <ostream>
#include <unordered_map>
#include <vector>

namespace {

// Takes 64 bits so that combinePointPatterns can test a shifted id before narrowing it to int.
bool validPointId(int64_t id) { return id >= 1 && id <= VhPointPattern::kMaxPointId; }

// Declared ahead because reading is circular: this calls parsePatternStream, which calls
// resolveIncludes, which calls this again for each included file.
void readPatternFile(VhPointPattern& pattern, const VtStr& path, bool resolveIncludes,
                     VtIncludeChain& guard);
void parsePatternStream(VhPointPattern& pattern, std::istream& in, bool resolveIncludes,
                        VtIncludeChain& guard);

// The constraints read so far by their pair of ids (either way round): the constraint's index.
using PairIndex = std::unordered_map<std::uint32_t, int>;

// Puts the smaller id in the high part, so 7 3 and 3 7 both give 3 * (kMaxPointId + 1) + 7. The
// key is unique only for ids in 1..kMaxPointId, so ids must be checked before they get here.
std::uint32_t pairKey(int id1, int id2)
{
    const auto [low, high] = std::minmax(id1, id2);
    return static_cast<std::uint32_t>(low) * (VhPointPattern::kMaxPointId + 1) + static_cast<std::uint32_t>(high);
}

// One DISTANCES line, line lineNumber of its file (0: not known); false (with the message
// pushed) when the read must stop. pairs holds every constraint of the pattern.
bool readDistanceLine(VhPointPattern& pattern, PairIndex& pairs, VtStr line, int lineNumber)
{
    const VtFileLine where{VtStr(), lineNumber};
    int id1 = 0;
    int id2 = 0;
    // The parsers share line, so the order of the calls is the column order: two ids, average,
    // deviation.
    if (!VtParseIntDefault(line, id1)) {
        VtError("Couldn't read first point id.");
        return false;
    }
    if (!VtParseIntDefault(line, id2)) {
        VtError("Couldn't read second point id.");
        return false;
    }
    if (!validPointId(id1) || !validPointId(id2)) {
        VtErrorf("Point ids must lie in 1..%d between points %d and %d",
                 VhPointPattern::kMaxPointId, id1, id2);
        return false;
    }
    float average = 0.0f;
    if (!VtParseFloatDefault(line, average)) {
        VtError(VtFileLineMessage(
            where, VtStr().appendFormat("Couldn't read average distance between points %d and %d", id1, id2)));
        return false;
    }
    // Zero is refused along with negative values, so a stored average is above zero.
    if (average <= 0.0f) {
        VtErrorf("Invalid average distance between points %d and %d", id1, id2);
        return false;
    }
    float deviation = 0.0f;
    if (!VtParseFloatDefault(line, deviation)) {
        VtError(VtFileLineMessage(
            where, VtStr().appendFormat("Couldn't read standard deviation of distance between points %d and %d",
                                        id1, id2)));
        return false;
    }
    // The deviation is a divisor below; zero would give an infinite weight.
    if (deviation <= 0.0f) {
        VtErrorf("Invalid standard deviation of distance between points %d and %d", id1, id2);
        return false;
    }
    VtCountKeysVisited(1);
    // The value offered is the index the constraint gets if appended now, so the map and the array
    // stay in step. If the pair is already known, try_emplace changes nothing and slot points at
    // the earlier entry.
    const auto [slot, added] = pairs.try_emplace(pairKey(id1, id2), pattern.constraints.count());
    if (!added) {
        // A repeat counts as the same when the averages match exactly. Its deviation is not
        // compared, and the weight from the first line stays in force.
        if (pattern.constraints[slot->second].average == average) return true;  // repeated
        VtErrorf("Two different constraints are specified between points %d and %d\n", id1,
                 id2);
        return false;
    }
    // The weight is the inverse variance: a deviation of 0.5 is stored as 1 / 0.25 = 4.
    // writePointPatternStream turns it back with a square root.
    pattern.constraints.append({id1, id2, average, 1.0f / (deviation * deviation)});
    return true;
}

// The body of a DISTANCES block opened on line blockLine (0: not known).
bool readDistances(VhPointPattern& pattern, PairIndex& pairs, const VtStr& body, int blockLine)
{
    VtISStream in(body.c_str());
    VtStr line;
    int k = 0;
    for (line.readLine(in); !line.isNull(); line.readLine(in)) {
        ++k;
        if (!readDistanceLine(pattern, pairs, line, blockLine > 0 ? blockLine + k : 0)) return false;
    }
    return true;
}

// One INCLUDE block; false (with the messages pushed) when the read must stop.
bool readInclude(VhPointPattern& pattern, const VtStr& body)
{
    // Remembered so that the check after the loop reacts only to errors from this block, not to
    // messages already on the status.
    const VtStatus::Message* before = VtDefaultStatus.first();
    VtStr fileName;
    int offset = 0;
    VtISStream in(body.c_str());
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, VtDefaultStatus)) break;
        // A null tag marks the end of the block. FILE_NAME is required, while MARKER_ID_OFFSET may
        // be left out and is then 0.
        if (tag.isNull()) {
            if (fileName.isNull()) VtError("No FILE_NAME specified.");
            break;
        }
        if (tag == "FILE_NAME") {
            fileName = value;
            fileName.expandSystemPathVariables();
        } else if (tag == "MARKER_ID_OFFSET") {
            if (!VtParseIntDefault(value, offset)) {
                VtErrorf("Invalid value for %s.", tag.c_str());
                break;
            }
        } else {
            VtError("Invalid tag '" + tag + "'");
            break;
        }
    }
    // Every way out of the loop ends here, so the outcome rests on pushed errors alone, and the
    // general message follows the specific one.
    if (errorPushedSince(before)) {
        VtError("Unable to read INCLUDE section.");
        return false;
    }
    pattern.addInclude(fileName, offset);
    return true;
}

// Replaces the include entries by the constraints of their files. It works in two passes, reading
// every file and then combining in list order, and touches pattern only after both succeed; on an
// error the constraints and includes stay as they were.
void resolveIncludes(VhPointPattern& pattern, VtIncludeChain& guard)
{
    if (pattern.includes.count == 0) return;
    const VtStatus::Message* before = VtDefaultStatus.first();
    struct SubPattern
    {
        VhPointPattern pattern;
        int offset = 0;
    };
    std::vector<SubPattern> subs(pattern.includes.count);
    int s = 0;
    for (VtDLListReadCursor cursor(pattern.includes); cursor.node != nullptr; cursor.next(), ++s) {
        const VhPointPattern::Include* include =
            *static_cast<VhPointPattern::Include* const*>(cursor.data());
        // The scope lasts for one loop pass, so it covers the nested read below and is left before
        // the next sibling is entered. When it isn't entered, the file is not read and its
        // sub-pattern stays empty.
        const VtIncludeScope scope(guard, include->fileName);
        if (scope.entered()) readPatternFile(subs[s].pattern, include->fileName, true, guard);
        subs[s].offset = include->markerIdOffset;
        if (errorPushedSince(before)) {
            VtError("Unable to include sub-point pattern.");
            return;
        }
    }
    VhPointPattern result;
    result.constraints = pattern.constraints;
    for (const SubPattern& sub : subs) {
        // Result is both input and output, so each file must land above all ids merged so far.
        // With ids up to 10 here, a file with ids 1..4 needs an offset of at least 10; that gives
        // 11..14, and the next file must start above 14.
        combinePointPatterns(result, result, sub.pattern, sub.offset);
        if (errorPushedSince(before)) {
            VtError("Unable to include sub-point pattern.");
            return;
        }
    }
    pattern.constraints = result.constraints;
    pattern.includes.deleteAll();
}

// Clears the pattern first, so after an error it holds whatever was read up to that point. The
// header and version lines must be present, but their text is not compared with anything.
void parsePatternStream(VhPointPattern& pattern, std::istream& in, bool resolve,
                        VtIncludeChain& guard)
{
    pattern.clear();
    // Lives for the whole read, so a pair repeated in a second DISTANCES block is still
    // recognized.
    PairIndex pairs;
    VtStr line;
    line.readLine(in);
    if (line.isNull()) {
        VtError("Cannot read header.");
        return;
    }
    line.readLine(in);
    if (line.isNull()) {
        VtError("Cannot read version.");
        return;
    }
    VtTagLines lines;
    lines.read = 2;  // the header and version lines
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, nullptr, VtDefaultStatus, lines)) return;
        if (tag.isNull()) {
            // Includes wait until all tags are read, because the offsets are checked against the
            // highest id of the complete pattern.
            if (resolve) resolveIncludes(pattern, guard);
            return;
        }
        if (tag == "DISTANCES") {
            if (!readDistances(pattern, pairs, value, lines.entry)) return;
        } else if (tag == "INCLUDE") {
            if (!readInclude(pattern, value)) return;
        } else {
            VtError("Invalid tag '" + tag + "'");
            return;
        }
    }
}

void readPatternFile(VhPointPattern& pattern, const VtStr& path, bool resolve,
                     VtIncludeChain& guard)
{
    if (!VtFileCheckReadable(path, VtDefaultStatus)) return;
    std::ifstream in(path.c_str());
    if (!in.is_open()) {
        VtError("Couldn't open " + path + ".");
        return;
    }
    // Taken after the open checks, so the closing message is added only for errors in the content.
    // With nested includes each level adds its own path, which shows the way to the failing file.
    const VtStatus::Message* before = VtDefaultStatus.first();
    parsePatternStream(pattern, in, resolve, guard);
    if (errorPushedSince(before)) VtError("Error reading pattern file " + path + ".");
}

}  // namespace

// Squared deviation from the average in units of the variance. With average 5 and weight 4, a
// distance of 6 costs 1 * 4 = 4.
float VhPointPattern::Constraint::cost(float distance) const
{
    const float d = average - distance;
    return d * d * weight;
}

// The inverse of cost: the two distances at which it equals penalty. Average 5, weight 4 and
// penalty 4 give 5 - 1 = 4 and 5 + 1 = 6. Penalty must not be negative, and low falls below zero
// when the half width exceeds the average.
void VhPointPattern::Constraint::range(float penalty, float& low, float& high) const
{
    const float half = std::sqrt(penalty / weight);
    low = average - half;
    high = average + half;
}

// The list holds pointers, so each Include is allocated anew; sharing them would have two
// destructors delete the same records.
VhPointPattern::VhPointPattern(const VhPointPattern& other) : constraints(other.constraints)
{
    for (VtDLListReadCursor cursor(other.includes); cursor.node != nullptr; cursor.next()) {
        const Include* include = *static_cast<Include* const*>(cursor.data());
        addInclude(include->fileName, include->markerIdOffset);
    }
}

VhPointPattern& VhPointPattern::operator=(const VhPointPattern& other)
{
    // Without this, self-assignment would delete the includes before the loop could copy them.
    if (this == &other) return *this;
    constraints = other.constraints;
    includes.deleteAll();
    for (VtDLListReadCursor cursor(other.includes); cursor.node != nullptr; cursor.next()) {
        const Include* include = *static_cast<Include* const*>(cursor.data());
        addInclude(include->fileName, include->markerIdOffset);
    }
    return *this;
}

VhPointPattern::~VhPointPattern() { includes.deleteAll(); }

void VhPointPattern::readFile(const VtStr& path, bool resolveIncludes)
{
    VtIncludeChain guard("Point pattern");
    guard.begin(path);
    readPatternFile(*this, path, resolveIncludes, guard);
}

void VhPointPattern::addInclude(const VtStr& fileName, int markerIdOffset)
{
    includes.append(new Include{VtStr(fileName.c_str()), markerIdOffset});
}

void VhPointPattern::clear()
{
    constraints.resize(0);
    includes.deleteAll();
}

// INT_MAX when there are no constraints; ids behind unresolved includes are not seen.
int VhPointPattern::minPointId() const
{
    int id = INT_MAX;
    for (const Constraint& c : constraints) {
        if (c.id1 < id) id = c.id1;
        if (c.id2 < id) id = c.id2;
    }
    return id;
}

// 0 when there are no constraints, which callers here use directly as a vector size and as the
// highest taken id.
int VhPointPattern::maxPointId() const
{
    int id = 0;
    for (const Constraint& c : constraints) {
        if (c.id1 > id) id = c.id1;
        if (c.id2 > id) id = c.id2;
    }
    return id;
}

// Counts distinct ids: constraints 1-2 and 2-3 give 3. Ids below 1 are skipped because id - 1
// indexes the vector.
int VhPointPattern::pointCount() const
{
    std::vector<bool> seen(maxPointId(), false);
    int count = 0;
    for (const Constraint& c : constraints) {
        for (int id : {c.id1, c.id2}) {
            if (id < 1 || seen[id - 1]) continue;
            seen[id - 1] = true;
            ++count;
        }
    }
    return count;
}

// A constraint goes when either end is listed, so an unlisted point can vanish too: removing 2
// from 1-2 and 2-3 leaves nothing. Remaining ids are not renumbered, and includes are untouched.
void VhPointPattern::removePoints(const VtDArray<int>& ids)
{
    auto listed = [&ids](int id) {
        for (int i : ids)
            if (i == id) return true;
        return false;
    };
    VtDArray<Constraint> kept;
    for (const Constraint& c : constraints)
        if (!listed(c.id1) && !listed(c.id2)) kept.append(c);
    constraints = kept;
}

// Groups the constraints into connected parts with a union-find over the ids. For 1-2, 3-4 and
// 2-5, the roots are 1 and 3, so parts[0] gets 1-2 and 2-5 and parts[1] gets 3-4. Parts come in
// order of their smallest id, ids keep their numbers, and includes are not passed on.
void VhPointPattern::splitConnected(VtDArray<VhPointPattern>& parts) const
{
    const int n = maxPointId();
    std::vector<int> parent(n, -1);  // by id - 1; -1 marks a root
    std::vector<bool> used(n, false);
    auto root = [&parent](int index) {
        while (parent[index] != -1) index = parent[index];
        return index;
    };
    for (const Constraint& c : constraints) {
        if (c.id1 < 1 || c.id2 < 1) continue;
        used[c.id1 - 1] = true;
        used[c.id2 - 1] = true;
        const int a = root(c.id1 - 1);
        const int b = root(c.id2 - 1);
        // The larger root is hung under the smaller one. Equal roots are left alone, since linking
        // a root to itself would make the search for it endless.
        if (a < b) parent[b] = a;
        if (b < a) parent[a] = b;
    }
    // Roots are the smallest ids of their parts, so increasing id order meets every root
    // before the other ids of its part.
    std::vector<int> label(n, -1);
    int labelCount = 0;
    for (int i = 0; i < n; ++i) {
        // An id in a gap of the numbering also has parent -1 and would otherwise get an empty part
        // of its own.
        if (!used[i]) continue;
        label[i] = parent[i] == -1 ? labelCount++ : label[root(i)];
    }
    parts.resize(0);
    parts.resize(labelCount);
    for (const Constraint& c : constraints) {
        if (c.id1 < 1 || c.id2 < 1) continue;
        // Both ends share a root, so the label of id1 is enough.
        parts[label[c.id1 - 1]].constraints.append(c);
    }
}

// False for an empty pattern, and false again once resolveIncludes has emptied the list.
bool VhPointPattern::isIncludeOnly() const
{
    return includes.count > 0 && constraints.count() == 0;
}

// Compares position by position and exactly: the same constraints in another order, or 1-2 against
// 2-1, count as different.
bool operator==(const VtDArray<VhPointPattern::Constraint>& a,
                const VtDArray<VhPointPattern::Constraint>& b)
{
    if (a.count() != b.count()) return false;
    for (int i = 0; i < a.count(); ++i) {
        const VhPointPattern::Constraint& x = a[i];
        const VhPointPattern::Constraint& y = b[i];
        if (x.id1 != y.id1 || x.id2 != y.id2 || x.average != y.average || x.weight != y.weight)
            return false;
    }
    return true;
}

void readPointPatternStream(VhPointPattern& pattern, std::istream& in, bool resolveIncludes)
{
    VtIncludeChain guard("Point pattern");
    guard.begin(VtStr());
    parsePatternStream(pattern, in, resolveIncludes, guard);
}

// For a pattern whose includes were kept unresolved, such as one read with resolveIncludes false.
void includePointPatterns(VhPointPattern& pattern)
{
    VtIncludeChain guard("Point pattern");
    guard.begin(VtStr());
    resolveIncludes(pattern, guard);
}

// Every shifted id must lie above first's highest id, not merely be unused: with ids 1 and 5 in
// first, a shifted 2 is refused. On an error result ends up empty. Includes of either input are
// not carried over.
void combinePointPatterns(VhPointPattern& result, const VhPointPattern& first,
                          const VhPointPattern& second, int offset)
{
    const int highest = first.maxPointId();
    VtDArray<VhPointPattern::Constraint> combined = first.constraints;
    bool duplicate = false;
    bool outOfRange = false;
    for (const VhPointPattern::Constraint& c : second.constraints) {
        // Widened before adding, so a large offset cannot overflow int. The narrowed values stored
        // below are used only if both checks pass.
        const int64_t id1 = int64_t{c.id1} + offset;
        const int64_t id2 = int64_t{c.id2} + offset;
        if (id1 <= highest || id2 <= highest) duplicate = true;
        if (!validPointId(id1) || !validPointId(id2)) outOfRange = true;
        combined.append({static_cast<int>(id1), static_cast<int>(id2), c.average, c.weight});
    }
    // Result may be the same object as first or second, so it is cleared only after both have been
    // read into combined.
    result.clear();
    // Tested first, so a shifted id below 1 gets this message too: highest is at least 0. The
    // range message is therefore left for ids above kMaxPointId.
    if (duplicate) {
        VtErrorf("Using a marker id offset of %d would result in duplicate point ids in the "
                 "combined point pattern.",
                 offset);
        return;
    }
    if (outOfRange) {
        VtErrorf("Using a marker id offset of %d would result in point ids outside 1..%d in the "
                 "combined point pattern.",
                 offset, VhPointPattern::kMaxPointId);
        return;
    }
    result.constraints = combined;
}

// Writes what parsePatternStream reads. The weight goes out as a deviation again, 4 becoming
// sqrt(1 / 4) = 0.5, and the DISTANCES block is omitted when there are no constraints.
void writePointPatternStream(const VhPointPattern& pattern, std::ostream& out)
{
    out << "Vyr Point Pattern File\n"
        << "v1.00\n";
    if (pattern.constraints.count() > 0) {
        out << "DISTANCES {\n";
        for (const VhPointPattern::Constraint& c : pattern.constraints) {
            out << "  " << c.id1 << ' ' << c.id2 << ' ' << c.average << ' '
                << std::sqrt(1.0f / c.weight) << '\n';
        }
        out << "}\n";
    }
    const VtStr variable = VtDataDirVariableName();
    for (VtDLListReadCursor cursor(pattern.includes); cursor.node != nullptr; cursor.next()) {
        const VhPointPattern::Include* include =
            *static_cast<VhPointPattern::Include* const*>(cursor.data());
        // Shortened on a separate string, so the pattern keeps its own path; readInclude expands
        // the variable when reading.
        VtStr fileName(include->fileName.c_str());
        fileName.abbreviateWithSystemVariable(variable);
        out << "INCLUDE {\n"
            << "  FILE_NAME: " << fileName.c_str() << '\n'
            << "  MARKER_ID_OFFSET: " << include->markerIdOffset << '\n'
            << "}\n";
    }
}

void writePointPatternFile(const VhPointPattern& pattern, const VtStr& path)
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtError("Couldn't open " + path + ".");
        return;
    }
    writePointPatternStream(pattern, out);
    // Commit comes after the whole text has been written, and its failure is the only write error
    // reported here.
    if (!out.commit()) VtError("Couldn't write " + path + ".");
}
