#include "toolkit/text_block.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// What the block hands to a memory stream, after it is destroyed.
std::string textOf(const std::function<void(VtTextBlock&)>& write)
{
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    {
        VtTextBlock text(file);
        write(text);
    }
    std::fclose(file);
    std::string result(data, size);
    std::free(data);
    return result;
}

std::string printed(const char* format, int width, int value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, width, value);
    return buffer;
}

// Every number up to four digits, either sign, and the ends of the range, with the widths
// about the three digits that small numbers take.
TEST(TextBlock, WritesIntegersAsPrintfDoesAtEachWidth)
{
    std::vector<int> values = {123456, -123456, INT_MAX, INT_MIN};
    for (int v = -1100; v <= 1100; ++v) values.push_back(v);
    for (int width : {0, 1, 2, 3, 4, 5, 12, 40}) {
        std::string expected;
        for (int value : values) expected += printed("%*d", width, value) + ",";
        const std::string text = textOf([&](VtTextBlock& t) {
            for (int value : values) {
                t.putInt(value, width);
                t.put(',');
            }
        });
        EXPECT_EQ(text, expected) << "width " << width;
    }
}

// Far more text than the block holds reaches the stream whole and in order, however the
// pieces fall against the block's end.
TEST(TextBlock, LongTextArrivesWholeAndInOrder)
{
    for (int offset = 0; offset < 4; ++offset) {
        std::string expected(static_cast<size_t>(offset), 'x');
        for (int i = -20000; i < 20000; i += 7) expected += printed("%*d", 3, i) + (i % 5 ? "" : "\n");
        const std::string text = textOf([&](VtTextBlock& t) {
            for (int k = 0; k < offset; ++k) t.put('x');
            for (int i = -20000; i < 20000; i += 7) {
                t.putInt(i, 3);
                if (i % 5 == 0) t.put('\n');
            }
        });
        EXPECT_EQ(text, expected) << "offset " << offset;
    }
}

// An explicit spill hands over what was gathered, before later text, so a caller can check
// the stream at a point of its own.
TEST(TextBlock, SpillHandsOverTheTextSoFar)
{
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    VtTextBlock text(file);
    text.putInt(12, 4);
    text.spill();
    std::fflush(file);
    EXPECT_EQ(std::string(data, size), "  12");
    text.put('!');
    text.spill();
    std::fflush(file);
    EXPECT_EQ(std::string(data, size), "  12!");
    std::fclose(file);
    std::free(data);
}

} // namespace
