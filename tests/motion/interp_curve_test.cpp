/*
 * Checks that a curve built from samples gives one minus their linear interpolation over t from 0
 * to 1, and that a clone still gives the same values once the original is destroyed.
 */
#include "motion/interp_curve.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

VtDArray<float> samples(std::initializer_list<float> values)
{
    VtDArray<float> out;
    for (float v : values) out.append(v);
    return out;
}

TEST(InterpFloatArrayCurve, SamplesHoldOneMinusTheCurveReadLinearly)
{
    struct Case
    {
        const char* name;
        std::initializer_list<float> samples;
        // Samples are spread evenly over 0 to 1. For {1, 0.5, 0.1} at 0.75 the position is 0.75 *
        // 2 = 1.5, halfway between 0.5 and 0.1, which reads 0.3 and gives 0.7.
        float t, value;
    } cases[] = {
        {"falling pair at 0", {1.0f, 0.0f}, 0.0f, 0.0f},
        {"falling pair at 0.25", {1.0f, 0.0f}, 0.25f, 0.25f},
        {"falling pair at 1", {1.0f, 0.0f}, 1.0f, 1.0f},
        {"single sample at 0", {0.3f}, 0.0f, 0.7f},
        {"single sample at 1", {0.3f}, 1.0f, 0.7f},
        {"three samples between the last two", {1.0f, 0.5f, 0.1f}, 0.75f, 0.7f},
        {"t below 0 is held to 0", {1.0f, 0.0f}, -2.0f, 0.0f},
        {"t above 1 is held to 1", {1.0f, 0.0f}, 3.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const VtInterpFloatArrayCurve curve(samples(c.samples));
        EXPECT_FALSE(curve.isEmpty()) << c.name;
        EXPECT_NEAR(curve.evaluate(c.t), c.value, 1e-6f) << c.name;
    }
    // A curve without samples gives 0, not one minus 0.
    const VtInterpFloatArrayCurve empty{VtDArray<float>()};
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.evaluate(0.5f), 0.0f);
}

TEST(InterpFloatArrayCurve, CloneOutlivesTheOriginal)
{
    auto original = std::make_unique<VtInterpFloatArrayCurve>(samples({1.0f, 0.8f, 0.1f, 0.0f}));
    const std::unique_ptr<VtInterpCurve> copy(original->clone());
    float before[5];
    for (int i = 0; i < 5; ++i) before[i] = original->evaluate(0.25f * static_cast<float>(i));
    // The clone must answer without its source from here on.
    original.reset();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(copy->evaluate(0.25f * static_cast<float>(i)), before[i]) << i;
}

} // namespace
