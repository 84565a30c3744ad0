/*
 * Checks the CRC calculation and the buffered byte source and sink that streams are read and
 * written through. The CRC tests compare the fast ways of feeding data with feeding one byte at a
 * time. The source and sink tests use inputs and outputs in memory and look at the status field,
 * which is where an end or a failure shows up, since the byte calls themselves do not stop the
 * caller.
 */
#include "codec/byte_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace larvo {
namespace {

TEST(Crc32Test, KnownValues) {
    // This is the published check value of the common CRC-32. Empty input gives 0 because the
    // starting value of all ones is inverted at the end.
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_of("", 0), 0u);
    const std::uint8_t stream[] = {0x05, 0xE0, 0x21, 0xFF, 0x9C, 0x01, 0xB7, 0xC0, 0x05, 0x28};
    EXPECT_EQ(crc32_of(stream, sizeof stream), 0x96734975u);
}

// crc_feed folds by carry-less multiplication where the processor can; the fold must agree with
// the byte-wise table at every length (whole 16-byte words or not, below and above the size
// where folding starts), every alignment, and when fed in pieces.
TEST(Crc32Test, EveryWayOfFeedingGivesTheTableValue) {
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A fixed formula, so a failure shows up with the same bytes on the next run.
        data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    }
    // Feeds single bytes as the reference and returns the running value, which has not had the
    // final inversion that crc32_of includes.
    auto by_table = [](const std::uint8_t* p, std::size_t n) {
        Crc32 crc;
        while (n-- > 0) crc_feed(crc, *p++);
        return crc.running_crc;
    };
    for (std::size_t offset : {0, 1, 7}) {
        // Starts at 0, so feeding nothing must leave the running value alone.
        for (std::size_t count = 0; count <= 600; ++count) {
            Crc32 crc;
            crc_feed(crc, data.data() + offset, count);
            ASSERT_EQ(crc.running_crc, by_table(data.data() + offset, count))
                << count << " bytes from offset " << offset;
        }
    }
    Crc32 pieces;
    crc_feed(pieces, data.data(), 1000);
    // Three bytes are less than one 16-byte word, and they make the next piece start at the odd
    // offset 1003.
    crc_feed(pieces, data.data() + 1000, 3);
    crc_feed(pieces, data.data() + 1003, data.size() - 1003);
    EXPECT_EQ(pieces.running_crc, by_table(data.data(), data.size()))
        << "the running value carries from one piece into the next fold";
    // Called directly, so this way is tested even where the processor makes crc_feed fold. It
    // takes the starting value 0xFFFFFFFF as an argument.
    EXPECT_EQ(detail::crc_feed_slicing(0xFFFFFFFF, data.data(), data.size()),
              by_table(data.data(), data.size()));
}

TEST(ByteSourceTest, EndAndFailureComeBackAsTheStatusWithStaleBytes) {
    const std::vector<std::uint8_t> data(SOURCE_BLOCK_SIZE, 7);
    MemoryInput input(data.data(), data.size());
    ByteSource source;
    source.input = &input;
    for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(source_get_byte(source), 7);
    EXPECT_EQ(source.status, StreamStatus::stream_ok) << "exactly one block: no end yet";
    // The end is noticed only when a further block is asked for. The returned 7 looks like data,
    // so a caller has to check the status to know that it is not.
    EXPECT_EQ(source_get_byte(source), 7) << "after the end the old block is read again";
    EXPECT_EQ(source.status, StreamStatus::stream_end);

    ByteSource detached;
    EXPECT_EQ(source_get_byte(detached), 0) << "no input: a defined byte, never a crash";
    EXPECT_EQ(detached.status, StreamStatus::stream_failed);
}

TEST(ByteSourceTest, SourceReadStopsAtTheEndAcrossBlocks) {
    std::vector<std::uint8_t> data(SOURCE_BLOCK_SIZE + 100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    MemoryInput input(data.data(), data.size());
    ByteSource source;
    source.input = &input;
    ASSERT_EQ(source_get_byte(source), data[0]);
    // Asks for 11 bytes more than are left, so the returned count has to come from the input and
    // not from the request.
    std::vector<std::uint8_t> rest(data.size() + 10);
    EXPECT_EQ(source_read(source, rest.data(), rest.size()), data.size() - 1);
    rest.resize(data.size() - 1);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 1));
    EXPECT_EQ(source.status, StreamStatus::stream_end);
}

// Stands for an output that fails at each write.
class RefusingOutput final : public BlockOutput {
public:
    bool write_block(const std::uint8_t*, std::size_t) override { return false; }
};

TEST(ByteSinkTest, ARefusedBlockIsReportedOnceByTheNextWritePending) {
    RefusingOutput refusing;
    ByteSink sink;
    sink.output = &refusing;
    // The first STREAM_BLOCK_SIZE bytes fill the buffer and are offered to the output once; the
    // other 5 stay pending.
    for (std::size_t i = 0; i < STREAM_BLOCK_SIZE + 5; ++i) sink_put_byte(sink, 1);
    EXPECT_EQ(sink.status, StreamStatus::stream_failed) << "the full block was refused";
    EXPECT_EQ(sink.fill, 5u) << "writing goes on behind the refused block";
    EXPECT_EQ(sink_write_pending(sink), StreamStatus::stream_failed);
    EXPECT_EQ(sink.status, StreamStatus::stream_ok) << "reported, then cleared";

    MemoryOutput memory;
    // The same sink goes on with a working output, to show that neither the old failure nor the 5
    // refused bytes are carried over.
    sink.output = &memory;
    EXPECT_EQ(sink_write_pending(sink), StreamStatus::stream_ok) << "nothing pending, nothing lost";
    const std::uint8_t big[STREAM_BLOCK_SIZE + 1] = {};
    // One byte more than a block: passing through the buffer would leave a byte pending, but all
    // of them arrive without a call to sink_write_pending.
    sink_put_bytes(sink, big, sizeof big);
    EXPECT_EQ(memory.bytes.size(), sizeof big) << "a large run with nothing pending goes directly";
}

// Records each block it is handed.
class BlockLog final : public BlockOutput {
public:
    bool write_block(const std::uint8_t* data, std::size_t count) override {
        // Copies the bytes, as the sink may reuse its buffer, and keeps the block boundaries that
        // one flat list would hide.
        blocks.emplace_back(data, data + count);
        return true;
    }
    std::vector<std::vector<std::uint8_t>> blocks;
};

TEST(ByteSinkTest, APutBlockFollowsThePendingBytesAndGoesOnAsItIs) {
    BlockLog log;
    ByteSink sink;
    sink.output = &log;
    sink_put_byte(sink, 1);
    sink_put_byte(sink, 2);
    const std::uint8_t block[] = {3, 4, 5};
    sink_put_block(sink, block, sizeof block);
    // A count of 0 must not reach the output as an empty block, so the log still holds two.
    sink_put_block(sink, block, 0);
    EXPECT_EQ(sink.fill, 0u);
    // Counts what has gone to the output by either way: 2 pending bytes and 3 from the block.
    EXPECT_EQ(sink.flushed, 5u);
    ASSERT_EQ(log.blocks.size(), 2u) << "the pending bytes, then the block, nothing for none";
    EXPECT_EQ(log.blocks[0], (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(log.blocks[1], (std::vector<std::uint8_t>{3, 4, 5}));
}

}  // namespace
}  // namespace larvo
