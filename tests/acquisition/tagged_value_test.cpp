/*
 * Runs readTaggedValue over a table of tag and value pairs, each time asking for LEFT_EDGE_X, and
 * compares the return value, the field and the status message with the row.
 */
#include "acquisition/tagged_value.h"

#include "tests/support/status_messages.h"

#include <gtest/gtest.h>

namespace {

TEST(TaggedValueTest, ReadsOnlyItsOwnTagAndKeepsTheFieldOnABadNumber)
{
    struct Case
    {
        const char* name;
        const char* tag;
        const char* value;
        // True says the tag matched, even when the number is bad: such a row expects true together
        // with an error message.
        bool handled;
        float expected;
        const char* error;  // null: no message
    };
    const Case cases[] = {
        {"own tag", "LEFT_EDGE_X", "12.5", true, 12.5f, nullptr},
        {"negative", "LEFT_EDGE_X", "-3", true, -3.0f, nullptr},
        {"other tag", "RIGHT_EDGE_X", "12.5", false, 7.0f, nullptr},
        {"case counts", "left_edge_x", "12.5", false, 7.0f, nullptr},
        {"not a number", "LEFT_EDGE_X", "wide", true, 7.0f, "Invalid value for LEFT_EDGE_X."},
        {"trailing text", "LEFT_EDGE_X", "4 px", true, 7.0f, "Invalid value for LEFT_EDGE_X."},
    };
    for (const Case& c : cases) {
        VtStatus status;
        // No valid value in the table equals 7, so a field still at 7 shows that the call left it
        // alone.
        float field = 7.0f;
        EXPECT_EQ(readTaggedValue(c.tag, c.value, "LEFT_EDGE_X", field, status), c.handled) << c.name;
        EXPECT_EQ(field, c.expected) << c.name;
        if (c.error == nullptr) {
            EXPECT_FALSE(status.hasMessages()) << c.name;
        } else {
            // Stops the test here when there is no message, because first() is dereferenced next.
            ASSERT_TRUE(status.hasMessages()) << c.name;
            EXPECT_TRUE(status.first()->isError()) << c.name;
            EXPECT_EQ(statusTexts(status), std::vector<std::string>{c.error}) << c.name;
        }
    }
}

}  // namespace
