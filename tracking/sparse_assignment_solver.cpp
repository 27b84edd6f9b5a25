#include "tracking/sparse_assignment_solver.h"

#include "toolkit/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <immintrin.h>

namespace {

constexpr double kBenefitLimit = AssignmentSolver::kBenefitLimit;

// Without branches: max then min clamps, the max giving the lower limit for NaN, and the
// conversion truncates toward zero.
int clampedToInt(double value)
{
    return AssignmentSolver::clampedBenefit(value);
}

// The benefits of packed entries four at a time, as clampedToInt((worst - cost) * scale) gives
// them, and 0 at the end marks: the same double arithmetic per lane; max then min clamps, the
// max giving the lower limit for NaN as clampedToInt does, and the conversion truncates.
// Returns how many entries it did (a multiple of four); the caller does the rest.
int packedBenefitsByFour(const short* entries, const float* costs, int count, float worst,
                         float scale, int* benefits)
{
    const __m128d worstValue = _mm_set1_pd(static_cast<double>(worst));
    const __m128d factor = _mm_set1_pd(static_cast<double>(scale));
    const __m128d upper = _mm_set1_pd(kBenefitLimit);
    const __m128d lower = _mm_set1_pd(-kBenefitLimit);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 c = _mm_loadu_ps(costs + i);
        const __m128d low = _mm_mul_pd(_mm_sub_pd(worstValue, _mm_cvtps_pd(c)), factor);
        const __m128d high =
            _mm_mul_pd(_mm_sub_pd(worstValue, _mm_cvtps_pd(_mm_movehl_ps(c, c))), factor);
        const __m128i lowInts = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(low, lower), upper));
        const __m128i highInts = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(high, lower), upper));
        const __m128i values = _mm_unpacklo_epi64(lowInts, highInts);
        const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(entries + i));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(e, e), 16);
        const __m128i listed = _mm_cmpgt_epi32(wide, _mm_set1_epi32(-1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(benefits + i), _mm_and_si128(values, listed));
    }
    return i;
}

// Whether the processor and the system run 256-bit integer lanes.
bool eightLanesAvailable()
{
    return __builtin_cpu_supports("avx2");
}

// packedBenefitsByFour on 256-bit lanes, eight entries a step: the same double arithmetic per
// entry, clamps and truncation, and 0 at the end marks. Returns how many entries it did (a
// multiple of eight).
[[gnu::target("avx2")]] int packedBenefitsByEight(const short* entries, const float* costs,
                                                  int count, float worst, float scale,
                                                  int* benefits)
{
    const __m256d worstValue = _mm256_set1_pd(static_cast<double>(worst));
    const __m256d factor = _mm256_set1_pd(static_cast<double>(scale));
    const __m256d upper = _mm256_set1_pd(kBenefitLimit);
    const __m256d lower = _mm256_set1_pd(-kBenefitLimit);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d low = _mm256_mul_pd(
            _mm256_sub_pd(worstValue, _mm256_cvtps_pd(_mm_loadu_ps(costs + i))), factor);
        const __m256d high = _mm256_mul_pd(
            _mm256_sub_pd(worstValue, _mm256_cvtps_pd(_mm_loadu_ps(costs + i + 4))), factor);
        const __m128i lowInts =
            _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(low, lower), upper));
        const __m128i highInts =
            _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(high, lower), upper));
        const __m256i values = _mm256_set_m128i(highInts, lowInts);
        const __m256i wide = _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + i)));
        const __m256i listed = _mm256_cmpgt_epi32(wide, _mm256_set1_epi32(-1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(benefits + i),
                            _mm256_and_si256(values, listed));
    }
    return i;
}

// Sets kept to accuracy when it is finite and above 0; otherwise says so and keeps kept.
bool acceptAccuracy(float accuracy, float& kept)
{
    if (!(std::isfinite(accuracy) && accuracy > 0.0f)) {
        std::fprintf(stderr,
                     "Invalid assignment accuracy %g: it must be a finite value above 0. "
                     "Keeping %g.\n",
                     static_cast<double>(accuracy), static_cast<double>(kept));
        return false;
    }
    kept = accuracy;
    return true;
}

// The start-up setting of -assignment_accuracy; read when a run builds its stages.
float g_assignmentAccuracy = AssignmentSolver::kDefaultAccuracy;

// Grows a front-end buffer to at least n elements, with half as much again in reserve so
// that a count wavering upward reallocates seldom; never shrinks it.
template <typename T>
void ensureCount(VtDArray<T>& buffer, int n)
{
    if (buffer.count() < n) buffer.resize(n + n / 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sparse core

SparseAssignmentSolver::SparseAssignmentSolver(int rowCapacity, int columnCapacity)
    : m_rowAssignment(rowCapacity, -1),
      m_columnPrice(columnCapacity, 0),
      m_columnOwner(columnCapacity, -1),
      m_rowSlot(rowCapacity, -1),
      m_distance(columnCapacity, 0),
      m_predecessorRow(columnCapacity, -1),
      m_predecessorSlot(columnCapacity, -1),
      m_scanList(columnCapacity, 0),
      m_listed(columnCapacity, false),
      m_scanned(columnCapacity, false),
      m_unsettledWords((rowCapacity + 63) / 64, 0)
{
}

void SparseAssignmentSolver::setSettled(int row, bool settled)
{
    const std::uint64_t bit = std::uint64_t{1} << (row & 63);
    if (settled)
        m_unsettledWords[row >> 6] &= ~bit;
    else
        m_unsettledWords[row >> 6] |= bit;
}

int SparseAssignmentSolver::nextUnsettledRow(int from, int rowCount) const
{
    int word = from >> 6;
    const int words = (rowCount + 63) >> 6;
    if (word >= words) return -1;
    std::uint64_t bits = m_unsettledWords[word] & (~std::uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++word >= words) return -1;
        bits = m_unsettledWords[word];
    }
    const int row = (word << 6) + __builtin_ctzll(bits);
    return row < rowCount ? row : -1;
}

std::int64_t SparseAssignmentSolver::surplus(const SparseAssignmentProblem& problem, int row,
                                             int k) const
{
    return problem.benefitsOf(row)[k] - m_columnPrice[problem.rowLists[row][k]];
}

// One row's bid: it takes the column of its largest surplus (displacing the owner, unless a
// tie leaves the owner in place) or settles unassigned when nothing beats that.
inline void SparseAssignmentSolver::bid(const SparseAssignmentProblem& problem, int r,
                                        PassOutcome& outcome)
{
    const std::int64_t* prices = m_columnPrice.data();
    const int* owners = m_columnOwner.data();
    const short* columns = problem.rowLists[r];
    const int* benefits = problem.benefitsOf(r);
    // The two largest surpluses (counting a repeat of the largest, and 0 for staying
    // unassigned) and the first column of the largest, without branches on the values.
    std::int64_t best = 0;
    std::int64_t second = 0;
    int bestK = -1;
    for (int k = 0; columns[k] >= 0; ++k) {
        const std::int64_t s = benefits[k] - prices[columns[k]];
        second = std::max(second, std::min(best, s));
        bestK = s > best ? k : bestK;
        best = std::max(best, s);
    }
    if (bestK < 0) {
        setSettled(r, true);  // nothing beats staying unassigned
        return;
    }
    // Among equals a free column is preferred, the first of them: it ends the bidding.
    if (second == best && owners[columns[bestK]] >= 0) {
        for (int k = bestK + 1; columns[k] >= 0; ++k) {
            if (benefits[k] - prices[columns[k]] == best && owners[columns[k]] < 0) {
                bestK = k;
                break;
            }
        }
    }
    const int bestColumn = columns[bestK];
    const int owner = m_columnOwner[bestColumn];
    if (owner >= 0) {
        outcome.conflict = true;
        if (best == second) {
            setSettled(r, false);  // a tie: the owner keeps it and this row bids again
            return;
        }
        m_rowAssignment[owner] = -1;
        setSettled(owner, false);
    }
    m_rowAssignment[r] = bestColumn;
    m_rowSlot[r] = bestK;
    m_columnOwner[bestColumn] = r;
    setSettled(r, true);
    if (best > second) {
        m_columnPrice[bestColumn] += best - second;
        outcome.priceRose = true;
    }
}

void SparseAssignmentSolver::solve(const SparseAssignmentProblem& problem)
{
    // Fills over the problem's ranges (none for a count below 1, as the loops cleared): a loop
    // over the problem's own counts reloads them after every store.
    const int rows = std::max(problem.rowCount, 0);
    const int columns = std::max(problem.columnCount, 0);
    std::fill(m_columnPrice.data(), m_columnPrice.data() + columns, 0);
    std::fill(m_columnOwner.data(), m_columnOwner.data() + columns, -1);
    std::fill(m_unsettledWords.data(), m_unsettledWords.data() + m_unsettledWords.count(), 0);
    std::fill(m_rowAssignment.data(), m_rowAssignment.data() + rows, -1);

    // The first pass visits every row in index order. A row it unsettles owned a column, so
    // it was visited before; the pass thus starts with every row's bit clear and sets the bits
    // of the rows that it leaves unsettled.
    PassOutcome outcome;
    // Rows whose benefits are held by row fetch the lists and benefits a few bids ahead: the
    // pooled candidate scoring wrote them, so they are mostly not in this thread's cache yet.
    // Packed areas were just written by the thread that solves them.
    constexpr int kAhead = 8;
    const int fetched = problem.rowBenefits != nullptr ? std::max(rows - kAhead, 0) : 0;
    int row = 0;
    for (; row < fetched; ++row) {
        __builtin_prefetch(problem.rowLists[row + kAhead]);
        __builtin_prefetch(problem.rowBenefits[row + kAhead]);
        bid(problem, row, outcome);
    }
    for (; row < rows; ++row) bid(problem, row, outcome);
    for (;;) {
        if (!outcome.conflict) return;
        if (!outcome.priceRose) {
            // Stuck on ties: settle the first unsettled row by an augmenting path.
            const int stalled = nextUnsettledRow(0, rows);
            augmentRow(problem, stalled);
            setSettled(stalled, true);
        }
        // Rows in index order, each unsettled row once; a row unsettled during the pass is
        // visited in this pass when it comes later, else in the next one.
        outcome = PassOutcome{};
        for (int r = nextUnsettledRow(0, rows); r >= 0; r = nextUnsettledRow(r + 1, rows))
            bid(problem, r, outcome);
    }
}

// Hands column to the path's predecessor row, that row's old column to its predecessor,
// and so on back to the start row.
void SparseAssignmentSolver::passAlongPath(int column, int startRow)
{
    for (;;) {
        const int row = m_predecessorRow[column];
        const int previous = m_rowAssignment[row];
        m_rowAssignment[row] = column;
        m_rowSlot[row] = m_predecessorSlot[column];
        m_columnOwner[column] = row;
        if (row == startRow) return;
        column = previous;
    }
}

void SparseAssignmentSolver::augmentRow(const SparseAssignmentProblem& problem, int row)
{
    const short* columns = problem.rowLists[row];
    if (columns[0] < 0) return;

    std::int64_t d = 0;
    for (int k = 0; columns[k] >= 0; ++k) {
        const std::int64_t s = surplus(problem, row, k);
        if (s > d) d = s;
    }
    int scanCount = 0;
    for (int k = 0; columns[k] >= 0; ++k) {
        const int c = columns[k];
        const std::int64_t s = surplus(problem, row, k);
        if (s <= 0 || m_listed[c]) continue;
        m_listed[c] = true;
        m_distance[c] = d - s;
        m_predecessorRow[c] = row;
        m_predecessorSlot[c] = k;
        m_scanList[scanCount++] = c;
    }

    // The best end so far: leave bestEndRow unassigned, at path length bestEnd.
    std::int64_t bestEnd = d;
    int bestEndRow = row;
    int freeColumn = -1;
    for (;;) {
        int next = -1;
        for (int i = 0; i < scanCount; ++i) {
            const int c = m_scanList[i];
            if (!m_scanned[c] && m_distance[c] < bestEnd &&
                (next < 0 || m_distance[c] < m_distance[next]))
                next = c;
        }
        if (next < 0) break;
        const int owner = m_columnOwner[next];
        if (owner < 0) {
            freeColumn = next;
            break;
        }
        m_scanned[next] = true;
        // The owner's surplus on its own column, found by its slot.
        const std::int64_t w = surplus(problem, owner, m_rowSlot[owner]);
        const short* ownerColumns = problem.rowLists[owner];
        for (int k = 0; ownerColumns[k] >= 0; ++k) {
            const int t = ownerColumns[k];
            if (m_scanned[t]) continue;
            const std::int64_t candidate = m_distance[next] + w - surplus(problem, owner, k);
            if (m_listed[t]) {
                if (candidate < m_distance[t]) {
                    m_distance[t] = candidate;
                    m_predecessorRow[t] = owner;
                    m_predecessorSlot[t] = k;
                }
            } else if (candidate < d) {
                m_listed[t] = true;
                m_distance[t] = candidate;
                m_predecessorRow[t] = owner;
                m_predecessorSlot[t] = k;
                m_scanList[scanCount++] = t;
            }
        }
        const std::int64_t end = m_distance[next] + w;
        if (end < bestEnd) {
            bestEnd = end;
            bestEndRow = owner;
        }
    }

    std::int64_t h = bestEnd;
    if (freeColumn >= 0) {
        h = m_distance[freeColumn];
        passAlongPath(freeColumn, row);
    } else if (bestEndRow != row) {
        const int column = m_rowAssignment[bestEndRow];
        m_rowAssignment[bestEndRow] = -1;
        passAlongPath(column, row);
    }
    for (int i = 0; i < scanCount; ++i) {
        const int c = m_scanList[i];
        if (m_scanned[c]) m_columnPrice[c] += h - m_distance[c];
        m_listed[c] = false;
        m_scanned[c] = false;
    }
}

// ---------------------------------------------------------------------------------------
// Front ends

AssignmentSolver::AssignmentSolver() : m_core(kCapacity, kCapacity) {}

AssignmentSolver::AssignmentSolver(float accuracy) : AssignmentSolver()
{
    setAccuracy(accuracy);
}

bool AssignmentSolver::setAccuracy(float accuracy)
{
    return acceptAccuracy(accuracy, m_accuracy);
}

float AssignmentSolver::solveSparseAssignment(const float* values, const short* const* rowLists,
                                              int columnCount, int rowCount, int* assignment,
                                              float worstValue)
{
    const std::size_t n = static_cast<std::size_t>(columnCount);
    return solveSparse(rowLists, columnCount, rowCount, assignment, worstValue,
                       [values, rowLists, n](int r, int k) {
                           return values[static_cast<std::size_t>(r) * n + rowLists[r][k]];
                       });
}

float AssignmentSolver::solveSparseAssignmentByRows(const short* const* rowLists,
                                                    const float* const* rowValues,
                                                    int columnCount, int rowCount,
                                                    int* assignment, float worstValue)
{
    return solveSparse(rowLists, columnCount, rowCount, assignment, worstValue,
                       [rowValues](int r, int k) { return rowValues[r][k]; });
}

template <typename ValueOf>
float AssignmentSolver::solveSparse(const short* const* rowLists, int columnCount, int rowCount,
                                    int* assignment, float worstValue, ValueOf valueOf)
{
    if (rowCount <= 0) return 0.0f;
    MOKAR_CHECK(rowCount <= kCapacity && columnCount <= kCapacity);
    const int n = columnCount;
    const float scale = (2.0f * static_cast<float>(n)) / m_accuracy;

    ensureCount(m_rowBenefits, rowCount);
    if (m_diagnostics) std::fprintf(stderr, "worstval: %g\n", static_cast<double>(worstValue));
    // The lists are read once: the area grows when a word would not fit, and the rows
    // written so far move with it.
    int* area = m_benefits.data();
    int* areaEnd = area + m_benefits.count();
    auto makeRoom = [&](int r) {
        const int used = static_cast<int>(area - m_benefits.data());
        const int count = used + n + 1;
        VtDArray<int> grown(count + count / 2, 0);
        std::copy(m_benefits.data(), area, grown.data());
        for (int q = 0; q <= r; ++q)
            m_rowBenefits[q] = grown.data() + (m_rowBenefits[q] - m_benefits.data());
        m_benefits = std::move(grown);
        area = m_benefits.data() + used;
        areaEnd = m_benefits.data() + m_benefits.count();
    };
    for (int r = 0; r < rowCount; ++r) {
        m_rowBenefits[r] = area;
        const short* columns = rowLists[r];
        for (int k = 0; columns[k] >= 0; ++k) {
            const float value = valueOf(r, k);
            const double benefit = (static_cast<double>(worstValue) - value) * scale;
            if (area == areaEnd) makeRoom(r);
            *area++ = clampedToInt(benefit);
            if (m_diagnostics) {
                std::fprintf(stderr, "  row=%d, col=%d, value=%g\n", r, columns[k],
                             static_cast<double>(value));
            }
        }
        if (area == areaEnd) makeRoom(r);
        *area++ = 0;
    }
    return solveAndSum({rowLists, m_rowBenefits.data(), columnCount, rowCount}, assignment,
                       worstValue, valueOf);
}

float AssignmentSolver::solvePackedSparseAssignment(const short* entries, const float* costs,
                                                    int entryCount,
                                                    const short* const* rowLists,
                                                    const float* const* rowValues,
                                                    int columnCount, int rowCount,
                                                    int* assignment, float worstValue)
{
    auto valueOf = [rowValues](int r, int k) { return rowValues[r][k]; };
    if (m_diagnostics) {
        return solveSparse(rowLists, columnCount, rowCount, assignment, worstValue, valueOf);
    }
    if (!makePackedBenefits(entries, costs, entryCount, columnCount, rowCount, worstValue))
        return 0.0f;
    return solveAndSum({rowLists, nullptr, columnCount, rowCount, entries, m_benefits.data()},
                       assignment, worstValue, valueOf);
}

void AssignmentSolver::assignPackedSparse(const short* entries, const float* costs,
                                          int entryCount, const short* const* rowLists,
                                          int columnCount, int rowCount, int* assignment,
                                          float worstValue)
{
    if (m_diagnostics) {
        solveSparse(rowLists, columnCount, rowCount, assignment, worstValue,
                    [entries, costs, rowLists](int r, int k) {
                        return costs[(rowLists[r] - entries) + k];
                    });
        return;
    }
    if (!makePackedBenefits(entries, costs, entryCount, columnCount, rowCount, worstValue))
        return;
    m_core.solve({rowLists, nullptr, columnCount, rowCount, entries, m_benefits.data()});
    std::copy(m_core.rowAssignment(), m_core.rowAssignment() + rowCount, assignment);
}

void AssignmentSolver::assignSparseBenefits(const short* const* rowLists,
                                            const int* const* rowBenefits, int columnCount,
                                            int rowCount, int* assignment)
{
    if (rowCount <= 0) return;
    MOKAR_CHECK(rowCount <= kCapacity && columnCount <= kCapacity);
    m_core.solve({rowLists, rowBenefits, columnCount, rowCount});
    std::copy(m_core.rowAssignment(), m_core.rowAssignment() + rowCount, assignment);
}

void AssignmentSolver::reserveSparse(int rowCount, int entryCount)
{
    ensureCount(m_rowBenefits, rowCount);
    ensureCount(m_benefits, entryCount);
}

bool AssignmentSolver::makePackedBenefits(const short* entries, const float* costs,
                                          int entryCount, int columnCount, int rowCount,
                                          float worstValue)
{
    if (rowCount <= 0) return false;
    MOKAR_CHECK(rowCount <= kCapacity && columnCount <= kCapacity);
    const float scale = (2.0f * static_cast<float>(columnCount)) / m_accuracy;
    ensureCount(m_benefits, entryCount);
    // Every entry's benefit as the list-by-list form makes it, and 0 at the end marks.
    int* area = m_benefits.data();
    int blocked = m_eightLaneBenefits && eightLanesAvailable()
                      ? packedBenefitsByEight(entries, costs, entryCount, worstValue, scale, area)
                      : 0;
    blocked += packedBenefitsByFour(entries + blocked, costs + blocked, entryCount - blocked,
                                    worstValue, scale, area + blocked);
    for (int i = blocked; i < entryCount; ++i) {
        const int benefit = clampedToInt((static_cast<double>(worstValue) - costs[i]) * scale);
        area[i] = entries[i] >= 0 ? benefit : 0;
    }
    return true;
}

template <typename ValueOf>
float AssignmentSolver::solveAndSum(const SparseAssignmentProblem& problem, int* assignment,
                                    float worstValue, ValueOf valueOf)
{
    m_core.solve(problem);
    const int rowCount = problem.rowCount;

    float sum = 0.0f;
    const int* solved = m_core.rowAssignment();
    const int* slots = m_core.rowSlots();
    for (int r = 0; r < rowCount; ++r) {
        assignment[r] = solved[r];
        sum += solved[r] < 0 ? worstValue : valueOf(r, slots[r]);
    }
    if (m_diagnostics) {
        std::fputs("assignments:\n", stderr);
        for (int r = 0; r < rowCount; ++r) std::fprintf(stderr, "  %d: %d\n", r, assignment[r]);
        std::fprintf(stderr, "cost: %g\n", static_cast<double>(sum));
    }
    return sum;
}

// The candidate lists and integer costs of the dense core, then the core and the total.
// forEachColumn(r, n, candidate) calls candidate(c) for the columns of row r that may lie
// below threshold, in ascending order; a column whose value is not below it is skipped.
template <typename ForEachColumn>
float AssignmentSolver::solveDenseFrontEnd(const float* values, int columnCount, int rowCount,
                                           int* assignment, float threshold,
                                           ForEachColumn forEachColumn)
{
    if (rowCount < 1) return 0.0f;
    MOKAR_CHECK(rowCount <= kCapacity && columnCount <= kCapacity);
    const int n = columnCount;
    const std::size_t listStride = static_cast<std::size_t>(n) + 1;
    ensureCount(m_denseLists, static_cast<int>(rowCount * listStride));
    ensureCount(m_denseCosts, rowCount * n);

    const double scale = 200.0 * n;
    for (int r = 0; r < rowCount; ++r) {
        const float* row = values + static_cast<std::size_t>(r) * n;
        short* list = m_denseLists.data() + r * listStride;
        int* costs = m_denseCosts.data() + static_cast<std::size_t>(r) * n;
        forEachColumn(r, n, [&](int c) {
            if (!(row[c] < threshold)) return;
            *list++ = static_cast<short>(c);
            const double cost =
                std::floor((static_cast<double>(row[c]) - threshold) * scale + 0.5);
            costs[c] = clampedToInt(cost);
        });
        *list = -1;
    }

    solveAssignmentRows(columnCount, rowCount, assignment);

    float sum = 0.0f;
    for (int r = 0; r < rowCount; ++r) {
        sum += assignment[r] >= 0 ? values[static_cast<std::size_t>(r) * n + assignment[r]]
                                  : threshold;
    }
    return sum;
}

float AssignmentSolver::solveDenseAssignment(const float* values, int columnCount, int rowCount,
                                             int* assignment, float threshold)
{
    return solveDenseFrontEnd(values, columnCount, rowCount, assignment, threshold,
                              [&](int, int n, auto candidate) {
                                  for (int c = 0; c < n; ++c) candidate(c);
                              });
}

float AssignmentSolver::solveListedAssignment(const float* values, int columnCount,
                                              int rowCount, const ListedColumns& listed,
                                              int* assignment, float threshold)
{
    return solveDenseFrontEnd(values, columnCount, rowCount, assignment, threshold,
                              [&](int r, int, auto candidate) {
                                  const int* columns = listed.columns + r * listed.stride;
                                  for (int k = 0; k < listed.counts[r]; ++k)
                                      candidate(columns[k]);
                              });
}

void AssignmentSolver::solveAssignmentRows(int columnCount, int rowCount, int* assignment)
{
    if (rowCount < 1) return;
    MOKAR_CHECK(rowCount <= kCapacity && columnCount <= kCapacity);
    const int n = columnCount;
    const std::size_t listStride = static_cast<std::size_t>(n) + 1;
    ensureCount(m_densePrices, n);
    ensureCount(m_denseOwners, n);
    ensureCount(m_freeRows, rowCount);
    ensureCount(m_nextFreeRows, rowCount);
    for (int c = 0; c < n; ++c) {
        m_densePrices[c] = 0;
        m_denseOwners[c] = -1;
    }
    for (int r = 0; r < rowCount; ++r) {
        assignment[r] = -1;
        m_freeRows[r] = r;
    }

    // Values are cost + price; a row only bids for values below 0 (unassigned counts as 0).
    int freeCount = rowCount;
    while (freeCount > 0) {
        int nextCount = 0;
        for (int f = 0; f < freeCount; ++f) {
            const int r = m_freeRows[f];
            const short* list = m_denseLists.data() + r * listStride;
            const int* costs = m_denseCosts.data() + static_cast<std::size_t>(r) * n;
            std::int64_t u1 = 0;
            int j1 = -1;
            for (const short* c = list; *c >= 0; ++c) {
                const std::int64_t v = costs[*c] + m_densePrices[*c];
                if (v < 0 && (j1 < 0 || v < u1)) {
                    u1 = v;
                    j1 = *c;
                }
            }
            const int old = assignment[r];
            if (j1 < 0) {
                if (old >= 0) m_denseOwners[old] = -1;
                assignment[r] = -1;
                continue;
            }
            const std::int64_t u0 = old >= 0 ? costs[old] + m_densePrices[old] : 0;
            if (u0 - u1 <= 1) continue;
            std::int64_t u2 = 0;
            for (const short* c = list; *c >= 0; ++c) {
                if (*c == j1) continue;
                const std::int64_t v = costs[*c] + m_densePrices[*c];
                if (v < u2) u2 = v;
            }
            m_densePrices[j1] += u2 - u1 + 1;
            const int previousOwner = m_denseOwners[j1];
            if (previousOwner >= 0) {
                assignment[previousOwner] = old;
                m_nextFreeRows[nextCount++] = previousOwner;
            }
            if (old >= 0) m_denseOwners[old] = previousOwner;
            assignment[r] = j1;
            m_denseOwners[j1] = r;
        }
        for (int f = 0; f < nextCount; ++f) m_freeRows[f] = m_nextFreeRows[f];
        freeCount = nextCount;
    }
}

bool setAssignmentAccuracy(float accuracy)
{
    return acceptAccuracy(accuracy, g_assignmentAccuracy);
}

float assignmentAccuracy()
{
    return g_assignmentAccuracy;
}

float solveSparseAssignment(const float* values, const short* const* rowLists, int columnCount,
                            int rowCount, int* assignment, float worstValue)
{
    AssignmentSolver solver(g_assignmentAccuracy);
    return solver.solveSparseAssignment(values, rowLists, columnCount, rowCount, assignment,
                                        worstValue);
}

float solveDenseAssignment(const float* values, int columnCount, int rowCount, int* assignment,
                           float threshold)
{
    AssignmentSolver solver(g_assignmentAccuracy);
    return solver.solveDenseAssignment(values, columnCount, rowCount, assignment, threshold);
}
