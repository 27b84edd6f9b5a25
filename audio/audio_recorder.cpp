/*
 * Runs sound recording in a forked child and steers it over a socket pair. After start() the
 * parent keeps its own socket end, the child's process id and flags for started and reaped. Each
 * command first polls the child, so an error it has reported reaches the handler before the
 * command goes out. stop() asks, waits, kills if it must and then collects the child, printing the
 * child's errors where pollChild() would pass them to the handler.
 */
#include "audio/audio_recorder.h"

#include "audio/audio_device.h"
#include "audio/audio_recorder_child.h"
#include "system/socket_functions.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kPacketBytes = 1024;
constexpr int kStopWaitMilliseconds = 5000;
constexpr int kStopPollMilliseconds = 100;

// A child's error packet: 'e', the text, a zero byte.
void errorPacketText(const std::vector<char>& packet, std::string& text, bool& complete)
{
    // The search skips the leading 'e', so the packet must hold at least one byte. The bytes 'e',
    // 'N', 'o' and zero give "No"; without a zero byte the text is left as it was.
    const auto zero = std::find(packet.begin() + 1, packet.end(), '\0');
    complete = zero != packet.end();
    if (complete) text.assign(packet.begin() + 1, zero);
}

}  // namespace

AudioPacketEnd receiveAudioPacket(int socket, std::vector<char>& packet)
{
    packet.resize(kPacketBytes);
    for (;;) {
        const ssize_t n = ::recv(socket, packet.data(), packet.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            packet.clear();
            return AudioPacketEnd::Failed;
        }
        // After this a Received packet has at least one byte, which is why callers read its first
        // byte without a check.
        packet.resize(static_cast<size_t>(n));
        return n == 0 ? AudioPacketEnd::Empty : AudioPacketEnd::Received;
    }
}

AudioRecorder::AudioRecorder(TerminateFunc& onError) : m_onError(&onError) {}

AudioRecorder::~AudioRecorder()
{
    if (m_started) stop();
}

void AudioRecorder::start(InitChildProcess& init, const VtStr& path)
{
    // Chosen here, so that an invalid Q_AUDIO ends this process and not the child.
    VtAudioDevice* device = VtGetAudioDevice();
    int ends[2];
    // Datagrams keep their borders, so one receive gives one whole command or report, never two
    // run together.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) {
        (*m_onError)("Unable to initialize audio recording.");
        return;
    }
    // Taken before the fork, because getppid() in the child would name another process if the
    // parent had died by then.
    const pid_t parent = ::getpid();
    // Nothing buffered before the fork may be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        (*m_onError)("Unable to initialize audio recording.");
        return;
    }
    if (pid == 0) {
        ::close(ends[0]);
        // Signal handling is reset first, so the parent's crash handlers cannot run in the child
        // during init(). run() does not return, so the child never reaches the parent's lines
        // below.
        AudioRecorderChild::prepareProcess(parent);
        init();
        AudioRecorderChild child(parent, ends[1], path, *device);
        child.run();
    }
    ::close(ends[1]);
    m_socket = ends[0];
    m_child = pid;
    m_reaped = false;
    m_started = true;
}

void AudioRecorder::startRecording()
{
    send(kAudioRecorderCommands[3]);
}

void AudioRecorder::restartWriter()
{
    send(kAudioRecorderCommands[0]);
}

void AudioRecorder::send(char command)
{
    if (m_started) pollChild();
    // Tested again because pollChild() may have called the handler, which could have called
    // stop().
    if (!m_started || ::send(m_socket, &command, 1, MSG_NOSIGNAL) < 1) {
        (*m_onError)("Failure sending to child audio process.");
    }
}

void AudioRecorder::pollChild()
{
    if (!m_started || VtSocketIsReadable(m_socket) <= 0) return;
    const AudioPacketEnd end = receiveAudioPacket(m_socket, m_packet);
    if (end == AudioPacketEnd::Failed) {
        std::fputs("Failed to read from socket\n", stderr);
        (*m_onError)("Failed to read from socket");
        return;
    }
    if (end == AudioPacketEnd::Empty) return;
    if (m_packet[0] == 'e') {
        std::string text;
        bool complete = false;
        errorPacketText(m_packet, text, complete);
        if (!complete) {
            std::fputs("Error reading error message from child packet\n", stderr);
            return;
        }
        std::fputs("Received error from child process\n", stderr);
        (*m_onError)(text.c_str());
        return;
    }
    std::fprintf(stderr, "Unknown command from child process: %c\n", m_packet[0]);
}

bool AudioRecorder::waitForStopped(int milliseconds)
{
    // Counts rounds: 5000 / 100 gives 50. A round that a packet ends early still counts as 100 ms,
    // so the wait may be shorter than the limit.
    for (int waited = 0; waited < milliseconds; waited += kStopPollMilliseconds) {
        pollfd ready{m_socket, POLLIN, 0};
        if (::poll(&ready, 1, kStopPollMilliseconds) > 0) {
            if (takeStopPacket()) return true;
            continue;
        }
        // A child that has ended sends nothing more.
        if (::waitpid(m_child, nullptr, WNOHANG) == m_child) {
            // Once collected, the process id may be reused; the flag keeps stop() from signalling
            // it and reap() from waiting again.
            m_reaped = true;
            // The child may have sent '-' just after the poll timed out and then ended, so the
            // socket is emptied before giving up.
            while (VtSocketIsReadable(m_socket) > 0) {
                if (takeStopPacket()) return true;
            }
            return false;
        }
    }
    return false;
}

bool AudioRecorder::takeStopPacket()
{
    const AudioPacketEnd end = receiveAudioPacket(m_socket, m_packet);
    if (end != AudioPacketEnd::Received) return false;
    if (m_packet[0] == kAudioRecorderCommands[1]) return true;
    if (m_packet[0] == 'e') {
        std::string text;
        bool complete = false;
        errorPacketText(m_packet, text, complete);
        std::fprintf(stderr, "Received error from child process\n%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "Unknown command from child process: %c\n", m_packet[0]);
    }
    return false;
}

void AudioRecorder::reap()
{
    // A process id of -1 would make waitpid() take any child of this process.
    if (m_reaped || m_child <= 0) return;
    while (::waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) {}
    m_reaped = true;
}

bool AudioRecorder::stop()
{
    if (!m_started) return true;
    // Cleared before talking to the child, so a second stop() returns at once.
    m_started = false;
    // The child may have stopped on its own already (after a read error or a lost parent):
    // its '-' is then waiting.
    bool answered = false;
    while (!answered && VtSocketIsReadable(m_socket) > 0) answered = takeStopPacket();
    bool gone = false;
    if (!answered) {
        const char command = kAudioRecorderCommands[2];
        if (::send(m_socket, &command, 1, MSG_NOSIGNAL) < 1) gone = true;  // its end is closed
        else answered = waitForStopped(kStopWaitMilliseconds);
    }
    if (!answered && !gone && !m_reaped) {
        std::fprintf(stderr, "The audio recorder did not stop within %d s; killing it\n",
                     kStopWaitMilliseconds / 1000);
        ::kill(m_child, SIGKILL);
    }
    reap();
    ::close(m_socket);
    m_socket = -1;
    return answered || gone;
}
