/*
 * Checks how a captured IMU frame finds its solver by name. The fixture builds three problems
 * whose IMU names repeat within and across problems, dispatchIMUFrame searches them, and the tests
 * then ask which solvers hold a sample. The text stream handed to the dispatcher has to stay empty
 * on a match and name the IMU otherwise.
 */
#include "analysis/imu_dispatch.h"

#include "analysis/imu_solver.h"
#include "capture/imu_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// An analysis with one aligned IMU solver per entry.
struct SolverAnalysis : AnalysisDataInterface
{
    explicit SolverAnalysis(int count) : solvers(count)
    {
        // Without an alignment sampleInWorld() stays null even after a sample, so received() could
        // not tell a delivery from none.
        for (int i = 0; i < count; ++i) solvers[i].setAlignment(VhpIMUSolver::Pose::identity());
    }
    // The index is the place of the entry in the problem's imus list, so solvers must be as long
    // as that list: three for problem 1, one for problem 2.
    VhpIMUSolver* imuSolver(int imuIndex) override { return &solvers[imuIndex]; }
    VtDArray<VhpIMUSolver> solvers;
};

IMUParams imu(const char* name)
{
    IMUParams params;
    params.name = name;
    return params;
}

bool received(const SolverAnalysis& analysis, int imuIndex)
{
    return !analysis.solvers[imuIndex].sampleInWorld().isNull;
}

// Problem 0 has IMU "knee" but no analysis data; problem 1 analyses "foot", "hand" and
// "hand" again; problem 2 analyses "hand".
struct ImuProblems
{
    ImuProblems() : problems(3)
    {
        // The three problems share one type, so only the names and the presence of analysis data
        // decide where a frame goes.
        problems[0].type = 5;
        problems[0].analysis.imus.append(imu("knee"));
        for (const char* name : {"foot", "hand", "hand"}) problems[1].analysis.imus.append(imu(name));
        problems[1].type = 5;
        first = new SolverAnalysis(3);
        // The plain pointer is kept so that a test can look into the solvers after the hand-over.
        problems[1].analysis.analysisData.reset(first);
        problems[2].type = 5;
        problems[2].analysis.imus.append(imu("hand"));
        second = new SolverAnalysis(1);
        problems[2].analysis.analysisData.reset(second);
    }
    VtDArray<Problem> problems;
    SolverAnalysis* first = nullptr;
    SolverAnalysis* second = nullptr;
};

TEST(DispatchIMUFrame, OnlyTheFirstEntryOfTheNameTakesTheSample)
{
    ImuProblems fixture;
    ImuFrame frame;
    frame.frame = 42;
    const float values[9] = {3000.0f, -5000.0f, 12000.0f, 100.0f, -40.0f, 2500.0f, 7, 8, 9};
    std::copy(values, values + 9, frame.values);
    std::ostringstream stream;
    dispatchIMUFrame(frame, "hand", fixture.problems, stream);

    EXPECT_FALSE(received(*fixture.first, 0));
    EXPECT_TRUE(received(*fixture.first, 1));
    EXPECT_FALSE(received(*fixture.first, 2));
    EXPECT_FALSE(received(*fixture.second, 0));
    EXPECT_EQ(stream.str(), "");

    // The sample went through addSample: raw angles from the first group, the position in
    // tenths from the second.
    const VhpIMUSolver::Pose pose = fixture.first->solvers[1].sampleInWorld();
    EXPECT_FLOAT_EQ(pose.position.x, 10.0f);
    EXPECT_FLOAT_EQ(pose.position.y, -4.0f);
    EXPECT_FLOAT_EQ(pose.position.z, 250.0f);
    const VtMatrix3f sensed = imuRawAnglesToMatrix(values);
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(pose.rotation.m[k], sensed.m[k]) << k;
}

TEST(DispatchIMUFrame, NamesAnImuThatNoAnalysisHas)
{
    ImuProblems fixture;
    ImuFrame frame;
    std::ostringstream stream;
    dispatchIMUFrame(frame, "foot", fixture.problems, stream);
    EXPECT_TRUE(received(*fixture.first, 0));
    EXPECT_EQ(stream.str(), "");

    // "knee" belongs only to a problem without analysis data.
    dispatchIMUFrame(frame, "knee", fixture.problems, stream);
    // An empty name counts as unknown too. The stream is not cleared between the calls, so the
    // final text also checks the order of the two messages.
    dispatchIMUFrame(frame, "", fixture.problems, stream);
    EXPECT_EQ(stream.str(), "Got frame for unknown IMU: knee\nGot frame for unknown IMU: \n");
}

} // namespace
