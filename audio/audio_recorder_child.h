#pragma once

#include "audio/audio_file_writer.h"
#include "toolkit/str.h"

#include <string>
#include <sys/types.h>
#include <vector>

class VtAudioDevice;

// The recorder's child process (see audio/audio_recorder.h): records 273 frames (a
// sixtieth of a second) at a time, 1 byte per sample, 1 channel at 16384 Hz, into the
// writer, syncing the file's header after every block so that the file is whole at any
// moment. It ends when told to stop, when the parent has gone, on a read that gives
// nothing, and on a fatal error (reported to the parent as 'e' + text). Its messages go
// to the standard error stream; it ends with _exit and never returns into the parent's code.
class AudioRecorderChild
{
public:
    // parent: the parent's process id; socket: the child's end of the pair.
    AudioRecorderChild(pid_t parent, int socket, const VtStr& path, VtAudioDevice& device);

    // In the child right after the fork: the parent's crash and kill handlers are dropped
    // (SIGINT is left to the parent, which stops the child), and SIGTERM, SIGHUP and the
    // parent's death (PR_SET_PDEATHSIG) ask the child to stop.
    static void prepareProcess(pid_t parent);

    // Configures and opens the device, checks and opens the file, waits for '1', records,
    // then closes the file, sends '-' and ends with status 0.
    [[noreturn]] void run();

    // --- Steps ---

    // Creates the file at the path (its type from the extension). Fatal on failure:
    // "Error opening <path>\n" and the process-wide status.
    void openWriter();
    // Handles the datagrams waiting: '0' stops (true at once, later ones stay queued); 'r'
    // closes the file, moves it to "<path>.tmp" (an earlier ".tmp" moved aside to the next
    // free numbered name) and creates the file anew. False when nothing more is waiting.
    bool pollCommands();
    // Waits for the expected command (true) or '0' (false), reporting others; gives false
    // too when the parent has gone or the child was asked to stop. Looks at the parent at
    // least once a second.
    bool waitForCommand(char expected);
    // Whether the parent has gone or a stop signal arrived.
    bool shouldStop() const;
    // Prints "Child process terminating: <text>", closes the file, sends 'e' + text + zero
    // byte to the parent and ends with status 1.
    [[noreturn]] void fatal(const std::string& text);

private:
    // The next datagram, blocking; a failed receive ends the child ("Failed to read from
    // socket", status 1).
    char receiveCommand();
    void rotateFile();

    pid_t m_parent;
    int m_socket;
    VtStr m_path;
    VtAudioDevice& m_device;
    VtAudioFileWriter m_writer;
    std::vector<char> m_packet;
};
