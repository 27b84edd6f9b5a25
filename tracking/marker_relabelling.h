#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "tracking/cost_matrices.h"
#include "tracking/distance_constraints.h"
#include "tracking/marker_result_table.h"
#include "tracking/sparse_assignment_solver.h"
#include "tracking/worker_pool.h"

#include <cmath>
#include <memory>

// Marker relabelling and "Reassign 3D": after a re-initialisation the labels may be a
// permutation of the true markers. A dense marker-to-marker assignment over the distances of
// the frame's points from the reference positions gives every marker the one it should be,
// and relabelMarkers renames globs, ray-table rows (cameraCount cells each) and result table
// slots accordingly. Main thread; the matrix and the saved copies are the caller's scratch,
// kept between calls so that steady state allocates nothing.

// The point distance matrix: rows x columns values, row i the frame's marker i, column j the
// reference marker j. pointDistanceMatrixBelow also lists, row by row, the columns whose
// cells lie below its limit, so that the threshold search counts only those.
struct PointDistanceMatrix
{
    static constexpr int kListedPerRow = 16;

    int columns = 0;
    int rows = 0;
    VtDArray<float> values;
    // Every cell not listed holds at least nearLimit, or NaN (+infinity: nothing is listed).
    // Row i's listed columns are nearColumns[i * kListedPerRow + k], k < nearCounts[i].
    float nearLimit = INFINITY;
    VtDArray<int> nearCounts;
    VtDArray<int> nearColumns;
    // pointDistanceMatrixBelow's scratch: the reference coordinates, x then y then z.
    VtDArray<float> references;
};

// matrix[i][j] = (|P_i - Q_j|^2 w_i)^(3/4), w_i = weights[i] when useWeights, else 1.
// Sets columns to n (and sizes the values; the caller sets rows).
void pointDistanceMatrix(PointDistanceMatrix& matrix, const Point* P, const Point* Q,
                         bool useWeights, int n, const float* weights);
// The same with blocks of rows spread over the pool (null: the caller computes them all);
// every cell is computed as above, so the matrix is the same at any thread count.
void pointDistanceMatrix(PointDistanceMatrix& matrix, const Point* P, const Point* Q,
                         bool useWeights, int n, const float* weights, WorkerPool* pool);

// As pointDistanceMatrix without weights, for readers that only compare cells with
// thresholds not above limit (bisectAssignmentThreshold and solveDenseAssignment): a cell
// whose squared distance proves its value to be at least limit holds +infinity, every other
// cell the value above, bit for bit; the cells below limit are listed (when no row has more
// than kListedPerRow of them, else nearLimit stays +infinity). The same at any thread count.
void pointDistanceMatrixBelow(PointDistanceMatrix& matrix, const Point* P, const Point* Q,
                              int n, float limit, WorkerPool* pool);

// The largest threshold not above T0 (by bisection down to an interval below 1) that leaves
// at most 10 x rows entries strictly below it: T0 itself when T0 does, 0 when no trial does.
float bisectAssignmentThreshold(const PointDistanceMatrix& matrix, float T0);

// solveDenseAssignment of the rows x columns matrix (square) at threshold T; when T is not
// above nearLimit it reads only the listed cells, with the same assignment and total.
float solvePointDistanceAssignment(AssignmentSolver& solver, const PointDistanceMatrix& matrix,
                                   int* assignment, float T);

// out[j] = i for every i with assignment[i] = j (not -1); other entries -1.
void invertAssignment(int* out, const int* assignment, int n);
// True when some entry differs from its index.
bool isNonIdentityAssignment(const int* assignment, int n);

// Relabels old marker i as assignment[i] (-1: none) for markers 0 .. markerCount - 1: globs,
// ray table cells and result table slots (exchanged along the assignment's cycles and paths;
// a slot whose marker maps to -1, or that no marker maps to, ends cleared). With matrices
// given, a glob that is no candidate of its new marker (allowed[new] set, or allowed null) is
// released instead and its old slot's error becomes -1; with calibration given, such slots
// get their points recomputed. The assignment is consumed (it ends as the identity). True
// when a slot changed.
bool relabelMarkers(GlobLists& globs, const Glob_t** rayTable, int* assignment,
                    MarkerResultTable& table, const bool* allowed, int cameraCount,
                    int markerCount, const CostMatrices* matrices, const Dlt_t* calibration);

// Saved state of the iterative form and the solver of the dense assignments.
struct ReassignScratch
{
    AssignmentSolver solver;
    VtDArray<int> assignment;
    VtDArray<int> inverse;
    VtDArray<int> savedIds;  // camera c's glob g at c * GlobList_t::kCapacity + g
    VtDArray<const Glob_t*> savedRows;
    std::unique_ptr<MarkerResultTable> savedTable;
    VtDArray<char> flags;  // read as bool
    VtDArray<char> excluded;
};

// The dense assignment with the threshold bisectAssignmentThreshold(matrix,
// initialThreshold); nothing changes (false) when it is the identity, else relabelMarkers
// without the optional parts.
bool reassignMarkersOnce(PointDistanceMatrix& matrix, GlobLists& globs, const Glob_t** rayTable,
                         MarkerResultTable& table, int cameraCount, float initialThreshold,
                         int markerCount, ReassignScratch& scratch);

// Repeats the relabelling until the relabelled markers pass the distance-constraint check
// (costs of 3-D deassign, keep-labels markers excluded): each failing pass forbids the
// matrix cell of the flagged marker whose removal costs least, and the labels are copied
// back. At most maxPasses passes (markerCount squared by default), after which a one-line
// warning is written and the original labels stay (false). Returns the last relabelling's result.
bool reassignMarkersIteratively(PointDistanceMatrix& matrix, const float* costs, GlobLists& globs,
                                const Glob_t** rayTable, MarkerResultTable& table,
                                float initialThreshold, int cameraCount, const int* keepLabels,
                                const TrackerConstraints& constraints, int markerCount,
                                ReassignScratch& scratch, int maxPasses = -1);

// Initial thresholds of Reassign 3D: while predictions are seeded, and otherwise.
constexpr float kReassignSeedingThreshold = 252.98221f;  // sqrt(64000)
constexpr float kReassignThreshold = 89.44272f;          // sqrt(8000)
