#pragma once

#include "capture/stream_timing.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "toolkit/rate_calculator.h"
#include "tracking/tracking_status.h"

#include <cstdint>
#include <cstdio>

// Per-stage time accumulators of the run loop and the two periodic reports made from them:
// the timing statistics every 120 / tracking skip frames, and the once-a-second status
// report with its status message (type 2) for the controller. Main thread only.

// The accumulated stages, in report order.
enum class Stage {
    Tracking, Setup, Reading, Sending, Generate, Writing, Identify, Pattern, Marker,
    CreateMotion, PostCreateMotion, Normality, Results, Drift, Finish
};
constexpr int kStageCount = 15;
// The report names: "tracking", "setup", ..., "finish".
const char* stageReportName(Stage stage);

// Accumulators (microseconds) and report bookkeeping. Reading is cumulative; the reports
// show its growth since their last report.
// Sum and count of the frame benefits, printed as the average by Terminate.
struct BenefitAccumulator
{
    float sum = 0.0f;
    int count = 0;
};

struct StageStatistics
{
    int64_t accumulators[kStageCount] = {};

    int64_t lastReportTime = 0;  // 0: no statistics report yet
    int lastReportFrame = 0;
    int64_t readingAtLastReport = 0;
    int64_t lastStatusTime = 0;
    int lastStatusFrame = 0;
    int64_t readingAtLastStatus = 0;
    int64_t runStart = 0;        // set before the first frame
    int analysedFrames = 0;      // frames solved since the last statistics report
    int hostSyncFrames = 0;      // host synchronisation frames and their receipt gaps
    double receiptGapSum = 0.0;
    BenefitAccumulator benefit;  // of the identified frames

    int64_t& operator[](Stage stage) { return accumulators[static_cast<int>(stage)]; }
    int64_t operator[](Stage stage) const { return accumulators[static_cast<int>(stage)]; }
};


// What the timing statistics need of the run.
struct TimingReportInput
{
    int frameCounter = 0;          // k, the 0-based frame counter
    int reportedFrameNumber = 0;   // the frame number the controller sees for k
    int trackingSkip = 1;
    int acquisitionRate = 60;
    bool showLag = false;          // live hosts or paced reading
    int lag = 0;                   // lag of the last Reading stage, frames
    const VtRateCalculator* frameRates = nullptr;  // the run's frame-rate calculator
};

// (k + 1) is a multiple of 120 / tracking skip and the error stream is a terminal.
bool timingStatisticsDue(int frameCounter, int trackingSkip, bool stderrIsTerminal);
// Prints the timing statistics to out and starts the next period at now (see the source).
void printTimingStatistics(std::FILE* out, StageStatistics& statistics,
                           const TimingReportInput& input, int64_t now);

// What the status report needs of the run.
struct StatusReportInput
{
    int frameCounter = 0;
    int reportedFrameNumber = 0;
    int trackingSkip = 1;
    int acquisitionRate = 60;
    bool stderrIsTerminal = false;
    float frameRate = 0.0f;      // the reported rates, chosen by the rate state
    float timecodeRate = 0.0f;
    const VtRateCalculator* frameRates = nullptr;
    const char* statusFilePath = nullptr;  // -status, or null
    StreamTimingWriter* streamLog = nullptr;  // flushed when open; null for none
};

// Sends one finished status message (type 2) to the controller.
using StatusMessageSender = VtFunctionRef<void(const unsigned char* bytes, int count)>;

// k > 0 and k x tracking skip is a multiple of the acquisition rate.
bool statusReportDue(int frameCounter, int trackingSkip, int acquisitionRate);
// The status report at now: "." on a terminal, load and RMS error into status, the status
// message through send (when given), then status reset and the status file written.
void makeStatusReport(std::FILE* out, StageStatistics& statistics, TrackingStatus& status,
                      const StatusReportInput& input, int64_t now, StatusMessageSender send);

// --- Steps ---

// Prints "<name> time=<share>%" with share = (accumulator x 1e-6) / (frames x tracking skip)
// x (rate x 100) in single precision, then zeroes the accumulator.
void printStageTime(std::FILE* out, float rate, int64_t& accumulator, const char* name,
                    int framesSinceReport, int trackingSkip);
// a >= 0 and a / step = k (integer division).
bool frameMatchesStep(int a, int step, int k);
// elapsed / (unit x frames / rate), in single precision.
float scaledRate(float rate, int frames, int64_t elapsed, float unit);

struct FramesSinceStart {
    int whole = 0;       // frames truncated towards zero
    double frames = 0.0;
};
// 1e-6 x acquisition rate x (now - run start).
FramesSinceStart framesSinceStart(int acquisitionRate, int64_t runStart, int64_t now);

// The rate the shares and the load are measured against: the frame-rate estimate when the
// calculator has a rate and it is not 0, else the acquisition rate.
float measuredFrameRate(const VtRateCalculator* frameRates, int acquisitionRate);

// The status message, type 2: camera and problem counts clamped to 255, the length of the
// rest following the type (17 + cameras + 5 x problems). Integers big-endian, floats in host
// byte order. Replaces out's contents.
void buildStatusMessage(const TrackingStatus& status, VtArray<unsigned char>& out);
