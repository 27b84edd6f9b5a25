/*
 * Solves one frame for all problems by handing each a view of the run's arrays, shifted to its own
 * slices. A solve has two halves: solveProblemByType, then finishProblemSolve for extra bodies and
 * closing adjustments. Only the first half may run on pool threads, and only when every problem is
 * an analyze problem, because the second half uses the shared model. Changes are forwarded at once
 * on the sequential path and collected in one list per problem on the parallel path, then reported
 * in problem order. The parallel path depends on slices that do not overlap.
 */
#include "analysis/problem_solve.h"

#include "analysis/human_solve.h"
#include "analysis/object_solve.h"
#include "analysis/remote_data.h"
#include "toolkit/check.h"
#include "tracking/worker_pool.h"

#include <limits>

namespace {


// Passes a problem's changes on to the target under the problem's prefixed name.
class ProblemParameterChangedFunction final : public ParameterChangedFunction
{
public:
    // The target is borrowed, not owned, and must outlive this object.
    ProblemParameterChangedFunction(int problemIndex, ParameterChangedFunction* target)
        : m_problemIndex(problemIndex), m_target(target)
    {
    }
    void changed(const VtStr& name, const VtStr& value) override
    {
        m_target->changed(makeProblemParameterName(m_problemIndex, name), value);
    }

private:
    int m_problemIndex;
    ParameterChangedFunction* m_target;
};

// Collects a problem's changes for the calling thread to report after the join.
class StoreChangedParametersFunction final : public ParameterChangedFunction
{
public:
    // Names are stored without the problem prefix, which solveAllProblems adds when it reports the
    // lists.
    explicit StoreChangedParametersFunction(VtDArray<ChangedParameter>* list) : m_list(list) {}
    void changed(const VtStr& name, const VtStr& value) override
    {
        m_list->append(ChangedParameter{name, value});
    }

private:
    VtDArray<ChangedParameter>* m_list;
};

// One problem of another type is enough to send the whole frame down the sequential path, as the
// closed-form types work on the shared model. An empty list counts as all analyze.
bool allAnalyze(const VtDArray<Problem>& problems)
{
    for (int i = 0; i < problems.count(); ++i)
        if (problems[i].type != 5) return false;
    return true;
}

bool rangesOverlap(int firstA, int countA, int firstB, int countB)
{
    // Needed because an empty range inside another would pass the test below: first 5, count 0
    // against first 0, count 10 gives 5 < 10 and 0 < 5.
    if (countA <= 0 || countB <= 0) return false;
    // The ranges are half-open, so slices that only touch do not overlap: 0 with 40 elements and
    // 40 with 25 fail on 40 < 40.
    return firstA < firstB + countB && firstB < firstA + countA;
}

} // namespace

VtStr makeProblemParameterName(int problemIndex, const VtStr& name)
{
    VtStr text;
    text.format("PROBLEM%d/", problemIndex + 1);
    text.append(name.c_str());
    return text;
}

void applySysVarAdjustments(float* values, int sliceCount, const VtDArray<SysVarOp_t>& adjustments)
{
    for (int k = 0; k < adjustments.count(); ++k) {
        const SysVarOp_t& op = adjustments[k];
        if (op.index < 1 || op.index > sliceCount) continue;
        // A reference into the slice, so each adjustment sees the result of those before it: set 2
        // then multiply by 3 gives 6, while the reverse order gives 2.
        float& v = values[op.index - 1];
        switch (op.kind) {
        case SysVarOp_t::Set: v = op.value; break;
        case SysVarOp_t::Multiply: v *= op.value; break;
        case SysVarOp_t::Add: v += op.value; break;
        default: break;
        }
    }
}

std::optional<std::pair<int, int>> findOverlappingProblemSlices(const VtDArray<Problem>& problems)
{
    for (int i = 0; i < problems.count(); ++i)
        for (int j = i + 1; j < problems.count(); ++j) {
            const Problem& a = problems[i];
            const Problem& b = problems[j];
            if (rangesOverlap(a.markerIdOffset, a.markerCount, b.markerIdOffset, b.markerCount) ||
                rangesOverlap(a.sysVarIdOffset, a.sysVarCount, b.sysVarIdOffset, b.sysVarCount))
                return std::pair<int, int>{i, j};
        }
    return std::nullopt;
}

AnalysisFrame problemFrame(const Problem& problem, const AllProblemsFrame& frame,
                           ParameterChangedFunction* changed)
{
    const int m = problem.markerIdOffset;
    AnalysisFrame out;
    // An absent array stays null instead of becoming a shifted null pointer, so the solve can
    // still tell that it is absent.
    out.rayCounts = frame.rayCounts ? frame.rayCounts + m : nullptr;
    out.targets = frame.markers ? frame.markers + m : nullptr;
    out.outputFlags = frame.markerFlags ? frame.markerFlags + m : nullptr;
    // Six floats per marker: a marker offset of 40 starts at float 240.
    out.rays = frame.rays ? frame.rays + 6 * m : nullptr;
    out.pointWeights = frame.pointWeights ? frame.pointWeights + m : nullptr;
    out.rayWeights = frame.rayWeights ? frame.rayWeights + m : nullptr;
    // Shifted without a null test, so the frame must always bring a variable vector.
    out.sysVars = frame.sysVars + problem.sysVarIdOffset;
    out.changed = changed;
    out.outputFrame = frame.outputFrame;
    out.evaluateOnly = frame.evaluateOnly;
    out.frameCounter = frame.frameCounter;
    return out;
}

void solveProblemByType(Problem& problem, ProblemSolveContext& context, const AnalysisFrame& frame)
{
    float* values = frame.sysVars;
    // Run before the solve so that it starts from the adjusted values; the same list is applied
    // again at the end of finishProblemSolve.
    applySysVarAdjustments(values, problem.sysVarCount, problem.sysVarOps);
    switch (problem.type) {
    case 1:
    case 2:
        MOKAR_CHECK(context.model != nullptr);
        solveHumanModel(*context.model, problem, asPoints(frame.targets), values);
        break;
    case 3:
        MOKAR_CHECK(context.model != nullptr);
        solveObjectBody(*context.model, problem.object, asPoints(frame.targets), values);
        break;
    case 4:
        // Needs at least one marker and three variables in the problem's slices.
        values[0] = frame.targets[0].x;
        values[1] = frame.targets[0].y;
        values[2] = frame.targets[0].z;
        break;
    // The one solve that pool threads may run: it gets only this problem's view of the frame and
    // does not use the context.
    case 5: problem.analysis.solveFrame(frame); break;
    case 6:
        MOKAR_CHECK(problem.remote != nullptr);
        copyRemoteValues(*problem.remote, values, problem.sysVarCount);
        break;
    default: break;
    }
}

void finishProblemSolve(Problem& problem, int problemIndex, ProblemSolveContext& context,
                        const AnalysisFrame& frame)
{
    float* values = frame.sysVars;
    const bool hasHands = context.handBodies != nullptr &&
                          problemIndex < context.handBodies->count() &&
                          (*context.handBodies)[problemIndex].count() > 0;
    // The model is demanded only when there are bodies to solve, so an analyze problem without
    // extras runs with a null model.
    if (problem.objects.count() > 0 || hasHands || problem.markers.count() > 0) {
        MOKAR_CHECK(context.model != nullptr);
        Point* markers = asPoints(frame.targets);
        // Objects go first, and a fitted object moves its markers, so later objects and the hand
        // and marker bodies work from the moved positions. Changing the order can change the
        // results.
        for (int k = 0; k < problem.objects.count(); ++k)
            solveObjectBody(*context.model, problem.objects[k], markers, values);
        if (hasHands) {
            MOKAR_CHECK(context.assignment != nullptr);
            const VtDArray<HandBody>& hands = (*context.handBodies)[problemIndex];
            for (int k = 0; k < hands.count(); ++k)
                solveScaledExtraBody(*context.model, hands[k], markers, values,
                                     *context.assignment);
        }
        for (int k = 0; k < problem.markers.count(); ++k)
            solveMarkerBody(*context.model, problem.markers[k], markers, values);
    }
    // Gives the adjustments the last word over solved values. A variable that no solve writes gets
    // the list twice: starting from 0, an add of 5 leaves 5 after the opening pass and 10 here.
    applySysVarAdjustments(values, problem.sysVarCount, problem.sysVarOps);
}

void solveProblem(Problem& problem, int problemIndex, ProblemSolveContext& context,
                  const AnalysisFrame& frame)
{
    solveProblemByType(problem, context, frame);
    finishProblemSolve(problem, problemIndex, context, frame);
}

void solveAllProblems(ProblemSolveContext& context, const AllProblemsFrame& frame,
                      VtDArray<Problem>& problems, WorkerPool* pool,
                      ParameterChangedFunction& changed)
{
    // Done once before either path, so no value of the previous frame reaches the opening
    // adjustments.
    for (int v = 0; v < frame.sysVarCount; ++v) frame.sysVars[v] = 0.0f;

    const int count = problems.count();
    if (pool == nullptr || !allAnalyze(problems)) {
        for (int i = 0; i < count; ++i) {
            ProblemParameterChangedFunction forward(i, &changed);
            // Both halves of problem i finish before problem i + 1 starts, and the forwarder is
            // needed only for this call.
            problems[i].solve(i, context, problemFrame(problems[i], frame, &forward));
        }
        return;
    }

    // Each analyze solve writes only its own slices and analysis data; the lists are each
    // written by the one thread that solves their problem. A single problem, or a pool
    // without threads, is solved on the caller without waking the pool: nothing to share.
    VtDArray<VtDArray<ChangedParameter>>& lists = context.changeLists;
    // The outer array gets its size before the work starts, because each work item holds the
    // address of its element.
    if (lists.count() != count) lists.resize(count);
    WorkerPool* sharing = count > 1 && pool->threadCount() > 0 ? pool : nullptr;
    runWorkItems(sharing, count, [&](int /*recordIndex*/, int m) {
        // Indexed by the problem and not by the thread, so it does not matter which thread takes
        // which problem.
        StoreChangedParametersFunction store(&lists[m]);
        solveProblemByType(problems[m], context, problemFrame(problems[m], frame, &store));
    });

    // The extra bodies share the analysis model: solved here, one problem after the other.
    for (int m = 0; m < count; ++m) {
        ProblemParameterChangedFunction forward(m, &changed);
        finishProblemSolve(problems[m], m, context, problemFrame(problems[m], frame, &forward));
    }
    // Waits until every problem is done: even if the second problem finished first, the changes of
    // the first are reported first.
    for (int m = 0; m < count; ++m) {
        for (int k = 0; k < lists[m].count(); ++k)
            changed.changed(makeProblemParameterName(m, lists[m][k].name), lists[m][k].value);
        // Emptied after reporting, or the next frame would report the same changes again.
        lists[m].resize(0);
    }
}

void applySysVarAdjustments(float* values, const VtDArray<SysVarOp_t>& adjustments)
{
    // The largest int as the length switches off the upper bound, so the caller must make sure
    // that the indices fit the array.
    applySysVarAdjustments(values, std::numeric_limits<int>::max(), adjustments);
}

void solveAllProblems(ProblemSolveContext& context, VtPoint* markers, uint8_t* markerFlags,
                      const float* rays, int markerCount, const int* rayCounts, float* sysVars,
                      const float* pointWeights, const float* rayWeights, int sysVarCount,
                      VtDArray<Problem>& problems, WorkerPool* pool,
                      ParameterChangedFunction& changed, const SolveFrameTag& tag,
                      int frameCounter)
{
    AllProblemsFrame frame;
    frame.markers = markers;
    frame.markerFlags = markerFlags;
    frame.rays = rays;
    frame.markerCount = markerCount;
    frame.rayCounts = rayCounts;
    frame.sysVars = sysVars;
    frame.pointWeights = pointWeights;
    frame.rayWeights = rayWeights;
    frame.sysVarCount = sysVarCount;
    frame.outputFrame = tag.outputFrame;
    // Any non-zero byte counts as true.
    frame.evaluateOnly = tag.evaluateOnly != 0;
    frame.frameCounter = frameCounter;
    solveAllProblems(context, frame, problems, pool, changed);
}
