/*
 * Checks the step that rebuilds 3D points from unidentified globs, has them matched to patterns
 * together with the markers already identified, and writes the resulting ids back to the globs.
 * Scene images its subjects exactly; a test then unlabels, swaps or relabels markers and calls run
 * with a matcher of its choice. Rebuilt points are the candidates and identified markers the
 * anchors, and as both are matched, an anchor can lose or change its id too. The helpers change
 * globs and marker table together so that the two agree. Marker indices and glob ids start at 0,
 * pattern ids at 1.
 */
#include "tracking/pattern_point_reconstruction.h"

#include "tests/support/synthetic_rig.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using test_support::SyntheticFrame;
using test_support::SyntheticRig;
using test_support::SyntheticRigOptions;

constexpr int kFrameCount = 42;

// Two subjects of six markers each (markers 0-5 and 6-11), each with a complete pattern of
// its true distances, imaged by eight cameras without noise.
struct Scene
{
    // Members are initialised in declaration order, so rig must stay declared before frame, which
    // is taken from it. The options function is static because it runs before the members exist.
    explicit Scene(int subjects = 2)
        : rig(options(subjects)), frame(rig.frame(0)), table(std::make_unique<MarkerResultTable>())
    {
        for (int s = 0; s < subjects; ++s) {
            PatternInfo info;
            for (int a = 6 * s; a < 6 * s + 6; ++a) {
                // A subject gets 6 * 5 / 2 = 15 constraints and none to the other subject. The + 1
                // turns marker indices into pattern ids.
                for (int b = a + 1; b < 6 * s + 6; ++b) {
                    const Point& p = frame.truePoints[a];
                    const Point& q = frame.truePoints[b];
                    info.pattern.constraints.append({a + 1, b + 1, p.distanceTo(q), 0.25f});
                }
            }
            info.unassignedCost = info.pattern.unassignedCost(3.0f);
            infos.push_back(info);
        }
        // This needs its own loop: push_back above may move the elements, and the addresses hold
        // only once infos has stopped growing.
        for (PatternInfo& info : infos) patterns.append(&info);
        for (int m = 0; m < rig.markerCount(); ++m) setTrueRays(m);
        settings.table = table.get();
        settings.calibration = &rig.calibration();
        settings.frameCounter = kFrameCount;
        settings.errorTolerance = 2.0f;
    }

    static SyntheticRigOptions options(int subjects)
    {
        SyntheticRigOptions o;
        o.markerCount = 6 * subjects;
        o.shuffleGlobs = false;
        return o;
    }

    // Marker m's table slot as its true rays give it.
    void setTrueRays(int m)
    {
        int rays = 0;
        // A negative entry means the camera has no glob of the marker, so the sum is the number of
        // cameras that see it.
        for (int c = 0; c < rig.cameraCount(); ++c) rays += frame.globOfMarker[c][m] >= 0;
        table->rayCounts[m] = rays;
        table->points[m] = frame.truePoints[m];
    }

    // Marker m seen by the first camera only: its other globs unidentified.
    void keepOnlyFirstRay(int m)
    {
        bool first = true;
        for (int c = 0; c < rig.cameraCount(); ++c) {
            const int g = frame.globOfMarker[c][m];
            if (g < 0) continue;
            if (!first) frame.globs[c].globs[g].markerId = -1;
            first = false;
        }
        // The table point stays at its true place, so the ray count of 1 is what shows that this
        // marker is no anchor.
        table->rayCounts[m] = 1;
    }
    void clearMarker(int m)
    {
        for (int c = 0; c < rig.cameraCount(); ++c) {
            const int g = frame.globOfMarker[c][m];
            if (g >= 0) frame.globs[c].globs[g].markerId = -1;
        }
        table->rayCounts[m] = 0;
        table->points[m] = {0, 0, 0};
    }

    PatternReconstructionSummary run(IdentifyPatternPointsFunction identify,
                                     float costLimit = FLT_MAX, int minRays = 2)
    {
        return reconstructor.reconstruct(frame.globs, patterns, minRays, identify, status,
                                         costLimit, settings);
    }

    // Every glob of marker m carries id (0-based, -1 none).
    bool globsOfMarkerCarry(int m, int id) const
    {
        for (int c = 0; c < rig.cameraCount(); ++c) {
            const int g = frame.globOfMarker[c][m];
            // Cameras that do not see the marker are passed over, so a marker without globs would
            // pass for any id.
            if (g >= 0 && frame.globs[c].globs[g].markerId != id) return false;
        }
        return true;
    }
    std::vector<int> globIds() const
    {
        std::vector<int> ids;
        for (int c = 0; c < rig.cameraCount(); ++c)
            for (int g = 0; g < frame.globs[c].count; ++g)
                ids.push_back(frame.globs[c].globs[g].markerId);
        return ids;
    }

    SyntheticRig rig;
    SyntheticFrame frame;
    std::unique_ptr<MarkerResultTable> table;
    std::vector<PatternInfo> infos;
    VtDArray<PatternInfo*> patterns;
    PatternReconstructionFrame settings;
    PatternPointReconstructor reconstructor;
    VtDArray<int> status;
};

// Stand-in for the threaded matcher: every pattern matched over all points (5 passes); a point
// takes the first pattern's id it receives.
void matchEveryPattern(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                       const VtDArray<PatternInfo*>& patterns, float penalty, float)
{
    // Zero marks a free point. The ids handed in are discarded, so anchors have to win theirs
    // again from the distances.
    for (int k = 0; k < ids.count(); ++k) ids[k] = 0;
    VtDArray<int> assignment;
    for (const PatternInfo* info : patterns) {
        info->pattern.matchPoints(assignment, points, 5, penalty);
        for (int k = 0; k < ids.count(); ++k)
            if (ids[k] == 0) ids[k] = assignment[k];
    }
}

// A matcher that gives every point the id of the true marker within 1 unit of it, except the
// ids listed in drop.
struct NearestTrueMarker
{
    // Held by pointer and read at call time, so the scene must outlive the matcher. Clearing or
    // swapping markers changes globs and table but not truePoints, which therefore remain the
    // reference.
    const Scene* scene;
    std::vector<int> drop;  // 1-based ids to leave unassigned
    int calls = 0;
    int pointCount = -1;

    void operator()(VtDArray<int>& ids, const VtDArray<VtPoint>& points,
                    const VtDArray<PatternInfo*>&, float, float)
    {
        ++calls;
        // Tests read this back after the run, which works only if the function type given to run
        // refers to this object and not to a copy.
        pointCount = points.count();
        for (int k = 0; k < points.count(); ++k) {
            // The array is indexed, not resized, so it has to arrive with an entry for each point.
            ids[k] = 0;
            for (int m = 0; m < scene->rig.markerCount(); ++m) {
                if (scene->frame.truePoints[m].distanceTo(points[k]) > 1.0f) continue;
                bool dropped = false;
                for (int d : drop) dropped |= d == m + 1;
                if (!dropped) ids[k] = m + 1;
            }
        }
    }
};

TEST(PatternPointReconstructionTest, RigSubjectsGetTheirTrueIdsBack)
{
    struct Case
    {
        const char* name;
        bool oneRay;  // subject 0 seen by one camera each, else its labels cleared
    };
    const Case cases[] = {{"labels cleared", false}, {"one camera each", true}};
    for (const Case& c : cases) {
        Scene s;
        // With one camera each, the glob that is still labelled serves as a ray again, so both
        // cases come to six candidates beside the six anchors of subject 1.
        for (int m = 0; m < 6; ++m) c.oneRay ? s.keepOnlyFirstRay(m) : s.clearMarker(m);
        const PatternReconstructionSummary summary = s.run(matchEveryPattern);
        EXPECT_EQ(summary.end, PatternReconstructionEnd::Applied) << c.name;
        EXPECT_EQ(summary.candidateCount, 6) << c.name;
        EXPECT_EQ(summary.anchorCount, 6) << c.name;
        EXPECT_EQ(summary.reconstructedFrame, kFrameCount) << c.name;
        EXPECT_EQ(summary.matchedFrame, kFrameCount) << c.name;
        EXPECT_LT(summary.cost, 1.0f) << c.name;
        for (int m = 0; m < 12; ++m) EXPECT_TRUE(s.globsOfMarkerCarry(m, m)) << c.name << m;
        EXPECT_EQ(s.status.count(), 2) << c.name;
        EXPECT_EQ(s.status[0], 2) << c.name;  // gained points
        EXPECT_EQ(s.status[1], 0) << c.name;
    }
}

TEST(PatternPointReconstructionTest, OnlyUnidentifiedGlobsAndOneRayPatternMarkersBecomeRays)
{
    // One subject: marker 0 unidentified, marker 1 seen by one camera, markers 2-5 anchors.
    // Globs of a marker outside every pattern stay identified.
    Scene s(1);
    s.clearMarker(0);
    s.keepOnlyFirstRay(1);
    // This id lies outside the pattern's ids 1 to 6, so its glob must neither become a ray nor
    // lose its label.
    const int outsider = 1699;
    s.frame.globs[0].globs[s.frame.globs[0].count++] = {0, 0, outsider, 0, {0, 0, 1}};
    int expectedRays = 0;
    for (int c = 0; c < s.rig.cameraCount(); ++c) {
        expectedRays += s.frame.globOfMarker[c][0] >= 0;
        // Marker 1 counts with all its globs, including the one still labelled: a marker with a
        // single ray gives no anchor, so that glob is released for reconstruction.
        expectedRays += s.frame.globOfMarker[c][1] >= 0;
    }
    NearestTrueMarker match{&s, {}};
    const PatternReconstructionSummary summary = s.run(match);
    EXPECT_EQ(summary.rayCount, expectedRays);
    EXPECT_EQ(summary.candidateCount, 2);
    EXPECT_EQ(summary.anchorCount, 4);
    // The matcher receives the two candidates and the four anchors in one array.
    EXPECT_EQ(match.pointCount, 6);
    for (int m = 0; m < 6; ++m) EXPECT_TRUE(s.globsOfMarkerCarry(m, m)) << m;
    EXPECT_EQ(s.frame.globs[0].globs[s.frame.globs[0].count - 1].markerId, outsider);
}

TEST(PatternPointReconstructionTest, FullyIdentifiedFrameMatchesOnlyTheAnchors)
{
    Scene s;
    NearestTrueMarker match{&s, {}};
    const std::vector<int> before = s.globIds();
    const PatternReconstructionSummary summary = s.run(match);
    EXPECT_EQ(summary.rayCount, 0);
    EXPECT_EQ(summary.candidateCount, 0);
    // With no rays to rebuild, the matcher still runs on the 12 anchors, and confirming their ids
    // ends as Applied with status 0.
    EXPECT_EQ(match.pointCount, 12);
    EXPECT_EQ(summary.end, PatternReconstructionEnd::Applied);
    EXPECT_EQ(s.globIds(), before);
    EXPECT_EQ(s.status[0], 0);
    EXPECT_EQ(s.status[1], 0);
}

TEST(PatternPointReconstructionTest, StatusAndGlobsFollowTheIdsThatPointsLoseOrGain)
{
    struct Case
    {
        const char* name;
        std::vector<int> cleared;  // markers whose globs start unidentified
        std::vector<int> drop;     // ids the matcher leaves out
        int status0;
        int status1;
    };
    // Cleared lists marker indices but drop lists ids: {4} clears marker 4, which is id 5, while
    // {1} takes the id from marker 0. Status 0 stands for no change, 1 for a pattern that lost ids
    // but keeps some, and 2 for one that gained an id or lost all of them.
    const Case cases[] = {
        {"an anchor loses its id, its pattern keeps points", {}, {3}, 1, 0},
        {"every anchor of a pattern loses its id", {}, {7, 8, 9, 10, 11, 12}, 0, 2},
        {"a candidate gains an id", {4}, {}, 2, 0},
        {"a gain outweighs a loss", {4}, {1}, 2, 0},
    };
    for (const Case& c : cases) {
        Scene s;
        for (int m : c.cleared) s.clearMarker(m);
        NearestTrueMarker match{&s, c.drop};
        EXPECT_EQ(s.run(match).end, PatternReconstructionEnd::Applied) << c.name;
        EXPECT_EQ(s.status[0], c.status0) << c.name;
        EXPECT_EQ(s.status[1], c.status1) << c.name;
        for (int m = 0; m < 12; ++m) {
            bool dropped = false;
            for (int d : c.drop) dropped |= d == m + 1;
            EXPECT_TRUE(s.globsOfMarkerCarry(m, dropped ? -1 : m)) << c.name << " marker " << m;
        }
    }
}

TEST(PatternPointReconstructionTest, SwappedAnchorsFollowTheIdsTheirPointsAreGiven)
{
    // Markers 6 and 7 carry each other's globs and points; the matcher gives each point its
    // true id, and every glob of each anchor follows its point.
    Scene s;
    for (int c = 0; c < s.rig.cameraCount(); ++c) {
        for (int m : {6, 7}) {
            const int g = s.frame.globOfMarker[c][m];
            // 13 - m turns 6 into 7 and 7 into 6.
            if (g >= 0) s.frame.globs[c].globs[g].markerId = 13 - m;
        }
    }
    // The table is swapped along with the globs, so each wrong label agrees with its table point
    // and the exchange shows only in the distances.
    std::swap(s.table->points[6], s.table->points[7]);
    std::swap(s.table->rayCounts[6], s.table->rayCounts[7]);
    NearestTrueMarker match{&s, {}};
    EXPECT_EQ(s.run(match).end, PatternReconstructionEnd::Applied);
    for (int m = 0; m < 12; ++m) EXPECT_TRUE(s.globsOfMarkerCarry(m, m)) << m;
    EXPECT_EQ(s.status[0], 0);
    // No point ends without an id, yet the exchange is reported as 2, like a gain.
    EXPECT_EQ(s.status[1], 2);
}

TEST(PatternPointReconstructionTest, ACostNotBelowTheLimitChangesNoGlob)
{
    Scene probe;
    probe.clearMarker(0);
    // The limits below are taken from this run, which works because an identical scene must give
    // the same cost to the last bit.
    const float cost = probe.run(matchEveryPattern).cost;
    // The cost itself and the next float below it are refused, while the next float above it is
    // accepted further down: the cost must be strictly below the limit.
    for (const float limit : {cost, std::nextafter(cost, 0.0f)}) {
        Scene s;
        s.clearMarker(0);
        const std::vector<int> before = s.globIds();
        const PatternReconstructionSummary summary = s.run(matchEveryPattern, limit);
        EXPECT_EQ(summary.end, PatternReconstructionEnd::CostNotBelowLimit) << limit;
        EXPECT_EQ(summary.cost, cost);
        // The match has already run when the limit is checked, so its frame is recorded although
        // no id is applied.
        EXPECT_EQ(summary.matchedFrame, kFrameCount);
        EXPECT_EQ(s.globIds(), before) << limit;
        EXPECT_EQ(s.status[0], 0);
    }
    Scene s;
    s.clearMarker(0);
    EXPECT_EQ(s.run(matchEveryPattern, std::nextafter(cost, FLT_MAX)).end,
              PatternReconstructionEnd::Applied);
    EXPECT_TRUE(s.globsOfMarkerCarry(0, 0));
}

TEST(PatternPointReconstructionTest, PruningRemovesIdsThatContradictThePattern)
{
    // The matcher moves id 1 from marker 0's point to marker 5's, whose distances break five
    // constraints: pruning takes the id away, and both anchors lose their globs.
    Scene s(1);
    auto misplace = [](VtDArray<int>& ids, const VtDArray<VtPoint>&,
                       const VtDArray<PatternInfo*>&, float, float) {
        // Relies on ids arriving with the anchors' present ids: the point with id 6 gets 1, the
        // one with id 1 gets 0, and the rest keep theirs.
        for (int& id : ids) id = id == 1 ? 0 : id == 6 ? 1 : id;
    };
    EXPECT_EQ(s.run(misplace).end, PatternReconstructionEnd::Applied);
    ASSERT_EQ(s.reconstructor.ids().count(), 6);
    // Nothing was unidentified, so the six entries are the anchors in marker order, and index 5 is
    // marker 5's point.
    EXPECT_EQ(s.reconstructor.ids()[5], 0);
    EXPECT_TRUE(s.globsOfMarkerCarry(0, -1));
    EXPECT_TRUE(s.globsOfMarkerCarry(5, -1));
    for (int m = 1; m < 5; ++m) EXPECT_TRUE(s.globsOfMarkerCarry(m, m)) << m;
    // Ids 2 to 5 remain, so the pattern has lost ids without losing its identification.
    EXPECT_EQ(s.status[0], 1);
}

TEST(PatternPointReconstructionTest, CandidatesNeedTwoRaysWhateverMinRaysSays)
{
    // Marker 0 unidentified and seen by exactly two cameras.
    struct Case
    {
        int minRays;
        int candidates;
    };
    // With two rays available, a minRays of 0 or 1 acts like 2, while 3 turns the point away.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 0}};
    for (const Case& c : cases) {
        Scene s(1);
        s.clearMarker(0);
        int seen = 0;
        for (int cam = 0; cam < s.rig.cameraCount(); ++cam) {
            // A reference, so that the -1 written below also makes globsOfMarkerCarry pass over
            // the cameras taken from this marker.
            int& g = s.frame.globOfMarker[cam][0];
            if (g < 0) continue;
            if (++seen > 2) {
                s.frame.globs[cam].globs[g].markerId = 1699;  // identified elsewhere
                g = -1;
            }
        }
        ASSERT_GE(seen, 2);
        NearestTrueMarker match{&s, {}};
        const PatternReconstructionSummary summary = s.run(match, FLT_MAX, c.minRays);
        // The two globs count as rays for each minRays; the limit decides only whether they become
        // a candidate.
        EXPECT_EQ(summary.rayCount, 2) << c.minRays;
        EXPECT_EQ(summary.candidateCount, c.candidates) << c.minRays;
        EXPECT_TRUE(s.globsOfMarkerCarry(0, c.candidates == 1 ? 0 : -1)) << c.minRays;
    }
}

TEST(PatternPointReconstructionTest, OverMaxUnidentifiedGlobsSkipTheStep)
{
    SyntheticRigOptions o = test_support::rigOptions(20, 1);
    const SyntheticRig rig(o);
    auto table = std::make_unique<MarkerResultTable>();
    GlobLists globs;
    globs.resize(20);
    for (int c = 0; c < 20; ++c) {
        // Nineteen cameras hold 19 * 1640 = 31160 globs and the last one holds the rest, which
        // makes the total exactly one more than maxMarkerRays.
        globs[c].count = c < 19 ? 1640 : maxMarkerRays + 1 - 19 * 1640;
        for (int g = 0; g < globs[c].count; ++g) globs[c].globs[g] = {0, 0, -1, 0, {0, 0, 1}};
    }
    PatternInfo info;
    info.pattern.constraints.append({1, 2, 10.0f, 1.0f});
    VtDArray<PatternInfo*> patterns;
    patterns.append(&info);
    PatternReconstructionFrame settings;
    settings.table = table.get();
    settings.calibration = &rig.calibration();
    settings.errorTolerance = 2.0f;
    settings.frameCounter = kFrameCount;
    int calls = 0;
    auto count = [&](VtDArray<int>&, const VtDArray<VtPoint>&, const VtDArray<PatternInfo*>&,
                     float, float) { ++calls; };
    VtDArray<int> status;
    // Starts with the wrong size and stale values: even when the step ends early, status must come
    // back with one entry per pattern, set to 0.
    status.resize(3, 7);
    const PatternReconstructionSummary summary =
        reconstructPatternPoints(globs, patterns, 2, count, status, FLT_MAX, settings);
    EXPECT_EQ(summary.end, PatternReconstructionEnd::TooManyGlobs);
    // -1 marks a stage that was not reached: neither reconstruction nor matching ran for this
    // frame.
    EXPECT_EQ(summary.reconstructedFrame, -1);
    EXPECT_EQ(summary.matchedFrame, -1);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status[0], 0);
    // ASSERT_EQ ends the test at the first wrong glob, where EXPECT_EQ could report tens of
    // thousands of them.
    for (int c = 0; c < 20; ++c)
        for (int g = 0; g < globs[c].count; ++g) ASSERT_EQ(globs[c].globs[g].markerId, -1);
}

} // namespace
