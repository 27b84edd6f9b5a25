/*
 * Reads and writes raw data sets as text or as little-endian binary. A read picks the form from
 * the first character, takes the counts, then a head and a camera block for each frame, and files
 * the frame under its number; the writers put out the same steps in the same order, so a change to
 * one side needs the matching change on the other. The step functions report the precise error,
 * and their callers add broader messages to the same default status. A whole-set read that fails
 * partway gives up every frame it had placed.
 */
#include "capture/raw_data_file.h"

#include "system/file_utils.h"
#include "toolkit/compressed_stream.h"
#include "toolkit/file_line.h"
#include "toolkit/finite_float.h"
#include "toolkit/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

const char kBinaryIdentifier[] = "Vyr Raw Data File Binary";
constexpr int kArrayStep = 500;

void putU16(char* to, unsigned value)
{
    // Only the low 16 bits are kept, low byte first, so 0x1234 is stored as 34 12 whatever the
    // byte order of the machine.
    to[0] = static_cast<char>(value & 0xff);
    to[1] = static_cast<char>((value >> 8) & 0xff);
}

void putI32(char* to, int32_t value)
{
    // Shifting the unsigned form gives defined bytes for negative numbers too: -1 becomes four
    // bytes of 0xff.
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

int32_t getI32(const unsigned char* from)
{
    // Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more
    // does not run into the sign bit of an int.
    return static_cast<int32_t>(static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
                                static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24);
}

// The message of a u16 that could not be read: the end of the input or a read error.
void reportShortRead(std::istream& in)
{
    VtError(in.eof() ? "Hit end of file." : "Error reading file.");
}

bool readU16(std::istream& in, unsigned& value)
{
    unsigned char b[2];
    if (!in.read(reinterpret_cast<char*>(b), 2)) {
        reportShortRead(in);
        value = 0;
        return false;
    }
    // The low byte comes first: 34 12 gives 0x34 + 0x12 * 256 = 4660.
    value = b[0] | (b[1] << 8);
    return true;
}

void reportLastFrame(int highest)
{
    if (highest > 0)
        VtErrorf("The last successfully read frame was %d.", highest);
    else
        VtError("An error occurred while reading the first frame.");
}

void failCameras(VhRDFrame& frame)
{
    frame.setCameraCount(0);
}

void readWholeSet(VhRawData& set, std::istream& in, bool binary)
{
    // Clearing first means that each early return below leaves an empty set.
    deleteRawDataFrames(set);
    int cameraCount = 0;
    int frameCount = 0;
    if (binary) {
        readRawDataHeader(in);
        // The header step returns nothing, so its outcome is read from the default status and the
        // stream state.
        if (defaultStatusHasError() || in.fail()) {
            VtError("File is not a Vyr Raw Data File.");
            return;
        }
        if (!readRawDataCountsBinary(in, cameraCount, frameCount))
            return;
    } else if (!readRawDataCountsText(in, cameraCount, frameCount)) {
        return;
    }
    if (defaultStatusHasError())
        return;

    set.frames.resize(kArrayStep, nullptr);
    int highest = 0;
    int placed = 0;
    bool complete = true;
    // Holds the frame that is not yet in the table. It is set to null once the table owns the
    // frame, so the delete behind the loop frees just the one that a break left over.
    VhRDFrame* frame = nullptr;
    for (int i = 0; i < frameCount; ++i) {
        // Cancelling is polled at frames 50, 100 and so on, and counts as incomplete: the frames
        // read so far are discarded.
        if (i > 0 && i % 50 == 0 && VtCheckCanceled()) {
            complete = false;
            break;
        }
        frame = new VhRDFrame;
        const bool head = binary ? readRawDataFrameHeadBinary(in, *frame) : readRawDataFrameHeadText(in, *frame);
        if (!head || defaultStatusHasError()) {
            VtError("Unable to read frame header.");
            reportLastFrame(highest);
            complete = false;
            break;
        }
        const bool body = binary ? readRawDataCamerasBinary(in, *frame, cameraCount)
                                 : readRawDataCamerasText(in, *frame, cameraCount);
        // A text file may end right after its last number without a line end. That sets only the
        // end-of-file bit, so fail() stays false and the frame is accepted.
        if (!body || in.fail()) {
            VtError("Unable to read frame data.");
            if (!binary)
                reportLastFrame(highest);
            complete = false;
            break;
        }
        const int number = frame->frameNumber;
        if (number < 1) {
            VtError("Invalid frame number.");
            complete = false;
            break;
        }
        // This limit has to come before the growth below, which sizes the table from the number,
        // and it keeps the rounding within int. Number 501 gives (501 + 499) / 500 * 500 = 1000
        // entries.
        if (number > kMaxRawDataFrameNumber) {
            VtError("Invalid frame number.");
            reportLastFrame(highest);
            complete = false;
            break;
        }
        // One step to the next multiple of the array step; the array's own growth keeps the
        // number of block changes logarithmic, and the table is cut to the highest number below.
        if (number > set.frames.count())
            set.frames.resize((number + kArrayStep - 1) / kArrayStep * kArrayStep, nullptr);
        // An occupied entry is refused, because overwriting it would lose the frame that the table
        // owns.
        if (set.frames[number - 1]) {
            VtError("Duplicate frame number.");
            reportLastFrame(highest);
            complete = false;
            break;
        }
        set.frames[number - 1] = frame;
        frame = nullptr;
        ++placed;
        // Frames may arrive in any order, so the highest number is kept apart from the count:
        // numbers 5, 2 and 9 give highest 9 and placed 3.
        highest = std::max(highest, number);
    }
    delete frame;
    if (!complete) {
        deleteRawDataFrames(set);
        return;
    }
    // The table was grown in steps, so its unused tail is cut off here; numbers 5, 2 and 9 leave 9
    // entries, 6 of them null. The counts are set only now, when every frame has been read.
    set.frames.resize(highest, nullptr);
    set.frameCount = placed;
    set.cameraCount = cameraCount;
}

} // namespace

unsigned short rawDataBinaryCoordinate(float value)
{
    // Adding 0.5 before the cut rounds to the nearest step: 100.3 * 128 + 0.5 is about 12838.9 and
    // gives 12838, which reads back as 100.296875.
    const double scaled = static_cast<double>(value * 128.0f) + 0.5;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up as
    // 0.
    if (!(scaled > 0.0))
        return 0;
    // Converting a double outside the range of the type is undefined, so the clamp must precede
    // the cast. The largest coordinate that can be stored is 65535 / 128 = 511.9921875.
    if (scaled >= 65535.0)
        return 65535;
    return static_cast<unsigned short>(scaled);
}

// --- Identifying lines and counts ---

void readRawDataHeader(std::istream& in)
{
    VtStr line;
    line.getFromStream(in, 30, '\n');
    if (in.fail()) {
        VtError("Invalid datafile header id.");
        return;
    }
    line.trimLeading();
    line.trimTrailing();
    // The length test refuses a line longer than the 24 characters of the identifier. The
    // comparison covers only the length of the line that was read, so a shortened identifier such
    // as "Vyr Raw Data" passes as well.
    if (line.length() > static_cast<int>(sizeof(kBinaryIdentifier) - 1) ||
        std::strncmp(line.c_str(), kBinaryIdentifier, line.length()) != 0) {
        VtError("Invalid datafile header id.");
        return;
    }
    // Drops the rest of the identifying line with its line end. The single get() after it takes
    // the "v" in front of the version, so that the extraction starts at the digits.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    in.get();
    double version = 0.0;
    if (!(in >> version)) {
        VtError("Unable to read datafile version number.");
        return;
    }
    // The whole part must be 1 (tested without a cast, which a huge number would overflow).
    if (!(version >= 1.0 && version < 2.0)) {
        VtErrorf("Unsupported datafile version %.2f.  Application uses version %.2f.", version, 1.0);
        // The extraction itself succeeded, so the fail bit is set by hand to let a caller that
        // checks the stream see the refusal.
        in.setstate(std::ios::failbit);
        return;
    }
    // Takes the line end behind the version; the next byte is then the length byte of the count
    // block.
    in.get();
}

void writeRawDataHeader(std::ostream& out)
{
    // These lines are 25 and 6 bytes long, and kRawDataBinaryFrameCountOffset is built on those
    // lengths, so a change here must be carried over to it.
    out << kBinaryIdentifier << "\nv1.00\n";
}

bool readRawDataCountsText(std::istream& in, int& cameraCount, int& frameCount)
{
    if (!(in >> cameraCount)) {
        VtError("Unable to read number of cameras.");
        return false;
    }
    if (!(in >> frameCount)) {
        VtError("Unable to read number of frames.");
        return false;
    }
    // The camera count sizes every frame, so it is bounded here. The frame count only limits the
    // reading loop; the frame table is sized from the frame numbers instead.
    if (cameraCount < 0 || cameraCount > kMaxRawDataCameras) {
        VtError("Invalid number of cameras.");
        return false;
    }
    return true;
}

void writeRawDataCountsText(std::ostream& out, int cameraCount, int frameCount)
{
    out << cameraCount << "\n" << frameCount << "\n";
}

bool readRawDataCountsBinary(std::istream& in, int& cameraCount, int& frameCount)
{
    unsigned char length = 0;
    if (!in.read(reinterpret_cast<char*>(&length), 1)) {
        VtError("Unable to read header information.");
        return false;
    }
    // The fields need 2 + 4 = 6 bytes. A longer block is accepted, and its extra bytes are read
    // and ignored.
    if (length <= 5) {
        VtError("Invalid header size.");
        return false;
    }
    // Large enough for any length that one byte can give, at most 255.
    unsigned char block[264];
    if (!in.read(reinterpret_cast<char*>(block), length)) {
        VtError("Unable to read header information.");
        return false;
    }
    cameraCount = block[0] | (block[1] << 8);
    frameCount = getI32(block + 2);
    // Two unsigned bytes cannot give a negative count, so only the upper limit needs a test.
    if (cameraCount > kMaxRawDataCameras) {
        VtError("Invalid number of cameras.");
        return false;
    }
    return true;
}

void writeRawDataCountsBinary(std::ostream& out, int cameraCount, int frameCount)
{
    char block[7];
    // The length byte counts the 6 bytes behind it and not itself. The frame count at block + 3
    // thus lies 31 + 3 = 34 bytes into the file.
    block[0] = 6;
    putU16(block + 1, static_cast<unsigned>(cameraCount));
    putI32(block + 3, frameCount);
    out.write(block, sizeof block);
}

// --- Frame heads ---

bool readRawDataFrameHeadText(std::istream& in, VhRDFrame& frame)
{
    int number = 0;
    if (!(in >> number)) {
        VtError("Unable to read frame number.");
        return false;
    }
    char rest[256];
    // Takes what is left of the line behind the number: for "12 01:02:03:04" that is the timecode
    // with its leading blank.
    in.getline(rest, sizeof rest);
    if (in.fail()) {
        // At the very end of the input getline fails without taking a character, which just means
        // a frame without a timecode. A line too long for the buffer, in contrast, fails with
        // characters taken and is an error.
        if (!in.eof() || in.gcount() > 0) {
            VtError("Unable to read timecode.");
            return false;
        }
        // Drops the fail bit but keeps the end-of-file bit; otherwise a last frame with no cameras
        // would be rejected by the fail() test in readWholeSet.
        in.clear(std::ios::eofbit);
        rest[0] = '\0';
    }
    const char* begin = rest;
    // A carriage return counts as blank, because readRawDataFile opens in binary mode and lines
    // ending in CR LF keep their CR.
    while (*begin == ' ' || *begin == '\t' || *begin == '\r')
        ++begin;
    char* end = rest + std::strlen(rest);
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        *--end = '\0';

    frame.frameNumber = number;
    frame.noTimecode = true;
    if (*begin != '\0') {
        VtPackedTimecode timecode = 0;
        // Text that is not a timecode costs the frame only its timecode: a warning is given and
        // the frame is still accepted.
        if (VtParsePackedTimecode(VtStr(begin), timecode, false)) {
            frame.timecode = timecode;
            frame.noTimecode = false;
        } else {
            VtWarningf("Unable to convert \"%s\" to timecode.", begin);
        }
    }
    return true;
}

void writeRawDataFrameHeadText(std::ostream& out, const VhRDFrame& frame)
{
    char line[96];
    int n = 0;
    if (frame.noTimecode) {
        n = std::snprintf(line, sizeof line, "%d\n", frame.frameNumber);
    } else {
        const VtTimecode t = VtUnpackTimecode(frame.timecode);
        n = std::snprintf(line, sizeof line, "%d %02d:%02d:%02d%c%02d\n", frame.frameNumber, t.hours,
                          t.minutes, t.seconds, ':', t.frames);
    }
    out.write(line, n);
}

bool readRawDataFrameHeadBinary(std::istream& in, VhRDFrame& frame)
{
    unsigned char length = 0;
    unsigned char head[264];
    // The buffer holds any one-byte length. The test for fewer than 4 bytes must come before the
    // number is decoded, since the missing bytes would be uninitialized.
    if (!in.read(reinterpret_cast<char*>(&length), 1) || !in.read(reinterpret_cast<char*>(head), length) ||
        length < 4) {
        VtError("Unable to read frame number.");
        return false;
    }
    const int number = getI32(head);
    frame.frameNumber = number;
    frame.noTimecode = true;
    // Byte 4 is the length of the timecode part. A missing or zero byte means no timecode;
    // otherwise the part needs at least 4 bytes, and the head at least 4 + 1 + 4 = 9.
    if (length >= 5 && head[4] != 0) {
        if (head[4] < 4 || length < 9) {
            VtErrorf("Invalid timecode for frame %d", number);
            return false;
        }
        frame.timecode = VtPackTimecode(head[5], head[6], head[7], head[8], 0);
        frame.noTimecode = false;
    }
    return true;
}

void writeRawDataFrameHeadBinary(std::ostream& out, const VhRDFrame& frame)
{
    char head[10];
    if (frame.noTimecode) {
        // The short head ends after the number: a length of 4 and 5 bytes written in all. The
        // reader takes the absent timecode length as no timecode.
        head[0] = 4;
        putI32(head + 1, frame.frameNumber);
        out.write(head, 5);
        return;
    }
    const VtTimecode t = VtUnpackTimecode(frame.timecode);
    // Four number bytes, one timecode length byte and four timecode bytes make 9; with the length
    // byte itself, 10 bytes go out.
    head[0] = 9;
    putI32(head + 1, frame.frameNumber);
    head[5] = 4;
    head[6] = static_cast<char>(t.hours);
    head[7] = static_cast<char>(t.minutes);
    head[8] = static_cast<char>(t.seconds);
    head[9] = static_cast<char>(t.frames);
    out.write(head, 10);
}

// --- Cameras ---

bool readRawDataCamerasText(std::istream& in, VhRDFrame& frame, int cameraCount)
{
    // A frame that is used again keeps the cameras it already has, and cameraAt creates only those
    // that are missing.
    frame.setCameraCount(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        VhRDCamera& camera = frame.cameraAt(c);
        camera.id = c + 1;
        long long count = 0;
        bool ok = true;
        // Reading into a long long lets a count too large for int still reach the range test.
        // 65535 is also the largest count that the 16-bit field of the binary form can hold.
        if (!(in >> count) || count < 0 || count > 65535) {
            VtError("Error reading number of globs for camera.");
            ok = false;
        } else {
            camera.globs.resize(static_cast<int>(count));
            for (int g = 0; g < count && ok; ++g) {
                int pixels = 0;
                double x = 0.0;
                double y = 0.0;
                if (!(in >> pixels)) {
                    VtError("Unable to read number of pixels.");
                    ok = false;
                } else if (!(in >> x)) {
                    VtError("Error reading value for x.");
                    ok = false;
                } else if (!(in >> y)) {
                    VtError("Error reading value for y.");
                    ok = false;
                } else if (!VtFiniteFloat(x) || !VtFiniteFloat(y)) {
                    // The check is made on the doubles, before they are narrowed to the float
                    // fields.
                    VtError(VtFileLineMessage(VtFileLine{VtStr(), VtStreamLine(in)},
                                              "Invalid floating point value for the glob."));
                    ok = false;
                }
                if (!ok) {
                    camera.globs.resize(0);
                    VtError("Unable to read data for glob.");
                    break;
                }
                camera.globs[g] = {pixels, static_cast<float>(x), static_cast<float>(y)};
            }
        }
        if (!ok) {
            // One bad camera discards all cameras of the frame, so a caller does not get a partly
            // filled one. The index c starts at 0 and therefore equals the number of the last good
            // camera: failing at index 2 reports camera 2.
            failCameras(frame);
            VtError("Cannot read data for camera.");
            if (c == 0)
                VtError("An error occurred reading the first camera.");
            else
                VtErrorf("The last successfully read camera was %d.", c);
            return false;
        }
    }
    return true;
}

bool readRawDataCamerasBinary(std::istream& in, VhRDFrame& frame, int cameraCount)
{
    frame.setCameraCount(cameraCount);
    for (int c = 0; c < cameraCount; ++c) {
        VhRDCamera& camera = frame.cameraAt(c);
        camera.id = c + 1;
        unsigned count = 0;
        bool ok = readU16(in, count);
        if (!ok) {
            VtError("File read error.");
        } else {
            camera.globs.resize(static_cast<int>(count));
            // The pointer is taken after the resize and holds for the loop, since the array
            // changes size again only on the path that leaves it.
            VhRDGlob* globs = camera.globs.data();
            for (unsigned g = 0; g < count; ++g) {
                unsigned char b[4];
                in.read(reinterpret_cast<char*>(b), 4);
                if (!in) {
                    reportShortRead(in);
                    // The number of bytes received tells which value is missing: 0 or 1 means x is
                    // incomplete, 2 or 3 means x arrived and y did not.
                    VtError(in.gcount() < 2 ? "Cannot read X coordinate." : "Cannot read Y coordinate.");
                    camera.globs.resize(0);
                    VtErrorf("Unable to read glob %u", g + 1);
                    ok = false;
                    break;
                }
                // The binary form stores no pixel counts, so each glob gets 1; a set written as
                // binary and read back loses its original counts.
                globs[g].pixelCount = 1;
                // The factor is 1/128, the inverse of the scaling in rawDataBinaryCoordinate. A
                // 16-bit integer divided by a power of two is exact in a float: 12838 gives
                // 100.296875.
                globs[g].x = static_cast<float>(b[0] | (b[1] << 8)) * 0.0078125f;
                globs[g].y = static_cast<float>(b[2] | (b[3] << 8)) * 0.0078125f;
            }
        }
        if (!ok) {
            failCameras(frame);
            VtErrorf("Cannot read camera %d", c + 1);
            return false;
        }
    }
    return true;
}

void writeRawDataCamerasText(std::ostream& out, const VhRDFrame& frame)
{
    char line[128];
    for (const VhRDCamera* camera : frame.cameras) {
        // A null slot still writes a count of 0, because the reader expects one entry for each
        // camera announced at the top of the file.
        const int count = camera ? camera->globs.count() : 0;
        out.write(line, std::snprintf(line, sizeof line, "%d\n", count));
        for (int g = 0; g < count; ++g) {
            const VhRDGlob& glob = camera->globs[g];
            // Values are padded on the right to 8 characters, so 12.5 becomes "12.5000" and a
            // blank; the reader skips the extra blanks.
            const int n = std::snprintf(line, sizeof line, "%d %-8.4f %-8.4f\n", glob.pixelCount,
                                        static_cast<double>(glob.x), static_cast<double>(glob.y));
            // snprintf returns the length the full text would have had, so it is capped at the 127
            // characters the buffer can hold.
            out.write(line, std::min<int>(n, sizeof line - 1));
        }
    }
}

void writeRawDataCamerasBinary(std::ostream& out, const VhRDFrame& frame)
{
    char buffer[1024];
    int used = 0;
    for (const VhRDCamera* camera : frame.cameras) {
        const int count = camera ? camera->globs.count() : 0;
        // The buffer is flushed before an entry that would not fit, so a count or an x and y pair
        // is not split between two writes.
        if (used + 2 > static_cast<int>(sizeof buffer)) {
            out.write(buffer, used);
            used = 0;
        }
        putU16(buffer + used, static_cast<unsigned>(count) & 0xffff);
        used += 2;
        for (int g = 0; g < count; ++g) {
            if (used + 4 > static_cast<int>(sizeof buffer)) {
                out.write(buffer, used);
                used = 0;
            }
            const VhRDGlob& glob = camera->globs[g];
            putU16(buffer + used, rawDataBinaryCoordinate(glob.x));
            putU16(buffer + used + 2, rawDataBinaryCoordinate(glob.y));
            used += 4;
        }
    }
    // Sends what is left in the buffer, which is the whole block when the frame fits into 1024
    // bytes.
    out.write(buffer, used);
}

// --- Whole sets ---

void readRawDataWithType(VhRawData& set, std::istream& in, int type)
{
    // Set before reading, so it survives a failed read, which clears only the frames and counts.
    // Any type other than kBinary is read as text.
    set.fileType = type;
    readWholeSet(set, in, type == VhRawData::kBinary);
}

void readRawData(VhRawData& set, std::istream& in)
{
    // Peeking leaves the character in the stream for the header step. An empty stream gives the
    // end-of-file value, is taken as text, and then fails on the camera count.
    const int first = in.peek();
    readRawDataWithType(set, in, first == kRawDataBinaryMark ? VhRawData::kBinary : VhRawData::kText);
}

void writeRawData(const VhRawData& set, std::ostream& out)
{
    const bool binary = set.fileType == VhRawData::kBinary;
    if (!binary && set.fileType != VhRawData::kText)
        return;
    if (binary) {
        writeRawDataHeader(out);
        writeRawDataCountsBinary(out, set.cameraCount, set.frameCount);
    } else {
        writeRawDataCountsText(out, set.cameraCount, set.frameCount);
    }
    // Null entries are skipped, so the frame count written above must equal the number of frames
    // present; the reader expects exactly that many.
    for (const VhRDFrame* frame : set.frames) {
        if (frame == nullptr)
            continue;
        if (binary) {
            writeRawDataFrameHeadBinary(out, *frame);
            writeRawDataCamerasBinary(out, *frame);
        } else {
            writeRawDataFrameHeadText(out, *frame);
            writeRawDataCamerasText(out, *frame);
        }
    }
}

bool readRawDataFile(VhRawData& set, const VtStr& path)
{
    VtCompIFStream in;
    in.open(path, VtDefaultStatus, std::ios::in | std::ios::binary);
    if (!in.fail()) {
        readRawData(set, in);
        in.close();
    }
    if (defaultStatusHasError()) {
        // Needed when the open failed as well: no reader ran then, and the set would still hold
        // its earlier frames.
        deleteRawDataFrames(set);
        VtErrorf("Unable to read raw data file \"%s\".", path.c_str());
        return false;
    }
    return true;
}

bool writeRawDataFile(const VhRawData& set, const VtStr& path)
{
    // Checked before the open, because opening with trunc would already empty an existing file.
    if (!VtFileCheckWritable(path, VtDefaultStatus))
        return false;
    VtCompOFStream out;
    out.open(path, VtDefaultStatus, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out.fail()) {
        VtErrorf("Unable to open \"%s\".", path.c_str());
        return false;
    }
    writeRawData(set, out);
    // Closing flushes what is still buffered, so a write error may show only now; the stream is
    // tested after it for that reason.
    out.close();
    if (out.fail()) {
        VtErrorf("Unable to write \"%s\".", path.c_str());
        return false;
    }
    return true;
}
