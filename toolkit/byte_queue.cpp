/*
 * Holds bytes in a linked chain of fixed-size blocks, filled at the tail and drained from the
 * head. The bytes held run from readOffset in the first block to writeOffset in the last, and
 * every block before the last is filled to its end. Reading and comparing both walk the chain span
 * by span, a span never crossing a block boundary. Consuming can free or reuse the memory behind a
 * span, so the bytes must be used before they are consumed.
 */
#include "toolkit/byte_queue.h"

#include "toolkit/array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Once the constructor has run, first and last are never null, and they are the same block while
// one is enough. writeOffset may rest at kBlockSize until the next append; readOffset is below
// kBlockSize between calls.
struct VtByteQueue::Impl
{
    Block* first = nullptr;
    Block* last = nullptr;
    uint32_t readOffset = 0;
    uint32_t writeOffset = 0;
    uint64_t size = 0;
};

namespace {

VtByteQueue::Block* newBlock()
{
    auto* block = static_cast<VtByteQueue::Block*>(std::malloc(sizeof(VtByteQueue::Block)));
    if (block == nullptr) VtReportAllocationFailure(1, sizeof(VtByteQueue::Block));
    block->next = nullptr;
    return block;
}

}  // namespace

void VtByteQueue::Position::nextBlock()
{
    if (block != nullptr && block->next != nullptr) {
        block = block->next;
        offset = 0;
    }
}

void VtByteQueue::Position::advance(uint64_t count)
{
    uint64_t span = kBlockSize - offset;
    // A count equal to the span also moves on, so a position that lands on a block's end becomes
    // offset 0 of the next block. From offset 65530, a count of 10 uses 6 bytes here and ends at
    // offset 4.
    while (count >= span) {
        count -= span;
        if (block->next == nullptr) {
            // The end of the last block; nothing lies beyond it.
            offset = kBlockSize;
            return;
        }
        block = block->next;
        offset = 0;
        span = kBlockSize;
    }
    offset += static_cast<uint32_t>(count);
}

VtByteQueue::VtByteQueue() : m_impl(new Impl)
{
    m_impl->first = m_impl->last = newBlock();
}

VtByteQueue::~VtByteQueue()
{
    Block* block = m_impl->first;
    while (block != nullptr) {
        Block* next = block->next;
        std::free(block);
        block = next;
    }
    delete m_impl;
}

void VtByteQueue::append(const void* bytes, uint64_t count)
{
    Impl& q = *m_impl;
    q.size += count;
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // A block is added only while bytes remain to be copied, so an added block never stays
        // empty. With writeOffset 65530 and 10 bytes to append, 6 go here and 4 open the next
        // block.
        if (q.writeOffset == kBlockSize) {
            Block* block = newBlock();
            q.last->next = block;
            q.last = block;
            q.writeOffset = 0;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize - q.writeOffset, count));
        std::memcpy(q.last->data + q.writeOffset, from, n);
        q.writeOffset += n;
        from += n;
        count -= n;
    }
}

uint64_t VtByteQueue::size() const
{
    return m_impl->size;
}

void VtByteQueue::consume(uint64_t count)
{
    Impl& q = *m_impl;
    // Without this limit the loop would not end on an emptied queue, where k stays 0.
    count = std::min(count, q.size);
    q.size -= count;
    while (count > 0) {
        if (q.first == q.last) {
            const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(count, q.writeOffset - q.readOffset));
            count -= k;
            // The last block is rewound rather than freed, so the queue keeps a block to append
            // to.
            if (q.readOffset + k == q.writeOffset) {
                q.readOffset = 0;
                q.writeOffset = 0;
            } else {
                q.readOffset += k;
            }
        } else {
            const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(count, kBlockSize - q.readOffset));
            q.readOffset += k;
            count -= k;
            if (q.readOffset == kBlockSize) {
                // first differs from last here, so old->next is a real block and last stays valid.
                Block* old = q.first;
                q.first = old->next;
                std::free(old);
                q.readOffset = 0;
            }
        }
    }
}

void VtByteQueue::read(void* buffer, uint64_t count)
{
    count = std::min(count, m_impl->size);
    auto* to = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const Span span = nextSpan(readPosition());
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(span.count, count));
        std::memcpy(to, span.address, n);
        // This must follow the copy, because consume may free the block the span points into.
        consume(n);
        to += n;
        count -= n;
    }
}

VtByteQueue::Position VtByteQueue::readPosition() const
{
    return Position{m_impl->first, m_impl->readOffset};
}

VtByteQueue::Position VtByteQueue::endPosition() const
{
    return Position{m_impl->last, m_impl->writeOffset};
}

VtByteQueue::Span VtByteQueue::nextSpan(const Position& pos) const
{
    const uint32_t end = pos.block == m_impl->last ? m_impl->writeOffset : kBlockSize;
    return Span{pos.block->data + pos.offset, end - pos.offset};
}

bool VtByteQueue::operator==(const VtByteQueue& other) const
{
    if (size() != other.size()) return false;
    Position a = readPosition();
    Position b = other.readPosition();
    uint64_t remaining = size();
    while (remaining > 0) {
        // At a block's end nextSpan would give 0 bytes and the loop would stall. Bytes remain, so
        // a following block exists.
        if (a.offset == kBlockSize) a.nextBlock();
        if (b.offset == kBlockSize) b.nextBlock();
        const Span sa = nextSpan(a);
        const Span sb = other.nextSpan(b);
        const uint32_t n = static_cast<uint32_t>(
            std::min<uint64_t>(remaining, std::min(sa.count, sb.count)));
        if (std::memcmp(sa.address, sb.address, n) != 0) return false;
        a.offset += n;
        b.offset += n;
        remaining -= n;
    }
    return true;
}
