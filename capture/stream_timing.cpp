/*
 * Logs which capture stream delivered a frame and when, and replays that log. The writer finds a
 * stream's 1-based id by searching its copy of the descriptor list for type and name, then prints
 * one text line. The reader first turns the header into the same kind of list, which must be in
 * place before a timing line is read because it decides which ids are accepted. It then stays one
 * entry ahead: begin loads the first acceptable line, and readNext hands out the pending entry
 * before parsing its successor.
 */
#include "capture/stream_timing.h"

#include "capture/recording_file.h"
#include "capture/status_since.h"
#include "toolkit/data_header.h"
#include "toolkit/tag_reader.h"
#include "toolkit/token_parsers.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

using namespace VhStreamTimingDataNamespace;

namespace {

// Has to begin with 'Q': readHeader peeks at that one character to tell a header from a timing
// line.
constexpr const char* kIdentifier = "Quarn Studios Stream File";
constexpr float kVersion = 1.0f;

bool sameName(const VtStr& a, const VtStr& b)
{
    return std::strcmp(a.c_str(), b.c_str()) == 0;
}

// Looks for space and tab only; isReadableStreamName, used on the writing side, is stricter.
bool holdsBlank(const VtStr& text)
{
    return std::strchr(text.c_str(), ' ') != nullptr || std::strchr(text.c_str(), '\t') != nullptr;
}

// Reads the body of one STREAM block and stores its descriptor at its id; every failure
// pushes an error on status.
void readStreamBlock(const VtStr& body, StreamDescriptorList& list, VtStatus& status)
{
    std::istringstream in(body.c_str());
    int id = 0;
    int type = kStreamNone;
    bool haveId = false;
    bool haveType = false;
    VtStr name;
    for (;;) {
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, status)) return;
        // A null tag ends the body. Required tags are checked after the loop, so they may come in
        // any order, and a repeated tag replaces the earlier value.
        if (tag.isNull()) break;
        if (tag == "ID") {
            int32_t parsed = 0;
            if (!VtParseInt(value, parsed, status)) return;
            id = parsed;
            haveId = true;
        } else if (tag == "TYPE") {
            // An unrecognised word becomes kStreamNone but still counts as a given type: the
            // stream keeps its id, and readNextValid passes over its lines.
            type = streamTypeFromWord(value);
            haveType = true;
        } else if (tag == "NAME") {
            if (holdsBlank(value)) {
                status.error("A stream name cannot contain spaces.");
                return;
            }
            name = value;
        } else {
            std::cerr << "Unknown tag: " << tag.c_str() << '\n';
        }
    }
    if (!haveId) {
        status.error("No ID was gven for the stream.");
    } else if (!haveType) {
        status.error("No type was given for the stream.");
    } else if (id < 1 || id > kMaxStreamId) {
        status.error("Invalid stream ID");
    } else {
        // Blocks may come out of order or leave gaps. ID 3 on an empty list makes three entries,
        // with 1 and 2 of type none until their own blocks arrive; a repeated id overwrites. The
        // range check above bounds the growth to kMaxStreamId.
        if (id > list.count()) list.resize(id, StreamDescriptor{});
        list[id - 1] = StreamDescriptor{type, name};
    }
}

} // namespace

// --- Descriptors ------------------------------------------------------------------------

bool VhStreamTimingDataNamespace::StreamDescriptor::operator==(const StreamDescriptor& other) const
{
    return type == other.type && sameName(name, other.name);
}

int StreamDescriptorList::add(int type, const VtStr& name)
{
    return append(StreamDescriptor{type, name});
}

int StreamDescriptorList::append(const StreamDescriptor& descriptor)
{
    // The qualified name selects the base class; a plain append would call this method again
    // without end.
    VtDArray<StreamDescriptor>::append(descriptor);
    return count();
}

StreamDescriptorList defaultStreamDescriptors()
{
    StreamDescriptorList list;
    list.add(kStreamCameras, VtStr(""));
    list.add(kStreamImu, VtStr(""));
    return list;
}

bool isDefaultStreamList(const StreamDescriptorList& list)
{
    // Keeps i within the two defaults below. An empty list passes too, so it is written without a
    // header and reads back as cameras plus IMU.
    if (list.count() > 2) return false;
    const StreamDescriptor defaults[2] = {{kStreamCameras, VtStr()}, {kStreamImu, VtStr()}};
    for (int i = 0; i < list.count(); ++i) {
        if (!(list[i] == defaults[i])) return false;
    }
    return true;
}

const char* streamTypeWord(int type)
{
    switch (type) {
    case kStreamNone: return "none";
    case kStreamCameras: return "cameras";
    case kStreamImu: return "imu";
    default: return "unknown";
    }
}

int streamTypeFromWord(const VtStr& word)
{
    if (word == "cameras") return kStreamCameras;
    if (word == "imu") return kStreamImu;
    // Also the result for "none" and "unknown", so a type outside the enum comes back from a file
    // as kStreamNone.
    return kStreamNone;
}

bool isReadableStreamName(const VtStr& name)
{
    // The tag reader trims values, ends a line at a control character, continues a line
    // ending in '\' and opens a block at a '{' that ends the line or precedes a comment.
    const char* text = name.c_str();
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and be refused
        // as control characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 0x7f) return false;
        // At the last character, text[i + 1] is the terminating zero, so looking ahead stays
        // inside the string.
        if (c == '{' && text[i + 1] == '#') return false;
    }
    // The empty case comes first because text[n - 1] needs at least one character.
    return n == 0 || (text[n - 1] != '\\' && text[n - 1] != '{');
}

void writeStreamFileHeader(std::ostream& out, const StreamDescriptorList& list)
{
    if (isDefaultStreamList(list)) return;
    VtWriteDataFileHeader(out, kIdentifier, kVersion);
    for (int i = 0; i < list.count(); ++i) {
        out << "STREAM {\n";
        out << "   ID: " << i + 1 << '\n';
        out << "   TYPE: " << streamTypeWord(list[i].type) << '\n';
        // An unnamed stream gets no NAME line; the reader then leaves the name at its default,
        // which compares equal to an empty one.
        if (list[i].name.length() > 0) out << "   NAME: " << list[i].name.c_str() << '\n';
        out << "}\n";
    }
    out << "---\n";
}

// --- Writer -----------------------------------------------------------------------------

StreamTimingWriter::~StreamTimingWriter()
{
    // The unique_ptr closes the file; nothing is reported at exit.
}

bool checkStreamDescriptors(const StreamDescriptorList& descriptors)
{
    // The same limit as in readStreamBlock, which refuses a larger id.
    if (descriptors.count() > kMaxStreamId) {
        VtErrorf("Too many streams for a stream file: %d given, at most %d.", descriptors.count(),
                 kMaxStreamId);
        return false;
    }
    for (const StreamDescriptor& d : descriptors) {
        if (!isReadableStreamName(d.name)) {
            VtError(VtStr("Stream name '") + d.name +
                    "' cannot be read back: no white space, control characters or \"{#\", "
                    "and no '\\' or '{' at its end.");
            return false;
        }
    }
    return true;
}

bool StreamTimingWriter::open(const char* path, const StreamDescriptorList& descriptors,
                              RecordingFileCreation creation)
{
    close();
    // Checked before the file is created, so a refused list does not truncate an existing
    // recording. The previous log is closed by then.
    if (!checkStreamDescriptors(descriptors)) return false;
    std::unique_ptr<std::ofstream> out = createRecordingFile(path, VtDefaultStatus, creation);
    if (!out) return false;
    writeStreamFileHeader(*out, descriptors);
    // The members are set only once the file exists, so a failed open leaves the writer closed.
    m_descriptors = descriptors;
    m_out = std::move(out);
    m_path = path;
    return true;
}

void StreamTimingWriter::logFrame(int type, int value, const VtStr& name, uint64_t microseconds)
{
    if (!m_out) return;
    int streamId = 0;
    // The first match wins. With the default list, kStreamImu and an empty name match index 1 and
    // give id 2.
    for (int i = 0; i < m_descriptors.count(); ++i) {
        if (m_descriptors[i].type == type && sameName(m_descriptors[i].name, name)) {
            streamId = i + 1;
            break;
        }
    }
    if (streamId == 0) {
        const char* kind = type == kStreamCameras ? "marker " : type == kStreamImu ? "imu " : "";
        std::cerr << "Couldn't find " << kind << "stream for " << name.c_str() << '\n';
    }
    // Reached with id 0 as well: the frame's time stays in the log, and the reader skips the line.
    writeTimingLine(microseconds, streamId, value);
}

void StreamTimingWriter::writeLine(uint64_t microseconds, int streamId, int value)
{
    if (m_out) writeTimingLine(microseconds, streamId, value);
}

void StreamTimingWriter::writeTimingLine(uint64_t microseconds, int streamId, int value)
{
    char line[96];
    // Converts to seconds and rounds to 100 microseconds: 1234567 becomes 1.2346. Even the largest
    // arguments need only 44 characters, so n stays below the buffer size.
    const int n = std::snprintf(line, sizeof line, "%.4f %d %d\n",
                                static_cast<double>(microseconds) * 1e-6, streamId, value);
    m_out->write(line, n);
}

bool StreamTimingWriter::flush()
{
    if (!m_out) return true;
    m_out->flush();
    // Stream errors stick, so this also catches a failed write from an earlier logFrame or
    // writeLine, which do not check.
    if (m_out->good()) return true;
    reportRecordingWriteFailure(m_path);
    return false;
}

bool StreamTimingWriter::close()
{
    m_descriptors.resize(0);
    return closeRecordingFile(m_out, m_path);
}

bool streamLogIsOpen(const StreamTimingWriter& writer)
{
    return writer.isOpen();
}

// --- File reader ------------------------------------------------------------------------

bool StreamTimingFileReader::begin(std::istream& in, VtStatus& status)
{
    if (!readHeader(in, status)) return false;
    // A malformed first line does not make begin fail; it sets error, which the first readNext
    // reports.
    readNextValid(in);
    return true;
}

bool StreamTimingFileReader::readHeader(std::istream& in, VtStatus& status)
{
    const VtStatus::Message* mark = status.first();
    // peek leaves the character in place, so the first timing line of a file without a header
    // stays whole. Empty input also gets the default list.
    if (in.peek() != 'Q') {
        descriptors = defaultStreamDescriptors();
        return true;
    }
    VtReadDataFileHeader(in, VtStr(kIdentifier), status, kVersion);
    if (errorPushedSince(status, mark)) return false;

    StreamDescriptorList list;
    bool failed = false;
    for (;;) {
        if (in.peek() == '-') {
            // The separator: the first timing line follows its line end.
            while (in.peek() != '\n' && in.peek() != std::char_traits<char>::eof()) in.get();
            break;
        }
        VtStr tag;
        VtStr value;
        if (!VtReadTag(in, tag, value, status)) {
            failed = true;
            break;
        }
        if (tag.isNull()) break;
        if (tag != "STREAM") {
            std::cerr << "Unknown tag " << tag.c_str() << '\n';
            continue;
        }
        readStreamBlock(value, list, status);
        // readStreamBlock returns nothing, so its failure shows only as an error newer than mark.
        if (errorPushedSince(status, mark)) {
            failed = true;
            break;
        }
    }
    // After a failure the streams already parsed are dropped too, leaving no id valid.
    descriptors = failed ? StreamDescriptorList() : list;
    return !errorPushedSince(status, mark);
}

bool StreamTimingFileReader::readLine(std::istream& in)
{
    // An extraction that fails at the end of the input ends the data; any other failure
    // is an invalid line.
    auto failed = [&]() {
        // A last line cut off after its id, such as "1.2346 2" without a line end, therefore ends
        // the data quietly.
        if (in.eof())
            streamId = 0;
        else
            error = "Invalid line.";
        return false;
    };
    double t = 0.0;
    int id = 0;
    int v = 0;
    if (!(in >> t)) return failed();
    time = t;
    if (!(in >> id)) return failed();
    while (in.peek() == ' ') in.get();
    // Extraction skips line ends, so without this test "1.5 2" followed by "3.0 1 7" would take 3
    // from the next line as its value.
    if (in.peek() == '\n') {
        error = "Invalid line.";
        return false;
    }
    if (!(in >> v)) return failed();
    streamId = id;
    value = v;
    // Drops whatever follows the value, then any lines starting with '#', so the next call begins
    // at a timing line or the end.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    while (in.peek() == '#') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return true;
}

void StreamTimingFileReader::readNextValid(std::istream& in)
{
    // Stream id 0 also marks the end of the data, so a line logged with id 0 (a stream the
    // writer did not know) is skipped like any id outside the list, and only the end of the
    // input or an error ends the search.
    while (readLine(in)) {
        if (isValidStreamId(streamId) && descriptors[streamId - 1].type != kStreamNone) return;
    }
}

bool StreamTimingFileReader::isValidStreamId(int id) const
{
    return id >= 1 && id <= descriptors.count();
}

VtDArray<VtStr> StreamTimingFileReader::streamNamesOfType(int type) const
{
    VtDArray<VtStr> names;
    for (const StreamDescriptor& d : descriptors) {
        if (d.type == type) names.append(d.name);
    }
    return names;
}

// --- Reader -----------------------------------------------------------------------------

bool StreamTimingReader::open(const char* path, VtStatus& status)
{
    close();
    std::unique_ptr<std::ifstream> in = openRecordedFile(path, status);
    if (!in) return false;
    if (!m_file.begin(*in, status)) return false;
    m_in = std::move(in);
    return true;
}

bool StreamTimingReader::readNext(StreamTimingEntry& entry, VtStatus& status)
{
    // Tested before streamId, which a parse error leaves at an earlier line's id. The entry before
    // the bad line has already been handed out.
    if (!m_file.error.isNull()) {
        status.error(m_file.error);
        return false;
    }
    if (!m_in || m_file.streamId == 0) return false;
    entry.time = m_file.time;
    entry.streamId = m_file.streamId;
    entry.value = m_file.value;
    // Overwrites the pending fields, so it must follow the copies into entry.
    m_file.readNextValid(*m_in);
    return true;
}

int StreamTimingReader::currentStreamType() const
{
    if (!m_file.error.isNull()) return kStreamNone;
    StreamTimingEntry pending;
    pending.streamId = m_file.streamId;
    return streamTypeOf(pending);
}

int StreamTimingReader::streamTypeOf(const StreamTimingEntry& entry) const
{
    return m_file.isValidStreamId(entry.streamId) ? m_file.descriptors[entry.streamId - 1].type
                                                  : kStreamNone;
}

const VtStr& StreamTimingReader::streamNameOf(const StreamTimingEntry& entry) const
{
    // Gives the returned reference something that outlives the call. A reference into the list
    // lasts only until close or open replaces m_file.
    static const VtStr none;
    return m_file.isValidStreamId(entry.streamId) ? m_file.descriptors[entry.streamId - 1].name : none;
}

void StreamTimingReader::close()
{
    m_in.reset();
    // A fresh state also clears error, which begin does not reset, so a reopened reader does not
    // repeat the old one.
    m_file = StreamTimingFileReader{};
}
