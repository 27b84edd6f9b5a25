/*
 * Turns the run loop's accumulated stage times into two periodic reports: printed shares of real
 * time per stage, and a status message with a load figure. Each report has its own due test on the
 * frame counter and its own marks in StageStatistics, so the two can run at different periods over
 * one cumulative Reading total. A report measures from its last marks and then moves them to now.
 * Both use the estimated frame rate, or the acquisition rate when there is no usable estimate.
 */
#include "driver/run/stage_statistics.h"

#include "capture/stream_timing.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// Indexed by the value of Stage, so the order here must follow the enum.
const char* const kStageNames[kStageCount] = {
    "tracking", "setup",   "reading", "sending",     "generate",
    "writing",  "identify", "pattern", "marker",     "createmotion",
    "postcreatemotion", "normality", "results", "drift", "finish"};

constexpr int kHostNameBytes = 32;

// High byte first: 300 is written as 0x01, 0x2C. Bits above the lowest 16 are lost.
void putUInt16(unsigned char* p, int value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// Copies the bytes because p may not be aligned for a float.
void putFloat(unsigned char* p, float value)
{
    std::memcpy(p, &value, sizeof value);
}

// The file is rewritten on each report and so holds only the latest frame. Failure to open it is
// printed and the run goes on.
void writeStatusFile(std::FILE* out, const char* path, int reportedFrameNumber)
{
    std::FILE* file = std::fopen(path, "w");
    if (!file) {
        std::fprintf(out, "Couldn't open status file %s\n", path);
        return;
    }
    char host[kHostNameBytes] = {};
    gethostname(host, sizeof host);
    // A host name that fills the buffer may come back without its terminator.
    host[kHostNameBytes - 1] = '\0';
    std::fprintf(file, "frame %d on %s\n", reportedFrameNumber, host);
    std::fclose(file);
}

}  // namespace

const char* stageReportName(Stage stage)
{
    return kStageNames[static_cast<int>(stage)];
}

bool timingStatisticsDue(int frameCounter, int trackingSkip, bool stderrIsTerminal)
{
    // A skip of 1 gives a step of 120, due at counters 119, 239 and so on. A skip above 120 gives
    // step 0, which the next line must reject before the remainder is taken.
    const int step = 120 / std::max(trackingSkip, 1);
    return stderrIsTerminal && step > 0 && (frameCounter + 1) % step == 0;
}

// Steps: the frame line, the lag, the rate of the shares, the analysed frames, the receipt
// gap; then every stage's share of real time since the last report (reading as its growth,
// "extra" as what no stage accounts for) and the start of the next period.
void printTimingStatistics(std::FILE* out, StageStatistics& statistics,
                           const TimingReportInput& input, int64_t now)
{
    const int k = input.frameCounter;
    // The counter must have advanced since the last report, because frames is a divisor below.
    const int frames = k - statistics.lastReportFrame;
    std::fprintf(out, "Timing stats starting frame %d\n", input.reportedFrameNumber);
    if (input.showLag) std::fprintf(out, "lag: %d frames\n", input.lag);
    const float rate = measuredFrameRate(input.frameRates, input.acquisitionRate);
    std::fprintf(out, "analyzed frames: %g%%\n",
                 statistics.analysedFrames * 100.0 / static_cast<double>(frames));
    statistics.analysedFrames = 0;
    // The sum and count are not reset here, so the mean covers all such frames so far. A mean gap
    // of 0.005 at rate 60 prints as 30%.
    if (statistics.hostSyncFrames > 0) {
        std::fprintf(out, "initial receipt gap: %g%%\n",
                     statistics.receiptGapSum / statistics.hostSyncFrames *
                         (100.0 * input.acquisitionRate));
    }

    const int64_t lastTime =
        statistics.lastReportTime == 0 ? statistics.runStart : statistics.lastReportTime;
    // Tracking receives the whole period's elapsed time and so serves as the total from which the
    // other stages are taken.
    statistics[Stage::Tracking] += now - lastTime;
    const int64_t readingTotal = statistics[Stage::Reading];
    int64_t reading = readingTotal - statistics.readingAtLastReport;
    int64_t extra = statistics[Stage::Tracking] - reading;
    // Starts at Sending because Tracking is the total, Reading is already subtracted as its
    // growth, and Setup follows separately. With 2000000 elapsed, 500000 reading and 1200000 in
    // the other stages, extra is 300000.
    for (int s = static_cast<int>(Stage::Sending); s < kStageCount; ++s)
        extra -= statistics.accumulators[s];
    extra -= statistics[Stage::Setup];

    for (int s = 0; s < kStageCount; ++s) {
        const Stage stage = static_cast<Stage>(s);
        // printStageTime zeroes what it is given. Reading therefore passes its local growth,
        // keeping the cumulative total that the status report also measures from.
        int64_t& accumulator = stage == Stage::Reading ? reading : statistics.accumulators[s];
        printStageTime(out, rate, accumulator, stageReportName(stage), frames, input.trackingSkip);
    }
    printStageTime(out, rate, extra, "extra", frames, input.trackingSkip);

    statistics.lastReportTime = now;
    statistics.lastReportFrame = k;
    statistics.readingAtLastReport = readingTotal;
}

// With skip 2 and rate 60 the report is due at counters 30, 60, 90 and so on.
bool statusReportDue(int frameCounter, int trackingSkip, int acquisitionRate)
{
    return frameCounter > 0 && acquisitionRate > 0 &&
           (frameCounter * trackingSkip) % acquisitionRate == 0;
}

void makeStatusReport(std::FILE* out, StageStatistics& statistics, TrackingStatus& status,
                      const StatusReportInput& input, int64_t now, StatusMessageSender send)
{
    if (input.stderrIsTerminal) {
        std::fputs(".", out);
        std::fflush(out);
    }
    const int64_t readingTotal = statistics[Stage::Reading];
    // Time spent in Reading is taken out, so the load reflects processing alone.
    const int64_t processing = (now - statistics.lastStatusTime) -
                               (readingTotal - statistics.readingAtLastStatus);
    const int frames = (input.frameCounter - statistics.lastStatusFrame) * input.trackingSkip;

    status.frameRate = input.frameRate;
    status.timecodeRate = input.timecodeRate;
    const float loadRate = measuredFrameRate(input.frameRates, input.acquisitionRate);
    const float load = scaledRate(loadRate, frames, processing, 1000000.0f) * 100.0f;
    // Limits the load to one byte. If no frames and no time have passed, the quotient is not a
    // number, both comparisons fail and the load becomes 0.
    status.load = load >= 255.0f ? 255 : load > 0.0f ? static_cast<unsigned char>(load) : 0;
    status.rmsError = status.rootMeanSquareError();

    if (send) {
        VtArray<unsigned char> message;
        buildStatusMessage(status, message);
        send(message.data(), message.count());
    }

    // The reset must follow the RMS error and the message, which are both made from the values it
    // clears.
    status.reset();
    statistics.lastStatusTime = now;
    statistics.lastStatusFrame = input.frameCounter;
    statistics.readingAtLastStatus = readingTotal;
    if (input.statusFilePath) writeStatusFile(out, input.statusFilePath, input.reportedFrameNumber);
    // A failed flush is reported on the default status by the writer itself.
    if (input.streamLog != nullptr && streamLogIsOpen(*input.streamLog)) input.streamLog->flush();
}

void printStageTime(std::FILE* out, float rate, int64_t& accumulator, const char* name,
                    int framesSinceReport, int trackingSkip)
{
    // For example, 500000 microseconds over 120 frames at skip 1 and rate 60 are 0.5 of 2 seconds,
    // printed as 25.0%.
    const float seconds = static_cast<float>(accumulator) * 1e-6f;
    const float share = seconds / static_cast<float>(framesSinceReport * trackingSkip) *
                        (rate * 100.0f);
    std::fprintf(out, "%s time=%.1f%%\n", name, static_cast<double>(share));
    accumulator = 0;
}

bool frameMatchesStep(int a, int step, int k)
{
    // The sign test matters because division truncates towards zero: -1 / step would be 0 for a
    // step above 1 and match k = 0.
    return a >= 0 && a / step == k;
}

// The result is the elapsed time relative to the time the frames cover: 250000 microseconds for 60
// frames at rate 60 give 0.25, and above 1 the work is slower than real time.
float scaledRate(float rate, int frames, int64_t elapsed, float unit)
{
    return static_cast<float>(elapsed) / (unit * static_cast<float>(frames) / rate);
}

FramesSinceStart framesSinceStart(int acquisitionRate, int64_t runStart, int64_t now)
{
    FramesSinceStart result;
    result.frames = 1e-6 * acquisitionRate * static_cast<double>(now - runStart);
    result.whole = static_cast<int>(result.frames);
    return result;
}

float measuredFrameRate(const VtRateCalculator* frameRates, int acquisitionRate)
{
    if (frameRates && frameRates->hasRate()) {
        const float estimate = frameRates->rate();
        // A zero estimate is passed over because scaledRate divides by the rate.
        if (estimate != 0.0f) return estimate;
    }
    return static_cast<float>(acquisitionRate);
}

void buildStatusMessage(const TrackingStatus& status, VtArray<unsigned char>& out)
{
    // Each count is sent as a single byte, so entries past 255 are left out of the message.
    const int cameras = std::min(status.perCameraBytes.count(), 255);
    const int problems = std::min(status.problemRecords.count(), 255);
    // The 17 bytes are the two counts, three single-byte values and three floats. Each problem
    // takes two fixed bytes and its three record bytes. With 4 cameras and 2 problems rest is 31
    // and the whole message 37 bytes, so a change to the layout below must change this sum too.
    const int rest = 17 + cameras + 5 * problems;
    out.resize(6 + rest);
    unsigned char* p = out.data();
    putUInt16(p, 0);
    putUInt16(p + 2, 2);
    putUInt16(p + 4, rest);
    p += 6;
    *p++ = static_cast<unsigned char>(cameras);
    for (int c = 0; c < cameras; ++c) *p++ = status.perCameraBytes[c];
    *p++ = status.load;
    *p++ = status.oneRayMarkers;
    *p++ = status.raylessMarkers;
    putFloat(p, status.rmsError);
    putFloat(p + 4, status.timecodeRate);
    putFloat(p + 8, status.frameRate);
    p += 12;
    *p++ = static_cast<unsigned char>(problems);
    for (int e = 0; e < problems; ++e) {
        *p++ = 0;
        *p++ = 3;
        for (unsigned char byte : status.problemRecords[e].bytes) *p++ = byte;
    }
}
