/*
 * Builds the weights in two passes over the problems: weights from analysis problems first replace
 * the default 1, then each problem's markers are scaled to average 1. The length of
 * normalisedWeights serves as the marker total for both arrays, so it must be sized before
 * computeMarkerWeights runs, as updateMarkerWeights does.
 */
#include "params/marker_weights.h"

#include "params/problem.h"

#include <algorithm>

namespace {

constexpr int kAnalyzeType = 5;

}  // namespace

void updateMarkerWeights(VtDArray<float>& markerWeights, VtDArray<float>& normalisedWeights,
                         const VtDArray<Problem>& problems, int markerTotal)
{
    if (normalisedWeights.count() != markerTotal) normalisedWeights.resize(markerTotal);
    // The computation writes only inside the problems' ranges, so values from an earlier call
    // would otherwise survive elsewhere.
    for (float& w : normalisedWeights) w = 0.0f;
    computeMarkerWeights(markerWeights, normalisedWeights, problems);
}

void computeMarkerWeights(VtDArray<float>& markerWeights, VtDArray<float>& normalisedWeights,
                          const VtDArray<Problem>& problems)
{
    const int total = normalisedWeights.count();
    if (markerWeights.count() != total) markerWeights.resize(total);
    for (float& w : markerWeights) w = 1.0f;

    for (const Problem& problem : problems) {
        if (problem.type != kAnalyzeType) continue;
        const VtDArray<float>* weights = problem.analysis.markerWeights();
        if (weights == nullptr) continue;
        const int offset = problem.markerIdOffset;
        for (int j = 0; j < weights->count() && j < problem.markerCount; ++j) {
            const int m = offset + j;
            if (m >= 0 && m < total) markerWeights[m] = (*weights)[j];
        }
    }

    for (const Problem& problem : problems) {
        const int first = std::max(problem.markerIdOffset, 0);
        const int end = std::min(problem.markerIdOffset + problem.markerCount, total);
        const int n = end - first;
        if (problem.markerCount <= 0 || n <= 0) continue;
        float sum = 0.0f;
        for (int m = first; m < end; ++m) sum += markerWeights[m];
        // Weights 1, 1 and 2 sum to 4, so scale is 0.75 and the results are 0.75, 0.75 and 1.5. n
        // counts only the markers inside the run, matching what was summed.
        const float scale = sum != 0.0f ? static_cast<float>(n) / sum : 0.0f;
        for (int m = first; m < end; ++m)
            normalisedWeights[m] = sum != 0.0f ? markerWeights[m] * scale : 1.0f;
    }
}
