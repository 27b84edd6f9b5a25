/*
 * Checks the timer printing, the elapsed-time arithmetic and the clocks. Printed output is
 * captured from standard error or a string stream and compared as exact text, so a change in
 * spacing or number format fails here. Expected tick counts go through ticksFor, which keeps the
 * tests independent of the system's tick rate. The clock test at the end uses real time and so
 * allows tolerances.
 */
#include "system/timers.h"

#include "system/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Clock ticks standing for the given seconds at the system's tick rate.
int64_t ticksFor(double seconds) {
    // At 100 ticks per second, 2.5 seconds become 250 ticks. The cast drops any fraction of a
    // tick.
    return static_cast<int64_t>(seconds * static_cast<double>(sysconf(_SC_CLK_TCK)));
}

TEST(TimersTest, PrintTimerWritesNameCallsAndTotalSeconds) {
    VtTimerRecord timer;
    timer.name = "solve";
    timer.calls = 3;
    timer.totalTicks = ticksFor(2.5);
    EXPECT_EQ(stderrOf([&] { VtPrintTimer(timer); }),
              "solve:\t3 calls \ttotal time=2.5 seconds.\n");

    // A null name prints as empty text. The total shows six significant digits, so 12345.67 comes
    // out as 12345.7.
    timer.name = nullptr;
    timer.totalTicks = ticksFor(12345.67);
    EXPECT_EQ(stderrOf([&] { VtPrintTimer(timer); }),
              ":\t3 calls \ttotal time=12345.7 seconds.\n");
    // By address: the same line; null prints nothing.
    EXPECT_EQ(stderrOf([&] { VtPrintTimer(&timer); }),
              ":\t3 calls \ttotal time=12345.7 seconds.\n");
    EXPECT_EQ(stderrOf([] { VtPrintTimer(static_cast<const VtTimerRecord*>(nullptr)); }), "");
}

TEST(TimersTest, PrintTimerListPrintsLastRecordFirst) {
    // Built from the tail so that each record can point to the next. The list runs a, b, c and
    // prints in reverse.
    VtTimerRecord c{"c", 3, 0, nullptr};
    VtTimerRecord b{"b", 2, 0, &c};
    VtTimerRecord a{"a", 1, 0, &b};
    EXPECT_EQ(stderrOf([&] { VtPrintTimerList(&a); }),
              "c:\t3 calls \ttotal time=0 seconds.\n"
              "b:\t2 calls \ttotal time=0 seconds.\n"
              "a:\t1 calls \ttotal time=0 seconds.\n");
    EXPECT_EQ(stderrOf([] { VtPrintTimerList(nullptr); }), "");
}

TEST(TimersTest, ElapsedSecondsUsesUnsignedDifference) {
    struct Case {
        uint32_t start, end;
        float seconds;
    };
    // In the first case 296 - 4294967000 taken modulo 2^32 is 592 microseconds; a wider signed
    // subtraction would give a large negative number.
    const Case cases[] = {
        {4294967000u, 296u, 592e-6f},  // counter wrapped between the stamps
        {1000u, 2501000u, 2.5f},
        {77u, 77u, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(VtElapsedSeconds(c.start, c.end), c.seconds) << c.start << " " << c.end;
}

TEST(TimersTest, PrintElapsedWritesLabelAndSeconds) {
    std::ostringstream out;
    VtPrintElapsed(out, "load", 0, 1500000);
    EXPECT_EQ(out.str(), "load time: 1.5s\n");

    std::ostringstream nullLabel;
    VtPrintElapsed(nullLabel, nullptr, 0, 250000);
    // Streaming a null character pointer can put the stream into a failed state and lose later
    // output, so the state is checked along with the text.
    EXPECT_TRUE(nullLabel.good());
    EXPECT_EQ(nullLabel.str(), " time: 0.25s\n");

    EXPECT_EQ(stderrOf([] { VtPrintElapsedToStderr("x", 10, 20); }), "x time: 1e-05s\n");
}

TEST(TimersTest, TimingReporterPrintsUnindentedUnlessQuiet) {
    const VtTimingReporter reporter;
    EXPECT_EQ(stderrOf([&] {
                  reporter.message("Reading");
                  reporter.elapsed("Reading", ticksFor(1.5));
                  reporter.elapsed(VtStr(), ticksFor(2.0));
              }),
              "Reading\nReading: 1.5s\n: 2s\n");

    const VtTimingReporter quiet(true);
    EXPECT_EQ(stderrOf([&] {
                  quiet.message("Reading");
                  quiet.elapsed("Reading", ticksFor(1.5));
              }),
              "");
}

TEST(TimersTest, ClocksFollowTheTimeOfDay) {
    const VtTimeValue now = VtTimeOfDay();
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LT(now.microseconds, 1000000);
    // The two clocks are read one after the other and may fall on either side of a second
    // boundary, hence the difference of one.
    EXPECT_LE(std::abs(now.seconds - static_cast<int64_t>(time(nullptr))), 1);

    const int32_t first = VtMicrosecondClock();
    usleep(20000);
    const int32_t second = VtMicrosecondClock();
    const float elapsed = VtElapsedSeconds(first, second);
    // The lower bound sits a little under the 20 ms sleep to allow for rounding; the upper one is
    // loose because a busy machine may wake the process late.
    EXPECT_GE(elapsed, 0.019f);
    EXPECT_LT(elapsed, 5.0f);
    // The base is the first call's second, so the stamps start below two seconds' worth.
    EXPECT_LT(first, 2000000);
}

}  // namespace
