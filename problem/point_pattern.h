#pragma once

#include "math/point.h"
#include "toolkit/array.h"
#include "toolkit/list.h"
#include "toolkit/str.h"

#include <iosfwd>

// A rigid cluster of numbered points described by the distances between pairs of them,
// with its text file "Vyr Point Pattern File" (DISTANCES and INCLUDE blocks). Readers and
// writers report on the process-wide default status; none aborts.
//
// Point ids are 1-based and lie in 1..kMaxPointId; files with other ids (also after an
// include offset) are refused. An included file that is already open up the chain, or one
// more than 16 levels deep, is refused (system/include_chain.h). The per-id operations skip ids below 1.
class VhPointPattern
{
public:
    static constexpr int kMaxPointId = 1700;

    // The distance between two points.
    struct Constraint
    {
        int id1 = 0;
        int id2 = 0;
        float average = 0.0f;
        float weight = 0.0f;  // 1 / standard deviation^2

        // (average - distance)^2 * weight.
        float cost(float distance) const;
        // The distances whose cost stays within penalty: average -+ sqrt(penalty / weight).
        void range(float penalty, float& low, float& high) const;
    };

    // An INCLUDE block not yet resolved.
    struct Include
    {
        VtStr fileName;
        int markerIdOffset = 0;
    };

    VhPointPattern() = default;
    // Copies the constraints and deep-copies the include entries.
    VhPointPattern(const VhPointPattern& other);
    VhPointPattern& operator=(const VhPointPattern& other);
    // Deletes the include entries.
    ~VhPointPattern();

    // Replaces the pattern by the file's contents. Messages: those of the readability check,
    // "Couldn't open <path>.", or the parser's followed by "Error reading pattern file <path>.".
    void readFile(const VtStr& path, bool resolveIncludes);

    // Appends an include entry holding a copy of the name.
    void addInclude(const VtStr& fileName, int markerIdOffset);
    // Empties the constraints and deletes the include entries.
    void clear();

    // Smallest / largest id over both ids of every constraint; 2147483647 / 0 when empty.
    int minPointId() const;
    int maxPointId() const;
    // Number of distinct ids.
    int pointCount() const;
    // Keeps, in order, the constraints of which neither id is listed.
    void removePoints(const VtDArray<int>& ids);
    // One pattern per connected part of the constraint graph, ordered by the part's smallest
    // id, constraints in their order; parts is emptied first.
    void splitConnected(VtDArray<VhPointPattern>& parts) const;
    // True when there are include entries and no constraint.
    bool isIncludeOnly() const;

    // Cost of giving pattern id assignment[i] (0: none) to points[i]: per constraint twice
    // its cost at the assigned points' distance, or 2 * penalty when an end has no point,
    // plus penalty once for every distinct id without a point. Entries whose id is not a
    // pattern id count as unassigned; with several points on one id the last one counts.
    // assignment has one entry per point. Only reads; allocates nothing for ids up to
    // kMaxPointId.
    float assignmentCost(const VtDArray<VtPoint>& points, const VtDArray<int>& assignment,
                         float penalty) const;
    // assignmentCost with no point assigned: penalty * (2 * constraints + distinct ids).
    float unassignedCost(float penalty) const;
    // assignmentCost, also writing "Error <cost>: <id1><-><id2>: dist=<d>, range=(<low>,<high>)"
    // and a line feed to out (standard error by default) for every constraint with both ends
    // assigned whose cost exceeds penalty.
    float reportAssignmentErrors(const VtDArray<VtPoint>& points, const VtDArray<int>& assignment,
                                 float penalty) const;
    float reportAssignmentErrors(const VtDArray<VtPoint>& points, const VtDArray<int>& assignment,
                                 float penalty, std::ostream& out) const;
    // Unassigns, one at a time, the point whose removal lowers the cost most (the lowest index
    // on ties) while one does; returns assignmentCost of the result. Allocates nothing for
    // ids up to kMaxPointId.
    float pruneAssignment(VtDArray<int>& assignment, const VtDArray<VtPoint>& points,
                          float penalty) const;
    // Largest upper range bound (average + sqrt(penalty / weight)) among the edges of a
    // minimum spanning forest of the constraint graph; 0 without constraints.
    float maxSpanningTreeRange(float penalty) const;
    // Resizes assignment to one entry per point and gives each point a pattern id (0: none)
    // by iterated relaxation over passes passes; returns the total context cost of the
    // chosen assignment. Fewer than 1 pass acts like an empty pattern: every entry 0, cost 0.
    // Allocates its tables per call; a reused VhPointPatternMatcher keeps them.
    float matchPoints(VtDArray<int>& assignment, const VtDArray<VtPoint>& points, int passes,
                      float penalty) const;

    VtDArray<Constraint> constraints;
    VtList<Include*> includes;  // owned entries, in file order
};

// Equal counts and every constraint equal field by field (floats exactly).
bool operator==(const VtDArray<VhPointPattern::Constraint>& a,
                const VtDArray<VhPointPattern::Constraint>& b);

// Clears the pattern, then parses a pattern file's text; with resolveIncludes set, resolves
// the include entries at the end of the input.
void readPointPatternStream(VhPointPattern& pattern, std::istream& in, bool resolveIncludes);
// Reads every include entry's file (resolving its own includes) and combines them in order
// behind the pattern's constraints. On failure ("Unable to include sub-point pattern.") the
// pattern keeps its constraints and its include entries.
void includePointPatterns(VhPointPattern& pattern);
// result = first's constraints followed by second's with offset added to both ids. Refuses
// (result empty) an offset that would make a shifted id repeat one of first's ids or leave
// 1..kMaxPointId. result may be first.
void combinePointPatterns(VhPointPattern& result, const VhPointPattern& first,
                          const VhPointPattern& second, int offset);
// Writes the pattern to path (replacing it once complete); messages on the default status.
void writePointPatternFile(const VhPointPattern& pattern, const VtStr& path);
// Writes the text form: header, DISTANCES block, INCLUDE blocks.
void writePointPatternStream(const VhPointPattern& pattern, std::ostream& out);
