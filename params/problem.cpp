/*
 * Moves problems about within the run's array and answers questions about their parameters. A
 * problem is the sole owner of its analysis data and remote part, so swapping and reordering go
 * through an assignment that empties its source. solve only forwards to the installed service.
 */
#include "params/problem.h"

#include "params/index_map.h"
#include "params/params_services.h"
#include "params/tag_prefix.h"
#include "toolkit/check.h"

#include <utility>

namespace {

void swapProblems(VtDArray<Problem>& problems, int a, int b)
{
    // Each assignment hands the owned parts on, so every target has already given up its own and
    // nothing is deleted.
    Problem held;
    held = problems[a];
    problems[a] = problems[b];
    problems[b] = held;
}

}  // namespace

// A new field of Problem needs a line here, or reordering loses its value.
Problem& Problem::operator=(Problem& other)
{
    if (this == &other) return *this;
    ProblemTypeParams::operator=(other);
    sysVarCount = other.sysVarCount;
    markerIdOffset = other.markerIdOffset;
    sysVarIdOffset = other.sysVarIdOffset;
    bodyNameSuffix = other.bodyNameSuffix;
    markerCount = other.markerCount;
    autoPattern = other.autoPattern;
    pattern = other.pattern;
    patternFile = other.patternFile;
    params = other.params;
    resetPending = other.resetPending;
    singleBody = other.singleBody;
    objects = other.objects;
    faces = other.faces;
    markers = other.markers;
    sysVarOps = other.sysVarOps;
    normality = other.normality;
    problemReliability = other.problemReliability;
    analysis = other.analysis;
    remote = std::move(other.remote);
    return *this;
}

void setProblemArrayCount(VtDArray<Problem>& problems, int count)
{
    MOKAR_CHECK(count >= 0);
    if (count == problems.count()) return;
    problems.resize(count);
}

void reorderProblems(VtDArray<Problem>& problems, const VtDArray<int>& map)
{
    const int n = map.count();
    const int oldCount = problems.count();
    for (int k = 0; k < n; ++k) {
        MOKAR_CHECK(map[k] >= -1 && map[k] < oldCount);
        // A problem named twice would already have given its owned parts to the first position.
        for (int j = 0; j < k; ++j) MOKAR_CHECK(map[k] == -1 || map[j] != map[k]);
    }

    // Growing comes first so that every target position exists, and shrinking last because sources
    // may lie beyond n. With three problems and map {2, -1}, position 0 takes problem 2, position
    // 1 a default, and the array is then cut to two.
    if (oldCount < n) setProblemArrayCount(problems, n);
    applyIndexMap(
        map, [&](int a, int b) { swapProblems(problems, a, b); },
        [&](int to, int from) { problems[to] = problems[from]; },
        [&](int k) {
            Problem fresh;
            problems[k] = fresh;
        });
    if (n < oldCount) setProblemArrayCount(problems, n);
}

bool hasParam(const VtDArray<ProblemParamEntry>& params, const VtStr& tag)
{
    for (const ProblemParamEntry& entry : params) {
        if (entry.tag == tag) return true;
        char prefix[kTagPrefixSize];
        // An entry "OBJECT2/X" thus answers for the tag "OBJECT2".
        if (splitTagPrefix(entry.tag.c_str(), prefix) != nullptr && tag == prefix) return true;
    }
    return false;
}

void Problem::solve(int problemIndex, ProblemSolveContext& context, const AnalysisFrame& frame)
{
    requireParamsService(paramsServices().solveProblem, "solveProblem")(*this, problemIndex,
                                                                          context, frame);
}
