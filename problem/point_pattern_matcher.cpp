#include "problem/point_pattern_matcher.h"

#include "toolkit/forest.h"

#include <cmath>

namespace {

constexpr float kSaturatedCost = 1000.0f;
// A pair whose unary cost has reached this is not worth examining again.
constexpr float kHopelessUnaryCost = 40.0f;
constexpr int kBalancingSteps = 11;
constexpr double kBalancedDeviation = 0.01;

// Grows a table to at least rows x columns (every row of the first rows at least columns
// wide); never shrinks, so a table reused for smaller problems allocates nothing.
template <typename T>
void growTable(VtDArray<VtDArray<T>>& table, int rows, int columns)
{
    if (table.count() < rows) table.resize(rows);
    for (int r = 0; r < rows; ++r)
        if (table[r].count() < columns) table[r].resize(columns);
}

template <typename T>
void growArray(VtDArray<T>& array, int count)
{
    if (array.count() < count) array.resize(count);
}

// Subtracts from the first rowCount rows, in each of the first columnCount columns, the
// column's smallest entry among those rows.
void subtractColumnMinimaOf(VtDArray<VtDArray<float>>& table, int rowCount, int columnCount)
{
    if (rowCount <= 0) return;
    for (int j = 0; j < columnCount; ++j) {
        float minimum = table[0][j];
        for (int r = 1; r < rowCount; ++r)
            if (table[r][j] < minimum) minimum = table[r][j];
        for (int r = 0; r < rowCount; ++r) table[r][j] -= minimum;
    }
}

// The first position of the ascending values[0..n - 1] whose value exceeds bound (n when
// none does; also for a NaN bound). Branch-free halving: the window search runs for every
// neighbour of every (point, pattern point) pair.
int firstAbove(const float* values, int n, float bound)
{
    if (n == 0) return 0;
    const float* base = values;
    int length = n;
    while (length > 1) {
        const int half = length / 2;
        base = base[half - 1] > bound ? base : base + half;
        length -= half;
    }
    const int position = static_cast<int>(base - values);
    return *base > bound ? position : position + 1;
}

}  // namespace

Matrix::Matrix(int rows, int columns)
{
    setRowCount(rows);
    for (int r = 0; r < count(); ++r) (*this)[r].resize(columns);
}

void Matrix::setRowCount(int rows)
{
    resize(rows);
}

void Matrix::fill(float value)
{
    for (VtDArray<float>& row : *this)
        for (float& entry : row) entry = value;
}

void Matrix::subtractColumnMinima()
{
    if (isEmpty()) return;
    subtractColumnMinimaOf(*this, count(), (*this)[0].count());
}

float VhPointPattern::matchPoints(VtDArray<int>& assignment, const VtDArray<VtPoint>& points,
                                  int passes, float penalty) const
{
    VhPointPatternMatcher matcher;
    return matcher.match(assignment, points, *this, passes, penalty);
}

float VhPointPatternMatcher::match(VtDArray<int>& assignment, const VtDArray<VtPoint>& points,
                                   const VhPointPattern& pattern, int passes, float penalty)
{
    const int n = points.count();
    assignment.resize(n);
    for (int& id : assignment) id = 0;
    if (passes < 1) return 0.0f;

    prepare(points, pattern);
    if (m_patternPointCount == 0) return 0.0f;
    float cost = 0.0f;
    for (int pass = 1; pass <= passes; ++pass) {
        computeContextCosts(penalty);
        if (pass == passes)
            cost = chooseAssignment(assignment);
        else
            updateUnaryCosts();
    }
    return cost;
}

void VhPointPatternMatcher::prepare(const VtDArray<VtPoint>& points,
                                    const VhPointPattern& pattern)
{
    const int n = points.count();
    m_pointCount = n;

    // Pattern points in order of first appearance. Ids below 1 can carry no point and are
    // left out, with their constraints.
    m_highestId = pattern.maxPointId();
    growArray(m_indexOfId, m_highestId + 1);
    for (int id = 0; id <= m_highestId; ++id) m_indexOfId[id] = -1;
    growArray(m_patternIds, 2 * pattern.constraints.count());
    int o = 0;
    const auto indexOf = [&](int id) {
        if (m_indexOfId[id] < 0) {
            m_indexOfId[id] = o;
            m_patternIds[o++] = id;
        }
        return m_indexOfId[id];
    };
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        if (c.id1 < 1 || c.id2 < 1) continue;
        indexOf(c.id1);
        indexOf(c.id2);
    }
    m_patternPointCount = o;

    growTable(m_average, o, o);
    growTable(m_weight, o, o);
    for (int a = 0; a < o; ++a)
        for (int b = 0; b < o; ++b) {
            m_average[a][b] = 0.0f;
            m_weight[a][b] = 0.0f;
        }
    for (const VhPointPattern::Constraint& c : pattern.constraints) {
        if (c.id1 < 1 || c.id2 < 1) continue;
        const int a = m_indexOfId[c.id1];
        const int b = m_indexOfId[c.id2];
        m_average[a][b] = m_average[b][a] = c.average;
        m_weight[a][b] = m_weight[b][a] = c.weight;
    }
    for (int h = 0; h < o; ++h) m_weight[h][h] = 1.0f;

    growArray(m_neighbourStart, o + 1);
    growArray(m_neighbours, o * o);
    int neighbourCount = 0;
    for (int h = 0; h < o; ++h) {
        m_neighbourStart[h] = neighbourCount;
        for (int g = 0; g < o; ++g)
            if (g != h && m_weight[h][g] != 0.0f) m_neighbours[neighbourCount++] = g;
    }
    m_neighbourStart[o] = neighbourCount;

    growTable(m_distance, n, n);
    growTable(m_sortedDistance, n, n);
    growTable(m_sortedPoint, n, n);
    for (int i = 0; i < n; ++i) {
        m_distance[i][i] = 0.0f;
        for (int j = i + 1; j < n; ++j)
            m_distance[i][j] = m_distance[j][i] = pointDistance(points[i], points[j]);
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            m_sortedDistance[i][j] = m_distance[i][j];
            m_sortedPoint[i][j] = j;
        }
        quickSortWithCompanion(m_sortedDistance[i], m_sortedPoint[i], 0, 0, n - 1);
    }

    growTable(m_context, n + 1, o);
    growTable(m_unary, n + 1, o);
    growTable(m_probability, n + 1, o + 1);
    for (int k = 0; k <= n; ++k)
        for (int h = 0; h < o; ++h) m_context[k][h] = m_unary[k][h] = 0.0f;

    growArray(m_columnOfPoint, n);
    growArray(m_usedPoints, n);
    for (int k = 0; k < n; ++k) m_columnOfPoint[k] = -1;
    // The auctions: at most o rows (o pattern points, or fewer neighbours), each with at most
    // one entry per observed point and the end mark.
    growTable(m_entryValues, o, n + 1);
    growTable(m_entryColumns, o, n + 1);
    growArray(m_solved, o);
}

void VhPointPatternMatcher::computeContextCosts(float penalty)
{
    const int n = m_pointCount;
    for (int h = 0; h < m_patternPointCount; ++h) {
        for (int k = 0; k < n; ++k) computeContextCost(k, h, penalty);
        const int neighbours = m_neighbourStart[h + 1] - m_neighbourStart[h];
        m_context[n][h] = static_cast<float>(neighbours + 1) * penalty;
    }
}

// Observed point k as pattern point h: each neighbour l of h bids, at cost
// (distance - average)^2 * weight - Q_l + U[a][l] below 0, for the observed points a whose
// distance from k lies within the window where that can happen; Q_l = penalty + U[n][l] is
// what leaving l without a point costs.
void VhPointPatternMatcher::computeContextCost(int k, int h, float penalty)
{
    const int n = m_pointCount;
    if (m_unary[k][h] >= kHopelessUnaryCost) {
        m_context[k][h] = kSaturatedCost;
        return;
    }
    const int first = m_neighbourStart[h];
    const int rows = m_neighbourStart[h + 1] - first;
    if (rows == 0) {
        m_context[k][h] = 0.0f;
        return;
    }

    const VtDArray<float>& sorted = m_sortedDistance[k];
    const VtDArray<int>& sortedPoint = m_sortedPoint[k];
    int columns = 0;
    float missingSum = 0.0f;
    for (int j = 0; j < rows; ++j) {
        const int l = m_neighbours[first + j];
        const float missing = penalty + m_unary[n][l];
        const float average = m_average[h][l];
        const float weight = m_weight[h][l];
        const float window =
            static_cast<float>(0.999 * static_cast<double>(std::sqrt(missing / weight)));
        const float low = average - window;
        const float high = average + window;

        const int hi = firstAbove(sorted.data(), n, low);

        float* values = m_entryValues[j].data();
        int* entryColumns = m_entryColumns[j].data();
        int entries = 0;
        for (int position = hi; position < n && sorted[position] < high; ++position) {
            const int a = sortedPoint[position];
            const float off = sorted[position] - average;
            const float c = off * off * weight - missing + m_unary[a][l];
            if (!(c < 0.0f)) continue;
            if (m_columnOfPoint[a] < 0) {
                m_columnOfPoint[a] = columns;
                m_usedPoints[columns++] = a;
            }
            values[entries] = c;
            entryColumns[entries++] = m_columnOfPoint[a];
        }
        entryColumns[entries] = -1;
        missingSum += missing;
    }

    m_auction.resize(rows, columns);
    const float best = m_auction.solve(m_solved, m_entryValues, m_entryColumns, columns);
    m_context[k][h] = best + missingSum;
    for (int c = 0; c < columns; ++c) m_columnOfPoint[m_usedPoints[c]] = -1;
}

void VhPointPatternMatcher::updateUnaryCosts()
{
    const int n = m_pointCount;
    const int o = m_patternPointCount;
    subtractColumnMinimaOf(m_context, n + 1, o);
    for (int k = 0; k <= n; ++k) {
        for (int h = 0; h < o; ++h) m_probability[k][h] = std::exp(-m_context[k][h]);
        m_probability[k][o] = 1.0f;
    }
    balanceProbabilities();
    for (int k = 0; k <= n; ++k)
        for (int h = 0; h < o; ++h) {
            const float logProbability = std::log(m_probability[k][h]);
            m_unary[k][h] = logProbability < -kSaturatedCost ? kSaturatedCost : -logProbability;
        }
    subtractColumnMinimaOf(m_unary, n + 1, o);
}

// Scales the rows of the observed points and the columns of the pattern points towards sum 1
// (the row for no point and the column for no pattern point stay free) until both are close.
void VhPointPatternMatcher::balanceProbabilities()
{
    const int n = m_pointCount;
    const int o = m_patternPointCount;
    Matrix& t = m_probability;
    for (int step = 0; step < kBalancingSteps; ++step) {
        double rowDeviation = 0.0;
        for (int k = 0; k < n; ++k) {
            float sum = 0.0f;
            for (int h = 0; h <= o; ++h) sum += t[k][h];
            rowDeviation += (sum - 1.0f) * (sum - 1.0f);
            if (sum != 1.0f)
                for (int h = 0; h <= o; ++h) t[k][h] /= sum;
        }
        double columnDeviation = 0.0;
        for (int h = 0; h < o; ++h) {
            float sum = 0.0f;
            for (int k = 0; k <= n; ++k) sum += t[k][h];
            columnDeviation += (sum - 1.0f) * (sum - 1.0f);
            if (sum != 1.0f)
                for (int k = 0; k <= n; ++k) t[k][h] /= sum;
        }
        if (rowDeviation / (n + 1) < kBalancedDeviation &&
            columnDeviation / (o + 1) < kBalancedDeviation)
            break;
    }
}

float VhPointPatternMatcher::chooseAssignment(VtDArray<int>& assignment)
{
    const int n = m_pointCount;
    const int o = m_patternPointCount;
    for (int h = 0; h < o; ++h) {
        const float unmatched = m_context[n][h];
        int entries = 0;
        for (int k = 0; k < n; ++k) {
            const float gain = m_context[k][h] - unmatched;
            if (!(gain < 0.0f)) continue;
            m_entryValues[h][entries] = gain;
            m_entryColumns[h][entries++] = k;
        }
        m_entryColumns[h][entries] = -1;
    }
    m_auction.resize(o, n);
    m_auction.solveAll(m_solved, m_entryValues, m_entryColumns);

    assignment.resize(n);
    for (int& id : assignment) id = 0;
    float cost = 0.0f;
    for (int h = 0; h < o; ++h) {
        const int k = m_solved[h];
        cost += k >= 0 ? m_context[k][h] : m_context[n][h];
        if (k >= 0) assignment[k] = m_patternIds[h];
    }
    return cost;
}
