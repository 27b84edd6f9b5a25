#pragma once

#include "motion/frame.h"
#include "toolkit/array.h"
#include "toolkit/status.h"
#include "toolkit/str.h"
#include "toolkit/timecode.h"

#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <utility>

// A solved frame as the analysis hands it over: its number and, per system variable in
// order, the record holding the value. The records belong to the caller.
struct VaAnalyzedFrame
{
    int frameNumber = 0;
    VtDArray<const VaAnalyzedValue*> values;
};

// Frames of system-variable values in ascending order of frame number, the number of
// values per frame, the file form it is saved in (1 text, 2 binary) and motion-wide tags
// ("FRAME_RATE", "TIMECODE_RATE", held as "%f" text). The motion owns its frames.
// Lookups by number are binary searches and give -1 or null when nothing is found.
// Numbers a caller must supply as frame numbers, and ascending tables, are checked.
class VaMotion
{
public:
    enum FileType { kText = 1, kBinary = 2 };

    // File type 1, no frames, count 0, no motion tags.
    VaMotion();
    // frameCount frames numbered 1 to frameCount, each of count zero values.
    VaMotion(int count, int frameCount);
    // One frame made from the analyzed frame.
    explicit VaMotion(const VaAnalyzedFrame& frame);
    VaMotion(const VaMotion& other);
    VaMotion& operator=(const VaMotion& other);
    ~VaMotion();

    // Deletes all frames; count 0; file type and motion tags stay.
    void clear();

    // --- Queries (a, b, n: frame numbers) ---
    bool isEmpty() const { return m_frames.count() == 0; }
    int frameCount() const { return m_frames.count(); }
    // The frame at index i (0-based, i < frameCount()).
    VaFrame* frameAt(int i) { return m_frames[i]; }
    const VaFrame* frameAt(int i) const { return m_frames[i]; }
    int sysVarCount() const { return m_sysVarCount; }
    int fileType() const { return m_fileType; }
    void setFileType(int type) { m_fileType = type; }
    int& fileTypeRef() { return m_fileType; }

    VaFrame* findFrame(int n);
    const VaFrame* findFrame(int n) const;
    // Index of the first frame numbered at least n (frameCount() when none).
    int lowerBound(int n) const;
    // k >= 1: the number k frames below / above n; -1 when none.
    int previousFrameId(int n, int k) const;
    int nextFrameId(int n, int k) const;
    // n when k is 0, else nextFrameId / previousFrameId.
    int stepForward(int n, int k) const;
    int stepBack(int n, int k) const;
    // Frames numbered in [a, b].
    int countFramesInRange(int a, int b) const;
    // n when present, else the nearer neighbour (direction 0: the next at equal distance,
    // 1: the previous); -1 for an empty motion. Another direction aborts.
    int nearestFrameId(int n, int direction) const;
    // n must be a frame number: the last number of the consecutive run from n.
    int lastIdOfRun(int n) const;
    // The smallest number above n that no frame has.
    int firstFreeIdAfter(int n) const;
    // a and b frame numbers, a <= b: appends the numbers between them without a frame.
    void missingFrameIds(VtDArray<int>& out, int a, int b) const;
    // Sorted distinct tag names of all frames; withoutInternal leaves out "$$" names.
    VtDArray<VtStr> frameTagNames(bool withoutInternal) const;
    // Equal frame and variable counts, rates (within 1e-4, or both absent) and frames.
    bool operator==(const VaMotion& other) const;
    bool operator!=(const VaMotion& other) const { return !(*this == other); }
    // Every frame's text record followed by an empty line.
    void printFrames(std::ostream& out) const;
    // 4 x (n + 7): the memory estimate of one frame of n values.
    static int frameMemorySize(int n) { return 4 * (n + 7); }

    // --- Adding, copying and removing frames ---
    void setSysVarCount(int n);
    // reorderValues(table) on every frame, then setSysVarCount(table length).
    void reorderSysVars(const VtArray<int>& table);
    // Appends a copy without order test; the count follows a first frame.
    VaFrame* addFrame(const VaFrame& frame);
    // Inserts a copy after the frames numbered up to its number.
    VaFrame* insertFrame(const VaFrame& frame);
    // Assigns the frame to the frame with its number; null when there is none.
    VaFrame* replaceFrame(const VaFrame& frame);
    // a must be a frame number: that frame is inserted again numbered b.
    void moveFrame(int a, int b);
    // Adds or replaces the analyzed frame's values; a count mismatch is reported on the
    // default status and changes nothing.
    void addAnalyzedFrame(const VaAnalyzedFrame& frame);
    // Appends copies of other's frames renumbered to follow the last frame (or from
    // firstNumber, which must be above the last frame number); returns the first new
    // number (-1 when other is empty).
    int appendMotion(const VaMotion& other);
    int appendMotion(const VaMotion& other, int firstNumber);
    // Copies the frames in [a, b] into an empty destination.
    void copyRange(VaMotion& destination, int a, int b) const;
    // Copies the frames numbered a to b into destination, replacing equal numbers.
    void copyFramesInto(VaMotion& destination, int a, int b) const;
    // Takes over other's frames in number order (other's first at equal numbers).
    void mergeMotion(VaMotion& other);
    // Removes the listed numbers (ascending, no repeats); with renumber the frames after
    // them close the gaps. Returns the entries not above the last frame number.
    int removeFrames(const VtArray<int>& sorted, bool renumber);
    int removeFrame(int n, bool renumber);
    int removeFrameRange(int a, int b, int step, bool renumber);
    // Keeps only the frames in [min(a, b), max(a, b)].
    int cropFrames(int a, int b, bool renumber);
    int removeEvenFrames(int a, int b, bool renumber);
    int removeOddFrames(int a, int b, bool renumber);
    // Reverses the frames in [a, b]; frame m becomes a + b - m.
    void reverseRange(int a, int b);
    // byPosition: a and b frame numbers, the frames from a to b get table[0], table[1],
    // ...; else the frames in [a', b'] get table[old - a]. The new numbers must ascend.
    void renumberFrames(int a, int b, const VtArray<int>& table, bool byPosition);
    // a and b frame numbers: adds delta to the numbers from a to b (must stay ascending).
    void shiftFrameIds(int a, int b, int delta);
    void removeFrameTag(const VtStr& tag);

    // --- Motion tags ---
    // The value, "" when absent.
    VtStr motionTag(const VtStr& name) const;
    void setMotionTag(const VtStr& name, const VtStr& value);
    void setMotionTags(const std::map<VtStr, VtStr>& tags);
    const std::map<VtStr, VtStr>& motionTags() const { return m_tags; }
    // True with a rate in [0.001, FLT_MAX] read from the tag.
    bool frameRate(float& rate) const;
    bool timecodeRate(float& rate) const;
    // rate <= 0 removes "FRAME_RATE"; else "%f".
    void setFrameRate(float rate);
    void setTimecodeRate(float rate);
    void removeFrameRate();
    void removeTimecodeRate();

    // --- Timecodes ---
    // "master" whenever there is a frame, and every named timecode of the frames.
    void timecodeNames(std::set<VtStr>& names) const;
    bool hasTimecode(const VtStr& name) const;
    // (first, last) frame numbers whose master timecodes lie in [start, end].
    std::optional<std::pair<int, int>> frameRangeForTimecodes(VtPackedTimecode start,
                                                              VtPackedTimecode end) const;
    // Spreads fractions over the frames sharing a value of the named timecode.
    void assignTimecodeFractions(const VtStr& name);
    void assignAllTimecodeFractions();

    // --- Files (system-variable file) ---
    // Header for the file type, then the text or binary body.
    void write(std::ostream& out, VtStatus& status) const;
    // Writes the file under a temporary name beside it (same extension) and moves it into
    // place once complete: a failed save leaves the old file.
    void save(const VtStr& fileName, VtStatus& status) const;
    // Reads the next frame record into slot slotIndex (see readMotionFile).
    void readFrame(std::istream& in, int slotIndex, bool withTimecode, int recordSize, VtStatus& status);

    // --- Steps ---
    void writeText(std::ostream& out, VtStatus& status) const;
    void writeBinary(std::ostream& out, VtStatus& status) const;
    // The binary timecode flag (any frame with a master timecode) and record size.
    bool binaryTimecodeFlag() const;
    int binaryRecordSize(bool withTimecode) const;
    // Frame slots of a reader: appended as records arrive, cut to the frames kept.
    void appendSlot(VaFrame* frame);
    void truncateFrames(int count);
    void setSysVarCountField(int n) { m_sysVarCount = n; }

private:
    void deleteFrames();
    void insertAt(int index, VaFrame* frame);
    void mustBeFrame(int n) const;

    int m_fileType = kText;
    VtDArray<VaFrame*> m_frames;
    int m_sysVarCount = 0;
    std::map<VtStr, VtStr> m_tags;
};
