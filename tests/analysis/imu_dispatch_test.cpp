#include "analysis/imu_dispatch.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct RecordingAnalysis : AnalysisDataInterface
{
    void imuFrame(int imuIndex, const ImuFrame& frame) override
    {
        received << imuIndex << ":" << frame.frame << ";";
    }
    std::ostringstream received;
};

IMUParams imu(const char* name)
{
    IMUParams params;
    params.name = name;
    return params;
}

// Problem 0 analyses IMUs "hand" and "foot", problem 1 is a marker problem with "hand",
// problem 2 analyses "hand" without analysis data.
VtDArray<Problem> problemsWithImus(RecordingAnalysis*& analysis)
{
    VtDArray<Problem> problems(3);
    problems[0].type = 5;
    problems[0].analysis.imus.append(imu("hand"));
    problems[0].analysis.imus.append(imu("foot"));
    analysis = new RecordingAnalysis;
    problems[0].analysis.analysisData.reset(analysis);
    problems[1].type = 4;
    problems[1].analysis.imus.append(imu("hand"));
    problems[2].type = 5;
    problems[2].analysis.imus.append(imu("hand"));
    return problems;
}

TEST(DispatchIMUFrame, ReachesTheAnalysesWithThatImuOrNamesAnUnknownOne)
{
    RecordingAnalysis* analysis = nullptr;
    VtDArray<Problem> problems = problemsWithImus(analysis);
    ImuFrame frame;
    frame.frame = 42;
    std::ostringstream stream;
    dispatchIMUFrame(frame, "foot", problems, stream);
    dispatchIMUFrame(frame, "hand", problems, stream);
    EXPECT_EQ(analysis->received.str(), "1:42;0:42;");
    EXPECT_EQ(stream.str(), "");

    dispatchIMUFrame(frame, "knee", problems, stream);
    EXPECT_EQ(stream.str(), "Got frame for unknown IMU: knee\n");
}

} // namespace
