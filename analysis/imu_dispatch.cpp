/*
 * Routes one captured IMU frame to a solver by matching the IMU name, then splits the frame's
 * values into angles and position for that solver.
 */
#include "analysis/imu_dispatch.h"

#include "analysis/imu_solver.h"

#include <cstring>

namespace {

bool sameName(const VtStr& a, const VtStr& b)
{
    // A null name counts as the empty one; strcmp must not receive a null pointer.
    return std::strcmp(a.isNull() ? "" : a.c_str(), b.isNull() ? "" : b.c_str()) == 0;
}

} // namespace

void addIMUSample(VhpIMUSolver& solver, const ImuFrame& frame)
{
    const VtPoint position{frame.values[3], frame.values[4], frame.values[5]};
    solver.addSample(frame.frame, frame.values, position);
}

void dispatchIMUFrame(const ImuFrame& frame, const VtStr& imuName, VtDArray<Problem>& problems,
                      std::ostream& stream)
{
    for (int p = 0; p < problems.count(); ++p) {
        AnalyzeParams& analysis = problems[p].analysis;
        if (!analysis.analysisData) continue;
        // The index i is shared: imus[i] and imuSolver(i) describe the same entry, so their orders
        // must match.
        for (int i = 0; i < analysis.imus.count(); ++i) {
            if (!sameName(analysis.imus[i].name, imuName)) continue;
            // The first entry of the name takes the sample, whether or not it has a solver.
            if (VhpIMUSolver* solver = analysis.analysisData->imuSolver(i)) {
                addIMUSample(*solver, frame);
            }
            return;
        }
    }
    stream << "Got frame for unknown IMU: " << (imuName.isNull() ? "" : imuName.c_str()) << '\n';
}
