/*
 * Checks the codec's fixed position tables and its assignment of code words against values written
 * out by hand, so a change to the stream format fails here. The first test fixes the position code
 * words, and the second takes those words as given and checks that the decoding tables invert
 * them. The last test fixes the words that follow from code lengths alone.
 */
#include "codec/stream_format.h"

#include <gtest/gtest.h>

namespace larvo {
namespace {

TEST(StreamFormatTest, PositionCodeIsCanonicalWithTheFixedLengths) {
    struct Case {
        unsigned u;
        unsigned length;
        unsigned code;
    };
    // The rows are the first and last u of each length. A longer word is the previous word plus
    // one with a zero appended: 000 becomes 001, so u = 1 gets 0010.
    const Case cases[] = {{0, 3, 0b000},      {1, 4, 0b0010},      {3, 4, 0b0100},
                          {4, 5, 0b01010},    {11, 5, 0b10001},    {12, 6, 0b100100},
                          {23, 6, 0b101111},  {24, 7, 0b1100000},  {47, 7, 0b1110111},
                          {48, 8, 0b11110000}, {63, 8, 0b11111111}};
    for (const auto& c : cases) {
        EXPECT_EQ(POSITION_CODES[c.u].length, c.length) << "u=" << c.u;
        EXPECT_EQ(POSITION_CODES[c.u].code, c.code) << "u=" << c.u;
    }
}

TEST(StreamFormatTest, PositionDecodeTablesInvertTheCode) {
    for (unsigned u = 0; u < 64; ++u) {
        const auto& code = POSITION_CODES[u];
        // A word shorter than 8 bits owns every byte that begins with it: u = 1 with 0010 owns
        // 0x20 to 0x2F.
        for (unsigned rest = 0; rest < (1u << (8 - code.length)); ++rest) {
            unsigned b = (unsigned{code.code} << (8 - code.length)) | rest;
            EXPECT_EQ(POSITION_DECODE.prefix[b], u);
            EXPECT_EQ(POSITION_DECODE.length[b], code.length);
        }
    }
}

TEST(StreamFormatTest, AssignCodesGivesTheWorkedExamplesCodeWords) {
    CodeLengths lengths{};
    for (unsigned s : {97u, 98u, 99u, 257u}) lengths[s] = 2;
    CodeWords words = assign_codes(lengths);
    EXPECT_EQ(words[257], 0x0000) << "the longest-first walk gives the last symbol 00";
    EXPECT_EQ(words[99], 0x4000);
    EXPECT_EQ(words[98], 0x8000);
    EXPECT_EQ(words[97], 0xC000);

    CodeLengths seven{};
    const std::uint8_t l[] = {3, 3, 3, 2, 3, 3, 3};
    for (unsigned s = 0; s < 7; ++s) seven[s] = l[s];
    words = assign_codes(seven);
    // Equal lengths are not in symbol order: the 3-bit words rise through symbols 6, 5, 4, 0, 2,
    // 1. Sorting ties by symbol would change the format.
    const unsigned expected[] = {0b011, 0b101, 0b100, 0b11, 0b010, 0b001, 0b000};
    for (unsigned s = 0; s < 7; ++s) {
        EXPECT_EQ(words[s] >> (16 - seven[s]), expected[s]) << "symbol " << s;
    }
}

}  // namespace
}  // namespace larvo
