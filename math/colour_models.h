#pragma once

#include "math/point.h"

// Conversions between the hue-saturation-value and red-green-blue colour
// models. Triples are VtPoints with components from 0 to 1: x, y, z are hue,
// saturation, value or red, green, blue.

// Red, green, blue of a hue, saturation, value triple, each clamped to 0-1;
// a hue above 1 gives black.
VtPoint VtHsvToRgb(const VtPoint& hsv);
// Hue, saturation, value of a red, green, blue triple (hue 0 for greys).
VtPoint VtRgbToHsv(const VtPoint& rgb);
// VtPackColor of VtHsvToRgb (channel order 0xBBGGRR).
int VtHsvToPackedColor(float hue, float saturation, float value);
