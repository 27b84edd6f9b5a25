#pragma once

#include <cstdint>

// First-in, first-out byte queue held in a chain of 65536-byte blocks.
// Blocks are allocated at the tail and freed at the head; bytes are never
// moved once appended, so a consumer can hand a span's memory straight to a
// system call (nextSpan at readPosition, then consume what was taken).
class VtByteQueue
{
public:
    static constexpr uint32_t kBlockSize = 65536;

    // One block of the chain: the following block (null for the last) and
    // the data.
    struct Block
    {
        Block* next;
        unsigned char data[kBlockSize];
    };

    // A read position: a block and an offset in it.
    struct Position
    {
        Block* block = nullptr;
        uint32_t offset = 0;

        // Moves to offset 0 of the following block, when there is one.
        void nextBlock();
        // Moves forward by count bytes across blocks; only within the bytes held.
        void advance(uint64_t count);

        bool operator==(const Position& other) const = default;
    };

    // Contiguous bytes at a position: their address and how many follow in
    // the same block (the address included).
    struct Span
    {
        const unsigned char* address;
        uint32_t count;
    };

    // An empty queue owning one block.
    VtByteQueue();
    // Frees every block.
    ~VtByteQueue();
    VtByteQueue(const VtByteQueue&) = delete;
    VtByteQueue& operator=(const VtByteQueue&) = delete;

    // Copies count bytes to the tail. A block allocation failure prints the
    // allocation report and aborts.
    void append(const void* bytes, uint64_t count);
    // Number of bytes held.
    uint64_t size() const;
    // Drops count bytes from the head; a count above size() empties the queue.
    void consume(uint64_t count);
    // Copies count bytes from the head into buffer and drops them; a count
    // above size() copies and drops only size() bytes.
    void read(void* buffer, uint64_t count);

    // Position of the oldest byte.
    Position readPosition() const;
    // Position just past the newest byte.
    Position endPosition() const;
    // The bytes from pos to the end of its block, or to the end of the data
    // when pos is in the last block.
    Span nextSpan(const Position& pos) const;

    // Equal sizes and equal bytes in order; block boundaries may differ.
    bool operator==(const VtByteQueue& other) const;

private:
    struct Impl;
    Impl* m_impl;
};
