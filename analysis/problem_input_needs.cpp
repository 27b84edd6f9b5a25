/*
 * Derives from one pass over the problem list, combined with the optical switch, which inputs the
 * run has to read.
 */
#include "analysis/problem_input_needs.h"

namespace {

constexpr int kAnalyzeType = 5;
constexpr int kRemoteType = 6;

}  // namespace

void getProblemInputNeeds(const VtDArray<Problem>& problems, bool opticalEnabled,
                          ProblemInputNeeds& needs)
{
    bool allRemote = true;
    bool imus = false;
    for (int p = 0; p < problems.count(); ++p) {
        const Problem& problem = problems[p];
        if (problem.type == kAnalyzeType && problem.analysis.imus.count() > 0) imus = true;
        if (problem.type != kRemoteType) allRemote = false;
    }
    // Stored before the early return, so it is updated with optical input off too.
    needs.imuInputUsed = imus;
    if (!opticalEnabled) {
        needs.opticalInputNeeded = false;
        return;
    }
    // Tested first because an empty list leaves allRemote true.
    if (problems.count() == 0) {
        needs.opticalInputNeeded = true;
        needs.noTracking = true;
    } else if (!allRemote) {
        needs.opticalInputNeeded = true;
    }
}
