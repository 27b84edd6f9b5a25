/*
 * Converts colours between hue-saturation-value and red-green-blue with plain piecewise-linear
 * arithmetic and no stored state. The hue circle is cut into six equal parts, and in each one
 * channel holds the value, one holds the minimum and the third ramps between them. The packed form
 * goes through the same conversion, so it inherits its clamping.
 */
#include "math/colour_models.h"

#include "math/quaternion.h"

#include <algorithm>

namespace {

// Upper bounds of the hue sixths, in single precision; each bound belongs to
// the lower sixth.
constexpr float kSixth1 = 0.16666667f;
constexpr float kSixth2 = 0.33333334f;
constexpr float kSixth3 = 0.5f;
constexpr float kSixth4 = 0.6666667f;
constexpr float kSixth5 = 0.8333333f;

float clampUnit(float c)
{
    return std::min(1.0f, std::max(0.0f, c));
}

} // namespace

VtPoint VtHsvToRgb(const VtPoint& hsv)
{
    const float h = hsv.x;
    const float s = hsv.y;
    const float v = hsv.z;
    if (v == 0.0f) return VtPoint{0.0f, 0.0f, 0.0f};
    if (s == 0.0f) return VtPoint{clampUnit(v), clampUnit(v), clampUnit(v)};

    // Example: h 0.25, s 1, v 1 gives m 0; the second sixth applies and red falls to 1 - 6 *
    // 0.0833 = 0.5, giving (0.5, 1, 0).
    const float m = v - s * v;
    VtPoint rgb{0.0f, 0.0f, 0.0f};
    if (h <= kSixth1) {
        rgb = {v, m + 6.0f * h * (v - m), m};
    } else if (h <= kSixth2) {
        rgb = {v + 6.0f * (h - kSixth1) * (m - v), v, m};
    } else if (h <= kSixth3) {
        rgb = {m, v, m + 6.0f * (h - kSixth2) * (v - m)};
    } else if (h <= kSixth4) {
        rgb = {m, v + 6.0f * (h - kSixth3) * (m - v), v};
    } else if (h <= kSixth5) {
        rgb = {m + 6.0f * (h - kSixth4) * (v - m), m, v};
    } else if (h <= 1.0f) {
        rgb = {v, m, v + 6.0f * (h - kSixth5) * (m - v)};
    }
    return VtPoint{clampUnit(rgb.x), clampUnit(rgb.y), clampUnit(rgb.z)};
}

VtPoint VtRgbToHsv(const VtPoint& rgb)
{
    const float r = rgb.x;
    const float g = rgb.y;
    const float b = rgb.z;
    const float v = std::max(r, std::max(g, b));
    if (v == 0.0f) return VtPoint{0.0f, 0.0f, 0.0f};
    const float c = v - std::min(r, std::min(g, b));
    const float s = c / v;
    float h = 0.0f;
    if (c != 0.0f) {
        if (r == v) {
            h = (g - b) / c;
        } else if (g == v) {
            h = (b - r) / c + 2.0f;
        } else {
            h = (r - g) / c + 4.0f;
        }
        h /= 6.0f;
        // When red is largest and blue exceeds green the quotient is negative; adding a full turn
        // brings the hue into range.
        if (h < 0.0f) h += 1.0f;
    }
    return VtPoint{h, s, v};
}

int VtHsvToPackedColor(float hue, float saturation, float value)
{
    const VtPoint rgb = VtHsvToRgb(VtPoint{hue, saturation, value});
    return VtPackColor(rgb.x, rgb.y, rgb.z);
}
