#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::bytes_of;
using testing::pack_bytes;

TEST(EncoderTest, WritesTheWorkedExampleBitForBit) {
    auto packed = pack_bytes(bytes_of("aaaaabbcc"));
    EXPECT_EQ(packed.stream, (std::vector<std::uint8_t>{0x05, 0xE0, 0x21, 0xFF, 0x9C, 0x01, 0xB7,
                                                        0xC0, 0x05, 0x28}));
    EXPECT_EQ(packed.method, Method::MethodShannonFano);
    EXPECT_EQ(packed.packed_size, 10u);
    EXPECT_EQ(packed.crc, 0x96734975u);
}

TEST(EncoderTest, FixedCodesOfTheWorkedExample) {
    auto packed = pack_bytes(bytes_of("aaaaabbcc"), true, true);
    EXPECT_EQ(packed.stream,
              (std::vector<std::uint8_t>{0x30, 0xC4, 0x00, 0x18, 0x8C, 0x46, 0x33, 0x18}))
        << "flag bit, then 8 literal bits or 6 length bits and the position code";
    EXPECT_EQ(packed.method, Method::MethodFixed);
    EXPECT_EQ(packed.packed_size, 8u);
}

TEST(EncoderTest, FixedCodesRoundTrip) {
    std::vector<std::uint8_t> input = testing::random_bytes(30000, 11);
    for (std::size_t i = 0; i < input.size(); i += 5) input[i] = ' ';
    auto packed = pack_bytes(input, true, true);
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
    auto input = testing::random_bytes(50000, 7);
    for (std::size_t i = 0; i < input.size(); i += 3) input[i] = 'a';
    auto first = pack_bytes(input);
    auto second = pack_bytes(input);
    EXPECT_EQ(first.stream, second.stream);
    EXPECT_EQ(first.crc, second.crc);
}

}  // namespace
}  // namespace larvo
