/*
 * Checks the two ways a body map attribute carries its value in a frame, and the building, copying
 * and comparing of whole body maps. An attribute whose index fits the frame writes a number
 * rounded by its type; otherwise the number travels as text in the frame's tag list. Body maps are
 * built from a DOF order and a list of ids kept by DOF number, so a transform's place and its id
 * come from different lists. The last test compares id sets that may be null or switched off.
 */
#include "modeldata/body_map.h"

#include "motion/frame_tags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Six DOF numbers and the ids by DOF number - 1.
struct SixDof
{
    VtList<int> order;
    VtList<int> ids;

    SixDof(std::initializer_list<int> dofs, std::initializer_list<int> idsByDof)
    {
        for (int d : dofs) order.append(d);
        for (int i : idsByDof) ids.append(i);
    }
};

TEST(BodyMapAttribute, BoundValuesAreRoundedByType)
{
    struct Case
    {
        int type;
        double value;
        float expected;
    };
    // Type 4 yields 0 or 1: it rounds up from 0.5 and clamps, so 7.3 gives 1 and -3.0 gives 0.
    // Type 3 rounds halves upwards, so 2.5 gives 3 but -2.5 gives -2. The other types listed keep
    // 2.5 unchanged.
    const Case cases[] = {
        {4, 0.49, 0.0f}, {4, 0.5, 1.0f}, {4, 7.3, 1.0f}, {4, -3.0, 0.0f},
        {3, 2.5, 3.0f},  {3, -2.5, -2.0f}, {1, 2.5, 2.5f}, {0, 2.5, 2.5f}, {9, 2.5, 2.5f},
    };
    for (const Case& c : cases) {
        VaFrame frame(1, 3);
        const VaBodyMapAttribute attribute("a", 2, c.type);
        attribute.setValue(frame, 5, c.value);
        // Attribute indices count from 1: index 2 lands in frame[1].
        EXPECT_EQ(frame[1].value, c.expected) << c.type << " " << c.value;
        EXPECT_EQ(frame.tagList(), nullptr);
        double back = -1.0;
        EXPECT_TRUE(attribute.getValue(back, 5, frame));
        EXPECT_EQ(back, static_cast<double>(c.expected));
    }
}

TEST(BodyMapAttribute, UnboundValuesTravelAsTags)
{
    VaFrame frame(1, 2);
    const VaBodyMapAttribute attribute("stiffness", 0, 2);
    EXPECT_EQ(attribute.tagName(12), "body12.stiffness");
    double out = 0.0;
    EXPECT_FALSE(attribute.getValue(out, 12, frame));

    attribute.setValue(frame, 12, 0.25);
    ASSERT_NE(frame.tagList(), nullptr);
    EXPECT_EQ(frame.tagList()->count, 1);
    EXPECT_EQ(getTagValue(frame.tagList(), "body12.stiffness"), "0.25");
    EXPECT_TRUE(attribute.getValue(out, 12, frame));
    EXPECT_EQ(out, 0.25);
    // The body id is part of the tag name, so body 13 does not see body 12's value.
    EXPECT_FALSE(attribute.getValue(out, 13, frame));

    // An index beyond the values counts as unbound; 16 significant digits are kept.
    const VaBodyMapAttribute beyond("x", 3, 0);
    beyond.setValue(frame, 1, 1.0 / 3.0);
    EXPECT_EQ(getTagValue(frame.tagList(), "body1.x"), "0.3333333333333333");

    // The whole text must be a finite number: inf is refused, and so is 2x despite its leading
    // digit.
    setTagValue(frame.tagListRef(), "body12.stiffness", "inf");
    EXPECT_FALSE(attribute.getValue(out, 12, frame));
    setTagValue(frame.tagListRef(), "body12.stiffness", "2x");
    EXPECT_FALSE(attribute.getValue(out, 12, frame));
}

TEST(BodyMap, BuiltFromSixDofNumbers)
{
    // Ids by DOF number - 1: tx 1, ty 2, tz 0, rx 4, ry 5, rz 6.
    const SixDof six({6, 5, 4, 1, 2, 3}, {1, 2, 0, 4, 5, 6});
    const VaUnlockedBodyMap map(4, six.order, six.ids);
    ASSERT_EQ(map.count(), 6);
    EXPECT_EQ(map.bodyId(), 4);
    EXPECT_EQ(map[0]->dofNumber(), 6);
    // Position 0 holds DOF 6, whose id is entry 5 of the list, 6; position 5 holds DOF 3, whose id
    // is entry 2, 0.
    EXPECT_EQ(map[0]->sysVarId(), 6);
    EXPECT_EQ(map[5]->sysVarId(), 0);
    std::ostringstream out;
    map.print(out);
    EXPECT_EQ(out.str().substr(0, 25), "4  Rotation  ZAxis  6\nRot");
    EXPECT_EQ(out.str().back(), '0');
}

TEST(BodyMap, CopiesAreDeepAndEqualityIgnoresIds)
{
    const SixDof six({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6});
    VaUnlockedBodyMap map(4, six.order, six.ids);
    map.attributes().append(VaBodyMapAttribute("Weight", 7, 4));
    map.setFurtherSysVarId(1, 9);

    VaUnlockedBodyMap copy(map);
    EXPECT_NE(copy[0], map[0]);
    EXPECT_TRUE(copy.isSameBodyMap(map));
    EXPECT_EQ(copy.furtherSysVarId(1), 9);
    EXPECT_EQ(copy.attributes()[0].classTag, VaBodyMapAttribute::kClassTag);

    VaUnlockedBodyMap other(8);
    other = map;
    EXPECT_EQ(other.bodyId(), 4);
    EXPECT_TRUE(other == map);
    other.setBodyId(5);
    // operator== leaves out the body id, while isSameBodyMap compares it too.
    EXPECT_TRUE(other == map);
    EXPECT_FALSE(other.isSameBodyMap(map));
    other.attributes()[0].type = 3;
    EXPECT_FALSE(other == map);
    other = other;
    EXPECT_EQ(other.count(), 6);

    // Starts at a value neither lookup yields: a hit sets the position 0, a miss -1. Names match
    // regardless of case.
    int position = 5;
    EXPECT_EQ(map.findAttribute("weight", &position), &map.attributes()[0]);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(map.findAttribute("height", &position), nullptr);
    EXPECT_EQ(position, -1);
    EXPECT_TRUE(map.hasTypedAttribute());

    map.clear();
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.furtherSysVarId(1), 0);
}

TEST(BodyMap, OptionalIdSetEquality)
{
    VaLockedIdSet emptyOn;
    emptyOn.present = true;
    VaLockedIdSet five;
    five.present = true;
    five.ids = {5};
    VaLockedIdSet fiveOff = five;
    fiveOff.present = false;
    VaLockedIdSet six = five;
    six.ids = {6};
    // A null set equals one that is present but empty. The sets five and fiveOff hold the same id
    // and differ by the flag alone, which is enough to make them unequal.
    EXPECT_TRUE(equalOptionalIdSets(nullptr, nullptr));
    EXPECT_TRUE(equalOptionalIdSets(nullptr, &emptyOn));
    EXPECT_FALSE(equalOptionalIdSets(nullptr, &five));
    EXPECT_FALSE(equalOptionalIdSets(&five, &emptyOn));
    EXPECT_TRUE(equalOptionalIdSets(&five, &five));
    EXPECT_FALSE(equalOptionalIdSets(&five, &fiveOff));
    EXPECT_FALSE(equalOptionalIdSets(&five, &six));
}

} // namespace
