/*
 * Sizes the candidate storage and refits single candidates; reset comes first, as its camera count
 * is the row stride.
 */
#include "tracking/candidate_set.h"

void CandidateSet::reset(int cameras)
{
    count = 0;
    cameraCount = cameras;
    if (rayCounts.count() < kMaxCandidates) {
        rayCounts.resize(kMaxCandidates);
        points.resize(kMaxCandidates);
        residuals.resize(kMaxCandidates);
        rayRecords.resize(kMaxCandidates);
    }
    const int entries = kMaxCandidates * cameras;
    // Fewer cameras keep the larger buffer but change the stride, so earlier rows mean nothing
    // after a reset.
    if (rows.count() < entries) rows.resize(entries);
}

void CandidateSet::update(int c, const GlobLists& globs, const Dlt_t& calibration)
{
    residuals[c] = updateCandidate(rayCounts[c], points[c], rayRecords[c], rows.data(), c, globs,
                                   calibration);
}
