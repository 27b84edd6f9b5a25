/*
 * Exercises the per-camera prediction lists: filling absent entries with projected marker
 * positions, dropping cameras after frames without globs and rebuilding them later, measuring
 * motion between the recent and older lists, seeding from references and clearing a marker range.
 * The fixture holds the state that passes from frame to frame: both lists, the empty-frame
 * counters and the per-marker flags and ray counts. generatePredictions runs before
 * updateCameraPredictions, since a freshly filled entry has its motion set to -1. The sweep test
 * holds generateAndMovePredictions to the result of that pair.
 */
#include "tracking/predictions.h"

#include "tests/support/plain_thread_pool.h"
#include "tests/support/synthetic_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

using test_support::SyntheticFrame;
using test_support::SyntheticRig;
using test_support::SyntheticRigOptions;

SyntheticRigOptions rigOptions()
{
    SyntheticRigOptions o = test_support::rigOptions(4, 6);
    return o;
}

// The rig, its prediction lists in use and the per-marker state Generate reads.
class PredictionsTest : public ::testing::Test
{
protected:
    PredictionsTest() : rig(rigOptions()), M(rig.markerCount()), C(rig.cameraCount())
    {
        rig.generate(0, frame);
        recent.resize(C);
        older.resize(C);
        for (int c = 0; c < C; ++c) {
            // Both lists start in use, with a count of M, but their first M entries are absent:
            // the third value is markerId, and -1 there means no entry. The fifth value is the
            // weight.
            for (PrevGlobLists* lists : {&recent, &older}) {
                (*lists)[c].count = M;
                for (int m = 0; m < M; ++m) (*lists)[c].entries[m] = {0, 0, -1, 0, 0, 0};
            }
        }
        empty.assign(C, 0);
        for (int m = 0; m < M; ++m) {
            finals.push_back(rig.markerPosition(m, 0));
            // Built with a different second argument from finals, so that a list filled from the
            // wrong array can show.
            previousFinals.push_back(rig.markerPosition(m, 1));
        }
        visible.assign(M, true);
        velocityValid.assign(M, true);
        lastRays.assign(M, 2);
        earlierRays.assign(M, 2);
    }

    void generate(const GlobLists& globs)
    {
        generatePredictions(globs, empty.data(), recent, older, M, finals.data(),
                            reinterpret_cast<const bool*>(visible.data()), lastRays.data(),
                            previousFinals.data(),
                            reinterpret_cast<const bool*>(velocityValid.data()),
                            earlierRays.data(), rig.calibration());
    }

    // Projects p through the same calibration, so the coordinates are compared for exact equality.
    // A filled entry also carries -1 for rayError and motion until the motion update runs.
    void expectProjected(const PrevGlobEntry& e, int c, const Point& p, int m, float weight)
    {
        float x = 0.0f;
        float y = 0.0f;
        rig.calibration().projectPoint(VtPoint{p.x, p.y, p.z}, c, x, y);
        EXPECT_EQ(e.markerId, m);
        EXPECT_EQ(e.x, x);
        EXPECT_EQ(e.y, y);
        EXPECT_EQ(e.rayError, -1.0f);
        EXPECT_EQ(e.weight, weight);
        EXPECT_EQ(e.motion, -1.0f);
    }

    // Must stay declared before M and C: members are initialised in declaration order, and both
    // counts are read from rig.
    SyntheticRig rig;
    const int M;
    const int C;
    SyntheticFrame frame;
    PrevGlobLists recent, older;
    std::vector<int> empty;
    std::vector<Point> finals, previousFinals;
    // std::vector<bool> packs its bits and cannot give a bool pointer, so each flag takes a char.
    // The values must stay 0 or 1 because they are read as bool.
    std::vector<char> visible, velocityValid;  // bool arrays
    std::vector<int> lastRays, earlierRays;
};

TEST_F(PredictionsTest, ProjectsAbsentEntriesWithWeightsFromTheRayCounts)
{
    // The weight falls as the rays rise: 0 and -1 give 2.5, one ray gives 1.25, and both 2 and 5
    // give 0.625.
    lastRays = {2, 1, 0, -1, 5, 1};
    visible[5] = false;
    recent[1].entries[4] = {10, 20, 4, 0.5f, 0, 3};  // an observation stays
    generate(frame.globs);
    const float weights[] = {0.625f, 1.25f, 2.5f, 2.5f, 0.625f};
    for (int c = 0; c < C; ++c) {
        // Stops before marker 4 because camera 1 holds an observation for it, which must not be
        // overwritten by a projection.
        for (int m = 0; m < 4; ++m) expectProjected(recent[c].entries[m], c, finals[m], m, weights[m]);
        EXPECT_EQ(recent[c].entries[5].markerId, -1) << "not visible";
        EXPECT_EQ(older[c].entries[0].markerId, -1) << "older lists are not filled";
    }
    EXPECT_EQ(recent[1].entries[4].x, 10.0f);
    EXPECT_EQ(recent[1].entries[4].weight, 0.0f);
    expectProjected(recent[0].entries[4], 0, finals[4], 4, 0.625f);
}

TEST_F(PredictionsTest, ThreeEmptyFramesMakeACameraDormantUntilItsNextGlobs)
{
    GlobLists globs = frame.globs;
    globs[2].count = 0;
    for (int k = 1; k <= 3; ++k) {
        // Entries filled by the previous call would count as present, so they are made absent
        // again; otherwise the check on entry 0 could not tell whether the third call filled
        // anything.
        for (int c = 0; c < C; ++c)
            for (int m = 0; m < M; ++m) recent[c].entries[m].markerId = -1;
        generate(globs);
        EXPECT_EQ(empty[2], k);
        EXPECT_EQ(empty[0], 0);
        // The first two empty frames keep the count at M; the third sets both counts to 0 and
        // leaves the entries unfilled.
        const int expectedCount = k < 3 ? M : 0;
        EXPECT_EQ(recent[2].count, expectedCount) << k;
        EXPECT_EQ(older[2].count, expectedCount) << k;
        EXPECT_EQ(recent[2].entries[0].markerId, k < 3 ? 0 : -1) << "filled while in use";
    }

    // Back with globs: both lists rebuilt, the older one from the previous final positions.
    velocityValid[3] = false;
    // Differs from lastRays, which is 2 for every marker, so the older list must take its weights
    // from here: marker 0 expects 1.25 in the older list and 0.625 in the recent one.
    earlierRays = {1, 1, 1, 1, 0, 2};
    older[2].entries[1] = {1, 1, 1, 1, 1, 1};  // stale: reset before the fill
    generate(frame.globs);
    EXPECT_EQ(empty[2], 0);
    EXPECT_EQ(recent[2].count, M);
    EXPECT_EQ(older[2].count, M);
    for (int m = 0; m < M; ++m) {
        expectProjected(recent[2].entries[m], 2, finals[m], m, 0.625f);
        // Marker 3 has no valid velocity; the older list leaves it absent, while the recent list
        // still gets its projection.
        if (m == 3) {
            EXPECT_EQ(older[2].entries[m].markerId, -1);
        } else {
            expectProjected(older[2].entries[m], 2, previousFinals[m], m,
                            predictionWeight(earlierRays[m]));
        }
    }
}

TEST_F(PredictionsTest, PointInTheCameraPlaneOrNotANumberPredictsMinusOne)
{
    // One camera whose projection denominator is z + 1.
    Dlt_t calibration;
    calibration.cameraCount = 1;
    calibration.cameraMatrix.resize(1);
    const float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}};
    std::memcpy(calibration.cameraMatrix[0], m, sizeof m);
    PrevGlobLists lists(1);
    // The first point makes the denominator 0. The second has a usable denominator of 1, but its x
    // is not a number. The third divides by 2.
    const Point positions[] = {{3, 4, -1}, {NAN, 0, 0}, {2, 2, 1}};
    const bool valid[] = {true, true, true};
    const float weights[] = {2.5f, 2.5f, 2.5f};
    for (int k = 0; k < 3; ++k) lists[0].entries[k].markerId = -1;
    fillMissingPredictions(lists, 0, positions, valid, weights, 3, calibration);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(lists[0].entries[k].x, -1.0f);
        EXPECT_EQ(lists[0].entries[k].y, -1.0f);
        EXPECT_EQ(lists[0].entries[k].markerId, k);
    }
    // Both axes give 2 / 2 = 1; x then becomes 256 + 1 = 257, while y runs the other way, 256 - 1
    // = 255.
    EXPECT_EQ(lists[0].entries[2].x, 1.0f + 256.0f);
    EXPECT_EQ(lists[0].entries[2].y, 256.0f - 1.0f);
}

TEST(PredictionMotion, DistanceFromTheOlderEntryCappedAt512)
{
    struct Case
    {
        const char* name;
        PrevGlobEntry older;
        int keepLabels;
        float motion;
    };
    // Offsets are taken from (100, 200): (3, 4) gives 5, a shift of 512 passes unchanged, and one
    // of 700 is cut to 512.
    const Case cases[] = {
        {"3-4-5", {103, 204, 0, 0, 0, 0}, 0, 5.0f},
        {"exactly the cap", {100 + 512, 200, 0, 0, 0, 0}, 0, 512.0f},
        {"far", {100, 900, 0, 0, 0, 0}, 0, 512.0f},
        {"older absent", {103, 204, -1, 0, 0, 0}, 0, -1.0f},
        {"keeps its labels", {103, 204, 0, 0, 0, 0}, 1, -1.0f},
    };
    for (const Case& c : cases) {
        PrevGlobList_s recent;
        PrevGlobList_s older;
        recent.count = 1;
        older.count = 1;
        recent.entries[0] = {100, 200, 0, -1, 1.25f, -1.0f};
        older.entries[0] = c.older;
        updatePredictionMotion(recent, older, &c.keepLabels);
        EXPECT_EQ(recent.entries[0].motion, c.motion) << c.name;
    }
}

TEST_F(PredictionsTest, MotionIsUpdatedOnlyForCamerasWithGlobs)
{
    GlobLists globs = frame.globs;
    globs[1].count = 0;
    for (int c = 0; c < C; ++c) {
        // Every camera holds the same pair, (10, 10) and (13, 14), so the glob count alone decides
        // between a motion of 5 and an untouched -1.
        recent[c].entries[0] = {10, 10, 0, -1, 1, -1};
        older[c].entries[0] = {13, 14, 0, -1, 1, -1};
    }
    const std::vector<int> keep(M, 0);
    updateCameraPredictions(recent, older, globs, C, keep.data());
    EXPECT_EQ(recent[0].entries[0].motion, 5.0f);
    EXPECT_EQ(recent[1].entries[0].motion, -1.0f);
}

// The one-sweep Generate stage against generatePredictions then updateCameraPredictions,
// frame after frame, on lists in every state: cameras going dormant and coming back, a recent
// list shorter or longer than the marker count, kept labels, absent and invisible markers.
TEST_F(PredictionsTest, OneSweepGivesTheListsOfGenerateThenMotion)
{
    struct Case
    {
        const char* name;
        int emptyCamera;    // camera with no globs this frame (-1: none)
        int shortCamera;    // camera whose recent list has another count (-1: none)
        int countChange;    // that list's count less the marker count
        int keptMarker;     // marker whose labels are kept (-1: none)
        int hiddenMarker;   // marker not visible (-1: none)
    };
    // The order matters, because list counts and empty-frame counters carry over from case to
    // case. Camera 1 is empty in the second, third and fourth cases, so it goes dormant in the
    // fourth and returns in the fifth. With six markers, countChange makes lists of 2, 3 and 8
    // entries.
    const Case cases[] = {
        {"every camera with globs", -1, -1, 0, -1, -1},
        {"one camera empty", 1, -1, 0, 2, -1},
        {"still empty", 1, -1, 0, -1, 4},
        {"dormant", 1, 3, -4, -1, -1},
        {"back from dormant", -1, 2, -3, 1, 0},
        {"recent longer than the markers", 0, 3, 2, 5, 3},
    };
    PrevGlobLists recent2 = recent, older2 = older;
    std::vector<int> empty2 = empty;
    // The same sweep with the cameras on a pool of three threads, from any size.
    test_support::PlainThreadPool pool(3);
    PrevGlobLists recent3 = recent, older3 = older;
    std::vector<int> empty3 = empty;
    // Sized by kMaxMarkers rather than M, so an index past the markers, as in the list of M + 2,
    // still finds a 0.
    std::vector<int> keep(kMaxMarkers, 0);
    int frameNumber = 0;
    for (const Case& k : cases) {
        rig.generate(++frameNumber, frame);
        GlobLists globs = frame.globs;
        if (k.emptyCamera >= 0) globs[k.emptyCamera].count = 0;
        for (int c = 0; c < C; ++c) {
            for (int m = 0; m < M + 2; ++m) {
                // Roll-over as the Finish stage leaves it: observations and absent entries.
                const bool seen = (m + c + frameNumber) % 3 != 0;
                // Taken from the two-step lists and copied to all three sets, so the entries
                // written here start each frame equal, while counts and empty-frame counters keep
                // each set's own history.
                const PrevGlobEntry before = recent[c].entries[m];
                const PrevGlobEntry now = {float(10 * m + c), float(frameNumber),
                                           seen ? m : -1, 0.25f, 0.0f, 7.0f};
                for (PrevGlobLists* l : {&recent, &recent2, &recent3}) (*l)[c].entries[m] = now;
                for (PrevGlobLists* l : {&older, &older2, &older3}) (*l)[c].entries[m] = before;
            }
            // A count of 0 marks a dormant camera; it is left alone so that the calls below have
            // to restore it themselves.
            if (recent[c].count != 0) {
                const int n = c == k.shortCamera ? M + k.countChange : M;
                recent[c].count = recent2[c].count = recent3[c].count = n;
            }
        }
        std::fill(keep.begin(), keep.end(), 0);
        if (k.keptMarker >= 0) keep[k.keptMarker] = 1;
        std::fill(visible.begin(), visible.end(), 1);
        if (k.hiddenMarker >= 0) visible[k.hiddenMarker] = 0;

        generate(globs);
        updateCameraPredictions(recent, older, globs, C, keep.data());
        generateAndMovePredictions(globs, empty2.data(), recent2, older2, M, finals.data(),
                                   reinterpret_cast<const bool*>(visible.data()),
                                   lastRays.data(), previousFinals.data(),
                                   reinterpret_cast<const bool*>(velocityValid.data()),
                                   earlierRays.data(), rig.calibration(), keep.data());
        generateAndMovePredictions(globs, empty3.data(), recent3, older3, M, finals.data(),
                                   reinterpret_cast<const bool*>(visible.data()),
                                   lastRays.data(), previousFinals.data(),
                                   reinterpret_cast<const bool*>(velocityValid.data()),
                                   earlierRays.data(), rig.calibration(), keep.data(), &pool, 0);
        for (const auto* swept : {&empty2, &empty3}) EXPECT_EQ(*swept, empty) << k.name;
        for (int c = 0; c < C; ++c) {
            for (const auto& [r, o, name] : {std::tuple{&recent2, &older2, "one sweep"},
                                              std::tuple{&recent3, &older3, "pooled sweep"}}) {
                EXPECT_EQ((*r)[c].count, recent[c].count) << k.name << " camera " << c << name;
                EXPECT_EQ((*o)[c].count, older[c].count) << k.name << " camera " << c << name;
                // The whole arrays are compared as bytes, so a stray write past the count shows
                // too, and floats must match to the bit.
                const size_t bytes = sizeof recent[c].entries;
                EXPECT_EQ(std::memcmp((*r)[c].entries, recent[c].entries, bytes), 0)
                    << k.name << " camera " << c << name;
                EXPECT_EQ(std::memcmp((*o)[c].entries, older[c].entries, bytes), 0)
                    << k.name << " camera " << c << name;
            }
        }
    }
}

TEST_F(PredictionsTest, ReferenceSeedingProjectsReferencesAndClearsTheOlderLists)
{
    empty[3] = 3;  // dormant: left alone
    recent[3].count = 0;
    older[3].count = 0;
    std::vector<Point> references;
    for (int m = 0; m < M; ++m) references.push_back(rig.markerPosition(m, 7));
    std::vector<char> lastSolved(M, 1), solvedValid(M, 1);
    std::vector<Point> velocities(M, Point{1, 1, 1});
    // The pass with references runs first and leaves the recent entries filled, so the second pass
    // has something to clear.
    for (const bool referenceRead : {true, false}) {
        buildMarkerPredictions(2, empty.data(), recent, older, referenceRead, M,
                               reinterpret_cast<bool*>(visible.data()),
                               reinterpret_cast<bool*>(velocityValid.data()),
                               reinterpret_cast<bool*>(lastSolved.data()),
                               reinterpret_cast<bool*>(solvedValid.data()), velocities.data(),
                               rig.calibration(), references.data());
        for (int m = 0; m < M; ++m) {
            EXPECT_FALSE(visible[m] || velocityValid[m] || lastSolved[m] || solvedValid[m]);
            // The 2 passed first limits the velocity reset alone: markers from 2 on keep their 1,
            // while the flags are cleared for all M.
            EXPECT_EQ(velocities[m].x, m < 2 ? 0.0f : 1.0f);
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(recent[c].count, M);
            EXPECT_EQ(older[c].count, M);
            for (int m = 0; m < M; ++m) {
                EXPECT_EQ(older[c].entries[m].markerId, -1);
                EXPECT_EQ(recent[c].entries[m].markerId, referenceRead ? m : -1);
                if (referenceRead) {
                    EXPECT_EQ(recent[c].entries[m].weight, 2.5f);
                }
            }
        }
        EXPECT_EQ(recent[3].count, 0);
    }
}

TEST_F(PredictionsTest, InvalidatedRangeSkipsDormantCameras)
{
    for (int c = 0; c < C; ++c)
        for (int m = 0; m < M; ++m) recent[c].entries[m].markerId = m;
    // Beyond the three empty frames that make a camera dormant, so this camera's entries must
    // survive the calls below.
    empty[1] = 5;
    // The range is half open: 2 to 2 touches nothing, and 2 to 4 clears markers 2 and 3.
    invalidatePredictionRange(recent, 2, 2, empty.data(), rig.calibration());
    EXPECT_EQ(recent[0].entries[2].markerId, 2);
    invalidatePredictionRange(recent, 2, 4, empty.data(), rig.calibration());
    const std::vector<int> inUse = {0, 1, -1, -1, 4, 5};
    for (int m = 0; m < M; ++m) {
        EXPECT_EQ(recent[0].entries[m].markerId, inUse[m]);
        EXPECT_EQ(recent[1].entries[m].markerId, m);
    }
}

} // namespace
