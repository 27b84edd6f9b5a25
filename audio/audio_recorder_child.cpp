/*
 * Records sound from the device into a file inside the forked child until something ends it. run()
 * sets up the device, moves an earlier file aside, creates the new one and waits for the start
 * command; then it loops over reading a block, writing it, syncing and looking at commands and
 * stop conditions. prepareProcess() has to come before that, since it installs the handlers that
 * set the stop flag. Normal ends go through the closing steps of run(), while errors that cannot
 * be carried on from go through fatal().
 */
#include "audio/audio_recorder_child.h"

#include "audio/audio_device.h"
#include "audio/audio_recorder.h"
#include "system/file_rotation.h"
#include "system/file_utils.h"
#include "system/socket_functions.h"
#include "toolkit/status.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kRate = 16384;
constexpr int kBlockFrames = kRate / 60;  // 273: about one capture frame at 60 Hz
constexpr size_t kBufferBytes = 65536;
constexpr int kParentCheckMilliseconds = 1000;

// Set by SIGTERM, SIGHUP and the parent's death signal; the child's only process state.
volatile sig_atomic_t g_stopRequested = 0;

// Does no more than set a flag, as little else is allowed in a signal handler; the loops see it
// through shouldStop().
void requestStop(int)
{
    g_stopRequested = 1;
}

std::string defaultStatusText()
{
    std::ostringstream out;
    VtStatusPrint(out, VtDefaultStatus);
    return out.str();
}

}  // namespace

AudioRecorderChild::AudioRecorderChild(pid_t parent, int socket, const VtStr& path,
                                       VtAudioDevice& device)
    : m_parent(parent), m_socket(socket), m_path(path), m_device(device)
{
}

void AudioRecorderChild::prepareProcess(pid_t parent)
{
    for (int s : {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS, SIGSEGV}) std::signal(s, SIG_DFL);
    std::signal(SIGINT, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait ends at once
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have gone before the death signal was asked for.
    if (::getppid() != parent) g_stopRequested = 1;
    // Messages the parent had gathered are not the child's.
    VtDefaultStatus.clear();
}

bool AudioRecorderChild::shouldStop() const
{
    // A child whose parent dies is given another parent, so a changed getppid() shows the loss
    // even without a signal.
    return g_stopRequested != 0 || ::getppid() != m_parent;
}

void AudioRecorderChild::fatal(const std::string& text)
{
    std::fprintf(stderr, "Child process terminating: %s\n", text.c_str());
    // Closed by hand because _exit() below runs no destructors.
    if (m_writer.isOpen()) m_writer.close();
    // The receiver takes at most 1024 bytes, so 'e', the text and the zero byte have to fit in
    // that. A cut packet has no zero byte, and pollChild() then reports it as unreadable and
    // passes no text on.
    std::string packet = "e" + text;
    packet.push_back('\0');
    if (::send(m_socket, packet.data(), packet.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(packet.size())) {
        std::fputs("Failed to send error to parent process\n", stderr);
    }
    ::_exit(1);
}

char AudioRecorderChild::receiveCommand()
{
    for (;;) {
        const AudioPacketEnd end = receiveAudioPacket(m_socket, m_packet);
        if (end == AudioPacketEnd::Failed) {
            std::fputs("Failed to read from socket\n", stderr);
            ::_exit(1);
        }
        // Empty datagrams are skipped, so there is a first byte to return.
        if (end == AudioPacketEnd::Received) return m_packet[0];
    }
}

void AudioRecorderChild::openWriter()
{
    if (!m_writer.create(m_path, kRate, 1, 1)) {
        fatal("Error opening " + std::string(m_path.c_str()) + "\n" + defaultStatusText() + "\n");
    }
}

void AudioRecorderChild::rotateFile()
{
    // Closed before the move, so that a finished file gets the temporary name and the writer is
    // free for openWriter().
    m_writer.close();
    std::string aside;
    const VtTemporaryMoveEnd end = VtMoveToTemporaryName(m_path.c_str(), aside);
    const std::string temporary = std::string(m_path.c_str()) + ".tmp";
    if (!aside.empty()) std::fprintf(stderr, "Renamed earlier %s to %s\n", temporary.c_str(), aside.c_str());
    if (end != VtTemporaryMoveEnd::Moved) {
        fatal("Cannot move " + std::string(m_path.c_str()) + " to " + temporary + ": " +
              std::strerror(errno));
    }
    openWriter();
}

bool AudioRecorderChild::pollCommands()
{
    // Commands are taken in order: 'r' then '0' rotates the file and then stops, while '0' then
    // 'r' leaves the 'r' unread.
    while (VtSocketIsReadable(m_socket) > 0) {
        const char command = receiveCommand();
        if (command == kAudioRecorderCommands[2]) return true;
        if (command == kAudioRecorderCommands[0]) rotateFile();
        else std::fprintf(stderr, "Unhandled command: %c\n", command);
    }
    return false;
}

bool AudioRecorderChild::waitForCommand(char expected)
{
    for (;;) {
        if (shouldStop()) return false;
        pollfd ready{m_socket, POLLIN, 0};
        // A timeout and an interrupting signal both give zero or less, and the loop then goes back
        // to shouldStop().
        if (::poll(&ready, 1, kParentCheckMilliseconds) <= 0) continue;
        const char command = receiveCommand();
        if (command == expected) return true;
        if (command == kAudioRecorderCommands[2]) return false;
        // An 'r' ends up here too: a rotation asked for before recording starts is reported and
        // not done.
        std::fprintf(stderr, "Unknown command: %c\n", command);
    }
}

void AudioRecorderChild::run()
{
    VtStr errors;
    // The device is set up before the file is touched, so a device failure leaves an earlier
    // recording under its name.
    if (!m_device.configure(&errors, 1, 1, static_cast<float>(kRate))) {
        fatal(std::string("Cannot configure audio device\n") + errors.c_str());
    }
    if (!m_device.open(&errors, VtAudioDevice::kRecord)) {
        fatal(std::string("Cannot open audio device to record\n") + errors.c_str());
    }
    if (!VtFileCheckWritable(m_path, VtDefaultStatus)) {
        fatal("Cannot create " + std::string(m_path.c_str()) + "\n" + defaultStatusText());
    }
    // An earlier recording at the name is kept, as the other backups keep theirs.
    std::string aside;
    if (!VtMoveAside(m_path.c_str(), aside)) {
        fatal("Cannot move the earlier " + std::string(m_path.c_str()) + " aside: " +
              std::strerror(errno));
    }
    if (!aside.empty()) std::fprintf(stderr, "Renamed earlier %s to %s\n", m_path.c_str(), aside.c_str());
    openWriter();
    // On false only the recording loop is skipped; the device and file are still closed and a
    // living parent still gets its '-'.
    if (waitForCommand(kAudioRecorderCommands[3])) {
        std::vector<unsigned char> buffer(kBufferBytes);
        for (;;) {
            const int frames = m_device.read(buffer.data(), kBlockFrames, false);
            // Not fatal: the file is closed as usual, and the '-' waits in the socket until the
            // parent reads it.
            if (frames < 1) {
                std::fputs("Error recording audio\n", stderr);
                break;
            }
            m_writer.writeFrames(buffer.data(), frames);
            m_writer.sync();
            if (pollCommands() || shouldStop()) break;
        }
    }
    m_device.close(VtAudioDevice::kRecord);
    std::fputs("Closing writer\n", stderr);
    m_writer.close();
    if (::getppid() != m_parent) {
        // Nobody is left to tell.
        std::fputs("Parent process gone\n", stderr);
        ::_exit(0);
    }
    std::fputs("Sending stopped to parent\n", stderr);
    // Sent after the writer is closed, so a parent that has seen '-' knows that the child is done
    // with the file.
    const char stopped = kAudioRecorderCommands[1];
    if (::send(m_socket, &stopped, 1, MSG_NOSIGNAL) != 1) {
        fatal("Failure sending to parent audio process.");
    }
    std::fputs("Audio thread exiting\n", stderr);
    ::_exit(0);
}
