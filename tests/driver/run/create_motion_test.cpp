/*
 * Checks on which frames createMotion solves and what it hands on in either case. The fixture owns
 * the marker arrays and passes them by pointer, so createMotion works on the test's own memory,
 * while FakeSeams replaces the outside calls with a log that shows their order. A test sets
 * options and flags, refills the predictions with predictAll and calls run with a frame number.
 * lastSolve and analysed persist between those calls, so the frames of one test form a sequence.
 * The filter step, filterPointTowards, is also checked by itself with plain numbers.
 */
#include "driver/run/create_motion.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records the stage's calls; the stand-in solve keeps what it was handed.
class FakeSeams : public CreateMotionSeams
{
public:
    void sendMarkerPositions(const Point* positions, int count) override
    {
        // Copies the points, because the arrays behind the pointer are refilled for the next
        // frame. Each call adds one message, so a test can compare what successive frames sent.
        markerMessages.emplace_back(positions, positions + count);
        calls += "markers ";
    }
    void sendFrameEnd() override { calls += "end "; }
    void autoScaleModels(AnalysisModel& model, const Point*, const int*, VtDArray<Problem>&) override
    {
        calls += "scale ";
        // Scaling finishes on the call that reaches the limit: with scaleStepsToFinish 2, the
        // first call leaves scalingFinished alone and the second sets it.
        if (++scaleSteps >= scaleStepsToFinish) model.scalingFinished = 1;
    }
    void sendSubjectValues() override { calls += "subjects "; }
    void updatePredictionSpheres(PredictionSpheres out, const CreateMotionMarkers& markers,
                                 const CreateMotionOptions&, const CreateMotionFrame&,
                                 int framesSinceMotion) override
    {
        calls += "spheres ";
        // solveAllProblems reads this 7 back through its own input, which shows that the spheres
        // were written before the solve and into the arrays the solve receives.
        for (int m = 0; m < markers.markerCount; ++m) out.pointWeights[m] = out.rayWeights[m] = 7.0f;
        lastFramesSinceMotion = framesSinceMotion;
    }
    void resetAnalyzeManager(Problem& problem) override
    {
        calls += "reset ";
        // Keeps the address rather than a copy, so a test can tell which element of the problem
        // array was reset.
        resetProblems.push_back(&problem);
    }
    void solveAllProblems(const SolveAllProblemsInput& input) override
    {
        calls += "solve ";
        solvedFrames.push_back(input.frameCounter);
        // Copies the struct but not the arrays it points to, so the validity bytes and the sphere
        // weight are read out separately while the solve is running.
        lastInput = input;
        solvedValid.assign(input.positionValid, input.positionValid + input.markerCount);
        sphereValue = input.spheres.pointWeights[0];
    }

    // Each seam appends one word and a space, so a single string comparison checks both the order
    // and the number of calls.
    std::string calls;
    std::vector<std::vector<Point>> markerMessages;
    int scaleSteps = 0;
    int scaleStepsToFinish = 2;
    int lastFramesSinceMotion = 0;
    std::vector<Problem*> resetProblems;
    std::vector<int> solvedFrames;
    SolveAllProblemsInput lastInput;
    std::vector<unsigned char> solvedValid;
    float sphereValue = 0.0f;
};

// Three markers with the run's arrays; every marker present, predicted and solved with a
// valid velocity unless a test says otherwise.
class CreateMotionTest : public ::testing::Test
{
protected:
    static constexpr int kMarkers = 3;

    void SetUp() override
    {
        motion = std::make_unique<MarkerMotionState>();
        // Every flag starts false and every position at the origin; no marker is visible until a
        // test says so, which leaves filtering off by default.
        std::memset(motion.get(), 0, sizeof(MarkerMotionState));
        for (int m = 0; m < kMarkers; ++m) {
            framePositions[m] = Point{10.0f * m, 0.0f, 0.0f};
            present[m] = 1;
            rayCounts[m] = 3;
            motion->solvedVelocityValid[m] = true;
        }
        markers.framePositions = framePositions;
        markers.framePresent = present;
        markers.previousSolvedPositions = previousSolved;
        markers.previousSolvedValid = previousSolvedValid;
        markers.predictedPositions = predicted;
        markers.predictedValid = predictedValid;
        markers.outputPositions = outputs;
        markers.outputValid = outputValid;
        markers.rayCounts = rayCounts;
        // Both pointers lead to the same array, so a test that changes rayCounts[m] changes the
        // current and the previous count together.
        markers.previousRayCounts = rayCounts;
        markers.motion = motion.get();
        markers.spheres = PredictionSpheres{pointWeights, rayWeights};
        markers.markerCount = kMarkers;
        options.motionFileOpen = true;  // somebody consumes the solves
        options.autoScale = 0;
        // Two problems, so the reset of one can be told from a reset of both.
        setProblemArrayCount(problems, 2);
    }

    // The run loop's Generate stage: a prediction for every marker.
    void predictAll()
    {
        for (int m = 0; m < kMarkers; ++m) {
            // No frame position has these coordinates, so a -1 in a message or output can only
            // have come from a prediction.
            predicted[m] = Point{-1.0f, -1.0f, -1.0f};
            predictedValid[m] = 1;
        }
    }

    // Returns createMotion's result, 1 for a solved frame and 0 otherwise. A solve also moves
    // lastSolve to k, which the next call measures its distance from.
    int run(int k)
    {
        frame.frameCounter = k;
        return createMotion(markers, options, frame, model, problems, seams, lastSolve, analysed);
    }

    // The frames among 0 .. count - 1 that are solved, predictions made before each.
    std::vector<int> solvedOver(int count)
    {
        std::vector<int> solved;
        for (int k = 0; k < count; ++k) {
            // Refilled before each frame, because a present marker without a prediction forces a
            // solve and would hide the skip rule under test.
            predictAll();
            if (run(k) == 1) solved.push_back(k);
        }
        return solved;
    }

    Point framePositions[kMarkers] = {};
    unsigned char present[kMarkers] = {};
    Point previousSolved[kMarkers] = {};
    unsigned char previousSolvedValid[kMarkers] = {};
    Point predicted[kMarkers] = {};
    unsigned char predictedValid[kMarkers] = {};
    Point outputs[kMarkers] = {};
    unsigned char outputValid[kMarkers] = {};
    float pointWeights[kMarkers] = {};
    float rayWeights[kMarkers] = {};
    int rayCounts[kMarkers] = {};
    std::unique_ptr<MarkerMotionState> motion;
    CreateMotionMarkers markers;
    CreateMotionOptions options;
    CreateMotionFrame frame;
    AnalysisModel model;
    VtDArray<Problem> problems;
    FakeSeams seams;
    // Starting at -1 makes k - last equal 1 on frame 0, so FRAME_SKIP 0 solves at once and
    // FRAME_SKIP 2 waits until frame 2.
    int lastSolve = -1;
    int analysed = 0;
};

// The expected moves follow distance * g / (g + distance): 9 * 1 / 10 = 0.9 and 2 * 2 / 4 = 1.
// With both values 0 that quotient is 0 / 0, hence the NaN check.
TEST(FilterPointTowards, MovesSmallDifferencesMostLargeOnesLittle)
{
    struct Case
    {
        const char* name;
        float g;
        float distance;
        float expectedMove;
    };
    const Case cases[] = {
        {"g 1 at distance 1: half-way", 1.0f, 1.0f, 0.5f},
        {"g 1 at distance 9: a tenth", 1.0f, 9.0f, 0.9f},
        {"g 0: no move", 0.0f, 5.0f, 0.0f},
        {"g 0 at the target: no move, no NaN", 0.0f, 0.0f, 0.0f},
        {"g 2 at distance 2: half-way", 2.0f, 2.0f, 1.0f},
    };
    for (const Case& c : cases) {
        // Along a diagonal, so every coordinate moves.
        const float axis = c.distance / std::sqrt(3.0f);
        Point p{1.0f, 2.0f, 3.0f};
        // Each coordinate differs by distance / sqrt(3), so the whole offset has length distance;
        // y goes down to cover a negative direction.
        const Point target{1.0f + axis, 2.0f - axis, 3.0f + axis};
        filterPointTowards(p, target, c.g);
        const float moved = std::sqrt((p.x - 1.0f) * (p.x - 1.0f) + (p.y - 2.0f) * (p.y - 2.0f) +
                                      (p.z - 3.0f) * (p.z - 3.0f));
        EXPECT_NEAR(moved, c.expectedMove, 1e-5f) << c.name;
        EXPECT_FALSE(std::isnan(p.x)) << c.name;
        // The length alone would also accept a move away from the target, so the sign of the x
        // step is checked wherever a move is expected.
        if (c.expectedMove > 0.0f) {
            EXPECT_GT(p.x, 1.0f) << c.name << ": towards the target";
        }
    }
}

TEST_F(CreateMotionTest, WithoutAConsumerNothingIsSolvedButLossLinesAreWritten)
{
    test_support::TempDir dir("create_motion");
    ASSERT_TRUE(dir.ok());
    std::FILE* loss = std::fopen(dir.file("loss").c_str(), "w");
    ASSERT_NE(loss, nullptr);
    options.motionFileOpen = false;
    options.markerLossFile = loss;
    rayCounts[1] = 1;
    EXPECT_TRUE(solvedOver(3).empty());
    // Closing writes out the buffered lines; the text comparison below needs them on disk.
    std::fclose(loss);
    EXPECT_EQ(seams.calls, "");
    EXPECT_EQ(lastSolve, -1);
    EXPECT_EQ(analysed, 0);
    // The prediction flags are cleared even though no solve took place.
    for (unsigned char v : predictedValid) EXPECT_EQ(v, 0);
    // One line per frame, starting with k + 1 rather than k.
    EXPECT_EQ(test_support::fileText(dir.file("loss")), "1 2\n2 2\n3 2\n");
}

// The plain rule solves when k - last exceeds FRAME_SKIP. With 2 and last = -1, frame 2 gives 3
// and solves, then frames 5 and 8. Pending input under the adaptive option puts MAX_FRAME_SKIP in
// that place: with 4, frame 4 gives 5 and solves, then frame 9.
TEST_F(CreateMotionTest, SolveDecisionsOverTenFrames)
{
    struct Case
    {
        const char* name;
        int frameSkip;
        int adaptive;
        int maxFrameSkip;
        bool pending;
        bool someVelocityInvalid;
        std::vector<int> solved;
    };
    const Case cases[] = {
        {"FRAME_SKIP 0 solves every frame", 0, 0, -1, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"FRAME_SKIP 2 solves when k - last is 3", 2, 0, -1, false, false, {2, 5, 8}},
        {"pending input does not matter without ADAPTIVE_FRAME_SKIP", 2, 0, -1, true, false, {2, 5, 8}},
        {"adaptive without pending input: the plain rule", 1, 1, 4, false, false, {1, 3, 5, 7, 9}},
        {"adaptive, MAX_FRAME_SKIP 4, pending: skip until k - last > 4", 1, 1, 4, true, false, {4, 9}},
        {"adaptive, no MAX_FRAME_SKIP, pending: never", 1, 1, -1, true, false, {}},
        {"FRAME_SKIP 0 and an unsolved velocity force a solve while pending", 0, 1, -1, true, true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        // Each case counts again from frame 0; a lastSolve left over from the case before would
        // make k - last negative.
        lastSolve = -1;
        options.frameSkip = c.frameSkip;
        options.adaptiveFrameSkip = c.adaptive;
        options.maxFrameSkip = c.maxFrameSkip;
        frame.dataPending = c.pending;
        motion->solvedVelocityValid[2] = !c.someVelocityInvalid;
        EXPECT_EQ(solvedOver(10), c.solved) << c.name;
    }
}

TEST_F(CreateMotionTest, APresentMarkerWithoutPredictionForcesASolve)
{
    options.frameSkip = 2;
    EXPECT_EQ(solvedOver(3), std::vector<int>{2});
    predictAll();
    EXPECT_EQ(run(3), 0);  // k - last = 1
    predictAll();
    predictedValid[1] = 0;
    // k - last is only 2, which FRAME_SKIP 2 would skip, so the solve comes from the missing
    // prediction of marker 1.
    EXPECT_EQ(run(4), 1);
    EXPECT_EQ(lastSolve, 4);
    // An absent marker without prediction forces nothing.
    predictAll();
    predictedValid[1] = 0;
    present[1] = 0;
    EXPECT_EQ(run(5), 0);
}

// A solved frame: the frame positions become the predictions, filtered towards the last
// solved position (or the identified one after a frame without a solve), copied to the
// outputs, all marked valid for the solve.
TEST_F(CreateMotionTest, SolvedFrameFiltersCopiesAndSolves)
{
    options.filterLevel = 1.0f;
    previousSolvedValid[0] = 1;
    previousSolved[0] = Point{1.0f, 0.0f, 0.0f};  // distance 1 from marker 0: half-way
    // All three are visible, so the differing results below come from the other flags and
    // positions.
    motion->visible[0] = motion->visible[1] = motion->visible[2] = true;
    motion->velocityValid[1] = true;
    motion->finalPositions[1] = Point{10.0f, 9.0f, 0.0f};  // distance 9: a tenth
    motion->finalPositions[2] = Point{20.0f, 5.0f, 0.0f};  // velocity not valid: kept
    present[2] = 0;
    predictAll();
    // Frame 4 thus counts as unsolved when frame 5 runs, and marker 1, which has no previous
    // solved position, is filtered towards its identified one.
    lastSolve = 3;
    frame.lastMotionFrame = 2;
    problems[1].resetPending = true;
    ASSERT_EQ(run(5), 1);

    EXPECT_FLOAT_EQ(outputs[0].x, 0.5f);
    EXPECT_FLOAT_EQ(outputs[1].y, 0.9f);
    EXPECT_FLOAT_EQ(outputs[2].x, 20.0f);
    EXPECT_FLOAT_EQ(outputs[2].y, 0.0f);
    EXPECT_EQ(outputValid[0], 1);
    EXPECT_EQ(outputValid[2], 0);  // the present bytes
    // The solve sees all markers as valid, even marker 2, which is absent; only the output flags
    // keep the difference.
    EXPECT_EQ(seams.solvedValid, (std::vector<unsigned char>{1, 1, 1}));
    // Compares addresses: the solve works on the prediction array itself, which by then holds the
    // filtered positions.
    EXPECT_EQ(seams.lastInput.positions, predicted);
    EXPECT_EQ(seams.lastInput.fieldNumber, 6);
    EXPECT_EQ(seams.lastInput.markerCount, kMarkers);
    EXPECT_FLOAT_EQ(seams.sphereValue, 7.0f);
    // Frame 5 minus lastMotionFrame 2.
    EXPECT_EQ(seams.lastFramesSinceMotion, 3);
    ASSERT_EQ(seams.resetProblems.size(), 1u);
    EXPECT_EQ(seams.resetProblems[0], &problems[1]);
    EXPECT_EQ(seams.calls, "spheres reset solve ");
    EXPECT_EQ(lastSolve, 5);
    EXPECT_EQ(analysed, 1);
}

// Each last solved position lies 1 unit from its marker, so filtering at level 1 would show as a
// shift of 0.5. Only the third run, past frame 0 and with reseeding over, shifts marker 0.
TEST_F(CreateMotionTest, NoFilteringOnTheFirstFrameWhileReseedingOrWithoutRays)
{
    options.filterLevel = 1.0f;
    previousSolvedValid[0] = previousSolvedValid[1] = previousSolvedValid[2] = 1;
    for (int m = 0; m < kMarkers; ++m) {
        motion->visible[m] = true;
        previousSolved[m] = Point{10.0f * m + 1.0f, 0.0f, 0.0f};
    }
    rayCounts[2] = 0;
    predictAll();
    ASSERT_EQ(run(0), 1);
    EXPECT_FLOAT_EQ(outputs[0].x, 0.0f) << "k = 0";
    frame.predictionReseedFrames = 3;
    predictAll();
    ASSERT_EQ(run(1), 1);
    EXPECT_FLOAT_EQ(outputs[0].x, 0.0f) << "reseeding";
    frame.predictionReseedFrames = 0;
    predictAll();
    ASSERT_EQ(run(2), 1);
    EXPECT_FLOAT_EQ(outputs[0].x, 0.5f);
    EXPECT_FLOAT_EQ(outputs[2].x, 20.0f) << "no rays: never filtered";
}

TEST_F(CreateMotionTest, ScalingRunsOnSolvedFramesUntilFinishedThenSendsSubjectsOnce)
{
    options.autoScale = 1;
    seams.scaleStepsToFinish = 2;
    solvedOver(4);
    EXPECT_EQ(seams.scaleSteps, 2);
    // Frame 0 scales once, frame 1 scales again, finishes and sends the subjects, and frames 2 and
    // 3 only solve. Scaling comes before the spheres and the solve of its frame.
    EXPECT_EQ(seams.calls, "scale spheres solve scale subjects spheres solve spheres solve spheres solve ");

    struct Case
    {
        const char* name;
        int autoScale;
        bool reinit;
    };
    for (const Case& c : {Case{"AUTO_SCALE 0", 0, false}, Case{"re-initialising", 1, true}}) {
        model.scalingFinished = 0;
        seams.scaleSteps = 0;
        options.autoScale = c.autoScale;
        frame.reinitActive = c.reinit;
        solvedOver(3);
        EXPECT_EQ(seams.scaleSteps, 0) << c.name;
    }
}

// With the marker switch in controller mode the controller gets the predictions of a frame
// without a solve, then the frame end; of a solved frame the filtered positions.
TEST_F(CreateMotionTest, MarkerMessagesCarryPredictionsOrSolvedPositions)
{
    // With the motion file closed, the controller is the consumer that keeps solves going.
    options.motionFileOpen = false;
    options.controllerMode = true;
    options.markerSwitch = true;
    options.frameSkip = 1;
    predictAll();
    ASSERT_EQ(run(0), 0);  // k - last = 1
    ASSERT_EQ(seams.markerMessages.size(), 1u);
    EXPECT_FLOAT_EQ(seams.markerMessages[0][1].x, -1.0f);
    EXPECT_EQ(seams.calls, "markers end ");

    seams.calls.clear();
    predictAll();
    ASSERT_EQ(run(1), 1);
    ASSERT_EQ(seams.markerMessages.size(), 2u);
    // Marker 1 is not visible and so not filtered: the message holds its frame position, 10,
    // instead of the prediction.
    EXPECT_FLOAT_EQ(seams.markerMessages[1][1].x, 10.0f);
    // No frame end is sent here on a solved frame, unlike on the skipped one before it.
    EXPECT_EQ(seams.calls, "markers spheres solve ");

    options.markerSwitch = false;
    seams.calls.clear();
    predictAll();
    ASSERT_EQ(run(2), 0);
    EXPECT_EQ(seams.calls, "end ");
}

}  // namespace
