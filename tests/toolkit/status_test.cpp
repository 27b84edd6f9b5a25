/*
 * Checks a status object that collects errors and warnings as a chain of messages, newest first.
 * The newest message decides whether the status counts as failed and which prefix a report prints;
 * older ones follow as indented lines. report writes the chain and empties the status, while
 * statusMessageText and statusChainText only read it. VtError, VtWarning and VtReportStatus do the
 * same work on the process-wide VtDefaultStatus, so tests that use it must leave it empty for the
 * next one.
 */
#include "toolkit/status.h"

#include "toolkit/streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Runs report into a memory stream and returns what it wrote. The status is empty afterwards, so a
// second call on it would return an empty text.
std::string reportText(VtStatus& status, bool* failed = nullptr)
{
    VtOSStream out;
    const bool result = status.report(out);
    if (failed)
        *failed = result;
    return out.c_str();
}

// A message text of count one-letter words separated by blanks.
std::string words(int count)
{
    // The blank goes in front of every word but the first, so the result has 2 * count - 1
    // characters and no trailing blank.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i ? " a" : "a";
    return text;
}

// Lines after the first are indented by the width of the prefix: 7 blanks under "ERROR: " and 9
// under "WARNING: ". The newest message sets that width for the whole chain, whatever the kind of
// the older ones.
TEST(VtStatusTest, ReportLaysOutTheChainNewestFirstAndEmptiesTheStatus)
{
    struct Case
    {
        const char* name;
        // Messages in push order: true for a warning.
        std::vector<std::pair<bool, const char*>> pushes;
        const char* expected;
        bool failed;
    };
    const Case cases[] = {
        {"single error", {{false, "Unable to read number of bodies."}},
         "\n\nERROR: Unable to read number of bodies.\n\n", true},
        {"older lines indented under the prefix",
         {{false, "Unable to read number of bodies."}, {false, "Read aborted."}},
         "\n\nERROR: Read aborted.\n       Unable to read number of bodies.\n\n", true},
        {"warning newest decides prefix and indentation",
         {{false, "first"}, {true, "second"}},
         "\n\nWARNING: second\n         first\n\n", false},
        {"continuation lines of an error",
         {{true, "old\nwarning"}, {false, "two\nlines"}},
         "\n\nERROR: two\n       lines\n       old\n       warning\n\n", true},
        {"continuation lines of a warning", {{true, "one\ntwo"}},
         "\n\nWARNING: one\n         two\n\n", false},
    };
    for (const Case& c : cases)
    {
        VtStatus status;
        for (const auto& [isWarning, text] : c.pushes)
            isWarning ? status.warning(text) : status.error(text);
        // Starts with the wrong answer, so a result that is never stored fails the check.
        bool failed = !c.failed;
        EXPECT_EQ(reportText(status, &failed), c.expected) << c.name;
        EXPECT_EQ(failed, c.failed) << c.name;
        EXPECT_FALSE(status.hasMessages()) << c.name;
        EXPECT_EQ(status.first(), nullptr) << c.name;
    }
}

TEST(VtStatusTest, ReportOfAnEmptyStatusWritesNothing)
{
    VtStatus status;
    bool failed = true;
    EXPECT_EQ(reportText(status, &failed), "");
    EXPECT_FALSE(failed);
}

TEST(VtStatusTest, ReportWrapsLongTextsAtSeventyColumns)
{
    VtStatus status;
    // The text has 199 characters, well below the length at which formatted messages are cut.
    status.errorf("%s", words(100).c_str());
    // 35 words (69 columns) per line, the rest on a third line.
    const std::string expected = "\n\nERROR: " + words(35) + "\n       " + words(35) + "\n       " +
                                 words(30) + "\n\n";
    EXPECT_EQ(reportText(status), expected);
}

TEST(VtStatusTest, MessageTextKeepsTheTextAsWrittenAndTheStatusIntact)
{
    VtStatus status;
    // The long text is passed as a string and not through a format. It is the older message, so it
    // is printed under the prefix of the error that follows.
    status.warning(VtStr(words(100).c_str()));
    status.error("Unable to open file.\nsecond line");
    const VtStr text = statusMessageText(status);
    EXPECT_EQ(std::string(text.c_str()),
              "\n\nERROR: Unable to open file.\n       second line\n       " + words(100) + "\n\n");
    // Unlike report, reading the text leaves the messages in place, and the chain text below is
    // built from the same status.
    EXPECT_TRUE(status.hasMessages());

    // The chain text uses the wrapped layout.
    VtStr chainText;
    statusChainText(status.first(), chainText);
    EXPECT_EQ(std::string(chainText.c_str()), "\n\nERROR: Unable to open file.\n       second line\n       " +
                                                  words(35) + "\n       " + words(35) + "\n       " +
                                                  words(30) + "\n\n");

    // A null VtStr is not equal to "", so this also requires the result for an empty status to be
    // an empty string and not a null one.
    EXPECT_EQ(statusMessageText(VtStatus()), "");
}

TEST(VtStatusTest, PrintModesAndNullTexts)
{
    VtStatus::Message message; // an error with a null text
    EXPECT_TRUE(message.isError());
    EXPECT_TRUE(message.text().isNull());
    VtOSStream out;
    VtStatusPrint(out, &message, 1);
    // Writing a null VtStr to a standard stream sets its bad bit, so this confirms that printing a
    // null text does not put the stream into a failed state.
    EXPECT_FALSE(out.fail());
    EXPECT_STREQ(out.c_str(), "\n\nERROR: \n\n");

    VtOSStream none;
    VtStatusPrint(none, static_cast<const VtStatus::Message*>(nullptr), 0);
    EXPECT_STREQ(none.c_str(), "");
}

TEST(VtStatusTest, FormattedTextsAreCutAt1023Characters)
{
    const std::string longText(3000, 'y');
    const std::string cut(1023, 'y');
    VtStatus status;

    status.errorf("%s", longText.c_str());
    EXPECT_EQ(std::string(status.first()->text().c_str()), cut);
    status.warningf("%s", longText.c_str());
    EXPECT_EQ(std::string(status.first()->text().c_str()), cut);
    status.appendDetailf("%s", longText.c_str());
    // The limit applies to each formatted piece, not to the whole message: two pieces of 1023
    // characters and the line break make 2047.
    EXPECT_EQ(std::string(status.first()->text().c_str()), cut + "\n" + cut);
    status.prependContextf("%s", longText.c_str());
    EXPECT_EQ(std::string(status.first()->text().c_str()), cut + "\n" + cut + "\n" + cut);

    VtErrorf("%s", longText.c_str());
    EXPECT_EQ(std::string(VtDefaultStatus.first()->text().c_str()), cut);
    // This test has no fixture that resets the default status, so it clears the message itself.
    VtDefaultStatus.clear();
}

TEST(VtStatusTest, DetailAndContextChangeOnlyTheNewestMessage)
{
    VtStatus status;
    // With no message to extend, both calls do nothing; they do not create one.
    status.appendDetailf("ignored %d", 1);
    status.prependContextf("ignored %d", 2);
    EXPECT_FALSE(status.hasMessages());

    status.error("older");
    status.errorf("Unable to read %s.", "header");
    status.appendDetailf("line %d", 3);
    status.prependContextf("While reading %s:", "file.dat");
    // The detail goes behind the text and the context in front of it, each on a line of its own.
    // The older message below stays as it was.
    EXPECT_EQ(status.first()->text(), "While reading file.dat:\nUnable to read header.\nline 3");
    ASSERT_TRUE(status.first()->hasNext());
    EXPECT_EQ(status.first()->next()->text(), "older");
    EXPECT_FALSE(status.first()->next()->hasNext());
}

TEST(VtStatusTest, NewestMessageDecidesWhetherTheStatusFailed)
{
    VtStatus status;
    // An empty status is neither failed nor a warning, so isWarning returning false does not by
    // itself mean that there is an error.
    EXPECT_FALSE(status.isWarning());
    EXPECT_FALSE(status.hasMessages());

    status.pushError("failed");
    EXPECT_TRUE(status.first()->isError());
    EXPECT_FALSE(status.isWarning());

    status.pushWarning("only a warning");
    // The warning hides the older error: only the first message of the chain is consulted.
    EXPECT_TRUE(status.isWarning());
    EXPECT_FALSE(status.first()->isError());

    // Changes the kind of the message in place, without adding another one to the chain.
    status.first()->setError();
    EXPECT_FALSE(status.isWarning());
    status.first()->setWarning();
    EXPECT_TRUE(status.isWarning());

    status.clear();
    EXPECT_FALSE(status.hasMessages());
    EXPECT_FALSE(status.isWarning());
}

TEST(VtStatusTest, CopiesAreDeepAndIndependent)
{
    VtStatus original;
    original.error("oldest");
    original.warning("middle");
    original.error("newest");

    VtStatus copy(original);
    // Changes and then destroys the source chain. The copy must still show the old text, which it
    // could not if the two shared message objects.
    original.first()->appendLine("changed");
    original.clear();
    ASSERT_TRUE(copy.hasMessages());
    EXPECT_EQ(statusMessageText(copy),
              "\n\nERROR: newest\n       middle\n       oldest\n\n");
    EXPECT_TRUE(copy.first()->next()->isWarning());

    VtStatus assigned;
    assigned.warning("replaced");
    // Assignment replaces the earlier content, so the message "replaced" must not appear in the
    // text checked below.
    assigned = copy;
    copy.first()->prependLine("changed");
    EXPECT_EQ(statusMessageText(assigned), "\n\nERROR: newest\n       middle\n       oldest\n\n");
    const VtStatus& same = assigned;
    // Self-assignment through a reference: an assignment that cleared its target before copying
    // would lose the chain here.
    assigned = same;
    EXPECT_EQ(assigned.first()->text(), "newest");
    assigned = VtStatus();
    EXPECT_FALSE(assigned.hasMessages());

    // Assigning a message to one of the messages it owns keeps the copied chain.
    auto* oldest = new VtStatus::Message(false, "c", nullptr);
    VtStatus::Message chain(false, "a", new VtStatus::Message(true, "b", oldest));
    // The source is owned by the target. It has to be copied before the old chain is freed, or the
    // assignment would read freed memory. The chain a, b, c becomes b, c.
    chain = *chain.next();
    EXPECT_EQ(chain.text(), "b");
    ASSERT_TRUE(chain.hasNext());
    EXPECT_EQ(chain.next()->text(), "c");
    EXPECT_TRUE(chain.isWarning());
    // Frees the messages that follow; chain itself is a local variable and remains usable.
    chain.destroyChain();
    EXPECT_FALSE(chain.hasNext());
}

// Clears the process-wide status on both sides of a test, so that messages neither come in from an
// earlier test nor leak into a later one.
class DefaultStatusTest : public testing::Test
{
protected:
    void SetUp() override { VtDefaultStatus.clear(); }
    void TearDown() override
    {
        VtDefaultStatus.clear();
    }
};

TEST_F(DefaultStatusTest, ReportGoesToStandardErrorAndResetsTheStatus)
{
    VtWarning("careful");
    VtError("Unable to open file.");
    VtErrorf("Read %s.", "aborted");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(VtReportStatus());
    // Reading the captured text also ends the capture, so each report needs a new CaptureStderr
    // call before it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\nERROR: Read aborted.\n       Unable to open file.\n       careful\n\n");
    EXPECT_FALSE(VtDefaultStatus.hasMessages());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(VtReportStatus());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    VtWarningf("Value %d ignored.", 7);
    testing::internal::CaptureStderr();
    // The warning is written but the result is false: the return value tells whether there was an
    // error, not whether anything was printed.
    EXPECT_FALSE(VtDefaultStatus.reportToCerr());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\nWARNING: Value 7 ignored.\n\n");
}

TEST_F(DefaultStatusTest, ReportStatusfAddsContextOnlyInFrontOfAnError)
{
    VtError("Unable to read header.");
    testing::internal::CaptureStderr();
    // The context becomes the first line of the newest message, so it takes the ERROR prefix and
    // the original text moves below it.
    EXPECT_TRUE(VtReportStatusf("Loading %s failed.", "model.dat"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\nERROR: Loading model.dat failed.\n       Unable to read header.\n\n");

    VtWarning("just a warning");
    testing::internal::CaptureStderr();
    // The newest message is a warning, so the context line is dropped and the warning is printed
    // alone.
    EXPECT_FALSE(VtReportStatusf("Loading %s failed.", "model.dat"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\nWARNING: just a warning\n\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(VtReportStatusf("nothing to report"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DefaultStatusTest, CheckCanceledAnswersFalseAndLeavesTheStatus)
{
    EXPECT_FALSE(VtCheckCanceled());
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

} // namespace

TEST(VtStatusTest, RemoveNewerThanKeepsTheMessagesBeforeTheMark)
{
    VtStatus status;
    status.warning("earlier warning");
    // A mark is simply the address of the newest message at that moment. It stays valid as long as
    // that message remains in the chain.
    const VtStatus::Message* mark = status.first();
    status.error("first new");
    status.error("second new");
    status.removeNewerThan(mark);
    ASSERT_NE(status.first(), nullptr);
    EXPECT_EQ(status.first(), mark);
    EXPECT_STREQ(status.first()->text().c_str(), "earlier warning");
    EXPECT_FALSE(status.first()->hasNext());

    status.error("only new");
    status.removeNewerThan(mark);
    EXPECT_EQ(status.first(), mark);
    // first() returns null for an empty status, so a null mark means that nothing existed before
    // and every message is removed.
    status.removeNewerThan(nullptr);
    EXPECT_FALSE(status.hasMessages());
}
