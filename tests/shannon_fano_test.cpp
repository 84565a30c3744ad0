/*
 * Checks how symbol counts become code lengths, code words and the stored length table. Counts go
 * through split_lengths, and its lengths then feed both build_code and length_table_bytes, which
 * report lengths they cannot express by returning false and an empty table. The table limit is
 * tested with lengths written by hand, without a split.
 */
#include "codec/shannon_fano.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace larvo {
namespace {

// Symbols that are not listed keep the count 0, and a symbol listed twice would keep its last
// count.
SymbolCounts counts_of(std::initializer_list<std::pair<unsigned, unsigned>> pairs) {
    SymbolCounts counts{};
    for (auto [symbol, count] : pairs) counts[symbol] = static_cast<std::uint16_t>(count);
    return counts;
}

TEST(ShannonFanoTest, SplitsInSymbolOrderNotByFrequency) {
    struct Case {
        const char* why;
        SymbolCounts counts;
        std::vector<std::pair<unsigned, unsigned>> lengths;  // symbol, length
    };
    // In the first case the total is 10 and symbol 97 has 5 of it, so it stands alone with one
    // bit. In the second, 1 is short of half and 1 + 8 passes it, so 10 and 20 share a side and 30
    // gets the shorter code despite its low count.
    const Case cases[] = {
        {"97 alone reaches half; the rest splits again",
         counts_of({{97, 5}, {98, 2}, {99, 2}, {256, 1}}),
         {{97, 1}, {98, 2}, {99, 3}, {256, 3}}},
        {"the frequent middle symbol is split by order, not weight",
         counts_of({{10, 1}, {20, 8}, {30, 1}}),
         {{10, 2}, {20, 2}, {30, 1}}},
        {"one symbol gets length 1", counts_of({{65, 9}}), {{65, 1}}},
        {"two symbols both get length 1", counts_of({{1, 3}, {2, 100}}), {{1, 1}, {2, 1}}},
    };
    for (const auto& c : cases) {
        CodeLengths lengths = split_lengths(c.counts);
        // Only the listed symbols are compared; the lengths of the others are not looked at.
        for (auto [symbol, length] : c.lengths) {
            EXPECT_EQ(lengths[symbol], length) << c.why << ", symbol " << symbol;
        }
    }
}

TEST(ShannonFanoTest, CodeWordsAndTableOfTheWorkedExample) {
    CodeLengths lengths = split_lengths(counts_of({{97, 5}, {98, 2}, {99, 2}, {256, 1}}));
    CodeWords words{};
    ASSERT_TRUE(build_code(lengths, words));
    // Code words sit at the top of 16 bits: the code 01 of length 2 is stored as 0x4000, and the
    // unused low bits are 0.
    EXPECT_EQ(words[97], 0x8000);   // 1
    EXPECT_EQ(words[98], 0x4000);   // 01
    EXPECT_EQ(words[99], 0x2000);   // 001
    EXPECT_EQ(words[256], 0x0000);  // 000
    EXPECT_EQ(length_table_bytes(lengths),
              (std::vector<std::uint8_t>{0x07, 0xE0, 0x00, 0x01, 0x02, 0xFF, 0x9B, 0x02, 0xB8}));
}

TEST(ShannonFanoTest, FibonacciCountsNeedOverlongCodesAndFallBack) {
    SymbolCounts counts{};
    unsigned a = 1, b = 1;
    // The 24th Fibonacci number, 46368, still fits in a 16-bit count, while the next, 75025, would
    // not.
    for (unsigned s = 0; s < 24; ++s) {
        counts[100 + s] = static_cast<std::uint16_t>(a);
        unsigned next = a + b;
        a = b;
        b = next;
    }
    CodeLengths lengths = split_lengths(counts);
    EXPECT_EQ(lengths[123], 1) << "the last symbol is cut off alone first";
    // Each split takes off the last remaining symbol, one level deeper each time, until 100 and
    // 101 are left to share level 23.
    EXPECT_EQ(lengths[100], 23);
    EXPECT_EQ(lengths[101], 23);
    CodeWords words{};
    EXPECT_FALSE(build_code(lengths, words)) << "no code word may pass 16 bits";
    EXPECT_TRUE(length_table_bytes(lengths).empty()) << "no table entry can say a length of 23";

    SymbolCounts powers{};
    // Doubling counts give the same lopsided splits, but 16 symbols reach only depth 15, which a
    // 16-bit code word can hold.
    for (unsigned s = 0; s < 16; ++s) powers[s] = static_cast<std::uint16_t>(1u << s);
    CodeLengths usable = split_lengths(powers);
    EXPECT_EQ(*std::max_element(usable.begin(), usable.end()), 15);
    EXPECT_TRUE(build_code(usable, words));
}

TEST(ShannonFanoTest, TableWithTooManyEntriesIsRefused) {
    // Alternating lengths over all 314 symbols need one entry per symbol.
    CodeLengths lengths{};
    // Neighbours always differ in length, so no two symbols can share an entry.
    for (unsigned s = 0; s < SYMBOL_COUNT; ++s) lengths[s] = (s % 2) ? 9 : 10;
    EXPECT_TRUE(length_table_bytes(lengths).empty()) << "the count byte cannot say 314 entries";

    // Symbols 255 to 313 stay at length 0 and together take the one entry that brings 255 up to
    // 256.
    CodeLengths exactly{};
    // 256 entries: runs of one symbol alternating lengths, then the rest uncoded.
    for (unsigned s = 0; s < 255; ++s) exactly[s] = (s % 2) ? 9 : 10;
    auto table = length_table_bytes(exactly);
    // One count byte and 256 entries of one byte each.
    ASSERT_EQ(table.size(), 257u);
    EXPECT_EQ(table[0], 255) << "256 entries have the count byte 255";
}

}  // namespace
}  // namespace larvo
