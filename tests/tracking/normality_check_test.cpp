/*
 * Runs the check that forbids unlikely marker and glob pairings and compares the camera, glob and
 * marker triples it records. NormalityScene sets up four cameras and markers that all sit at one
 * point with nothing unusual about them. Each test then disturbs a few values, such as a solved
 * position or a ray error, and calls run(), which builds the frame, gathers the inputs and returns
 * the records. Disturbances have to be made before run().
 */
#include "tracking/normality_check.h"

#include "tests/tracking/hand_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using hand_frame::HandFrame;

const Point kP{10.0f, 20.0f, -30.0f};

// One problem over the frame's markers; T = 20 and N = 1 give J = 4.5, so a value is
// improbable above T / 4 = 5.
struct NormalityScene
{
    explicit NormalityScene(int markers) : frame(4, markers), recent(4)
    {
        solved.assign(markers, kP);
        constrained.assign(markers, kP);
        constrainedFlags.assign(markers, 0);
        weights.assign(markers, 1.0f);
        ranges.resize(1);
        ranges[0] = MarkerRange{0, markers};
        errors.resize(1);
        errors[0] = 0.0f;
        for (int c = 0; c < 4; ++c) {
            recent[c].count = markers;
            // The ids and ray errors of -1 stand for no earlier glob, so a test that needs a past
            // has to write its own entry.
            for (int m = 0; m < markers; ++m) recent[c].entries[m] = {0, 0, -1, -1, 0, -1};
        }
    }

    // The inputs only borrow pointers into the scene, so its vectors must not be resized while
    // they are in use.
    NormalityInputs inputs()
    {
        NormalityInputs in;
        in.globs = &frame.globs;
        in.predictionsAvailable = true;
        in.recent = &recent;
        in.solved = solved.data();
        in.variances = frame.variances.data();
        in.problemErrors = &errors;
        in.table = frame.table.get();
        in.keepLabels = frame.keepLabels.data();
        in.normality = normality;
        in.speed = speed;
        in.markerWeights = weights.data();
        in.constrained = constrained.data();
        in.constrainedFlags = reinterpret_cast<const bool*>(constrainedFlags.data());
        in.ranges = &ranges;
        in.markerCount = frame.M;
        in.cameraCount = frame.C;
        in.reasonableCost = 20.0f;
        in.errorTolerance = 1.0f;
        return in;
    }

    std::vector<std::vector<int>> run()
    {
        // The frame is built first because inputs() takes pointers to its data.
        frame.build();
        runNormalityCheck(forbidden, inputs(), added, scratch);
        std::vector<std::vector<int>> records;
        // The list is not emptied before the check, so records or a count set earlier by a test
        // remain in it.
        for (int i = 0; i < forbidden.count; ++i)
            records.push_back({forbidden.records[i].camera, forbidden.records[i].glob,
                               forbidden.records[i].marker});
        return records;
    }

    HandFrame frame;
    PrevGlobLists recent;
    std::vector<Point> solved;
    std::vector<Point> constrained;
    // Held as char because std::vector<bool> packs its elements and offers no array of bool to
    // point to.
    std::vector<char> constrainedFlags;
    std::vector<float> weights;
    VtDArray<MarkerRange> ranges;
    VtDArray<float> errors;
    float normality = 1.0f;
    // A negative value switches the speed test off; a negative normality does the same for the
    // normality test.
    float speed = -1.0f;
    ForbiddenPairList forbidden;
    NormalityScratch scratch;
    bool added = false;
};

TEST(NormalityCheckTest, ImprobableMarkerLosesAllGlobsButAProbableBestOne)
{
    struct Case
    {
        const char* name;
        float rayError;  // of both globs
        std::vector<std::vector<int>> records;
    };
    // Both globs have equal ray errors, and the one in camera 0 is the one spared. With a ray
    // error of 3 even that one goes, so both cameras appear in the records.
    const Case cases[] = {
        {"best glob probable: kept", 0.0f, {{1, 0, 0}}},
        {"best glob improbable: all go", 3.0f, {{0, 0, 0}, {1, 0, 0}}},
    };
    for (const Case& c : cases) {
        NormalityScene scene(2);
        scene.frame.addGlob(0, kP, 0);
        scene.frame.addGlob(1, kP, 0);
        scene.frame.globs[0].globs[0].rayError = c.rayError;
        scene.frame.globs[1].globs[0].rayError = c.rayError;
        // Moves marker 0 ten units away from the point its two globs were made from, which makes
        // the marker improbable.
        scene.solved[0] = Point{kP.x + 10, kP.y, kP.z};
        EXPECT_EQ(scene.run(), c.records) << c.name;
        EXPECT_TRUE(scene.added) << c.name;
    }
}

TEST(NormalityCheckTest, ConstrainedPointThatAgreesWithTheSolveSparesTheMarker)
{
    NormalityScene scene(2);
    scene.frame.addGlob(0, kP, 0);
    scene.frame.addGlob(1, kP, 0);
    scene.solved[0] = Point{kP.x + 10, kP.y, kP.z};
    // Without this agreement the scene is the first case of the previous test, which loses the
    // glob in camera 1.
    scene.constrained[0] = scene.solved[0];
    scene.constrainedFlags[0] = 1;
    EXPECT_TRUE(scene.run().empty());
    EXPECT_FALSE(scene.added);
}

TEST(NormalityCheckTest, ImprobableRayErrorsAndSpeedJumpsAreForbidden)
{
    struct Case
    {
        const char* name;
        float normality;
        float speed;
        float rayError;
        float lastRayError;
        bool keepLabels;
        std::vector<std::vector<int>> records;
    };
    // Marker 1 is solved at its expected place, so only its glob's ray error can cause a record.
    // The normality cases look at that error alone, the speed cases at its change since the last
    // frame: 1 to 4 is forbidden, 1 to 1.5 is not.
    const Case cases[] = {
        {"large ray error", 1.0f, -1.0f, 4.0f, -1.0f, false, {{2, 0, 1}}},
        {"small ray error", 1.0f, -1.0f, 0.5f, -1.0f, false, {}},
        {"keep-labels marker", 1.0f, -1.0f, 4.0f, -1.0f, true, {}},
        {"speed jump without normality", -1.0f, 0.0f, 4.0f, 1.0f, false, {{2, 0, 1}}},
        {"jump within the speed allowance", -1.0f, 0.0f, 1.5f, 1.0f, false, {}},
        {"no speed test", -1.0f, -1.0f, 4.0f, 1.0f, false, {}},
    };
    for (const Case& c : cases) {
        NormalityScene scene(2);
        scene.normality = c.normality;
        scene.speed = c.speed;
        scene.frame.addGlob(2, kP, 1);
        scene.frame.globs[2].globs[0].rayError = c.rayError;
        // Gives marker 1 a past in camera 2; a last ray error of -1 means that there is none to
        // compare with.
        scene.recent[2].entries[1] = {0, 0, 1, c.lastRayError, 0, 0};
        scene.frame.keepLabels[1] = c.keepLabels;
        EXPECT_EQ(scene.run(), c.records) << c.name;
    }
}

TEST(NormalityCheckTest, FullListTakesNoFurtherRecords)
{
    NormalityScene scene(2);
    scene.frame.addGlob(2, kP, 1);
    scene.frame.globs[2].globs[0].rayError = 4.0f;
    // The glob is the same as in the large ray error case and would give a record if there were
    // room. The added flag stays false because nothing was stored.
    scene.forbidden.count = ForbiddenPairList::kCapacity;
    scene.run();
    EXPECT_EQ(scene.forbidden.count, ForbiddenPairList::kCapacity);
    EXPECT_FALSE(scene.added);
}

}  // namespace
