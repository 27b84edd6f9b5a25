#pragma once

#include "math/point.h"
#include "problem/point_pattern.h"
#include "toolkit/array.h"
#include "toolkit/forest.h"

// Learns a point pattern from recorded frames: per pair of points the statistics of their
// distance over the frames in which both were seen, then constraints for the pairs whose
// distance stayed nearly constant. Each rigid group of points is linked by a minimum
// spanning tree (a pair weighing its mean distance plus its largest deviation), every tree
// edge gets the lightest alternative that keeps the group connected without it, points
// with too few constraints are topped up, and each constraint is weighted from its spread.
//
// Points are numbered 0..n-1 here; the pattern gets ids 1..n (point i becomes id i + 1).
class VhPointPatternGenerator
{
public:
    // Statistics of one pair of points.
    struct Stat
    {
        float sum = 0.0f;
        float sumSquares = 0.0f;
        float mean = 0.0f;  // set by computeStatistics
        float max = -3.4028235e38f;
        float min = 3.4028235e38f;
        float stddev = 0.0f;        // set by computeStatistics
        float maxDeviation = 0.0f;  // larger of max - mean and mean - min
        int frameAtMax = -1;
        int frameAtMin = -1;
        int frameOfMaxDeviation = -1;
        int count = 0;  // frames in which both points were seen
    };

    // One frame: points indexed by point number, null for a point not seen.
    struct Frame
    {
        int frameNumber = 0;
        VtDArray<VtPoint*> points;
    };

    using Edge = VtMinimumSpanningTreeCreator::Edge;

    // A generator for n points (0: an empty one).
    explicit VhPointPatternGenerator(int n);

    // Adds the distances of every pair seen in the frame; the statistics become stale.
    // Points past the generator's n are ignored, with one warning per generator.
    void addFrame(const Frame& frame);
    // Mean, deviation and spread of every pair, when stale.
    void computeStatistics();
    // Replaces the pattern's constraints (include entries untouched) with those chosen from
    // the statistics as last computed: every point gets at least minDegree constraints where
    // candidates allow, and a constraint's range spans k standard deviations.
    void generate(VhPointPattern& pattern, int minDegree, float k);
    // Number of connected components of the flagged edges; labels receive one entry per
    // point, 0, 1, ... in the order of each component's lowest point, -1 for points on no
    // flagged edge.
    int countComponents(VtDArray<int>& labels, const VtDArray<Edge>& edges, const VtDArray<bool>& flags) const;

    // The statistics of the pair i < j.
    const Stat& stat(int i, int j) const { return stats[i][j]; }

    VtDArray<VtDArray<Stat>> stats;  // n rows of n; only i < j is used
    int statisticsValid = 0;         // 1 after computeStatistics, 0 after addFrame
    int pointCount = 0;

private:
    bool m_warnedAboutExtraPoints = false;
};
