/*
 * Matches rows to columns by repeated bidding, so that the sum of the chosen negative values comes
 * out close to the smallest possible. The constructor or resize sizes the tables, then solve or
 * solveAll checks the arguments and hands over to run, which does the bidding. Column owners and
 * prices, and the finished marks and held values of the rows, stay in the object between solves;
 * run resets the entries in use before the first bid.
 */
#include "problem/point_pattern_auction.h"

#include "toolkit/check.h"

#include <algorithm>

namespace {

// Grows a table to at least n elements, each new one fill; never shrinks.
template <typename T>
void growTo(VtArray<T>& table, int n, T fill)
{
    if (table.count() < n) table.resize(n, fill);
}

}  // namespace

AuctionAssignment::AuctionAssignment(int rows, int columns) : rows(0), columns(0)
{
    resize(rows, columns);
}

void AuctionAssignment::resize(int rowCount, int columnCount)
{
    MOKAR_CHECK(rowCount >= 0 && columnCount >= 0);
    rows = rowCount;
    columns = columnCount;
    growTo(owner, columns, -1);
    growTo(price, columns, 0.0f);
    growTo(done, rows, 0);
    growTo(value, rows, 0.0f);
}

float AuctionAssignment::solve(VtDArray<int>& assignment, const VtDArray<VtDArray<float>>& values,
                               const VtDArray<VtDArray<int>>& columnLists, int resetColumns)
{
    MOKAR_CHECK(assignment.count() >= rows);
    MOKAR_CHECK(values.count() >= rows && columnLists.count() >= rows);
    // The column numbers inside the lists are not checked here. Each must lie below resetColumns,
    // since a later column keeps its owner and price from an earlier solve.
    MOKAR_CHECK(resetColumns >= 0 && resetColumns <= columns);
    return run(assignment, values, columnLists, resetColumns);
}

float AuctionAssignment::solveAll(VtDArray<int>& assignment,
                                  const VtDArray<VtDArray<float>>& values,
                                  const VtDArray<VtDArray<int>>& columnLists)
{
    return solve(assignment, values, columnLists, columns);
}

// Rows bid in index order for their cheapest entry (price plus value); a bid raises the
// column's price by the bidder's margin over its second choice plus epsilon, and an outbid
// row bids again in a later sweep. A row whose best price-adjusted entry is not below 0 (its
// reservation) stays without one.
float AuctionAssignment::run(VtDArray<int>& assignment, const VtDArray<VtDArray<float>>& values,
                             const VtDArray<VtDArray<int>>& columnLists, int resetColumns)
{
    // Each bid raises a price by at least this step, so tied rows cannot outbid each other without
    // end. Rows finish within one step of their best choice, which keeps the total within about
    // rows * epsilon = 0.01 of the minimum.
    const float epsilon = static_cast<float>(0.01 / static_cast<double>(rows));
    for (int r = 0; r < rows; ++r) {
        assignment[r] = -1;
        value[r] = 0.0f;
        done[r] = 0;
    }
    for (int c = 0; c < resetColumns; ++c) {
        owner[c] = -1;
        price[c] = 0.0f;
    }
    if (rows == 0) return 0.0f;

    int pending = rows;
    while (pending > 0) {
        for (int r = 0; r < rows; ++r) {
            if (done[r]) continue;
            const float* rowValues = values[r].data();
            const int* rowColumns = columnLists[r].data();
            float best = 0.0f;
            float second = 0.0f;
            int bestEntry = -1;
            for (int i = 0; rowColumns != nullptr && rowColumns[i] != -1; ++i) {
                const float t = price[rowColumns[i]] + rowValues[i];
                if (t < best) {
                    second = best;
                    best = t;
                    bestEntry = i;
                } else {
                    second = std::min(second, t);
                }
            }
            if (bestEntry < 0) {
                assignment[r] = -1;
                value[r] = 0.0f;
            } else {
                const int c = rowColumns[bestEntry];
                const int q = owner[c];
                // An owned column is contested only for a gain of at least epsilon. With less to
                // gain the row stays without a column; its assignment is already -1 here.
                if (q < 0 || best <= -epsilon) {
                    if (q >= 0) {
                        assignment[q] = -1;
                        value[q] = 0.0f;
                        if (done[q]) {
                            done[q] = 0;
                            ++pending;
                        }
                    }
                    assignment[r] = c;
                    owner[c] = r;
                    value[r] = rowValues[bestEntry];
                    // With two rows epsilon is 0.005. Row 0 with entries -5 and -3 at price 0
                    // raises its column by -3 + 5 + 0.005 = 2.005. Row 1, with only -4 there, sees
                    // -1.995, takes over and lifts the price to 4.005; row 0 then settles for -3.
                    const float raise = second - best + epsilon;
                    price[c] = q < 0 ? raise : price[c] + raise;
                }
            }
            done[r] = 1;
            --pending;
        }
    }

    float total = 0.0f;
    for (int r = 0; r < rows; ++r) total += value[r];
    return total;
}
