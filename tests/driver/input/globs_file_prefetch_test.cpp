#include "driver/input/globs_file_prefetch.h"

#include "capture/glob_data_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using test_support::fileText;

constexpr int kCameras = 3;
constexpr int kFrames = 5;

// Frame f, camera c: 2 f + c globs, glob g at (f + g / 4, c + g / 8); camera 1 of frame 1
// has more globs than a list holds. The timecode of frame 2 has hours 255 (none); frame 3
// counts 27 frames.
int fileGlobCount(int f, int c)
{
    return (f == 1 && c == 1) ? kGlobListLimit + 40 : 2 * f + c;
}

Glob_t fileGlob(int f, int c, int g)
{
    return Glob_t{f + g * 0.25f, c + g * 0.125f, -1, 0.0f, {}};
}

// Frame f as a reader keeps it.
GlobLists fileFrame(int f)
{
    GlobLists lists;
    lists.resize(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        lists[c].count = std::min(fileGlobCount(f, c), kGlobListLimit);
        for (int g = 0; g < lists[c].count; ++g) lists[c].globs[g] = fileGlob(f, c, g);
    }
    return lists;
}

VtTimecode fileTimecode(int f)
{
    VtTimecode t;
    t.hours = f == 2 ? 255 : 11;
    t.minutes = 59;
    t.seconds = 59;
    t.frames = f == 3 ? 27 : f;
    return t;
}

// The bytes of the header, and of frame f.
size_t headerBytes(const GlobFrameLayout& layout)
{
    return layout.hasTimecode ? 9 : 2;
}

size_t frameBytes(int f, const GlobFrameLayout& layout)
{
    size_t bytes = layout.hasTimecode ? 5 : 0;
    for (int c = 0; c < kCameras; ++c)
        bytes += 2 + static_cast<size_t>(fileGlobCount(f, c)) * (layout.shortForm ? 4 : 10);
    return bytes;
}

std::string writeFile(const std::string& path, const GlobFrameLayout& layout)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    writeGlobDataFileHeader(file, kCameras, layout.hasTimecode ? 1 : 0);
    for (int f = 0; f < kFrames; ++f) {
        const VtTimecode t = fileTimecode(f);
        if (layout.hasTimecode) {
            for (int byte : {int('t'), t.hours, t.minutes, t.seconds, t.frames})
                writeGlobDataByte(file, byte);
        }
        for (int c = 0; c < kCameras; ++c) {
            VtDArray<Glob_t> globs(fileGlobCount(f, c));
            for (int g = 0; g < globs.count(); ++g) globs[g] = fileGlob(f, c, g);
            writeGlobList(file, globs.data(), globs.count(), layout.shortForm);
        }
    }
    std::fclose(file);
    return path;
}

// Lists whose every slot holds the marks of a list nobody read.
GlobLists markedLists()
{
    GlobLists lists;
    lists.resize(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        lists[c].count = 5 + c;
        for (Glob_t& glob : lists[c].globs) glob = Glob_t{-3.0f, -4.0f, 9, 2.0f, {1, 2, 3}};
    }
    return lists;
}

// Each list's count and the positions and ids of its globs in use.
void expectSameLists(const GlobLists& expected, const GlobLists& actual, const std::string& where)
{
    ASSERT_EQ(expected.count(), actual.count()) << where;
    for (int c = 0; c < expected.count(); ++c) {
        ASSERT_EQ(expected[c].count, actual[c].count) << where << " camera " << c;
        for (int g = 0; g < expected[c].count; ++g) {
            const Glob_t& e = expected[c].globs[g];
            const Glob_t& a = actual[c].globs[g];
            ASSERT_TRUE(e.x == a.x && e.y == a.y && e.markerId == a.markerId)
                << where << " camera " << c << " glob " << g;
        }
    }
}

// Every frame read ahead and handed over arrives as the plain reader delivers it at the same
// point: the lists (swapped in whole, or the lists read before an end copied in), the
// timecode block's effect on the caller's record (none for hours 255), the diagnostics in
// their order (a glob limit, numbered with the frame number given when the frame is taken,
// and a bad timecode tag) and the end: the file's end, a cut inside the timecode block, the
// first count or the records, and a bad tag.
TEST(GlobsFilePrefetchTest, HandsOverWhatThePlainReaderDelivers)
{
    struct Case
    {
        const char* name;
        bool shortForm;
        bool timed;
        long keep;       // bytes of the last frame kept; -1: all
        int badTagFrame; // the frame whose timecode tag is spoilt; -1: none
    };
    const Case cases[] = {
        {"short records, timed, whole", true, true, -1, -1},
        {"long records, untimed, whole", false, false, -1, -1},
        {"cut inside the last records", true, true, 116, -1},
        {"cut inside the first count", false, false, 1, -1},
        {"cut inside the timecode block", true, true, 3, -1},
        {"a bad timecode tag", true, true, -1, 3},
    };
    test_support::TempDir dir("globs_file_prefetch");
    for (const Case& c : cases) {
        GlobFrameLayout layout;
        layout.cameraCount = kCameras;
        layout.shortForm = c.shortForm;
        layout.hasTimecode = c.timed;
        layout.rollover24 = true;
        const std::string path = writeFile(dir.file("frames.glb"), layout);
        std::string bytes = fileText(path);
        size_t lastFrame = headerBytes(layout);
        for (int f = 0; f < kFrames - 1; ++f) lastFrame += frameBytes(f, layout);
        if (c.badTagFrame >= 0) {
            size_t at = headerBytes(layout);
            for (int f = 0; f < c.badTagFrame; ++f) at += frameBytes(f, layout);
            ASSERT_EQ(bytes[at], 't') << c.name;
            bytes[at] = 'q';
        }
        if (c.keep >= 0) bytes.resize(lastFrame + static_cast<size_t>(c.keep));
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);

        const int plainFd = openGlobDataFile(path.c_str());
        const int aheadFd = openGlobDataFile(path.c_str());
        ASSERT_TRUE(plainFd >= 0 && aheadFd >= 0);
        unsigned char header[9];
        const ssize_t headerSize = static_cast<ssize_t>(headerBytes(layout));
        ASSERT_EQ(::read(plainFd, header, headerBytes(layout)), headerSize);
        ASSERT_EQ(::read(aheadFd, header, headerBytes(layout)), headerSize);

        GlobFileReadAhead plainReader;
        GlobFileReadAhead aheadReader;
        GlobsFilePrefetch prefetch;
        GlobLists expected = markedLists();
        GlobLists actual = markedLists();
        const Glob_t* const ownBlock = actual[0].globs;
        GlobFileFrameEnd end = GlobFileFrameEnd::Frame;
        int frame = 1;
        for (; end == GlobFileFrameEnd::Frame; ++frame) {
            const std::string where = std::string(c.name) + ", frame " + std::to_string(frame);
            prefetch.start(aheadFd, layout, aheadReader, kCameras);
            EXPECT_TRUE(prefetch.pending());
            // The caller's record as the run leaves it before a read: no hours, the rest kept.
            VtTimecode plainTimecode;
            plainTimecode.hours = -1;
            plainTimecode.frames = 40 + frame;
            plainTimecode.rate = 3;
            VtTimecode aheadTimecode = plainTimecode;
            std::ostringstream plainText;
            std::ostringstream aheadText;
            const GlobFileFrameRead plain = readGlobDataFileFrame(
                plainFd, layout, expected, plainTimecode, 100 - frame, plainText, plainReader);
            const GlobFileFrameRead ahead =
                prefetch.take(actual, layout, aheadTimecode, 100 - frame, aheadText);
            EXPECT_FALSE(prefetch.pending());
            ASSERT_EQ(ahead.end, plain.end) << where;
            EXPECT_EQ(ahead.errorNumber, plain.errorNumber) << where;
            EXPECT_EQ(aheadText.str(), plainText.str()) << where;
            for (int field = 0; field < 5; ++field)
                EXPECT_EQ(aheadTimecode[field], plainTimecode[field]) << where << " field " << field;
            expectSameLists(expected, actual, where);
            // A whole frame is swapped in: the caller's block and the spare take turns.
            if (plain.end == GlobFileFrameEnd::Frame) {
                EXPECT_EQ(actual[0].globs == ownBlock, frame % 2 == 0) << where;
            }
            end = plain.end;
        }
        const GlobFileFrameEnd last = c.badTagFrame >= 0 ? GlobFileFrameEnd::BadTimecode
                                      : c.keep >= 0       ? GlobFileFrameEnd::EndInsideFrame
                                                          : GlobFileFrameEnd::End;
        EXPECT_EQ(end, last) << c.name;
        const int reads = c.badTagFrame >= 0 ? c.badTagFrame + 1 : c.keep >= 0 ? kFrames : kFrames + 1;
        EXPECT_EQ(frame - 1, reads) << c.name;
        ::close(plainFd);
        ::close(aheadFd);
    }
}

// A failed read arrives with its errno; a dropped read is forgotten, its bytes taken.
TEST(GlobsFilePrefetchTest, AFailedReadKeepsItsErrnoAndADroppedReadItsBytes)
{
    test_support::TempDir dir("globs_file_prefetch");
    GlobFrameLayout layout;
    layout.cameraCount = kCameras;
    layout.shortForm = true;
    layout.hasTimecode = false;
    GlobsFilePrefetch prefetch;
    GlobLists lists = markedLists();
    VtTimecode timecode;
    std::ostringstream text;

    const int directory = ::open(dir.file(".").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    GlobFileReadAhead directoryReader;
    prefetch.start(directory, layout, directoryReader, kCameras);
    const GlobFileFrameRead failed = prefetch.take(lists, layout, timecode, 1, text);
    EXPECT_EQ(failed.end, GlobFileFrameEnd::ReadError);
    EXPECT_EQ(failed.errorNumber, EISDIR);
    expectSameLists(markedLists(), lists, "after a failed read");
    ::close(directory);

    const std::string path = writeFile(dir.file("frames.glb"), layout);
    const int fd = openGlobDataFile(path.c_str());
    unsigned char header[2];
    ASSERT_EQ(::read(fd, header, 2), 2);
    GlobFileReadAhead reader;
    prefetch.start(fd, layout, reader, kCameras);
    prefetch.drop();
    EXPECT_FALSE(prefetch.pending());
    // Frame 0 was read and dropped: the next read is frame 1.
    prefetch.start(fd, layout, reader, kCameras);
    EXPECT_EQ(prefetch.take(lists, layout, timecode, 2, text).end, GlobFileFrameEnd::Frame);
    expectSameLists(fileFrame(1), lists, "the frame after the dropped one");
    ::close(fd);
}

}  // namespace
