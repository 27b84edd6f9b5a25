#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/identification_state.h"
#include "tracking/worker_pool.h"

#include <cfloat>
#include <climits>
#include <cstddef>

#include <emmintrin.h>

// Per-camera cost matrices: for every marker the globs of one camera that could be that
// marker this frame, each with a cost on the scale of a negative log-likelihood (lower is
// better). A glob is a candidate only when its cost is below the reasonable cost, which is
// also the value of leaving a glob unassigned. Cameras are independent, so the matrices are
// built in the worker pool, one camera at a time from a shared counter.

// Most candidates one marker keeps in one camera, and the index area that holds every
// column's list with its end mark.
constexpr int kMaxMarkerCandidates = 127;
constexpr int kCandidateIndexAreaSize = kMaxMarkers * (kMaxMarkerCandidates + 1);  // 217600
// A matrix's row entry counts: one per glob, then spare slots that a build counts in where a
// branch would otherwise choose whether to count (they hold nothing of use).
constexpr int kSpareRowCounts = 8;
constexpr int kCountedRowSlots = GlobList_t::kCapacity + kSpareRowCounts;

// One camera's cost matrix. Cell (g, m), the cost of glob g for marker m, is
// values[g * size + m]; only the cells named in a candidate list are meaningful, the others
// keep whatever they held. Lists live in the index area, each ended by -1, column after
// column. A camera build writes no cells: its costs stay beside the list entries
// (listCosts) and cellsPending says so; cost() reads them from there, and the few users of
// whole cells call ensureCells() first. The value storage grows to the largest R x M that
// has been filled and is then reused, so steady state allocates nothing.
// Not copyable (the column pointers point into the matrix's own index area); movable.
struct CostMatrix_t
{
    // Allocates the index area; size and row_count 0, no column linked.
    CostMatrix_t();
    CostMatrix_t(CostMatrix_t&&) noexcept = default;
    CostMatrix_t& operator=(CostMatrix_t&&) noexcept = default;
    CostMatrix_t(const CostMatrix_t&) = delete;
    CostMatrix_t& operator=(const CostMatrix_t&) = delete;

    // The raw cells: current only when cellsPending is false (see ensureCells).
    float value(int g, int m) const { return values[g * size + m]; }
    float& value(int g, int m) { return values[g * size + m]; }
    // The cost of glob g for marker m: the cell, or while the cells are pending the cost
    // beside g's entry in column m's list (the float the cell would hold); offListCost when g
    // is not in that list then.
    float cost(int g, int m) const
    {
        return cellsPending ? pendingCost(g, m) : values[g * size + m];
    }
    // Writes every list entry's cost into its cell, column by column, when the cells are
    // pending (growing the storage as growCells does), and clears the flag. For the users of
    // whole cells (dense solvers, writers); a matrix with pending cells is filled by one
    // thread at a time.
    void ensureCells() const;
    // Grows the value storage to at least row_count x size cells; every time more cells are
    // needed than ever before all of them are set to 0. For matrices that are not camera
    // builds (cells written by hand: clears cellsPending).
    void reserveCells();
    // The camera build's form: grows the storage to at least row_count x size cells, new
    // storage set to 0, and leaves the cells in place otherwise (the fill writes every cell
    // its lists name).
    void growCells() const;

    int size = 0;       // marker columns M; 0 for a camera without globs
    int row_count = 0;  // glob rows R
    mutable VtDArray<float> values;   // at least row_count x size cells once filled
    int clearedCells = 0;     // the most cells needed so far, all zeroed when first needed
    short* col_valid_rows[kMaxMarkers] = {};  // column m's list in the index area
    VtDArray<short> indexArea;                // kCandidateIndexAreaSize entries
    // Beside every list entry of the index area its cell's cost, so that readers of whole
    // lists need not reach into the cells; current only after a camera build (reserveCells
    // clears the flag).
    VtDArray<float> listCosts;
    bool listCostsCurrent = false;
    int listCostsBuild = 0;  // counts the builds that made the list costs current
    // The cells do not hold the list costs yet (a camera build): cost() reads the lists.
    mutable bool cellsPending = false;
    // While the cells are pending, the cost of a pair off the lists: a camera build's
    // reasonable cost, the value its forbidden and occluded pairs' cells held when the build
    // wrote cells.
    float offListCost = FLT_MAX;
    // Per glob row the number of list entries that name it, and all entries together, as a
    // camera build leaves them (its pruning takes the removals back), so that the row lists
    // can be packed without counting them again: current while rowCountsCurrent() is true.
    VtDArray<int> rowEntryCounts;  // kCountedRowSlots entries
    int listEntryCount = 0;
    int rowCountsBuild = -1;  // the listCostsBuild the counts belong to; -1 for none
    bool rowCountsCurrent() const
    {
        return listCostsCurrent && rowCountsBuild == listCostsBuild;
    }

    // Memory that the thread building this matrix writes next, right after the build (the
    // row lists packed from it), as the last such writer left it: a camera build on the pool
    // asks for these lines for writing while it searches, so that their transfer from the
    // threads that read them since overlaps the search. A hint only: the memory is never
    // read or written through it, and a range that no longer holds data of this camera only
    // costs a transfer.
    struct WriteAheadRange
    {
        const char* begin;
        const char* end;
    };
    static constexpr int kWriteAheadRanges = 4;
    mutable WriteAheadRange writeAhead[kWriteAheadRanges] = {};
    mutable int writeAheadCount = 0;
    // Notes [begin, end) as a range written next (up to kWriteAheadRanges; more are dropped).
    void noteWriteAhead(const void* begin, const void* end) const;

    // Whether glob g is in column m's list (m within the matrix), with its cost in cost
    // then: one walk of the list while the cells are pending.
    bool listedCost(int g, int m, float& cost) const;

private:
    float pendingCost(int g, int m) const;
    // The place of glob g in column m's list while the cells are pending, or -1.
    std::ptrdiff_t pendingPlace(int g, int m) const;
};

// Inline: the steps that read costs one after another (ray repair, listing glob moves) then
// have the misses of several reads in flight at once.
inline std::ptrdiff_t CostMatrix_t::pendingPlace(int g, int m) const
{
    // Lists of a camera build lie in the index area, their costs beside them in listCosts.
    const short* list = col_valid_rows[m];
    const std::ptrdiff_t at = list - indexArea.data();
    // The costs lie in another array than the entries: ask for their line now, so that its
    // miss overlaps the entries' instead of following it.
    __builtin_prefetch(listCosts.data() + at);
    int k = 0;
    // Eight entries at a time while they lie in the area: the search ends at the first entry
    // that is g (its place) or that is the end mark or above g (not listed), as the entry by
    // entry loop below does. No branch depends on where g lies, so reads of several costs
    // one after another overlap their misses.
    if (g >= 0 && g <= SHRT_MAX) {
        const std::ptrdiff_t room = indexArea.count() - at;
        const __m128i key = _mm_set1_epi16(static_cast<short>(g));
        const __m128i zero = _mm_setzero_si128();
        for (; k + 8 <= room; k += 8) {
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + k));
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(e, key));
            const int stop = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpgt_epi16(e, key), _mm_cmplt_epi16(e, zero)));
            const int ends = equal | stop;
            if (ends == 0) continue;
            const int first = __builtin_ctz(ends);  // a byte of the first entry that ends it
            return (equal >> first) & 1 ? at + k + first / 2 : -1;
        }
    }
    for (; list[k] >= 0 && list[k] <= g; ++k)
        if (list[k] == g) return at + k;
    return -1;
}

inline float CostMatrix_t::pendingCost(int g, int m) const
{
    const std::ptrdiff_t place = pendingPlace(g, m);
    return place >= 0 ? listCosts[place] : offListCost;
}

inline bool CostMatrix_t::listedCost(int g, int m, float& cost) const
{
    if (m < 0 || m >= size) return false;
    if (cellsPending) {
        // A camera build's lists hold each glob once, ascending: the walk that finds the
        // cost also tells whether g is listed.
        const std::ptrdiff_t place = pendingPlace(g, m);
        if (place < 0) return false;
        cost = listCosts[place];
        return true;
    }
    for (const short* k = col_valid_rows[m]; k != nullptr && *k >= 0; ++k) {
        if (*k != g) continue;
        cost = values[g * size + m];
        return true;
    }
    return false;
}

using CostMatrices = VtDArray<CostMatrix_t>;

// Per-thread grid scratch of the candidate search, one per pool thread plus one for the
// caller; its arrays are allocated by the constructor and reused by every build.
struct GlobQueryBase
{
    struct Point
    {
        float x;
        float y;
    };
};
// Globs sorted into the cells of a box: cell k (x + nx y) holds cellGlobs[cellStarts[k] ..
// cellStarts[k + 1] - 1], ascending, their positions beside them in cellPositions.
struct GlobGrid
{
    // Room for maxCellsPerAxis^2 cells.
    explicit GlobGrid(int maxCellsPerAxis);

    VtDArray<int> cellStarts;                     // cells + 2 entries (the last: scratch)
    VtDArray<int> cellGlobs;                      // the globs in cell order
    VtDArray<GlobQueryBase::Point> cellPositions; // their image positions, in cell order
    float minX = 0.0f;
    float maxX = 0.0f;
    float minY = 0.0f;
    float maxY = 0.0f;
    float scale = 0.0f;  // cells per pixel
    int nx = 0;
    int ny = 0;
};

struct DefaultGlobQuery : GlobQueryBase
{
    static constexpr int kMaxCellsPerAxis = 18;
    static constexpr float kCellPixels = 13.0f;
    static constexpr int kFineMaxCellsPerAxis = 64;
    static constexpr float kFineCellPixels = 8.0f;

    DefaultGlobQuery();

    // The search scans the fine grid, which visits fewer globs; a marker whose list fills up
    // there is searched again on grid, whose scan order decides which candidates a full list
    // keeps (grid is built only then).
    GlobGrid grid;      // 13-pixel cells, at most 18 per axis
    GlobGrid fineGrid;  // 8-pixel cells, at most 64 per axis
    VtDArray<int> globCells;  // per glob its cell, while a grid is built
    int globCount = 0;
    // Whether the scans write a block's passing globs in two stores where the processor has
    // byte shuffles, else lane by lane. Read by the build that searches with this scratch;
    // the lists do not depend on it.
    bool packedScan = true;
};

// Pairs that a feedback pass of identification excludes: {camera index, glob row, marker
// column}, filled by the normality check.
struct ForbiddenPair
{
    int camera;
    int glob;
    int marker;
};
struct ForbiddenPairList
{
    static constexpr int kCapacity = 100;
    ForbiddenPair records[kCapacity];
    int count = 0;
};

// A marker's 3-D prediction sphere: the predicted point and the distance of a ray from it at
// which the 3-D cost term reaches the reasonable cost; radius -1 for a marker without 3-D
// prediction.
struct MarkerSphere
{
    Point centre;
    float radius;
};

// The per-marker 3-D data a camera's build reads. A ray passing at distance s from a
// marker's predicted point adds w + v (s^2 / (s + d))^2 to a candidate's cost, with the
// marker's log term w = U 0.5 ln(2 pi sigma^2), its distance factor v = U / (2 sigma^2), the
// 3-D weight U and the error tolerance d.
struct CostMatrix3DData
{
    const Point* predictedPositions;
    const bool* has3D;              // the marker has a 3-D prediction this frame
    const float* logTerms;          // w per marker
    const float* distanceFactors;   // v per marker
    const MarkerSphere* spheres;
    float weight;                   // U; 0 or less: no frustum test, no 3-D term
};

// What a build does with each camera as soon as its matrix is complete, on the thread that
// built it (recordIndex as the build's scratch, 0 for the caller): work that reads only that
// camera's matrix and globs can follow its build in the same pooled step.
using CameraBuiltFunction = VtFunctionRef<void(int recordIndex, int camera)>;

// Builds every camera's cost matrix (cameraCount matrices, already sized by the caller) and
// returns when all are done. weight3D is the 3-D weight U, logTerms and distanceFactors the
// per-marker w and v (markerCount entries, see CostMatrix3DData); searchMargin is the 2-D
// search margin that goes with reasonableCost. Problem spheres are filled from their marker
// ranges first. occlusions and disabledCameras may hold fewer entries than cameras (the rest:
// none, enabled). scratch holds pool->threadCount() + 1 records (1 with no pool). Each
// thread takes the cameras it built the frame before first (HomeWorkItems), then helps with
// the others; each camera writes only its own matrix, so the order changes nothing in the
// results. afterCamera (when not empty) is called for every camera right after its matrix,
// and the build returns when every camera's build and call are done. Allocates nothing once
// the camera count has been seen.
void createCostMatrices2(CostMatrices& matrices, const GlobLists& globs,
                         const PrevGlobLists& recent, const PrevGlobLists& older,
                         const Point* predictedPositions, const bool* has3D, float weight3D,
                         float reasonableCost, float errorTolerance, float searchMargin,
                         const float* logTerms, const float* distanceFactors,
                         const Occlusions& occlusions, int markerCount, int cameraCount,
                         const ForbiddenPairList& forbidden, VtDArray<ProbSphere>& problemSpheres,
                         const Dlt_t& calibration, const int* keepLabels,
                         const VtDArray<bool>& disabledCameras,
                         VtDArray<DefaultGlobQuery>& scratch, WorkerPool* pool,
                         CameraBuiltFunction afterCamera = CameraBuiltFunction());

// Cameras 0 .. cameraCount-1 into order (grown when short), most globs first and, among
// equal counts, the lower index first: the order per-camera work is handed out in, so that
// the largest cameras do not come last.
void orderCamerasByGlobCount(const GlobLists& globs, int cameraCount, VtDArray<int>& order);

// --- Steps ---

// The shared description of one build.
struct CostMatrixJob
{
    CostMatrices* matrices;
    const GlobLists* globs;
    const PrevGlobLists* recent;
    const PrevGlobLists* older;
    CostMatrix3DData data;
    const Occlusions* occlusions;
    const ForbiddenPairList* forbidden;
    const VtDArray<ProbSphere>* problemSpheres;
    const Dlt_t* calibration;
    const int* keepLabels;
    const VtDArray<bool>* disabledCameras;
    int markerCount;
    float reasonableCost;
    float errorTolerance;
    float searchMargin;
    int cameraCount;
    HomeWorkItems* nextCamera;  // hands out cameras, each thread's own ones first
    const int* cameraOrder;     // the camera of each item nextCamera hands out; null: item c
    CameraBuiltFunction afterCamera;  // may be empty
};

// One participating thread's record: its grid scratch, the shared job and the record's index.
struct CostMatrixCreationThread
{
    DefaultGlobQuery* query;
    const CostMatrixJob* job;
    int recordIndex = 0;
};

// Builds cameras taken from the job's counter, each followed by
// the job's afterCamera, until none is left; returns 0.
int costMatrixWorker(CostMatrixCreationThread& record);

// One camera. occlusion may be null (none).
void buildCameraCostMatrix(CostMatrix_t& matrix, const GlobList_t& globs,
                           const PrevGlobList_s& recent, const PrevGlobList_s& older,
                           const CostMatrix3DData& data, int cameraIndex, float reasonableCost,
                           float errorTolerance, float searchMargin,
                           const OcclusionList_t* occlusion, const ForbiddenPairList& forbidden,
                           int markerCount, DefaultGlobQuery& query,
                           const VtDArray<ProbSphere>& problemSpheres, const Dlt_t& calibration,
                           const int* keepLabels, bool trackingDisabled);

struct GlobBox
{
    float minX;
    float maxX;
    float minY;
    float maxY;
};

// What the candidate search of one camera reads. candidateMarkers[m] says whether marker m
// may get 2-D candidates (keep-labels and disabled-camera candidates come regardless).
struct CandidateSearchInputs
{
    const GlobList_t& globs;
    const PrevGlobList_s& recent;
    const PrevGlobList_s& older;
    const CostMatrix3DData& data;
    Point cameraPosition;
    const bool* candidateMarkers;
    const GlobBox& box;  // of the camera's globs (globBoundingBox)
    float reasonableCost;
    float errorTolerance;
    float searchMargin;
    int markerCount;
    const int* keepLabels;  // null: none
    bool trackingDisabled;
};

// The candidate search: every column's list (in marker order, each ascending by glob) into
// the index area, the costs into the matrix's listCosts at the same positions (room for the
// whole index area).
void costMatrixCore(CostMatrix_t& matrix, DefaultGlobQuery& query,
                    const CandidateSearchInputs& inputs);

// Sphere of a problem from the per-marker spheres of firstMarker .. endMarker - 1 (those
// with a radius of 0 or more): the box of (coordinate -+ radius), its centre, and the
// largest distance from it to a marker plus that marker's radius. None: centre and radius 0.
void computeProblemSphere(ProbSphere& sphere, const MarkerSphere* markerSpheres);

// Smallest and largest x and y of the list's globs (count at least 1).
GlobBox globBoundingBox(const GlobList_t& globs);

// Fifteen floats: camera c's position, then the outward unit normals of the planes through
// it that bound the pixel box: at min x, max x, min y and max y.
void cameraViewPlanes(float* planes, const Dlt_t& calibration, int c, const GlobBox& box);
// True when the sphere reaches inside all four planes (n . (centre - position) < radius).
bool sphereInView(const ProbSphere& sphere, const float* planes);

// Points the matrix's size columns at their lists (consecutive in the index area) and writes
// every candidate's cost (candidateCosts parallel to the index area) into its cell.
void fillCostMatrixFromCandidates(CostMatrix_t& matrix, const float* candidateCosts);
// Points the matrix's size columns at their lists (consecutive in the index area).
void linkCandidateColumns(CostMatrix_t& matrix);
// Copies every listed cell's cost of the matrix's columns into listCosts, beside its entry,
// and marks them current (with pending cells the list costs are the costs already).
void copyListCosts(CostMatrix_t& matrix);
// Marks list costs already written beside every entry current (a new build of them).
void markListCostsCurrent(CostMatrix_t& matrix);
// Removes from every column's list the globs whose cost (cost()) is not below c; order
// kept. While the cells are pending the list costs move up with their entries.
void pruneCandidates(CostMatrix_t& matrix, float c);

// Per glob row the markers whose list holds it, ascending, in rows of kRowListStride
// entries ended by -1 (row_count rows).
constexpr int kRowListStride = kMaxMarkers + 1;
void transposeCandidateLists(short* rowLists, const CostMatrix_t& matrix);
