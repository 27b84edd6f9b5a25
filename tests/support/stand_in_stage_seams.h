#pragma once

#include "driver/run/tracking_stages.h"

namespace test_support {

// Stage seams that do nothing: nothing is identified (globs keep the ids they were read
// with), no candidate costs, no pattern results or patterns, no reassignment, no normality
// requests, pattern costs 0, no drift update, and nothing written. Tests override the calls
// they watch.
class StandInStageSeams : public TrackingStageSeams
{
public:
    void identifyGlobs(IdentifyCall& call) override
    {
        for (int m = 0; m < call.markerCount; ++m) call.identifyCounts[m] = 0;
    }
    VtNullable<float> candidateCost(int, int, int) override { return {}; }
    void identifyPointPatterns(GlobLists&, VtDArray<int>& results, int, bool) override
    {
        for (int& r : results) r = 0;
    }
    int predReassign(GlobLists&, const Point*, bool) override { return 0; }
    void runNormalityCheck(const float*, const VtDArray<float>&, bool&) override {}
    float patternAssignmentCost(int) override { return 0.0f; }
    const VtDArray<PatternInfo>* patterns() override { return nullptr; }
    void compensateDrift(const MarkerResultTable&, GlobLists&, int) override {}
    void writeToClient(const unsigned char*, int) override {}
};

} // namespace test_support
