/*
 * Runs whole frames through solveFrame and checks the variables, targets, flags and solver state
 * it leaves behind. Analysis owns the parameters, the buffers of one frame and a synthetic subject
 * whose true pose is known for each frame. A test sets parameters, calls rebuild if the analysis
 * data depends on them, fills the buffers with observe or observeAll, solves, and compares with
 * the truth. The solver state carries its variables and settle counter from frame to frame, so
 * many tests set these by hand to start from a known point. Steady filtering, IMU alignment, keyed
 * curves, the motion estimate and the closed-form path are covered as variations of that sequence.
 */
#include "analysis/frame_solve.h"

#include "analysis/analysis_upkeep.h"
#include "analysis/parameter_changed.h"
#include "bench/support/allocation_counter.h"
#include "analysis/steady_body.h"
#include "math/rotation.h"
#include "model/body.h"
#include "solver/marker.h"
#include "modeldata/graphic_mapping.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_analysis.h"
#include "tests/support/synthetic_subject.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The chain subject's analysis data (pose solver path) and one frame's buffers.
struct Analysis : AnalysisFrameBuffers
{
    SyntheticSubject subject;
    AnalyzeParams params;
    // Assigned again by each rebuild, so a pointer to the data or its solver state has to be
    // fetched after the last rebuild.
    AnalysisData* data = nullptr;

    // The base class is initialized before the members, so the counts are read from s before it is
    // moved into subject.
    explicit Analysis(SyntheticSubject s = SyntheticSubject::chain())
        : AnalysisFrameBuffers(s.markerCount(), s.variableCount()), subject(std::move(s))
    {
        // Has to come before rebuild, which builds the data from the parameters as they are at
        // that moment.
        params.autoConstraints = 0;
        rebuild();
    }

    // The subject at frame f: marker m hidden when (f + m) % 10 == 0, seen along one vertical
    // ray (its point left at the origin) when (f + 3 m) % 20 == 0. As the run loop weighs
    // them, a point that was not reconstructed has point weight 0.
    void observe(int f)
    {
        // In frame 2, for example, marker 8 is hidden (2 + 8 = 10) and marker 6 has a single ray
        // (2 + 18 = 20). Where both conditions hold, as for marker 5 in frame 5, the hidden case
        // comes first and wins.
        const std::vector<std::array<double, 3>> truth = subject.markerPositions(subject.truthAt(f));
        for (int i = 0; i < subject.markerCount(); ++i) {
            const int m = i + 1;
            const VtPoint p{float(truth[i][0]), float(truth[i][1]), float(truth[i][2])};
            flags[i] = 1;
            pointWeights[i] = 0.0f;
            if ((f + m) % 10 == 0) {
                rayCounts[i] = 0;
                targets[i] = {0.0f, 0.0f, 0.0f};
            } else if ((f + 3 * m) % 20 == 0) {
                rayCounts[i] = 1;
                targets[i] = {0.0f, 0.0f, 0.0f};
                // Six floats per marker: a start point 500 above the true position, then the
                // direction straight down, so the ray passes through the true position.
                const float ray[6] = {p.x, p.y, p.z + 500.0f, 0.0f, 0.0f, -1.0f};
                std::copy(ray, ray + 6, rays.begin() + 6 * i);
            } else {
                rayCounts[i] = 2;
                targets[i] = p;
                pointWeights[i] = 1.0f;
            }
        }
    }

    // Builds the analysis data again from the subject for the current parameters.
    void rebuild()
    {
        VtStatus status;
        std::ostringstream out;
        data = buildSubjectAnalysis(params, subject, status, out);
        // A message fails the test but does not stop it, so several tests check data for null
        // before they use it.
        EXPECT_EQ(statusTexts(status), std::vector<std::string>{});
    }

    // Skips the settling: the next frame uses every marker, warm-started from the truth at f.
    void settleAt(int f)
    {
        AnalysisSolverState& state = *data->solverState;
        state.settleCounter = 0;
        const std::vector<double> truth = subject.truthAt(f);
        for (int k = 0; k < subject.variableCount(); ++k) (*state.variables)[k] = truth[k];
    }

    // An IMU on body bodyIndex whose constraints weigh nothing (so it needs no calibration).
    IMUParams weightlessImu(int bodyIndex) const
    {
        IMUParams imu;
        imu.name = "imu";
        imu.bodyName = subject.bodies()[bodyIndex].name.c_str();
        imu.weight = 0.0f;
        imu.posWeight = 0.0f;
        return imu;
    }

    // Every marker of frame f observed as a point at its true position.
    void observeAll(int f)
    {
        const std::vector<std::array<double, 3>> truth = subject.markerPositions(subject.truthAt(f));
        for (int i = 0; i < subject.markerCount(); ++i) {
            rayCounts[i] = 2;
            targets[i] = {float(truth[i][0]), float(truth[i][1]), float(truth[i][2])};
            pointWeights[i] = 1.0f;
            flags[i] = 1;
        }
    }
};

class FrameSolveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestSystemServices();
        // VtDefaultStatus outlives a test, so it is cleared on both sides: messages from elsewhere
        // do not reach these assertions, and messages from here do not reach other tests.
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

// Follows one subject through 100 frames with changing hidden and single-ray markers. The
// variables must be within 1e-3 of the truth from frame 0 on, so the two settling frames are held
// to the same accuracy as the later ones.
TEST_F(FrameSolveTest, NoiseFreeFramesSettleBodyByBodyThenFollowTheTruth)
{
    Analysis a;
    ASSERT_NE(a.data, nullptr);
    AnalysisSolverState& state = *a.data->solverState;
    // Taken before the first frame and compared after each one: the markers added for single rays
    // must not raise the highest marker id for good.
    const int solverMarkers = state.analyzeManager.maxMarkerId();
    for (int f = 0; f < 100; ++f) {
        // The counter is 2 before frame 0, 1 before frame 1, and 0 from frame 2 on.
        EXPECT_EQ(state.settleCounter, f < 2 ? 2 - f : 0) << f;
        a.observe(f);
        a.params.solveFrame(a.frame(f));
        clearAnalysisPending(a.params);
        const std::vector<double> truth = a.subject.truthAt(f);
        for (int k = 0; k < a.subject.variableCount(); ++k)
            ASSERT_NEAR(a.sysVars[k], truth[k], 1e-3) << "frame " << f << " variable " << k + 1;
        EXPECT_EQ(state.analyzeManager.maxMarkerId(), solverMarkers) << f;
    }
    EXPECT_EQ(a.params.markerCount, a.subject.markerCount());  // MARKER_COUNT 0 took the count
    // The solved model positions replace the measured ones, hidden markers too.
    const std::vector<std::array<double, 3>> truth = a.subject.markerPositions(a.subject.truthAt(99));
    // Markers 1 and 11 are hidden in frame 99 and had their targets set to the origin, so a
    // correct position there can only come from the solved pose.
    for (int i = 0; i < a.subject.markerCount(); ++i) EXPECT_NEAR(a.targets[i].x, truth[i][0], 1e-2) << i;
    EXPECT_EQ(statusTexts(), std::vector<std::string>{});
}

TEST_F(FrameSolveTest, UnitScalesChangeTheOutputOnly)
{
    Analysis a;
    // Scales are keyed by variable number, so 3 refers to index 2. The solver keeps its own
    // unscaled value, and the factor is applied on the way to sysVars.
    a.params.varUnitsScales.append({3, 0.5f});
    a.observe(5);
    a.params.solveFrame(a.frame(5));
    const double solved = (*a.data->solverState->variables)[2];
    EXPECT_NEAR(a.sysVars[2], 0.5 * solved, 1e-6);
    EXPECT_NEAR(solved, a.subject.truthAt(5)[2], 1e-3);
    EXPECT_NEAR(a.sysVars[0], a.subject.truthAt(5)[0], 1e-3);
}

TEST_F(FrameSolveTest, ASettlingFrameWithoutObservationsClearsTheFlagsAndRepeatsTheLastSolution)
{
    Analysis a;
    a.params.varUnitsScales.append({3, 0.5f});
    a.observe(5);
    a.params.solveFrame(a.frame(5));
    const std::vector<float> last = a.sysVars;
    AnalysisSolverState& state = *a.data->solverState;
    // Cleared by hand, so that finding it false afterwards shows that the empty frame left no
    // solution pending.
    state.pending = false;

    std::fill(a.rayCounts.begin(), a.rayCounts.end(), 0);
    // The filler shows that the frame really writes its output. The expected values include the
    // scaled variable 3, so the repeated solution must carry the scale exactly once.
    std::fill(a.sysVars.begin(), a.sysVars.end(), -7.0f);
    a.params.solveFrame(a.frame(6));
    EXPECT_EQ(a.sysVars, last);
    EXPECT_EQ(a.flags, std::vector<uint8_t>(a.subject.markerCount(), 0));
    EXPECT_FALSE(state.pending);
    // A frame without observations does not count towards settling: the counter stands at its
    // starting value afterwards.
    EXPECT_EQ(state.settleCounter, 2);
}

TEST(FrameSolve, SteadyFilterHoldsSmallDriftsAndLagsLargeJumpsByTheLevel)
{
    struct Case
    {
        const char* name;
        float move;
        float expectedLag;  // body position minus saved position
        float tolerance;
    };
    // The expected lags follow level * (2/pi) * atan(pi/2 * move / level). At level 1 a move of
    // 0.01 lags by 0.01, so the saved position hardly moves, while a move of 10 lags by (2/pi)
    // atan(15.708) = 0.9595, just under the level.
    for (const Case& c : {Case{"drift", 0.01f, 0.01f, 1e-5f}, Case{"jump", 10.0f, 0.9595f, 1e-3f}}) {
        float saved[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        VtPoint savedPosition{0.0f, 0.0f, 0.0f};
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // The saved pose is both input and output: it holds the previous filtered pose and is
        // moved towards the new one.
        filterSteadyPose(saved, savedPosition, identity, {c.move, 0.0f, 0.0f}, 1.0f, 1.0f);
        EXPECT_NEAR(c.move - savedPosition.x, c.expectedLag, c.tolerance) << c.name;
        EXPECT_EQ(savedPosition.y, 0.0f) << c.name;
        EXPECT_EQ(saved[0], 1.0f) << c.name;
    }
    // A turn of 2 about z at level 0.5 is followed up to (1/pi) atan(2 pi) = 0.4498.
    float saved[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    VtPoint savedPosition{0.0f, 0.0f, 0.0f};
    float turned[9];
    VtMatrix3fFromRotationVector(turned, {0.0f, 0.0f, 2.0f});
    // The first level applies to the rotation, the second to the position. The position does not
    // move here, so only the 0.5 matters.
    filterSteadyPose(saved, savedPosition, turned, {0.0f, 0.0f, 0.0f}, 0.5f, 1.0f);
    VtPoint vector;
    VtMatrix3fToRotationVector(saved, vector);
    EXPECT_NEAR(2.0f - vector.z, 0.4498f, 1e-3f);
}

TEST_F(FrameSolveTest, ASteadyBodyIsWrittenAtTheFilteredWorldPose)
{
    Analysis a;
    a.params.steadyBodyName = a.subject.bodies()[0].name.c_str();
    a.params.steadyTransFilterLevel = 1.0f;
    a.params.steadyRotFilterLevel = 1.0f;
    // The constructor already built the data without a steady body, so the data must be built
    // again for steadyBody to exist.
    a.rebuild();
    AnalysisData* data = a.data;
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->steadyBody, nullptr);

    a.observe(5);
    a.params.solveFrame(a.frame(5));
    const std::vector<double> truth = a.subject.truthAt(5);
    VtArray<VaVar> values(a.subject.variableCount());
    for (int k = 0; k < a.subject.variableCount(); ++k) values[k] = VaVar(float(truth[k]));
    float rotation[9];
    VtPoint truePosition;
    getBodyWorldPose(rotation, truePosition, values, *data->steadyBody, *data->graphicMapping);
    // The same pose function now gets the output variables instead of the true ones, so the two
    // positions differ by what the filter held back.
    for (int k = 0; k < a.subject.variableCount(); ++k) values[k] = VaVar(a.sysVars[k]);
    VtPoint written;
    getBodyWorldPose(rotation, written, values, *data->steadyBody, *data->graphicMapping);
    EXPECT_NEAR(written.x, data->steadyPosition.x, 1e-2);
    EXPECT_NEAR(written.y, data->steadyPosition.y, 1e-2);
    EXPECT_NEAR(written.z, data->steadyPosition.z, 1e-2);
    // For a large jump the lag comes close to the level from below, as 0.9595 did for a move of
    // 10, so a length near 1 is expected here too.
    const VtPoint lag{truePosition.x - written.x, truePosition.y - written.y, truePosition.z - written.z};
    EXPECT_NEAR(VtPointLength(lag), 1.0f, 0.1f);  // a large jump from the origin
    // The other bodies keep their solved variables.
    for (int k = 6; k < a.subject.variableCount(); ++k) EXPECT_NEAR(a.sysVars[k], truth[k], 1e-3) << k + 1;
}

// Records the reported parameter changes in call order; names[i] and values[i] belong to the same
// call.
struct Changes : ParameterChangedFunction
{
    std::vector<std::string> names;
    std::vector<std::string> values;
    void changed(const VtStr& name, const VtStr& value) override
    {
        names.push_back(name.c_str());
        values.push_back(value.c_str());
    }
};

// Asking for a recalculated world position or orientation must store the solver's alignment in the
// parameters, report it by name, and reset the request so that later frames do not report it
// again.
TEST_F(FrameSolveTest, ARecalculatedWorldPoseIsReportedOnceWithTheCapturedValue)
{
    struct Case
    {
        const char* name;
        bool position;  // else the orientation
    };
    for (const Case& c : {Case{"IMU1/WORLD_POS", true}, Case{"IMU1/WORLD_ORIENT", false}}) {
        Analysis a;
        IMUParams imu = a.weightlessImu(2);
        imu.recalculateWorldPos = c.position;
        imu.recalculateWorldOrient = !c.position;
        // A known, fixed alignment lets the solver place the sample in the world.
        imu.fixedWorldPos = true;
        imu.fixedWorldOrient = true;
        imu.worldPosUnset = false;
        imu.worldOrientUnset = false;
        a.params.imus.append(imu);
        a.rebuild();
        EXPECT_EQ(statusTexts(), std::vector<std::string>{});
        AnalysisData* data = a.data;
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->imuSolvers.count(), 1);

        Changes changes;
        for (int f = 0; f < 4; ++f) {
            const float angles[3] = {0.0f, 0.0f, 0.0f};
            // Samples are numbered from 0 while the subject is observed from frame 20 on, where
            // the body is turned and moved and the captured alignment is not zero.
            data->imuSolvers[0].addSample(f, angles, {0.0f, 0.0f, 0.0f});
            a.observe(f + 20);
            a.params.solveFrame(a.frame(f + 20, &changes));
        }
        // Four frames were solved, yet exactly one change may have been recorded.
        ASSERT_EQ(changes.names, std::vector<std::string>{c.name});
        const IMUParams& stored = a.params.imus[0];
        EXPECT_FALSE(stored.recalculateWorldPos) << c.name;
        EXPECT_FALSE(stored.recalculateWorldOrient) << c.name;
        const VhpIMUSolver::Pose alignment = data->imuSolvers[0].alignment();
        // The stored and reported value is the captured alignment's (a turned, moved body).
        const float* value = c.position ? stored.worldPos : stored.worldOrient;
        const VtPoint point{value[0], value[1], value[2]};
        EXPECT_EQ(changes.values[0], std::string(pointToText(point).c_str())) << c.name;
        // Rules out an empty result: a zero vector would also agree with its own text.
        EXPECT_GT(VtPointLength(point), 0.05f) << c.name;
        if (c.position) {
            EXPECT_FALSE(stored.worldPosUnset);
            EXPECT_EQ(point.x, alignment.position.x);
            EXPECT_EQ(point.z, alignment.position.z);
        } else {
            EXPECT_FALSE(stored.worldOrientUnset);
            // The orientation is stored as a rotation vector but the alignment holds a matrix, so
            // it is converted back and compared within a tolerance. The position is compared
            // exactly.
            float rotation[9];
            VtMatrix3fFromRotationVector(rotation, point);
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(rotation[k], alignment.rotation.m[k], 1e-4f) << k;
        }
    }
}

// While the solver is settling, the estimate for the frame replaces its variables as the starting
// point. With evaluateOnly the starting values go out unsolved, so these cases tell which source
// was used.
TEST_F(FrameSolveTest, TheMotionEstimateSeedsSettlingFramesAndEvaluateOnlyKeepsItsValues)
{
    struct Case
    {
        const char* name;
        int settle;         // settle counter before the frame
        bool evaluateOnly;
        int frameCounter;   // the estimate holds frames 0 and 1
        bool observed;      // markers seen (else all hidden)
        const char* expect; // "estimate", "truth" or "before"
    };
    const Case cases[] = {
        {"settling, evaluate only: the estimate as it is", 2, true, 1, true, "estimate"},
        {"settled, evaluate only: the variables as they were", 0, true, 1, true, "before"},
        {"settling, seeded by the estimate, then solved", 2, false, 1, true, "truth"},
        {"settling past the estimate: solved from the variables", 2, false, 5, true, "truth"},
        {"settling, nothing seen: the estimate, every marker used", 2, false, 0, false, "estimate"},
    };
    for (const Case& c : cases) {
        Analysis a;
        const int f = 40;
        const std::vector<double> truth = a.subject.truthAt(f);
        std::vector<float> estimate(truth.begin(), truth.end());
        // The estimate is 0.02 off in each variable and a further 15 off in the first, far more
        // than the tolerances below, so estimate and truth cannot be confused.
        for (float& v : estimate) v += 0.02f;
        estimate[0] += 15.0f;
        for (int e = 0; e < 2; ++e) {
            VtDArray<float> values;
            for (float v : estimate) values.append(v);
            a.data->motionEstimate.append(values);
        }
        AnalysisSolverState& state = *a.data->solverState;
        a.settleAt(f);
        // settleAt sets the counter to 0, so the counter of the case has to be set after it.
        state.settleCounter = c.settle;
        a.observeAll(f);
        if (!c.observed) {
            std::fill(a.rayCounts.begin(), a.rayCounts.end(), 0);
            std::fill(a.pointWeights.begin(), a.pointWeights.end(), 0.0f);
        }
        AnalysisFrame frame = a.frame(f);
        frame.evaluateOnly = c.evaluateOnly;
        // The estimate is looked up by this counter and not by the frame number 40. With two
        // frames stored, 0 and 1 find values and 5 does not.
        frame.frameCounter = c.frameCounter;
        a.params.solveFrame(frame);

        EXPECT_TRUE(state.pending) << c.name;
        // Unlike the settling frame without an estimate, which clears the flags, these frames keep
        // each marker in use, even when none was seen.
        EXPECT_EQ(a.flags, std::vector<uint8_t>(a.subject.markerCount(), 1)) << c.name;
        const std::string expect = c.expect;
        for (int k = 0; k < a.subject.variableCount(); ++k) {
            // The cases "truth" and "before" share the second comparison, because settleAt put the
            // true values into the variables; "before" is then checked for exact equality as well.
            if (expect == "estimate")
                EXPECT_NEAR(a.sysVars[k], estimate[k], 1e-4) << c.name << " variable " << k + 1;
            else
                EXPECT_NEAR(a.sysVars[k], truth[k], 1e-3) << c.name << " variable " << k + 1;
        }
        if (expect == "before") {
            EXPECT_EQ(a.sysVars[0], float(truth[0])) << c.name;  // not even polished
        }
    }
}

TEST_F(FrameSolveTest, KeyedValuesOfTheOutputFrameApplyBeforeTheSolve)
{
    Analysis a;
    // A keyed guide holds variable 1 (the root's x) at 250 from frame 0 on, strongly, and a
    // keyed local position moves marker 1 by 30 along y by frame 10.
    const VtStr name = a.subject.definition.sysVars[0]->name;
    VhProject::SysVarPropertyFCurve guide{name, {}};
    guide.keys.append({0, 250.0f, {}});
    VhProject::SysVarPropertyFCurve weight{name, {}};
    // The markers are observed at their true positions and pull variable 1 away from 250. The
    // large weight lets the guide win to within 1.
    weight.keys.append({0, 1.0e6f, {}});
    a.params.guideValueFCurves.append(guide);
    a.params.guideWeightFCurves.append(weight);
    const std::array<float, 3> local = a.subject.bodies()[0].markers[0];
    VhProject::MarkerPropertyFCurve<VtPoint> moved{1, {}};
    moved.keys.append({0, VtPoint{local[0], local[1], local[2]}, {}});
    // Frame 10 falls on this key, so the full offset of 30 is expected without any interpolation.
    moved.keys.append({10, VtPoint{local[0], local[1] + 30.0f, local[2]}, {}});
    a.params.markerLocalFCurves.append(moved);
    a.rebuild();
    ASSERT_NE(a.data, nullptr);

    // Must follow rebuild, which makes a new solver state; values set earlier would be gone.
    a.settleAt(10);
    a.observeAll(10);
    a.params.solveFrame(a.frame(10));
    EXPECT_NEAR(a.sysVars[0], 250.0f, 1.0f);
    const std::optional<VpPoint> position = a.data->solverState->analyzeManager.markerLocalPosition(1);
    ASSERT_TRUE(position.has_value());
    EXPECT_NEAR(position->y, local[1] + 30.0f, 1e-3);
}

TEST_F(FrameSolveTest, FastAnalysisSolvesTheBodyTreeInClosedForm)
{
    Analysis a;
    a.params.fastAnalysis = 1;
    a.rebuild();
    ASSERT_NE(a.data, nullptr);
    // The closed-form path has no solver state, so settleAt cannot be used here, and the pose
    // comes from the observed points of this one frame.
    ASSERT_EQ(a.data->solverState, nullptr);
    ASSERT_NE(a.data->fastAnalysis, nullptr);
    a.observeAll(30);
    a.params.solveFrame(a.frame(30));
    const std::vector<double> truth = a.subject.truthAt(30);
    for (int k = 0; k < a.subject.variableCount(); ++k)
        EXPECT_NEAR(a.sysVars[k], truth[k], 1e-2) << "variable " << k + 1;
}

TEST_F(FrameSolveTest, AMarkerCountOutsideTheDefinitionIsClampedWithOneWarning)
{
    struct Case
    {
        int markerCount;
        const char* warning;
        int solved;  // markers whose targets the frame writes back
    };
    const Case cases[] = {
        {99, "MARKER_COUNT 99 is outside 0..12; 12 markers are solved.", 12},
        {-3, "MARKER_COUNT -3 is outside 0..12; 0 markers are solved.", 0},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        Analysis a;
        // Set after the data was built and without a rebuild, so the limit has to take effect when
        // the frame is solved.
        a.params.markerCount = c.markerCount;
        for (int f = 0; f < 3; ++f) {
            a.observeAll(50);
            // The moved targets make the pose itself meaningless. They serve as a marker: a target
            // whose x is no longer 1e4 was written by the frame.
            std::fill(a.targets.begin(), a.targets.end(), VtPoint{1.0e4f, 0.0f, 0.0f});
            a.params.solveFrame(a.frame(50));
        }
        EXPECT_EQ(statusTexts(), std::vector<std::string>{c.warning}) << c.markerCount;
        // The limit applies to the solve alone; the configured value stays as it was set.
        EXPECT_EQ(a.params.markerCount, c.markerCount);
        int written = 0;
        for (const VtPoint& p : a.targets) written += p.x != 1.0e4f ? 1 : 0;
        EXPECT_EQ(written, c.solved) << c.markerCount;
    }
    VtDefaultStatus.clear();
}

TEST_F(FrameSolveTest, ASingleRayMarkerPullsWithItsPointAndItsRayWhenEveryMarkerIsUsed)
{
    // Marker 12 (far end of the chain) is seen along one vertical ray through its true
    // position, and its point is off by 20 along x: the point term pulls the solution
    // towards the offset, the ray term back to the ray.
    struct Case
    {
        const char* name;
        float pointWeight;
        float rayWeight;
    };
    const Case cases[] = {{"point only", 1.0f, 0.0f}, {"ray only", 0.0f, 1.0f}, {"both", 1.0f, 1.0f}};
    const int f = 60;
    const int i = 11;
    std::vector<float> shifts;
    for (const Case& c : cases) {
        Analysis a;
        AnalysisSolverState& state = *a.data->solverState;
        VpMarker* real = state.analyzeManager.marker(i + 1);
        ASSERT_NE(real, nullptr);
        const VpMarker* follower = real->nextActiveMarker;
        // Starting settled and at the truth, with the other eleven markers in their true places,
        // any shift is due to how marker 12 is observed.
        a.settleAt(f);
        a.observeAll(f);
        const VtPoint truth = a.targets[i];
        a.rayCounts[i] = 1;
        a.targets[i].x += 20.0f;
        a.pointWeights[i] = c.pointWeight;
        a.rayWeights[i] = c.rayWeight;
        const float ray[6] = {truth.x, truth.y, truth.z + 500.0f, 0.0f, 0.0f, -1.0f};
        std::copy(ray, ray + 6, a.rays.begin() + 6 * i);
        a.params.solveFrame(a.frame(f));
        // The frame replaced the target with the solved model position, so the difference is how
        // far the solution moved along x, not the 20 that was put in.
        shifts.push_back(a.targets[i].x - truth.x);
        // The temporary ray marker is back in the pool; the chain is as before.
        EXPECT_EQ(state.rayMarkers.ownerOf(i), nullptr) << c.name;
        EXPECT_EQ(state.rayMarkers.marker(i).bone, nullptr) << c.name;
        EXPECT_EQ(real->nextActiveMarker, follower) << c.name;
        // The frame passed a ray count of 1 for this marker, but the manager must not keep it
        // after the solve.
        EXPECT_EQ(state.analyzeManager.markerRayCount(i + 1), 2) << c.name;
    }
    // The shifts have the order of the cases: point only, ray only, both.
    EXPECT_GT(shifts[0], 2.0f);               // the point alone moves the solution
    EXPECT_NEAR(shifts[1], 0.0f, 0.05f);      // the ray alone holds it on the truth
    EXPECT_GT(shifts[2], 0.2f * shifts[0]);   // together: in between
    EXPECT_LT(shifts[2], 0.8f * shifts[0]);
}

// Runs 30 frames twice, once settling normally and once kept in the settling state, and counts the
// heap allocations made inside the solve.
TEST_F(FrameSolveTest, FramesAfterTheFirstTwoAllocateNothing)
{
    // Hidden and single-ray markers change from frame to frame; the IMU (weight 0, so no
    // calibration) adds its constraint markers to the solve.
    for (const bool settling : {false, true}) {
        Analysis a;
        a.params.imus.append(a.weightlessImu(1));
        a.rebuild();
        ASSERT_NE(a.data, nullptr);
        AnalysisSolverState& state = *a.data->solverState;
        std::uint64_t allocations = 0;
        for (int f = 0; f < 30; ++f) {
            const float angles[3] = {0.0f, 0.0f, 0.0f};
            a.data->imuSolvers[0].addSample(f, angles, {0.0f, 0.0f, 0.0f});
            a.observe(f);
            // observe and the frame setup may allocate, so they are done before the first snapshot
            // is taken.
            const AnalysisFrame frame = a.frame(f);
            // Putting the counter back to 2 before each solve makes every frame take the settling
            // path, which would otherwise end after two frames.
            if (settling) state.settleCounter = 2;
            const allocation_counter::Snapshot before = allocation_counter::now();
            a.params.solveFrame(frame);
            clearAnalysisPending(a.params);
            // The first two frames are left out of the sum, so buffers may still grow there.
            if (f >= 2) allocations += allocation_counter::allocationsBetween(before, allocation_counter::now());
        }
        EXPECT_EQ(allocations, 0u) << (settling ? "settling" : "settled");
    }
}

// Trailing zeros are dropped, so 1.5 and -2 stay short while 1/3 is rounded to 0.333333. Text made
// this way can differ from the float it came from.
TEST(FrameSolve, PointTextHasSixSignificantDigits)
{
    EXPECT_EQ(std::string(pointToText({1.5f, -2.0f, 1.0f / 3.0f}).c_str()), "1.5 -2 0.333333");
}

} // namespace
