#pragma once

#include "capture/glob.h"
#include "capture/glob_read_logs.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/timecode.h"

#include <cstdio>
#include <ostream>

// Glob data file: the binary recording of the cameras' globs, frame by frame, after a small
// header. Acquisition hosts send their frames in the same layout, so the list and timecode
// readers also serve host sockets and receive buffers. Integers are big-endian, except the
// fields of the long glob record.
//
// Header, plain form: camera count (u16, not 0). Block form: 00 00, block length N (u16),
// then the block: camera count (u16), timecode length L (u16, when N >= 4), L bytes of start
// timecode (h, m, s, f, rate when L >= 5), then the timecode flag byte.
// Frame: with the flag, 't' h m s f (hours 255: no timecode); then per camera the glob count
// (u16) and the records, short (x, y as u16 in 1/128 pixel) or long (x, y as little-endian
// floats, then a little-endian i16 size; sizes <= 0 are dropped when read).
//
// Reading order: openGlobDataFile, readGlobDataFileHeader once, readGlobDataFrame until it
// answers 0 or less. Writing order: writeGlobDataFileHeader once, writeGlobDataFrame per frame.

// Reads exactly count bytes of the descriptor into buffer and returns count; a smaller
// result means the input ended (0 or short) or failed (negative).
using GlobDescriptorReader = VtFunctionRef<int(int descriptor, void* buffer, int count)>;
// The same contract without a descriptor.
using GlobByteReader = VtFunctionRef<int(void* buffer, int count)>;
// Completeness checks of buffered input work on a copy of a read cursor: the peek reader
// copies up to count bytes and advances the cursor, the skipper advances by up to count
// bytes; both return how many bytes they took. Plain functions convert to them.
using GlobPeekReader = VtFunctionRef<int(void* buffer, int count)>;
using GlobSkipper = VtFunctionRef<int(int count)>;

// A descriptor reader bound to its descriptor, usable as a GlobByteReader.
struct BoundDescriptorReader
{
    int descriptor;
    GlobDescriptorReader reader;

    int read(void* buffer, int count) const { return reader(descriptor, buffer, count); }
    int operator()(void* buffer, int count) const { return read(buffer, count); }
};

// At most this many globs are kept per camera; the rest of a list is read and discarded.
constexpr int kGlobListLimit = GlobList_t::kCapacity;
// Headers with more cameras (or a block header with none) are refused.
constexpr int kMaxGlobFileCameras = 1000;

// --- Files ---

// Descriptor of the file opened for reading, -1 on failure.
int openGlobDataFile(const char* path);
// Reads count bytes of the descriptor into buffer, calling read() until all have come.
// Returns count; at the end of the file the bytes delivered (0 .. count - 1); -1 when read()
// failed (errno set). The reader readGlobDataFileFrame wants for files.
int readGlobDataFileBytes(int descriptor, void* buffer, int count);
// Read-ahead over a glob data file: one read() fills a block that holds many frames, and each
// call answers as readGlobDataFileBytes does at the same position of the file (count; the
// bytes left at its end; -1 with errno set when a read fails). The descriptor's own offset
// runs ahead of what was delivered, so reset() whenever the file is opened again or moved.
// The block is allocated by the first read and kept: steady reading allocates nothing.
class GlobFileReadAhead
{
public:
    int operator()(int descriptor, void* buffer, int count);
    // Forgets the bytes read ahead.
    void reset() { m_begin = m_end = 0; }

private:
    static constexpr int kBlockBytes = 1 << 16;

    VtDArray<unsigned char> m_block;
    int m_begin = 0;  // next byte to deliver
    int m_end = 0;    // end of the bytes read ahead
};
// Descriptor of a new (truncated) file created with mode 0666 under the umask, -1 on failure.
int createGlobDataFile(const char* path);

// --- Reading ---

// Reads the header. Headerless (the oldest files) gives 4 cameras and no timecode blocks
// without reading. On success delivers the camera count and the timecode flag (into both
// flag outputs), the start timecode only when the header holds one, and returns null;
// otherwise returns a constant error text and delivers nothing. A block header of 0 cameras
// is taken only with the timecode flag (its frames are timecode blocks alone).
const char* readGlobDataFileHeader(int descriptor, bool headerless, int& cameraCount,
                                   VtTimecode& startTimecode, int& timecodeFlag,
                                   int& timecodeFlagCopy, GlobDescriptorReader reader);

// Reads one frame into lists 0 .. cameraCount - 1 (lists must hold at least cameraCount
// lists): the timecode block first when hasTimecode, then every camera's list. Returns 1
// for a frame, 0 at the end of input, negative on error; on 0 or less the lists of the
// later cameras are untouched. Glob-limit reports, timecode diagnostics and (with debug) the
// per-list count lines go to errors; frameNumber is the frame's number in them.
int readGlobDataFrame(int descriptor, int cameraCount, GlobLists& lists, bool shortForm,
                      bool hasTimecode, bool rollover24, VtTimecode& timecode, int frameNumber,
                      std::ostream& errors, bool debug, GlobDescriptorReader reader);
// How reading one frame of a glob data file ended.
enum class GlobFileFrameEnd
{
    Frame,           // a whole frame was read
    End,             // the file ended where a frame would begin, or in a zero-filled tail
    EndInsideFrame,  // the file ended part-way through the frame
    BadTimecode,     // a timecode block that does not begin with 't' (diagnosed on errors)
    ReadError,       // a read failed; errorNumber says why
};

struct GlobFileFrameRead
{
    GlobFileFrameEnd end = GlobFileFrameEnd::Frame;
    int errorNumber = 0;  // the failed read's errno, never 0, for ReadError; else 0
};

// The layout of a glob data file's frames, from its header and the run's settings.
struct GlobFrameLayout
{
    int cameraCount = 0;
    bool shortForm = true;     // 4-byte records, else 10-byte records
    bool hasTimecode = false;  // every frame begins with a timecode block
    bool rollover24 = false;   // as for readGlobFrameTimecode
};

// Reads one frame of a glob data file as readGlobDataFrame does (glob-limit reports and
// timecode diagnostics on errors, frameNumber naming the frame in them), and tells an end
// at a frame border from an end inside the frame by the bytes the reader delivered: reader
// must report the bytes of a short read (readGlobDataFileBytes does). lists must hold
// layout.cameraCount lists.
GlobFileFrameRead readGlobDataFileFrame(int descriptor, const GlobFrameLayout& layout,
                                        GlobLists& lists, VtTimecode& timecode,
                                        int frameNumber, std::ostream& errors,
                                        GlobDescriptorReader reader);
// The same with the glob-limit reports going to frameLog, the timecode diagnostics to errors.
GlobFileFrameRead readGlobDataFileFrame(int descriptor, const GlobFrameLayout& layout,
                                        GlobLists& lists, VtTimecode& timecode,
                                        AbstractReadGlobDataFrameErrorLog& frameLog,
                                        std::ostream& errors, GlobDescriptorReader reader);
// readGlobDataFrame with debug off.
int readGlobDataFrameNoLog(int descriptor, int cameraCount, GlobLists& lists, bool shortForm,
                           bool hasTimecode, bool rollover24, VtTimecode& timecode,
                           int frameNumber, std::ostream& errors, GlobDescriptorReader reader);

// Reads one camera's list: the glob count, then its records. Sets x, y and markerId = -1 of
// the kept globs (ray error and direction untouched) and then the count. More than
// kGlobListLimit globs are reported through errorLog and cut; the surplus bytes are still
// consumed. Returns 1 when read; 0 when the input ended before the list (no count, or the
// records short with a non-negative reader result); -1 on a read error (negative result on
// the records, or any short read of the surplus).
int readGlobList(int descriptor, GlobList_t& list, bool shortForm,
                 ReadGlobListRTDebugLogInterface* debugLog,
                 ReadGlobListRTErrorLogInterface& errorLog, GlobDescriptorReader reader);
// readGlobList reporting the glob limit on stream for (cameraIndex, frameNumber), no debug.
int readGlobListChecked(int descriptor, GlobList_t& list, int cameraIndex, bool shortForm,
                        int frameNumber, std::ostream& stream, GlobDescriptorReader reader);

// Reads a frame's timecode block into timecode (rate 0). Hours 255 leaves the record as it
// was. With rollover24, frames above 23 carry into the next second (and on to hours, which
// wrap past 99). Returns 1 when a block was read; 0 at the end of input, also when the input
// ends in zero bytes (then "File ended with zeros" is written to errors); -1 for a block not
// starting with 't' (diagnosed on errors).
int readGlobFrameTimecode(VtTimecode& timecode, bool rollover24, GlobByteReader reader,
                          std::ostream& errors);
// readGlobFrameTimecode over a descriptor reader.
int readGlobFrameTimecodeFromDescriptor(int descriptor, VtTimecode& timecode, bool rollover24,
                                        std::ostream& errors, GlobDescriptorReader reader);

// The u16 value 0..65535, or -1 when fewer than 2 bytes came.
int readGlobDataInt16(int descriptor, GlobDescriptorReader reader);

// --- Completeness of buffered input ---

// True when the skipper advanced over a whole 5-byte timecode block.
bool timecodeBlockAvailable(GlobSkipper skipper);
// True when the peek reader delivered a glob count and the skipper then advanced over all
// of that list's record bytes.
bool globFrameSizeFits(bool shortForm, GlobPeekReader peek, GlobSkipper skipper);

// --- Writing ---
// Write errors are not reported here: they stay visible on the FILE (ferror).

// Flag 0: the plain form (camera count only); otherwise the block form with N = 5, L = 0 and
// the flag's low byte.
void writeGlobDataFileHeader(std::FILE* file, int cameraCount, int timecodeFlag);
// One byte: the value's low 8 bits.
void writeGlobDataByte(std::FILE* file, int value);
// One camera's list with one fwrite: the count's low 16 bits, then the records. Short-form
// coordinates are rounded half up to 1/128 pixel and clamped to 0..65535 steps (never
// wrapped); long records end in the size bytes 00 01.
void writeGlobList(std::FILE* file, const Glob_t* globs, int count, bool shortForm);
// One frame: with timecode, 't' and the low bytes of hours, minutes, seconds and frames; then
// lists 0 .. cameraCount - 1 with their own counts; then fflush.
void writeGlobDataFrame(std::FILE* file, const GlobLists& lists, int cameraCount,
                        bool shortForm, bool withTimecode, const VtTimecode& timecode);
