/*
 * Checks the conversion of floats to and from four bytes of 16.16 fixed point, high byte first.
 * Exactly representable values are compared byte by byte and read back, then come values between
 * two steps, non-finite values and one outside the integer range.
 */
#include "toolkit/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FixedPointTest, WritesTheIntegerPartAndTheFractionAndReadsBackExactly)
{
    struct Case {
        float value;
        unsigned char bytes[4];
    };
    // The integer part is rounded down, so the fraction is never negative: -1.25 is -2 + 0.75,
    // which gives FF FE and C0 00.
    const Case cases[] = {
        {2.5f, {0x00, 0x02, 0x80, 0x00}},
        {-0.5f, {0xFF, 0xFF, 0x80, 0x00}},
        {-1.25f, {0xFF, 0xFE, 0xC0, 0x00}},
        {0.0f, {0x00, 0x00, 0x00, 0x00}},
        {-32768.0f, {0x80, 0x00, 0x00, 0x00}},
        {32767.5f, {0x7F, 0xFF, 0x80, 0x00}},
        {1.0f / 65536.0f, {0x00, 0x00, 0x00, 0x01}},
        {-1.0f / 65536.0f, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // The AA filling shows up a byte that the encoder leaves unwritten.
        unsigned char bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        encodeFixed1616(c.value, bytes);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bytes[k], c.bytes[k]) << c.value << " byte " << k;
        EXPECT_EQ(decodeFixed1616(c.bytes), c.value) << c.value;
    }
}

TEST(FixedPointTest, FractionsBetweenStepsAreTruncatedAndNonFiniteValuesWrittenAsZero)
{
    unsigned char bytes[4];
    // 0.1 lies between 6553 and 6554 steps of 1/65536.
    encodeFixed1616(0.1f, bytes);
    EXPECT_EQ(decodeFixed1616(bytes), 6553.0f / 65536.0f);
    encodeFixed1616(-0.1f, bytes);  // -1 + 58982.4 / 65536
    EXPECT_EQ(decodeFixed1616(bytes), -1.0f + 58982.0f / 65536.0f);

    for (const float v : {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
        encodeFixed1616(v, bytes);
        EXPECT_EQ(decodeFixed1616(bytes), 0.0f) << v;
    }
    // Far outside the range only the low 16 bits of the integer part travel.
    encodeFixed1616(65538.5f, bytes);
    // 65538 is 0x10002, whose low 16 bits are 2; the fraction of 0.5 is unaffected.
    EXPECT_EQ(decodeFixed1616(bytes), 2.5f);
}

}  // namespace
