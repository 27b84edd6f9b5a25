#include "analysis/frame_solve.h"

#include "analysis/analysis_upkeep.h"
#include "analysis/parameter_changed.h"
#include "analysis/steady_body.h"
#include "math/rotation.h"
#include "model/body.h"
#include "modeldata/graphic_mapping.h"
#include "tests/support/status_messages.h"
#include "tests/support/subject_problems.h"
#include "tests/support/synthetic_subject.h"
#include "tests/support/test_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The chain subject's analysis data (pose solver path) and one frame's buffers.
struct Analysis
{
    SyntheticSubject subject = SyntheticSubject::chain();
    AnalyzeParams params;
    AnalysisData* data = nullptr;

    std::vector<int> rayCounts;
    std::vector<VtPoint> targets;
    std::vector<uint8_t> flags;
    std::vector<float> rays;
    std::vector<float> pointWeights;
    std::vector<float> rayWeights;
    std::vector<float> sysVars;

    Analysis()
    {
        params.autoConstraints = 0;
        rebuild();
        const int n = subject.markerCount();
        rayCounts.assign(n, 2);
        targets.assign(n, VtPoint{0.0f, 0.0f, 0.0f});
        flags.assign(n, 1);
        rays.assign(6 * n, 0.0f);
        pointWeights.assign(n, 1.0f);
        rayWeights.assign(n, 1.0f);
        sysVars.assign(subject.variableCount(), 0.0f);
    }

    // The subject at frame f: marker m hidden when (f + m) % 10 == 0, seen along one vertical
    // ray (its point left at the origin) when (f + 3 m) % 20 == 0. As the run loop weighs
    // them, a point that was not reconstructed has point weight 0.
    void observe(int f)
    {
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
        params.analysisData.reset();
        EXPECT_EQ(test_support::createSubjectAnalysis(params, subject), std::vector<std::string>{});
        data = dynamic_cast<AnalysisData*>(params.analysisData.get());
    }

    AnalysisFrame frame(int f, ParameterChangedFunction* changed = nullptr)
    {
        AnalysisFrame frame;
        frame.rayCounts = rayCounts.data();
        frame.targets = targets.data();
        frame.outputFlags = flags.data();
        frame.rays = rays.data();
        frame.pointWeights = pointWeights.data();
        frame.rayWeights = rayWeights.data();
        frame.sysVars = sysVars.data();
        frame.changed = changed;
        frame.outputFrame = f;
        frame.frameCounter = f;
        return frame;
    }
};

class FrameSolveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test_support::fillTestSystemServices();
        VtDefaultStatus.clear();
    }
    void TearDown() override { VtDefaultStatus.clear(); }
};

TEST_F(FrameSolveTest, NoiseFreeFramesSettleBodyByBodyThenFollowTheTruth)
{
    Analysis a;
    ASSERT_NE(a.data, nullptr);
    AnalysisSolverState& state = *a.data->solverState;
    const int solverMarkers = state.analyzeManager.maxMarkerId();
    for (int f = 0; f < 100; ++f) {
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
    for (int i = 0; i < a.subject.markerCount(); ++i) EXPECT_NEAR(a.targets[i].x, truth[i][0], 1e-2) << i;
    EXPECT_EQ(statusTexts(), std::vector<std::string>{});
}

TEST_F(FrameSolveTest, UnitScalesChangeTheOutputOnly)
{
    Analysis a;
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
    state.pending = false;

    std::fill(a.rayCounts.begin(), a.rayCounts.end(), 0);
    std::fill(a.sysVars.begin(), a.sysVars.end(), -7.0f);
    a.params.solveFrame(a.frame(6));
    EXPECT_EQ(a.sysVars, last);
    EXPECT_EQ(a.flags, std::vector<uint8_t>(a.subject.markerCount(), 0));
    EXPECT_FALSE(state.pending);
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
    for (const Case& c : {Case{"drift", 0.01f, 0.01f, 1e-5f}, Case{"jump", 10.0f, 0.9595f, 1e-3f}}) {
        float saved[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        VtPoint savedPosition{0.0f, 0.0f, 0.0f};
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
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
    for (int k = 0; k < a.subject.variableCount(); ++k) values[k] = VaVar(a.sysVars[k]);
    VtPoint written;
    getBodyWorldPose(rotation, written, values, *data->steadyBody, *data->graphicMapping);
    EXPECT_NEAR(written.x, data->steadyPosition.x, 1e-2);
    EXPECT_NEAR(written.y, data->steadyPosition.y, 1e-2);
    EXPECT_NEAR(written.z, data->steadyPosition.z, 1e-2);
    const VtPoint lag{truePosition.x - written.x, truePosition.y - written.y, truePosition.z - written.z};
    EXPECT_NEAR(VtPointLength(lag), 1.0f, 0.1f);  // a large jump from the origin
    // The other bodies keep their solved variables.
    for (int k = 6; k < a.subject.variableCount(); ++k) EXPECT_NEAR(a.sysVars[k], truth[k], 1e-3) << k + 1;
}

struct Changes : ParameterChangedFunction
{
    std::vector<std::string> names;
    void changed(const VtStr& name, const VtStr&) override { names.push_back(name.c_str()); }
};

TEST_F(FrameSolveTest, ARecalculatedWorldPositionIsReportedOnce)
{
    Analysis a;
    IMUParams imu;
    imu.name = "imu";
    imu.bodyName = a.subject.bodies()[0].name.c_str();
    imu.weight = 0.0f;
    imu.posWeight = 0.0f;
    imu.recalculateWorldPos = true;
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
        data->imuSolvers[0].addSample(f, angles, {0.0f, 0.0f, 0.0f});
        a.observe(f);
        a.params.solveFrame(a.frame(f, &changes));
    }
    EXPECT_EQ(changes.names, std::vector<std::string>{"IMU1/WORLD_POS"});
    EXPECT_FALSE(a.params.imus[0].recalculateWorldPos);
}

TEST(FrameSolve, PointTextHasSixSignificantDigits)
{
    EXPECT_EQ(std::string(pointToText({1.5f, -2.0f, 1.0f / 3.0f}).c_str()), "1.5 -2 0.333333");
}

} // namespace
