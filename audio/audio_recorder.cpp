#include "audio/audio_recorder.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

bool AudioRecorder::stop()
{
    if (socket < 0) return false;
    bool answered = false;
    const char request = '0';
    if (::send(socket, &request, 1, MSG_NOSIGNAL) == 1) {
        for (;;) {
            char answer = 0;
            const ssize_t n = ::recv(socket, &answer, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (answer == '-') {
                answered = true;
                break;
            }
        }
    }
    ::close(socket);
    socket = -1;
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
        child = -1;
    }
    return answered;
}

namespace {

bool sendRequest(int socket, char request)
{
    return socket >= 0 && ::send(socket, &request, 1, MSG_NOSIGNAL) == 1;
}

} // namespace

bool AudioRecorder::startRecording()
{
    return sendRequest(socket, '1');
}

bool AudioRecorder::restartWriter()
{
    return sendRequest(socket, 'r');
}
