#include "calibration/keyed_dlts.h"

#include "calibration/calibration_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

using calibration_test::dltsByFrame;

std::vector<float> dltOf(float value)
{
    return std::vector<float>(KeyedDlts::kDltSize, value);
}

// Keys at frames 3 (value 3), 6 (value 6) and 10 (value 10).
KeyedDlts threeKeys()
{
    KeyedDlts keyed;
    for (const int frame : {3, 6, 10}) keyed.append(frame, dltOf(static_cast<float>(frame)).data());
    return keyed;
}

TEST(KeyedDltsTest, LookupsTakeTheKeyInForceAndHoldOneEntryPerKey)
{
    const KeyedDlts keyed = threeKeys();
    EXPECT_EQ(keyed.frameCount(), 10);
    EXPECT_EQ(keyed.keyCount(), 3);
    EXPECT_EQ(keyed.key(0).frame, 1);  // the first key holds from frame 1
    EXPECT_EQ(keyed.lastFrameOfKey(0), 5);
    EXPECT_EQ(keyed.lastFrameOfKey(2), 10);
    struct Case
    {
        int frame;
        float value;
    };
    const Case cases[] = {{INT_MIN, 3}, {0, 3}, {1, 3}, {3, 3},   {5, 3},       {6, 6},
                          {9, 6},       {10, 10}, {11, 10}, {INT_MAX, 10}};
    for (const Case& c : cases) EXPECT_EQ(keyed.dltAt(c.frame)[0], c.value) << c.frame;

    KeyedDlts far;
    far.append(10000000, dltOf(1).data());
    EXPECT_EQ(far.frameCount(), 10000000);
    EXPECT_EQ(far.keyCount(), 1);

    EXPECT_EQ(KeyedDlts().dltAt(1), nullptr);
    far.clear();
    EXPECT_TRUE(far.isEmpty());
    EXPECT_EQ(far.frameCount(), 0);
}

// Each edit is made on the keys and on a list of one DLT per frame; the two must agree at
// every frame after every edit.
TEST(KeyedDltsTest, SetFrameChangesThatFrameOnlyAsAFrameByFrameListWould)
{
    KeyedDlts keyed = threeKeys();
    std::vector<std::vector<float>> frames = dltsByFrame(keyed);
    const int edits[] = {4, 4, 5, 1, 6, 10, 11, 13, 0, -2, 2, 12, 3, 9, 8, 7};
    float value = 100.0f;
    for (const int n : edits) {
        value += 1.0f;
        const std::vector<float> dlt = dltOf(value);
        keyed.setFrame(n, dlt.data());
        const int count = static_cast<int>(frames.size());
        if (n == count + 1) {
            frames.push_back(dlt);
        } else if (n >= 1 && n <= count) {
            frames[static_cast<size_t>(n) - 1] = dlt;
        }
        ASSERT_EQ(dltsByFrame(keyed), frames) << "after setting frame " << n;
    }
    // Frames set one by one from 1 to 12 leave one key per frame, no more.
    EXPECT_EQ(keyed.keyCount(), 12);

    KeyedDlts empty;
    empty.setFrame(1, dltOf(5).data());
    EXPECT_EQ(empty.frameCount(), 1);
    EXPECT_EQ(empty.dltAt(1)[0], 5.0f);
}

TEST(KeyedDltsTest, EqualityComparesTheFramesNotTheKeys)
{
    const std::vector<float> a = dltOf(1);
    const std::vector<float> b = dltOf(2);
    KeyedDlts oneKey;
    oneKey.append(4, a.data());
    KeyedDlts twoKeys;  // the same DLT keyed again at frame 3
    twoKeys.append(2, a.data());
    twoKeys.append(4, a.data());
    EXPECT_TRUE(oneKey == twoKeys);

    KeyedDlts longer = oneKey;
    longer.append(5, a.data());
    EXPECT_FALSE(oneKey == longer);

    KeyedDlts changed = twoKeys;
    changed.setFrame(3, b.data());
    EXPECT_FALSE(oneKey == changed);
    EXPECT_FALSE(changed == oneKey);

    std::vector<float> withNaN = a;
    withNaN[7] = std::nanf("");
    KeyedDlts notANumber;
    notANumber.append(1, withNaN.data());
    EXPECT_FALSE(notANumber == notANumber);
    EXPECT_TRUE(KeyedDlts() == KeyedDlts());
}

} // namespace
