#include "calibration/dlt_keying.h"

#include "calibration/tracker_calibration.h"

#include <cstring>

void DltKeying::applyFrame(Dlt_t& set, int n) const
{
    const int frame = n < 1 ? 1 : n;
    for (const int b : keyedCameras) {
        const VtDArray<Camera::Frame>& list = cameras[b].frames;
        const int last = list.count();
        const float* key = list[(frame < last ? frame : last) - 1].dlt;
        float* installed = set.dlt[b];
        // The matrix and geometry are functions of the DLT alone, so an identical DLT
        // (bit for bit) needs no rebuild; this keeps the per-frame path free of the
        // geometry rebuild's allocation while a key holds.
        if (std::memcmp(installed, key, sizeof(Camera::Frame::dlt)) == 0) continue;
        std::memcpy(installed, key, sizeof(Camera::Frame::dlt));
        set.updateCameraMatrix(b);
        set.updateCameraGeometry(b);
    }
}
