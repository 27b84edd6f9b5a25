#pragma once

#include "toolkit/array.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/ray_clique_finder.h"
#include "tracking/rays_to_point.h"
#include "tracking/worker_pool.h"

#include <memory>
#include <vector>

// Repair of inconsistent markers: a marker whose rays do not meet (largest squared ray
// distance from its point at least e squared, or not a number) loses rays until the rest is
// consistent, by outlier rejection, by dropping the one ray whose removal helps most, or by
// splitting its rays into groups and keeping the cheapest. Released rays are unassigned
// from their globs and collected for new candidate points.

// Scratch of the repair, grown only when a frame needs more.
struct MarkerRepairScratch
{
    GenMarkersRays markerRays;
    VtDArray<float> rayScores;
    VtDArray<int> inFlags;
    VtDArray<int> rayLabels;    // a group number per marker ray
    VtDArray<float> groupCosts; // a cost sum per group
    RayGroupScratch grouping;
    VtDArray<float> dropCompact;  // chooseRayToDrop: each ray's terms and line
    // and the same in four lanes each, or (eight at a time, with the proof) each ray's terms
    // 0 .. 7 side by side
    VtDArray<float> dropRays;
    // and each left-out ray's sum of the rays before it (four lanes), or with the proof the
    // sum of the rays before each group of eight (eight lanes)
    VtDArray<float> dropSums;
    VtDArray<float> dropDistances;  // and each ray's squared distance from the point of all
    // chooseRayToDrop proves rests inconsistent without solving them from this many rays up:
    // below some 28 the proof costs about what it saves (measured on markers of 20 to 32
    // rays, where the rests left to solve are left out one at a time).
    int provedRestRays = 28;
    // chooseRayToDrop leaves rays out eight at a time where the processor has 256-bit lanes
    // (the same rests, bit for bit; a rest whose point is not a number hands the choice to
    // the four-lane form); false keeps them at four (to compare the two).
    bool widestLanes = true;
};

// What chooseRayToDrop found: the camera to drop (-1 when none) and, when there is one, the
// point and error of the rays it leaves (those that recomputing the marker would give).
struct RayDrop
{
    int camera = -1;
    Point point{0.0f, 0.0f, 0.0f};
    float error = 0.0f;
    // How many left-out rays had the rest solved: the others provably leave inconsistent
    // rests. Counted by groups of four: a group holding a ray not proved counts whole, though
    // where few of a group of eight are not proved only those are solved.
    int restsSolved = 0;
};

// Repairs every marker without keep-labels flag whose error is not below e squared, in
// ascending order. released receives the released rays (resized to their number); returns
// that number.
int repairInconsistentMarkers(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                              MarkerCameraLists& lists, MarkerRepairScratch& scratch);
// The same, but released only ever grows: its first (returned) number of entries are the
// released rays, the rest is spare storage for later frames.
int repairInconsistentMarkersKeepingStorage(const GlobAssignmentFrame& frame,
                                            GenMarkersRays& released, MarkerCameraLists& lists,
                                            MarkerRepairScratch& scratch);

// The pooled repair's scratch: one MarkerRepairScratch per thread record of the pool and
// the per-marker bookkeeping, grown only when a frame needs more.
class MarkerRepairWorkers
{
public:
    // At least recordCount scratch records, each grown to what the largest one has needed
    // (so a record that meets a larger marker than before allocates only once for all).
    void reserve(int recordCount);
    MarkerRepairScratch& record(int recordIndex) { return *m_records[recordIndex]; }

    VtDArray<int> markers;      // the markers to repair, ascending
    VtDArray<int> firstRay;     // per such marker: where its released rays start
    VtDArray<int> releasedEnd;  // per such marker: one past its last released ray

private:
    std::vector<std::unique_ptr<MarkerRepairScratch>> m_records;
};

// repairInconsistentMarkersKeepingStorage with the markers spread over the pool (null: the
// caller repairs them all). A repair reads and writes only its marker's row, camera list,
// globs and result slot, so markers do not interact: each writes its released rays to a
// range of its own (those of one work item one after another), and the ranges are then
// closed up in marker order, by the calling thread once it is out of work items, while the
// last items are still being repaired. The frame and the released rays are those of the
// serial form at any thread count. Each pool thread takes the markers of its home range first
// (HomeWorkItems).
int repairInconsistentMarkersOnPool(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                                    MarkerCameraLists& lists, MarkerRepairWorkers& workers,
                                    WorkerPool* pool);

// --- Steps ---

// Repairs marker m, appending released rays at released[releasedCount ...] (room for all of
// m's rays).
void repairMarker(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                  int& releasedCount, MarkerCameraLists& lists, MarkerRepairScratch& scratch,
                  int m);

// Drops rays farther than 3.75 x the RMS ray distance (at least e) from the point until the
// rest is consistent or nothing goes out; when a ray went out, m keeps the rest with the
// last evaluation's point and error.
void rejectRayOutliers(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                       int& releasedCount, MarkerCameraLists& lists, MarkerRepairScratch& scratch,
                       int m);

// The camera whose ray, left out, leaves the others consistent with the best score
// T - cost - 10 (e^2 - err) / e^2 below T (camera -1 when none). m's camera list is present.
// loaded: m's rays as loadMarkerRays gives them (the same floats), or null to read them from
// the frame.
RayDrop chooseRayToDrop(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                        MarkerRepairScratch& scratch, int m,
                        const VtGenMarkersRay* loaded = nullptr);
// The same choice with scratch of its own: the camera only.
int chooseRayToDrop(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m);

// distances[i] = pointLineDistanceSquared(p, rays[i].origin, rays[i].direction) for the n
// rays, four at a time in SSE lanes with that function's float operations (the same bits).
void pointLineDistancesSquared(float* distances, const Point& p, const VtGenMarkersRay* rays,
                               int n);

// m's n rays in camera-list order: camera position, glob direction, camera number, slot.
void loadMarkerRays(GenMarkersRays& markerRays, const GlobAssignmentFrame& frame, int n,
                    const int* cameras, int m);

// Keeps the marker rays labelled keptLabel + 1 (m's camera list is rebuilt from them) and
// releases the others: appended to released, glob unassigned, cell cleared, ray count - 1.
void releaseUngroupedRays(const GlobAssignmentFrame& frame, GenMarkersRays& released,
                          int& releasedCount, const GenMarkersRays& markerRays,
                          const VtDArray<int>& labels, int keptLabel, MarkerCameraLists& lists,
                          int m);
