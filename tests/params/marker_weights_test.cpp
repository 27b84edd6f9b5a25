/*
 * Checks how one weight per marker is gathered from the problems and then scaled so that the
 * weights of each problem average one. updateMarkerWeights sizes and fills both arrays, while
 * computeMarkerWeights refreshes arrays that already have their size. WeightedAnalysisData
 * supplies the weights that an analysis problem is asked for.
 */
#include "params/marker_weights.h"

#include "params/problem.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Analysis data that holds marker weights.
struct WeightedAnalysisData : AnalysisDataInterface
{
    explicit WeightedAnalysisData(std::initializer_list<float> values)
    {
        for (float w : values) weights.append(w);
    }
    // Hands out the member itself, so a test can change a weight later and the next computation
    // sees it.
    VtDArray<float>* markerWeights() override { return &weights; }
    VtDArray<float> weights;
};

void makeAnalysis(Problem& problem, int offset, int markerCount,
                  std::initializer_list<float> weights)
{
    problem.type = 5;
    problem.markerIdOffset = offset;
    problem.markerCount = markerCount;
    problem.analysis.analysisData = std::make_unique<WeightedAnalysisData>(weights);
}

std::vector<float> values(const VtDArray<float>& array) { return {array.begin(), array.end()}; }

TEST(MarkerWeightsTest, NormalisesEachProblemToAnAverageOfOne)
{
    struct Case
    {
        const char* name;
        std::initializer_list<float> analysisWeights;
        std::vector<float> weights;
        std::vector<float> normalised;
    };
    // The factor is marker count over weight sum: 2, 2, 4 gives 3 / 8 and so 0.75, 0.75, 1.5. A
    // marker without an analysis weight counts as 1, so 3, 1, 1 is scaled by 3 / 5. Surplus
    // weights are ignored. A zero sum gives no factor, so each normalised weight becomes 1 while
    // the raw ones stay 0.
    const Case cases[] = {
        {"weights 2, 2, 4", {2.0f, 2.0f, 4.0f}, {2, 2, 4}, {0.75f, 0.75f, 1.5f}},
        {"all zero", {0.0f, 0.0f, 0.0f}, {0, 0, 0}, {1, 1, 1}},
        {"fewer analysis weights than markers", {3.0f}, {3, 1, 1}, {1.8f, 0.6f, 0.6f}},
        {"more analysis weights than markers", {1.0f, 1.0f, 1.0f, 9.0f}, {1, 1, 1},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        VtDArray<Problem> problems(1);
        makeAnalysis(problems[0], 0, 3, c.analysisWeights);
        VtDArray<float> weights;
        VtDArray<float> normalised;
        updateMarkerWeights(weights, normalised, problems, 3);
        EXPECT_EQ(values(weights), c.weights) << c.name;
        ASSERT_EQ(normalised.count(), 3) << c.name;
        for (int m = 0; m < 3; ++m) EXPECT_FLOAT_EQ(normalised[m], c.normalised[m]) << c.name;
    }
}

TEST(MarkerWeightsTest, OnlyAnalysisProblemsGiveWeightsAndUnownedMarkersKeepZero)
{
    VtDArray<Problem> problems(4);
    problems[0].type = 4;  // a marker problem: weights 1
    problems[0].markerCount = 2;
    makeAnalysis(problems[1], 2, 2, {1.0f, 3.0f});
    problems[2].type = 5;  // analysis without data
    problems[2].markerIdOffset = 4;
    problems[2].markerCount = 1;
    makeAnalysis(problems[3], 7, 3, {5.0f, 5.0f, 5.0f});  // reaches past the total of 8

    VtDArray<float> weights;
    VtDArray<float> normalised(3, 9.0f);  // resized and cleared
    updateMarkerWeights(weights, normalised, problems, 8);
    // Markers 5 and 6 belong to no problem: their raw weight is 1, but the normalised one stays 0.
    // Markers 2 and 3 are scaled by 2 / 4, and of the last problem only marker 7 lies within the
    // total.
    EXPECT_EQ(values(weights), (std::vector<float>{1, 1, 1, 3, 1, 1, 1, 5}));
    EXPECT_EQ(values(normalised), (std::vector<float>{1, 1, 0.5f, 1.5f, 1, 0, 0, 1}));

    // A later weight change takes effect through computeMarkerWeights alone.
    static_cast<WeightedAnalysisData*>(problems[1].analysis.analysisData.get())->weights[0] = 3;
    // Markers 2 and 3 now both weigh 3, so the factor is 2 / 6 and both normalise to 1.
    computeMarkerWeights(weights, normalised, problems);
    EXPECT_EQ(weights[2], 3.0f);
    EXPECT_EQ(normalised[2], 1.0f);
    EXPECT_EQ(normalised[3], 1.0f);
}

}  // namespace
