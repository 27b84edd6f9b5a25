/*
 * Checks a named group of slider names: looking names up, reading the group from a string or a
 * stream, and writing it back as text. Parse errors are collected in VtDefaultStatus, which is
 * shared by the whole program, so tests that read it clear it first.
 */
#include "model/slider_group.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

VtDArray<VtStr> names(std::initializer_list<const char*> texts)
{
    VtDArray<VtStr> out;
    for (const char* t : texts) out.append(VtStr(t));
    return out;
}

// The result is a rank among the sorted names, not an index into sliders. In the kept-order group
// "smile" is sliders[0] but has rank 2, after "blink" and "frown". Unknown names give -1, as does
// an empty group.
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

std::vector<std::string> sliderNames(const VaMDSliderGroup& group)
{
    std::vector<std::string> out;
    for (const VtStr& s : group.sliders) out.emplace_back(s.c_str());
    return out;
}

TEST(SliderGroupTest, ReadKeepsTheSlidersSortedWithoutRepeats)
{
    VtDefaultStatus.clear();
    VaMDSliderGroup group;
    // Packs the lenient cases into one text: a comment after the brace, blanks and tabs around
    // names, "b" twice, and an OTHER section that is skipped without a message.
    const char* text = "NAME: face\nSLIDERS {  # the sliders\n  b\na  \n\tb\n}\nOTHER {\nx\n}\n";
    const char* end = group.read(text, VtDefaultStatus);
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
    // The returned pointer marks where reading stopped, here the terminator, so OTHER was consumed
    // as well.
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(group.name, "face");
    EXPECT_EQ(sliderNames(group), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(group.findSlider("a"), 0);
    EXPECT_EQ(group.findSlider("b"), 1);
    EXPECT_EQ(group.findSlider("c"), -1);

    std::ostringstream out;
    group.write(out);
    EXPECT_EQ(out.str(), "SLIDER_GROUP {\n  NAME: face\n  SLIDERS {\n    a\n    b\n  }\n}\n");

    // The writer's text, read as a stream, gives the same group.
    VaMDSliderGroup again;
    // Reading starts inside the group, so the "SLIDER_GROUP {" line and its closing brace are left
    // off.
    std::istringstream in("NAME: face\nSLIDERS {\n    a\n    b\n  }\n");
    again.readStream(in);
    EXPECT_EQ(sliderNames(again), sliderNames(group));
}

TEST(SliderGroupTest, EmptyLinesAreSliderNamesInsideSlidersOnly)
{
    struct Case { const char* name; const char* text; std::vector<std::string> messages;
                  std::vector<std::string> sliders; };
    // An empty line in SLIDERS is a name and sorts before "smile". Outside it, an empty line is a
    // tag without ':' or '{' and ends the reading, so the later SLIDERS is never reached; a
    // comment line counts as empty too. A bad name discards the list, while a bad ending keeps the
    // names read so far. Messages run from general to specific.
    const Case cases[] = {
        {"empty line in SLIDERS", "SLIDERS {\nsmile\n\n}\n", {}, {"", "smile"}},
        {"empty line in the group", "NAME: g\n\nSLIDERS {\nsmile\n}\n",
         {"No ':' or '{' following tag ''."}, {}},
        {"comment line in the group", "# note\nNAME: g\n", {"No ':' or '{' following tag ''."}, {}},
        {"slider with a blank", "SLIDERS {\nbig smile\n}\n",
         {"Unable to read SLIDERS section.", "Invalid slider name.", "Names cannot contain spaces."},
         {}},
        {"unclosed list", "SLIDERS {\nsmile\n",
         {"Error at end of SLIDERS section.", "Hit end of file without reading '}'."}, {"smile"}},
        {"text after the brace", "SLIDERS {\nsmile\n} x\n",
         {"Error at end of SLIDERS section.", "Invalid character ('x') trailing '}'."}, {"smile"}},
    };
    for (const Case& c : cases) {
        VtDefaultStatus.clear();
        VaMDSliderGroup group;
        group.read(c.text, VtDefaultStatus);
        EXPECT_EQ(statusTexts(), c.messages) << c.name;
        EXPECT_EQ(sliderNames(group), c.sliders) << c.name;
    }
    // Leaves no messages from the last case for tests that run later.
    VtDefaultStatus.clear();
}

}  // namespace
