/*
 * Pins the byte layout of packValueMessage: three tables in a row, each led by a two-byte count
 * with the high byte first, where weights are stored low byte first and integers high byte first.
 */
#include "params/value_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

template <class T>
VtDArray<T> arrayOf(std::initializer_list<T> values)
{
    VtDArray<T> out;
    for (const T& v : values) out.append(v);
    return out;
}

std::vector<int> bytes(const VtDArray<unsigned char>& body) { return {body.begin(), body.end()}; }

TEST(ValueMessageTest, PacksWeightsProblemCountsAndDisabledMarkerNumbers)
{
    VtDArray<unsigned char> body;
    // 1.0f becomes 00 00 80 3F. The flags {0, 1} become one marker number, 2, which is the index
    // plus one.
    packValueMessage(body, arrayOf({1.0f, 2.0f}), arrayOf({2}), arrayOf({0, 1}));
    EXPECT_EQ(bytes(body), (std::vector<int>{0x00, 0x02, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                                             0x00, 0x40, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01,
                                             0x00, 0x02}));
}

TEST(ValueMessageTest, EmptyTablesGiveThreeZeroCountsAndTheBodyShrinks)
{
    // Filled beforehand, so leftover bytes would show.
    VtDArray<unsigned char> body(40, 0xEE);
    packValueMessage(body, VtDArray<float>(), VtDArray<int>(), VtDArray<int>());
    EXPECT_EQ(bytes(body), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST(ValueMessageTest, CountsAboveOneByteAreBigEndian)
{
    // Index 299 becomes marker 300, written 01 2C; the flag 7 counts like 1.
    VtDArray<int> disabled(300, 0);
    disabled[0] = 1;
    disabled[299] = 7;
    VtDArray<unsigned char> body;
    packValueMessage(body, VtDArray<float>(), arrayOf({0, 258}), disabled);
    EXPECT_EQ(bytes(body), (std::vector<int>{0, 0, 0, 2, 0, 0, 1, 2, 0, 2, 0, 1, 1, 0x2C}));
}

}  // namespace
