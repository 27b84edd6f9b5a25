#include "toolkit/fixed_point.h"

#include <cmath>
#include <cstdint>

void encodeFixed1616(float value, unsigned char bytes[kFixed1616Bytes])
{
    // In double, so that the fraction of a value near 32768 keeps its 16 bits; the clamp
    // keeps the integer conversion defined for values far outside the carried range.
    const double v = std::isfinite(value) ? static_cast<double>(value) : 0.0;
    const double whole = std::floor(v);
    const auto integer =
        static_cast<std::int64_t>(std::fmax(-9.0e18, std::fmin(9.0e18, whole)));
    const auto fraction = static_cast<std::uint32_t>((v - whole) * 65536.0);
    const auto high = static_cast<std::uint16_t>(static_cast<std::uint64_t>(integer) & 0xffffu);
    bytes[0] = static_cast<unsigned char>(high >> 8);
    bytes[1] = static_cast<unsigned char>(high);
    bytes[2] = static_cast<unsigned char>(fraction >> 8);
    bytes[3] = static_cast<unsigned char>(fraction);
}

float decodeFixed1616(const unsigned char bytes[kFixed1616Bytes])
{
    const auto integer = static_cast<std::int16_t>((bytes[0] << 8) | bytes[1]);
    const int fraction = (bytes[2] << 8) | bytes[3];
    return static_cast<float>(integer + fraction / 65536.0);
}
