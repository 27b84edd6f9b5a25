#pragma once

#include "math/point.h"
#include "problem/point_pattern.h"
#include "problem/point_pattern_auction.h"
#include "toolkit/array.h"

// A table of float rows (each a VtDArray<float>).
class Matrix : public VtDArray<VtDArray<float>>
{
public:
    Matrix() = default;
    // rows x columns; entries not initialised.
    Matrix(int rows, int columns);

    // New rows are empty, surplus rows are destroyed; 0 frees.
    void setRowCount(int rows);
    // Every entry becomes value.
    void fill(float value);
    // For every column j of row 0's width, subtracts from every row the column's smallest
    // entry. Every row must be at least as wide as row 0.
    void subtractColumnMinima();
};

// Matches observed 3-D points to the points of a pattern by iterated relaxation: every pass
// gives each (observed point, pattern point) pair a context cost, the cheapest auction of the
// pattern point's neighbours to observed points at the right distances; the costs become a
// doubly balanced probability table whose logarithms are the unary costs of the next pass;
// after the last pass one more auction picks the assignment.
//
// The matcher owns every table and keeps them at their largest size, so a matcher reused
// (one per worker) allocates nothing once it has seen its largest problem. It touches no
// shared state; VhPointPattern::matchPoints runs a fresh one.
class VhPointPatternMatcher
{
public:
    // Resizes assignment to one entry per point and gives each point the id of its pattern
    // point, 0 for none. Returns the total context cost of the chosen assignment. With no
    // constraint, or fewer than 1 pass, every entry is 0 and the cost 0. penalty > 0.
    float match(VtDArray<int>& assignment, const VtDArray<VtPoint>& points,
                const VhPointPattern& pattern, int passes, float penalty);

    // --- Steps ---
    // Builds the per-call tables: pattern points (distinct ids in order of first appearance)
    // with their neighbours, averages and weights; the point distances, sorted per point;
    // context and unary costs all 0.
    void prepare(const VtDArray<VtPoint>& points, const VhPointPattern& pattern);
    // The context costs of one pass from the current unary costs.
    void computeContextCosts(float penalty);
    // Unary costs of the next pass from the context costs (these are changed).
    void updateUnaryCosts();
    // Chooses the assignment from the context costs; returns its total context cost.
    float chooseAssignment(VtDArray<int>& assignment);

    int pointCount() const { return m_pointCount; }
    int patternPointCount() const { return m_patternPointCount; }
    // h is a pattern point index, 0-based.
    int patternPointId(int h) const { return m_patternIds[h]; }
    // k is 0..pointCount(); k = pointCount() stands for no observed point.
    float contextCost(int k, int h) const { return m_context[k][h]; }
    float& unaryCost(int k, int h) { return m_unary[k][h]; }

private:
    void computeContextCost(int k, int h, float penalty);
    void balanceProbabilities();
    void shapeSolverTables(int rows, int width);

    int m_pointCount = 0;
    int m_patternPointCount = 0;
    int m_highestId = 0;
    VtDArray<int> m_patternIds;      // per pattern point
    VtDArray<int> m_indexOfId;       // per id (0..highest), -1 none
    Matrix m_average;  // o x o: A
    Matrix m_weight;   // o x o: W
    VtDArray<int> m_neighbourStart;  // o + 1 offsets into m_neighbours
    VtDArray<int> m_neighbours;
    Matrix m_distance;        // n x n: D
    Matrix m_sortedDistance;  // n x n: SD
    VtDArray<VtDArray<int>> m_sortedPoint;       // n x n: S
    Matrix m_context;  // (n + 1) x o: K
    Matrix m_unary;    // (n + 1) x o: U
    Matrix m_probability;  // (n + 1) x (o + 1): T
    // Compact column per observed point for the auction of one (point, pattern point).
    VtDArray<int> m_columnOfPoint;
    VtDArray<int> m_usedPoints;
    // The auction problems: rows of entry values and columns (lists ended by -1).
    Matrix m_entryValues;
    VtDArray<VtDArray<int>> m_entryColumns;
    VtDArray<int> m_solved;
    AuctionAssignment m_auction{0, 0};
};
