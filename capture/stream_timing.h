#pragma once

#include "capture/recording_file.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"

#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

// Stream timing file ("Quarn Studios Stream File", v1.00): the order and time in which the
// frames of the capture's input streams arrived, one text line "time id value" per frame
// (time in seconds with 4 decimals, id the 1-based stream id). A header with one STREAM
// block per stream and the separator "---" precedes the lines unless the streams are the
// default ones (cameras, then one unnamed IMU). A file has a header exactly when its first
// character is 'Q'.
//
// The run owns the writer of its stream log and the reader of its replay.

namespace VhStreamTimingDataNamespace {

enum StreamType : int
{
    kStreamNone = 0,
    kStreamCameras = 1,
    kStreamImu = 2,
};

// One stream; its id is its position in the list plus 1.
struct StreamDescriptor
{
    int type = kStreamNone;
    VtStr name; // empty (or null) for the camera stream and an unnamed IMU

    // Same type and the same name text (a null name equals an empty one).
    bool operator==(const StreamDescriptor& other) const;
};

} // namespace VhStreamTimingDataNamespace

// Largest stream id a file may give, and so the most descriptors a writer accepts.
constexpr int kMaxStreamId = 64;

// The streams of a file in id order.
class StreamDescriptorList : public VtDArray<VhStreamTimingDataNamespace::StreamDescriptor>
{
public:
    // Appends a descriptor; returns its id (the new count).
    int add(int type, const VtStr& name);
    int append(const VhStreamTimingDataNamespace::StreamDescriptor& descriptor);
};

// {cameras, ""} then {imu, ""}.
StreamDescriptorList defaultStreamDescriptors();
// Empty, or one or two entries equal to the first entries of the default list.
bool isDefaultStreamList(const StreamDescriptorList& list);

// One timing line.
struct StreamTimingEntry
{
    double time = 0.0; // seconds
    int streamId = 0;  // 1-based; 0 for none or the end of the data
    int value = 0;     // camera stream: glob frame number; IMU stream: the sample's frame number
};

// --- Writer ---------------------------------------------------------------------------

// Whether a stream file can hold the list so that the reader gives it back: at most
// kMaxStreamId descriptors, no name with white space, a control character, "{#" or a
// trailing '\' or '{'. False with the reason on the default status.
bool checkStreamDescriptors(const StreamDescriptorList& descriptors);

class StreamTimingWriter
{
public:
    StreamTimingWriter() = default;
    // Closes an open file without reporting.
    ~StreamTimingWriter();
    StreamTimingWriter(const StreamTimingWriter&) = delete;
    StreamTimingWriter& operator=(const StreamTimingWriter&) = delete;

    // Creates path as asked (by default created or truncated), writes the header of a
    // non-default list and keeps a copy of the list. A list that checkStreamDescriptors
    // refuses and a file that cannot be made ("Couldn't open <path>.", errno kept) give an
    // error on the default status, false, and no file. An open file is closed first.
    bool open(const char* path, const StreamDescriptorList& descriptors,
              RecordingFileCreation creation = RecordingFileCreation::Truncate);
    // Writes the line of a frame of the first stream with this type and name; a stream not in
    // the list prints "Couldn't find [marker |imu ]stream for <name>" on the error stream and
    // is logged with id 0. Nothing while closed. Allocates nothing.
    void logFrame(int type, int value, const VtStr& name, uint64_t microseconds);
    // Writes a line with the given id, without lookup. Nothing while closed.
    void writeLine(uint64_t microseconds, int streamId, int value);
    // Flushes the file; false with "Couldn't write <path>." on the default status when a
    // write failed. True while closed.
    bool flush();
    // Clears the list and closes the file; false with "Couldn't write <path>." on the
    // default status when a write failed. True while closed.
    bool close();

    bool isOpen() const { return m_out != nullptr; }
    const StreamDescriptorList& descriptors() const { return m_descriptors; }

private:
    void writeTimingLine(uint64_t microseconds, int streamId, int value);

    StreamDescriptorList m_descriptors;
    std::unique_ptr<std::ofstream> m_out;
    VtStr m_path;
};

// --- Reader ---------------------------------------------------------------------------

// Parsing state of one file: the descriptors and the pending entry (the next one to be
// handed out), or the error that ended the reading.
struct StreamTimingFileReader
{
    StreamDescriptorList descriptors;
    double time = 0.0;
    int streamId = 0; // of the pending entry; 0 when the data ended
    int value = 0;
    VtStr error;      // parse error; null while there is none

    // readHeader, then on success readNextValid.
    bool begin(std::istream& in, VtStatus& status);
    // Reads the header (the default list when the first character is not 'Q'). Errors go
    // to status; the list is then empty (unchanged when the data-file header failed).
    bool readHeader(std::istream& in, VtStatus& status);
    // Reads one timing line into the pending entry; true when it was read. False at the end
    // of the data (stream id 0) and for an invalid line ("Invalid line." sets error).
    bool readLine(std::istream& in);
    // readLine until the pending entry names a stream of the list that is not of type none,
    // the data ended or an error is set; lines of stream id 0 are skipped too.
    void readNextValid(std::istream& in);

    double currentTime() const { return time; }
    // 1 <= id <= number of descriptors.
    bool isValidStreamId(int id) const;
    // The names of the descriptors of a type, in list order.
    VtDArray<VtStr> streamNamesOfType(int type) const;
};

class StreamTimingReader
{
public:
    StreamTimingReader() = default;
    ~StreamTimingReader() = default;
    StreamTimingReader(const StreamTimingReader&) = delete;
    StreamTimingReader& operator=(const StreamTimingReader&) = delete;

    // Opens path and reads the header and the first entry. "Couldn't open <path>." and
    // header errors go to status; false then, with nothing kept open. An open file is
    // closed first.
    bool open(const char* path, VtStatus& status);
    // Hands out the pending entry and reads the next one. After a parse error every call
    // pushes that error on status and gives false; at the end of the data false without a
    // message.
    bool readNext(StreamTimingEntry& entry, VtStatus& status);
    // Type of the pending entry's stream; 0 after an error or at the end of the data.
    int currentStreamType() const;
    int currentStreamId() const { return m_file.streamId; }
    // Type of an entry's stream; 0 for an id outside the list.
    int streamTypeOf(const StreamTimingEntry& entry) const;
    // The same answer under the frame input's name: 1 marker (cameras), 2 IMU, 0 none.
    int streamIdOf(const StreamTimingEntry& entry) const { return streamTypeOf(entry); }
    // Name of an entry's stream; empty for an id outside the list.
    const VtStr& streamNameOf(const StreamTimingEntry& entry) const;
    void close();

    bool isOpen() const { return m_in != nullptr; }
    const StreamTimingFileReader& fileReader() const { return m_file; }
    const StreamDescriptorList& descriptors() const { return m_file.descriptors; }

private:
    std::unique_ptr<std::ifstream> m_in;
    StreamTimingFileReader m_file;
};

// Whether the writer has an open file.
bool streamLogIsOpen(const StreamTimingWriter& writer);

// --- Steps ----------------------------------------------------------------------------

// Writes the header of a non-default list (nothing for a default one).
void writeStreamFileHeader(std::ostream& out, const StreamDescriptorList& list);
// True when the tag reader gives the name back unchanged as a NAME value.
bool isReadableStreamName(const VtStr& name);
// "none", "cameras", "imu" or "unknown"; and the type of a word (none for any other word).
const char* streamTypeWord(int type);
int streamTypeFromWord(const VtStr& word);
