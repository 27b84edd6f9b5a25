/*
 * Loads force curves from a text file and turns a force level into a distance. Each table is
 * parsed and checked entry by entry, then given a lookup index, so that evaluating the curve needs
 * no search. The threshold solver bisects over that evaluation and depends on the order the parser
 * enforces: squared distances rise and forces fall strictly. The tables are filled in place, so a
 * failed read can leave some of them new and others as they were.
 */
#include "capture/prediction_stats.h"

#include "system/file_utils.h"
#include "system/system_services.h"
#include "toolkit/file_line.h"
#include "toolkit/replacing_file.h"
#include "toolkit/streams.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Six blocks; the sixth is never read (its positive forces would fail the checks).
const char kDefaultStatsText[] =
    "# 2D force when speed<1\n"
    "20\n"
    "0 -0.00370736\n"
    "0.5 -0.0136625\n"
    "1 -0.0651995\n"
    "1.5 -0.335028\n"
    "2 -1.01853\n"
    "2.5 -1.96159\n"
    "3 -2.61789\n"
    "3.5 -3.44838\n"
    "4 -3.89329\n"
    "4.5 -4.6407\n"
    "5 -5.50228\n"
    "5.5 -6.23832\n"
    "6 -6.98999\n"
    "6.5 -7.08087\n"
    "7 -7.24763\n"
    "7.5 -7.42618\n"
    "8 -7.64084\n"
    "8.5 -7.834\n"
    "9 -8.14002\n"
    "9.5 -9.61707\n"
    "# 2D force when speed<2\n"
    "20\n"
    "0 -0.00598699\n"
    "0.5 -0.0121805\n"
    "1 -0.027229\n"
    "1.5 -0.0951119\n"
    "2 -0.350462\n"
    "2.5 -0.80666\n"
    "3 -1.36082\n"
    "3.5 -1.94904\n"
    "4 -2.70313\n"
    "4.5 -3.59927\n"
    "5 -4.45117\n"
    "5.5 -4.83535\n"
    "6 -5.65638\n"
    "6.5 -6.02655\n"
    "7 -6.47393\n"
    "7.5 -7.00549\n"
    "8 -7.22718\n"
    "8.5 -7.4309\n"
    "9 -7.75991\n"
    "9.5 -7.93003\n"
    "# 2D force when speed<4\n"
    "23\n"
    "0 -0.0108469\n"
    "0.5 -0.0188308\n"
    "1 -0.0310102\n"
    "1.5 -0.0739651\n"
    "2 -0.142542\n"
    "2.5 -0.31101\n"
    "3 -0.589482\n"
    "3.5 -0.95595\n"
    "4 -1.47649\n"
    "4.5 -2.03832\n"
    "5 -2.74132\n"
    "5.5 -3.08402\n"
    "6 -4.01442\n"
    "6.5 -5.00812\n"
    "7 -5.11312\n"
    "7.5 -5.2679\n"
    "8 -5.90899\n"
    "8.5 -6.38464\n"
    "9 -6.40992\n"
    "9.5 -6.41215\n"
    "10 -6.99851\n"
    "10.5 -7.47817\n"
    "11 -7.56786\n"
    "# 2D force when speed<8\n"
    "20\n"
    "0 -0.0189372\n"
    "0.5 -0.0288245\n"
    "1 -0.0416598\n"
    "1.5 -0.0636707\n"
    "2 -0.100306\n"
    "2.5 -0.16554\n"
    "3 -0.228743\n"
    "3.5 -0.475627\n"
    "4 -0.735038\n"
    "4.5 -0.934563\n"
    "5 -1.40148\n"
    "5.5 -1.86294\n"
    "6 -2.09074\n"
    "6.5 -2.69585\n"
    "7 -3.03655\n"
    "7.5 -3.36101\n"
    "8 -3.96398\n"
    "8.5 -4.24968\n"
    "9 -6.77308\n"
    "9.5 -6.88141\n"
    "# 2D force when speed<16\n"
    "25\n"
    "0 -0.0571584\n"
    "0.5 -0.0582689\n"
    "1 -0.0826917\n"
    "1.5 -0.108214\n"
    "2 -0.159065\n"
    "2.5 -0.258982\n"
    "3 -0.295464\n"
    "3.5 -0.571786\n"
    "4 -0.572519\n"
    "4.5 -0.616774\n"
    "5 -0.885519\n"
    "5.5 -1.02165\n"
    "6 -1.246596\n"
    "6.5 -1.4589\n"
    "7 -1.6622\n"
    "7.5 -1.86688\n"
    "8 -2.13553\n"
    "8.5 -2.3979\n"
    "9 -2.46495\n"
    "9.5 -2.52209\n"
    "10 -2.61784\n"
    "10.5 -2.73507\n"
    "11 -2.87192\n"
    "11.5 -2.91476\n"
    "16 -5.08877\n"
    "# 2D force when speed<32\n"
    "2\n"
    "0 0.1\n"
    "24 5.0\n"
    ;

// Skips up to and including the next line end (or to the end of the file).
void skipLine(std::FILE* file)
{
    // An int, not a char, so that EOF stays distinct from every byte value.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
}

} // namespace

void writeDefaultStatsFile(const char* path)
{
    const VtStr directory = VtFileDirName(path);
    if (!directory.isNull())
        VtFileMakeDirectories(directory);
    VtReplacingFile out(path);
    if (out.is_open())
        out << kDefaultStatsText;
    // Reached even when the file did not open, so this one test covers both opening and writing.
    if (!out.commit()) {
        std::cerr << "Unable to create " << path << "\n";
        std::exit(1);
    }
}

// For each half-unit step e, finds the first entry k >= 1 whose squared distance exceeds e, or
// count when there is none. With squared distances 0, 0.25, 1, 2.25, step j = 3 stands for 1.5 and
// gets k = 3. Needs count >= 2, since entry 1 is read unconditionally.
void StatsTable::buildIndex()
{
    for (int j = 0; j < kIndexSize; ++j) {
        const float e = static_cast<float>(j) * 0.5f;
        int k = 1;
        if (e >= entries[1].xSquared) {
            k = count;
            for (int m = 2; m < count; ++m) {
                if (e < entries[m].xSquared) {
                    k = m;
                    break;
                }
            }
        }
        index[j] = k;
    }
}

// Example: with entries 2 and 3 at (1, -0.0652) and (2.25, -0.3350), s = 1.7 gives j = 3, k = 3
// and about -0.216. The index is chosen for the start of the half-unit step, so an entry lying
// inside the step is passed on the old line: s = 0.3 still uses entries 0 and 1 when entry 1 is at
// 0.25. Past the last entry the line through the zero slot makes the force grow in proportion to
// s, so it keeps falling.
float StatsTable::value(float squaredDistance) const
{
    int j = static_cast<int>(2.0f * squaredDistance);
    if (j > kIndexSize - 1)
        j = kIndexSize - 1;
    if (j < 0)
        j = 0;
    const int k = index[j];
    const Entry& a = entries[k - 1];
    const Entry& b = entries[k];
    return a.y + (squaredDistance - a.xSquared) / (b.xSquared - a.xSquared) * (b.y - a.y);
}

float solveStatsThreshold(const StatsTable& table, float level)
{
    // An unloaded table has no pair of entries to interpolate between.
    checkAssertion(table.count >= 2, "table.count >= 2", __FILE__, __LINE__);
    float low = 0.0f;
    float high = 100.0f;
    // The interval halves from 100 to about 0.098 in ten steps. If no probed distance exceeds the
    // level, high stays at 100.
    while (high - low > 0.1f) {
        const float d = 0.5f * (low + high);
        // Forces are zero or negative, so the sign is flipped to compare with level; the table
        // works in squared distance, hence d * d.
        if (level < -table.value(d * d))
            high = d;
        else
            low = d;
    }
    return high;
}

bool readStatsTable(StatsTable& table, std::FILE* file, VtStr& error)
{
    for (;;) {
        const int c = std::fgetc(file);
        if (c != '#') {
            // The character already belongs to the count, so it goes back for fscanf.
            if (c != EOF)
                std::ungetc(c, file);
            break;
        }
        skipLine(file);
    }

    int count = 0;
    if (std::fscanf(file, "%d", &count) != 1) {
        error = "Failed to read number of stats\n";
        return false;
    }
    if (count < 2) {
        error = "Must be at least two entries in table!\n";
        return false;
    }
    // Entries has one slot more than this limit, so even a full table keeps a zero slot behind it
    // for value().
    if (count > StatsTable::kMaxEntries) {
        error = "Must be at most 50 entries in table!\n";
        return false;
    }

    // Clears entries left from an earlier load, since value() relies on the slot at count being
    // zero. The count errors above return before this and leave the table as it was.
    table = StatsTable();
    table.count = count;
    for (int k = 0; k < count; ++k) {
        float x = 0.0f;
        float y = 0.0f;
        if (std::fscanf(file, "%g %g", &x, &y) != 2) {
            error = "Failed to read stats line.\n";
            return false;
        }
        // Must come before the sign test: a NaN compares false with 0 and would pass it.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            error = VtFileLineMessage(VtFileLine{VtStr(), VtStreamLine(file)},
                                      "Invalid floating point value in stats file!\n");
            return false;
        }
        if (y > 0.0f) {
            VtOSStream text;
            text << "Invalid value (" << y << ") in stats file!\n";
            error = text.str();
            return false;
        }
        StatsTable::Entry& entry = table.entries[k];
        entry.xSquared = x * x;
        entry.y = y;
        if (k >= 1) {
            const StatsTable::Entry& previous = table.entries[k - 1];
            // Strict order keeps the divisor in value() from being zero. The test uses squares, so
            // x = -1 followed by 0.5 is refused (1, then 0.25). The reported k counts from 0, so
            // "entry 1" is the second line.
            if (!(entry.xSquared > previous.xSquared) || !(entry.y < previous.y)) {
                error.format("misordered entry %d!\n", k);
                return false;
            }
        }
    }
    table.buildIndex();
    // fscanf stops before the line end. Left there, it would be the first character the next table
    // sees, the '#' loop would end at once, and reading the count would fail on the comment line.
    skipLine(file);
    return true;
}

bool readStatsFile(const VtStr& path, PredictionStats& stats, VtStr& error)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "Cannot open " + path + "\n";
        return false;
    }
    // Reading stops after the fifth table, so further text in the file is neither parsed nor
    // checked.
    for (StatsTable& table : stats.tables) {
        VtStr tableError;
        if (!readStatsTable(table, file, tableError)) {
            error = "Unable to read " + path + ": " + tableError;
            std::fclose(file);
            return false;
        }
    }
    std::fclose(file);
    return true;
}

void loadPredictionStats(const VtStr& path, PredictionStats& stats, StatsFatalFunction fatal,
                         StatsErrorReporter reporter)
{
    VtStr error;
    // The reporter must not return here: the caller would carry on with partly read tables.
    if (!readStatsFile(path, stats, error))
        reporter(error.c_str(), errno, fatal);
}

void checkAssertion(bool condition, const char* expression, const char* file, int line)
{
    if (condition) return;
    const std::string message = std::string("Assertion failed: ") + expression + "\nfile " + file +
                                "\nline " + std::to_string(line) + "\n";
    VtTerminate(message.c_str());
}
