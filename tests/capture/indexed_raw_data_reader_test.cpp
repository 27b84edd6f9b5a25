/*
 * Exercises reading raw camera data frame by frame, both in sequence and at random through an
 * index, and checks that recordings can be replayed by the same reader. Sequential reading takes
 * two calls per frame, first the header, which yields the frame number, then the body. Random
 * access needs buildIndex first and a stream that can seek. The recorder tests write small files,
 * close them and open them again with the reader. Failures arrive as status texts, which each
 * check takes and thereby clears.
 */
#include "capture/indexed_raw_data_reader.h"

#include "capture/raw_data_file.h"
#include "capture/raw_data_recorder.h"
#include "tests/support/temp_dir.h"
#include "toolkit/status.h"
#include "tests/support/test_services.h" // each test fills the file checks as a program does
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Frames 1, 2 and 4 of one camera; frame f holds f globs at x = f.
const char kFrames124[] = "1\n3\n1\n1\n1 1 0\n2 00:00:01:02\n2\n1 2 0\n1 2 0\n4\n4\n1 4 0\n1 4 0\n1 4 0\n1 4 0\n";

// Builds a frame for two cameras in which the first camera's globs carry the frame number as x and
// their own position as y. Reading x back thus tells which frame the data came from. The second
// camera has no globs.
VhRDFrame frameOf(int number, int globs)
{
    VhRDFrame frame;
    frame.frameNumber = number;
    frame.setCameraCount(2);
    frame.cameraAt(0).globs.resize(globs);
    for (int g = 0; g < globs; ++g)
        frame.cameraAt(0).globs[g] = {1, static_cast<float>(number), static_cast<float>(g)};
    frame.cameraAt(1);
    return frame;
}

TEST(IndexedRawDataReaderTest, IndexedFramesReadAtRandom)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    const std::string path = dir.write("raw.txt", kFrames124);
    auto reader = IndexedRawDataReader::open(VtStr(path.c_str()));
    ASSERT_TRUE(reader->hasStream());
    ASSERT_TRUE(reader->buildIndex());
    // The index reaches up to the highest frame number, 4, although the file holds three frames.
    EXPECT_EQ(reader->indexLength(), 4);
    // Building the index passes over the whole file but must not count as reading frames.
    EXPECT_EQ(reader->framesRead(), 0);

    VhRDFrame frame;
    ASSERT_TRUE(reader->readFrameAt(4, frame));
    EXPECT_EQ(frame.frameNumber, 4);
    EXPECT_EQ(frame.cameras[0]->globs.count(), 4);

    // Frame 3 lies inside the index but is absent from the file, so the call fails without a
    // message. Numbers outside 1 to 4, such as 5 and 0, fail with one.
    EXPECT_FALSE(reader->readFrameAt(3, frame));
    EXPECT_TRUE(takeStatusTexts().empty());
    EXPECT_FALSE(reader->readFrameAt(5, frame));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Frame 5 does not exist."});
    EXPECT_FALSE(reader->readFrameAt(0, frame));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Frame 0 does not exist."});

    // Sequential reading goes on behind the frame read last.
    ASSERT_TRUE(reader->readFrameAt(1, frame));
    VtPackedTimecode timecode = 0;
    EXPECT_EQ(reader->readNextFrameHeader(&timecode), 2);
    EXPECT_EQ(timecode, VtPackTimecode(0, 0, 1, 2, 0));
    ASSERT_TRUE(reader->readFrameBody(frame));
    EXPECT_FALSE(frame.noTimecode);
    EXPECT_EQ(reader->readNextFrameHeader(&timecode), 4);
    // Frame 4 has no timecode, and -1 must replace the value left in the variable by frame 2.
    EXPECT_EQ(timecode, -1);
    ASSERT_TRUE(reader->readFrameBody(frame));
    EXPECT_TRUE(frame.noTimecode); // not the timecode of the frame read into it before
    // Frames 4, 1, 2 and again 4 were read, four successful reads, yet 3 is expected, so this is
    // not a plain tally of reads.
    EXPECT_EQ(reader->framesRead(), 3);
}

TEST(IndexedRawDataReaderTest, RefusesWhatItCannotRead)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    // The constructor checks the stream's header itself and reports a wrong one through the
    // status, without a call to open.
    std::istringstream notRaw("Vyr Something Else\nv1.00\n");
    IndexedRawDataReader bad(notRaw);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Invalid datafile header id.",
                                                        "File is not a a Vyr Raw Data file."}));

    std::istringstream cameras("1001\n1\n");
    IndexedRawDataReader tooMany(cameras);
    EXPECT_EQ(takeStatusTexts(), (std::vector<std::string>{"Invalid number of cameras.",
                                                        "Unable to read raw data statistics."}));

    TempDir dir;
    // For a missing file open still returns an object, but one without a stream. Callers therefore
    // have to ask hasStream before they read.
    auto missing = IndexedRawDataReader::open(VtStr(dir.file("none.raw").c_str()));
    EXPECT_FALSE(missing->hasStream());
    EXPECT_FALSE(takeStatusTexts().empty());
}

// Looks for a frame without an index by reading forward, so each search here starts on a fresh
// stream.
TEST(IndexedRawDataReaderTest, ReadsOneFrameByNumber)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    std::istringstream in(kFrames124);
    VhRDFrame frame;
    EXPECT_TRUE(readRawDataFrameNumber(in, 2, frame));
    EXPECT_EQ(frame.frameNumber, 2);

    // The search stops at the first higher number, because the frames stand in rising order. The
    // frame argument has been overwritten with frame 4 by then, so its content must not be used
    // for frame 3 after a false result.
    std::istringstream higher(kFrames124);
    EXPECT_FALSE(readRawDataFrameNumber(higher, 3, frame));
    EXPECT_EQ(frame.frameNumber, 4);
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Frame 3 does not exist."});

    std::istringstream ended(kFrames124);
    EXPECT_FALSE(readRawDataFrameNumber(ended, 9, frame));
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Frame 9 does not exist."});
}

// The recorder is opened with a frame count of 0 and learns the real number as frames are written.
// The reader must find 3 in the finished file, in text and binary form, compressed or not.
TEST(RawDataRecorderTest, RecordingsOpenedWithCountZeroReplayEveryFrame)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    struct Case
    {
        const char* name;
        int type;
    };
    const Case cases[] = {{"rec.raw", 2}, {"rec.raw.gz", 2}, {"rec.txt", 1}, {"rec.txt.gz", 1}};
    TempDir dir;
    for (const Case& c : cases) {
        const VtStr path = dir.file(c.name).c_str();
        {
            // The recorder lives in its own block, so it is closed and gone before the reader
            // opens the same path.
            RawDataRecorder recorder;
            ASSERT_TRUE(recorder.open(path, 0, 2, c.type)) << c.name;
            for (int f = 1; f <= 3; ++f)
                ASSERT_TRUE(recorder.writeFrame(frameOf(f, f + 1))) << c.name;
            EXPECT_TRUE(recorder.flush());
            EXPECT_TRUE(recorder.close()) << c.name;
        }
        auto reader = IndexedRawDataReader::open(path);
        ASSERT_TRUE(reader->hasStream()) << c.name;
        EXPECT_EQ(reader->isBinary(), c.type == 2) << c.name;
        ASSERT_EQ(reader->frameCount(), 3) << c.name;
        EXPECT_EQ(reader->cameraCount(), 2) << c.name;
        VhRDFrame frame;
        for (int f = 1; f <= 3; ++f) {
            EXPECT_EQ(reader->readNextFrameHeader(), f) << c.name;
            ASSERT_TRUE(reader->readFrameBody(frame)) << c.name;
            EXPECT_EQ(frame.cameras[0]->globs.count(), f + 1) << c.name;
            // Exact comparison works in both forms because x is a small whole number, which
            // neither four decimals nor binary steps of 1/128 can alter.
            EXPECT_EQ(frame.cameras[0]->globs[0].x, static_cast<float>(f)) << c.name;
        }
        EXPECT_TRUE(takeStatusTexts().empty()) << c.name;
    }
    // Nothing is left beside the recordings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

// Index entries are useful only if the reader can jump back to them. A compressed recording can be
// opened and read in order, but buildIndex has to refuse it.
TEST(RawDataRecorderTest, CompressedStreamsCannotBeIndexed)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    const VtStr path = dir.file("rec.raw.gz").c_str();
    RawDataRecorder recorder;
    ASSERT_TRUE(recorder.open(path, 0, 2, 2));
    recorder.writeFrame(frameOf(1, 1));
    ASSERT_TRUE(recorder.close());
    auto reader = IndexedRawDataReader::open(path);
    EXPECT_FALSE(reader->buildIndex());
    EXPECT_EQ(takeStatusTexts(), std::vector<std::string>{"Cannot index a raw data stream that cannot seek."});
}

// The missing directories are not created; open fails, reports it and leaves the recorder in the
// closed state.
TEST(RawDataRecorderTest, UnwritablePathLeavesItClosed)
{
    test_support::fillTestToolkitServices(); // file checks, as a program\'s start-up fills them
    TempDir dir;
    RawDataRecorder recorder;
    EXPECT_FALSE(recorder.open(VtStr(dir.file("no/such/dir/rec.raw").c_str()), 0, 1, 2));
    EXPECT_FALSE(recorder.isOpen());
    EXPECT_FALSE(takeStatusTexts().empty());
}

} // namespace
