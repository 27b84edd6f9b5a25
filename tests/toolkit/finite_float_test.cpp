/*
 * Checks that VtFiniteFloat narrows a double whose float is finite and returns an empty optional
 * for overflow, infinity and NaN.
 */
#include "toolkit/finite_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FiniteFloatTest, KeepsWhatFitsAFloatAndRefusesTheRest)
{
    struct Case
    {
        const char* name;
        double value;
        bool kept;
        float narrowed;
    };
    const double largest = std::numeric_limits<float>::max();
    // 1e-50 is below the smallest float above zero, about 1.4e-45, yet counts as fitting because
    // it rounds to 0.
    const Case cases[] = {
        {"ordinary", 2.5, true, 2.5f},
        {"largest float", largest, true, std::numeric_limits<float>::max()},
        {"negative largest", -largest, true, -std::numeric_limits<float>::max()},
        {"below the smallest float", 1e-50, true, 0.0f},
        {"overflows", 1e39, false, 0.0f},
        {"overflows negative", -1e39, false, 0.0f},
        {"infinite", std::numeric_limits<double>::infinity(), false, 0.0f},
        {"NaN", std::nan(""), false, 0.0f},
    };
    for (const Case& c : cases) {
        const std::optional<float> result = VtFiniteFloat(c.value);
        EXPECT_EQ(result.has_value(), c.kept) << c.name;
        // In refused rows the narrowed column is a filler that is not compared.
        if (result) {
            EXPECT_EQ(*result, c.narrowed) << c.name;
        }
    }
}

}  // namespace
