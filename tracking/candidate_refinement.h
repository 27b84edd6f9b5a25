#pragma once

#include "toolkit/array.h"
#include "tracking/candidate_set.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/glob_assignment_frame.h"
#include "tracking/worker_pool.h"

#include <cstdint>
#include <vector>

// Candidate refinement: between the marker generation and the global assignment of
// candidates to markers, the candidate points are reconciled with the markers that have
// rays. Small candidates give rays to coincident markers, big candidates take the rays of
// weaker markers at their place, candidates whose rays disagree about their marker are
// split, and globs of weak markers move to stronger coincident markers. A move is kept only
// when the receiving ray set stays consistent (largest squared ray distance from its point
// below e squared; not a number never is), and keeps glob ids, ray-table cells, ray counts,
// camera lists and result slots in step.

// Passes of rebalanceGlobs: every pass moves at least one glob, and every move makes the
// receiving marker bigger than the giving one was, so real frames need a handful.
constexpr int kMaxRebalancePasses = 1000;

struct RebalanceOptions
{
    int maxPasses = kMaxRebalancePasses;
};
using RebalanceSummary = PassLoopSummary;

// One candidate ray's tries made ahead: the index in its glob's row list of the marker it
// would join (the list's length when none), with that fit's point and error; the markers
// listed before it were refused or not tried. Bit j of tried: the entry j (below
// kNotedEntries) passed the tests before the fit (ray counts, free cell). Bit j of missed:
// rayMissesMarker refused entry j's marker, which holds for the whole call (it reads the
// marker's row as it stood at the start, the row's globs and the ray's glob, and the camera
// positions, none of which the call changes). list: the row list.
constexpr int kNotedEntries = 64;
struct CandidateRayTries
{
    int joins;
    float error;
    Point point;
    std::uint64_t tried;
    std::uint64_t missed;
    const short* list;
};

// A candidate's refit made ahead for when its rays move as in its pass made ahead: the point
// and residual of the rays it keeps (kept of them), made when it keeps two or more and gives
// at least one; kept is -1 otherwise.
struct CandidateFitAhead
{
    Point point;
    float residual;
    int kept;
};

// A ray the pooled serial pass has given marker m, held back while tries are still made
// ahead from the markers as they stood: its camera and glob, and the next ray held for m
// (-1 after m's last).
struct HeldMarkerRay
{
    int marker;
    int camera;
    Glob_t* glob;
    int next;
};

// From this many candidate rays on, moveCandidateRaysToMarkers makes its tries ahead on the
// pool; below it one thread is sooner.
constexpr int kPooledCandidateRays = 200;

// Per-marker scratch of the steps, sized once (kMaxMarkers entries).
struct RefinementScratch
{
    RefinementScratch();

    VtDArray<int> markerCounts;           // splitCandidatesByMarker: rays listing each marker
    VtDArray<int> seenMarkers;            // ... in first-seen order
    // The pooled split: per candidate present at the start, its most listed marker and (for
    // at most 64 rays) the bits of its rays whose glob lists that marker; the pool
    // records past the first have their own counts and seen markers (kMaxMarkers entries,
    // added when a pool has more records than any before).
    VtDArray<int> splitBest;
    VtDArray<std::uint64_t> splitListing;
    VtDArray<int> splitFresh;             // ... the slot it splits into, -1 when none
    std::vector<VtDArray<int>> poolMarkerCounts;
    std::vector<VtDArray<int>> poolSeenMarkers;
    // rebalanceGlobs: per marker, the camera pass's stamp while it has a glob in that camera
    // (then it takes none); the stamp rises with every camera pass, so nothing is cleared.
    VtDArray<int> taken;
    int takenStamp = 0;
    VtDArray<int> givers;                 // ... the camera's globs whose marker may give

    // moveCandidateRaysToMarkers: per candidate (kMaxCandidates entries), where its rays'
    // tries made ahead start in rayTries (grown when a frame has more rays); per marker, the
    // stamp of the last candidate that gave it a ray (a call's candidates take the stamps from
    // receivedBase on, receivedCount of them, so nothing is cleared between calls).
    VtDArray<int> rayStart;
    VtDArray<CandidateFitAhead> fitsAhead; // per candidate, beside rayStart
    VtDArray<CandidateRayTries> rayTries;
    VtDArray<int> receivedAt;
    int receivedBase = 1;
    int receivedCount = 0;
    // The pooled serial pass's held rays (grown with rayTries), in the order given; per
    // marker its first and last (valid while receivedAt is of this call); per marker the
    // call's receivedBase once its camera list is to be built at the end, those markers in
    // order in toEnsure.
    VtDArray<HeldMarkerRay> heldRays;
    VtDArray<int> heldFirst;
    VtDArray<int> heldLast;
    VtDArray<int> ensureAt;
    VtDArray<int> toEnsure;
    // The last call's tries decided by a try made ahead, and made again because the marker
    // had received a ray since.
    long long triesTaken = 0;
    long long triesRedone = 0;
    // The last call's candidates whose refit was taken from the one made ahead.
    long long fitsTaken = 0;
};

// Moves globs of markers with at most 11 rays to coincident markers with more than 2 and at
// least as many rays, camera by camera, in passes until a pass moves nothing (or the pass
// cap: one warning line). Keep-labels markers neither give nor receive. With predicted
// positions a marker more than e behind the giving one along the glob's ray is not tried.
RebalanceSummary rebalanceGlobs(const GlobAssignmentFrame& frame, MarkerCameraLists& lists,
                                const Point* predictedPositions, RefinementScratch& scratch,
                                const RebalanceOptions& options = RebalanceOptions());

// Takes, for every candidate of more than 2 rays, the rays of markers (ascending) of at most
// as many rays at its place (points within e, or a one-ray marker) in cameras where the
// candidate has none, when the candidate stays consistent; keep-labels markers give none.
void stealMarkerRays(CandidateSet& set, const GlobAssignmentFrame& frame,
                     MarkerCameraLists& lists);

// --- Steps ---

// Candidates from the generator's labels (1-based marker number per released ray, 0 none):
// set.count (the number of generated markers, at most kMaxCandidates) candidates collect
// their rays; every unlabelled ray becomes a one-ray candidate while there is room. Rows
// are sorted by camera; candidates of two or more rays get point and residual.
void candidatesFromGeneratedMarkers(CandidateSet& set, const GenMarkersRays& released,
                                    const VtDArray<int>& labels, const GlobAssignmentFrame& frame);
// The same with the candidates' sorts and fits on pool from pooledCandidates candidates on,
// in blocks of kCandidateFitBlock: each candidate's fit writes only its own row, point and
// residual. With pool threads the rays are given out on the pool too: blocks of candidates
// each take their own rays in ray order, and one item the unlabelled rays.
constexpr int kPooledCandidateFits = 128;
constexpr int kCandidateFitBlock = 32;
void candidatesFromGeneratedMarkers(CandidateSet& set, const GenMarkersRays& released,
                                    const VtDArray<int>& labels, const GlobAssignmentFrame& frame,
                                    WorkerPool* pool, int pooledCandidates = kPooledCandidateFits);

// Sorts the first n entries of candidate c's row by camera, ascending.
void sortCandidateRays(CandidateSet& set, int c, int n);

// Gives each ray of a candidate to the first marker of its glob's list that has more than
// one ray, at least as many as the candidate still has, none in the ray's camera, and stays
// consistent with it. Moved rays leave the candidate, which is recomputed.
void moveCandidateRaysToMarkers(CandidateSet& set, const GlobAssignmentFrame& frame,
                                MarkerCameraLists& lists);
// The same, from pooledRays candidate rays on with each candidate's pass made ahead on the
// pool (null: none ahead) from the markers as they stand at the start and the candidate's
// own moves; the serial pass takes a try made ahead while no earlier candidate has given
// the marker a ray, else tries it again. The serial pass runs on the calling thread beside
// the tries, a block of candidates as soon as theirs are made, and holds its marker changes
// back until every try is made; from pooledGivenRays rays held back on, the pool gives them
// to their markers, marker by marker. The same results.
constexpr int kPooledGivenRays = 512;
void moveCandidateRaysToMarkers(CandidateSet& set, const GlobAssignmentFrame& frame,
                                MarkerCameraLists& lists, RefinementScratch& scratch,
                                WorkerPool* pool, int pooledRays = kPooledCandidateRays,
                                int pooledGivenRays = kPooledGivenRays);

// Whether the fit of marker m's rays (two or more) with glob's ray in camera k placed (m has
// none there) is sure to be inconsistent: the ray passes more than 2.5 e from the line of one
// of up to two of m's rays. False decides nothing. The moves skip such fits. Sure only for
// rays whose directions are numbers (a fit through one that is not has an error of 0).
bool rayMissesMarker(const GlobAssignmentFrame& frame, int m, int k, const Glob_t& glob,
                     float e2);

// Removes candidates without rays: the last candidate takes the slot.
void dropEmptyCandidates(CandidateSet& set);

// Splits off, for each candidate (new ones too), the rays whose glob does not list the
// marker most rays list (first seen on ties) as a new candidate; stops at kMaxCandidates.
void splitCandidatesByMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                             RefinementScratch& scratch);
// The same, from pooledCandidates candidates on with the most listed marker of every
// candidate present at the start found on pool (null: none) in blocks of kSplitBlock: the
// splits change neither the row lists nor a candidate before its turn. With pool threads
// those candidates then split on the pool too, each into the slot its turn gives it. The
// same results.
constexpr int kPooledSplitCandidates = 512;
constexpr int kSplitBlock = 32;
void splitCandidatesByMarker(CandidateSet& set, const GlobAssignmentFrame& frame,
                             RefinementScratch& scratch, WorkerPool* pool,
                             int pooledCandidates = kPooledSplitCandidates);

// (P - camera position) . glob direction, with P marker a's point when it has two or more
// rays, else a's predicted position.
float globDepthAlongRay(const Glob_t& glob, const VtPoint& cameraPosition,
                        const Point* predictedPositions, const MarkerResultTable& results, int a);

// Removes the n entries of candidate a's row whose cameras are listed (each in the row, in
// row order); the rest keeps its order and a's ray count drops by n.
void removeCandidateCameras(CandidateSet& set, int a, int n, const int* cameras);

// The point of marker m's rays in camera-list order (built when absent) and their largest
// squared distance from it.
float markerListPointError(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m,
                           Point& point);
// m's point, error and ray record from its rays in camera-list order (built when absent).
void recomputeMarkerFromList(const GlobAssignmentFrame& frame, MarkerCameraLists& lists, int m);
