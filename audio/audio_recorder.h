#pragma once

#include <sys/types.h>

// The audio recorder: a forked child that records into an audio file and talks to the
// main process over a datagram socket pair. One-byte requests: '1' start recording, 'r'
// restart the writer, '0' stop (answered by '-').
struct AudioRecorder
{
    int socket = -1;   // the main process's end of the pair
    pid_t child = -1;

    // Sends the stop request and waits for the child's answer '-', then closes the socket
    // and reaps the child. False when the request could not be sent or no answer came.
    bool stop();
    // Sends '1': the child starts recording. False when it could not be sent.
    bool startRecording();
    // Sends 'r': the child closes its audio file and opens a new one. False when it could
    // not be sent.
    bool restartWriter();
};
