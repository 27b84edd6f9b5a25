#include "model/slider_group.h"

#include <gtest/gtest.h>

namespace {

VtDArray<VtStr> names(std::initializer_list<const char*> texts)
{
    VtDArray<VtStr> out;
    for (const char* t : texts) out.append(VtStr(t));
    return out;
}

TEST(SliderGroupTest, FindSliderGivesThePositionInNameOrder)
{
    VaMDSliderGroup sorted;
    sorted.setSliders(names({"a", "b"}));
    EXPECT_EQ(sorted.findSlider("a"), 0);
    EXPECT_EQ(sorted.findSlider("b"), 1);
    EXPECT_EQ(sorted.findSlider("c"), -1);
    EXPECT_EQ(VaMDSliderGroup().findSlider("a"), -1);

    VaMDSliderGroup kept;
    kept.setSlidersKeepingOrder(names({"smile", "blink", "frown"}));
    EXPECT_STREQ(kept.sliders[0].c_str(), "smile");
    EXPECT_EQ(kept.findSlider("blink"), 0);
    EXPECT_EQ(kept.findSlider("frown"), 1);
    EXPECT_EQ(kept.findSlider("smile"), 2);
}

}  // namespace
