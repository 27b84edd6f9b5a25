#pragma once

#include <string>

// The byte-stream socket of the acquisition protocols, and its implementation over a
// descriptor that the caller usually borrows for one exchange.

// Reads and writes may move fewer bytes than asked for: callers loop.
class VhSocketInterface
{
public:
    virtual ~VhSocketInterface() = default;
    // Data (or the end of the stream) is waiting, so a read will not block.
    virtual bool isReadable() = 0;
    // Bytes read (at least 1); 0: nothing now, try again; negative: failed or closed.
    virtual int receive(void* buffer, int n) = 0;
    // Bytes written; 0: nothing now, try again; negative: failed.
    virtual int send(const void* buffer, int n) = 0;
    virtual void close() = 0;
    virtual void abort() = 0;
    virtual bool isOpen() = 0;
    virtual int setNoDelay() = 0;
    virtual int setNonBlocking(bool nonBlocking) = 0;
    virtual bool isNonBlocking() = 0;
    // The peer's dotted IPv4 address; empty when unknown.
    virtual std::string peerName() = 0;
    // The local port; 0 on failure.
    virtual int localPort() = 0;
};

// A socket over a descriptor. It never closes the descriptor when destroyed: a borrower sets
// fd to -1 first; a descriptor still set prints "Socket <address> is still open!".
class VhSystemSocket : public VhSocketInterface
{
public:
    explicit VhSystemSocket(int descriptor);
    ~VhSystemSocket() override;
    VhSystemSocket(const VhSystemSocket&) = delete;
    VhSystemSocket& operator=(const VhSystemSocket&) = delete;

    bool isReadable() override;
    // With a read timeout above 0 one receive waits at most that long (-1 when it ran out,
    // readFailed untouched); without one a failed or closed read sets readFailed.
    int receive(void* buffer, int n) override;
    int send(const void* buffer, int n) override;
    // Closes unless aborted; fd becomes -1.
    void close() override;
    // "Aborting socket", an abortive close; later reads and writes fail at once.
    void abort() override;
    bool isOpen() override { return fd >= 0; }
    int setNoDelay() override;
    int setNonBlocking(bool nonBlocking) override;
    bool isNonBlocking() override { return nonBlocking; }
    std::string peerName() override;
    int localPort() override;

    float readTimeout() const { return m_readTimeout; }
    void setReadTimeout(float seconds) { m_readTimeout = seconds; }

    int fd;
    bool writeFailed = false;
    bool readFailed = false;
    bool aborted = false;
    bool nonBlocking = false;

private:
    float m_readTimeout = 0.0f;
};
