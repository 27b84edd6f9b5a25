#pragma once

#include "toolkit/str.h"

#include <sys/types.h>
#include <vector>

// The audio recorder: a forked child process records 8-bit mono sound at 16384 Hz from the
// audio device into an audio file, so that blocking reads from the sound card never stall
// the tracking loop. Parent and child talk over an AF_UNIX datagram socket pair with
// one-byte commands: '1' start recording, 'r' move the file to its ".tmp" name and start a
// new one, '0' stop (answered by '-'); the child reports a fatal error as 'e', the text and
// a zero byte, and ends. Main thread only.
class AudioRecorder
{
public:
    // Called on any failure in the parent with its text; the driver's ends the run.
    struct TerminateFunc
    {
        virtual ~TerminateFunc() = default;
        virtual void operator()(const char* message) = 0;
    };
    // Run in the child right after the fork: releases what belongs to the parent.
    struct InitChildProcess
    {
        virtual ~InitChildProcess() = default;
        virtual void operator()() = 0;
    };

    // onError is not owned and must outlive the recorder.
    explicit AudioRecorder(TerminateFunc& onError);
    // Stops a child that is still running.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Picks the audio device (VtGetAudioDevice), then forks the child, which runs init, opens
    // the device and the file at path and waits for '1' (watching that the parent lives).
    // "Unable to initialize audio recording." through the error handler when the socket pair
    // or the fork fails.
    void start(InitChildProcess& init, const VtStr& path);
    // Sends '1'.
    void startRecording();
    // Sends 'r'.
    void restartWriter();
    // Sends '0' and waits at most 5 s for '-', then kills the child; the child is always
    // reaped. A child already gone counts as stopped. Never calls the error handler (it runs
    // inside the run's end), a child's error text is printed instead. True when the child
    // stopped, false when it had to be killed or answered otherwise.
    bool stop();
    // Handles one datagram from the child if one is waiting: 'e' gives its text to the error
    // handler (after "Received error from child process"); anything else is reported. A
    // failed receive goes to the error handler with "Failed to read from socket".
    void pollChild();

    bool isStarted() const { return m_started; }
    int socket() const { return m_socket; }  // the parent's end; -1 when not started
    pid_t child() const { return m_child; }

private:
    // Polls the child once, then sends the command; "Failure sending to child audio
    // process." through the error handler when it cannot.
    void send(char command);
    // Waits until the child has answered '-' or ended, at most the given milliseconds.
    bool waitForStopped(int milliseconds);
    // Receives one datagram: true for '-', other ones are reported.
    bool takeStopPacket();
    void reap();

    TerminateFunc* m_onError;
    int m_socket = -1;
    bool m_started = false;
    pid_t m_child = -1;
    bool m_reaped = false;
    std::vector<char> m_packet;
};

// --- Steps ---

// The command characters: restart the writer, stopped, stop, start.
inline constexpr char kAudioRecorderCommands[] = "r-01";

// How a receive of one datagram ended.
enum class AudioPacketEnd
{
    Received,  // packet holds the datagram (at most 1024 bytes; longer ones are cut)
    Empty,     // an empty datagram
    Failed,    // the receive failed (errno set)
};
// Receives one datagram into packet (resized to its length), retrying on EINTR.
AudioPacketEnd receiveAudioPacket(int socket, std::vector<char>& packet);
