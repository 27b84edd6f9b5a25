#include "calibration/dlt_keying.h"

#include "calibration/tracker_calibration.h"

#include <cstring>

void DltKeying::applyFrame(Dlt_t& set, int n) const
{
    for (const int b : keyedCameras) {
        const float* key = cameras[b].frames.dltAt(n);
        float* installed = set.dlt[b];
        // The matrix and geometry are functions of the DLT alone, so an identical DLT
        // (bit for bit) needs no rebuild; this keeps the per-frame path free of the
        // geometry rebuild's allocation while a key holds.
        if (std::memcmp(installed, key, sizeof(float) * KeyedDlts::kDltSize) == 0) continue;
        std::memcpy(installed, key, sizeof(float) * KeyedDlts::kDltSize);
        set.updateCameraMatrix(b);
        set.updateCameraGeometry(b);
    }
}
