/*
 * Checks how answers about waiting data are obtained, recorded per frame and replayed. A scripted
 * source stands in for the live system, so checkPending can be driven through yes, no and no
 * information, and its file compared line by line. The remaining tests cover the live decision
 * itself, first from plain input values and then from socket pairs acting as hosts.
 */
#include "driver/startup/data_pending.h"


#include "tests/support/temp_dir.h"
#include "toolkit/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Hands out the given answers one per call. Asking beyond the last one throws from at(), so an
// empty list makes a test fail if replay ever consults the live source.
class ScriptedAnswers : public DataPendingDetails::MaybeLiveDataIsPendingFunction
{
public:
    explicit ScriptedAnswers(std::vector<VtNullable<bool>> answers) : m_answers(std::move(answers)) {}
    VtNullable<bool> isPending() override { return m_answers.at(m_next++); }

private:
    std::vector<VtNullable<bool>> m_answers;
    size_t m_next = 0;
};

// A status without messages gives an empty string, so a missing message shows as a failed
// comparison instead of a null dereference.
std::string newestMessage(const VtStatus& status)
{
    return status.first() ? status.first()->text().c_str() : "";
}

TEST(DataPendingTest, RecordsLiveAnswersAndReplaysThem)
{
    test_support::TempDir dir;
    // A file already at the path makes saveStorage move it aside to the .1 name before recording
    // starts.
    const std::string path = dir.write("pending.dat", "earlier recording\n");
    SystemDataPendingStorage storage;
    VtStatus status;

    {
        // The recording object ends with this block, before the file is read back and before
        // replay loads it.
        DataPendingDetails recording;
        recording.fileName = path.c_str();
        testing::internal::CaptureStderr();
        DataPendingDetails::saveStorage(storage, recording);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Renamed " + path + " to " + path + ".1\n");
        // The null answer for frame 6 counts as not pending and writes no line, so the file goes
        // from "5 1" straight to "7 0".
        ScriptedAnswers live({true, VtNullable<bool>(), false, true});
        EXPECT_TRUE(DataPendingDetails::checkPending(live, recording, 5, status));
        EXPECT_FALSE(DataPendingDetails::checkPending(live, recording, 6, status));  // no information
        EXPECT_FALSE(DataPendingDetails::checkPending(live, recording, 7, status));
        EXPECT_TRUE(DataPendingDetails::checkPending(live, recording, 8, status));
    }
    EXPECT_EQ(test_support::fileText(path), "5 1\n7 0\n8 1\n");
    EXPECT_EQ(test_support::fileText(path + ".1"), "earlier recording\n");

    DataPendingDetails replay;
    replay.fileName = path.c_str();
    DataPendingDetails::loadStorage(storage, replay);
    // Replay skips frame 6 because the file has no line for it; the frames asked must follow the
    // recorded ones.
    ScriptedAnswers unused({});
    EXPECT_TRUE(DataPendingDetails::checkPending(unused, replay, 5, status));
    EXPECT_FALSE(DataPendingDetails::checkPending(unused, replay, 7, status));
    EXPECT_TRUE(DataPendingDetails::checkPending(unused, replay, 8, status));
    EXPECT_FALSE(status.hasMessages());
    // The three records are used up, so the answer is false and, unlike a recorded false, comes
    // with a message.
    EXPECT_FALSE(DataPendingDetails::checkPending(unused, replay, 9, status));
    EXPECT_EQ(newestMessage(status), "Data Pending: No more data");
}

TEST(DataPendingTest, ReplayOfAnotherFrameNumberingFails)
{
    test_support::TempDir dir;
    DataPendingDetails replay;
    const std::string path = dir.write("pending.dat", "4 1\n");
    replay.fileName = path.c_str();
    SystemDataPendingStorage storage;
    DataPendingDetails::loadStorage(storage, replay);
    ScriptedAnswers unused({});
    VtStatus status;
    // The stored answer is 1, but it belongs to frame 4, so asking for frame 5 gives false and an
    // error.
    EXPECT_FALSE(DataPendingDetails::checkPending(unused, replay, 5, status));
    EXPECT_EQ(newestMessage(status), "Data Pending: Expected frame 5, but got frame 4.");
}

TEST(DataPendingTest, LiveAnswerOfThisSystem)
{
    struct Case {
        const char* name;
        DataPendingInputs inputs;
        VtNullable<bool> expected;
    };
    // In the paced rows 10 against 12 is still on time and 10 against 13 is pending, so the limit
    // lies between two and three frames behind. The first row has no answer although its second
    // value is true; in the live rows that value decides.
    const Case cases[] = {
        {"replay without -g", {false, true, false, 0, 1, 100}, VtNullable<bool>()},
        {"paced, on time", {false, true, true, 10, 1, 12}, false},
        {"paced, three behind", {false, true, true, 10, 1, 13}, true},
        {"paced with tracking skip", {false, true, true, 5, 2, 13}, true},
        {"live, every host has data", {true, true, false, 0, 1, 0}, true},
        {"live, a host has none", {true, false, false, 0, 1, 0}, false},
    };
    for (const Case& c : cases) {
        const VtNullable<bool> got = liveDataIsPending(c.inputs);
        EXPECT_EQ(got.isNull, c.expected.isNull) << c.name;
        // Values are compared only when both sides hold one; a mismatch in nullness has already
        // been reported above.
        if (!got.isNull && !c.expected.isNull) {
            EXPECT_EQ(got.value, c.expected.value) << c.name;
        }
    }

    // No file and no -g: never pending, nothing recorded.
    DataPendingDetails details;
    EXPECT_EQ(details.fileName, nullptr);
    // The first case yields no answer, which dataIsPending turns into false.
    EXPECT_FALSE(dataIsPending(cases[0].inputs, details, 1));
    EXPECT_FALSE(VtDefaultStatus.hasMessages());
}

TEST(DataPendingTest, LiveHostsHaveDataOnlyWhenEveryConnectedOneHasUnreadBytes)
{
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    auto table = std::make_unique<HostTable>();
    // The unconnected entry sits between the two connected ones, so the check has to pass over it
    // to reach the last host.
    table->count = 3;
    table->hosts[0].fd = a[0];
    table->hosts[1].fd = -1;  // not connected: not asked
    table->hosts[2].fd = b[0];

    EXPECT_FALSE(everyConnectedHostHasData(*table)) << "no host has sent";
    // Writing to one end makes the byte readable at the other, which is the end in the table.
    // Nothing reads it, so the host keeps its data for the later checks.
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    EXPECT_FALSE(everyConnectedHostHasData(*table)) << "the last host has sent nothing";
    ASSERT_EQ(::write(b[1], "y", 1), 1);
    EXPECT_TRUE(everyConnectedHostHasData(*table));

    table->hosts[0].fd = -1;
    table->hosts[2].fd = -1;
    EXPECT_TRUE(everyConnectedHostHasData(*table)) << "no connected host";
    // The arrays still hold all four descriptors, although the table entries were overwritten with
    // -1.
    for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

}  // namespace
