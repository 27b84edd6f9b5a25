#pragma once

#include "motion/frame_tags.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/timecode.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>

// One frame of system-variable values: the frame number, the values (value i belongs to
// system variable i + 1), an optional master timecode with its fraction, and tags (which
// also hold the frame's other named timecodes). Frames in files are numbered 1 to
// 10,000,000. A frame owns its values and tags; copies are deep.
//
// Text record: " Results for frame" and the number in four columns (then the master
// timecode), a line of tags in colon form or the column header, and one line per value.
// Binary record: a fixed size R per file, big-endian (see writeBinary). Readers report on
// VtDefaultStatus and leave the frame without values or master timecode when they fail;
// writers report on the status they are given.

// A value record of the solver's analysis: a word, then the value.
struct VaAnalyzedValue
{
    int32_t word = 0;
    float value = 0.0f;
};

// One system-variable value; a new one is 0.
struct VaVar
{
    float value = 0.0f;

    VaVar() = default;
    VaVar(float v) : value(v) {}
    explicit VaVar(const VaAnalyzedValue& record) : value(record.value) {}
    operator float() const { return value; }

    // Four blanks, the value as %9.8g, a blank, id as %3d, a line feed. A failed stream
    // adds "Unable to write system variable value." or "... id." to status.
    void writeText(std::ostream& out, int id, VtStatus& status) const;
    // A number and an id, then the rest of the line (at most 80 characters). An id other
    // than expectedId adds "Invalid id for system variable <expectedId>." to the default
    // status and keeps the value; a failed stream adds "Error reading file" and keeps the
    // old value.
    void readText(std::istream& in, int expectedId);
    // Reads and discards a value line ("Error reading file" on failure).
    static void skipText(std::istream& in);
    // The same with the value as the first argument.
    static void writeText(const VaVar& value, std::ostream& out, int id, VtStatus& status)
    {
        value.writeText(out, id, status);
    }
    static void readText(VaVar& value, std::istream& in, int expectedId) { value.readText(in, expectedId); }
};

class VaFrame
{
public:
    // The largest frame number the readers accept.
    static constexpr int kMaxFrameId = 10000000;

    // count values, all 0; no tags, no master timecode, fraction 0.
    VaFrame(int frameId, int count);
    VaFrame(int frameId, const VtArray<VaVar>& values);
    VaFrame(int frameId, const VtArray<float>& values);
    VaFrame(const VaFrame& other);
    VaFrame& operator=(const VaFrame& other);
    // Frees the values and tags; the frame id becomes -1.
    ~VaFrame();

    // Empties the values and removes the master timecode; frame id and tags stay.
    void clear();
    // No master timecode and no values (tags do not count).
    bool isEmpty() const;
    // Equal ids, tags, master timecodes (presence and packed value, not fraction) and
    // values (a NaN equals nothing).
    bool operator==(const VaFrame& other) const;
    bool operator!=(const VaFrame& other) const { return !(*this == other); }

    int frameId() const { return m_frameId; }
    void setFrameId(int frameId) { m_frameId = frameId; }
    int valueCount() const { return m_values.count(); }
    VaVar& operator[](int index) { return m_values[index]; }
    const VaVar& operator[](int index) const { return m_values[index]; }
    VtDArray<VaVar>& values() { return m_values; }
    const VtDArray<VaVar>& values() const { return m_values; }
    // The tag list, null when the frame has no tags; the frame owns it.
    const VaTagList* tagList() const { return m_tags; }
    VaTagList*& tagListRef() { return m_tags; }

    // Every value becomes x.
    void fill(float x);
    // Value i becomes records[i]'s value for every record; needs that many values.
    void setValues(const VtArray<const VaAnalyzedValue*>& records);
    // New value i = old value table[i] (1-based system-variable numbers).
    void reorderValues(const VtArray<int>& table);
    // n values; new ones are 0.
    void resizeValues(int n);

    // --- Timecodes ("master" selects the master timecode, other names are tags) ---
    bool hasTimecode(const VtStr& name) const;
    // The packed timecode; for other names valid only when hasTimecode is true.
    VtPackedTimecode timecode(const VtStr& name) const;
    // False when the frame has no such timecode.
    bool timecode(const VtStr& name, VtPackedTimecode& timecode, float& fraction) const;
    // 0 when the frame has no such timecode.
    float timecodeFraction(const VtStr& name) const;
    void setTimecode(const VtStr& name, VtPackedTimecode timecode, float fraction);
    void removeTimecode(const VtStr& name);
    // Adds "master" and the name of every timecode tag.
    void timecodeNames(std::set<VtStr>& names) const;
    // The master timecode between a and b at t in [0, 1].
    void interpolateMasterTimecode(const VaFrame& a, const VaFrame& b, float t);
    // Copies the other frame's tags (except excluded names); a tag already present is
    // added as tag2, tag3, ... (the first free name).
    void mergeTags(const VaFrame& other, const std::set<VtStr>* excluded);

    // The other frame's tags (timecode tags included), master timecode (or its absence) and
    // master fraction; values and frame id stay.
    void copyTagsAndMasterTimecode(const VaFrame& other);

    // Master fields, without the name lookup.
    bool hasMasterTimecode() const { return m_hasMaster; }
    VtPackedTimecode masterTimecode() const { return m_master; }
    float masterFraction() const { return m_masterFraction; }

    // --- Records ---
    // The text record; stops at the first failed step with its message on status.
    void writeText(std::ostream& out, VtStatus& status) const;
    // Reads a text record of count values (messages on the default status).
    void readText(std::istream& in, int count);
    // Reads and discards a text record of count values.
    static void skipText(std::istream& in, int count);
    // Writes a binary record of exactly recordSize bytes. A record size below what the
    // frame needs, more than 255 tag pairs or a tag block above 65,535 bytes writes nothing
    // and reports "Unable to write frame <id>." on status; false then or on a failed stream.
    bool writeBinary(std::ostream& out, int recordSize, bool withTimecode,
                     VtStatus& status = VtDefaultStatus) const;
    // Reads a binary record of recordSize bytes and count values.
    void readBinary(std::istream& in, int count, bool withTimecode, int recordSize);
    // Reads a binary record and makes the same tests, keeping nothing.
    static void skipBinary(std::istream& in, int count, bool withTimecode, int recordSize);
    // Reads a text record whose number of values is found by reading value lines until
    // the stream ends (the prediction file's frame).
    void readTextOpenCount(std::istream& in);

    // --- Steps ---
    // Adds the names of the timecode tags (not "master").
    void namedTimecodeNames(std::set<VtStr>& names) const;
    // Bytes of the tag block's text: the sum over the pairs of tag + 1 + value + 1.
    int tagTextBytes() const;

private:
    // Empties the values and removes the master timecode after a failed read.
    void failRead();
    // Reads " Results for frame <id>" up to the id and takes the id (1 .. kMaxFrameId); false
    // after "Error reading file." or "Invalid frame id %d." and failRead.
    bool readTextFrameId(std::istream& in);

    VtDArray<VaVar> m_values;
    int32_t m_frameId = 0;
    VaTagList* m_tags = nullptr;
    VtPackedTimecode m_master = 0;
    bool m_hasMaster = false;
    float m_masterFraction = 0.0f;
};
