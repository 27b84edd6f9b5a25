#pragma once

#include "toolkit/array.h"

#include <cstdint>

#include <emmintrin.h>

// The assignment of identification: every row (a glob of one camera, or a marker to be
// relabelled) takes at most one column (a marker), every column at most one row, and a row
// may stay unassigned. Values are turned into integer benefits, a row only takes a column
// that beats leaving it unassigned, and the optimum is found by auction rounds with column
// prices. Frame-path code solves on an AssignmentSolver that its stage object owns; the
// free functions build one per call with the process-wide accuracy (they allocate, so they
// serve one-off callers and tests).

// Sets the process-wide assignment accuracy (default 0.01) that scales the sparse benefits.
// A value that is not finite and above 0 is refused with a line on the standard error
// stream; the old value is kept and false returned. It is a start-up setting: the run reads
// it once, when it builds its stages, and hands it to their solvers.
bool setAssignmentAccuracy(float accuracy);
// The process-wide assignment accuracy.
float assignmentAccuracy();

// Sparse form. values is a dense R x N matrix with row stride N of which only the cells
// named in the row lists are read; rowLists[r] lists row r's candidate columns (0-based),
// ended by a negative id. A row only takes a column whose value is below worstValue. Writes
// every row's column or -1 to assignment (R entries) and returns the sum of the assigned
// values plus worstValue per unassigned row (0 with no rows). R and N at most 1700.
float solveSparseAssignment(const float* values, const short* const* rowLists, int columnCount,
                            int rowCount, int* assignment, float worstValue);

// Dense form. Row r's candidates are the columns whose value is strictly below threshold.
// Writes every row's column or -1 to assignment and returns the sum of the assigned values
// plus threshold per unassigned row; with no rows nothing is written and the result is 0.
// R and N at most 1700.
float solveDenseAssignment(const float* values, int columnCount, int rowCount, int* assignment,
                           float threshold);

// One sparse problem: per row its candidate columns (ended by a negative id; a column appears
// at most once in a row's list) and, parallel to them, the integer benefits. Without
// rowBenefits the lists lie in one area from listArea and the benefits in another at the same
// offsets: row r's are benefitArea + (rowLists[r] - listArea), so no pointer per row is made.
struct SparseAssignmentProblem
{
    const short* const* rowLists;
    const int* const* rowBenefits;
    int columnCount;
    int rowCount;
    const short* listArea = nullptr;
    const int* benefitArea = nullptr;

    const int* benefitsOf(int r) const
    {
        return rowBenefits != nullptr ? rowBenefits[r] : benefitArea + (rowLists[r] - listArea);
    }
};

// The sparse core: an auction with zero bid slack that, when it stalls on ties, settles a
// row by a shortest augmenting path. All members are sized by the constructor; solving
// allocates nothing.
class SparseAssignmentSolver
{
public:
    SparseAssignmentSolver(int rowCapacity, int columnCapacity);

    // Solves the problem (rows and columns within the capacity); rowAssignment() holds the
    // result until the next solve.
    void solve(const SparseAssignmentProblem& problem);

    // Every row's column, or -1.
    const int* rowAssignment() const { return m_rowAssignment.data(); }
    // Where each assigned row's column lies in its list (rowLists[r][rowSlots()[r]] is
    // rowAssignment()[r]); undefined for an unassigned row.
    const int* rowSlots() const { return m_rowSlot.data(); }
    int rowCapacity() const { return m_rowAssignment.count(); }
    int columnCapacity() const { return m_columnPrice.count(); }

    // --- Steps ---

    // Settles the unassigned row by the shortest augmenting path on reduced distances:
    // it takes a column (others passing one step along the path) or a row is left
    // unassigned; the prices of the scanned columns rise.
    void augmentRow(const SparseAssignmentProblem& problem, int row);

private:
    // What a pass of bids saw: a bid on an owned column, a price that rose.
    struct PassOutcome
    {
        bool conflict = false;
        bool priceRose = false;
    };
    void bid(const SparseAssignmentProblem& problem, int row, PassOutcome& outcome);
    std::int64_t surplus(const SparseAssignmentProblem& problem, int row, int k) const;
    void passAlongPath(int column, int startRow);
    void setSettled(int row, bool settled);
    // The first unsettled row at or after from, or -1.
    int nextUnsettledRow(int from, int rowCount) const;

    // Prices and path lengths are 64-bit so that no sum of benefits can overflow.
    VtDArray<int> m_rowAssignment;
    VtDArray<std::int64_t> m_columnPrice;
    VtDArray<int> m_columnOwner;
    // Per assigned row the place of its column in its list, so that neither the path search
    // nor the total need to look for it.
    VtDArray<int> m_rowSlot;
    VtDArray<std::int64_t> m_distance;
    VtDArray<int> m_predecessorRow;
    VtDArray<int> m_predecessorSlot;  // the column's place in its predecessor row's list
    VtDArray<int> m_scanList;
    VtDArray<bool> m_listed;
    VtDArray<bool> m_scanned;
    // One bit per row, set while the row is unsettled, so that a pass finds the rows it
    // visits without stepping over the settled ones.
    VtDArray<std::uint64_t> m_unsettledWords;
};

// The solver with its front-end buffers: the sparse core and benefit area, and the dense
// candidate lists, costs and auction state. Buffers grow to the largest problem seen and
// are then reused, so steady-state solving allocates nothing. One thread at a time.
class AssignmentSolver
{
public:
    static constexpr int kCapacity = 1700;
    static constexpr float kDefaultAccuracy = 0.01f;

    AssignmentSolver();
    explicit AssignmentSolver(float accuracy);

    // As setAssignmentAccuracy, for this solver.
    bool setAccuracy(float accuracy);
    float accuracy() const { return m_accuracy; }
    // With diagnostics on, every sparse solve writes its cells and assignment to the
    // standard error stream (off by default).
    void setDiagnostics(bool on) { m_diagnostics = on; }

    // As the free functions of the same names. solveAssignmentRows is the dense core over the
    // dense candidate lists and integer costs that solveDenseAssignment fills.
    float solveSparseAssignment(const float* values, const short* const* rowLists,
                                int columnCount, int rowCount, int* assignment,
                                float worstValue);
    // The sparse form with the values beside the lists: rowValues[r][k] is the value of
    // row r's column rowLists[r][k]. The same benefits, assignment and total as the dense
    // values with those cells.
    float solveSparseAssignmentByRows(const short* const* rowLists,
                                      const float* const* rowValues, int columnCount,
                                      int rowCount, int* assignment, float worstValue);
    // solveSparseAssignmentByRows for lists packed in one area: entries[0 .. entryCount-1]
    // holds every row's list with its end mark (rowLists[r] points into it), costs[i] is the
    // value of entries[i] and some finite value at an end mark, and rowValues[r] is
    // costs + (rowLists[r] - entries). The benefits are made in one pass over the area; the
    // same benefits, assignment and total.
    float solvePackedSparseAssignment(const short* entries, const float* costs, int entryCount,
                                      const short* const* rowLists,
                                      const float* const* rowValues, int columnCount,
                                      int rowCount, int* assignment, float worstValue);
    // solvePackedSparseAssignment for callers that need only the assignment: the same
    // assignment, without the total (whose sum over the rows is one long chain of adds).
    void assignPackedSparse(const short* entries, const float* costs, int entryCount,
                            const short* const* rowLists, int columnCount, int rowCount,
                            int* assignment, float worstValue);
    // The sparse front ends' benefit of value against worstValue over columnCount columns,
    // for callers that make the benefits themselves (on other threads, say).
    float benefitScale(int columnCount) const
    {
        return (2.0f * static_cast<float>(columnCount)) / m_accuracy;
    }
    static int sparseBenefit(float value, float worstValue, float scale)
    {
        return clampedBenefit((static_cast<double>(worstValue) - value) * scale);
    }
    // Benefits and dense costs are clamped to this magnitude before they become ints, so
    // that prices and path lengths stay far from overflow whatever the values and accuracy.
    static constexpr double kBenefitLimit = 268435456.0;  // 2^28
    // The benefit clamped to +-kBenefitLimit and truncated, without branches: max then min
    // clamp, the max giving the lower limit for not a number.
    static int clampedBenefit(double value)
    {
        const __m128d low = _mm_max_sd(_mm_set_sd(value), _mm_set_sd(-kBenefitLimit));
        const __m128d clamped = _mm_min_sd(low, _mm_set_sd(kBenefitLimit));
        return _mm_cvttsd_si32(clamped);
    }
    bool diagnostics() const { return m_diagnostics; }
    // Room for the sparse forms on problems of up to rowCount rows whose lists hold up to
    // entryCount entries, end marks included, so that they allocate nothing.
    void reserveSparse(int rowCount, int entryCount);
    // Whether the packed forms make their benefits eight entries at a time where the
    // processor runs 256-bit lanes (on by default), or four at a time; the same benefits.
    void setEightLaneBenefits(bool on) { m_eightLaneBenefits = on; }
    // The assignment of solveSparseAssignmentByRows from the benefits it would make:
    // rowBenefits[r][k] is sparseBenefit of row r's k-th value with benefitScale(columnCount),
    // and 0 at the end mark. No total, and nothing written to the diagnostics.
    void assignSparseBenefits(const short* const* rowLists, const int* const* rowBenefits,
                              int columnCount, int rowCount, int* assignment);
    float solveDenseAssignment(const float* values, int columnCount, int rowCount,
                               int* assignment, float threshold);
    // Row r's listed columns: columns[r * stride + k] for k < counts[r], ascending.
    struct ListedColumns
    {
        const int* columns;
        const int* counts;
        int stride;
    };
    // solveDenseAssignment when every cell of row r below threshold is among its listed
    // columns: only those cells are read, and the assignment and total are the same.
    float solveListedAssignment(const float* values, int columnCount, int rowCount,
                                const ListedColumns& listed, int* assignment, float threshold);
    void solveAssignmentRows(int columnCount, int rowCount, int* assignment);

private:
    // The sparse front end over valueOf(r, k), the value of row r's k-th listed column.
    template <typename ValueOf>
    float solveSparse(const short* const* rowLists, int columnCount, int rowCount,
                      int* assignment, float worstValue, ValueOf valueOf);
    // The packed area's benefits, at the entries' offsets in the benefit area; false (nothing
    // made) with no rows.
    bool makePackedBenefits(const short* entries, const float* costs, int entryCount,
                            int columnCount, int rowCount, float worstValue);
    // The core on the problem and the total over valueOf.
    template <typename ValueOf>
    float solveAndSum(const SparseAssignmentProblem& problem, int* assignment,
                      float worstValue, ValueOf valueOf);

    template <typename ForEachColumn>
    float solveDenseFrontEnd(const float* values, int columnCount, int rowCount,
                             int* assignment, float threshold, ForEachColumn forEachColumn);

    SparseAssignmentSolver m_core;
    float m_accuracy = kDefaultAccuracy;
    bool m_diagnostics = false;
    bool m_eightLaneBenefits = true;

    // Sparse front end: one benefit pointer per row into the benefit area, where each row's
    // benefits lie consecutively followed by one 0 word (the packed forms need no pointers:
    // their benefits lie at the entries' offsets).
    VtDArray<const int*> m_rowBenefits;
    VtDArray<int> m_benefits;

    // Dense front end: per row a candidate list (stride N + 1, ended by -1) and the integer
    // costs (stride N); the core's prices, owners and free-row lists.
    VtDArray<short> m_denseLists;
    VtDArray<int> m_denseCosts;
    VtDArray<std::int64_t> m_densePrices;
    VtDArray<int> m_denseOwners;
    VtDArray<int> m_freeRows;
    VtDArray<int> m_nextFreeRows;
};
