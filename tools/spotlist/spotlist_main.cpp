// spotlist: prints the running number of every frame of a glob data file and, when the file
// carries per-frame timecode, the frame's timecode.

#include "capture/glob_data_file.h"
#include "toolkit/timecode.h"

#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

constexpr const char* kVersion = "0.1.1";
constexpr const char* kChangeLog =
    "0.1.1  2016-12-08: Fixed a problem where it would show missing timecode\n"
    "                   as 00:00:00:00\n"
    "0.1.0  2014-08-14: Initial release\n"
    "0.0.0  2011-07-20: Initial implementation \n";

// Hours 255 in a frame's timecode block: the frame has no timecode.
constexpr int kNoTimecodeHours = 255;

void printUsage()
{
    std::cerr << "\n";
    std::cerr << "USAGE\n";
    std::cerr << "  spotlist <glob data file>\n";
    std::cerr << "    Prints the the frame id and timecode for each frame.\n";
    std::cerr << "\n";
    std::cerr << "  spotlist -v\n";
    std::cerr << "    Prints the version.\n";
    std::cerr << "\n";
    std::cerr << "  spotlist -changes\n";
    std::cerr << "    Prints the change log.\n";
    std::cerr << "\n";
}

// Writes value to the standard output right-aligned in two '0'-filled columns, leaving the
// stream's fill character and flags as they were.
void printTwoDigits(int value)
{
    const char fill = std::cout.fill('0');
    const std::ios::fmtflags flags = std::cout.flags();
    std::cout.width(2);
    std::cout << std::right << value;
    std::cout.fill(fill);
    std::cout.flags(flags);
}

// Lists the frames of the file; the exit status.
int listFrames(const char* path)
{
    const int descriptor = openGlobDataFile(path);
    if (descriptor < 0) {
        std::cerr << "Couldn't open " << path << "\n";
        return 1;
    }
    int cameraCount = 0;
    int timecodeFlag = 0;
    int timecodeFlagCopy = 0;
    VtTimecode startTimecode;
    const char* headerError = readGlobDataFileHeader(descriptor, false, cameraCount, startTimecode,
                                                     timecodeFlag, timecodeFlagCopy,
                                                     readGlobDataFileBytes);
    if (headerError != nullptr) {
        std::cerr << headerError;
        ::close(descriptor);
        return 1;
    }
    GlobFrameLayout layout;
    layout.cameraCount = cameraCount;
    layout.shortForm = true;
    layout.hasTimecode = timecodeFlag != 0;
    // One set of lists serves every frame: each list's count is set before it is read.
    GlobLists lists(cameraCount);
    int status = 0;
    for (int n = 1;; ++n) {
        for (GlobList_t& list : lists)
            list.count = 0;
        VtTimecode timecode;
        timecode.hours = kNoTimecodeHours;
        const GlobFileFrameRead read =
            readGlobDataFileFrame(descriptor, layout, lists, timecode, n, std::cerr,
                                  readGlobDataFileBytes);
        if (read.end == GlobFileFrameEnd::End)
            break;
        if (read.end != GlobFileFrameEnd::Frame) {
            // A frame cut short or damaged is a failure, unlike the end of the file.
            std::cout.flush();
            std::cerr << "Error reading glob data file\n";
            status = 1;
            break;
        }
        std::cout << n;
        if (layout.hasTimecode && timecode.hours != kNoTimecodeHours) {
            std::cout << " ";
            printTwoDigits(timecode.hours);
            std::cout << ":";
            printTwoDigits(timecode.minutes);
            std::cout << ":";
            printTwoDigits(timecode.seconds);
            std::cout << ":";
            printTwoDigits(timecode.frames);
        }
        std::cout << "\n";
    }
    ::close(descriptor);
    std::cout.flush();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        printUsage();
        return 1;
    }
    if (std::strcmp(argv[1], "-v") == 0) {
        std::cerr << "\n" << "spotlist " << kVersion << "\n" << "\n";
        return 0;
    }
    if (std::strcmp(argv[1], "-changes") == 0) {
        std::cerr << "\n" << kChangeLog << "\n";
        return 0;
    }
    return listFrames(argv[1]);
}
