#include "analysis/imu_dispatch.h"

#include <cstring>

namespace {

constexpr int kAnalyzeProblem = 5;

bool sameName(const VtStr& a, const VtStr& b)
{
    return std::strcmp(a.isNull() ? "" : a.c_str(), b.isNull() ? "" : b.c_str()) == 0;
}

} // namespace

void dispatchIMUFrame(const ImuFrame& frame, const VtStr& imuName, VtDArray<Problem>& problems,
                      std::ostream& stream)
{
    bool known = false;
    for (int p = 0; p < problems.count(); ++p) {
        Problem& problem = problems[p];
        if (problem.type != kAnalyzeProblem) continue;
        const VtDArray<IMUParams>& imus = problem.analysis.imus;
        for (int i = 0; i < imus.count(); ++i) {
            if (!sameName(imus[i].name, imuName)) continue;
            known = true;
            if (problem.analysis.analysisData) problem.analysis.analysisData->imuFrame(i, frame);
        }
    }
    if (!known) {
        stream << "Got frame for unknown IMU: " << (imuName.isNull() ? "" : imuName.c_str())
               << '\n';
    }
}
