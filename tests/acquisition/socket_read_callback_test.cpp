/*
 * Checks that readSocketCallback keeps reading until the requested count is there, although the
 * bytes arrive in small pieces. It answers the count when complete, 0 when the stream ends first
 * or the count is below one, and a negative value for a bad descriptor.
 */
#include "acquisition/socket_read_callback.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A pipe whose write end a thread feeds in pieces, with pauses so that every piece arrives
// in a read of its own.
class PiecewisePipe
{
public:
    PiecewisePipe() { ok = pipe(fds) == 0; }
    ~PiecewisePipe()
    {
        // Joining comes first: the thread still uses the descriptors, and destroying a joinable
        // std::thread ends the program.
        if (writer.joinable()) writer.join();
        closeEnd(0);
        closeEnd(1);
    }

    // Call it once per object, since assigning to a thread that is still joinable ends the
    // program. The data is not copied and must outlive the thread.
    void feed(const char* data, int pieceSize, bool closeAfter)
    {
        writer = std::thread([this, data, pieceSize, closeAfter] {
            const int total = static_cast<int>(std::strlen(data));
            for (int at = 0; at < total; at += pieceSize) {
                // The last piece may be shorter: "abcde" in pieces of 2 goes out as 2, 2 and 1
                // bytes.
                const int n = total - at < pieceSize ? total - at : pieceSize;
                if (write(fds[1], data + at, static_cast<size_t>(n)) != n) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (closeAfter) closeEnd(1);
        });
    }
    int readEnd() const { return fds[0]; }
    void closeEnd(int end)
    {
        if (fds[end] >= 0) close(fds[end]);
        // With -1 stored, closing an end a second time does nothing, so the destructor may follow
        // the thread's own close.
        fds[end] = -1;
    }

    bool ok = false;

private:
    int fds[2] = {-1, -1};
    std::thread writer;
};

TEST(ReadSocketCallbackTest, GathersPiecesIntoTheWholeCountAndAnswersZeroAtTheEnd)
{
    struct Request
    {
        int count;
        int result;
        const char* delivered; // the bytes then at the start of the buffer
    };
    struct Case
    {
        const char* name;
        const char* data;
        int pieceSize;
        std::vector<Request> requests;
    };
    // The first case splits 20 bytes into 14 and 6, then meets the end. In the second, 5 of 8
    // bytes arrive: the answer is 0, but those 5 are in the buffer.
    const Case cases[] = {
        {"whole requests", "0123456789abcdefghij", 3,
         {{14, 14, "0123456789abcd"}, {6, 6, "efghij"}, {4, 0, ""}}},
        {"end after a partial transfer", "abcde", 2, {{8, 0, "abcde"}}},
    };
    for (const Case& c : cases) {
        PiecewisePipe pipe;
        ASSERT_TRUE(pipe.ok);
        pipe.feed(c.data, c.pieceSize, true);
        for (const Request& r : c.requests) {
            // Zero-filled and longer than any request, so the delivered bytes read as a terminated
            // string.
            char buffer[32] = {};
            EXPECT_EQ(readSocketCallback(pipe.readEnd(), buffer, r.count), r.result) << c.name;
            EXPECT_STREQ(buffer, r.delivered) << c.name;
        }
    }
}

TEST(ReadSocketCallbackTest, CountBelowOneAnswersZeroAndABadDescriptorIsNegative)
{
    char buffer[4];
    // The count is judged before the descriptor: -1 gives 0 here and an error only once bytes are
    // wanted.
    EXPECT_EQ(readSocketCallback(-1, buffer, 0), 0);
    EXPECT_EQ(readSocketCallback(-1, buffer, -5), 0);
    EXPECT_LT(readSocketCallback(-1, buffer, 4), 0);
}

} // namespace
