#pragma once

#include "problem/point_pattern.h"

// One connected point pattern prepared for identification. The tracker parameters discard
// the run's list of them (MARKER_ENABLED) so that identification rebuilds it.
struct PatternInfo
{
    VhPointPattern pattern;
    float range = -1.0f;           // linking distance for clustering candidate points
    float unassignedCost = 0.0f;   // cost of the pattern with no point assigned
    int maxPointId = 0;
    int minPointCount = 0;         // fewest points of a cluster unless requireAllPoints
    bool requireAllPoints = true;
};
