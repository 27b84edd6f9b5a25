/*
 * Narrows doubles to floats, testing before and after because narrowing can overflow to infinity.
 */
#include "toolkit/finite_float.h"

#include <cmath>

std::optional<float> VtFiniteFloat(double value)
{
    if (!std::isfinite(value)) return std::nullopt;
    const float narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed)) return std::nullopt;
    return narrowed;
}
