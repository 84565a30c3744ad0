/*
 * Checks that packed streams decode to the exact bytes they stand for, and that bad streams and
 * failing blocks come back as status values. Small hand-made streams go through unpack_bytes,
 * which hands back the output, the status, the CRC result and the bytes left behind the stream.
 * Larger inputs are packed first and then unpacked, so those tests depend on the packer as well.
 * One test runs the decoder beside a reference decoder on whole, damaged and random streams, and
 * the last one calls decode_stream directly with sources and sinks that refuse.
 */
#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/codec_inputs.h"
#include "support/reference_decoder.h"

namespace larvo {
namespace {

using testing::pack_bytes;
using testing::text_bytes;
using testing::unpack_bytes;

const std::vector<std::uint8_t> SF_EXAMPLE = {0x05, 0xE0, 0x21, 0xFF, 0x9C,
                                              0x01, 0xB7, 0xC0, 0x05, 0x28};
// With fixed codes a literal is a 0 bit and eight bits, and a match is a 1 bit, six length bits
// and a position. These bytes read as 'a', a match of length 4 at position 0, then 'b', 'b', 'c',
// 'c': 61 bits, and three bits of padding.
const std::vector<std::uint8_t> FIXED_EXAMPLE = {0x30, 0xC4, 0x00, 0x18, 0x8C, 0x46, 0x33, 0x18};
// Belongs to the packed bytes of SF_EXAMPLE, not to the text. FIXED_EXAMPLE unpacks to the same
// text and still needs a CRC of its own.
constexpr std::uint32_t EXAMPLE_CRC = 0x96734975;

TEST(DecoderTest, DecodesTheWorkedExamplesAndStandsRightBehindTheStream) {
    const std::vector<std::uint8_t> trailer = {0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4, 5};
    auto sf = unpack_bytes(SF_EXAMPLE, Method::MethodShannonFano, 9, EXAMPLE_CRC, trailer);
    EXPECT_EQ(sf.status, DecodeStatus::decoded);
    EXPECT_EQ(sf.output, text_bytes("aaaaabbcc"));
    EXPECT_TRUE(sf.crc_ok);
    EXPECT_EQ(sf.next_bytes, trailer) << "the bytes read ahead must be pushed back";

    auto fixed = unpack_bytes(FIXED_EXAMPLE, Method::MethodFixed, 9,
                              crc32_of(FIXED_EXAMPLE.data(), FIXED_EXAMPLE.size()), trailer);
    EXPECT_EQ(fixed.output, text_bytes("aaaaabbcc"));
    EXPECT_TRUE(fixed.crc_ok);
    EXPECT_EQ(fixed.next_bytes, trailer);
}

TEST(DecoderTest, CrcCheckCoversExactlyTheStream) {
    // Flipping one bit of the expected CRC must change only crc_ok: the output still arrives
    // whole, so a mismatch is told apart from a stream that cannot be decoded.
    auto wrong = unpack_bytes(SF_EXAMPLE, Method::MethodShannonFano, 9, EXAMPLE_CRC ^ 1);
    EXPECT_EQ(wrong.output, text_bytes("aaaaabbcc"));
    EXPECT_FALSE(wrong.crc_ok);
    auto other_trailer = unpack_bytes(SF_EXAMPLE, Method::MethodShannonFano, 9, EXAMPLE_CRC,
                                      std::vector<std::uint8_t>(9, 0));
    EXPECT_TRUE(other_trailer.crc_ok) << "the bytes after the stream are not part of its CRC";
}

TEST(DecoderTest, EmptyMemberReadsAndWritesNothing) {
    // With an unpacked size of 0 there is not even a code table to read, although the method is
    // the one that carries a table in its stream.
    auto unpacked = unpack_bytes({}, Method::MethodShannonFano, 0, 0, {0x12, 0x34, 0x56});
    EXPECT_EQ(unpacked.status, DecodeStatus::decoded);
    EXPECT_TRUE(unpacked.output.empty());
    EXPECT_EQ(unpacked.next_bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0x56}))
        << "nothing may be read for an empty member";
}

TEST(DecoderTest, OverlappingAndFarMatches) {
    // Fixed codes: literal 'z', then a match of length 60 at position 0.
    // Bits: 0 01111010 | 1 111100 000 000000 -> then padding.
    std::vector<std::uint8_t> stream = {0x3D, 0x7C, 0x00, 0x00};
    // The size is 1 literal + 60 copied bytes = 61. The match overlaps its own output, so the copy
    // has to go forward byte by byte; copying 60 bytes as one block would take bytes not yet
    // written.
    auto unpacked =
        unpack_bytes(stream, Method::MethodFixed, 61, crc32_of(stream.data(), stream.size()));
    EXPECT_EQ(unpacked.output, std::vector<std::uint8_t>(61, 'z'))
        << "a match at position 0 repeats the byte before it";

    // Position 4035 reaches back to window index 0, the start of the initial spaces.
    // Bits: 1 000011 (length 3) 11111111 (u = 63) 000011 (low = 3), then padding.
    std::vector<std::uint8_t> far = {0x87, 0xFE, 0x18};
    // Position p copies from the write index - 1 - p. Writing starts at index 4036, so position 63
    // * 64 + 3 = 4035 gives index 0.
    auto spaces = unpack_bytes(far, Method::MethodFixed, 3, crc32_of(far.data(), far.size()));
    EXPECT_EQ(spaces.output, text_bytes("   "));

    // Position 4095 starts at the write index itself: the never-written zeros behind the fill.
    std::vector<std::uint8_t> farthest = {0x87, 0xFF, 0xF8};
    // 4036 - 1 - 4095 = -60, which wraps in the window of 4096 to 4036, the write index. Each zero
    // is therefore copied onto itself, and the test fails if the window is not cleared there.
    auto zeros =
        unpack_bytes(farthest, Method::MethodFixed, 3, crc32_of(farthest.data(), farthest.size()));
    EXPECT_EQ(zeros.output, std::vector<std::uint8_t>(3, 0));
}

struct RoundTripCase {
    const char* why;
    std::vector<std::uint8_t> input;
};

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x41}});
    cases.push_back({"a long run of one byte", std::vector<std::uint8_t>(100000, 0)});
    std::vector<std::uint8_t> runs;
    // The value is cut to a byte. Because 37 is odd, the 130 runs all get different values, so
    // neighbouring runs never merge into a longer one.
    for (unsigned length = 1; length <= 130; ++length) runs.insert(runs.end(), length, length * 37);
    cases.push_back({"runs of one byte of every length", runs});
    std::string text;
    for (int i = 0; i < 400; ++i) text += "The quick brown fox " + std::to_string(i * 7919) + "\n";
    cases.push_back({"text", text_bytes(text)});
    cases.push_back({"random bytes do not compress", testing::seeded_random_bytes(20000, 3)});
    // The first 3000 bytes come again 5000 bytes later, farther back than a window of 4096
    // reaches, so the second copy cannot be matched against the first.
    std::vector<std::uint8_t> wrap = testing::seeded_random_bytes(3000, 4);
    auto again = wrap;
    auto middle = testing::seeded_random_bytes(2000, 5);
    wrap.insert(wrap.end(), middle.begin(), middle.end());
    wrap.insert(wrap.end(), again.begin(), again.end());
    cases.push_back({"more than 4096 bytes: the window wraps", wrap});
    // At 60 bytes a match, 70000 * 60 bytes take about 70000 equal items, enough to pass 65535. A
    // shorter input would no longer reach the halving.
    cases.push_back({"more than 65535 of one symbol: the counts are halved",
                     std::vector<std::uint8_t>(70000 * 60, 'q')});
    std::vector<std::uint8_t> literals;
    // Since 7 is odd, the first 256 values are all different and offer no earlier run to copy.
    // Only from i = 256 on do 0, 7, 14 and so on come again.
    for (int i = 0; i < 300; ++i) literals.push_back(static_cast<std::uint8_t>(i * 7));
    cases.push_back({"more than 127 literals in a row", literals});
    std::vector<std::uint8_t> big;
    for (int i = 0; i < 3 * 1024 * 1024; ++i) {
        big.push_back(static_cast<std::uint8_t>((i % 251) ^ (i / 1000)));
    }
    cases.push_back({"several MiB", big});
    cases.push_back({"spaces match into the initial fill", text_bytes("    leading spaces  ")});
    return cases;
}

TEST(DecoderTest, EveryEncodedInputComesBack) {
    for (const auto& c : round_trip_cases()) {
        auto packed = pack_bytes(c.input);
        // The method is taken from the packer's result, because the stream can only be read with
        // the method it was packed with.
        auto unpacked = unpack_bytes(packed.stream, packed.method,
                                     static_cast<std::uint32_t>(c.input.size()), packed.crc);
        EXPECT_EQ(unpacked.status, DecodeStatus::decoded) << c.why;
        EXPECT_TRUE(unpacked.output == c.input) << c.why;
        // An empty input has no stream to check, so only its status and output count.
        if (!c.input.empty()) {
            EXPECT_TRUE(unpacked.crc_ok) << c.why;
        }
    }
}

struct DamagedCase {
    const char* why;
    std::vector<std::uint8_t> stream;
    Method method;
    // The size claimed for the member, which the stream need not be able to fill: one entry claims
    // 1000000 bytes for a single byte of stream.
    std::uint32_t unpacked_size;
};

TEST(DecoderTest, RefusesDamagedStreamsWithoutCrashingOrLooping) {
    // In the length 0 case each pair 0x80, 0x00 is one whole item: the match bit, six zero length
    // bits and nine bits for position 0. A loop that watches only the output size would never end
    // on such items.
    const DamagedCase cases[] = {
        {"a coded run past symbol 313",
         {0x00, 0xFF, 0xFF, 0xFF, 0x70},
         Method::MethodShannonFano,
         5},
        {"an uncoded run past symbol 313",
         {0x02, 0x00, 0xFF, 0xFF, 0xFF},
         Method::MethodShannonFano,
         5},
        {"lengths that are no prefix code: three symbols of length 1",
         {0x00, 0x20, 0x00},
         Method::MethodShannonFano,
         5},
        {"a table without any coded symbol", {0x00, 0x85, 0x00}, Method::MethodShannonFano, 5},
        {"one code word of length 1: a set first bit matches nothing",
         {0x00, 0x00, 0xFF},
         Method::MethodShannonFano,
         5},
        {"matches of length 0 produce nothing and never reach the size",
         {0x80, 0x00, 0x80, 0x00, 0x80, 0x00},
         Method::MethodFixed,
         100000},
        {"a stream far shorter than its unpacked size", {0x00}, Method::MethodFixed, 1000000},
    };
    for (const auto& c : cases) {
        auto unpacked = unpack_bytes(c.stream, c.method, c.unpacked_size, 0);
        EXPECT_EQ(unpacked.status, DecodeStatus::damaged) << c.why;
        // Six length bits hold at most 63, so a match begun just before the end may run over. A
        // claimed size of 5 allows 68 bytes, and no more may come out before the refusal.
        EXPECT_LE(unpacked.output.size(), c.unpacked_size + 63u)
            << c.why << ": at most one item past the size";
    }
}

// The fast decoder against the plain one, item for item: on valid streams of both methods and of
// every table size, on the same streams damaged (bits flipped, stored size cut short), and on
// streams of random bytes; each read in blocks small enough to end inside items and inside the
// fast loop's eight-byte loads. Both copies of the item loop run, where this processor has BMI2.
TEST(DecoderTest, AgreesWithTheReferenceDecoderByteForByteAndRefusalForRefusal) {
    std::vector<std::vector<std::uint8_t>> inputs = {
        text_bytes("aaaaabbcc"),
        testing::prose_bytes(3000, 1),
        testing::prose_bytes(80000, 2),
        testing::seeded_random_bytes(70000, 3),
        // With fixed codes nearly all literals, taken six at a time: runs meet the end of the
        // decoder's output block and of the member.
        testing::seeded_random_bytes(140003, 5),
    };
    std::vector<std::uint8_t> mixed = testing::prose_bytes(100000, 4);
    for (int i = 0; i < 100000; ++i) mixed.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? i : 0));
    inputs.push_back(mixed);

    // One state serves all the runs, so anything a stream leaves behind that the next one wrongly
    // relies on shows up as a difference.
    auto state = std::make_unique<DecoderState>();
    // The fixed seed makes each failure repeatable. The draws are taken in sequence, so adding an
    // input or a check changes the damage and the random streams that follow it.
    std::mt19937 random(20261214);
    constexpr unsigned TRAILING_BYTES = 24;
    auto check = [&](const std::vector<std::uint8_t>& stream, Method method, std::uint32_t size,
                     std::uint64_t stored, const std::string& why) {
        std::vector<std::uint8_t> archive = stream;
        for (unsigned i = 0; i < TRAILING_BYTES; ++i) {
            archive.push_back(static_cast<std::uint8_t>(random()));
        }
        // Blocks of one byte are kept for streams under 4000 bytes, to limit the running time. 13
        // is no multiple of 8, so block ends fall at changing places inside the eight-byte loads.
        const std::vector<std::size_t> chunks =
            stream.size() < 4000 ? std::vector<std::size_t>{1, 13, SOURCE_BLOCK_SIZE}
                                 : std::vector<std::size_t>{13, SOURCE_BLOCK_SIZE};
        // Without BMI2 both passes use the plain copy, so the test still holds but runs it twice.
        for (bool bmi2 : {false, cpu_has_bmi2()}) {
            state->use_bmi2 = bmi2;
            for (std::size_t chunk : chunks) {
                const std::string difference = testing::differences_from_reference(
                    *state, method, archive.data(), archive.size(), chunk, size, stored);
                EXPECT_EQ(difference, "") << why << ", blocks of " << chunk << ", BMI2 " << bmi2;
            }
        }
    };
    for (const auto& input : inputs) {
        const auto size = static_cast<std::uint32_t>(input.size());
        for (bool fixed : {false, true}) {
            const auto packed = pack_bytes(input, testing::PackSetup{nullptr, fixed});
            const std::string what = std::to_string(size) + " bytes, method " +
                                     std::to_string(static_cast<int>(packed.method));
            check(packed.stream, packed.method, size, packed.stream.size(), what);
            check(packed.stream, packed.method, size, packed.stream.size() / 2,
                  what + ", half the stored size");
            // Stored bytes that go on behind the stream (a gap before the next member) let the
            // fast loop run up to the member's end.
            check(packed.stream, packed.method, size, packed.stream.size() + TRAILING_BYTES,
                  what + ", stored size past the stream");
            auto flipped = packed.stream;
            // Two flips may hit the same bit and cancel out, but with three of them at least one
            // bit always stays changed.
            for (int i = 0; i < 3; ++i) flipped[random() % flipped.size()] ^= 1u << (random() % 8);
            check(flipped, packed.method, size, flipped.size(), what + ", bits flipped");
        }
    }
    for (int i = 0; i < 300; ++i) {
        // The 1 + keeps both the stream and, below, the unpacked size from being 0, which would
        // test nothing but the empty member.
        const auto stream = testing::seeded_random_bytes(1 + random() % 3000, random());
        const auto method = (i & 1) ? Method::MethodFixed : Method::MethodShannonFano;
        check(stream, method, 1 + random() % 20000, stream.size(), "random stream");
    }
}

class RefusingInput final : public BlockInput {
public:
    // Gives no bytes and reports failure, leaving the buffer untouched, so whatever it held before
    // is still there for a careless decoder to use.
    BlockRead read_block(std::uint8_t*, std::size_t) override { return BlockRead{0, true}; }
};

class RefusingOutput final : public BlockOutput {
public:
    bool write_block(const std::uint8_t*, std::size_t) override { return false; }
};

TEST(DecoderTest, ReportsFailedBlocksAsValues) {
    const std::vector<std::uint8_t> input(300000, 'x');
    const auto packed = pack_bytes(input);
    auto state = std::make_unique<DecoderState>();
    Crc32 crc;

    // Here only the input can fail, as the sink accepts everything; in the second half only the
    // output can. Each expected status thus has a single possible cause.
    RefusingInput refusing_input;
    ByteSource unreadable;
    unreadable.input = &refusing_input;
    MemoryOutput discarded;
    ByteSink sink;
    sink.output = &discarded;
    EXPECT_EQ(
        decode_stream(packed.method, *state, unreadable, sink, crc, 300000, packed.stream.size()),
        DecodeStatus::input_failed)
        << "stale bytes from a failed read must not pass for the member";

    // The state used by the failed run above is used again, so a decode that was broken off must
    // not disturb the next one.
    MemoryInput stream(packed.stream.data(), packed.stream.size());
    ByteSource source;
    source.input = &stream;
    RefusingOutput refusing_output;
    ByteSink full;
    full.output = &refusing_output;
    EXPECT_EQ(decode_stream(packed.method, *state, source, full, crc, 300000, packed.stream.size()),
              DecodeStatus::output_failed);
}

}  // namespace
}  // namespace larvo
