#include "tracking/marker_motion_state.h"

// The program's one marker motion record: the run hands it to the stages as an argument.
MarkerMotionState markerMotionState{};
