#pragma once

#include "toolkit/function.h"
#include "toolkit/str.h"

#include <cstdio>

// The prediction statistics file: force curves (2-D distance x increasing, force y at most 0
// and decreasing), one per speed class. Five tables are read; only table 1 (speed < 1) is
// used, to turn the identification's reasonable cost into the 2-D search margin.

// Fatal callback (Terminate in the tracking program) and the reporter that builds the
// system-error report and hands it to the fatal callback (the driver's reportSystemError).
using StatsFatalFunction = VtFunctionRef<void(const char* message)>;
using StatsErrorReporter =
    VtFunctionRef<void(const char* what, int errorNumber, StatsFatalFunction fatal)>;

// Writes the built-in default file (1525 bytes) to path, creating its directory first (errors
// there are ignored). When the file cannot be written: "Unable to create <path>" and a line end
// on the standard error stream, then exit status 1.
void writeDefaultStatsFile(const char* path);

struct PredictionStats;

// Reads the file into stats (the run's tables); on failure hands the error text and the
// current system error number to the reporter, which ends the program through fatal.
void loadPredictionStats(const VtStr& path, PredictionStats& stats, StatsFatalFunction fatal,
                         StatsErrorReporter reporter);

// When condition is false, ends the program through VtTerminate with "Assertion failed:
// <expression>", "file <file>" and "line <line>", each followed by a line end.
void checkAssertion(bool condition, const char* expression, const char* file, int line);

// One force curve.
struct StatsTable
{
    static constexpr int kMaxEntries = 50;
    static constexpr int kIndexSize = 1500;

    struct Entry
    {
        float xSquared = 0.0f;
        float y = 0.0f;
    };

    int count = 0; // 2..kMaxEntries once read
    // Slots from count on hold zeros; slot kMaxEntries is the zero slot behind a full table.
    Entry entries[kMaxEntries + 1];
    // index[j]: the entry number k (1..count) whose squared x bounds j * 0.5 from above.
    int index[kIndexSize] = {};

    // The force at squared distance s: the straight line (in squared distance) through
    // entries k - 1 and k, k = index[min(trunc(2 s), 1499)]; beyond the last entry the line
    // runs through it and the zero slot.
    float value(float squaredDistance) const;
    // Rebuilds index from entries and count.
    void buildIndex();
};

// The five tables of a file, in file order.
struct PredictionStats
{
    static constexpr int kTableCount = 5;
    StatsTable tables[kTableCount];
};


// The distance d in [0, 100] (bisection down to a 0.1 interval, its upper end) at which the
// force of the table falls to -level; on table 1, the run loop's 2-D search margin for
// reasonable cost level.
// The table must be loaded (checkAssertion ends the program otherwise).
float solveStatsThreshold(const StatsTable& table, float level);

// --- Steps ---

// Reads tables 1 to 5 of path into stats. False with the error text ("Cannot open <path>\n",
// or "Unable to read <path>: " and the table's error text) at the first failure.
bool readStatsFile(const VtStr& path, PredictionStats& stats, VtStr& error);
// Reads one table at the file's position: '#' lines, the count, count lines of x y, then skips
// the rest of the last line. False with the error text (each ending in a line end); a value
// that is not finite as a float gives "Line <n>: Invalid floating point value in stats file!".
bool readStatsTable(StatsTable& table, std::FILE* file, VtStr& error);
