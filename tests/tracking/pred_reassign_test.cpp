/*
 * Drives the prediction-based reassignment on hand-built scenes, and once on a synthetic rig frame
 * with two identities swapped. Most tests place globs and predictions in a Scene, call prepare to
 * derive the ray table, ray counts and points from the labels, then run the step and look at the
 * assignment, the cost matrix, the glob labels and the table. Labels and predictions have to be in
 * place before prepare, which reads both. In the cost matrix row t is the observation now labelled
 * t and column m is an identity it could take; assignment()[t] is the identity that row t gets.
 */
#include "tracking/pred_reassign.h"

#include "tests/support/identification_consistency.h"
#include "tests/tracking/pred_reassign_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using pred_reassign_test::Scene;
using pred_reassign_test::rigOptions;

const Point kX{0, 0, 0};

// Cross-checks globs, ray table and result table after a step has changed them. Tests compare the
// result with the empty string, so a failure prints what disagrees.
std::string inconsistency(const Scene& s)
{
    return test_support::identificationInconsistency(s.globs, s.rayTable.data(), *s.table, s.M,
                                                     s.rig.calibration());
}

Point offset(const Point& p, float dx, float dy, float dz)
{
    return {p.x + dx, p.y + dy, p.z + dz};
}

TEST(PredReassignTest, TermsFollowTheVelocityAndTheRecentRays)
{
    struct Case
    {
        const char* name;
        bool velocityValid;
        bool recentRays;
        float a;      // velocity weight
        float sigma;  // sqrt(k v) + e of the prediction weight
        float c;
    };
    const float v = 4.0f, e = 5.0f, rho = 6.0f;
    const Point velocity{3, 0, 4};  // length 5
    // With v = 4 and e = 5 the prediction sigma is sqrt(8) + 5, about 7.83, until both a velocity
    // and recent rays exist, then sqrt(4) + 5 = 7. The scale drops to 0.25 for a valid velocity
    // alone, but the velocity weight stays 0 without recent rays.
    const Case cases[] = {
        {"no velocity", false, true, 0.0f, std::sqrt(2 * v) + e, 1.0f},
        {"velocity, no recent rays", true, false, 0.0f, std::sqrt(2 * v) + e, 0.25f},
        {"velocity and recent rays", true, true, 0.5f / (22.0f * 22.0f), std::sqrt(v) + e, 0.25f},
    };
    for (const Case& c : cases) {
        const MarkerPredictionTerms t = markerPredictionTerms(
            {1, 2, 3}, v, {10, 0, 0}, velocity, c.velocityValid, c.recentRays, e, rho);
        EXPECT_FLOAT_EQ(t.velocityWeight, c.a) << c.name;
        EXPECT_FLOAT_EQ(t.predictionWeight, 0.5f / (c.sigma * c.sigma)) << c.name;
        EXPECT_EQ(t.scale, c.c) << c.name;
        EXPECT_FLOAT_EQ(t.logTerm, std::log(3.14159265f / (t.velocityWeight + t.predictionWeight)))
            << c.name;
        // The velocity point is the last position plus the velocity, 10 + 3 = 13 in x; it is
        // expected to stay 0 when the velocity has no weight.
        EXPECT_EQ(t.velocityPoint.x, c.a > 0 ? 13.0f : 0.0f) << c.name;
    }
}

TEST(PredReassignTest, KeepLabelsMarkerKeepsItsObservation)
{
    // Marker 0 is seen at X but predicted far away; marker 1, without rays, is predicted at X.
    for (const bool keep : {false, true}) {
        Scene s(rigOptions(4, 2));
        s.addRay(0, kX, 0);
        s.addRay(1, kX, 0);
        s.predicted[0] = {300, 0, 0};
        s.predicted[1] = kX;
        s.keepLabels[0] = keep ? 1 : 0;
        s.prepare();
        s.run();
        // Without the keep flag the observation at X goes to identity 1, which is predicted there.
        // With it, identity 0 holds although its prediction is 300 away.
        EXPECT_EQ(s.step.assignment()[0], keep ? 0 : 1) << keep;
        if (keep) {
            // The kept marker's column lists its own row alone at cost 0, so the distance to the
            // prediction plays no part.
            EXPECT_EQ(s.column(0), std::vector<int>{0});
            EXPECT_EQ(s.step.matrix().value(0, 0), 0.0f);
        }
    }
}

TEST(PredReassignTest, OwnIdentityIsCheaperByTheOffset)
{
    struct Case
    {
        const char* name;
        bool oneRay;
        bool velocity;
    };
    const Case cases[] = {
        {"one ray, no velocity", true, false},
        {"one ray, velocity", true, true},
        {"two rays, no velocity", false, false},
        {"two rays, velocity", false, true},
    };
    for (const Case& c : cases) {
        // Two markers with the same prediction, both observed there. At T 20 a one-ray
        // observation is too improbable with a velocity (0.5 L above 0.5 c T).
        Scene s(rigOptions(4, 2));
        s.T = 40.0f;
        if (c.oneRay) {
            s.addRay(0, kX, 0);
            s.addRay(1, kX, 1);
        } else {
            s.addRay(0, kX, 0);
            s.addRay(1, kX, 0);
            s.addRay(2, kX, 1);
            s.addRay(3, kX, 1);
        }
        for (int m = 0; m < 2; ++m) {
            s.predicted[m] = kX;
            if (c.velocity) s.setMotion(m, kX, {2, 0, 0}, 2);
        }
        s.prepare();
        // Each row keeps its own identity, so run reports no change and the relabelling is not
        // called.
        EXPECT_FALSE(s.run()) << c.name;
        EXPECT_EQ(s.relabel.calls, 0) << c.name;
        EXPECT_EQ(s.step.assignment()[0], 0) << c.name;
        EXPECT_EQ(s.step.assignment()[1], 1) << c.name;
        const CostMatrix_t& matrix = s.step.matrix();
        const float scale = c.velocity ? 0.25f : 1.0f;
        for (int t = 0; t < 2; ++t) {
            // Both identities share one prediction, so the offset is all that separates the two
            // costs. It is divided by the scale: 0.26 without a velocity, 0.26 / 0.25 = 1.04 with
            // one.
            EXPECT_NEAR(matrix.value(t, 1 - t) - matrix.value(t, t), 0.26f / scale, 1e-4f)
                << c.name << " row " << t;
        }
    }
}

TEST(PredReassignTest, ForbiddenAndOccludedPairsAreExcluded)
{
    enum class Exclusion { None, Forbidden, Occluded };
    struct Case
    {
        const char* name;
        Exclusion exclusion;
        int identity;
    };
    const Case cases[] = {
        {"none", Exclusion::None, 0},
        {"forbidden pair", Exclusion::Forbidden, 1},
        {"occluded in a camera that sees it", Exclusion::Occluded, 1},
    };
    for (const Case& c : cases) {
        // Marker 0 is seen where it is predicted; marker 1, without rays, is predicted nearby.
        Scene s(rigOptions(4, 2));
        const int g = s.addRay(0, kX, 0);
        s.addRay(1, kX, 0);
        s.predicted[0] = kX;
        s.predicted[1] = {3, 0, 0};
        if (c.exclusion == Exclusion::Forbidden) {
            // Forbids marker 0 for glob g of camera 0, one of the two globs its observation is
            // built from; that is enough to rule out the whole pair.
            s.forbidden.records[0] = {0, g, 0};
            s.forbidden.count = 1;
        } else if (c.exclusion == Exclusion::Occluded) {
            // Camera 1 supplies one of marker 0's rays, so an occlusion of marker 0 listed there
            // contradicts the observation.
            s.occlusions[1].markers[0] = 0;
            s.occlusions[1].count = 1;
        }
        s.prepare();
        s.run();
        EXPECT_EQ(s.step.assignment()[0], c.identity) << c.name;
        const std::vector<int> column = s.column(0);
        // Marker 1 has no rays and so gives no row; column 0 can hold row 0 at most, and an
        // exclusion leaves it empty.
        EXPECT_EQ(column.size(), c.exclusion == Exclusion::None ? 1u : 0u) << c.name;
        EXPECT_EQ(s.globs[0].globs[g].markerId, c.identity) << c.name;
    }
}

TEST(PredReassignTest, TooManyCandidatesPrintOverflowAndChangeNothing)
{
    // 500 one-ray markers all predicted where every ray passes: 500 x 501 list entries.
    const int M = 500;
    Scene s(rigOptions(4, M));
    // The markers are spread round-robin over the four cameras, 125 globs each. The y offsets of 0
    // to 6 keep the rays close enough to the shared prediction for every pair to be a candidate.
    for (int m = 0; m < M; ++m) {
        s.addRay(m % 4, offset(kX, 0, static_cast<float>(m % 7), 0), m);
        s.predicted[m] = kX;
    }
    s.prepare();
    std::vector<int> labels;
    for (int c = 0; c < 4; ++c)
        for (int g = 0; g < s.globs[c].count; ++g) labels.push_back(s.globs[c].globs[g].markerId);
    // Labels, ray table and result table are copied after prepare and before the step, so that a
    // partial change made ahead of the overflow would show.
    const std::vector<const Glob_t*> cells = s.rayTable;
    const auto table = std::make_unique<MarkerResultTable>(*s.table);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.run());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pred-reassign overflow\n");
    EXPECT_EQ(s.relabel.calls, 0);
    std::vector<int> after;
    for (int c = 0; c < 4; ++c)
        for (int g = 0; g < s.globs[c].count; ++g) after.push_back(s.globs[c].globs[g].markerId);
    EXPECT_EQ(after, labels);
    EXPECT_EQ(s.rayTable, cells);
    EXPECT_EQ(std::memcmp(table.get(), s.table.get(), sizeof(MarkerResultTable)), 0);
}

TEST(PredReassignTest, UnmatchedThreeRayMarkerKeepsItsIdentityWithTwoRays)
{
    // Marker 0 is at X in cameras 0 and 1, but its camera 2 glob images a point 150 away.
    Scene s(rigOptions(4, 1));
    s.addRay(0, kX, 0);
    s.addRay(1, kX, 0);
    const int stray = s.addRay(2, offset(kX, 0, 150, 0), 0);
    s.predicted[0] = kX;
    s.prepare();
    ASSERT_EQ(s.table->rayCounts[0], 3);

    // The result is false although a glob loses its label below: dropping a ray does not count as
    // a changed identity.
    EXPECT_FALSE(s.run());
    EXPECT_TRUE(s.column(0).empty());  // the three-ray point does not fit the prediction
    EXPECT_EQ(s.step.assignment()[0], 0);
    // The camera 2 ray is given up and the two that meet at X remain. Its glob becomes unlabelled
    // and its cell null together, since labels and ray table have to agree.
    EXPECT_EQ(s.table->rayCounts[0], 2);
    EXPECT_EQ(s.globs[2].globs[stray].markerId, -1);
    EXPECT_EQ(s.cell(0, 2), nullptr);
    EXPECT_NE(s.cell(0, 0), nullptr);
    EXPECT_LT(pointDistance(s.table->points[0], kX), 0.5f);
    EXPECT_LT(s.table->errors[0], 0.1f);
    EXPECT_EQ(inconsistency(s), "");
}

TEST(PredReassignTest, UnmatchedMarkerKeepsTheRayNearestItsPrediction)
{
    // Two rays that do not meet near the prediction: one passes through it, one 100 away.
    Scene s(rigOptions(4, 1));
    s.addRay(0, offset(kX, 0, 100, 0), 0);
    const int good = s.addRay(1, kX, 0);
    s.predicted[0] = kX;
    s.prepare();

    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.step.assignment()[0], 0);
    EXPECT_EQ(s.table->rayCounts[0], 1);
    EXPECT_EQ(s.cell(0, 0), nullptr);
    // Cells hold addresses of the scene's own globs, so this checks which glob was kept, not just
    // an equal one.
    EXPECT_EQ(s.cell(0, 1), &s.globs[1].globs[good]);
    EXPECT_EQ(s.globs[0].globs[0].markerId, -1);
    // With a single ray left, the marker's ray record starts with the position of the camera that
    // sees it, here camera 1.
    EXPECT_EQ(s.table->rayRecords[0][0], s.rig.calibration().position[1].x);
    EXPECT_EQ(inconsistency(s), "");
}

TEST(PredReassignTest, MarkerWithoutRaysClaimsInTheCamerasThatSawItLastFrame)
{
    // Marker 0 is seen and stays; marker 1 has no rays now, was observed by camera 2 last frame
    // and only projected into camera 3. Both cameras hold unassigned globs at its prediction.
    Scene s(rigOptions(4, 2));
    const Point X1{0, 200, 0};
    s.addRay(0, kX, 0);
    s.addRay(1, kX, 0);
    const int far2 = s.addRay(2, offset(X1, 0, 20, 0), -1);
    const int near2 = s.addRay(2, X1, -1);
    const int near3 = s.addRay(3, X1, -1);
    s.predicted[0] = kX;
    s.predicted[1] = X1;
    // The two entries differ in their fourth and fifth fields: 0 and 0 for camera 2, which
    // observed the marker, -1 and 1.25 for camera 3, where it was only projected. Camera 3
    // therefore must not claim, even though its glob lies at the prediction.
    s.recent[2].entries[1] = {0, 0, 1, 0.0f, 0.0f, 1};
    s.recent[3].entries[1] = {0, 0, 1, -1.0f, 1.25f, 1};
    s.prepare();
    // Each call rewrites a camera's whole matrix and takes its row count from the globs present,
    // so this has to follow the addRay calls. The empty lists give every camera a valid matrix
    // before cameras 2 and 3 get their candidates.
    for (int c = 0; c < 4; ++c) s.setCandidates(c, 1, {});
    // The farther glob is listed first, so taking the first candidate instead of the one nearest
    // the prediction would fail.
    s.setCandidates(2, 1, {far2, near2});
    s.setCandidates(3, 1, {near3});

    s.run(true);
    EXPECT_EQ(s.relabel.calls, 1);  // marker 1's row is unmatched
    EXPECT_EQ(s.globs[2].globs[near2].markerId, 1);
    EXPECT_EQ(s.globs[2].globs[far2].markerId, -1);
    EXPECT_EQ(s.globs[3].globs[near3].markerId, -1);
    EXPECT_EQ(s.cell(1, 2), &s.globs[2].globs[near2]);
    EXPECT_EQ(s.table->rayCounts[1], 1);
    EXPECT_EQ(s.table->rayRecords[1][0], s.rig.calibration().position[2].x);
    // In a one-ray record the camera position comes first and the ray direction ends at index 5.
    EXPECT_EQ(s.table->rayRecords[1][5], s.globs[2].globs[near2].direction.z);
    EXPECT_EQ(s.table->rayCounts[0], 2);
    EXPECT_EQ(inconsistency(s), "");
}

TEST(PredReassignTest, ClaimAddsARayOnlyWhenTheRaysStayConsistent)
{
    // Marker 0 has two rays at X; camera 2 offers a glob at X and one 30 away.
    Scene s(rigOptions(4, 1));
    s.addRay(0, kX, 0);
    s.addRay(1, kX, 0);
    const int off = s.addRay(2, offset(kX, 0, 30, 0), -1);
    const int on = s.addRay(3, kX, -1);
    s.predicted[0] = kX;
    s.prepare();
    for (int c = 0; c < 4; ++c) s.setCandidates(c, 0, {});
    s.setCandidates(2, 0, {off});
    s.setCandidates(3, 0, {on});
    // The claim is called directly here, without run, so the prediction terms it needs are built
    // by hand from the scene's tolerance and cost limit.
    PredictionTerms terms;
    terms.markers.resize(1);
    terms.scored.assign(1, true);
    terms.markers[0] = markerPredictionTerms(kX, 2.0f, kX, kX, false, false, s.e, s.e);
    terms.reasonableCost = s.T;
    terms.errorTolerance = s.e;

    // The recent lists still hold their defaults, which record no observation. Camera 3's glob is
    // expected to be claimed all the same, with the last argument false.
    claimGlobsForMarker(0, s.rig.calibration(), s.rayTable.data(), s.matrices, s.globs, *s.table,
                        s.T, terms, s.recent, false);
    EXPECT_EQ(s.globs[2].globs[off].markerId, -1);
    EXPECT_EQ(s.globs[3].globs[on].markerId, 0);
    EXPECT_EQ(s.table->rayCounts[0], 3);
    EXPECT_LT(pointDistance(s.table->points[0], kX), 0.5f);
    // Three rays give a point, so the single-ray record is expected to be zero.
    EXPECT_EQ(s.table->rayRecords[0][0], 0.0f);
    EXPECT_EQ(inconsistency(s), "");
}

TEST(PredReassignTest, SwappedIdentitiesOnTheRigAreSwappedBack)
{
    Scene s(rigOptions(8, 20));
    pred_reassign_test::takeRigFrame(s, 5);
    // A second copy of the same frame supplies the true labels, because the scene's globs are
    // about to be mislabelled.
    const test_support::SyntheticFrame truth = s.rig.frame(5);
    for (int c = 0; c < s.C; ++c) {
        for (int g = 0; g < s.globs[c].count; ++g) {
            int& id = s.globs[c].globs[g].markerId;
            // One expression swaps both ways; two separate assignments would turn 3 into 7 and
            // straight back into 3.
            id = id == 3 ? 7 : id == 7 ? 3 : id;
        }
    }
    // The ray table is built after the swap, so rows 3 and 7 carry each other's rays while
    // predictions and motion stay true.
    s.prepare();

    EXPECT_TRUE(s.run());
    EXPECT_EQ(s.relabel.calls, 1);
    for (int m = 0; m < s.M; ++m) {
        // The assignment handed on maps row 3 to identity 7 and row 7 to 3, and every other row to
        // itself.
        EXPECT_EQ(s.relabel.given[m], m == 3 ? 7 : m == 7 ? 3 : m) << m;
    }
    for (int c = 0; c < s.C; ++c) {
        for (int g = 0; g < s.globs[c].count; ++g) {
            EXPECT_EQ(s.globs[c].globs[g].markerId, truth.trueLabels[c][g]) << c << " " << g;
        }
    }
    for (const int m : {3, 7}) {
        EXPECT_LT(pointDistance(s.table->points[m], s.rig.markerPosition(m, 5)), 0.5f) << m;
        // The cell must point into the scene's globs; truth only supplies the index of the glob
        // that images the marker.
        EXPECT_EQ(s.cell(m, 0), &s.globs[0].globs[truth.globOfMarker[0][m]]) << m;
    }
    EXPECT_EQ(inconsistency(s), "");
}

}  // namespace
