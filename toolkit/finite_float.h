#pragma once

#include <optional>

// Narrowing a parsed number to single precision. The readers parse doubles and keep floats;
// a double beyond the float range (1e39, say) would become an infinity there, so it is
// refused as a non-finite value, like NaN and the infinities themselves.

// The value in single precision when it is finite there; nullopt otherwise.
std::optional<float> VtFiniteFloat(double value);
