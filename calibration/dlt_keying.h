#pragma once

#include "calibration/keyed_dlts.h"
#include "toolkit/array.h"

struct Dlt_t;

// The DLTs that a calibration file keys by frame, for the whole run. Filled only by
// Dlt_t::setFromCalibrationData; DltKeying::applyFrame installs the DLTs in force at a
// frame into a calibration set. Main thread only.
struct DltKeying
{
    struct Camera
    {
        // By key (memory in proportion to the keys): the DLT in force at every frame from 1
        // to the camera's last keyed frame.
        KeyedDlts frames;
    };

    // Installs, for every keyed camera, the DLT in force at frame n (found by search among
    // the keys; frames past the last key take the last one, frames below 1 count as frame 1)
    // and refreshes that camera's matrix and geometry. Cameras without keys are untouched. A
    // camera whose installed DLT already equals the key is left as it is, so the steady
    // state allocates nothing.
    void applyFrame(Dlt_t& set, int n) const;

    VtDArray<Camera> cameras;   // one element per camera of the loaded file
    VtDArray<int> keyedCameras; // ascending indices of the cameras with frames
};
