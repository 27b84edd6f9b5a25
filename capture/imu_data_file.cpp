/*
 * Writes and reads IMU samples as text, one line per sample: an optional name with a colon, the
 * frame number, a timecode, then nine values in three groups. The line functions work on plain
 * streams; ImuDataWriter and ImuDataReader add opening, closing and a remembered path. open has to
 * succeed first, since without a file the writer drops samples and the reader returns false. The
 * writer turns away names that the reader could not split off again.
 */
#include "capture/imu_data_file.h"

#include "capture/recording_file.h"
#include "capture/status_since.h"
#include "toolkit/data_header.h"
#include "toolkit/file_line.h"
#include "toolkit/finite_float.h"
#include "toolkit/tag_reader.h"
#include "toolkit/timecode.h"
#include "toolkit/token_parsers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

namespace {

// readImuDataHeader recognises a header by its first letter, so a change of this text must keep
// the Q or change that test too.
constexpr const char* kIdentifier = "Quarn Studios IMU Data File";
constexpr float kVersion = 1.0f;
constexpr int kEof = std::char_traits<char>::eof();

void skipBlanks(std::istream& in)
{
    while (in.peek() == ' ') in.get();
}

bool atLineEnd(std::istream& in)
{
    const int c = in.peek();
    return c == '\n' || c == kEof;
}

// The characters up to the next white space or the end of the input; nothing is skipped.
std::string readWord(std::istream& in)
{
    std::string word;
    for (int c = in.peek(); c != kEof && !std::isspace(c); c = in.peek()) word += static_cast<char>(in.get());
    return word;
}

// "--:--:--:--", or a timecode in which any of the four parts may be "--" (the writer
// writes each part of 255 so).
bool parseSampleTimecode(const std::string& word, ImuFrame& sample)
{
    int* parts[4] = {&sample.hours, &sample.minutes, &sample.seconds, &sample.frames};
    if (word == "--:--:--:--") {
        for (int* part : parts) *part = kImuNoTimecode;
        return true;
    }
    // Parts given as "--" are parsed as "00" and then set to none.
    std::string text;
    // For 01:--:03:04 the text parsed is 01:00:03:04 and minutes is then set to none. The loop
    // runs one step past the last character so that the last part is closed as well.
    bool none[4] = {};
    int partIndex = 0;
    size_t start = 0;
    for (size_t i = 0; i <= word.size(); ++i) {
        if (i < word.size() && word[i] != ':' && word[i] != ';') continue;
        const std::string part = word.substr(start, i - start);
        if (part == "--" && partIndex < 4) {
            none[partIndex] = true;
            text += "00";
        } else {
            text += part;
        }
        if (i < word.size()) text += word[i];
        ++partIndex;
        start = i + 1;
    }
    VtTimecode timecode;
    if (!VtParseTimecode(VtStr(text.c_str()), timecode, false)) return false;
    for (int p = 0; p < 4; ++p) {
        *parts[p] = none[p] ? kImuNoTimecode : timecode[VtTimecodePartIndex(p + 1)];
    }
    return true;
}

bool readSampleFields(std::istream& in, ImuFrame& sample, VtStr& name, const VtStr& path)
{
    skipBlanks(in);
    if (atLineEnd(in)) return false;
    const std::string word = readWord(in);
    // The last colon splits, so a name may hold colons itself: a:b:12 is frame 12 of IMU a:b.
    const size_t colon = word.rfind(':');
    VtStr frameText;
    if (colon == std::string::npos) {
        name = VtStr("");
        frameText = VtStr(word.c_str());
    } else {
        name = VtStr(word.c_str(), static_cast<int>(colon));
        frameText = VtStr(word.c_str() + colon + 1);
    }
    VtStatus ignored;
    int32_t frame = 0;
    if (!VtParseInt(frameText, frame, ignored)) return false;
    sample.frame = frame;

    skipBlanks(in);
    const std::string timecode = atLineEnd(in) ? std::string() : readWord(in);
    if (timecode.empty()) {
        std::cerr << "Failed to read timecode string\n";
        return false;
    }
    if (!parseSampleTimecode(timecode, sample)) return false;

    double group[3];
    for (int i = 0; i < 9; ++i) {
        skipBlanks(in);
        // Needed before each number, because the extraction skips line ends as white space and a
        // short line would take values from the next one.
        if (atLineEnd(in)) return false;
        // Reaching the end of the input right after a number means the line has no line end, so
        // the number may be cut short, as 0.12 from 0.125; such a line is refused.
        if (!(in >> group[i % 3]) || in.eof()) return false;
        if (!VtFiniteFloat(group[i % 3])) {
            std::cerr << VtFileLineMessage(VtFileLine{path, VtStreamLine(in)},
                                           "Invalid floating point value in IMU sample.")
                      << '\n';
            return false;
        }
        if (i % 3 == 2) {
            // Copied a group at a time, so a failure later in the line leaves earlier groups
            // written; sample is not to be used after false.
            for (int k = 0; k < 3; ++k) sample.values[i - 2 + k] = static_cast<float>(group[k]);
        }
    }
    return true;
}

void appendTimecodePart(char*& cursor, int value)
{
    if (value == kImuNoTimecode) {
        *cursor++ = '-';
        *cursor++ = '-';
    } else {
        cursor += std::sprintf(cursor, "%02d", value);
    }
}

} // namespace

// --- Lines ------------------------------------------------------------------------------

void writeImuDataHeader(std::ostream& out)
{
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
    out << "---\n";
}

bool readImuDataHeader(std::istream& in, VtStatus& status)
{
    const VtStatus::Message* mark = status.first();
    // Input without a header starts directly with samples, so nothing is consumed then; an empty
    // one passes too.
    if (in.peek() != 'Q') return true;
    VtReadDataFileHeader(in, VtStr(kIdentifier), status, kVersion);
    if (errorPushedSince(status, mark)) return false;
    // Tags after the identifier are read and dropped up to the line that begins with '-', which is
    // skipped as a whole.
    while (in.peek() != '-') {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, status)) return false;
        if (tag.isNull()) return true;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return true;
}

void writeImuSampleLine(std::ostream& out, const ImuFrame& sample, const VtStr& name)
{
    // Frame, timecode and values go through one buffer on the stack: at most 12 (":frame")
    // + 2 + 47 (four ints) + 3 * 40 (three "%6g" of at most 12 characters and 4 blanks) + 1.
    char line[256];
    char* cursor = line;
    // The name's length is not bounded here, so it goes straight to the stream and stays out of
    // the fixed buffer.
    if (name.length() > 0) {
        out.write(name.c_str(), name.length());
        cursor += std::sprintf(cursor, ":%d", sample.frame);
    } else {
        cursor += std::sprintf(cursor, "%5d", sample.frame);
    }
    *cursor++ = ' ';
    *cursor++ = ' ';
    appendTimecodePart(cursor, sample.hours);
    *cursor++ = ':';
    appendTimecodePart(cursor, sample.minutes);
    *cursor++ = ':';
    appendTimecodePart(cursor, sample.seconds);
    *cursor++ = ':';
    appendTimecodePart(cursor, sample.frames);
    for (int g = 0; g < 3; ++g) {
        const float* v = sample.values + 3 * g;
        cursor += std::sprintf(cursor, "  %6g %6g %6g", v[0], v[1], v[2]);
    }
    *cursor++ = '\n';
    out.write(line, cursor - line);
}

bool readImuSampleLine(std::istream& in, ImuFrame& sample, VtStr& name, const VtStr& path)
{
    const bool ok = readSampleFields(in, sample, name, path);
    if (!in.eof()) {
        // A failed extraction leaves the fail bit set, and ignore would do nothing until it is
        // cleared. Skipping the rest lets the next call start on a fresh line after a bad one. At
        // the end of the input the state is kept, so later calls fail too.
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return ok;
}

bool isReadableImuName(const VtStr& name)
{
    for (const char* p = name.c_str(); *p != '\0'; ++p) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8 names, pass instead of comparing as
        // negative.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// --- Writer -----------------------------------------------------------------------------

bool ImuDataWriter::open(const char* path, bool writeHeader, VtStatus& status,
                         RecordingFileCreation creation)
{
    // The previous recording is closed even if the new one cannot be created.
    close();
    std::unique_ptr<std::ofstream> out = createRecordingFile(path, status, creation);
    if (!out) return false;
    if (writeHeader) writeImuDataHeader(*out);
    m_out = std::move(out);
    m_path = path;
    return true;
}

void ImuDataWriter::writeSample(const ImuFrame& sample, const VtStr& name)
{
    if (!m_out) return;
    if (!isReadableImuName(name)) {
        // Each refused name is remembered so that it warns once and not per sample; open and close
        // do not clear the list.
        for (const VtStr& refused : m_refusedNames) {
            if (refused == name) return;
        }
        m_refusedNames.append(name);
        VtWarning(VtStr("Samples of IMU '") + name +
                  "' are not recorded: a name with white space or control characters cannot be read back.");
        return;
    }
    writeImuSampleLine(*m_out, sample, name);
}

bool ImuDataWriter::close()
{
    return closeRecordingFile(m_out, m_path);
}

// --- Reader -----------------------------------------------------------------------------

bool ImuDataReader::open(const char* path, VtStatus& status)
{
    close();
    m_in = openRecordedFile(path, status);
    if (!m_in) return false;
    m_path = path;
    return readImuDataHeader(*m_in, status);
}

bool ImuDataReader::readSample(ImuFrame& sample, VtStr& name)
{
    return m_in && readImuSampleLine(*m_in, sample, name, m_path);
}

void ImuDataReader::close()
{
    m_in.reset();
}
