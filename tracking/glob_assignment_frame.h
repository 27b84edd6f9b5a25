#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "tracking/cost_matrices.h"
#include "tracking/marker_result_table.h"
#include "tracking/row_candidate_lists.h"

#include <cstdint>
#include <vector>

// The records of one frame that the per-camera assignment steps share and change in place,
// all owned by the caller (the Identify stage). Keeping a glob's marker id, its ray-table
// cell, the marker's ray count and its result slot in step is every step's duty.
struct GlobAssignmentFrame
{
    GlobLists* globs = nullptr;
    const CostMatrices* costs = nullptr;  // one per camera
    const Glob_t** rayTable = nullptr;    // markerCount rows of cameraCount cells
    MarkerResultTable* results = nullptr;
    const Dlt_t* calibration = nullptr;   // camera positions
    const RowCandidateLists* rowLists = nullptr;  // per camera and glob: its markers
    const int* keepLabels = nullptr;      // one flag per marker
    int markerCount = 0;
    int cameraCount = 0;
    float reasonableCost = 0.0f;  // T: the cost of leaving a glob unassigned
    float errorTolerance = 0.0f;  // e: rays are consistent below e squared

    const Glob_t** row(int m) const { return rayTable + m * cameraCount; }
    // Slot of a glob of camera c's list.
    int slotOf(int c, const Glob_t* glob) const
    {
        return static_cast<int>(glob - (*globs)[c].globs);
    }
    // Cost of camera c's glob for marker m.
    float cost(int c, const Glob_t* glob, int m) const
    {
        return (*costs)[c].cost(slotOf(c, glob), m);
    }
    Glob_t& glob(int c, int slot) const { return (*globs)[c].globs[slot]; }
    // The markers that camera c's glob could be, ascending, ended by -1.
    const short* rowList(int c, int slot) const { return rowLists->row(c, slot); }
    // Whether glob slot of camera c is in marker m's candidate list there.
    bool listed(int c, int slot, int m) const
    {
        const CostMatrix_t& matrix = (*costs)[c];
        if (m < 0 || m >= matrix.size) return false;
        for (const short* k = matrix.col_valid_rows[m]; k != nullptr && *k >= 0; ++k)
            if (*k == slot) return true;
        return false;
    }
};

// How a step that repeats passes until a pass changes nothing ended. A safety cap ends it
// with a warning line and consistent records.
enum class PassLoopEnd
{
    Settled,  // the last pass changed nothing
    PassCap,  // stopped at the pass cap
};
struct PassLoopSummary
{
    PassLoopEnd end = PassLoopEnd::Settled;
    int passes = 0;
    int changes = 0;  // globs moved or swapped
};

// The 3-D predictions the steps may use: predicted positions (null: none), the has-3-D flag
// and the prediction variance (sigma squared) of every marker.
struct MarkerPredictionInputs
{
    const Point* positions = nullptr;
    const bool* has3D = nullptr;
    const float* variances = nullptr;
};

// Camera c inserted into the n entries of a camera list after every entry not above it, as
// MarkerCameraLists::insert places it; returns n + 1.
int insertListCamera(int* cameras, int n, int c);

// The cameras of a marker row (cameraCount cells) that hold a glob, ascending, into cameras
// (room for cameraCount); returns their count.
int listRowCameras(const Glob_t* const* row, int cameraCount, int* cameras);

// The cameras of a camera list (count entries, all below 64) as a mask: bit c for camera c.
std::uint64_t cameraMask(const int* cameras, int count);

// Per marker the camera indices of its ray-table row that hold a glob, ascending; a list is
// absent until a step needs it. Storage is one pool of markerCount x cameraCount ints, kept
// between calls.
class MarkerCameraLists
{
public:
    // Every list absent, for markerCount markers of cameraCount cameras.
    void reset(int markerCount, int cameraCount);
    bool present(int m) const { return m_counts[m] >= 0; }
    int count(int m) const { return m_counts[m]; }
    const int* list(int m) const { return m_pool.data() + m * m_cameraCount; }
    // m's list, built from its row when absent.
    const int* ensure(int m, const Glob_t* const* row);
    // The same from the mask of the cameras whose cell of m's row holds a glob (at most 64
    // cameras): the list ensure would build, without reading the row.
    const int* ensureFromMask(int m, std::uint64_t cameras);
    // Keeps a present list in step with its row: camera c inserted at its place / removed.
    void insert(int m, int c);
    void remove(int m, int c);
    // Starts m's list over empty (present); append() then adds cameras in order.
    void clear(int m) { m_counts[m] = 0; }
    void append(int m, int c) { m_pool[m * m_cameraCount + m_counts[m]++] = c; }
    void drop(int m) { m_counts[m] = -1; }
    void dropAll();

private:
    std::vector<int> m_pool;
    std::vector<int> m_counts;  // -1: absent
    int m_cameraCount = 0;
};
