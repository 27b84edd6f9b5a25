#include "tracking/sparse_assignment_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A sparse problem as its callers hold it: a dense value matrix and per-row column lists.
struct SparseCase
{
    int columnCount;
    std::vector<std::vector<float>> values;  // rows x columns
    std::vector<std::vector<short>> lists;   // candidate columns per row, without the end mark

    std::vector<float> flat() const
    {
        std::vector<float> out;
        for (const std::vector<float>& row : values) out.insert(out.end(), row.begin(), row.end());
        return out;
    }
};

struct SparseResult
{
    std::vector<int> assignment;
    float total;
};

SparseResult solveSparse(AssignmentSolver& solver, const SparseCase& c, float worst)
{
    std::vector<std::vector<short>> ended = c.lists;
    std::vector<const short*> rows;
    for (std::vector<short>& list : ended) {
        list.push_back(-1);
        rows.push_back(list.data());
    }
    const std::vector<float> values = c.flat();
    SparseResult result{std::vector<int>(c.values.size(), -7), 0.0f};
    result.total = solver.solveSparseAssignment(values.data(), rows.data(), c.columnCount,
                                                static_cast<int>(c.values.size()),
                                                result.assignment.data(), worst);
    return result;
}

SparseResult solveDense(AssignmentSolver& solver, const SparseCase& c, float threshold)
{
    const std::vector<float> values = c.flat();
    SparseResult result{std::vector<int>(c.values.size(), -7), 0.0f};
    result.total = solver.solveDenseAssignment(values.data(), c.columnCount,
                                               static_cast<int>(c.values.size()),
                                               result.assignment.data(), threshold);
    return result;
}

// The smallest total over every valid assignment: each row takes a listed column whose value
// is below limit, or stays unassigned at the cost limit.
float bruteForceTotal(const SparseCase& c, float limit, int row, std::vector<bool>& used)
{
    if (row == static_cast<int>(c.values.size())) return 0.0f;
    float best = limit + bruteForceTotal(c, limit, row + 1, used);
    for (short col : c.lists[row]) {
        if (used[col] || !(c.values[row][col] < limit)) continue;
        used[col] = true;
        best = std::min(best, c.values[row][col] + bruteForceTotal(c, limit, row + 1, used));
        used[col] = false;
    }
    return best;
}

float bruteForceTotal(const SparseCase& c, float limit)
{
    std::vector<bool> used(c.columnCount, false);
    return bruteForceTotal(c, limit, 0, used);
}

void expectValidAssignment(const SparseCase& c, const std::vector<int>& assignment, float limit)
{
    std::vector<int> owners(c.columnCount, -1);
    for (int r = 0; r < static_cast<int>(assignment.size()); ++r) {
        const int col = assignment[r];
        if (col < 0) {
            EXPECT_EQ(col, -1);
            continue;
        }
        ASSERT_LT(col, c.columnCount);
        EXPECT_EQ(owners[col], -1) << "column " << col << " taken twice";
        owners[col] = r;
        bool listed = false;
        for (short l : c.lists[r]) listed = listed || l == col;
        EXPECT_TRUE(listed) << "row " << r << " took unlisted column " << col;
        EXPECT_LT(c.values[r][col], limit);
    }
}

TEST(SparseAssignmentTest, EdgeCases)
{
    struct Case
    {
        const char* name;
        SparseCase problem;
        float worst;
        std::vector<int> assignment;
        float total;
    };
    const std::vector<Case> cases = {
        {"tied rows for one column: the first row takes it",
         {1, {{1.0f}, {1.0f}}, {{0}, {0}}}, 5.0f, {0, -1}, 6.0f},
        {"candidates at or above the worst value stay unassigned",
         {2, {{5.0f, 7.0f}, {4.0f, 5.0f}}, {{0, 1}, {1}}}, 5.0f, {-1, -1}, 10.0f},
        {"an empty list stays unassigned",
         {2, {{1.0f, 1.0f}, {2.0f, 0.5f}}, {{}, {0, 1}}}, 5.0f, {-1, 1}, 5.5f},
        {"the cheaper row wins a shared column",
         {2, {{3.0f, 4.0f}, {1.0f, 9.0f}}, {{0, 1}, {0}}}, 10.0f, {1, 0}, 5.0f},
        {"only listed cells are read",
         {2, {{std::numeric_limits<float>::quiet_NaN(), 2.0f}}, {{1}}}, 10.0f, {1}, 2.0f},
    };
    AssignmentSolver solver;
    for (const Case& c : cases) {
        const SparseResult result = solveSparse(solver, c.problem, c.worst);
        EXPECT_EQ(result.assignment, c.assignment) << c.name;
        EXPECT_FLOAT_EQ(result.total, c.total) << c.name;
    }
}

TEST(SparseAssignmentTest, ThreeRowsTiedOnTwoColumnsEndWithTwoAssigned)
{
    AssignmentSolver solver;
    const SparseCase problem{2, {{1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}}, {{0, 1}, {0, 1}, {0, 1}}};
    const SparseResult result = solveSparse(solver, problem, 3.0f);
    expectValidAssignment(problem, result.assignment, 3.0f);
    int assigned = 0;
    for (int col : result.assignment) assigned += col >= 0;
    EXPECT_EQ(assigned, 2);
    EXPECT_FLOAT_EQ(result.total, 5.0f);
}

TEST(SparseAssignmentTest, NoRowsGiveZero)
{
    AssignmentSolver solver;
    EXPECT_EQ(solver.solveSparseAssignment(nullptr, nullptr, 4, 0, nullptr, 1.0f), 0.0f);
    EXPECT_EQ(solver.solveDenseAssignment(nullptr, 4, 0, nullptr, 1.0f), 0.0f);
}

// A random problem of up to 6 x 6; with ties the values are small whole numbers, so that
// the auction stalls and the augmenting path has to settle rows. Sparse problems list about
// two columns in three per row, in shuffled order; dense ones list all.
SparseCase randomProblem(std::mt19937& random, bool ties, bool sparse)
{
    const int rows = 1 + static_cast<int>(random() % 6);
    const int columns = 1 + static_cast<int>(random() % 6);
    SparseCase problem{columns, {}, {}};
    for (int r = 0; r < rows; ++r) {
        std::vector<float> row(columns);
        std::vector<short> list;
        for (int c = 0; c < columns; ++c) {
            row[c] = ties ? static_cast<float>(random() % 4)
                          : std::uniform_real_distribution<float>(0.0f, 6.0f)(random);
            if (!sparse || random() % 3 != 0) list.push_back(static_cast<short>(c));
        }
        if (sparse) std::shuffle(list.begin(), list.end(), random);
        problem.values.push_back(row);
        problem.lists.push_back(list);
    }
    return problem;
}

// Random problems with and without ties: the total is always the optimum, up to the integer
// step of 1 / (200 N) of a value unit per row (the benefit rounding, or the dense core's bid
// increment).
TEST(AssignmentOptimumTest, BothFormsFindTheOptimumOfRandomProblems)
{
    std::mt19937 random(11);
    AssignmentSolver solver;
    const float limit = 3.5f;
    for (bool sparse : {true, false}) {
        for (int trial = 0; trial < 3000; ++trial) {
            const SparseCase problem = randomProblem(random, trial % 2 == 0, sparse);
            const SparseResult result =
                sparse ? solveSparse(solver, problem, limit) : solveDense(solver, problem, limit);
            expectValidAssignment(problem, result.assignment, limit);
            const float rows = static_cast<float>(problem.values.size());
            EXPECT_NEAR(result.total, bruteForceTotal(problem, limit),
                        rows / (100.0f * problem.columnCount))
                << (sparse ? "sparse" : "dense") << " trial " << trial;
            if (HasFailure()) return;
        }
    }
}

// The form with the values beside the row lists, and the one with the lists and values
// packed in one area (also without its total), give the dense form's assignment and total
// bit for bit, on random problems with and without ties and with values that clamp the
// benefits (-1e30, NaN); the packed form's values beside the end marks are never read as
// values. So does the core on benefits the caller made with the solver's scale.
TEST(SparseAssignmentTest, ValuesBesideTheListsGiveTheDenseValuesResultBitForBit)
{
    std::mt19937 random(23);
    AssignmentSolver solver;
    const float limit = 3.5f;
    for (int trial = 0; trial < 2000; ++trial) {
        SparseCase problem = randomProblem(random, trial % 2 == 0, true);
        if (trial % 7 == 3 && !problem.lists[0].empty()) {
            problem.values[0][problem.lists[0][0]] = trial % 2 == 0 ? -1e30f : NAN;
        }
        std::vector<std::vector<short>> ended = problem.lists;
        std::vector<std::vector<float>> besides(ended.size());
        std::vector<const short*> rows;
        std::vector<const float*> rowValues;
        std::vector<short> packed;
        std::vector<float> packedValues;
        for (std::size_t r = 0; r < ended.size(); ++r) {
            for (short c : ended[r]) besides[r].push_back(problem.values[r][c]);
            ended[r].push_back(-1);
            rows.push_back(ended[r].data());
            rowValues.push_back(besides[r].data());
            packed.insert(packed.end(), ended[r].begin(), ended[r].end());
            packedValues.insert(packedValues.end(), besides[r].begin(), besides[r].end());
            packedValues.push_back(1e30f);  // beside the end mark
        }
        std::vector<const short*> packedRows;
        std::vector<const float*> packedRowValues;
        for (std::size_t r = 0, at = 0; r < ended.size(); at += ended[r].size(), ++r) {
            packedRows.push_back(packed.data() + at);
            packedRowValues.push_back(packedValues.data() + at);
        }
        const SparseResult dense = solveSparse(solver, problem, limit);
        const int R = static_cast<int>(problem.values.size());
        std::vector<int> assignment(R, -7);
        const float total = solver.solveSparseAssignmentByRows(
            rows.data(), rowValues.data(), problem.columnCount, R, assignment.data(), limit);
        ASSERT_EQ(assignment, dense.assignment) << "trial " << trial;
        ASSERT_EQ(std::memcmp(&total, &dense.total, sizeof total), 0) << "trial " << trial;
        std::vector<int> packedAssignment(R, -7);
        const float packedTotal = solver.solvePackedSparseAssignment(
            packed.data(), packedValues.data(), static_cast<int>(packed.size()),
            packedRows.data(), packedRowValues.data(), problem.columnCount, R,
            packedAssignment.data(), limit);
        ASSERT_EQ(packedAssignment, dense.assignment) << "trial " << trial;
        ASSERT_EQ(std::memcmp(&packedTotal, &dense.total, sizeof total), 0) << "trial " << trial;
        std::vector<int> assignedOnly(R, -7);
        solver.assignPackedSparse(packed.data(), packedValues.data(),
                                  static_cast<int>(packed.size()), packedRows.data(),
                                  problem.columnCount, R, assignedOnly.data(), limit);
        ASSERT_EQ(assignedOnly, dense.assignment) << "trial " << trial;
        // The benefits made by the caller, row by row, with the solver's scale.
        std::vector<std::vector<int>> benefits(ended.size());
        std::vector<const int*> rowBenefits;
        const float scale = solver.benefitScale(problem.columnCount);
        for (std::size_t r = 0; r < ended.size(); ++r) {
            for (float v : besides[r])
                benefits[r].push_back(AssignmentSolver::sparseBenefit(v, limit, scale));
            benefits[r].push_back(0);
            rowBenefits.push_back(benefits[r].data());
        }
        std::vector<int> fromBenefits(R, -7);
        solver.assignSparseBenefits(rows.data(), rowBenefits.data(), problem.columnCount, R,
                                    fromBenefits.data());
        ASSERT_EQ(fromBenefits, dense.assignment) << "trial " << trial;
    }
}

// The per-row form's benefit area grows while it reads the lists, the rows written so far
// moving with it: one solver on problems of growing size (the area grows part way through each)
// gives the packed form's assignment and total bit for bit; that form sizes its area at once.
TEST(SparseAssignmentTest, TheBenefitAreaGrowsPartWayThroughAProblem)
{
    std::mt19937 random(59);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    AssignmentSolver grown;
    const float limit = 3.5f;
    for (const int size : {3, 60, 400, 1700}) {
        std::vector<short> packed;
        std::vector<float> packedValues;
        std::vector<std::size_t> starts;
        for (int r = 0; r < size; ++r) {
            starts.push_back(packed.size());
            const int length = static_cast<int>(random() % 13);
            const int start = static_cast<int>(random() % size);
            for (int k = 0; k < length && k < size; ++k) {
                packed.push_back(static_cast<short>((start + k) % size));
                packedValues.push_back(value(random));
            }
            packed.push_back(-1);
            packedValues.push_back(0.0f);
        }
        std::vector<const short*> rows;
        std::vector<const float*> rowValues;
        for (const std::size_t at : starts) {
            rows.push_back(packed.data() + at);
            rowValues.push_back(packedValues.data() + at);
        }
        std::vector<int> assignment(size, -7);
        const float total = grown.solveSparseAssignmentByRows(
            rows.data(), rowValues.data(), size, size, assignment.data(), limit);
        AssignmentSolver fresh;
        std::vector<int> packedAssignment(size, -7);
        const float packedTotal = fresh.solvePackedSparseAssignment(
            packed.data(), packedValues.data(), static_cast<int>(packed.size()), rows.data(),
            rowValues.data(), size, size, packedAssignment.data(), limit);
        ASSERT_EQ(assignment, packedAssignment) << size << " rows";
        ASSERT_EQ(std::memcmp(&total, &packedTotal, sizeof total), 0) << size << " rows";
    }
}

// The dense form built from listed columns (every cell below the threshold listed, with some
// cells above it too, ascending) gives the full dense form's assignment and total bit for
// bit, on random problems with and without ties, small and up to 40 x 40; the cells not
// listed hold NaN for the listed form, so reading one would show.
TEST(DenseAssignmentTest, ListedColumnsGiveTheFullMatrixResultBitForBit)
{
    std::mt19937 random(29);
    AssignmentSolver solver;
    const float limit = 3.5f;
    for (int trial = 0; trial < 3000; ++trial) {
        const bool ties = trial % 2 == 0;
        SparseCase problem = randomProblem(random, ties, false);
        if (trial % 10 == 0) {
            // Square and larger: several rounds of bids and many equal costs.
            const int n = 10 + static_cast<int>(random() % 31);
            problem = SparseCase{n, {}, {}};
            for (int r = 0; r < n; ++r) {
                std::vector<float> row(n);
                for (float& v : row)
                    v = ties ? static_cast<float>(random() % 5)
                             : std::uniform_real_distribution<float>(0.0f, 8.0f)(random);
                problem.values.push_back(row);
            }
        }
        const int rows = static_cast<int>(problem.values.size());
        const int n = problem.columnCount;
        const int stride = n + 2;
        std::vector<int> columns(static_cast<std::size_t>(rows) * stride), counts(rows, 0);
        std::vector<float> listedValues = problem.flat();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < n; ++c) {
                float& v = listedValues[static_cast<std::size_t>(r) * n + c];
                if (v < limit || random() % 4 == 0) columns[r * stride + counts[r]++] = c;
                else v = std::numeric_limits<float>::quiet_NaN();
            }
        }
        const SparseResult dense = solveDense(solver, problem, limit);
        std::vector<int> assignment(rows, -7);
        const AssignmentSolver::ListedColumns listed{columns.data(), counts.data(), stride};
        const float total = solver.solveListedAssignment(listedValues.data(), n, rows, listed,
                                                         assignment.data(), limit);
        ASSERT_EQ(assignment, dense.assignment) << "trial " << trial;
        ASSERT_EQ(std::memcmp(&total, &dense.total, sizeof total), 0) << "trial " << trial;
    }
}

TEST(DenseAssignmentTest, EdgeCases)
{
    struct Case
    {
        const char* name;
        SparseCase problem;
        float threshold;
        std::vector<int> assignment;
        float total;
    };
    // With one column a unit is 1/200: 0.995 below 1.0 is a cost of -1 unit, 0.99 of -2.
    const std::vector<Case> cases = {
        {"a threshold below every value assigns nothing",
         {2, {{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}}, {}}, 0.5f, {-1, -1, -1}, 1.5f},
        {"a best value of exactly -1 unit stays unassigned",
         {1, {{0.995f}}, {}}, 1.0f, {-1}, 1.0f},
        {"a best value of -2 units is taken",
         {1, {{0.99f}}, {}}, 1.0f, {0}, 0.99f},
        {"tied rows for one column: the first row takes it",
         {1, {{1.0f}, {1.0f}}, {}}, 5.0f, {0, -1}, 6.0f},
        {"the pair with the smaller total wins",
         {2, {{1.0f, 2.0f}, {1.5f, 9.0f}}, {}}, 5.0f, {1, 0}, 3.5f},
    };
    AssignmentSolver solver;
    for (const Case& c : cases) {
        const SparseResult result = solveDense(solver, c.problem, c.threshold);
        EXPECT_EQ(result.assignment, c.assignment) << c.name;
        EXPECT_FLOAT_EQ(result.total, c.total) << c.name;
    }
}

// With a tiny accuracy the benefits exceed the int range before clamping; the solve must
// still end with a valid assignment (run under -fsanitize=undefined to see no overflow).
TEST(SparseAssignmentTest, ATinyAccuracyClampsTheBenefits)
{
    AssignmentSolver solver;
    ASSERT_TRUE(solver.setAccuracy(1e-7f));
    std::mt19937 random(3);
    const int rows = 40;
    const int columns = 1700;
    SparseCase problem{columns, {}, {}};
    for (int r = 0; r < rows; ++r) {
        std::vector<float> row(columns, 0.0f);
        std::vector<short> list;
        for (int k = 0; k < 8; ++k) {
            const short c = static_cast<short>(random() % 60);
            if (std::find(list.begin(), list.end(), c) != list.end()) continue;
            row[c] = std::uniform_real_distribution<float>(-1e6f, 40.0f)(random);
            list.push_back(c);
        }
        problem.values.push_back(row);
        problem.lists.push_back(list);
    }
    const SparseResult result = solveSparse(solver, problem, 40.0f);
    expectValidAssignment(problem, result.assignment, 40.0f);
    EXPECT_TRUE(std::isfinite(result.total));

    SparseCase dense{3, {{-1e30f, 0.0f, 1.0f}, {-1e30f, -1e30f, 0.0f}}, {}};
    const SparseResult denseResult = solveDense(solver, dense, 1e30f);
    expectValidAssignment({3, dense.values, {{0, 1, 2}, {0, 1, 2}}}, denseResult.assignment,
                          1e30f);
}

TEST(AssignmentAccuracyTest, RefusesValuesThatAreNotFiniteAndAboveZero)
{
    AssignmentSolver solver;
    ASSERT_TRUE(solver.setAccuracy(0.5f));
    for (float bad : {0.0f, -0.01f, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(solver.setAccuracy(bad)) << bad;
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("Invalid assignment accuracy"), std::string::npos) << message;
        EXPECT_EQ(solver.accuracy(), 0.5f) << "the old value is kept";
    }
}

TEST(AssignmentAccuracyTest, TheProcessWideAccuracyScalesTheFreeFunctions)
{
    // One column: the benefit step is accuracy / 2 of a value unit. With accuracy 1 the
    // values 1.3 and 1.2 below the worst value 2 both truncate to 1 step, a tie that the
    // first row wins; with the default the cheaper second row wins.
    const float values[2] = {1.3f, 1.2f};
    const short list[2] = {0, -1};
    const short* rows[2] = {list, list};
    int assignment[2];
    AssignmentSolver stageSolver(assignmentAccuracy());  // as a stage takes it at its start
    ASSERT_TRUE(setAssignmentAccuracy(1.0f));
    EXPECT_EQ(assignmentAccuracy(), 1.0f);
    solveSparseAssignment(values, rows, 1, 2, assignment, 2.0f);
    EXPECT_EQ(assignment[0], 0);
    EXPECT_EQ(assignment[1], -1);
    // A solver already handed its accuracy keeps it.
    stageSolver.solveSparseAssignment(values, rows, 1, 2, assignment, 2.0f);
    EXPECT_EQ(assignment[0], -1);
    EXPECT_EQ(assignment[1], 0);
    ASSERT_TRUE(setAssignmentAccuracy(0.01f));
    solveSparseAssignment(values, rows, 1, 2, assignment, 2.0f);
    EXPECT_EQ(assignment[0], -1);
    EXPECT_EQ(assignment[1], 0);
}

// The auction written plainly: every bid walks its row's list once with branches, the path
// search looks up the owner's column in its list, and the solver's core must give its
// assignment row for row (tie choices included).
std::vector<int> referenceAuction(const std::vector<std::vector<short>>& lists,
                                  const std::vector<std::vector<int>>& benefits, int columns)
{
    const int rows = static_cast<int>(lists.size());
    std::vector<int> assignment(rows, -1);
    std::vector<long long> price(columns, 0);
    std::vector<int> owner(columns, -1);
    std::vector<bool> settled(rows, false);
    auto surplus = [&](int r, std::size_t k) { return benefits[r][k] - price[lists[r][k]]; };
    auto augment = [&](int row) {
        if (lists[row].empty()) return;
        std::vector<long long> distance(columns, 0);
        std::vector<int> predecessor(columns, -1);
        std::vector<bool> listed(columns, false), scanned(columns, false);
        std::vector<int> scan;
        long long d = 0;
        for (std::size_t k = 0; k < lists[row].size(); ++k) d = std::max(d, surplus(row, k));
        for (std::size_t k = 0; k < lists[row].size(); ++k) {
            const int c = lists[row][k];
            if (surplus(row, k) <= 0 || listed[c]) continue;
            listed[c] = true;
            distance[c] = d - surplus(row, k);
            predecessor[c] = row;
            scan.push_back(c);
        }
        long long bestEnd = d;
        int bestEndRow = row;
        int freeColumn = -1;
        for (;;) {
            int next = -1;
            for (int c : scan) {
                if (!scanned[c] && distance[c] < bestEnd &&
                    (next < 0 || distance[c] < distance[next]))
                    next = c;
            }
            if (next < 0) break;
            const int o = owner[next];
            if (o < 0) {
                freeColumn = next;
                break;
            }
            scanned[next] = true;
            long long w = 0;
            for (std::size_t k = 0; k < lists[o].size(); ++k)
                if (lists[o][k] == next) w = surplus(o, k);
            for (std::size_t k = 0; k < lists[o].size(); ++k) {
                const int t = lists[o][k];
                if (scanned[t]) continue;
                const long long candidate = distance[next] + w - surplus(o, k);
                if (listed[t] ? candidate < distance[t] : candidate < d) {
                    if (!listed[t]) scan.push_back(t);
                    listed[t] = true;
                    distance[t] = candidate;
                    predecessor[t] = o;
                }
            }
            if (distance[next] + w < bestEnd) {
                bestEnd = distance[next] + w;
                bestEndRow = o;
            }
        }
        auto pass = [&](int column) {
            for (;;) {
                const int r = predecessor[column];
                const int previous = assignment[r];
                assignment[r] = column;
                owner[column] = r;
                if (r == row) return;
                column = previous;
            }
        };
        long long h = bestEnd;
        if (freeColumn >= 0) {
            h = distance[freeColumn];
            pass(freeColumn);
        } else if (bestEndRow != row) {
            const int column = assignment[bestEndRow];
            assignment[bestEndRow] = -1;
            pass(column);
        }
        for (int c : scan)
            if (scanned[c]) price[c] += h - distance[c];
    };
    for (;;) {
        bool conflict = false, priceRose = false;
        for (int r = 0; r < rows; ++r) {
            if (settled[r]) continue;
            long long best = 0, second = 0;
            int bestColumn = -1;
            for (std::size_t k = 0; k < lists[r].size(); ++k) {
                const int c = lists[r][k];
                const long long s = surplus(r, k);
                if (s > best) {
                    second = best;
                    best = s;
                    bestColumn = c;
                } else if (s == best && bestColumn >= 0 && owner[bestColumn] >= 0 && owner[c] < 0) {
                    bestColumn = c;
                    second = best;
                } else if (s >= second) {
                    second = s;
                }
            }
            if (bestColumn < 0) {
                settled[r] = true;
                continue;
            }
            const int o = owner[bestColumn];
            if (o >= 0) {
                conflict = true;
                if (best == second) continue;
                assignment[o] = -1;
                settled[o] = false;
                // An unsettled row before r waits for the next pass, as in the core.
            }
            assignment[r] = bestColumn;
            owner[bestColumn] = r;
            settled[r] = true;
            if (best > second) {
                price[bestColumn] += best - second;
                priceRose = true;
            }
        }
        if (!conflict) return assignment;
        if (priceRose) continue;
        int stalled = 0;
        while (settled[stalled]) ++stalled;
        augment(stalled);
        settled[stalled] = true;
    }
}

// Random problems of up to 300 rows and columns, lists of up to 12 shuffled columns, with
// benefits from a few small whole numbers (the bidding stalls on ties and paths settle rows)
// or spread wide, some at or below 0: the core gives the plain auction's assignment, and
// rowSlots() names each assigned column's place in its row's list. So does the form with the
// lists and benefits in two areas, found by their offsets; the rows lie there last first, so
// that an offset is not the row's place in a row order.
TEST(SparseAssignmentTest, TheCoreGivesThePlainAuctionsAssignment)
{
    std::mt19937 random(41);
    SparseAssignmentSolver core(300, 300);
    for (int trial = 0; trial < 600; ++trial) {
        const int rows = 1 + static_cast<int>(random() % 300);
        const int columns = 1 + static_cast<int>(random() % 300);
        const bool ties = trial % 3 != 0;
        std::vector<std::vector<short>> lists(rows);
        std::vector<std::vector<int>> benefits(rows);
        std::vector<short> all(columns);
        for (int c = 0; c < columns; ++c) all[c] = static_cast<short>(c);
        for (int r = 0; r < rows; ++r) {
            // Neighbouring rows share a band of columns, so that they compete.
            const int length = std::min<int>(columns, static_cast<int>(random() % 13));
            const int start = static_cast<int>(random() % columns);
            for (int k = 0; k < length; ++k) {
                const short c = static_cast<short>((start + k * (1 + trial % 2)) % columns);
                if (std::find(lists[r].begin(), lists[r].end(), c) != lists[r].end()) continue;
                lists[r].push_back(c);
                benefits[r].push_back(ties ? static_cast<int>(random() % 4) * 1000 - 500
                                           : static_cast<int>(random() % 2000000) - 100000);
            }
            std::shuffle(lists[r].begin(), lists[r].end(), random);
        }
        std::vector<std::vector<short>> ended = lists;
        std::vector<std::vector<int>> endedBenefits = benefits;
        std::vector<const short*> rowLists;
        std::vector<const int*> rowBenefits;
        for (int r = 0; r < rows; ++r) {
            ended[r].push_back(-1);
            endedBenefits[r].push_back(0);
            rowLists.push_back(ended[r].data());
            rowBenefits.push_back(endedBenefits[r].data());
        }
        core.solve({rowLists.data(), rowBenefits.data(), columns, rows});
        const std::vector<int> expected = referenceAuction(lists, benefits, columns);
        const std::vector<int> solved(core.rowAssignment(), core.rowAssignment() + rows);
        ASSERT_EQ(solved, expected) << "trial " << trial;
        for (int r = 0; r < rows; ++r) {
            if (solved[r] < 0) continue;
            ASSERT_EQ(lists[r][core.rowSlots()[r]], solved[r]) << "trial " << trial;
        }
        std::vector<short> listArea;
        std::vector<int> benefitArea;
        std::vector<std::size_t> offsets(rows);
        for (int r = rows - 1; r >= 0; --r) {
            offsets[r] = listArea.size();
            listArea.insert(listArea.end(), ended[r].begin(), ended[r].end());
            benefitArea.insert(benefitArea.end(), endedBenefits[r].begin(),
                               endedBenefits[r].end());
        }
        std::vector<const short*> areaLists;
        for (int r = 0; r < rows; ++r) areaLists.push_back(listArea.data() + offsets[r]);
        core.solve({areaLists.data(), nullptr, columns, rows, listArea.data(), benefitArea.data()});
        ASSERT_EQ(std::vector<int>(core.rowAssignment(), core.rowAssignment() + rows), expected)
            << "trial " << trial;
        for (int r = 0; r < rows; ++r) {
            if (expected[r] < 0) continue;
            ASSERT_EQ(lists[r][core.rowSlots()[r]], expected[r]) << "trial " << trial;
        }
    }
}

// The packed form makes its benefits eight entries at a time where the processor runs 256-bit
// lanes, else four at a time, the rest one by one: areas of every length mod eight, with
// values that clamp the benefits or are not numbers in every lane of a block, give the form
// with per-row values' assignment and total bit for bit at either width.
TEST(SparseAssignmentTest, PackedBenefitsClampLikeTheRowByRowForm)
{
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -1e30f,
                              1e30f,
                              -3.0e7f,
                              3.4999f,
                              -0.0f};
    std::mt19937 random(43);
    AssignmentSolver solver;
    ASSERT_TRUE(solver.setAccuracy(0.01f));
    const float worst = 3.5f;
    for (int trial = 0; trial < 400; ++trial) {
        const int rows = 1 + static_cast<int>(random() % 40);
        const int columns = 1 + static_cast<int>(random() % 40);
        std::vector<short> packed;
        std::vector<float> packedValues;
        std::vector<std::size_t> starts;
        for (int r = 0; r < rows; ++r) {
            starts.push_back(packed.size());
            const int length = std::min<int>(columns, static_cast<int>(random() % 9));
            const int start = static_cast<int>(random() % columns);
            for (int k = 0; k < length; ++k) {
                packed.push_back(static_cast<short>((start + k) % columns));
                std::uniform_real_distribution<float> ordinary(-2.0f, 6.0f);
                packedValues.push_back(random() % 4 == 0
                                           ? specials[random() % std::size(specials)]
                                           : ordinary(random));
            }
            packed.push_back(-1);
            packedValues.push_back(specials[random() % std::size(specials)]);  // never a value
        }
        std::vector<const short*> rowLists;
        std::vector<const float*> rowValues;
        for (std::size_t start : starts) {
            rowLists.push_back(packed.data() + start);
            rowValues.push_back(packedValues.data() + start);
        }
        std::vector<int> byRows(rows, -7);
        const float rowsTotal = solver.solveSparseAssignmentByRows(
            rowLists.data(), rowValues.data(), columns, rows, byRows.data(), worst);
        for (bool eight : {true, false}) {
            solver.setEightLaneBenefits(eight);
            std::vector<int> byArea(rows, -7), assigned(rows, -7);
            const float areaTotal = solver.solvePackedSparseAssignment(
                packed.data(), packedValues.data(), static_cast<int>(packed.size()),
                rowLists.data(), rowValues.data(), columns, rows, byArea.data(), worst);
            solver.assignPackedSparse(packed.data(), packedValues.data(),
                                      static_cast<int>(packed.size()), rowLists.data(), columns,
                                      rows, assigned.data(), worst);
            ASSERT_EQ(byArea, byRows) << "trial " << trial << " eight " << eight;
            ASSERT_EQ(assigned, byRows) << "trial " << trial << " eight " << eight;
            ASSERT_EQ(std::memcmp(&areaTotal, &rowsTotal, sizeof areaTotal), 0)
                << "trial " << trial << " eight " << eight;
        }
    }
}

TEST(SparseAssignmentTest, DiagnosticsListTheCellsAndTheResult)
{
    AssignmentSolver solver;
    solver.setDiagnostics(true);
    const SparseCase problem{2, {{1.0f, 2.0f}}, {{1}}};
    testing::internal::CaptureStderr();
    solveSparse(solver, problem, 3.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "worstval: 3\n  row=0, col=1, value=2\nassignments:\n  0: 1\ncost: 2\n");
}

}  // namespace

TEST(AssignmentSolverDeathTest, ProblemsPastTheCapacityAreAFailedCheck)
{
    const int tooMany = AssignmentSolver::kCapacity + 1;
    const std::string failure =
        "sparse_assignment_solver\\.cpp:[0-9]+: check failed: rowCount <= kCapacity && "
        "columnCount <= kCapacity";
    AssignmentSolver solver;
    std::vector<int> assignment(tooMany, -1);
    std::vector<const short*> rowLists(tooMany, nullptr);
    EXPECT_DEATH(solver.solveSparseAssignment(nullptr, rowLists.data(), 1, tooMany,
                                              assignment.data(), 1.0f),
                 failure);
    EXPECT_DEATH(solver.solveDenseAssignment(nullptr, tooMany, 1, assignment.data(), 1.0f),
                 failure);
}
