#include "tracking/marker_motion_state.h"

MarkerMotionState markerMotionState{};
