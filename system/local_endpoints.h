#pragma once

#include "system/environment.h"
#include "toolkit/function.h"
#include "toolkit/str.h"

#include <sys/types.h>

// The program's local endpoints: its listening TCP sockets, reachable from this machine only
// unless QUARN_MOKAR_LISTEN names another address, and its output FIFO.

// Listens on the port (backlog as given, no SO_REUSEADDR) at 127.0.0.1, or at the IPv4
// address QUARN_MOKAR_LISTEN holds ("0.0.0.0": every address). The descriptor, or -1 with
// error set: "Invalid QUARN_MOKAR_LISTEN address '<value>'" for a value that is no dotted
// IPv4 address, else the failing call and the system's text.
int listenOnLocalPort(int port, int backlog, VtAbstractEnv& environment, VtStr& error);
int listenOnLocalPort(int port, int backlog, VtStr& error);

class MadeFifo;

// Creates the FIFO at path with mode 0600 (no shell) and opens it write-only and non-blocking,
// without following a symbolic link, once a reader has opened it; while no reader is there,
// whileWaiting runs about every 10 ms (it may end the process). made receives the FIFO as
// soon as it exists. -1 with error set: "<path> already exists" when anything is at the path,
// "Cannot open <path>" when it cannot be opened, "<path> is not a FIFO owned by this user"
// when what was opened is not the FIFO made; the FIFO is then removed again.
int createOutputPipe(const char* path, MadeFifo& made, VtFunctionRef<void()> whileWaiting,
                     VtStr& error);

// Opens the FIFO a reader made at path as createOutputPipe opens its own: write-only,
// non-blocking, once a reader is there, never through a link. -1 with error set: "Cannot open
// <path>" when there is nothing to open, "<path> is not a FIFO owned by this user" for a link,
// another kind of file or another user's FIFO.
int openOutputPipe(const char* path, VtFunctionRef<void()> whileWaiting, VtStr& error);

// The FIFO file this process made (createOutputPipe): removed by remove() or the destructor,
// but only while the path still names that FIFO (same device and inode), so a file put there
// since is left alone. Only the process that made it removes it.
class MadeFifo
{
public:
    MadeFifo() = default;
    ~MadeFifo() { remove(); }
    MadeFifo(const MadeFifo&) = delete;
    MadeFifo& operator=(const MadeFifo&) = delete;

    bool isMade() const { return m_made; }
    // Removes the FIFO when the path still names it, then forgets it; true when removed.
    // Allocates nothing (it runs on the shutdown path).
    bool remove();

private:
    friend int createOutputPipe(const char*, MadeFifo&, VtFunctionRef<void()>, VtStr&);

    VtStr m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    pid_t m_owner = 0;
    bool m_made = false;
};
