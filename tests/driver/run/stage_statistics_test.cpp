/*
 * Checks the periodic reports of a tracking run: when they fall due, how stage times become
 * percentages, and how status is packed into bytes and sent out. Times are passed in as plain
 * microsecond numbers, so intervals and loads do not depend on the real clock. The report calls
 * read StageStatistics and TrackingStatus and also reset parts of them, so the tests check both
 * the output and the state left for the next interval. Printed text is caught in a memory stream,
 * and message bytes in a vector.
 */
#include "driver/run/stage_statistics.h"

#include "capture/stream_timing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A FILE* whose text the test reads back.
class MemoryStream
{
public:
    // open_memstream keeps the addresses of both members and updates them on flush or close, so
    // the object must stay where it was built.
    MemoryStream() : m_file(open_memstream(&m_buffer, &m_size)) {}
    ~MemoryStream() {
        // Closing may still write to the buffer, so it comes before the free; the buffer belongs
        // to the caller once the stream is closed.
        std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* file() { return m_file; }
    std::string text() {
        // Without the flush, m_buffer and m_size may lag behind what was printed.
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    // These two are declared before m_file so that their initialisers run first; in the other
    // order they would overwrite what open_memstream stored.
    char* m_buffer = nullptr;
    size_t m_size = 0;
    std::FILE* m_file;
};

TEST(StageStatisticsTest, StatisticsComeBeforeEveryHundredTwentiethInputFrame)
{
    struct Case { int trackingSkip; std::vector<int> due; };
    // The expected counters fit (k + 1) * trackingSkip being a multiple of 120: with skip 2, (59 +
    // 1) * 2 = 120.
    const Case cases[] = {{1, {119, 239, 359}}, {2, {59, 119, 179}}, {120, {0, 1, 2}}};
    for (const Case& c : cases) {
        std::vector<int> due;
        // The bound of 400 lies past the largest expected counter, 359, so a function that is
        // never due ends in a failed comparison instead of an endless loop.
        for (int k = 0; k < 400 && due.size() < 3; ++k)
            if (timingStatisticsDue(k, c.trackingSkip, true)) due.push_back(k);
        EXPECT_EQ(due, c.due) << "tracking skip " << c.trackingSkip;
        // The last argument switches the report off even on a counter that was just found due.
        EXPECT_FALSE(timingStatisticsDue(c.due[0], c.trackingSkip, false));
    }
}

TEST(StageStatisticsTest, StatusReportsComeOncePerSecondOfInput)
{
    // Zero is a multiple of 60, yet the first frame gives no report, as no second of input has
    // passed.
    EXPECT_FALSE(statusReportDue(0, 1, 60));
    EXPECT_TRUE(statusReportDue(60, 1, 60));
    EXPECT_FALSE(statusReportDue(61, 1, 60));
    // With skip 2, counter 30 stands for 60 input frames, which is one second.
    EXPECT_TRUE(statusReportDue(30, 2, 60));
}

TEST(StageStatisticsTest, StageTimeIsTheShareOfRealTimeAndZeroesTheAccumulator)
{
    MemoryStream out;
    int64_t accumulator = 500000;  // 0.5 s over 60 frames at 60 Hz: half of real time
    // The 60 frames are the product of the last two arguments, 30 * 2.
    printStageTime(out.file(), 60.0f, accumulator, "identify", 30, 2);
    EXPECT_EQ(out.text(), "identify time=50.0%\n");
    EXPECT_EQ(accumulator, 0);
}

TEST(StageStatisticsTest, SmallFormulas)
{
    EXPECT_TRUE(frameMatchesStep(7, 3, 2));
    EXPECT_FALSE(frameMatchesStep(-1, 3, 0));
    EXPECT_FLOAT_EQ(scaledRate(60.0f, 60, 250000, 1e6f), 0.25f);
    // 1.525 s at 60 Hz is 91.5 frames; the half shows that the whole count is cut off, not rounded
    // up.
    const FramesSinceStart since = framesSinceStart(60, 1000, 1000 + 1525000);
    EXPECT_DOUBLE_EQ(since.frames, 91.5);
    EXPECT_EQ(since.whole, 91);
    VtRateCalculator calculator;
    // A calculator without updates falls back to the nominal rate, as a null pointer does below.
    EXPECT_EQ(measuredFrameRate(&calculator, 60), 60.0f);
    calculator.update(1, 0.0);
    calculator.update(100, 1.0);
    EXPECT_FLOAT_EQ(measuredFrameRate(&calculator, 60), 100.0f);
    EXPECT_EQ(measuredFrameRate(nullptr, 120), 120.0f);
}

TEST(StageStatisticsTest, TimingStatisticsPrintEveryStageAndTheRest)
{
    StageStatistics statistics;
    statistics.runStart = 1000000;
    // Reading is never zeroed, because the timing and status reports each subtract their own mark
    // from it; here 700000 - 200000 leaves 0.5 s.
    statistics[Stage::Reading] = 700000;  // cumulative
    statistics.readingAtLastReport = 200000;
    statistics[Stage::Setup] = 100000;
    statistics[Stage::Identify] = 200000;
    statistics.analysedFrames = 30;
    statistics.hostSyncFrames = 2;
    // 0.01 s over 2 synced frames is 0.005 s each, or 30% of a 1/60 s frame.
    statistics.receiptGapSum = 0.01;
    TimingReportInput input;
    input.frameCounter = 119;
    input.reportedFrameNumber = 120;
    input.trackingSkip = 1;
    input.acquisitionRate = 60;
    input.showLag = true;
    input.lag = 2;
    statistics.lastReportFrame = 59;  // 60 frames: one second at 60 Hz

    MemoryStream out;
    // The interval runs from runStart to 2000000, one second. Extra time is what the stages leave
    // over: 100 - 10 - 50 - 20 = 20%.
    printTimingStatistics(out.file(), statistics, input, 2000000);
    EXPECT_EQ(out.text(),
              "Timing stats starting frame 120\n"
              "lag: 2 frames\n"
              "analyzed frames: 50%\n"
              "initial receipt gap: 30%\n"
              "tracking time=100.0%\n"
              "setup time=10.0%\n"
              "reading time=50.0%\n"
              "sending time=0.0%\n"
              "generate time=0.0%\n"
              "writing time=0.0%\n"
              "identify time=20.0%\n"
              "pattern time=0.0%\n"
              "marker time=0.0%\n"
              "createmotion time=0.0%\n"
              "postcreatemotion time=0.0%\n"
              "normality time=0.0%\n"
              "results time=0.0%\n"
              "drift time=0.0%\n"
              "finish time=0.0%\n"
              "extra time=20.0%\n");
    EXPECT_EQ(statistics.lastReportTime, 2000000);
    EXPECT_EQ(statistics.lastReportFrame, 119);
    EXPECT_EQ(statistics.readingAtLastReport, 700000);
    EXPECT_EQ(statistics[Stage::Reading], 700000);  // stays cumulative
    // The other stages restart from zero, so the next report covers its own interval only.
    EXPECT_EQ(statistics[Stage::Identify], 0);
    EXPECT_EQ(statistics.analysedFrames, 0);
}

TEST(StageStatisticsTest, StatusMessageLayout)
{
    TrackingStatus status(20, 3);
    status.perCameraBytes[0] = 9;
    status.load = 42;
    status.oneRayMarkers = 3;
    status.raylessMarkers = 4;
    status.rmsError = 0.5f;
    status.timecodeRate = 30.0f;
    status.frameRate = 120.0f;
    status.problemRecords[2].bytes[0] = 7;
    VtArray<unsigned char> message;
    buildStatusMessage(status, message);
    // 6 header bytes, 17 fixed bytes, 20 camera bytes and 3 records of 5 bytes make 58; the length
    // field leaves out the header and holds 52.
    ASSERT_EQ(message.count(), 58);
    const unsigned char head[] = {0, 0, 0, 2, 0, 52, 20, 9};
    EXPECT_EQ(std::memcmp(message.data(), head, sizeof head), 0);
    // The camera bytes fill offsets 7 to 26, so the load follows at 27; with another camera count
    // all later offsets shift.
    EXPECT_EQ(message[27], 42);
    EXPECT_EQ(message[28], 3);
    EXPECT_EQ(message[29], 4);
    float rates[3];
    // Offset 30 is not aligned for a float, hence the copy. The floats are in host byte order,
    // while the length has its high byte first.
    std::memcpy(rates, message.data() + 30, sizeof rates);
    EXPECT_EQ(rates[0], 0.5f);
    EXPECT_EQ(rates[1], 30.0f);
    EXPECT_EQ(rates[2], 120.0f);
    EXPECT_EQ(message[42], 3);
    const unsigned char lastRecord[] = {0, 3, 7, 0, 255};
    // Records start at 43, so the third is at 53. It opens with 0, 3, the number of index 2
    // counted from one, and then the 7 set above.
    EXPECT_EQ(std::memcmp(message.data() + 53, lastRecord, sizeof lastRecord), 0);
}

TEST(StageStatisticsTest, StatusMessageCountsAreClampedTo255)
{
    TrackingStatus status(300, 0);
    VtArray<unsigned char> message;
    buildStatusMessage(status, message);
    ASSERT_EQ(message.count(), 6 + 17 + 255);
    // The length must follow the clamped count of 255, not the 300 cameras, or a reader would run
    // past the end.
    EXPECT_EQ(message[4] * 256 + message[5], 17 + 255);
    EXPECT_EQ(message[6], 255);
}

TEST(StageStatisticsTest, StatusReportSendsLoadAndRmsThenResets)
{
    StageStatistics statistics;
    statistics.lastStatusTime = 1000000;
    statistics.lastStatusFrame = 60;
    statistics[Stage::Reading] = 500000;
    statistics.readingAtLastStatus = 250000;
    TrackingStatus status(2, 1);
    status.perCameraBytes[1] = 5;
    status.addSquaredError(1.0f);
    status.addSquaredError(9.0f);
    const test_support::TempDir directory("status_report");
    ASSERT_TRUE(directory.ok());
    const std::string path = directory.file("status");
    StatusReportInput input;
    input.frameCounter = 120;
    input.reportedFrameNumber = 121;
    input.acquisitionRate = 60;
    input.stderrIsTerminal = true;
    input.frameRate = 60.0f;
    input.timecodeRate = 30.0f;
    input.statusFilePath = path.c_str();
    // The stream timing log is flushed by the report, so its lines are on disk before close.
    const std::string streamPath = directory.file("streams");
    StreamTimingWriter streamLog;
    input.streamLog = &streamLog;
    ASSERT_TRUE(streamLog.open(streamPath.c_str(), defaultStreamDescriptors()));
    streamLog.logFrame(VhStreamTimingDataNamespace::kStreamCameras, 7, VtStr(), 1234567);

    std::vector<unsigned char> sent;
    // The bytes are copied, so the checks do not depend on the message buffer outliving the call.
    auto send = [&](const unsigned char* bytes, int count) { sent.assign(bytes, bytes + count); };
    MemoryStream out;
    // One second later, 0.25 s of it reading: 75% load.
    makeStatusReport(out.file(), statistics, status, input, 2000000, send);
    EXPECT_EQ(out.text(), ".");
    ASSERT_EQ(sent.size(), 6u + 17 + 2 + 5);
    EXPECT_EQ(sent[7], 0);
    EXPECT_EQ(sent[8], 5);
    EXPECT_EQ(sent[9], 75);
    float rms;
    // With two cameras the rms value sits at 12. The mean of the squared errors 1 and 9 is 5, so
    // its root is sent.
    std::memcpy(&rms, sent.data() + 12, sizeof rms);
    EXPECT_FLOAT_EQ(rms, std::sqrt(5.0f));
    EXPECT_EQ(status.perCameraBytes[1], 0);
    EXPECT_EQ(status.squaredErrorCount, 0);
    EXPECT_EQ(statistics.lastStatusFrame, 120);
    EXPECT_EQ(statistics.readingAtLastStatus, 500000);

    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    // Searching backwards from position 0 can only match at the start of the line; what follows
    // the prefix is not checked.
    EXPECT_EQ(line.rfind("frame 121 on ", 0), 0u) << line;
    std::ifstream streams(streamPath);
    std::string streamLine;
    std::getline(streams, streamLine);
    // 1234567 microseconds appear as seconds rounded to four decimals.
    EXPECT_EQ(streamLine, "1.2346 1 7");
    streamLog.close();

    MemoryStream missing;
    input.stderrIsTerminal = false;
    input.statusFilePath = "/nonexistent-dir/status";
    // With no terminal the dot is left out, so the error is the only text. The sender is empty,
    // and input still points to the log closed above.
    makeStatusReport(missing.file(), statistics, status, input, 3000000, StatusMessageSender());
    EXPECT_EQ(missing.text(), "Couldn't open status file /nonexistent-dir/status\n");
}

}  // namespace
