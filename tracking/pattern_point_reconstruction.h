#pragma once

#include "calibration/tracker_calibration.h"
#include "capture/glob.h"
#include "math/point.h"
#include "params/pattern_info.h"
#include "toolkit/array.h"
#include "toolkit/function.h"
#include "tracking/gen_markers_ray.h"
#include "tracking/marker_generation.h"
#include "tracking/marker_result_table.h"

#include <vector>

// Re-identification of point patterns from the globs that are not securely identified: the
// unidentified globs (and those of pattern markers seen by one camera only) become camera
// rays, candidate points are reconstructed from them, the pattern markers seen by two or more
// cameras (the anchors) join with their present points, the pattern matcher gives marker ids
// to all these points, and a cheap enough result is written back into the glob lists.
// Point ids are marker ids (marker index + 1, 0 for none); glob marker ids are 0-based, -1
// for none. Main thread; the matcher may use the worker pool.

class PatternPointReconstructor;
struct PatternReconstructionFrame;
struct PatternReconstructionSummary;

// The pattern matcher: rewrites ids (one per point, 0 or a 1-based marker id) for the points
// and patterns with the penalty of an unassigned id and the pattern tolerance. The stage binds
// identifyPatternsInThreads with the patterns' fit costs and its match context.
using IdentifyPatternPointsFunction =
    VtFunctionRef<void(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                       const VtDArray<PatternInfo*>& patterns, float penalty, float tolerance)>;

// The step with a fresh reconstructor (allocates its scratch per call; the stage keeps a
// PatternPointReconstructor). patternStatus gets one entry per pattern: 0 unchanged, 1 some of
// its markers lost their point while the pattern keeps an identified point, 2 some gained a
// point, or lost one and none of the pattern is identified any more. The glob lists change only
// when the matched cost is below costLimit. minRays below 2 counts as 2.
PatternReconstructionSummary reconstructPatternPoints(GlobLists& globs,
                                                      const VtDArray<PatternInfo*>& patterns,
                                                      int minRays,
                                                      IdentifyPatternPointsFunction identify,
                                                      VtDArray<int>& patternStatus,
                                                      float costLimit,
                                                      const PatternReconstructionFrame& frame);

// --- Records ---

// The frame's values besides the step's own arguments.
struct PatternReconstructionFrame
{
    const MarkerResultTable* table = nullptr;  // points and ray counts of the markers
    const Dlt_t* calibration = nullptr;        // camera positions; its camera count is used
    float errorTolerance = 0.0f;               // CALIBRATION_ERROR: rays of a point agree
    float patternTolerance = 0.125f;           // PATTERN_TOLERANCE x 0.01, for the matcher
    int frameCounter = 0;                      // the run's frame count, for the two stamps
};

enum class PatternReconstructionEnd
{
    TooManyGlobs,       // more than maxMarkerRays globs to reconstruct: nothing done
    CostNotBelowLimit,  // matched, but the cost was not below the limit: globs unchanged
    Applied,            // the ids were written into the glob lists
};

// What a call did. The two frame counts are the stamps the stage keeps for its scheduling
// (-1 when the call did not get that far).
struct PatternReconstructionSummary
{
    PatternReconstructionEnd end = PatternReconstructionEnd::TooManyGlobs;
    int rayCount = 0;        // globs turned into rays
    int candidateCount = 0;  // candidate points reconstructed from them (at most 1700)
    int anchorCount = 0;     // pattern markers that joined with their present points
    float cost = 0.0f;       // the pruned matched cost
    int reconstructedFrame = -1;  // run loop frame count of the candidate reconstruction
    int matchedFrame = -1;        // run loop frame count of the pattern matching
};

// More globs than this to reconstruct skip the step.
constexpr int maxMarkerRays = 32767;
// Candidates numbered above this are ignored.
constexpr int kMaxPatternCandidates = 1700;

// The step's stage object: owns the marker generator, the rays, the candidate ray table, the
// points and ids and the per-marker tables. Buffers grow to the largest frame and are kept;
// the arrays handed to the generator and the matcher are reallocated only when their counts
// change from one call to the next.
class PatternPointReconstructor
{
public:
    // As reconstructPatternPoints.
    PatternReconstructionSummary reconstruct(GlobLists& globs,
                                             const VtDArray<PatternInfo*>& patterns, int minRays,
                                             IdentifyPatternPointsFunction identify,
                                             VtDArray<int>& patternStatus, float costLimit,
                                             const PatternReconstructionFrame& frame);

    // Of the last call that reached the matching: the points (candidates first, then the
    // anchors in marker order) and their ids after matching and pruning.
    const VtDArray<VtPoint>& points() const { return m_points; }
    const VtDArray<int>& ids() const { return m_ids; }

private:
    void markAnchors(const VtDArray<PatternInfo*>& patterns, const MarkerResultTable& table);
    void apply(GlobLists& globs, const VtDArray<PatternInfo*>& patterns,
               VtDArray<int>& patternStatus, int cameraCount, int candidateCount);

    vt_genmarkers::MarkerGenerator m_generator;
    GenMarkersRays m_rays;
    VtDArray<int> m_rayMarker;                 // per ray: candidate number from 1, or 0
    std::vector<const Glob_t*> m_candidateRows; // candidate ray table, row per candidate
    VtDArray<VtPoint> m_points;
    VtDArray<int> m_ids;
    std::vector<int> m_idsBefore;
    std::vector<unsigned char> m_patternMarker;  // per marker: named by a constraint
    std::vector<unsigned char> m_anchor;         // per marker: pattern marker with 2+ rays
    std::vector<int> m_anchors;                  // the anchor markers in marker order
    std::vector<int> m_markerChange;             // per marker: 0, 1 lost, 2 gained
    std::vector<int> m_patternOfMarker;          // per marker: its pattern, -1 for none
    std::vector<unsigned char> m_identified;     // per pattern: has an identified point
    std::vector<int> m_relabel;                  // per marker: its new 0-based id
};
