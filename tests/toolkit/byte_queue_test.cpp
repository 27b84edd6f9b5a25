/*
 * Checks VtByteQueue, a first-in, first-out byte store built from a chain of fixed-size blocks.
 * Data goes in through append and comes out either by copying with read or in place, by taking a
 * span at the read position and then consuming it. The tests concentrate on block boundaries: when
 * a block is added, when it is freed, and how positions, reads and comparisons cross from one to
 * the next. A repeating byte pattern makes lost, repeated or reordered bytes visible.
 */
#include "toolkit/byte_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kBlock = VtByteQueue::kBlockSize;

// Bytes 0, 1, 2, ... (mod 251, so block boundaries never line up with the pattern).
std::vector<unsigned char> pattern(size_t n, size_t start = 0)
{
    std::vector<unsigned char> bytes(n);
    // With start set to the number of bytes already produced, a later chunk continues the same
    // sequence. Since 65536 mod 251 is 25, the second block begins with 25 rather than 0, so
    // mixing up two blocks changes the result.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((start + i) % 251);
    return bytes;
}

// Drains the queue span by span, the way a socket writer does.
std::vector<unsigned char> drainBySpans(VtByteQueue& q, uint32_t maxPerStep)
{
    std::vector<unsigned char> out;
    while (q.size() > 0) {
        // A span covers only bytes that lie together in one block, so a queue of several blocks
        // takes several rounds even without a step limit.
        const VtByteQueue::Span span = q.nextSpan(q.readPosition());
        const uint32_t n = span.count < maxPerStep ? span.count : maxPerStep;
        out.insert(out.end(), span.address, span.address + n);
        // Consuming comes after the copy because it can free the block that the span points into.
        q.consume(n);
    }
    return out;
}

TEST(ByteQueue, FullBlockAllocatesNextOnlyWhenAByteNeedsIt)
{
    VtByteQueue q;
    const auto bytes = pattern(kBlock + 1);
    q.append(bytes.data(), kBlock);
    EXPECT_EQ(q.size(), kBlock);
    // A block filled to the last byte has no successor yet: the end position stays in it with an
    // offset equal to the block size. Code that writes at the end position must expect this.
    EXPECT_EQ(q.endPosition().block, q.readPosition().block);
    EXPECT_EQ(q.endPosition().offset, kBlock);

    q.append(bytes.data() + kBlock, 1);
    EXPECT_NE(q.endPosition().block, q.readPosition().block);
    EXPECT_EQ(q.readPosition().block->next, q.endPosition().block);
    EXPECT_EQ(q.endPosition().offset, 1u);
}

TEST(ByteQueue, ConsumingAFullBlockFreesItAndMovesToTheNext)
{
    VtByteQueue q;
    const auto bytes = pattern(70000);
    q.append(bytes.data(), bytes.size());
    // Remembered before consuming, because the first block and its next pointer are gone
    // afterwards.
    VtByteQueue::Block* second = q.readPosition().block->next;
    ASSERT_NE(second, nullptr);

    q.consume(kBlock);
    EXPECT_EQ(q.size(), 70000u - kBlock);
    EXPECT_EQ(q.readPosition().block, second);
    EXPECT_EQ(q.readPosition().offset, 0u);
    const VtByteQueue::Span span = q.nextSpan(q.readPosition());
    // The remainder after one block: 70000 - 65536 = 4464 bytes, all in the second block.
    ASSERT_EQ(span.count, 4464u);
    EXPECT_EQ(std::vector<unsigned char>(span.address, span.address + span.count),
              std::vector<unsigned char>(bytes.begin() + kBlock, bytes.end()));
}

TEST(ByteQueue, EmptyingTheOnlyBlockResetsItsOffsets)
{
    VtByteQueue q;
    const auto bytes = pattern(10);
    q.append(bytes.data(), 10);
    EXPECT_EQ(q.nextSpan(q.readPosition()).count, 10u);
    q.consume(4);
    EXPECT_EQ(q.readPosition().offset, 4u);
    // Takes the last of the 10 bytes. The single block is kept and both offsets return to 0
    // instead of staying at 10, so its whole space can be filled again.
    q.consume(6);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.readPosition().offset, 0u);
    EXPECT_EQ(q.endPosition().offset, 0u);
    EXPECT_EQ(q.readPosition().block, q.endPosition().block);
}

TEST(ByteQueue, KeepsOrderAcrossBlocksForMixedAppendsAndDrains)
{
    // Appends of awkward sizes interleaved with partial drains; every byte
    // must come out once and in order.
    VtByteQueue q;
    std::vector<unsigned char> expected;
    std::vector<unsigned char> got;
    size_t next = 0;
    // The sizes fall on and around block boundaries. After the first byte, half of 1 rounds down
    // to 0 and nothing is drained; the 65535 that follow fill the first block exactly, and 32768
    // bytes are then taken out.
    const size_t appendSizes[] = {1, 65535, 2, 65536, 100000, 7, 3 * 65536 + 5};
    for (size_t n : appendSizes) {
        const auto bytes = pattern(n, next);
        next += n;
        q.append(bytes.data(), n);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        // Drain about half of what is held, in uneven steps.
        uint64_t toTake = q.size() / 2;
        while (toTake > 0) {
            const VtByteQueue::Span span = q.nextSpan(q.readPosition());
            uint32_t k = span.count < 40000 ? span.count : 40000;
            // The span may reach beyond the share to be drained, so the step is cut; otherwise
            // toTake, being unsigned, would wrap around below zero.
            if (k > toTake) k = static_cast<uint32_t>(toTake);
            got.insert(got.end(), span.address, span.address + k);
            q.consume(k);
            toTake -= k;
        }
    }
    const auto rest = drainBySpans(q, 12345);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(q.size(), 0u);
}

TEST(ByteQueue, ReadCopiesAcrossBlocksAndStopsAtTheBytesHeld)
{
    VtByteQueue q;
    const auto bytes = pattern(2 * kBlock + 300);
    q.append(bytes.data(), bytes.size());

    std::vector<unsigned char> head(kBlock + 100);
    // Reads one block and 100 bytes more, so the copy crosses a boundary and the next read starts
    // inside the second block, with 65736 bytes left.
    q.read(head.data(), head.size());
    EXPECT_EQ(head, std::vector<unsigned char>(bytes.begin(), bytes.begin() + head.size()));
    EXPECT_EQ(q.size(), bytes.size() - head.size());

    // Asking for more than is held copies only what is there.
    std::vector<unsigned char> tail(bytes.size(), 0xEE);
    q.read(tail.data(), tail.size());
    const size_t restCount = bytes.size() - head.size();
    EXPECT_EQ(std::vector<unsigned char>(tail.begin(), tail.begin() + restCount),
              std::vector<unsigned char>(bytes.begin() + head.size(), bytes.end()));
    // The first byte after the copied ones still has its filler value, so read wrote nothing
    // beyond what the queue held.
    EXPECT_EQ(tail[restCount], 0xEE);
    EXPECT_EQ(q.size(), 0u);

    // Consuming past the end empties the queue, which stays usable.
    q.append(bytes.data(), 5);
    q.consume(50);
    EXPECT_EQ(q.size(), 0u);
    q.append(bytes.data(), 3);
    EXPECT_EQ(q.nextSpan(q.readPosition()).count, 3u);
}

TEST(ByteQueue, PositionAdvanceCrossesBlocks)
{
    VtByteQueue q;
    const auto bytes = pattern(2 * kBlock + 10);
    q.append(bytes.data(), bytes.size());

    // A start offset in the first block, a distance, and where that must lead. Reaching the end of
    // a block exactly moves on to offset 0 of the next, as in 100 + 65436. For 10 + 65541 the sum
    // is 65551, which is offset 15 one block further.
    struct Case { uint32_t startOffset; uint64_t count; int blocksAhead; uint32_t offset; };
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 100, 0, 100},
        {100, kBlock - 100, 1, 0},
        {10, kBlock + 5, 1, 15},
        {0, 2 * kBlock + 10, 2, 10},
    };
    for (const Case& c : cases) {
        VtByteQueue::Position pos = q.readPosition();
        pos.offset = c.startOffset;
        pos.advance(c.count);
        VtByteQueue::Position want = q.readPosition();
        for (int i = 0; i < c.blocksAhead; ++i) want.nextBlock();
        want.offset = c.offset;
        EXPECT_EQ(pos.block, want.block) << c.startOffset << "+" << c.count;
        EXPECT_EQ(pos.offset, want.offset) << c.startOffset << "+" << c.count;
    }

    // nextBlock stays put on the last block.
    VtByteQueue::Position end = q.endPosition();
    // The last block has no successor to step to, so both block and offset must stay as they are.
    end.nextBlock();
    EXPECT_EQ(end, q.endPosition());
}

TEST(ByteQueue, EqualityIgnoresBlockLayout)
{
    const auto bytes = pattern(kBlock + 500);
    VtByteQueue a;
    a.append(bytes.data(), bytes.size());

    // Same bytes, but starting 1000 bytes into its first block.
    VtByteQueue b;
    const auto filler = pattern(1000, 7);
    b.append(filler.data(), filler.size());
    b.append(bytes.data(), bytes.size());
    b.consume(filler.size());
    // Makes sure that the layouts really differ. The first span has 65536 bytes in a and 64536 in
    // b, so the comparison cannot simply pair up whole blocks.
    ASSERT_NE(b.readPosition().offset, a.readPosition().offset);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);

    VtByteQueue c;
    auto changed = bytes;
    // Flips one bit in the second block, so a comparison that stopped after the first would miss
    // it.
    changed[kBlock + 10] ^= 1;
    c.append(changed.data(), changed.size());
    EXPECT_FALSE(a == c);

    VtByteQueue shorter;
    // All bytes of the shorter queue match the start of a, so only the size tells them apart.
    shorter.append(bytes.data(), bytes.size() - 1);
    EXPECT_FALSE(a == shorter);

    VtByteQueue empty1, empty2;
    EXPECT_TRUE(empty1 == empty2);
}

}  // namespace
