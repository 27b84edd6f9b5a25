/*
 * Formats a run's result records as text: solved variable values, glob ids per camera and lost
 * markers. Functions that take an open file append one frame and check the stream, while those
 * that take a path make the directories, create the file, write one record through the same code
 * and close it. Marker ids reach the output through outputMarkerNumber. Write errors end the run,
 * but a file that cannot be created only gives a message.
 */
#include "driver/output/result_files.h"

#include "driver/output/checked_writes.h"
#include "driver/output/output_files.h"
#include "system/file_utils.h"
#include "toolkit/text_block.h"

#include <cstdio>

namespace {

// Each entry of outputList must be -1 or a valid index into values. With the list {4, -1} and
// values[4] = 1.5 the value lines are "1.5 1" and "0 2".
void writeRecord(std::FILE* file, int frameNumber, const FrameTimecode& timecode,
                 const float values[], const VtDArray<int>& outputList)
{
    std::fprintf(file, " Results for field %d", frameNumber);
    if (isWritableTimecode(timecode)) {
        std::fprintf(file, "   %02d:%02d:%02d:%02d", timecode.hours, timecode.minutes,
                     timecode.seconds, timecode.frames);
    }
    std::fputs("\n    Value      #   Description\n", file);
    for (int i = 0; i < outputList.count(); ++i) {
        const int index = outputList[i];
        const double value = index == -1 ? 0.0 : static_cast<double>(values[index]);
        std::fprintf(file, "%.8g %d\n", value, i + 1);
    }
}

// Writes the id line of one camera: "%3d" per glob, or "!" and blank-separated numbers when
// one of them needs more than three digits.
void writeIdLine(VtTextBlock& text, const GlobList_t& list, const VtArray<int>& markerNumbers)
{
    // The width is settled in a first pass because the '!' has to lead the line. Numbers 7, 12 and
    // 105 give "  7 12105"; with 1000 in place of 105 the line is "!7 12 1000".
    bool wide = false;
    for (int g = 0; g < list.count; ++g) {
        if (outputMarkerNumber(markerNumbers, list.globs[g].markerId) > 999) wide = true;
    }
    if (wide) text.put('!');
    for (int g = 0; g < list.count; ++g) {
        const int number = outputMarkerNumber(markerNumbers, list.globs[g].markerId);
        if (wide) {
            if (g > 0) text.put(' ');
            text.putInt(number);
        } else {
            text.putInt(number, 3);
        }
    }
    text.put('\n');
}

} // namespace

void writeMotionRecord(std::FILE* file, int frameNumber, const FrameTimecode& timecode,
                       const float values[], int /*sysVarCount*/,
                       const VtDArray<int>& outputList, const char* fileName)
{
    if (file == nullptr) return;
    writeRecord(file, frameNumber, timecode, values, outputList);
    flushOrTerminate(file, fileName);
}

void writeSystemVariableSnapshot(const VtStr& path, const float values[], int /*sysVarCount*/,
                                 int frameNumber, const FrameTimecode& timecode,
                                 const VtDArray<int>& outputList)
{
    if (!ensureParentDirectory(path)) return;
    std::FILE* file = createResultFile(path.c_str());
    if (file == nullptr) {
        std::fprintf(stderr, "Unable to create %s\n", path.c_str());
        return;
    }
    // The last header number is the count of value lines that writeRecord adds below.
    std::fprintf(file, "Vyr System Variable File\nv1.00\n%d\n%d\n", 1, outputList.count());
    writeRecord(file, frameNumber, timecode, values, outputList);
    // The checked close comes before the message, so "Saved" is printed only when flush and close
    // reported no error.
    closeOrTerminate(file, path.c_str());
    std::fprintf(stderr, "Saved %s\n", path.c_str());
}

void writeOutputMapFrame(const VtArray<int>& markerNumbers, std::FILE* file,
                         const GlobLists& lists, int frameNumber, const int ignoredCameras[],
                         const char* fileName)
{
    // Formatted by hand into large pieces: a studio frame has tens of thousands of ids.
    {
        // The inner scope destroys the block before checkOrTerminate reads the stream's error
        // flag.
        VtTextBlock text(file);
        for (int c = 0; c < lists.count(); ++c) {
            if (ignoredCameras != nullptr && ignoredCameras[c] != 0) continue;
            text.put(' ');
            text.put(' ');
            text.putInt(frameNumber, 3);
            text.put(' ');
            // Ignored cameras leave gaps in the numbering: with the second of three ignored, the
            // records carry 1 and 3.
            text.putInt(c + 1, 3);
            text.put('\n');
            writeIdLine(text, lists[c], markerNumbers);
        }
    }
    checkOrTerminate(file, fileName);
}

void writeGlobIdMapFile(const VtStr& path, const GlobLists& lists, int frameNumber,
                        const int ignoredCameras[], const VtArray<int>& markerNumbers)
{
    if (!ensureParentDirectory(path)) return;
    std::FILE* file = createResultFile(path.c_str());
    if (file == nullptr) {
        std::fprintf(stderr, "Unable to open %s\n", path.c_str());
        return;
    }
    writeOutputMapFrame(markerNumbers, file, lists, frameNumber, ignoredCameras, path.c_str());
    closeOrTerminate(file, path.c_str());
    std::fprintf(stderr, "Saved %s\n", path.c_str());
}

bool ensureParentDirectory(const VtStr& path)
{
    const VtStr directory = VtFileDirName(path);
    // A path without a directory part needs nothing made.
    if (directory.length() == 0) return true;
    VtStr error;
    if (VtFileMakeDirectories(directory, &error)) return true;
    std::fprintf(stderr, "%s\n", error.isNull() ? directory.c_str() : error.c_str());
    return false;
}

void writeMarkerLossLine(std::FILE* file, int fieldNumber, const int rayCounts[],
                         int markerCount, const char* fileName)
{
    // Finds the first lost marker before writing anything, so a frame without losses leaves no
    // line. Ray counts {2, 0, 3, 1} at field 40 give "40 2 4".
    int m = 0;
    while (m < markerCount && rayCounts[m] > 1) ++m;
    if (m == markerCount) return;
    std::fprintf(file, "%d", fieldNumber);
    for (; m < markerCount; ++m) {
        if (rayCounts[m] <= 1) std::fprintf(file, " %d", m + 1);
    }
    std::fputc('\n', file);
    flushOrTerminate(file, fileName);
}

int markerLossFieldNumber(int startId, int startOffset, int frameCounter, int trackingSkip,
                          bool reverseIds)
{
    // With startId 1000, startOffset 10, frameCounter 5 and trackingSkip 2 the offset is 20,
    // giving 1020, or 980 with reversed ids.
    const int offset = startOffset + frameCounter * trackingSkip;
    return reverseIds ? startId - offset : startId + offset;
}

int outputMarkerNumber(const VtArray<int>& markerNumbers, int markerId)
{
    if (markerId >= 0 && markerId < markerNumbers.count()) return markerNumbers[markerId];
    // A negative id gives 0 without a message; only an id past the table's end is reported.
    if (markerId >= markerNumbers.count()) {
        std::fprintf(stderr, "number is %d, but the max number is %d\n", markerId,
                     markerNumbers.count() - 1);
    }
    return 0;
}
