#pragma once

#include "toolkit/array.h"

// Per-marker weights of the run: 1 unless an analysis problem gives its own, and the
// normalised weights that average 1 within each problem.

struct Problem;

// Sizes normalisedWeights to markerTotal (when it differs), sets every normalised weight to
// 0, then computeMarkerWeights; markers outside every problem keep 0.
void updateMarkerWeights(VtDArray<float>& markerWeights, VtDArray<float>& normalisedWeights,
                         const VtDArray<Problem>& problems, int markerTotal);

// markerWeights becomes normalisedWeights' length of 1.0, with every analysis problem's
// weights j (j < its markerCount and the run index below the total) at markerIdOffset + j.
// Then, per problem with markers, the normalised weights are its weights times
// count / sum, or all 1 when the sum is 0. Normalised weights outside every problem are
// left alone.
void computeMarkerWeights(VtDArray<float>& markerWeights, VtDArray<float>& normalisedWeights,
                          const VtDArray<Problem>& problems);
