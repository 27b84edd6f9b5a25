/*
 * Reads, combines and writes text files that hold, by body id, a scaling rotation, three factors
 * and a correction vector. A read goes through the header, the entries, the correction vectors and
 * the INCLUDE sections in that order, and opens included files after its own stream has been read
 * without error. One include chain object is handed down through nested reads, so that depth and
 * repeated paths are judged across files. A scaling sits in the slot whose index is its body id,
 * and an empty slot means the body has none. The void methods report failure by a message on the
 * default status, which the code here then looks at.
 */
#include "motion/body_scaling.h"

#include "math/svd.h"
#include "system/environment.h"
#include "system/file_utils.h"
#include "system/include_chain.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

namespace {

constexpr const char* kHeader = "Vyr Graphic Scaling File";
constexpr int kMaxBodyId = 65535;
// Spare slots added whenever reading outgrows the array, so that rising ids do not cost a resize
// each. readEntries cuts the spare slots off again when the entries end.
constexpr int kSlotStep = 50;

// Looks at the front message of the default status. The void read and combine steps have no return
// value, so this is how their outcome reaches the code that called them.
bool latestIsError()
{
    return VtDefaultStatus.first() != nullptr && VtDefaultStatus.first()->isError();
}

// Extraction with >> leaves the line end in the stream, and a following getline would then return
// the empty rest of the old line. This moves on to the start of the next line.
void skipLine(std::istream& in)
{
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// The whole-number tokens of a line; false when some token is not a whole number.
bool lineIntegers(const std::string& line, std::vector<long>& out)
{
    std::istringstream tokens(line);
    std::string token;
    while (tokens >> token) {
        char* end = nullptr;
        const long value = std::strtol(token.c_str(), &end, 10);
        // The first test catches a token without digits ("abc"), the second one with a tail
        // ("12x", "1.5"). Numbers found before the bad token stay in out, and readEntries relies
        // on that: "0 0 7 left" gives false but still yields 0, 0, 7.
        if (end == token.c_str() || *end != '\0') return false;
        out.push_back(value);
    }
    return true;
}

bool readThree(std::istream& in, float* values)
{
    return static_cast<bool>(in >> values[0] >> values[1] >> values[2]);
}

// Device and inode of the file at path; false when it cannot be looked at.
// A plain file is read (never a compressed variant), so the chain knows files by their names as
// given.
VtIncludeChain includeChain()
{
    return VtIncludeChain("Body scaling", VtIncludeChain::kDefaultMaxDepth, VtIncludeChain::Names::AsGiven);
}

} // namespace

// --- One scaling ---

VaBodyScaling::VaBodyScaling()
{
    VtMatrix3fSetScalar(rotation, 1.0f);
}

// childBodies is left out of the initializer list and so starts empty. A copy of a scaling that
// has children therefore does not compare equal to its source.
VaBodyScaling::VaBodyScaling(const VaBodyScaling& other)
    : bodyId(other.bodyId), weightedBodyId(other.weightedBodyId), rotation(other.rotation), scaling(other.scaling),
      otoCorrection(other.otoCorrection)
{
}

VaBodyScaling& VaBodyScaling::operator=(const VaBodyScaling& other)
{
    bodyId = other.bodyId;
    weightedBodyId = other.weightedBodyId;
    // Emptied and not copied, so that assignment ends in the same state as copy construction.
    childBodies.resize(0);
    rotation = other.rotation;
    scaling = other.scaling;
    otoCorrection = other.otoCorrection;
    return *this;
}

void VaBodyScaling::setRotation(const float* rows)
{
    VtMatrix3fCopy(rotation, rows);
}

void VaBodyScaling::setFromMatrix(const float* M)
{
    // A matrix that only turns has three singular values of 1, so no decomposition is needed. The
    // shortcut also keeps M itself as the rotation; with equal singular values the decomposition
    // is free to return other axes.
    if (VtMatrix3fIsOrthogonal(M) && VtMatrix3fHasUnitRows(M)) {
        VtMatrix3fCopy(rotation, M);
        scaling = VtPoint{1.0f, 1.0f, 1.0f};
        return;
    }
    VtDenseMatrix A(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A(i, j) = M[3 * i + j];
    // U is not read afterwards. What is kept is the stretch V W V^T, while the turn that M applies
    // besides the stretch is dropped.
    const VtSingularValueDecomposition svd(A, false, true, true);
    // The swapped indices store the transpose: row i of the rotation is column i of V, the axis
    // along which factor s[i] acts.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rotation[3 * i + j] = svd.v(j, i);
    scaling = VtPoint{svd.s[0], svd.s[1], svd.s[2]};
}

void VaBodyScaling::toCoordSystem(VtCoordSystem& out) const
{
    VtCoordSystem R;
    R.setScalar(1.0f);
    R.setRotation(rotation);
    VtCoordSystem inverse;
    // A rigid inverse is right for a pure rotation, so the rows of rotation have to be orthonormal
    // by the time this is called.
    inverse.setRigidInverse(R);
    VtCoordSystem S;
    S.setScalar(1.0f);
    S(0, 0) = scaling.x;
    S(1, 1) = scaling.y;
    S(2, 2) = scaling.z;
    VtCoordSystem::product(out, inverse, S);
    // out is destination and left operand at once, so product has to cope with that. With an
    // identity rotation and factors (2, 1, 1) the result is the diagonal matrix 2, 1, 1, 1.
    VtCoordSystem::product(out, out, R);
}

bool VaBodyScaling::operator==(const VaBodyScaling& other) const
{
    if (bodyId != other.bodyId || weightedBodyId != other.weightedBodyId) return false;
    if (childBodies.count() != other.childBodies.count()) return false;
    for (int i = 0; i < childBodies.count(); ++i)
        if (childBodies[i] != other.childBodies[i]) return false;
    // A NaN in the scaling or correction vector makes a scaling unequal even to itself.
    return VtMatrix3fEqual(rotation, other.rotation) && scaling.x == other.scaling.x &&
           scaling.y == other.scaling.y && scaling.z == other.scaling.z && otoCorrection.x == other.otoCorrection.x &&
           otoCorrection.y == other.otoCorrection.y && otoCorrection.z == other.otoCorrection.z;
}

void VaPrintPoint(std::ostream& out, const VtPoint& point)
{
    // The stream forgets a width after one item, hence the repeated setw.
    out << std::setw(15) << point.x << std::setw(15) << point.y << std::setw(15) << point.z;
}

void printBodyScaling(std::ostream& out, const VaBodyScaling& scaling)
{
    out << ">--- body scaling for body id = " << scaling.bodyId << "\n";
    out << "  weighted body id = " << scaling.weightedBodyId << "\n";
    out << "  rotation matrix  = ";
    VtMatrix3fPrint(scaling.rotation, out);
    out << "\n";
    out << "  scaling vector   = " << scaling.scaling << "\n";
    out << "  oto correction   = " << scaling.otoCorrection << "\n";
    out << "  child bodies     = [  ";
    for (int child : scaling.childBodies) out << child << "  ";
    out << "]\n<---";
}

// --- The list ---

void VaBodyScalingList::clear()
{
    // entryCount and ownBodyIdOffset keep their values here; assign copies both right after its
    // call.
    m_scalings.clear();
    m_includes.clear();
}

// Any int may be asked for. get has no range test of its own, so this has to come first.
bool VaBodyScalingList::has(int bodyId) const
{
    return bodyId >= 0 && bodyId < arrayLength() && m_scalings[static_cast<size_t>(bodyId)] != nullptr;
}

// Searches from the top because the array may end in empty slots. With scalings in slots 3 and 7
// of 57 the result is 7; slot 0 does not count.
int VaBodyScalingList::lastBodyId() const
{
    for (int id = arrayLength() - 1; id >= 1; --id)
        if (has(id)) return id;
    return 0;
}

void VaBodyScalingList::add(const VaBodyScaling& scaling, VtStatus& status)
{
    const int id = scaling.bodyId;
    // A negative id has no slot and is dropped without a message.
    if (id < 0) return;
    if (id >= arrayLength()) m_scalings.resize(static_cast<size_t>(id) + 1);
    if (has(id)) {
        status.errorf("There is already a body scaling for body %d.", id);
        return;
    }
    m_scalings[static_cast<size_t>(id)] = std::make_unique<VaBodyScaling>(scaling);
}

void VaBodyScalingList::replace(const VaBodyScaling& scaling)
{
    // add refuses a taken slot, so the old scaling goes first. The argument must not refer to the
    // scaling held in this list under that id, because it is deleted before the copy is made.
    if (has(scaling.bodyId)) m_scalings[static_cast<size_t>(scaling.bodyId)].reset();
    add(scaling, VtDefaultStatus);
}

void VaBodyScalingList::move(int fromId, int toId)
{
    if (fromId == toId || !has(fromId) || toId < 0) return;
    if (toId >= arrayLength()) m_scalings.resize(static_cast<size_t>(toId) + 1);
    // The pointer changes hands, so the object keeps its address and its child bodies. A scaling
    // that was in the target slot would be deleted by this assignment.
    m_scalings[static_cast<size_t>(toId)] = std::move(m_scalings[static_cast<size_t>(fromId)]);
    // Keeps the rule that a slot's index and the id inside it agree.
    m_scalings[static_cast<size_t>(toId)]->bodyId = toId;
}

void VaBodyScalingList::assign(const VaBodyScalingList& other)
{
    // Without this test clear would empty the source before it is copied.
    if (this == &other) return;
    clear();
    entryCount = other.entryCount;
    ownBodyIdOffset = other.ownBodyIdOffset;
    // Takes over the full length, empty tail included, since operator== compares lengths.
    m_scalings.resize(other.m_scalings.size());
    for (size_t i = 0; i < other.m_scalings.size(); ++i)
        if (other.m_scalings[i]) m_scalings[i] = std::make_unique<VaBodyScaling>(*other.m_scalings[i]);
    m_includes = other.m_includes;
}

bool VaBodyScalingList::operator==(const VaBodyScalingList& other) const
{
    // Spare slots count: lists with the same scalings but different array lengths are unequal.
    // ownBodyIdOffset plays no part in the comparison.
    if (entryCount != other.entryCount || m_scalings.size() != other.m_scalings.size()) return false;
    for (size_t i = 0; i < m_scalings.size(); ++i) {
        const VaBodyScaling* a = m_scalings[i].get();
        const VaBodyScaling* b = other.m_scalings[i].get();
        if ((a == nullptr) != (b == nullptr) || (a != nullptr && !(*a == *b))) return false;
    }
    if (m_includes.size() != other.m_includes.size()) return false;
    for (size_t i = 0; i < m_includes.size(); ++i)
        if (!(m_includes[i].path == other.m_includes[i].path) ||
            m_includes[i].bodyIdOffset != other.m_includes[i].bodyIdOffset)
            return false;
    return true;
}

void VaBodyScalingList::combine(const VaBodyScalingList& base, const VaBodyScalingList& other, int offset)
{
    const VaBodyScalingList otherCopy(other); // other may be this list
    // The includes of base come along, those of other do not, so other should have its includes
    // resolved beforehand.
    assign(base);
    // With a last id of 12 in base and a negative offset, body 3 of other becomes body 15.
    if (offset < 0) offset = base.lastBodyId();
    for (int id = 0; id < otherCopy.arrayLength(); ++id) {
        if (!otherCopy.has(id)) continue;
        const int target = id + offset;
        if (has(target)) {
            // The scalings added before the clash stay in this list, so after an error the result
            // is a partial one.
            VtDefaultStatus.errorf("Combining would result in two scalings for body %d", target);
            return;
        }
        VaBodyScaling moved(*otherCopy.get(id));
        moved.bodyId = target;
        add(moved, VtDefaultStatus);
        // add leaves the count alone, so it is kept in step here.
        ++entryCount;
    }
}

// --- Reading ---

bool readBodyScalingHeader(std::istream& in, float* version, VtStatus& status)
{
    std::string line;
    if (!std::getline(in, line)) {
        status.error("Unable to read from file.");
        return false;
    }
    if (line.size() > 80) line.resize(80);
    // A match is accepted at position 0 only, which makes this a prefix test. Text after the
    // header words, such as a carriage return, does no harm.
    if (line.rfind(kHeader, 0) != 0) {
        status.error("Invalid datafile header id.");
        return false;
    }
    char v = 0;
    // get does not skip white space, so the 'v' has to be the first character of the second line.
    if (!in.get(v)) {
        status.error("Unable to read version identifier.");
        return false;
    }
    if (v != 'v') {
        status.error("Version identifier not found.");
        return false;
    }
    float number = 0.0f;
    if (!(in >> number)) {
        status.error("Unable to read datafile version number.");
        return false;
    }
    // Together the tests let 1.0 through: 1.5 fails the first, and 0.9 is cut to 0 and fails the
    // second.
    if (number > 1.0f || static_cast<int>(number) != 1) {
        status.errorf("Unsupported datafile version %.2f. Application uses version %.2f.", static_cast<double>(number),
                      1.0);
        return false;
    }
    // Leaves the stream at the third line, where the content begins.
    skipLine(in);
    if (version != nullptr) *version = number;
    return true;
}

bool checkBodyScalingFile(const VtStr& path, float* version)
{
    std::ifstream in(path.c_str());
    if (!in) {
        VtDefaultStatus.errorf("Unable to open file \"%s\".", path.c_str());
        return false;
    }
    return readBodyScalingHeader(in, version, VtDefaultStatus);
}

void VaBodyScalingList::placeScaling(std::unique_ptr<VaBodyScaling> scaling)
{
    const int id = scaling->bodyId;
    if (id >= arrayLength()) {
        // The larger of length and id, plus 50. With 50 slots, id 50 gives 100 and id 120 gives
        // 170.
        const int grown = arrayLength() + kSlotStep > id + kSlotStep ? arrayLength() + kSlotStep : id + kSlotStep;
        m_scalings.resize(static_cast<size_t>(grown));
    }
    // A repeated id replaces the earlier scaling without a message. The id must not be negative;
    // readEntries has checked that.
    m_scalings[static_cast<size_t>(id)] = std::move(scaling);
}

// Entries, then the correction vectors; false when reading must stop.
bool VaBodyScalingList::readEntries(std::istream& in)
{
    int highest = -1;
    int entries = 0;
    std::string line;
    std::vector<long> numbers;
    for (;;) {
        if (!std::getline(in, line)) {
            if (entries == 0) {
                m_scalings.resize(static_cast<size_t>(highest + 1));
                entryCount = 0;
                return true;
            }
            clear();
            VtDefaultStatus.error("Unexpected end of file.");
            return false;
        }
        numbers.clear();
        const bool whole = lineIntegers(line, numbers);
        // The count of numbers tells the two parts apart: "0 0 7" opens the entry of body 7, while
        // "0 7" is the first line of the correction vectors. That line stays in numbers for use
        // after the loop.
        if (whole && numbers.size() == 2) break;
        // A blank line yields no numbers and so counts as invalid; entries have to follow one
        // another directly.
        if (numbers.size() < 3) {
            clear();
            VtDefaultStatus.error("Invalid body scaling entry.");
            return false;
        }
        const long id = numbers[2];
        int weighted = 0;
        if (!(in >> weighted)) {
            VtDefaultStatus.error("Error reading file.");
            VtDefaultStatus.error("Could not read other body id.");
            return false;
        }
        // Slot 0 stays empty in a list read from a stream, and the upper bound limits how far one
        // entry can grow the array.
        if (id < 1 || id > kMaxBodyId) {
            clear();
            VtDefaultStatus.errorf("Invalid body id %ld or number of bodies does not match number in mapping.", id);
            return false;
        }
        auto scaling = std::make_unique<VaBodyScaling>();
        scaling->bodyId = static_cast<int>(id);
        scaling->weightedBodyId = weighted;
        static const char* const kRowNames[3] = {"first", "second", "third"};
        for (int row = 0; row < 3; ++row) {
            float* r = &scaling->rotation[3 * row];
            if (!readThree(in, r)) {
                const std::string text = std::string("Unable to read the ") + kRowNames[row] + " row of the rotation" +
                                         " matrix for body " + std::to_string(id);
                VtDefaultStatus.error(VtStr(text.c_str()));
                return false;
            }
            const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            // A row (0, 0, 2) has length 2, draws a warning and becomes (0, 0, 1). Lengths are
            // corrected here; the angles between rows stay as read.
            if (std::fabs(length - 1.0f) >= 1e-4f) {
                const std::string text = "The scaling rotation matrix for body " + std::to_string(id) +
                                         " was not normalized in the scaling file.";
                VtDefaultStatus.warning(VtStr(text.c_str()));
                for (int k = 0; k < 3; ++k) r[k] /= length;
            }
        }
        float factors[3];
        if (!readThree(in, factors)) {
            VtDefaultStatus.errorf("Unable to read scaling vector for body %ld.", id);
            return false;
        }
        // Keeps the scale matrix invertible. The sign is lost in the process: -0.0005 becomes
        // 0.001, while -2 passes unchanged.
        for (float& f : factors)
            if (std::fabs(f) < 0.001f) f = 0.001f;
        scaling->scaling = VtPoint{factors[0], factors[1], factors[2]};
        int children = 0;
        if (!(in >> children)) {
            VtDefaultStatus.errorf("Unable to read number of child bodies for body %ld.", id);
            return false;
        }
        // Child ids are read but not kept.
        for (int c = 0; c < children; ++c) {
            int child = 0;
            if (!(in >> child)) {
                VtDefaultStatus.errorf("Unable to read child body id for scaling of body %ld.", id);
                return false;
            }
        }
        placeScaling(std::move(scaling));
        if (id > highest) highest = static_cast<int>(id);
        // The getline at the top of the loop needs to start on a fresh line.
        skipLine(in);
        ++entries;
    }

    // A highest id of 7 leaves 8 slots; with no entry highest is still -1 and leaves none.
    m_scalings.resize(static_cast<size_t>(highest + 1));
    entryCount = entries;
    if (entries == 0) return true;
    // The first id comes from the line that ended the entry loop, later ones are extracted at the
    // end of each turn.
    long id = numbers[1];
    for (int read = 0;;) {
        if (!has(static_cast<int>(id))) {
            clear();
            VtDefaultStatus.errorf("Unable to locate body id %ld for origin to origin correction vector.", id);
            return false;
        }
        float vector[3];
        if (!readThree(in, vector)) {
            VtDefaultStatus.error("Unable to read origin to origin correction vector.");
            return false;
        }
        get(static_cast<int>(id))->otoCorrection = VtPoint{vector[0], vector[1], vector[2]};
        // Tested before the next id is read, so that nothing past the last vector is taken. With
        // two entries the stream is asked for one more id, not two.
        if (++read == entries) break;
        long unused = 0;
        if (!(in >> unused >> id)) {
            VtDefaultStatus.errorf("Expected %d origin to origin correction vectors but there are only %d.", entries,
                                   read);
            VtDefaultStatus.error("Unexpected end of file.");
            return false;
        }
    }
    // Puts the stream at the line where an INCLUDE section may start.
    skipLine(in);
    return true;
}

// INCLUDE sections until the end of the input; false at the first error.
bool VaBodyScalingList::readSections(std::istream& in)
{
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, VtDefaultStatus)) return false;
        // A null tag without an error is the end of the input.
        if (tag.isNull()) return true;
        if (!(tag == "INCLUDE")) {
            VtDefaultStatus.error(VtStr("Unexpected key word ") + tag + ".");
            return false;
        }
        VtStr path;
        // Used when the section has no BODY_ID_OFFSET: the included ids then stay as they are.
        int offset = 0;
        bool failed = false;
        const std::string body = value.isNull() ? std::string() : std::string(value.c_str());
        VtISStream section(body.c_str());
        for (;;) {
            VtStr key;
            VtStr entry;
            if (!VtReadTag(section, key, entry, VtDefaultStatus)) {
                failed = true;
                break;
            }
            if (key.isNull()) break;
            if (key == "FILE_NAME") {
                path = entry;
                path.expandSystemPathVariables();
            } else if (key == "BODY_ID_OFFSET") {
                if (!entry.toInt(offset)) {
                    VtDefaultStatus.error(VtStr("Invalid value for ") + key + ".");
                    failed = true;
                    break;
                }
            } else {
                VtDefaultStatus.error(VtStr("Unexpected key word \"") + key + "\".");
                failed = true;
                break;
            }
        }
        // Tested after the loop because the keys may come in any order.
        if (!failed && path.isNull()) {
            VtDefaultStatus.error("No FILE_NAME specified.");
            failed = true;
        }
        if (failed) {
            VtDefaultStatus.errorf("Unable to read %s section.", tag.c_str());
            return false;
        }
        addInclude(path, offset);
    }
}

void VaBodyScalingList::readOnChain(std::istream& in, bool resolveIncludes, VtIncludeChain& chain)
{
    // Comes before clear, so a stream with a bad header leaves the list as it was.
    if (!readBodyScalingHeader(in, nullptr, VtDefaultStatus)) {
        VtDefaultStatus.error("Unable to validate datafile header.");
        VtDefaultStatus.error("Invalid datafile.");
        return;
    }
    clear();
    m_scalings.resize(kSlotStep);
    in >> std::ws;
    const int next = in.peek();
    // A digit means entries follow. Anything else, or the end of the input, means a file without
    // entries, which may still hold INCLUDE sections.
    if (next == std::char_traits<char>::eof() || !std::isdigit(next)) {
        m_scalings.clear();
        entryCount = 0;
    } else if (!readEntries(in)) {
        return;
    }
    if (!readSections(in)) return;
    if (resolveIncludes) resolveIncludesOnChain(chain);
}

void VaBodyScalingList::read(std::istream& in, bool resolveIncludes)
{
    // The stream has no path to enter on the chain, so the files it includes form the first level.
    VtIncludeChain chain = includeChain();
    readOnChain(in, resolveIncludes, chain);
}

void VaBodyScalingList::readFileOnChain(const VtStr& path, bool resolveIncludes, VtIncludeChain& chain)
{
    // Has to live until the method returns: path must be on the chain while readOnChain works
    // through the nested includes.
    const VtIncludeScope scope(chain, path);
    if (!scope.entered()) return;
    if (!VtFileCheckReadable(path, VtDefaultStatus)) {
        VtDefaultStatus.errorf("Unable to open \"%s\".", path.c_str());
        return;
    }
    std::ifstream in(path.c_str());
    if (!in) {
        VtDefaultStatus.errorf("Unable to open \"%s\".", path.c_str());
        return;
    }
    readOnChain(in, resolveIncludes, chain);
    // Adds the path to the messages, so a failure deep in nested includes names the files on the
    // way up.
    if (latestIsError()) VtDefaultStatus.errorf("Unable to read \"%s\".", path.c_str());
}

void VaBodyScalingList::readFile(const VtStr& path, bool resolveIncludes)
{
    VtIncludeChain chain = includeChain();
    readFileOnChain(path, resolveIncludes, chain);
}

void VaBodyScalingList::resolveIncludesOnChain(VtIncludeChain& chain)
{
    if (m_includes.empty()) return;
    std::vector<VaBodyScalingList> subLists(m_includes.size());
    for (size_t i = 0; i < m_includes.size(); ++i) {
        // Every include is read, with its own includes resolved, before the first is combined. A
        // file that cannot be read thus leaves this list and its includes unchanged.
        subLists[i].readFileOnChain(m_includes[i].path, true, chain);
        if (latestIsError()) {
            VtDefaultStatus.error("Unable to include sub-scaling.");
            return;
        }
        subLists[i].ownBodyIdOffset = m_includes[i].bodyIdOffset;
    }
    // The merge runs on a copy, so a clash of ids also leaves this list untouched.
    VaBodyScalingList combined(*this);
    combined.clearIncludes();
    for (const VaBodyScalingList& sub : subLists) {
        VaBodyScalingList next;
        // Includes are added in file order, and a negative offset counts from the last id combined
        // so far. If this list ends at 10 and two includes with offset -1 hold bodies 1 to 5 each,
        // they become 11 to 15 and 16 to 20.
        next.combine(combined, sub, sub.ownBodyIdOffset);
        if (latestIsError()) return;
        combined.assign(next);
    }
    assign(combined);
    m_includes.clear();
}

void VaBodyScalingList::resolveIncludes()
{
    VtIncludeChain chain = includeChain();
    resolveIncludesOnChain(chain);
}

// --- Writing ---

void writeBodyScalings(const VaBodyScalingList& list, std::ostream& out)
{
    out << kHeader << "\n";
    // Saved because the fixed notation and precision set below would otherwise stay on the
    // caller's stream.
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out << 'v' << std::fixed << std::setprecision(2) << 1.0 << std::endl;
    // Six decimals keep a unit row well within the 1e-4 tolerance of readEntries, so rereading
    // gives no warning.
    out << std::setprecision(6);
    for (int id = 1; id < list.arrayLength(); ++id) {
        if (!list.has(id)) continue;
        const VaBodyScaling& s = *list.get(id);
        // Three numbers with the id last are what readEntries takes as the start of an entry.
        out << std::setw(15) << 0 << std::setw(15) << 0 << std::setw(15) << id << "\n";
        out << std::setw(15) << s.weightedBodyId << "\n";
        for (int row = 0; row < 3; ++row) {
            for (int k = 0; k < 3; ++k) out << std::setw(15) << s.rotation[3 * row + k];
            out << "\n";
        }
        VaPrintPoint(out, s.scaling);
        // A child count of 0, whatever childBodies holds; the reader does not keep child ids
        // either.
        out << "\n" << std::setw(15) << 0 << "\n";
    }
    // Passes over the same slots as the first loop, so there are as many vectors as entries, as
    // the reader expects.
    for (int id = 1; id < list.arrayLength(); ++id) {
        if (!list.has(id)) continue;
        out << std::setw(15) << 0 << std::setw(15) << id << "\n";
        VaPrintPoint(out, list.get(id)->otoCorrection);
        out << "\n";
    }
    out.flags(flags);
    out.precision(precision);
    for (const VaBodyScalingList::Include& include : list.includes()) {
        VtStr path = include.path;
        // The counterpart of expandSystemPathVariables in readSections.
        path.abbreviateWithSystemVariable(VtDataDirVariableName());
        out << "INCLUDE {\n"
            << "  FILE_NAME: " << path.c_str() << "\n"
            << "  BODY_ID_OFFSET: " << include.bodyIdOffset << "\n"
            << "}\n";
    }
}

void VaBodyScalingList::save(const VtStr& path) const
{
    if (!VtFileCheckWritable(path, VtDefaultStatus)) return;
    VtReplacingFile out(path);
    if (!out.is_open()) {
        VtDefaultStatus.errorf("Unable to open \"%s\".", path.c_str());
        return;
    }
    writeBodyScalings(*this, out);
    const bool written = !out.fail();
    // The order matters: commit is not reached when a write has failed, so incomplete output is
    // not put in place of the file.
    if (!written || !out.commit() || latestIsError()) VtDefaultStatus.errorf("Unable to save \"%s\".", path.c_str());
}
