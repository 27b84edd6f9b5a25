/*
 * Reads, writes and scans system-variable files in a text and a binary form. Both start with an id
 * line and a version, and the header check tells which form follows: lines of text, or
 * length-prefixed blocks with the counts and extra data followed by records of one fixed size.
 * Full reads run from readMotionFile through readFrames to VaMotion::readFrame, while the scanning
 * functions open with openForScan and step with scanFrameNumber, picking up just the frame
 * numbers. Errors are detected by noting the newest status message before a step and comparing it
 * afterwards.
 */
#include "motion/sys_var_file.h"

#include "system/file_utils.h"
#include "toolkit/check.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/streams.h"
#include "toolkit/tag_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTextId = "Vyr System Variable File";
const char* const kBinaryId = "Vyr System Variable File Binary";
constexpr float kVersion = 1.0f;
constexpr int kMaxHeaderLine = 80;

// True when the default status's newest message is an error pushed after mark.
bool newError(const VtStatus::Message* mark, const VtStatus& status = VtDefaultStatus)
{
    // mark is null when the status started out empty; an error at the head then counts as new.
    const VtStatus::Message* first = status.first();
    return first != nullptr && first != mark && first->isError();
}

// Stores the most significant byte first whatever the host's byte order: 300 becomes 0, 0, 1, 44.
// getUInt32 is the inverse.
void putInt32(char* p, uint32_t u)
{
    p[0] = static_cast<char>(u >> 24);
    p[1] = static_cast<char>(u >> 16);
    p[2] = static_cast<char>(u >> 8);
    p[3] = static_cast<char>(u);
}

// Takes unsigned bytes because a signed char of 128 or more would be sign-extended and spoil the
// higher bytes.
uint32_t getUInt32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The length counts the payload alone, not its own four bytes, as readBlock expects. A write
// failure stays on the stream for the caller to test.
void writeBlock(std::ostream& out, const char* payload, uint32_t length)
{
    char head[4];
    putInt32(head, length);
    out.write(head, 4);
    if (length > 0) out.write(payload, length);
}

// Reads a block's length and payload. The payload is read in pieces as it arrives, so a
// length from a damaged file sizes nothing; keep limits what is kept (the rest is read and
// dropped). False when the stream failed ("Error reading %d bytes." after the length).
bool readBlock(std::istream& in, std::string& payload, uint32_t& length, size_t keep)
{
    payload.clear();
    unsigned char head[4];
    in.read(reinterpret_cast<char*>(head), 4);
    // No message is given when the length itself cannot be read; the callers add their own.
    if (!in) return false;
    length = getUInt32(head);
    char piece[4096];
    for (uint32_t left = length; left > 0;) {
        const uint32_t n = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
        in.read(piece, n);
        if (!in) {
            VtErrorf("Error reading %d bytes.", static_cast<int>(length));
            return false;
        }
        // Reading goes on after keep is reached, so the stream ends up at the next block. A length
        // of 10000 with keep 8 is read as 4096, 4096 and 1808 bytes, of which 8 are kept.
        if (payload.size() < keep) payload.append(piece, std::min<size_t>(n, keep - payload.size()));
        left -= n;
    }
    return true;
}

struct FileCounts
{
    int frames = 0;
    int sysVars = 0;
};

// Checks counts read from a file; false with the message.
bool countsValid(const FileCounts& counts)
{
    // A binary count with its top bit set arrives as a negative number and is refused here. The
    // limits themselves are allowed.
    if (counts.frames < 0 || counts.frames > kVaMaxFileFrames) {
        VtError("Invalid frame count");
        return false;
    }
    if (counts.sysVars < 0 || counts.sysVars > kVaMaxSysVars) {
        VtErrorf("Invalid number of system variables %d.", counts.sysVars);
        return false;
    }
    return true;
}

bool readTextCounts(std::istream& in, FileCounts& counts)
{
    in >> counts.frames;
    if (in.fail()) {
        VtError("Unable to read number of frames.");
        return false;
    }
    in >> counts.sysVars;
    if (in.fail()) {
        VtError("Unable to read number of variables.");
        return false;
    }
    // Passes the rest of the count's line, so that the next read begins at the first frame record.
    in.ignore(kMaxHeaderLine, '\n');
    return true;
}

bool readBinaryCounts(std::istream& in, FileCounts& counts)
{
    std::string payload;
    uint32_t length = 0;
    // Eight bytes hold both counts; a longer block is accepted and its remainder dropped.
    if (!readBlock(in, payload, length, 8)) {
        VtError("Unexpected end of file.");
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    if (payload.size() < 4) {
        VtError("Unable to read number of frames.");
        return false;
    }
    counts.frames = static_cast<int32_t>(getUInt32(bytes));
    if (payload.size() < 8) {
        VtError("Unable to read number of system variables.");
        return false;
    }
    counts.sysVars = static_cast<int32_t>(getUInt32(bytes + 4));
    return true;
}

// Reads "KEY: value" lines until none is left; they replace the motion's tags.
void readMotionTags(std::istream& in, VaMotion& motion)
{
    std::map<VtStr, VtStr> tags;
    while (true) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, VtDefaultStatus)) break;
        if (tag.isNull()) break;
        // A repeated key keeps its last value.
        tags[tag] = value;
    }
    motion.setMotionTags(tags);
}

// Filled from the binary form's extra block; for text files the defaults remain.
struct ExtraStats
{
    bool withTimecode = false;
    int recordSize = 0;
};

// The block holds the timecode flag in byte 0, the record size in bytes 1 to 4, and the tag text
// from byte 5 up to a zero byte. A null motion skips the tags. At most 1 MiB of the block is kept.
bool readExtraBlock(std::istream& in, ExtraStats& extra, VaMotion* motion, int sysVarCount)
{
    std::string payload;
    uint32_t length = 0;
    if (!readBlock(in, payload, length, 1 << 20)) {
        VtError("Unexpected end of file.");
        return false;
    }
    if (payload.empty()) {
        VtError("Unable to read existence of timecode.");
        return false;
    }
    if (payload.size() < 5) {
        VtError("Unable to read frame size.");
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    extra.withTimecode = bytes[0] != 0;
    extra.recordSize = static_cast<int32_t>(getUInt32(bytes + 1));
    // The lower limit covers the four-byte frame number, which scanFrameNumber subtracts from the
    // size. The upper one depends on the variable count, so callers run countsValid first.
    if (extra.recordSize < 4 || extra.recordSize > vaMaxRecordSize(sysVarCount)) {
        VtErrorf("Invalid frame record size %d.", extra.recordSize);
        return false;
    }
    // Tags are taken only when their closing zero byte is found in the kept part.
    const size_t zero = payload.find('\0', 5);
    if (motion != nullptr && zero != std::string::npos) {
        const std::string text = payload.substr(5, zero - 5);
        VtISStream tagText(text.c_str());
        readMotionTags(tagText, *motion);
    }
    return true;
}

// The motion tags as the binary extra block holds them.
std::string binaryTagText(const VaMotion& motion)
{
    std::string text;
    for (const auto& [key, value] : motion.motionTags()) {
        text += key.c_str();
        text += ':';
        text += value.c_str();
        text += '\n';
    }
    return text;
}

// What the scanning utilities learn while opening a file: the form, the counts and, in
// binary form, the record size.
struct ScanOpen
{
    int fileType = 0;
    FileCounts counts;
    ExtraStats extra;
};

// Opens the file and reads its header, counts and record size; false with the messages.
bool openForScan(VtCompIFStream& in, const VtStr& fileName, ScanOpen& scan)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    in.open(fileName, VtDefaultStatus);
    // An error from open itself is already on the status, so no second message is added.
    if (newError(mark)) return false;
    if (in.fail()) {
        VtError(VtStr("Unable to open file '") + fileName + "'.");
        return false;
    }
    if (!checkSysVarFileHeader(in, nullptr, &scan.fileType)) {
        VtError("Unable to validate datafile header.");
        VtError("Invalid Vyr System Variable File.");
        return false;
    }
    const bool read = scan.fileType == VaMotion::kText ? readTextCounts(in, scan.counts)
                                                       : readBinaryCounts(in, scan.counts);
    if (!read || !countsValid(scan.counts)) return false;
    if (scan.fileType == VaMotion::kBinary && !readExtraBlock(in, scan.extra, nullptr, scan.counts.sysVars)) {
        return false;
    }
    return true;
}

// The number of the next record of a scanned file; false with a message on failure.
bool scanFrameNumber(std::istream& in, const ScanOpen& scan, int& number)
{
    if (scan.fileType == VaMotion::kBinary) {
        unsigned char head[4];
        if (scan.extra.recordSize < 4) {
            VtError("Unable to read frame id.");
            return false;
        }
        in.read(reinterpret_cast<char*>(head), 4);
        in.ignore(scan.extra.recordSize - 4);
        // ignore sets only eofbit when the data runs out, so a short record shows in gcount rather
        // than in the stream's failure state.
        if (!in || in.gcount() != scan.extra.recordSize - 4) {
            VtErrorf("Error reading %d bytes.", scan.extra.recordSize);
            return false;
        }
        number = static_cast<int32_t>(getUInt32(head));
        return true;
    }
    // The number comes after 19 characters of the record.
    in.ignore(19);
    in >> number;
    if (in.fail()) {
        VtError("Unable to read frame number.");
        return false;
    }
    // Two line ends belong to the record besides one for each variable, so 3 variables need 5
    // skips to reach the next record.
    for (int line = 0; line < scan.counts.sysVars + 2; ++line) {
        in.ignore(kMaxHeaderLine, '\n');
        if (in.fail()) {
            VtError("File read error.");
            return false;
        }
    }
    return true;
}

// Reads the rest of a stream that goes through a decompressor, so that it ends cleanly.
void drain(VtCompIFStream& in)
{
    if (!in.compressed()) return;
    char piece[4096];
    // The last, partial piece fails the read but still has a count, so the loop runs once more;
    // the read after it yields nothing and ends the loop.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    }
}

// A fresh name beside path with the same extension ("dir/name.tmp<pid>.<n>.ext"), created
// exclusively with the mode of the file it replaces; null when none can be made.
VtStr createTemporaryBeside(const VtStr& path)
{
    const std::string full(path.c_str());
    const size_t slash = full.rfind('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = full.rfind('.');
    // A dot in a directory name or at the start of the base name is no extension. "dir/run.var.gz"
    // gives "dir/run.var.tmp<pid>.0.gz", and "a.d/run" gets the suffix at its end.
    if (dot == std::string::npos || dot <= baseStart) dot = full.size();
    struct stat info;
    const bool exists = ::stat(path.c_str(), &info) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = full.substr(0, dot) + ".tmp" + std::to_string(::getpid()) + "." +
                                 std::to_string(attempt) + full.substr(dot);
        // O_EXCL makes an existing name fail with EEXIST, which moves on to the next number. Other
        // errors would not go away with another name, so they end the search.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return VtStr();
        }
        // The rename in save replaces the old file together with its mode, so the mode is carried
        // over here. Unlike the mode given to open, fchmod is not reduced by the umask.
        if (exists) ::fchmod(fd, info.st_mode & 07777);
        ::close(fd);
        return VtStr(name.c_str());
    }
    return VtStr();
}

} // namespace

// --- Writing -----------------------------------------------------------------------

void writeSysVarFileHeader(std::ostream& out, int fileType, VtStatus& status)
{
    out << (fileType == VaMotion::kText ? kTextId : kBinaryId) << '\n';
    if (out.fail()) {
        status.error("Unable to write data file id.");
        return;
    }
    // The whole part must agree with kVersion, or checkSysVarFileHeader refuses the file. The
    // single newline is what its binary branch skips.
    out << "v1.00\n";
    if (out.fail()) status.error("Unable to write data file version.");
}

// One frame with a master timecode is enough, because the records share one layout.
bool VaMotion::binaryTimecodeFlag() const
{
    for (const VaFrame* frame : m_frames) {
        if (frame->hasMasterTimecode()) return true;
    }
    return false;
}

// Records have equal length, so the longest tag text sets the size for the whole file. With 10
// variables and timecode the base is 51: without tag text the size is 53, with a longest text of
// 20 bytes it is 74.
int VaMotion::binaryRecordSize(bool withTimecode) const
{
    const int base = 4 * m_sysVarCount + (withTimecode ? 11 : 5);
    int largest = 0;
    for (const VaFrame* frame : m_frames) {
        const int bytes = frame->tagTextBytes();
        if (bytes > largest) largest = bytes;
    }
    return largest == 0 ? base + 2 : base + largest + 3;
}

void VaMotion::write(std::ostream& out, VtStatus& status) const
{
    writeSysVarFileHeader(out, m_fileType, status);
    if (out.fail()) return;
    if (m_fileType == kText) {
        writeText(out, status);
    } else if (m_fileType == kBinary) {
        writeBinary(out, status);
    }
}

void VaMotion::writeText(std::ostream& out, VtStatus& status) const
{
    out << m_frames.count() << '\n';
    if (out.fail()) {
        status.error("Unable to write number of frames.");
        return;
    }
    out << m_sysVarCount << '\n';
    for (int i = 0; i < m_frames.count(); ++i) {
        // Tests the write before this turn: the variable count at i == 0, otherwise the previous
        // frame. A failure in the last frame shows only in the stream's state, which save tests.
        if (out.fail()) {
            status.error(i == 0 ? "Unable to write number of system variables." : "Unable to write frame.");
            return;
        }
        m_frames[i]->writeText(out, status);
    }
    // Tags follow the frames here, and readFrames looks for them there; the binary form puts them
    // ahead of the records.
    for (const auto& [key, value] : m_tags) out << key.c_str() << ": " << value.c_str() << '\n';
}

void VaMotion::writeBinary(std::ostream& out, VtStatus& status) const
{
    const bool withTimecode = binaryTimecodeFlag();
    const int recordSize = binaryRecordSize(withTimecode);
    char counts[8];
    putInt32(counts, static_cast<uint32_t>(m_frames.count()));
    putInt32(counts + 4, static_cast<uint32_t>(m_sysVarCount));
    writeBlock(out, counts, 8);
    // These five bytes are the flag and the record size, in the layout that readExtraBlock takes
    // apart.
    std::string extra(5, '\0');
    extra[0] = withTimecode ? 1 : 0;
    putInt32(extra.data() + 1, static_cast<uint32_t>(recordSize));
    extra += binaryTagText(*this);
    extra += '\0';
    writeBlock(out, extra.data(), static_cast<uint32_t>(extra.size()));
    for (const VaFrame* frame : m_frames) {
        // The same size and flag must go to each record, since readers step through the file by
        // the size stored above.
        if (!frame->writeBinary(out, recordSize, withTimecode, status)) {
            if (out.fail()) status.errorf("Unable to write frame %d.", frame->frameId());
            return;
        }
    }
}

// Writes to a temporary file and renames it over the target at the end, so an existing regular
// file keeps its content until the new one is complete.
void VaMotion::save(const VtStr& fileName, VtStatus& status) const
{
    if (!VtFileCheckWritable(fileName, status)) return;
    struct stat info;
    // A device or pipe is written directly, because a rename would replace the node itself.
    const bool special = ::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    const VtStr target = special ? fileName : createTemporaryBeside(fileName);
    auto failed = [&]() {
        status.error(VtStr("Unable to save file \"") + fileName + "\".");
        // Removes just the temporary file; a special target is left in place.
        if (!special && !target.isNull()) std::remove(target.c_str());
    };
    if (target.isNull()) {
        failed();
        return;
    }
    VtCompOFStream out;
    out.open(target, status);
    if (out.fail()) {
        failed();
        return;
    }
    const VtStatus::Message* mark = VtDefaultStatus.first();
    write(out, VtDefaultStatus);
    // A frame can report an error while the stream still works, so both are tested. This write
    // reports to VtDefaultStatus, hence the mark from there.
    const bool written = !out.fail() && !newError(mark);
    out.close(status);
    // Tested again after close, which can still fail while writing out buffered data.
    if (!written || out.fail()) {
        failed();
        return;
    }
    // Both names are in one directory, as rename cannot move a file across file systems.
    if (!special && std::rename(target.c_str(), fileName.c_str()) != 0) failed();
}

// --- Reading -------------------------------------------------------------------------

bool checkSysVarFileHeader(std::istream& in, float* version, int* fileType)
{
    // Cleared first, so a failed check leaves 0; the real form is stored only after the version is
    // accepted.
    if (fileType != nullptr) *fileType = 0;
    char line[kMaxHeaderLine + 1] = {};
    in.getline(line, sizeof line);
    if (in.fail()) {
        VtError("Error reading file.");
        return false;
    }
    int type = 0;
    // The text id is the beginning of the binary id, so whole lines are compared; a prefix test
    // would confuse the two.
    if (std::strcmp(line, kBinaryId) == 0) {
        type = VaMotion::kBinary;
    } else if (std::strcmp(line, kTextId) == 0) {
        type = VaMotion::kText;
    } else {
        VtError("Invalid datafile header id.");
        return false;
    }
    in.ignore(1);
    double read = 0.0;
    in >> read;
    if (in.fail()) {
        VtError("Unable to read datafile version number.");
        return false;
    }
    // Binary blocks start right after the newline, so it must be consumed here. In text form the
    // next number read skips it as white space.
    if (type == VaMotion::kBinary) in.ignore(1);
    if (std::floor(read) != std::floor(kVersion)) {
        VtErrorf("Unsupported datafile version %.2f.  Application uses version %.2f.", read,
                 static_cast<double>(kVersion));
        return false;
    }
    if (version != nullptr) *version = static_cast<float>(read);
    if (fileType != nullptr) *fileType = type;
    return true;
}

bool checkSysVarFile(const VtStr& fileName, float* version, int* fileType)
{
    VtCompIFStream in;
    in.open(fileName, VtDefaultStatus);
    if (in.fail()) {
        VtError(VtStr("Unable to open file '") + fileName + "'.");
        return false;
    }
    const bool valid = checkSysVarFileHeader(in, version, fileType);
    drain(in);
    in.close();
    return valid;
}

bool readSysVarFileCounts(const VtStr& fileName, int& frameCount, int& sysVarCount)
{
    VtCompIFStream in;
    if (VtPathExists(fileName)) in.open(fileName, VtDefaultStatus);
    if (!VtPathExists(fileName) || in.fail()) {
        VtError(VtStr("Unable to open file '") + fileName + "'.");
        return false;
    }
    int type = 0;
    if (!checkSysVarFileHeader(in, nullptr, &type)) {
        VtError("Unable to validate datafile header.");
        VtError("Not a valid Vyr System Variable File.");
        VtError(VtStr("Unable to read file '") + fileName + "'.");
        return false;
    }
    FileCounts counts;
    const bool read = type == VaMotion::kText ? readTextCounts(in, counts) : readBinaryCounts(in, counts);
    drain(in);
    in.close();
    if (!read) return false;
    // Reached only on success, so a failed read leaves the caller's values as they were.
    frameCount = counts.frames;
    sysVarCount = counts.sysVars;
    return true;
}

// Either pointer may be null when that count is not wanted.
bool readSysVarFileCounts(const VtStr& fileName, int* frameCount, int* sysVarCount)
{
    int frames = 0, sysVars = 0;
    if (!readSysVarFileCounts(fileName, frames, sysVars)) return false;
    if (frameCount != nullptr) *frameCount = frames;
    if (sysVarCount != nullptr) *sysVarCount = sysVars;
    return true;
}

bool sysVarFileHasFrame(const VtStr& fileName, int frameNumber)
{
    VtCompIFStream in;
    ScanOpen scan;
    if (!openForScan(in, fileName, scan)) return false;
    bool found = false;
    for (int f = 0; f < scan.counts.frames; ++f) {
        int number = 0;
        // Relies on ascending frame numbers, the order readFrame enforces: looking for 5 in 1, 3,
        // 7 stops at 7. An unreadable record also ends the search as not found.
        if (!scanFrameNumber(in, scan, number) || number > frameNumber) break;
        if (number == frameNumber) {
            found = true;
            break;
        }
    }
    in.close();
    return found;
}

void readSysVarFileFrameIds(const VtStr& fileName, VtDArray<int>& frameIds)
{
    VtCompIFStream in;
    ScanOpen scan;
    if (!openForScan(in, fileName, scan)) return;
    // Emptied only once the file has opened, so a failed open keeps the old list. If a later
    // record fails, the ids read before it remain.
    frameIds.resize(0);
    for (int f = 0; f < scan.counts.frames; ++f) {
        int number = 0;
        if (!scanFrameNumber(in, scan, number)) break;
        frameIds.append(number);
    }
    in.close();
}

void VaMotion::readFrame(std::istream& in, int slotIndex, bool withTimecode, int recordSize, VtStatus& status)
{
    // An index equal to the count appends; a smaller one replaces the frame in that slot.
    MOKAR_CHECK(slotIndex >= 0 && slotIndex <= m_frames.count());
    const VtStatus::Message* mark = VtDefaultStatus.first();
    const VtStatus::Message* givenMark = status.first();
    auto* frame = new VaFrame(0, 0);
    if (m_fileType == kText) {
        frame->readText(in, m_sysVarCount);
    } else {
        frame->readBinary(in, m_sysVarCount, withTimecode, recordSize);
    }
    // The frame readers may report to the default status or to the given one, so each is compared
    // with its own mark.
    if (newError(mark) || newError(givenMark, status)) {
        if (slotIndex == 0) {
            status.error("Unable to read first frame.");
        } else {
            status.errorf("Unable to read frame.  Last successfully read frame was %d.",
                          m_frames[slotIndex - 1]->frameId());
        }
        delete frame;
        return;
    }
    // Ids must rise strictly from slot to slot. Only the slot before is compared, so slots are to
    // be filled in order.
    if (slotIndex > 0) {
        const int previous = m_frames[slotIndex - 1]->frameId();
        if (previous == frame->frameId()) {
            status.errorf("Duplicate frame #%d in file.", frame->frameId());
            delete frame;
            return;
        }
        if (previous > frame->frameId()) {
            status.errorf("Frame %d comes after frame %d.", frame->frameId(), previous);
            delete frame;
            return;
        }
    }
    if (slotIndex == m_frames.count()) {
        m_frames.append(frame);
    } else {
        // The motion owns its frames, so the one being replaced is deleted first.
        delete m_frames[slotIndex];
        m_frames[slotIndex] = frame;
    }
}

namespace {

// Reads the counts and the frames of either form with the skip fraction; an error is left
// on the default status with the motion cleared.
void readFrames(std::istream& in, VaMotion& motion, float skipFraction)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    // Taken before the motion is cleared, so the choice does not depend on what clear() resets.
    const bool binary = motion.fileType() == VaMotion::kBinary;
    motion.clear();
    FileCounts counts;
    ExtraStats extra;
    if (binary) {
        if (!readBinaryCounts(in, counts)) {
            VtError("Unable to read stats.");
            return;
        }
        if (!countsValid(counts)) return;
        if (!readExtraBlock(in, extra, &motion, counts.sysVars)) {
            VtError("Unable to read extra stats.");
            return;
        }
    } else {
        if (!readTextCounts(in, counts) || !countsValid(counts)) return;
    }
    motion.setSysVarCountField(counts.sysVars);
    const int total = counts.frames;
    const double keepRate = 1.0 - static_cast<double>(skipFraction);
    int kept = 0, skipped = 0;
    int64_t index = 0;
    auto fail = [&]() { motion.clear(); };
    bool done = false;
    while (!done && skipped + kept < total) {
        motion.readFrame(in, kept, extra.withTimecode, extra.recordSize, VtDefaultStatus);
        if (newError(mark)) {
            fail();
            return;
        }
        // A binary read that ran into the end of the file is not counted, and truncateFrames below
        // drops its slot.
        if (binary && in.eof()) break;
        ++kept;
        if (!binary && skipped + kept >= total) break;
        if (kept % 20 == 0 && VtCheckCanceled()) {
            fail();
            return;
        }
        if (binary && skipped + kept >= total) break;
        while (true) {
            ++index;
            // Decides whether the frame at index is kept. A skip fraction of 0.75 gives keepRate
            // 0.25, so after one kept frame the bound is 4 and after two it is 8: frames 0, 4, 8
            // stay. A fraction of 0 skips nothing; at 1 the test is bypassed and the frames after
            // the first are skipped.
            if (keepRate > 0.0 && static_cast<double>(index) >= std::floor(kept / keepRate + 0.5)) break;
            if (skipped + kept >= total) break;
            if (binary) {
                VaFrame::skipBinary(in, counts.sysVars, extra.withTimecode, extra.recordSize);
            } else {
                VaFrame::skipText(in, counts.sysVars);
            }
            if (newError(mark)) {
                VtError(binary ? "Unable to skip sample." : "Unable to skip frame.");
                fail();
                return;
            }
            // The end of the file during a skip ends the outer loop too, and what was kept so far
            // remains.
            if (in.eof()) {
                done = true;
                break;
            }
            ++skipped;
        }
    }
    motion.truncateFrames(kept);
    // Done after the last frame, because the fractions depend on run lengths among the kept
    // frames.
    motion.assignAllTimecodeFractions();
    if (!binary) readMotionTags(in, motion);
}

} // namespace

void readMotionFile(VaMotion& motion, const VtStr& fileName, float skipFraction)
{
    const VtStatus::Message* mark = VtDefaultStatus.first();
    motion.clear();
    VtCompIFStream in;
    in.open(fileName, VtDefaultStatus);
    if (newError(mark)) return;
    if (in.fail()) {
        VtError(VtStr("Unable to open file '") + fileName + "'.");
        return;
    }
    // The header check stores the form straight into the motion, where readFrames picks it up.
    if (!checkSysVarFileHeader(in, nullptr, &motion.fileTypeRef())) {
        VtError("Unable to validate datafile header.");
        VtError("Not a valid Vyr System Variable File.");
        return;
    }
    readFrames(in, motion, skipFraction);
    if (!newError(mark)) drain(in);
    in.close();
    // Covers errors from draining and closing as well, so a motion that was read completely is
    // still cleared if the stream ends badly.
    if (newError(mark)) {
        motion.clear();
        VtError(VtStr("Unable to read file '") + fileName + "'.");
    }
}
