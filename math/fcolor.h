#pragma once

// Float colour: red, green and blue in single precision, 0 to 1 by convention (nothing
// clamps). The base of the material and light colour attributes of the graphic model.
class VtFColor
{
public:
    VtFColor() = default;
    VtFColor(float red, float green, float blue) : r(red), g(green), b(blue) {}
    VtFColor(const VtFColor&) = default;
    VtFColor& operator=(const VtFColor&) = default;
    virtual ~VtFColor() = default;

    // Exact comparison of the three components.
    bool operator==(const VtFColor& other) const
    {
        return r == other.r && g == other.g && b == other.b;
    }
    bool operator!=(const VtFColor& other) const { return !(*this == other); }

    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};
