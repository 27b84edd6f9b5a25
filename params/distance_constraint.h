#pragma once

// A distance constraint between two markers of the run.
struct Constraint_t
{
    int marker1 = 0;  // run marker index, 0-based
    int marker2 = 0;  // run marker index, 0-based
    float min = 0.0f;  // shortest allowed distance
    float max = 0.0f;  // longest allowed distance
    float ref = 0.0f;  // reference distance
    int scaled = 0;  // non-zero: the three lengths are final
    int scaleFromReference = 0;  // non-zero: lengths come from the reference markers
};
