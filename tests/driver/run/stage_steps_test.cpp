/*
 * Checks the helpers that one tracking step is built from: packing globs into a message, noting
 * unassigned globs per camera, and computing, finding, resetting and rating problems. A problem is
 * a run of consecutive marker ids given by an offset and a count, and the marker arrays are
 * indexed by those ids, so many tests check that nothing outside the run is touched. The
 * reliability tests share a fixture whose inputs point into its own members.
 */
#include "driver/run/stage_steps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

Glob_t glob(float x, float y, int markerId)
{
    return Glob_t{x, y, markerId, -1.0f, Point{0.0f, 0.0f, 1.0f}};
}

// Entries are written straight by index, so each count must fit the globs array; the largest used
// here is 300. The default id of -1 makes every glob unassigned.
GlobLists globLists(const VtDArray<int>& counts, int markerId = -1)
{
    GlobLists lists(counts.count());
    for (int c = 0; c < counts.count(); ++c) {
        lists[c].count = counts[c];
        for (int i = 0; i < counts[c]; ++i) lists[c].globs[i] = glob(float(i), 2.0f, markerId);
    }
    return lists;
}

// Covers marker ids first to first + count - 1; the end is exclusive.
Problem problem(int first, int count)
{
    Problem p;
    p.markerIdOffset = first;
    p.markerCount = count;
    return p;
}

TEST(GlobsMessage, WithoutCamerasIsTypeLengthOneAndCountZero)
{
    const GlobLists lists(0);
    VtArray<unsigned char> out;
    ASSERT_TRUE(buildGlobsMessage(lists, Dlt_t{}, out));
    // Four type bytes, a two-byte length of 1, then the camera count, which is sent even when it
    // is zero.
    const unsigned char expected[] = {0, 0, 0, 3, 0, 1, 0};
    ASSERT_EQ(out.count(), 7);
    EXPECT_EQ(std::memcmp(out.data(), expected, 7), 0);
}

TEST(GlobsMessage, RecordsHoldPositionsAndMarkerNumbersBelow256)
{
    GlobLists lists(1);
    lists[0].count = 3;
    lists[0].globs[0] = glob(10.5f, 20.25f, 0);
    lists[0].globs[1] = glob(1.0f, 2.0f, -1);
    lists[0].globs[2] = glob(3.0f, 4.0f, 255);  // number 256 does not fit the byte
    VtArray<unsigned char> out;
    ASSERT_TRUE(buildGlobsMessage(lists, Dlt_t{}, out));
    // Each glob takes 9 bytes: two 4-byte floats and a marker byte. Three globs give 27, and the
    // length field adds the two count bytes to reach 29.
    ASSERT_EQ(out.count(), 6 + 1 + 1 + 27);
    EXPECT_EQ(out[4] * 256 + out[5], 29);
    EXPECT_EQ(out[6], 1);
    EXPECT_EQ(out[7], 3);
    float x = 0.0f, y = 0.0f;
    std::memcpy(&x, out.data() + 8, 4);
    std::memcpy(&y, out.data() + 12, 4);
    EXPECT_EQ(x, 10.5f);
    EXPECT_EQ(y, 20.25f);
    // The byte holds the marker id plus one, leaving 0 for no marker. Id 0 is sent as 1 and id -1
    // as 0, and id 255 is sent as 0 too, as if unassigned.
    EXPECT_EQ(out[16], 1);
    EXPECT_EQ(out[25], 0);
    EXPECT_EQ(out[34], 0);
}

TEST(GlobsMessage, CountsClampTo255AndOversizeSendsNothing)
{
    VtArray<unsigned char> out;
    const GlobLists one = globLists(VtDArray<int>(1, 300), 4);
    ASSERT_TRUE(buildGlobsMessage(one, Dlt_t{}, out));
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out.count(), 6 + 1 + 1 + 9 * 255);
    // Both the glob count and the length use the clamped 255, so the message stays consistent with
    // itself.
    EXPECT_EQ(out[4] * 256 + out[5], 1 + 1 + 9 * 255);

    // Even after clamping, 30 cameras need 1 + 30 * (1 + 9 * 255) = 68881 bytes, more than the
    // 65535 that a two-byte length can hold.
    const GlobLists many = globLists(VtDArray<int>(30, 300));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(buildGlobsMessage(many, Dlt_t{}, out));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many globs to send.\n");
    // The array still held the previous message, so this shows that a refusal empties it and no
    // stale bytes can be sent.
    EXPECT_EQ(out.count(), 0);
}

TEST(UnassignedGlobs, StatusByteKeepsTheLargestClampedCountOfCamerasInUse)
{
    const GlobLists lists = globLists(VtDArray<int>(3, 300));
    TrackingStatus status(3, 0);
    // An earlier, smaller value is replaced by a larger count; the cases below also cover the
    // reverse, where the old value stays.
    status.perCameraBytes[2] = 7;
    const int emptyFrames[] = {0, 3, 0};  // camera 1 is dormant
    recordUnassignedGlobs(lists, emptyFrames, status);
    EXPECT_EQ(status.perCameraBytes[0], 255);
    EXPECT_EQ(status.perCameraBytes[1], 0);
    EXPECT_EQ(status.perCameraBytes[2], 255);

    // From counts made beforehand: the same bytes; a dormant camera's count is not read.
    struct Case
    {
        int counts[3];
        unsigned char before[3];
        unsigned char after[3];
    };
    // In the first row camera 2 keeps 7 because 4 is smaller, and in the second camera 0 keeps 20
    // over 12. Camera 1 is dormant throughout, so neither -1 nor 1000 changes its byte.
    const Case cases[] = {
        {{300, 9, 4}, {0, 0, 7}, {255, 0, 7}},
        {{12, -1, 255}, {20, 3, 0}, {20, 3, 255}},
        {{0, 1000, 256}, {0, 0, 0}, {0, 0, 255}},
    };
    for (const Case& k : cases) {
        TrackingStatus counted(3, 0);
        for (int c = 0; c < 3; ++c) counted.perCameraBytes[c] = k.before[c];
        // The lists hold 300 unassigned globs per camera, so results such as 7 and 20 show that
        // the numbers come from the counts passed in.
        recordUnassignedGlobs(lists, k.counts, emptyFrames, counted);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(counted.perCameraBytes[c], k.after[c]) << c;
    }
}

TEST(ProblemMarkerValues, RadiiFromProblemErrorsWeightsAndImpulse)
{
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 2);
    problems[0] = problem(0, 2);
    problems[1] = problem(2, 1);
    // The -1 marks entries that were not written, which tells marker 3, in no problem, from a
    // computed radius.
    float radii[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    // Errors are indexed by problem, weights and radii by marker: markers 0 and 1 share the error
    // 2 and differ only by weight.
    const float errors[] = {2.0f, 0.0f};
    const float weights[] = {1.0f, 2.0f, 1.0f, 1.0f};
    computeProblemMarkerValues(radii, errors, problems, weights, 1.0f, VtNullable<float>());
    EXPECT_FLOAT_EQ(radii[0], 9.0f * 0.25f);  // (2 / 1 + 1)^2 / 4
    EXPECT_FLOAT_EQ(radii[1], 4.0f * 0.25f);  // (2 / 2 + 1)^2 / 4
    // With an error of 0 only the base of 1 is left: 1^2 / 4.
    EXPECT_FLOAT_EQ(radii[2], 0.25f);
    EXPECT_EQ(radii[3], -1.0f);               // outside every problem
    // An impulse of 3 lifts the base to 2, so marker 2 gets 2^2 / 4 = 1.
    computeProblemMarkerValues(radii, errors, problems, weights, 1.0f, VtNullable<float>(3.0f));
    EXPECT_FLOAT_EQ(radii[2], 1.0f);          // b = (1 + 3) / 2
}

TEST(ProblemOfMarker, FirstIdOfTheEntryNamesTheProblem)
{
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 2);
    problems[0] = problem(0, 3);
    problems[1] = problem(3, 3);
    VtDArray<VtDArray<int>> lists(3);
    lists[0] = VtDArray<int>(1, 5);
    lists[1] = VtDArray<int>(1, 2);
    lists[2] = VtDArray<int>(1, 9);
    // The marker number only picks the list; the id inside it is what gets looked up. Id 5 is the
    // last one of the range 3 to 5.
    EXPECT_EQ(problemOfMarker(0, lists, problems), 1);
    EXPECT_EQ(problemOfMarker(1, lists, problems), 0);
    // Id 9 lies in no range, and the result is then the number of problems, so callers must check
    // it before using it as an index.
    EXPECT_EQ(problemOfMarker(2, lists, problems), 2);
}

TEST(ResetProblemMarkers, ClearsTheRangeOnlyAndMakesItsPredictionsAbsent)
{
    VtDArray<Problem> problems;
    setProblemArrayCount(problems, 2);
    problems[0] = problem(0, 2);
    problems[1] = problem(2, 2);
    auto motion = std::make_unique<MarkerMotionState>();
    auto markers = std::make_unique<TrackingMarkerState>();
    // Every flag starts out set for all four markers, so the checks see both a flag that was
    // missed in the range and one cleared outside it.
    for (int m = 0; m < 4; ++m) {
        motion->visible[m] = motion->velocityValid[m] = true;
        motion->lastSolved[m] = motion->solvedVelocityValid[m] = true;
        markers->seen[m] = markers->previousSolvedValid[m] = 1;
    }
    PrevGlobLists recent(1), older(1);
    for (PrevGlobLists* lists : {&recent, &older}) {
        (*lists)[0].count = 4;
        // Each entry is tied to its marker by a non-negative id; the reset makes that id negative
        // in both the recent and the older lists.
        for (int m = 0; m < 4; ++m) (*lists)[0].entries[m] = PrevGlobEntry{1, 1, m, 0, 0, 0};
    }
    Dlt_t calibration;
    calibration.cameraCount = 1;
    const int emptyFrames[] = {0};
    // Problem 1 owns markers 2 and 3, so 0 and 1 must come through unchanged.
    resetProblemMarkers(1, recent, older,
                        ProblemMarkerTables{&problems, motion.get(), markers.get(), emptyFrames,
                                            &calibration});
    EXPECT_FALSE(problems[0].resetPending);
    // The reset leaves this flag raised for the problem that was reset, and only for that one.
    EXPECT_TRUE(problems[1].resetPending);
    for (int m = 0; m < 4; ++m) {
        const bool kept = m < 2;
        EXPECT_EQ(motion->visible[m], kept) << m;
        EXPECT_EQ(motion->velocityValid[m], kept) << m;
        EXPECT_EQ(motion->lastSolved[m], kept) << m;
        EXPECT_EQ(motion->solvedVelocityValid[m], kept) << m;
        EXPECT_EQ(markers->seen[m] != 0, kept) << m;
        EXPECT_EQ(markers->previousSolvedValid[m] != 0, kept) << m;
        EXPECT_EQ(recent[0].entries[m].markerId >= 0, kept) << m;
        EXPECT_EQ(older[0].entries[m].markerId >= 0, kept) << m;
    }
}

// One problem of four markers with a pattern that chains them all together. Constraint ids count
// from one, so the pairs 1-2, 2-3 and 3-4 cover markers 0 to 3.
struct ReliabilityFixture
{
    VtDArray<Problem> problems;
    int identifyCounts[4] = {2, 2, 2, 2};
    int rayCounts[4] = {2, 2, 2, 2};
    VtDArray<PatternInfo> patterns;
    float cost = 10.0f;
    // Holds a pointer to the fixture's cost, so a test can change cost after construction and the
    // next call sees it. A copied fixture would still read the cost of the one it was copied from.
    struct Cost {
        const float* value;
        float operator()(int) const { return *value; }
    } costFunction{&cost};

    ReliabilityFixture()
    {
        setProblemArrayCount(problems, 1);
        problems[0] = problem(0, 4);
        PatternInfo info;
        for (int m = 1; m < 4; ++m) {
            VhPointPattern::Constraint k;
            k.id1 = m;
            k.id2 = m + 1;
            info.pattern.constraints.append(k);
        }
        info.unassignedCost = 1.0f;
        patterns.append(info);
    }

    // The result refers to the fixture's patterns by address, so the fixture must outlive it, and
    // later edits to the patterns show through.
    ReliabilityInput input(float tolerance)
    {
        ReliabilityInput in;
        in.identifyCounts = identifyCounts;
        in.identifyCountSize = 4;
        in.rayCounts = rayCounts;
        in.patterns = &patterns;
        in.patternTolerance = tolerance;
        in.patternCost = costFunction;
        return in;
    }
};

TEST(ProblemReliability, WellIdentifiedMarkersRaiseTheScoreTowardsOne)
{
    ReliabilityFixture f;
    f.cost = 0.1f;  // patterns that fit keep a young problem active
    VtDArray<bool> deactivate;
    for (int frame = 0; frame < 200; ++frame) {
        updateProblemReliability(f.problems, f.input(0.5f), deactivate);
        ASSERT_FALSE(deactivate[0]) << frame;
    }
    // Only the limit is checked: after 200 good frames the score must be within 0.001 of 1.
    EXPECT_NEAR(f.problems[0].problemReliability, 1.0f, 1e-3f);
}

TEST(ProblemReliability, ContributionCountsGoodBadAndUnclaimedMarkers)
{
    ReliabilityFixture f;
    const int d[4] = {3, 3, 1, 2};  // bad (one ray), good, unclaimed with rays, good
    const int r[4] = {1, 2, 2, 0};
    std::memcpy(f.identifyCounts, d, sizeof d);
    std::memcpy(f.rayCounts, r, sizeof r);
    // n = 3, b = 1 - 1 = 0.
    EXPECT_FLOAT_EQ(reliabilityContribution(0, 4, f.input(0.5f)), 0.04f);
    // The values fit 0.04 * (n - b) / n. The first two markers are one bad and one good, so n = 2
    // and b = 1 give 0.02; over all four, the unclaimed marker offsets the bad one.
    EXPECT_FLOAT_EQ(reliabilityContribution(0, 2, f.input(0.5f)), 0.02f);
    // An empty range has no markers to divide by and gives the full 0.04.
    EXPECT_FLOAT_EQ(reliabilityContribution(0, 0, f.input(0.5f)), 0.04f);
    // Ids 2 to 5 run beyond the four counts, and the result is again 0.04.
    EXPECT_FLOAT_EQ(reliabilityContribution(2, 4, f.input(0.5f)), 0.04f);  // past the counts
}

TEST(ProblemReliability, DeactivatesOnlyCoveredLowProblemsWithCostlyPatterns)
{
    struct Case {
        const char* name;
        float tolerance;
        float cost;
        bool expected;
    };
    // Each of the last two rows changes one value of the first, so cost and tolerance are each
    // shown to block deactivation alone.
    const Case cases[] = {
        {"costly patterns", 0.5f, 10.0f, true},
        {"cheap patterns", 0.5f, 0.1f, false},
        {"tolerance 1 never deactivates", 1.0f, 10.0f, false},
    };
    for (const Case& c : cases) {
        ReliabilityFixture f;
        for (int m = 0; m < 4; ++m) f.identifyCounts[m] = 3, f.rayCounts[m] = 0;
        f.cost = c.cost;
        VtDArray<bool> deactivate;
        updateProblemReliability(f.problems, f.input(c.tolerance), deactivate);
        EXPECT_EQ(deactivate[0], c.expected) << c.name;
        if (c.expected) {
            // Deactivation also puts the score back to 1, so the low value does not carry over.
            EXPECT_EQ(f.problems[0].problemReliability, 1.0f) << c.name;
        }
    }
}

TEST(ProblemReliability, UncoveredMarkersKeepTheProblem)
{
    ReliabilityFixture f;
    f.patterns[0].pattern.constraints.setCount(1);  // covers markers 0 and 1 only
    for (int m = 0; m < 4; ++m) f.identifyCounts[m] = 3, f.rayCounts[m] = 0;
    // Markers 2 and 3 have no constraint left, which is enough to keep the problem despite its
    // costly pattern. Limited to markers 0 and 1, the same input deactivates it.
    EXPECT_FALSE(shouldDeactivateProblem(0, 4, f.input(0.5f)));
    EXPECT_TRUE(shouldDeactivateProblem(0, 2, f.input(0.5f)));
}

}  // namespace
