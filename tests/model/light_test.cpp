/*
 * Exercises reading, writing, copying and packing of lights and lighting models, and the way a
 * graphic model holds them. The read tests parse a short text through a string stream and then
 * look at the fields and at the messages collected in VtDefaultStatus. That status is shared by
 * the whole program, so the fixture empties it around each test and the case loop empties it
 * between cases. Written records are compared as whole strings, which makes spacing and the six
 * decimals part of the checked format.
 */
#include "model/light.h"

#include "model/graphic_model.h"
#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class LightTest : public ::testing::Test {
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override { VtDefaultStatus.clear(); }
};

std::string written(const VaLight& light)
{
    std::ostringstream out;
    light.write(out);
    return out.str();
}

TEST_F(LightTest, ColourAndClippedSpotExponentReadWithTheLightsIdInFrontOfTheWarning)
{
    VaLight light;
    // In order: id 7, on flag 1, code 101 with three colour values, code 104 with exponent 200 and
    // cutoff 45, and the closing 0.
    std::istringstream in("7 1 101 1 1 1 104 200 45 0");
    light.read(in);

    ASSERT_TRUE(VtDefaultStatus.isWarning());
    EXPECT_EQ(statusTexts(), std::vector<std::string>{
                                 "Warning while reading light id 7.\nSpot light exponent "
                                 "(200.000000) should be between 0.0 and 128.0.  Value clipped "
                                 "to 128.000000."});
    EXPECT_EQ(light.id, 7);
    EXPECT_TRUE(light.on);
    ASSERT_EQ(light.attributes.count, 2);
    const auto* diffuse = static_cast<const VaLightDiffuseAttr*>(light.diffuse());
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(*diffuse, VtFColor(1, 1, 1));
    const auto* spot = static_cast<const VaLightSpotLightAttr*>(light.spotLight());
    ASSERT_NE(spot, nullptr);
    // An exponent out of range is clipped instead of ending the read, so the cutoff after it still
    // arrives.
    EXPECT_EQ(spot->exponent, 128.0f);
    EXPECT_EQ(spot->cutoff, 45.0f);
}

TEST_F(LightTest, ReadFailuresNameTheFieldThatFailed)
{
    struct Case { const char* name; const char* text; const char* message; };
    // Each text goes wrong at one step. For example, "1 1 102 1 2 3" lacks the fourth position
    // value, and "1 1 2 1 1 1" holds a complete attribute but no closing 0.
    const Case cases[] = {
        {"on/off 2", "1 2 0", "Unable to read light on/off status."},
        {"no id", "x", "Unable to read light id."},
        {"short position", "1 1 102 1 2 3", "Unable to read light position attribute."},
        {"unknown code", "1 1 5 0", "Invalid light attribute."},
        {"no end", "1 1 2 1 1 1", "Unable to read light attribute status."},
    };
    for (const Case& c : cases) {
        VaLight light;
        std::istringstream in(c.text);
        light.read(in);
        EXPECT_EQ(statusTexts().front(), c.message) << c.name;
        VtDefaultStatus.clear();
    }
    VaLightingModel model;
    std::istringstream in("1 2 0");
    model.read(in);
    EXPECT_EQ(statusTexts().front(), "Unable to read lighting model on/off status.");
}

TEST_F(LightTest, SpecularIsNotWrittenAndACopyDropsAttenuation)
{
    VaLight light;
    light.id = 2;
    light.on = true;
    light.addSpotAttributes();
    // Neither the specular nor the attenuation attribute appears in this text, although the light
    // owns both, as the asserts below show.
    EXPECT_EQ(written(light), "I   2   1\n"
                              "102   0.000000   0.000000   1.000000   1.000000\n"
                              "103   0.000000   0.000000   -1.000000\n"
                              "104   0.000000   20.000000\n"
                              "2   0.000000   0.000000   0.000000\n"
                              "101   1.000000   1.000000   1.000000\n"
                              "0\n");
    ASSERT_NE(light.attenuation(), nullptr);
    ASSERT_NE(light.specular(), nullptr);

    const VaLight copy(light);
    EXPECT_EQ(copy.attenuation(), nullptr);
    EXPECT_NE(copy.specular(), nullptr);
    EXPECT_EQ(copy.attributes.count, light.attributes.count - 1);
    // The copy lacks the attenuation, yet the texts agree because a light's attenuation is not
    // written.
    EXPECT_EQ(written(copy), written(light));
}

TEST_F(LightTest, LightingModelAttenuationKeepsTwoFactorsThroughARecord)
{
    VaLightingModel model;
    // Code 2 takes three values, 202 takes two and 201 takes one.
    std::istringstream in("4 1 2 0.1 0.2 0.3 202 1 0.5 201 1 0");
    model.read(in);
    ASSERT_FALSE(VtDefaultStatus.hasMessages());
    ASSERT_EQ(model.attributes.count, 3);
    // A list node's data points to an attribute pointer, hence the cast to a double pointer and
    // the dereference.
    const auto* attenuation = static_cast<const VaLightAttenuationAttr*>(
        *static_cast<Va_LightAttr**>(model.attributes.nodeAt(1)->data));
    EXPECT_EQ(attenuation->factors[2], 0.0f);

    std::ostringstream out;
    model.write(out);
    EXPECT_EQ(out.str(), "G   4   1\n"
                         "2   0.100000   0.200000   0.300000\n"
                         "202   1.000000   0.500000\n"
                         "201   1.000000\n"
                         "0\n");
    const VaLightingModel copy(model);
    EXPECT_EQ(copy.attributes.count, 3);
    EXPECT_NE(copy.ambient(), nullptr);
}

TEST_F(LightTest, PackedPositionIsTheCodeAndFourValues)
{
    const VaLightPosAttr position(1, 2, 3, 0);
    float buffer[6] = {};
    // The returned pointer is one past the last value written, so calls can be chained; the code
    // itself is stored as the first float.
    EXPECT_EQ(position.pack(buffer), buffer + 5);
    EXPECT_EQ(std::vector<float>(buffer, buffer + 5), (std::vector<float>{102, 1, 2, 3, 0}));
}

TEST_F(LightTest, ModelKeepsCopiesAndDeletesItsLights)
{
    VaGraphicModel model;
    VaLight light;
    light.addPointAttributes();
    model.addLight(light);
    model.addLight(light);
    model.addLightingModel(VaLightingModel());
    ASSERT_EQ(model.lights.count, 2);
    // The model holds its own object, so the same local light can be added twice.
    EXPECT_NE(*static_cast<VaLight**>(model.lights.nodeAt(0)->data), &light);
    model.deleteLights();
    EXPECT_EQ(model.lights.count, 0);
    EXPECT_EQ(model.lightingModels.count, 1);
    model.clear();
    EXPECT_EQ(model.lightingModels.count, 0);
}

}  // namespace
