/*
 * Checks how unlabelled 3D points are given the ids of distance patterns: the cost rule for one
 * cluster, one pattern matched against a point cloud, several patterns competing for points on one
 * or more threads, and the map from point id to pattern. The larger scenes append points to
 * Candidates, whose arrays run in parallel, and collect PatternInfo pointers in a PatternSet. The
 * ids array enters the threaded matcher with the present labels and comes back with the new ones,
 * so a scene matched more than once hands over a copy. An id of 0 means unidentified, and pattern
 * ids start at 1.
 */
#include "tracking/pattern_matcher.h"

#include "tests/tracking/cost_matrix_scene.h"
#include "tests/tracking/pattern_scene.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using pattern_test::Candidates;
using pattern_test::makeRigidBody;
using pattern_test::patternInfoOf;
using pattern_test::RigidBody;

constexpr float kPenalty = 3.0f;

// A quadrilateral without symmetry (every distance differs), sides about 80 to 130.
const VtPoint kCorners[4] = {{0, 0, 0}, {100, 0, 0}, {120, 80, 0}, {-10, 90, 0}};

// The quadrilateral with ids first .. first + 3 and every pair constrained.
VhPointPattern quadPattern(int first, float weight)
{
    const VtPoint* corners = kCorners;
    VhPointPattern pattern;
    // Four corners give 4 * 3 / 2 = 6 constraints. Their lengths come from the undistorted
    // corners, for example 100 between the first two ids.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            pattern.constraints.append(
                {first + a, first + b, pointDistance(corners[a], corners[b]), weight});
    return pattern;
}

// The quadrilateral at `at`, its last corner moved by moveLast along x; no ids.
void addQuad(Candidates& candidates, VtPoint at, float moveLast = 0.0f)
{
    const VtPoint* corners = kCorners;
    for (int a = 0; a < 4; ++a) {
        // Shifting by `at` keeps the distances, while moveLast changes the three that end at
        // corner 3. With 0.5 the length to corner 1 goes from about 142.13 to 141.74.
        candidates.points.append({corners[a].x + at.x + (a == 3 ? moveLast : 0.0f),
                                  corners[a].y + at.y, corners[a].z + at.z});
        candidates.ids.append(0);
        candidates.trueIds.push_back(0);
    }
}

// The patterns handed to the matcher, each with its present fit cost.
struct PatternSet
{
    void add(PatternInfo& info, float fitCost)
    {
        // The address is kept, so the PatternInfo must outlive the set and stay where it is. Its
        // position here is the pattern's index, and fitCosts has its entry at the same index.
        patterns.append(&info);
        fitCosts.append(fitCost);
    }
    VtDArray<PatternInfo*> patterns;
    VtDArray<float> fitCosts;
};

std::vector<int> asVector(const VtDArray<int>& ids)
{
    return std::vector<int>(ids.begin(), ids.end());
}

// Gives the first `assign` points ids 1, 2, ... and returns cost 7.
class FixedIdFn final : public patterniddetails::IdClusterFn
{
public:
    explicit FixedIdFn(int assign) : m_assign(assign) {}
    float operator()(VtDArray<int>& ids, const VtDArray<VtPoint>&, const PatternInfo&,
                     float) override
    {
        ++calls;
        // Points past m_assign are not touched, so the zeros the test expects there have to come
        // from the caller.
        for (int i = 0; i < ids.count() && i < m_assign; ++i) ids[i] = i + 1;
        return 7.0f;
    }
    int calls = 0;

private:
    int m_assign;
};

TEST(CalculateClusterTest, ClusterSizeAndIdentifiedShareDecideTheCost)
{
    // Pattern of 4 points; cluster 0 holds the first `size` points, cluster 1 one more.
    struct Case
    {
        const char* name;
        int size;
        bool requireAll;
        int minPointCount;
        int assign;      // ids the function object hands out
        float cost;      // expected, -1: the pattern's unassigned cost at the penalty
        bool called;
        bool written;
    };
    // The pattern has 4 ids, so 13 is the first size above 3 * 4 = 12. Of five clustered points
    // two ids are too few and three are enough, which pins that threshold from both sides.
    const Case cases[] = {
        {"below minPointCount costs the record's unassigned cost", 2, false, 3, 2, 5.0f, false,
         false},
        {"more than three times the point count likewise", 13, false, 3, 2, 5.0f, false, false},
        {"requireAllPoints needs the point count", 3, true, 1, 3, 5.0f, false, false},
        {"too few identified points give the pattern's unassigned cost", 5, false, 4, 2, -1.0f,
         true, false},
        {"enough identified points give the function's cost", 5, false, 4, 3, 7.0f, true, true},
    };
    for (const Case& c : cases) {
        PatternInfo info = patternInfoOf(quadPattern(1, 1.0f));
        info.unassignedCost = 5.0f;  // differs from the pattern's own, to tell them apart
        info.requireAllPoints = c.requireAll;
        info.minPointCount = c.minPointCount;
        VtDArray<VtPoint> points;
        VtDArray<int> clusterIds;
        for (int i = 0; i <= c.size; ++i) {
            points.append({static_cast<float>(i), 0, 0});
            clusterIds.append(i < c.size ? 0 : 1);
        }
        // -9 is neither an id nor the 0 of an unidentified point, so an untouched entry can be
        // told from one written as 0.
        VtDArray<int> idsOut(points.count(), -9);
        FixedIdFn fn(c.assign);
        PatternClusterScratch scratch;
        int evaluations = 0;
        const float cost = clusterWithIdFunction(fn, info, clusterIds, points, 0, idsOut,
                                                 kPenalty, evaluations, scratch);
        const float expected = c.cost < 0.0f ? info.pattern.unassignedCost(kPenalty) : c.cost;
        EXPECT_EQ(cost, expected) << c.name;
        EXPECT_EQ(fn.calls, c.called ? 1 : 0) << c.name;
        // A cluster turned away by its size adds nothing to the counter, while one whose ids are
        // rejected afterwards still counts as an evaluation.
        EXPECT_EQ(evaluations, fn.calls) << c.name;
        if (c.written) {
            // With size 5 and assign 3 the output reads 1, 2, 3, 0, 0 and then -9: cluster points
            // without an id are overwritten with 0.
            for (int i = 0; i < c.size; ++i) EXPECT_EQ(idsOut[i], i < c.assign ? i + 1 : 0);
            EXPECT_EQ(idsOut[c.size], -9) << "points of other clusters stay";
        } else {
            for (int id : idsOut) EXPECT_EQ(id, -9) << c.name;
        }
    }
}

TEST(MatchPatternToPointsTest, FindsARigidBodyAndKeepsOnlyTheCheapestConnectedPart)
{
    std::mt19937 random(3);
    const RigidBody body = makeRigidBody(1, 8, 4, 11);
    Candidates candidates;
    candidates.addBody(body, {500, 0, 0}, 0.5f, false, random);
    candidates.addStrays(6, {500, 0, 0}, 300.0f, random);
    VtDArray<int> ids;
    matchPatternToPoints(ids, candidates.points, patternInfoOf(body.pattern), kPenalty);
    EXPECT_EQ(asVector(ids), candidates.trueIds);

    // A chain 1-2-3-4-5 without point 3: parts {1, 2} (exact) and {4, 5} (stretched).
    VhPointPattern chain;
    // With id 3 unassigned, constraints 2-3 and 3-4 lack an end, which splits the chain into two
    // parts that share no constraint.
    for (int id = 1; id < 5; ++id) chain.constraints.append({id, id + 1, 100.0f, 1.0f});
    VtDArray<VtPoint> points;
    points.append({0, 0, 0});
    points.append({100, 0, 0});
    points.append({1000, 0, 0});
    // This pair is 101.2 apart where the constraint asks for 100, so it costs more than the exact
    // pair at 0 and 100.
    points.append({1101.2f, 0, 0});
    const float cost = matchPatternToPoints(ids, points, patternInfoOf(chain), kPenalty);
    ASSERT_EQ(ids.count(), 4);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], 0);
    // Two points have no orientation: swapping ids 1 and 2 leaves the distance at 100, so both
    // orders are right.
    EXPECT_TRUE((ids[0] == 1 && ids[1] == 2) || (ids[0] == 2 && ids[1] == 1))
        << ids[0] << " " << ids[1];
    // The returned cost has to be that of the ids handed back, after the dearer part was cleared.
    EXPECT_FLOAT_EQ(cost, chain.assignmentCost(points, ids, kPenalty));
}

TEST(IdentifyPatternsInThreadsTest, LargerMarginCommitsFirstAndTheOtherLosesTheTakenPoints)
{
    // Both patterns fit both quadrilaterals; B's heavier weights make the distorted one cost
    // it more, so B's margin is larger: B takes the exact one and A is left the other.
    PatternInfo a = patternInfoOf(quadPattern(1, 1.0f));
    PatternInfo b = patternInfoOf(quadPattern(5, 4.0f));
    Candidates candidates;
    addQuad(candidates, {0, 0, 0});
    addQuad(candidates, {2000, 0, 0}, 0.5f);
    PatternSet set;
    set.add(a, a.unassignedCost);
    set.add(b, b.unassignedCost);
    PatternMatchContext context;
    // Tolerance 1 keeps the rejection of poor fits out of this test, so the outcome rests on the
    // commit order. A was added first, yet B's ids 5 to 8 must land on the exact points.
    identifyPatternsInThreads(candidates.ids, candidates.points, set.patterns, set.fitCosts,
                              context, kPenalty, 1.0f);
    const std::vector<int> ids = asVector(candidates.ids);
    EXPECT_EQ(ids, std::vector<int>({5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(IdentifyPatternsInThreadsTest, ToleranceRejectsBadNewClustersButKeepsAGoodCurrentOne)
{
    struct Case
    {
        const char* name;
        float tolerance;
        float fitCost;  // of the labelled quadrilateral
        bool distortedIdentified;
        bool labelledKept;
    };
    // The points are the same in the three cases; the tolerance and the stated fit cost alone
    // change the outcome. In the middle case the new cluster is refused and the present labels do
    // not stay either.
    const Case cases[] = {
        {"tolerance 1 rejects nothing", 1.0f, 1000.0f, true, false},
        {"a badly fitting new cluster is rejected", 0.125f, 1000.0f, false, false},
        {"a present identification that fits better stays", 0.125f, 0.0f, false, true},
    };
    for (const Case& c : cases) {
        PatternInfo info = patternInfoOf(quadPattern(1, 1.0f));
        Candidates candidates;
        addQuad(candidates, {0, 0, 0}, 2.0f);      // distorted: fits, but not well
        addQuad(candidates, {3000, 0, 0}, 20.0f);  // labelled, its last corner far off
        for (int i = 0; i < 4; ++i) candidates.ids[4 + i] = i + 1;
        PatternSet set;
        // The fit cost is stated, not measured: 0 claims a perfect fit although the last corner is
        // 20 off, so the test controls what a new cluster has to beat.
        set.add(info, c.fitCost);
        PatternMatchContext context;
        identifyPatternsInThreads(candidates.ids, candidates.points, set.patterns,
                                  set.fitCosts, context, kPenalty, c.tolerance);
        int distorted = 0;
        for (int i = 0; i < 4; ++i) distorted += candidates.ids[i] > 0;
        int labelled = 0;
        for (int i = 0; i < 4; ++i) labelled += candidates.ids[4 + i] == i + 1;
        EXPECT_EQ(distorted > 0, c.distortedIdentified) << c.name;
        EXPECT_EQ(labelled == 4, c.labelledKept) << c.name;
    }
}

TEST(IdentifyPatternsInThreadsTest, TwoSubjectsGetTheirTrueIdsBackAtAnyThreadCount)
{
    const RigidBody first = makeRigidBody(1, 12, 5, 21);
    const RigidBody second = makeRigidBody(13, 10, 5, 22);
    PatternInfo firstInfo = patternInfoOf(first.pattern);
    PatternInfo secondInfo = patternInfoOf(second.pattern);
    std::mt19937 random(9);
    Candidates candidates;
    candidates.addStrays(5, {-800, 0, 0}, 200.0f, random);
    candidates.addBody(first, {-800, 0, 0}, 0.7f, false, random);  // labels cleared
    candidates.addBody(second, {800, 100, 0}, 0.7f, true, random);
    candidates.addStrays(5, {800, 100, 0}, 200.0f, random);
    PatternSet set;
    set.add(firstInfo, firstInfo.unassignedCost);
    set.add(secondInfo, secondInfo.unassignedCost);

    std::vector<std::vector<int>> results;
    for (int threads : {0, 3}) {
        cost_matrix_test::PlainThreadPool pool(threads);
        PatternMatchContext context(&pool);
        for (int run = 0; run < 2; ++run) {  // the reused context gives the same answer
            // The matcher writes into ids, and the second body's labels are part of its input, so
            // both runs need a fresh copy to start alike.
            VtDArray<int> ids = candidates.ids;
            identifyPatternsInThreads(ids, candidates.points, set.patterns, set.fitCosts,
                                      context, kPenalty, 0.125f);
            results.push_back(asVector(ids));
        }
    }
    EXPECT_EQ(results[0], candidates.trueIds);
    for (const std::vector<int>& r : results) EXPECT_EQ(r, results[0]);
}

// Random scenes of several bodies (copies with small and large noise, some labelled, some
// with points missing) and strays: rejecting the clusters that no assignment fits within the
// tolerance before matching gives the ids of matching every cluster, on one thread and four.
TEST(IdentifyPatternsInThreadsTest, SkippingClustersThatCannotFitChangesNoId)
{
    int skippedEvaluations = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 random(seed);
        std::vector<RigidBody> bodies;
        std::vector<PatternInfo> infos;
        Candidates candidates;
        for (int k = 0; k < 5; ++k) {
            bodies.push_back(makeRigidBody(1 + 20 * k, 20, 5, 100 * seed + k));
            infos.push_back(patternInfoOf(bodies.back().pattern));
        }
        for (int k = 0; k < 5; ++k) {
            const VtPoint place = {700.0f * k, 0.0f, 0.0f};
            const float noise = k == 3 ? 4.0f : 1.0f;
            // The rotation changes which body plays which role: with seed 1, place 0 shows body 1
            // and place 4 shows body 0. This is a copy, so cutting it to 12 points leaves the
            // 20-point body whole.
            RigidBody shown = bodies[(k + seed) % 5];
            if (k == 4) shown.local.resize(12);
            candidates.addBody(shown, place, noise, k == 1, random);
            candidates.addStrays(6, place, 200.0f, random);
        }
        PatternSet set;
        // Addresses are taken once infos is complete, because a later push_back could move the
        // elements and leave the set with dangling pointers.
        for (PatternInfo& info : infos) set.add(info, info.unassignedCost);
        for (const float tolerance : {0.125f, 0.3f, 1.0f}) {
            std::vector<std::vector<int>> results;
            int evaluations[2] = {0, 0};
            for (int threads : {0, 3}) {
                cost_matrix_test::PlainThreadPool pool(threads);
                for (const bool skip : {false, true}) {
                    PatternMatchContext context(&pool);
                    context.skipHopelessClusters = skip;
                    VtDArray<int> ids = candidates.ids;
                    identifyPatternsInThreads(ids, candidates.points, set.patterns,
                                              set.fitCosts, context, kPenalty, tolerance);
                    results.push_back(asVector(ids));
                    // Slot 0 is for matching every cluster, slot 1 for skipping. The pool of 3
                    // runs last and overwrites the first pool's counts, so the comparisons below
                    // use its values.
                    evaluations[skip] = context.evaluations;
                }
            }
            for (const std::vector<int>& r : results)
                EXPECT_EQ(r, results[0]) << "seed " << seed << ", tolerance " << tolerance;
            if (tolerance == 1.0f) {
                EXPECT_EQ(evaluations[1], evaluations[0]) << "seed " << seed;
            }
            skippedEvaluations += evaluations[0] - evaluations[1];
        }
    }
    // Without this check the equal ids would prove little, as they would also be equal if no
    // cluster had been skipped.
    EXPECT_GT(skippedEvaluations, 0);
}

TEST(PatternOfPointIdTest, MapsEveryIdToItsPattern)
{
    PatternInfo a = patternInfoOf(quadPattern(1, 1.0f));
    PatternInfo b = patternInfoOf(quadPattern(7, 1.0f));
    PatternSet set;
    set.add(a, 0.0f);
    set.add(b, 0.0f);
    VtDArray<int> map;
    // Entry id - 1 holds the pattern's index in the set. The ids run 1 to 4 and 7 to 10, so the
    // map has 10 entries and the gap at 5 and 6 reads -1.
    patternOfPointId(map, set.patterns);
    EXPECT_EQ(asVector(map), std::vector<int>({0, 0, 0, 0, -1, -1, 1, 1, 1, 1}));
}

}  // namespace
