/*
 * Tests the compressor at two levels: exact results for small or seeded inputs through pack_bytes,
 * and compress_member driven directly with hand-wired streams. There a ByteSource reads from a
 * BlockInput, a ByteSink collects bytes for a BlockOutput, and the EncoderState borrows scratch
 * files through pointers. Wiring these by hand lets a test share one encoder between members or
 * make a chosen stream fail.
 */
#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/codec_inputs.h"

namespace larvo {
namespace {

using testing::pack_bytes;
using testing::text_bytes;

TEST(EncoderTest, WritesTheWorkedExampleBitForBit) {
    // Nine bytes of input become ten here and eight with the fixed codes below, and the method
    // still is Shannon-Fano: the encoder does not switch to the shorter form by itself.
    auto packed = pack_bytes(text_bytes("aaaaabbcc"));
    EXPECT_EQ(packed.stream, (std::vector<std::uint8_t>{0x05, 0xE0, 0x21, 0xFF, 0x9C, 0x01, 0xB7,
                                                        0xC0, 0x05, 0x28}));
    EXPECT_EQ(packed.method, Method::MethodShannonFano);
    EXPECT_EQ(packed.packed_size, 10u);
    EXPECT_EQ(packed.crc, 0x96734975u);
    EXPECT_FALSE(packed.code_too_long);
}

TEST(EncoderTest, FixedCodesOfTheWorkedExample) {
    auto packed = pack_bytes(text_bytes("aaaaabbcc"), {.fixed_codes = true});
    EXPECT_EQ(packed.stream,
              (std::vector<std::uint8_t>{0x30, 0xC4, 0x00, 0x18, 0x8C, 0x46, 0x33, 0x18}))
        << "flag bit, then 8 literal bits or 6 length bits and the position code";
    EXPECT_EQ(packed.method, Method::MethodFixed);
    EXPECT_EQ(packed.packed_size, 8u);
    EXPECT_FALSE(packed.code_too_long) << "forced fixed codes are no notice for the user";
}

TEST(EncoderTest, FixedCodesRoundTrip) {
    std::vector<std::uint8_t> input = testing::seeded_random_bytes(30000, 11);
    for (std::size_t i = 0; i < input.size(); i += 5) input[i] = ' ';
    auto packed = pack_bytes(input, {.fixed_codes = true});
    auto unpacked = testing::unpack_bytes(packed.stream, Method::MethodFixed,
                                          static_cast<std::uint32_t>(input.size()), packed.crc);
    EXPECT_TRUE(unpacked.output == input);
    EXPECT_TRUE(unpacked.crc_ok);
}

TEST(EncoderTest, EmptyFileGivesOneZeroLiteral) {
    auto packed = pack_bytes({});
    EXPECT_EQ(packed.stream, (std::vector<std::uint8_t>{0x03, 0x00, 0xFF, 0xFF, 0xB8, 0x00}))
        << "one symbol (0) of length 1, coded as the single bit 0";
    EXPECT_EQ(packed.method, Method::MethodShannonFano);
    EXPECT_EQ(packed.packed_size, 6u);
}

TEST(EncoderTest, IsDeterministic) {
    auto input = testing::seeded_random_bytes(50000, 7);
    for (std::size_t i = 0; i < input.size(); i += 3) input[i] = 'a';
    auto first = pack_bytes(input);
    auto second = pack_bytes(input);
    EXPECT_EQ(first.stream, second.stream);
    EXPECT_EQ(first.crc, second.crc);
}

TEST(EncoderTest, OneEncoderPacksMemberAfterMemberAsIfEachWereFirst) {
    // The item spill is rewound, not emptied: a short member after a long one must read back
    // only its own items.
    const auto big = testing::prose_bytes(200000, 3);
    const auto small = text_bytes("aaaaabbcc");
    // Encoder and spill files outlive the loop, while source, sink and CRC are made new for each
    // member. State carried over from the long member would therefore show in the short one's
    // stream, which is compared below with a pack by itself.
    MemoryScratch items;
    MemoryScratch runs;
    EncoderState encoder;
    encoder.item_spill = &items;
    encoder.run_spill = &runs;
    std::vector<std::vector<std::uint8_t>> streams;
    for (const auto* input : {&big, &small}) {
        MemoryInput file(input->data(), input->size());
        ByteSource source;
        source.input = &file;
        MemoryOutput archive;
        ByteSink sink;
        sink.output = &archive;
        Crc32 crc;
        EXPECT_EQ(compress_member(source, sink, crc, encoder).status, EncodeStatus::encoded);
        // The sink holds back a partly filled block; without this call the end of the stream would
        // be missing from archive.bytes.
        sink_write_pending(sink);
        streams.push_back(archive.bytes);
    }
    EXPECT_FALSE(items.bytes.empty()) << "the long member must have gone through the spill";
    EXPECT_EQ(streams[0], pack_bytes(big).stream);
    EXPECT_EQ(streams[1], pack_bytes(small).stream);
}

// Block streams that refuse after a number of blocks.
class FailingInput final : public BlockInput {
public:
    FailingInput(const std::vector<std::uint8_t>& data, std::size_t good_blocks)
        : memory_(data.data(), data.size()), good_blocks_(good_blocks) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override {
        // The flag marks a failed read, as opposed to an end of input. With good_blocks 2 the
        // first two calls pass and the third fails.
        if (good_blocks_ == 0) return BlockRead{0, true};
        --good_blocks_;
        return memory_.read_block(buffer, capacity);
    }

private:
    MemoryInput memory_;
    std::size_t good_blocks_;
};

class FailingScratch final : public ScratchFile {
public:
    explicit FailingScratch(std::size_t good_writes) : good_writes_(good_writes) {}
    bool rewind() override { return memory_.rewind(); }
    // Reading and rewinding go on working; just the writes are counted, and rewind() does not give
    // any back. With good_writes 1 the second write is refused.
    bool write_block(const std::uint8_t* data, std::size_t count) override {
        if (good_writes_ == 0) return false;
        --good_writes_;
        return memory_.write_block(data, count);
    }
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override {
        return memory_.read_block(buffer, capacity);
    }

private:
    MemoryScratch memory_;
    std::size_t good_writes_;
};

class FailingOutput final : public BlockOutput {
public:
    bool write_block(const std::uint8_t*, std::size_t) override { return false; }
};

TEST(EncoderTest, ReportsEveryFailureAsAValue) {
    const auto input = testing::prose_bytes(300000, 5);
    struct Case {
        const char* why;
        std::size_t good_input_blocks;
        std::size_t good_item_writes;
        bool output_fails;
        EncodeStatus expected;
    };
    // The count 100 is high enough not to run out, so one stream fails per case. The input of
    // 300000 bytes must stay large enough for a third read and a second spill write, or the cases
    // with 2 and 1 would not fail at all.
    const Case cases[] = {
        {"the first read fails", 0, 100, false, EncodeStatus::input_failed},
        {"a later read fails", 2, 100, false, EncodeStatus::input_failed},
        {"the item spill refuses a block", 100, 1, false, EncodeStatus::scratch_failed},
        {"the archive refuses a block", 100, 100, true, EncodeStatus::output_failed},
    };
    for (const Case& c : cases) {
        FailingInput file(input, c.good_input_blocks);
        ByteSource source;
        source.input = &file;
        MemoryOutput written;
        FailingOutput refused;
        ByteSink sink;
        // The cast is needed because pointers to two unrelated derived classes have no common type
        // for the conditional operator.
        sink.output = c.output_fails ? static_cast<BlockOutput*>(&refused) : &written;
        FailingScratch items(c.good_item_writes);
        EncoderState encoder;
        encoder.item_spill = &items;
        Crc32 crc;
        const CompressResult result = compress_member(source, sink, crc, encoder);
        EXPECT_EQ(result.status, c.expected) << c.why;
        EXPECT_FALSE(result.ok) << c.why;
        // Reading and spilling must be finished before the first byte goes to the sink, so their
        // failures leave it empty. When the output itself refuses, bytes may already be waiting
        // there, so that case is left out.
        if (c.expected != EncodeStatus::output_failed) {
            EXPECT_EQ(sink.fill, 0u) << c.why << ": nothing may reach the archive";
            EXPECT_TRUE(written.bytes.empty()) << c.why;
        }
    }
}

}  // namespace
}  // namespace larvo
