/*
 * Decodes and encodes the binary glob stream: a header, then for each frame an optional five-byte
 * timecode block and one counted record list per camera. The decoders pull bytes through a reader
 * callable, so one list decoder serves files, sockets and buffers. Nothing in the stream marks
 * where a frame begins, so a list has to be consumed to its last byte, and the camera count,
 * timecode flag and record form must be settled before the first frame. Of the two frame readers,
 * one answers with an integer, while the other counts delivered bytes to tell a clean end from a
 * cut frame.
 */
#include "capture/glob_data_file.h"

#include "system/system_services.h"
#include "toolkit/array.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kShortRecordBytes = 4;
constexpr int kLongRecordBytes = 10;
// Sized for 1700 long records; in the short form the same bytes hold 4250 records, so a short list
// can exceed the glob limit and still fit without a surplus.
constexpr int kRecordBufferBytes = kGlobListLimit * kLongRecordBytes; // 17000
constexpr int kDiscardBlockBytes = 1024;
constexpr int kTimecodeBlockBytes = 5;
constexpr unsigned char kTimecodeTag = 't';
constexpr int kNoTimecodeHours = 255;
// Largest list the writer encodes on the stack: a full list of long records and its count.
constexpr int kWriteBufferBytes = 2 + kRecordBufferBytes;

const char* const kInvalidHeader = "Invalid header in glob data file";
const char* const kNoCameraCount = "No camera count in glob data file";
const char* const kCorruptedTimecodeLength = "Corrupted timecode length in glob data file";
const char* const kInvalidTimecode = "Invalid timecode in glob data file";
const char* const kInvalidCameraCount = "Invalid glob file: invalid camera count\n";

// The frame readers index lists 0 .. cameraCount - 1; a shorter array is a caller's fault.
void checkListsHoldCameras(const GlobLists& lists, int cameraCount, const char* function)
{
    // Only the lower bound matters: a longer array is accepted and its extra lists stay untouched.
    if (cameraCount > lists.count()) {
        VtTerminate(function);
    }
}

int bigEndian16(const unsigned char* p)
{
    // The bytes promote to int, so the result is 0..65535 and never negative, which leaves -1 free
    // as a failure value. Bytes 01 2C give 300.
    return (p[0] << 8) | p[1];
}

float littleEndianFloat(const unsigned char* p)
{
    // Assembling by shifts makes the result independent of the host's byte order. The casts come
    // before the shifts because a byte promoted to int could be shifted into the sign bit by 24.
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) |
                               (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) |
                               (static_cast<std::uint32_t>(p[3]) << 24);
    float value;
    // Copying the bits avoids an aliasing violation, and reading single bytes above avoids any
    // alignment demand: 10-byte records do not keep their floats on 4-byte boundaries.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int littleEndianInt16(const unsigned char* p)
{
    // The step through int16_t restores the sign: FF FF becomes -1. Left as 65535 it would pass
    // the size test in readGlobList.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

unsigned char* putBigEndian16(unsigned char* p, int value)
{
    p[0] = static_cast<unsigned char>((value >> 8) & 0xff);
    p[1] = static_cast<unsigned char>(value & 0xff);
    // Returning the position after the written bytes lets the callers chain the put functions
    // without counting offsets.
    return p + 2;
}

unsigned char* putLittleEndianFloat(unsigned char* p, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xff);
    return p + 4;
}

// A coordinate in 1/128-pixel steps, rounded half up; values outside the 16-bit range (and
// NaN) are clamped to its ends instead of wrapping.
int shortCoordinate(float value)
{
    const float scaled = value * 128.0f + 0.5f;
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up here.
    if (!(scaled >= 0.0f)) return 0;
    // Both range tests must precede the cast, since converting an out-of-range float to int is
    // undefined. For 10.5 the scaled value is 1344.5, stored as 1344, which reads back as 10.5;
    // 600 scales to 76800.5 and is stored as 65535.
    if (scaled >= 65536.0f) return 65535;
    return static_cast<int>(scaled);
}

// True when the rest of the input holds only zero bytes (a zero-filled tail).
bool restIsZeros(GlobByteReader reader)
{
    unsigned char block[kDiscardBlockBytes];
    for (;;) {
        // This consumes the input up to its end or through the block with the first nonzero byte,
        // so frame reading cannot resume afterwards. A short block is not taken as the end; only a
        // result of 0 is.
        const int n = reader(block, kDiscardBlockBytes);
        if (n < 0) return false;
        if (n == 0) return true;
        for (int i = 0; i < n; ++i) {
            if (block[i] != 0) return false;
        }
    }
}

int readFrame(int descriptor, int cameraCount, GlobLists& lists, bool shortForm,
              bool hasTimecode, bool rollover24, VtTimecode& timecode, int frameNumber,
              std::ostream& errors, bool debug, GlobDescriptorReader reader)
{
    if (hasTimecode) {
        const BoundDescriptorReader bound{descriptor, reader};
        const int result = readGlobFrameTimecode(timecode, rollover24, bound, errors);
        if (result < 0) {
            // The timecode reader has already described the bad block; this adds the frame number,
            // which it does not know.
            errors << "Error reading timecode for frame " << frameNumber << '\n';
            return -1;
        }
        if (result == 0) return 0;
    }
    ReadGlobDataFrameErrorLog frameLog(errors, frameNumber);
    for (int c = 0; c < cameraCount; ++c) {
        ReadGlobListRTErrorLog3 errorLog(frameLog, c);
        ReadGlobListRTDebugLog debugLog(errors, c);
        const int result =
            readGlobList(descriptor, lists[c], shortForm, debug ? &debugLog : nullptr, errorLog,
                         reader);
        // The first list that fails ends the frame, with earlier lists already overwritten, so the
        // lists form one frame only when the answer is 1. An input cut between two cameras gives 0
        // just as a clean end does; readGlobDataFileFrame separates the two.
        if (result <= 0) return result;
    }
    return 1;
}

// Forwards to a reader and keeps what a frame reader needs to know afterwards: how many
// bytes came, and the errno of the first failed read.
struct CountingReader
{
    GlobDescriptorReader reader;
    long long delivered = 0;
    bool failed = false;
    int errorNumber = 0;

    int operator()(int descriptor, void* buffer, int count)
    {
        const int n = reader(descriptor, buffer, count);
        if (n >= 0) {
            // Short reads count too: 3 bytes of a timecode block leave 3 here, enough to show that
            // a frame had begun.
            delivered += n;
        } else if (!failed) {
            failed = true;
            // EIO stands in when a reader fails without setting errno, so a reported read error
            // always has a nonzero number.
            errorNumber = errno != 0 ? errno : EIO;
        }
        return n;
    }
};

} // namespace

int openGlobDataFile(const char* path)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
    return open(path, O_RDONLY | O_CLOEXEC);
}

int readGlobDataFileBytes(int descriptor, void* buffer, int count)
{
    char* p = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        // read() may deliver less than asked before the end of the file, hence the loop. A failure
        // gives -1 even if earlier passes delivered bytes, and errno is left as read() set it.
        const ssize_t n = ::read(descriptor, p + done, static_cast<size_t>(count - done));
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

int GlobFileReadAhead::operator()(int descriptor, void* buffer, int count)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    int done = 0;
    while (done < count) {
        // The block is refilled only once it is drained, so bytes always leave in file order, also
        // when a large request bypasses it.
        if (m_begin == m_end) {
            // A request larger than the block goes straight to the file.
            if (count - done >= kBlockBytes) {
                // The bytes already copied from the block come first in the buffer and are
                // included in the returned count.
                const int n = readGlobDataFileBytes(descriptor, out + done, count - done);
                return n < 0 ? -1 : done + n;
            }
            if (m_block.count() == 0) m_block.resize(kBlockBytes);
            const ssize_t n = ::read(descriptor, m_block.data(), kBlockBytes);
            if (n < 0) return -1;
            // At the end of the file the cursors stay equal, so a later call asks the file again
            // instead of remembering the end.
            if (n == 0) break;
            m_begin = 0;
            m_end = static_cast<int>(n);
        }
        const int left = count - done;
        // A request may straddle two blocks: with 10 bytes left and 18 wanted, this pass takes 10,
        // the next refills and takes 8.
        const int take = left < m_end - m_begin ? left : m_end - m_begin;
        std::memcpy(out + done, m_block.data() + m_begin, static_cast<size_t>(take));
        m_begin += take;
        done += take;
    }
    return done;
}

int createGlobDataFile(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int readGlobDataInt16(int descriptor, GlobDescriptorReader reader)
{
    unsigned char bytes[2];
    // A lone byte, an ended input and a failed read all become -1 here; callers that must tell
    // them apart need a counting reader such as the one in readGlobDataFileFrame.
    if (reader(descriptor, bytes, 2) < 2) return -1;
    return bigEndian16(bytes);
}

const char* readGlobDataFileHeader(int descriptor, bool headerless, int& cameraCount,
                                   VtTimecode& startTimecode, int& timecodeFlag,
                                   int& timecodeFlagCopy, GlobDescriptorReader reader)
{
    if (headerless) {
        cameraCount = 4;
        timecodeFlag = 0;
        timecodeFlagCopy = 0;
        return nullptr;
    }

    const int first = readGlobDataInt16(descriptor, reader);
    if (first < 0) return kInvalidHeader;
    // Results are gathered in locals and stored only after the last check, so no error return
    // leaves the outputs half changed.
    int count = first;
    int flag = 0;
    bool hasStartTimecode = false;
    VtTimecode start;
    // The plain form never has 0 cameras, so a leading 0 can announce the block form.
    if (first == 0) {
        const int n = readGlobDataInt16(descriptor, reader);
        if (n < 0) return kInvalidHeader;
        VtDArray<unsigned char> block(n);
        // The whole block is fetched before it is parsed, so the stream stands at the first frame
        // even if the block has bytes after the flag.
        if (n > 0 && reader(descriptor, block.data(), n) < n) return kInvalidHeader;
        if (n < 2) return kNoCameraCount;

        // p: offset of the flag byte in the block.
        int p = 2;
        // A block of 2 or 3 bytes has no timecode length, and its flag, if there is one, sits at
        // offset 2.
        if (n >= 4) {
            const int length = bigEndian16(&block[2]);
            // This must come before the timecode bytes are indexed. With n = 10 and length 5 the
            // timecode is block[4] to block[8] and the flag is block[9].
            if (n < length + 4) return kCorruptedTimecodeLength;
            // Length 0 means no start timecode, but 1 to 3 bytes cannot hold hours, minutes,
            // seconds and frames.
            if (length >= 1 && length <= 3) return kInvalidTimecode;
            if (length >= 4) {
                start.hours = block[4];
                start.minutes = block[5];
                start.seconds = block[6];
                start.frames = block[7];
                start.rate = length >= 5 ? block[8] : 0;
                hasStartTimecode = true;
            }
            p = 4 + length;
        }
        // A block that ends before the flag byte counts as flag 0, and any nonzero byte is
        // normalised to 1.
        flag = (n > p && block[p] != 0) ? 1 : 0;
        count = bigEndian16(&block[0]);
        // Without cameras a frame is only its timecode block; without those blocks every
        // frame would "read" without taking a byte, so such a header is refused.
        if (count == 0 && flag == 0) return kInvalidCameraCount;
    }
    if (count > kMaxGlobFileCameras) return kInvalidCameraCount;

    cameraCount = count;
    timecodeFlag = flag;
    timecodeFlagCopy = flag;
    if (hasStartTimecode) startTimecode = start;
    return nullptr;
}

int readGlobList(int descriptor, GlobList_t& list, bool shortForm,
                 ReadGlobListRTDebugLogInterface* debugLog,
                 ReadGlobListRTErrorLogInterface& errorLog, GlobDescriptorReader reader)
{
    const int count = readGlobDataInt16(descriptor, reader);
    // A failed read of the count is also answered with 0, since readGlobDataInt16 does not
    // separate the cases.
    if (count < 0) return 0;
    if (debugLog) debugLog->readingGlobs(count);
    // An empty list has no record bytes, so the reader is not called again, but the count must
    // still be cleared or the previous frame's globs would remain.
    if (count == 0) {
        list.count = 0;
        return 1;
    }

    const int recordBytes = shortForm ? kShortRecordBytes : kLongRecordBytes;
    // At most 65535 * 10 = 655350, so the product fits an int.
    const int totalBytes = count * recordBytes;
    const int bufferedBytes = totalBytes < kRecordBufferBytes ? totalBytes : kRecordBufferBytes;
    // One camera's records are fetched with one reader call into the call's own buffer, so
    // reading a list allocates nothing and any thread may read.
    unsigned char recordBuffer[kRecordBufferBytes];
    const int result = reader(descriptor, recordBuffer, bufferedBytes);
    // Nothing has been decoded yet, so a short or failed read leaves the list as it was.
    if (result < bufferedBytes) return result < 0 ? -1 : 0;

    // Consume the surplus so that the next camera starts in the right place.
    unsigned char discard[kDiscardBlockBytes];
    for (int left = totalBytes - bufferedBytes; left > 0;) {
        // For 2000 long records, 17000 of 20000 bytes are buffered and the other 3000 go in steps
        // of 1024, 1024 and 952.
        const int n = left < kDiscardBlockBytes ? left : kDiscardBlockBytes;
        if (reader(descriptor, discard, n) < n) return -1;
        left -= n;
    }

    int kept = count;
    if (count > kGlobListLimit) {
        errorLog.globLimitExceeded(count, kGlobListLimit);
        kept = kGlobListLimit;
    }

    if (shortForm) {
        const unsigned char* p = recordBuffer;
        for (int g = 0; g < kept; ++g, p += kShortRecordBytes) {
            Glob_t& glob = list.globs[g];
            // 0.0078125 is 1/128, exact in binary, so every 16-bit step converts to float without
            // rounding; 65535 gives 511.9921875.
            glob.x = static_cast<float>(bigEndian16(p) * 0.0078125);
            glob.y = static_cast<float>(bigEndian16(p + 2) * 0.0078125);
            glob.markerId = -1;
        }
        list.count = kept;
    } else {
        int taken = 0;
        const unsigned char* p = recordBuffer;
        for (int g = 0; g < kept; ++g, p += kLongRecordBytes) {
            // Kept globs are packed together, so taken can fall behind g. The limit was applied
            // before this test: if 100 of the first 1700 records are dropped, 1600 globs remain
            // and the surplus does not fill the gap.
            if (littleEndianInt16(p + 8) <= 0) continue;
            Glob_t& glob = list.globs[taken++];
            glob.x = littleEndianFloat(p);
            glob.y = littleEndianFloat(p + 4);
            glob.markerId = -1;
        }
        list.count = taken;
    }
    return 1;
}

int readGlobListChecked(int descriptor, GlobList_t& list, int cameraIndex, bool shortForm,
                        int frameNumber, std::ostream& stream, GlobDescriptorReader reader)
{
    ReadGlobListRTErrorLog2 errorLog(stream, cameraIndex, frameNumber);
    return readGlobList(descriptor, list, shortForm, nullptr, errorLog, reader);
}

int readGlobFrameTimecode(VtTimecode& timecode, bool rollover24, GlobByteReader reader,
                          std::ostream& errors)
{
    unsigned char block[kTimecodeBlockBytes];
    // A partial block and a failed read both answer 0, as the end of input does.
    if (reader(block, kTimecodeBlockBytes) < kTimecodeBlockBytes) return 0;

    if (block[0] == kTimecodeTag) {
        // The block counts as read although timecode is left alone, so a caller reusing the record
        // keeps the preceding value.
        if (block[1] == kNoTimecodeHours) return 1;
        int hours = block[1];
        int minutes = block[2];
        int seconds = block[3];
        int frames = block[4];
        // Frames 24 to 47 become 0 to 23 of the next second. The carries must run from seconds up
        // to hours: 10:59:59 frame 24 becomes 11:00:00 frame 0, and 99:59:59 frame 24 wraps to
        // 00:00:00 frame 0.
        if (rollover24 && frames > 23) {
            frames -= 24;
            seconds += 1;
            if (seconds > 59) {
                seconds -= 60;
                minutes += 1;
            }
            if (minutes > 59) {
                minutes -= 60;
                hours += 1;
            }
            if (hours > 99) hours -= 100;
        }
        timecode.hours = hours;
        timecode.minutes = minutes;
        timecode.seconds = seconds;
        timecode.frames = frames;
        timecode.rate = 0;
        return 1;
    }

    bool allZero = true;
    for (unsigned char b : block) allZero = allZero && b == 0;
    // The rest of the input is consumed only when the block itself is all zeros; any other bad
    // block is diagnosed without reading further.
    if (allZero && restIsZeros(reader)) {
        errors << "File ended with zeros\n";
        return 0;
    }

    errors << "timecode buf[0] was ";
    // Control codes are printed as numbers, because as characters they would be unreadable in the
    // log.
    if (block[0] < 32) {
        errors << static_cast<int>(block[0]);
    } else {
        errors << '\'' << static_cast<char>(block[0]) << '\'';
    }
    errors << ", instead of 't'\n";
    return -1;
}

int readGlobFrameTimecodeFromDescriptor(int descriptor, VtTimecode& timecode, bool rollover24,
                                        std::ostream& errors, GlobDescriptorReader reader)
{
    const BoundDescriptorReader bound{descriptor, reader};
    return readGlobFrameTimecode(timecode, rollover24, bound, errors);
}

int readGlobDataFrame(int descriptor, int cameraCount, GlobLists& lists, bool shortForm,
                      bool hasTimecode, bool rollover24, VtTimecode& timecode, int frameNumber,
                      std::ostream& errors, bool debug, GlobDescriptorReader reader)
{
    checkListsHoldCameras(lists, cameraCount, "readGlobDataFrame: fewer glob lists than cameras");
    return readFrame(descriptor, cameraCount, lists, shortForm, hasTimecode, rollover24,
                     timecode, frameNumber, errors, debug, reader);
}

GlobFileFrameRead readGlobDataFileFrame(int descriptor, const GlobFrameLayout& layout,
                                        GlobLists& lists, VtTimecode& timecode,
                                        int frameNumber, std::ostream& errors,
                                        GlobDescriptorReader reader)
{
    ReadGlobDataFrameErrorLog frameLog(errors, frameNumber);
    return readGlobDataFileFrame(descriptor, layout, lists, timecode, frameLog, errors, reader);
}

GlobFileFrameRead readGlobDataFileFrame(int descriptor, const GlobFrameLayout& layout,
                                        GlobLists& lists, VtTimecode& timecode,
                                        AbstractReadGlobDataFrameErrorLog& frameLog,
                                        std::ostream& errors, GlobDescriptorReader reader)
{
    checkListsHoldCameras(lists, layout.cameraCount,
                          "readGlobDataFileFrame: fewer glob lists than cameras");
    CountingReader counter{reader};
    const GlobDescriptorReader counted(counter);
    // An end before any byte of the frame is the end of the file; after some, the file was
    // cut inside the frame.
    auto ended = [&counter]() {
        // A failed read outranks the byte count: without this test, a failure on the first byte
        // would pass for a normal end of the file.
        if (counter.failed) return GlobFileFrameRead{GlobFileFrameEnd::ReadError, counter.errorNumber};
        return GlobFileFrameRead{counter.delivered == 0 ? GlobFileFrameEnd::End
                                                        : GlobFileFrameEnd::EndInsideFrame};
    };

    if (layout.hasTimecode) {
        const BoundDescriptorReader bound{descriptor, counted};
        const int result = readGlobFrameTimecode(timecode, layout.rollover24, bound, errors);
        // This has to be tested before the result, because readGlobFrameTimecode turns a failed
        // block read into 0 and a failure during its zero-tail check into -1, which would be
        // reported as a bad timecode.
        if (counter.failed) return ended();
        if (result < 0) return GlobFileFrameRead{GlobFileFrameEnd::BadTimecode};
        if (result == 0) {
            // A whole block of zeros came first: the zero-filled tail, a normal end.
            if (counter.delivered >= kTimecodeBlockBytes) return GlobFileFrameRead{GlobFileFrameEnd::End};
            return ended();
        }
    }
    for (int c = 0; c < layout.cameraCount; ++c) {
        ReadGlobListRTErrorLog3 errorLog(frameLog, c);
        // If the count of camera 0 is missing and no timecode came before it, nothing was
        // delivered and the frame ends as End; a missing count for camera 1 follows delivered
        // bytes and ends as EndInsideFrame.
        const int result =
            readGlobList(descriptor, lists[c], layout.shortForm, nullptr, errorLog, counted);
        // A short read of the surplus records (-1 without a failed read) is an end as well.
        if (result != 1 || counter.failed) return ended();
    }
    return GlobFileFrameRead{};
}

int readGlobDataFrameNoLog(int descriptor, int cameraCount, GlobLists& lists, bool shortForm,
                           bool hasTimecode, bool rollover24, VtTimecode& timecode,
                           int frameNumber, std::ostream& errors, GlobDescriptorReader reader)
{
    checkListsHoldCameras(lists, cameraCount,
                          "readGlobDataFrameNoLog: fewer glob lists than cameras");
    return readFrame(descriptor, cameraCount, lists, shortForm, hasTimecode, rollover24,
                     timecode, frameNumber, errors, false, reader);
}

bool timecodeBlockAvailable(GlobSkipper skipper)
{
    return skipper(kTimecodeBlockBytes) == kTimecodeBlockBytes;
}

bool globFrameSizeFits(bool shortForm, GlobPeekReader peek, GlobSkipper skipper)
{
    unsigned char bytes[2];
    // The peek has to advance the same cursor that the skipper uses, so that the skip starts at
    // the records. Only one camera's list is covered; a whole frame needs one call per camera.
    if (peek(bytes, 2) != 2) return false;
    const int recordBytes =
        bigEndian16(bytes) * (shortForm ? kShortRecordBytes : kLongRecordBytes);
    // A short-form count of 3 asks for 12 bytes. An empty list asks for 0, and the skipper must
    // then answer 0.
    return skipper(recordBytes) == recordBytes;
}

void writeGlobDataFileHeader(std::FILE* file, int cameraCount, int timecodeFlag)
{
    // Nine bytes are the block form's length: four 16-bit values and the flag.
    unsigned char header[9];
    unsigned char* p = header;
    // The plain form needs a nonzero camera count, since a leading 0 announces a block. For 8
    // cameras and flag 1 the block form is 00 00 00 05 00 08 00 00 01, which the header reader
    // parses with the flag at block offset 4.
    if (timecodeFlag == 0) {
        p = putBigEndian16(p, cameraCount);
    } else {
        p = putBigEndian16(p, 0);
        p = putBigEndian16(p, 5);
        p = putBigEndian16(p, cameraCount);
        p = putBigEndian16(p, 0);
        *p++ = static_cast<unsigned char>(timecodeFlag & 0xff);
    }
    std::fwrite(header, 1, static_cast<size_t>(p - header), file);
}

void writeGlobDataByte(std::FILE* file, int value)
{
    const unsigned char byte = static_cast<unsigned char>(value & 0xff);
    std::fwrite(&byte, 1, 1, file);
}

void writeGlobList(std::FILE* file, const Glob_t* globs, int count, bool shortForm)
{
    const int recordBytes = shortForm ? kShortRecordBytes : kLongRecordBytes;
    const int totalBytes = 2 + (count > 0 ? count : 0) * recordBytes;
    // A list the size of a GlobList_t is encoded on the stack, so recording allocates nothing;
    // only a longer one takes a heap block.
    unsigned char local[kWriteBufferBytes];
    VtDArray<unsigned char> heap;
    unsigned char* buffer = local;
    if (totalBytes > kWriteBufferBytes) {
        heap.resize(totalBytes);
        buffer = heap.data();
    }

    unsigned char* p = putBigEndian16(buffer, count & 0xffff);
    for (int g = 0; g < count; ++g) {
        const Glob_t& glob = globs[g];
        if (shortForm) {
            // Only the image position is stored; marker, ray error and direction are not, and
            // reading sets the marker back to -1.
            p = putBigEndian16(p, shortCoordinate(glob.x));
            p = putBigEndian16(p, shortCoordinate(glob.y));
        } else {
            // The size bytes that follow the two floats read back as little-endian 256, which is
            // positive, so readGlobList keeps the record.
            p = putLittleEndianFloat(p, glob.x);
            p = putLittleEndianFloat(p, glob.y);
            *p++ = 0x00;
            *p++ = 0x01;
        }
    }
    std::fwrite(buffer, 1, static_cast<size_t>(totalBytes), file);
}

void writeGlobDataFrame(std::FILE* file, const GlobLists& lists, int cameraCount,
                        bool shortForm, bool withTimecode, const VtTimecode& timecode)
{
    checkListsHoldCameras(lists, cameraCount, "writeGlobDataFrame: fewer glob lists than cameras");
    // The rate is not stored, and an hours byte of 255 would be read back as no timecode. The
    // block must be written exactly when the header's flag is set, or the reader takes list bytes
    // for a timecode or the reverse.
    if (withTimecode) {
        writeGlobDataByte(file, kTimecodeTag);
        writeGlobDataByte(file, timecode.hours);
        writeGlobDataByte(file, timecode.minutes);
        writeGlobDataByte(file, timecode.seconds);
        writeGlobDataByte(file, timecode.frames);
    }
    for (int c = 0; c < cameraCount; ++c) {
        writeGlobList(file, lists[c].globs, lists[c].count, shortForm);
    }
    // Flushing per frame hands each finished frame to the operating system instead of leaving it
    // in the stream's buffer.
    std::fflush(file);
}
