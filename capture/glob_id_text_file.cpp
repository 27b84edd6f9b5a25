/*
 * Reads and writes the text glob id file and holds its records as an array of pointers ordered by
 * frame, then camera. A whole-file read takes a frame number from the stream, lets a record parse
 * the rest, and passes it to a gatherer that refuses duplicates and restores the order. The
 * single-frame read shares that parser but files records by camera. Parse errors reach the readers
 * through the default status, so it should hold no error when a read starts. Records added later
 * go through a sorted insertion that keeps the same order.
 */
#include "capture/glob_id_text_file.h"

#include "capture/default_status.h"
#include "system/file_utils.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/status.h"
#include "toolkit/work_tally.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <unordered_set>

namespace {

const char kNotDivisibleByThree[] =
    "This line must contain sets of three characters that indicate glob ids.  For example '  1 54128' "
    "means glob 1,54, and 128.  The number of characters in this line is not divisible by three, which "
    "indicates that possibly a glob id greater than 999 has been saved in the glob id data file which is "
    "invalid.";

constexpr int kMaxIdLine = 30000;
constexpr int kMaxCameraNumber = 1000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Order of records: frame, then camera.
bool sortsBefore(const VhGIDFrameCam& a, const VhGIDFrameCam& b)
{
    // A strict order: two records with equal frame and camera sort before neither one, which is
    // how equal pairs are told from ascending ones.
    return a.frameNumber < b.frameNumber || (a.frameNumber == b.frameNumber && a.cameraNumber < b.cameraNumber);
}

// The records of a whole-file read, put in (frame, camera) order without scanning: while
// each record sorts after the one before, the records are appended and stay in order and
// unique; from the first that does not, a set of the (frame, camera) pairs read answers
// whether a pair is present, and the records are sorted once at the end. The records are
// the caller's collection, which owns them.
class RecordGatherer
{
public:
    explicit RecordGatherer(VtDArray<VhGIDFrameCam*>& records) : m_records(records) {}

    // Appends the record; false (record not taken) when its (frame, camera) is present.
    bool add(VhGIDFrameCam* record)
    {
        const int n = m_records.count();
        VtCountKeysVisited(1);
        // Sorting strictly after the last record proves the pair is new, because the array is
        // strictly ascending so far. A pair equal to the last one fails this test and is refused
        // by the set below.
        if (m_inOrder && (n == 0 || sortsBefore(*m_records[n - 1], *record))) {
            m_records.append(record);
            return true;
        }
        if (m_inOrder) {
            m_inOrder = false;
            m_pairs.reserve(static_cast<std::size_t>(n) * 2);
            // The set has stayed empty until now, so the pairs already taken must go in first;
            // otherwise a later duplicate of one of them would be accepted.
            for (const VhGIDFrameCam* r : m_records)
                m_pairs.insert(pairOf(*r));
            VtCountKeysVisited(static_cast<std::uint64_t>(n));
        }
        // A refused record stays with the caller, who can still read it for a message and must
        // delete it.
        if (!m_pairs.insert(pairOf(*record)).second)
            return false;
        m_records.append(record);
        return true;
    }

    // Puts the records in order; the pairs are unique, so the order is the one that inserting
    // each record before the first that sorts after it gives.
    void finish()
    {
        if (m_inOrder)
            return;
        std::sort(m_records.begin(), m_records.end(), [](const VhGIDFrameCam* a, const VhGIDFrameCam* b) {
            VtCountKeysVisited(1);
            return sortsBefore(*a, *b);
        });
        m_inOrder = true;
    }

private:
    static std::uint64_t pairOf(const VhGIDFrameCam& r)
    {
        // Frame in the high half, camera in the low: frame 2, camera 5 gives 0x0000000200000005.
        // Going through uint32 stops a negative camera from sign-extending over the frame bits.
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.frameNumber)) << 32 |
               static_cast<std::uint32_t>(r.cameraNumber);
    }

    VtDArray<VhGIDFrameCam*>& m_records;
    bool m_inOrder = true;
    std::unordered_set<std::uint64_t> m_pairs;
};

} // namespace

// --- Record ---

VhGIDFrameCam::VhGIDFrameCam(int frame, int camera, int n) : frameNumber(frame), cameraNumber(camera)
{
    ids.resize(n);
}

VhGIDFrameCam::VhGIDFrameCam(const VhGIDFrameCam& other)
    : frameNumber(other.frameNumber), cameraNumber(other.cameraNumber), modified(other.modified), ids(other.ids)
{
}

VhGIDFrameCam& VhGIDFrameCam::operator=(const VhGIDFrameCam& other)
{
    // Written by hand, as is the copy constructor, so a new field has to be added to both or
    // copies will lose it.
    frameNumber = other.frameNumber;
    cameraNumber = other.cameraNumber;
    modified = other.modified;
    ids = other.ids;
    return *this;
}

bool VhGIDFrameCam::read(std::istream& in)
{
    if (!(in >> cameraNumber)) {
        VtErrorf("Frame %d:  Error reading camera ID.", frameNumber);
        return false;
    }
    if (cameraNumber < 1) {
        VtErrorf("Frame %d:  Invalid camera ID.", frameNumber);
        return false;
    }
    // Drops the rest of the head line, so that the next character examined is the first one of the
    // id line.
    in.ignore(80, '\n');
    if (in.fail()) {
        VtError("Read Error.");
        return false;
    }

    // The first character picks the form. A fixed-form line as written starts with a blank or a
    // digit, so '!' cannot be confused with an id.
    if (in.peek() == '!') {
        in.get();
        ids.clear();
        for (;;) {
            // Blanks are skipped by hand because operator>> would also skip the newline and take
            // the next record's frame number as an id.
            int c = in.peek();
            while (c == ' ' || c == '\t' || c == '\r') {
                in.get();
                c = in.peek();
            }
            if (c == '\n' || c == std::istream::traits_type::eof())
                break;
            long value = 0;
            // The value is read as a long and tested against the range of short before the cast,
            // so 40000 is refused instead of wrapping to a negative id.
            if (!(in >> value) || value < std::numeric_limits<short>::min() ||
                value > std::numeric_limits<short>::max()) {
                VtError("Invalid glob id.");
                return false;
            }
            ids.append(static_cast<short>(value));
        }
        if (in.peek() == '\n')
            in.get();
        // When the last line has no newline, peeking again after the end of the file sets failbit.
        // Clearing that bit, while keeping eofbit, lets the final record count as read.
        in.clear(in.rdstate() & ~std::ios::failbit);
        modified = false;
        return true;
    }

    std::getline(in, m_line);
    // The limit allows 29999 characters, which is room for 9999 ids of three characters. An
    // unterminated last line is accepted, since getline then sets just eofbit.
    if (in.fail() || m_line.size() >= static_cast<size_t>(kMaxIdLine)) {
        VtErrorf("Frame %d, Camera %d:  Error reading glob ids.", frameNumber, cameraNumber);
        return false;
    }
    size_t length = m_line.size();
    // Trimming cannot cut into an id, because ids are right-aligned and their third character is a
    // digit.
    while (length > 0 && (m_line[length - 1] == ' ' || m_line[length - 1] == '\n' || m_line[length - 1] == '\r'))
        --length;
    if (length % 3 != 0) {
        VtError(kNotDivisibleByThree);
        VtErrorf("Frame %d, Camera %d: Invalid data file formatting.", frameNumber, cameraNumber);
        return false;
    }
    const int n = static_cast<int>(length / 3);
    ids.resize(n);
    for (int i = 0; i < n; ++i) {
        const char a = m_line[3 * i];
        const char b = m_line[3 * i + 1];
        const char c = m_line[3 * i + 2];
        int id = -1;
        // Accepts blank-blank-digit, blank-digit-digit and three digits. For " 54" the middle
        // branch gives 5 * 10 + 4 = 54. A triple such as "1 4" or " -1" matches no branch and
        // leaves id at -1, which is rejected below.
        if (isDigit(c)) {
            if (!isDigit(b)) {
                if (a == ' ' && b == ' ')
                    id = c - '0';
            } else if (!isDigit(a)) {
                if (a == ' ')
                    id = (b - '0') * 10 + (c - '0');
            } else {
                id = (a - '0') * 100 + (b - '0') * 10 + (c - '0');
            }
        }
        if (id < 0) {
            VtError("Invalid glob id.");
            return false;
        }
        ids[i] = static_cast<short>(id);
    }
    modified = false;
    return true;
}

void VhGIDFrameCam::write(std::ostream& out) const
{
    // Two ints of at most 11 characters plus the fixed blanks and newline take 26 characters, so
    // the head fits with its terminator.
    char text[32];
    out.write(text, std::snprintf(text, sizeof text, "  %3d %3d\n", frameNumber, cameraNumber));
    // One id outside 0..999 switches the whole line to the marked form, since it would break the
    // three-character columns. Ids 1, 54, 128 become "  1 54128", while 1, 1000 become "!1 1000".
    // With no ids the line is empty and reads back as zero ids.
    bool fixed = true;
    for (short id : ids)
        fixed = fixed && id >= 0 && id <= 999;
    if (fixed) {
        for (short id : ids)
            out.write(text, std::snprintf(text, sizeof text, "%3d", id));
    } else {
        for (int i = 0; i < ids.count(); ++i)
            out.write(text, std::snprintf(text, sizeof text, i == 0 ? "!%d" : " %d", ids[i]));
    }
    out.put('\n');
}

bool VhGIDFrameCam::hasPositiveId() const
{
    for (short id : ids) {
        if (id > 0)
            return true;
    }
    return false;
}

int VhGIDFrameCam::highestId() const
{
    // Starting from 0 means that negative ids are never returned.
    int highest = 0;
    for (short id : ids)
        highest = id > highest ? id : highest;
    return highest;
}

void VhGIDFrameCam::setIds(const VtList<int>& list)
{
    ids.resize(list.count);
    int i = 0;
    for (VtDLListNode* node = list.head; node; node = node->next) {
        // Nodes marked deleted are skipped, so i counts the ids really stored and the last resize
        // trims the array to them. The cast narrows to short without a range check, so values must
        // fit.
        if (!node->deleted)
            ids[i++] = static_cast<short>(*static_cast<int*>(node->data));
    }
    ids.resize(i);
}

// --- Collection ---

VhGlobIdRecords::VhGlobIdRecords(const VhGlobIdRecords& other) : VtDArray<VhGIDFrameCam*>()
{
    addGlobIdRecordCopies(*this, other);
}

VhGlobIdRecords& VhGlobIdRecords::operator=(const VhGlobIdRecords& other)
{
    // Without this test a self-assignment would delete the records it is about to copy. The copies
    // are appended in the other collection's order, with no sorting.
    if (this != &other) {
        deleteGlobIdRecords(*this);
        for (const VhGIDFrameCam* record : other)
            append(new VhGIDFrameCam(*record));
    }
    return *this;
}

VhGlobIdRecords::~VhGlobIdRecords()
{
    deleteGlobIdRecords(*this);
}

void deleteGlobIdRecords(VtDArray<VhGIDFrameCam*>& records)
{
    for (VhGIDFrameCam* record : records)
        delete record;
    // Emptying the array leaves no dangling pointers, so a second call does nothing. Null entries
    // are allowed, as deleting null has no effect.
    records.resize(0);
}

bool readGlobIdRecords(VtDArray<VhGIDFrameCam*>& records, std::istream& in)
{
    deleteGlobIdRecords(records);
    RecordGatherer gatherer(records);
    int readCount = 0;
    for (;;) {
        int frame = 0;
        if (!(in >> frame)) {
            // Sorting waits until the stream yields no further frame number; before this point the
            // array may be out of order. An empty stream gives an empty collection and true.
            gatherer.finish();
            return true;
        }
        auto* record = new VhGIDFrameCam;
        record->frameNumber = frame;
        record->modified = frame != -1;
        record->read(in);
        // Polled once per 50 records. The current record is not in the collection yet, so it is
        // deleted separately.
        if (++readCount % 50 == 0 && VtCheckCanceled()) {
            delete record;
            deleteGlobIdRecords(records);
            return false;
        }
        // The result of read is not used; its errors show up here through the default status.
        // Failbit together with eofbit is not an error by itself, because the last record may end
        // at the end of the file.
        if ((in.fail() && !in.eof()) || defaultStatusHasError()) {
            VtError("Unable to read frame.");
            delete record;
            deleteGlobIdRecords(records);
            return false;
        }
        if (!gatherer.add(record)) {
            // The message needs the refused record's numbers, so it comes before the delete.
            VtErrorf("Frame %d, camera %d is duplicated.", record->frameNumber, record->cameraNumber);
            delete record;
            deleteGlobIdRecords(records);
            return false;
        }
    }
}

bool readGlobIdFrame(std::istream& in, int frameNumber, VtDArray<VhGIDFrameCam*>& byCamera)
{
    bool found = false;
    for (;;) {
        int frame = 0;
        // Running out of input is success even when the frame was never met; byCamera is then
        // unchanged, and the caller sees the absence there.
        if (!(in >> frame))
            return true;
        if (frame != frameNumber) {
            // Relies on a frame's records being adjacent. The differing frame number has already
            // been consumed, so the stream is not at the start of a record afterwards.
            if (found)
                return true;
            in.ignore(20, '\n');
            in.ignore(10000, '\n');
            if (defaultStatusHasError()) {
                VtError("Unable to read frame/camera data.");
                return false;
            }
            continue;
        }
        found = true;
        auto* record = new VhGIDFrameCam;
        record->frameNumber = frame;
        record->read(in);
        const int camera = record->cameraNumber;
        if ((in.fail() && !in.eof()) || defaultStatusHasError()) {
            VtError("Unable to read frame.");
            delete record;
            return false;
        }
        // Checked before the resize, so a wild camera number in the file can neither grow the
        // array without bound nor index before its start.
        if (camera < 1 || camera > kMaxCameraNumber) {
            VtErrorf("Invalid camera id (%d)", camera);
            delete record;
            return false;
        }
        // Camera 3 in an empty array grows it to three entries and goes to index 2, leaving nulls
        // for cameras 1 and 2. Records stored before a later failure stay in the array for the
        // caller to delete.
        if (camera > byCamera.count())
            byCamera.resize(camera, nullptr);
        if (byCamera[camera - 1]) {
            VtErrorf("Duplicate data for camera %d, frame %d.", camera, frame);
            delete record;
            return false;
        }
        byCamera[camera - 1] = record;
    }
}

bool readGlobIdFileFrame(const VtStr& path, int frameNumber, VtDArray<VhGIDFrameCam*>& byCamera)
{
    if (!VtFileCheckReadable(path, VtDefaultStatus))
        return false;
    std::ifstream in(path.c_str());
    if (!in) {
        VtErrorf("Unable to open \"%s\".", path.c_str());
        return false;
    }
    if (!readGlobIdFrame(in, frameNumber, byCamera)) {
        VtErrorf("Unable to read \"%s\".", path.c_str());
        return false;
    }
    return true;
}

bool readGlobIdFileCompressed(VtDArray<VhGIDFrameCam*>& records, const VtStr& path)
{
    if (!VtCompIFStream::checkReadable(path, VtDefaultStatus))
        return false;
    VtCompIFStream in;
    in.open(path, VtDefaultStatus);
    if (!in.fail()) {
        readGlobIdRecords(records, in);
        in.close();
    }
    // A failed open and a failed read both end here, so either one gets the message with the path.
    if (defaultStatusHasError()) {
        deleteGlobIdRecords(records);
        VtErrorf("Unable to read \"%s\".", path.c_str());
        return false;
    }
    return true;
}

bool writeGlobIdFile(const VtDArray<VhGIDFrameCam*>& records, const VtStr& path)
{
    if (!VtFileCheckWritable(path, VtDefaultStatus))
        return false;
    VtCompOFStream out;
    out.open(path, VtDefaultStatus, std::ios::out | std::ios::trunc);
    if (out.fail()) {
        VtErrorf("Unable to create \"%s\".", path.c_str());
        return false;
    }
    for (const VhGIDFrameCam* record : records) {
        // A record whose ids are all zero or negative is left out, so reading the file back does
        // not bring it back.
        if (record->hasPositiveId())
            record->write(out);
    }
    // Closed before the test, so that an error in writing out the last buffered data is still
    // noticed.
    out.close();
    if (out.fail() || defaultStatusHasError()) {
        VtErrorf("Unable to save \"%s\".", path.c_str());
        return false;
    }
    return true;
}

bool globIdFileStatistics(const VtStr& path, int& frameCount, int& cameraCount)
{
    std::ifstream in(path.c_str());
    if (!in) {
        VtErrorf("Unable to open \"%s\".", path.c_str());
        return false;
    }
    int frames = 0;
    int cameras = 0;
    int previous = 0;
    bool first = true;
    int frame = 0;
    int camera = 0;
    while (in >> frame >> camera) {
        // The first flag lets a file that starts with frame 0 count it, as previous also starts at
        // 0. Frames 5, 5, 6 count as 2, but 5, 6, 5 count as 3, so the records should be grouped
        // by frame.
        if (first || frame != previous)
            ++frames;
        first = false;
        previous = frame;
        cameras = camera > cameras ? camera : cameras;
        // The first call finishes the head line and the second drops the id line, whatever its
        // length or form.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    if (defaultStatusHasError())
        return false;
    frameCount = frames;
    cameraCount = cameras;
    return true;
}

// --- Lookups and queries ---

VhGIDFrameCam* findGlobIdRecord(const VtDArray<VhGIDFrameCam*>& records, int frameNumber, int cameraNumber)
{
    // A linear search that needs no order, but it dereferences the entries, so an array with null
    // gaps, such as one filled by readGlobIdFrame, must not be passed.
    for (VhGIDFrameCam* record : records) {
        if (record->frameNumber == frameNumber && record->cameraNumber == cameraNumber)
            return record;
    }
    return nullptr;
}

void globIdRecordsForFrame(const VtDArray<VhGIDFrameCam*>& records, int frameNumber, VtList<VhGIDFrameCam*>& out)
{
    for (VhGIDFrameCam* record : records) {
        if (record->frameNumber == frameNumber)
            out.append(record);
    }
}

int highestGlobId(const VtDArray<VhGIDFrameCam*>& records)
{
    int highest = 0;
    for (const VhGIDFrameCam* record : records)
        highest = record->highestId() > highest ? record->highestId() : highest;
    return highest;
}

int highestGlobIdFrame(const VtDArray<VhGIDFrameCam*>& records)
{
    // An empty collection gives 0, the same as one whose highest frame is 0.
    int highest = 0;
    for (const VhGIDFrameCam* record : records)
        highest = record->frameNumber > highest ? record->frameNumber : highest;
    return highest;
}

// --- Building ---

void insertGlobIdRecord(VtDArray<VhGIDFrameCam*>& records, VhGIDFrameCam* record)
{
    const int n = records.count();
    // Records arriving in order take this path without a search. An equal pair also lands behind
    // the existing one, as duplicates are not refused here.
    if (n == 0 || !sortsBefore(*record, *records[n - 1])) {
        records.append(record);
        return;
    }
    int at = 0;
    while (at < n && !sortsBefore(*record, *records[at]))
        ++at;
    // The null makes room for the shift, which runs from the back so that no pointer is
    // overwritten before it has moved. Inserting frame 2 between frames 1 and 3 finds position 1,
    // moves frame 3 to index 2 and stores the record at 1.
    records.append(nullptr);
    for (int i = n; i > at; --i)
        records[i] = records[i - 1];
    records[at] = record;
}

VhGIDFrameCam* addGlobIdRecord(VtDArray<VhGIDFrameCam*>& records, int frameNumber, int cameraNumber, int n)
{
    auto* record = new VhGIDFrameCam(frameNumber, cameraNumber, n);
    insertGlobIdRecord(records, record);
    // The collection owns the record; the returned pointer is for filling in the ids and is valid
    // until the record is deleted.
    return record;
}

void addGlobIdRecordCopies(VtDArray<VhGIDFrameCam*>& records, const VtDArray<VhGIDFrameCam*>& other)
{
    // The two arrays must be different, because inserting into the one being iterated would change
    // it during the loop.
    for (const VhGIDFrameCam* record : other)
        insertGlobIdRecord(records, new VhGIDFrameCam(*record));
}

bool sameGlobIdRecords(const VtDArray<VhGIDFrameCam*>& a, const VtDArray<VhGIDFrameCam*>& b)
{
    // Equal counts, here and for the ids below, keep the indexing of b within range. Records are
    // compared by position, so the same records in another order can compare as different.
    if (a.count() != b.count())
        return false;
    for (int i = 0; i < a.count(); ++i) {
        const VhGIDFrameCam& x = *a[i];
        const VhGIDFrameCam& y = *b[i];
        if (x.frameNumber != y.frameNumber || x.ids.count() != y.ids.count())
            return false;
        for (int k = 0; k < x.ids.count(); ++k) {
            if (x.ids[k] != y.ids[k])
                return false;
        }
    }
    return true;
}
