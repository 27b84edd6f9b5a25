#include "audio/audio_recorder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A stand-in recorder child: answers '0' with answer, then exits.
pid_t fakeChild(int socket, char answer)
{
    const pid_t pid = fork();
    if (pid == 0) {
        char request = 0;
        if (::recv(socket, &request, 1, 0) == 1 && request == '0' && answer)
            ::send(socket, &answer, 1, 0);
        _exit(request == '0' ? 0 : 3);
    }
    return pid;
}

TEST(AudioRecorderTest, StopSendsTheRequestWaitsForTheAnswerAndReapsTheChild)
{
    struct Case { const char* name; char answer; bool answered; };
    const Case cases[] = {{"answers", '-', true}, {"leaves silently", 0, false}};
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
        AudioRecorder recorder;
        recorder.socket = ends[0];
        recorder.child = fakeChild(ends[1], c.answer);
        if (!c.answer) ::shutdown(ends[0], SHUT_RD);  // a gone child: no answer will come
        EXPECT_EQ(recorder.stop(), c.answered) << c.name;
        EXPECT_EQ(recorder.socket, -1);
        EXPECT_EQ(recorder.child, -1);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.name;  // reaped
        ::close(ends[1]);
    }
}

}  // namespace
