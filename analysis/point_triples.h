#pragma once

// The problem analysis side's point-triple frames (frameFromThreePoints,
// transformBetweenPointTriples). They are pure geometry, which the limb chains
// of the math library use too, so they are defined there.
#include "math/point_triples.h"
