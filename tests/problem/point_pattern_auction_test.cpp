/*
 * Runs an assignment solver on small tables and checks that the chosen columns and their total are
 * the cheapest, or nearly so. Problems are written as lists of entries per row, turned into padded
 * tables that end each row with column -1, and passed to the solver. Its answer gives a column per
 * row, or -1 for a row left out. Hand-worked cases fix the exact answers, and random ones are
 * compared with an exhaustive search.
 */
#include "problem/point_pattern_auction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// One problem: per row its (column, value) entries in list order.
struct Entry
{
    int column;
    float value;
};
using Rows = std::vector<std::vector<Entry>>;

struct Tables
{
    VtDArray<VtDArray<float>> values;
    VtDArray<VtDArray<int>> columns;
};

// Rows padded to a common width, as a caller that keeps its tables at their largest size.
Tables tablesOf(const Rows& rows, int width)
{
    Tables t;
    t.values.resize(static_cast<int>(rows.size()));
    t.columns.resize(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        // The padding is made to show: column 7 lies outside the problems solved here, and 99
        // would spoil a total if the solver read past the end marker.
        t.values[r].resize(width, 99.0f);
        t.columns[r].resize(width, 7);
        int i = 0;
        for (const Entry& e : rows[r]) {
            t.values[r][i] = e.value;
            t.columns[r][i++] = e.column;
        }
        // The marker needs a slot of its own, so a row may hold at most width - 1 entries.
        t.columns[r][i] = -1;
    }
    return t;
}

// The solver must already have as many rows as the problem, because the assignment is sized from
// it. It starts filled with 5, which is no column of these problems, so a row the solver did not
// write would show.
std::vector<int> solved(AuctionAssignment& solver, const Rows& rows, float& total)
{
    const Tables t = tablesOf(rows, 8);
    VtDArray<int> assignment(solver.rowCount(), 5);
    total = solver.solveAll(assignment, t.values, t.columns);
    return std::vector<int>(assignment.begin(), assignment.end());
}

TEST(AuctionAssignmentTest, SmallProblems)
{
    struct Case
    {
        const char* name;
        int columns;
        Rows rows;
        std::vector<int> assignment;
        float total;
    };
    // Totals are minimised. In the split case, row 0 on column 1 and row 1 on column 0 cost -4 - 3
    // = -7, while the other way round costs -5 - 1 = -6.
    const Case cases[] = {
        {"entries all >= 0 stay unassigned", 3, {{{0, 0.0f}, {1, 2.0f}}}, {-1}, 0.0f},
        {"a row without entries", 2, {{}, {{1, -1.0f}}}, {-1, 1}, -1.0f},
        {"the cheapest entry wins", 3, {{{0, -1.0f}, {2, -3.0f}, {1, -2.0f}}}, {2}, -3.0f},
        {"two rows wanting one column: the cheaper total splits them", 2,
         {{{0, -5.0f}, {1, -4.0f}}, {{0, -3.0f}, {1, -1.0f}}}, {1, 0}, -7.0f},
        {"the column goes to the row that gains more; the other has nothing", 1,
         {{{0, -2.0f}}, {{0, -6.0f}}}, {-1, 0}, -6.0f},
        {"a later row outbids an earlier one", 2,
         {{{0, -3.0f}, {1, -2.9f}}, {{0, -9.0f}}}, {1, 0}, -11.9f},
    };
    for (const Case& c : cases) {
        AuctionAssignment solver(static_cast<int>(c.rows.size()), c.columns);
        float total = 0.0f;
        EXPECT_EQ(solved(solver, c.rows, total), c.assignment) << c.name;
        EXPECT_FLOAT_EQ(total, c.total) << c.name;
    }
    AuctionAssignment none(0, 3);
    // Starting at 1 shows that a problem without rows still sets the total to 0.
    float total = 1.0f;
    EXPECT_TRUE(solved(none, {}, total).empty());
    EXPECT_EQ(total, 0.0f);
}

// Best total by trying every column (or none) for every row.
float bruteForceBest(const Rows& rows, int row, std::vector<bool>& taken)
{
    if (row == static_cast<int>(rows.size())) return 0.0f;
    // Leaving the row out is the first choice tried, so the result is at most 0.
    float best = bruteForceBest(rows, row + 1, taken);
    for (const Entry& e : rows[row]) {
        if (taken[e.column]) continue;
        taken[e.column] = true;
        best = std::min(best, e.value + bruteForceBest(rows, row + 1, taken));
        // The mark is undone after each try, so the caller gets its taken list back unchanged.
        taken[e.column] = false;
    }
    return best;
}

TEST(AuctionAssignmentTest, RandomProblemsComeWithinEpsilonOfTheOptimumOnAReusedSolver)
{
    std::mt19937 random(19);
    std::uniform_real_distribution<float> value(-10.0f, 2.0f);
    // The solver starts larger than any trial and is then resized up and down, so state kept from
    // an earlier trial would disturb a later one.
    AuctionAssignment solver(6, 6);
    for (int trial = 0; trial < 300; ++trial) {
        const int rowCount = 1 + static_cast<int>(random() % 5);
        const int columnCount = 1 + static_cast<int>(random() % 5);
        Rows rows(rowCount);
        // Each column is listed with a chance of about two in three, so rows may be empty.
        for (std::vector<Entry>& row : rows)
            for (int c = 0; c < columnCount; ++c)
                if (random() % 3 != 0) row.push_back({c, value(random)});
        solver.resize(rowCount, columnCount);
        float total = 0.0f;
        const std::vector<int> assignment = solved(solver, rows, total);

        // The answer is checked by itself first: no column is used twice, each chosen column is
        // listed in its row, and the chosen values add up to the reported total.
        float sum = 0.0f;
        std::vector<bool> used(columnCount, false);
        for (int r = 0; r < rowCount; ++r) {
            if (assignment[r] < 0) continue;
            ASSERT_FALSE(used[assignment[r]]) << "trial " << trial;
            used[assignment[r]] = true;
            const auto e = std::find_if(rows[r].begin(), rows[r].end(),
                                        [&](const Entry& x) { return x.column == assignment[r]; });
            ASSERT_NE(e, rows[r].end()) << "trial " << trial;
            sum += e->value;
        }
        EXPECT_FLOAT_EQ(total, sum) << "trial " << trial;
        std::vector<bool> taken(columnCount, false);
        // The total may lie above the optimum by this small margin, as the solver is held to
        // near-optimal answers here.
        EXPECT_LE(total, bruteForceBest(rows, 0, taken) + 0.0101f) << "trial " << trial;
    }
}

TEST(AuctionAssignmentTest, OnlyTheResetColumnsAreInUse)
{
    // A first solve leaves column 0 owned and priced; solving again with one column reset
    // must start that column afresh.
    AuctionAssignment solver(2, 2);
    float total = 0.0f;
    solved(solver, {{{0, -5.0f}, {1, -4.0f}}, {{0, -3.0f}, {1, -1.0f}}}, total);
    const Tables t = tablesOf({{{0, -1.0f}}}, 3);
    // The table now has one row that gains just 1 from column 0, less than the 3 that won it
    // before, so a price left from the first solve could keep the row away.
    solver.resize(1, 2);
    VtDArray<int> assignment(1, 9);
    EXPECT_FLOAT_EQ(solver.solve(assignment, t.values, t.columns, 1), -1.0f);
    EXPECT_EQ(assignment[0], 0);
}

}  // namespace
