/*
 * Checks a sort of symbol numbers by their lengths, down to the order it leaves among equal
 * lengths, which a plain check for sortedness would miss. sorted_symbols starts from the symbols 0
 * to n-1 in order and returns them sorted. Three tests use it: fixed cases with exact results,
 * arrays of one repeated length, and pseudo-random arrays checked for order and completeness.
 */
#include "codec/length_order_sort.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <numeric>
#include <vector>

#include "codec/stream_format.h"

namespace larvo {
namespace {

std::vector<std::uint16_t> sorted_symbols(const std::vector<std::uint8_t>& lengths_in_order) {
    std::array<std::uint8_t, SYMBOL_COUNT> lengths{};
    std::vector<std::uint16_t> symbols(lengths_in_order.size());
    // The lengths are indexed by symbol, so a caller may pass at most SYMBOL_COUNT of them.
    for (std::size_t s = 0; s < lengths_in_order.size(); ++s) {
        lengths[s] = lengths_in_order[s];
        symbols[s] = static_cast<std::uint16_t>(s);
    }
    length_order_sort(symbols.data(), symbols.size(), lengths.data());
    return symbols;
}

struct SortCase {
    const char* why;
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> expected;
};

// A stable sort would return 3, 0, 1, 2, 4, 5, 6 for the first case; the expected order has symbol
// 0 behind 1 and 2.
TEST(LengthOrderSortTest, LeavesEqualLengthsInTheExactOrderOfTheQuicksort) {
    const SortCase cases[] = {
        {"the step-3 insertion pass swaps 0 and 3 before the step-1 pass",
         {3, 3, 3, 2, 3, 3, 3},
         {3, 1, 2, 0, 4, 5, 6}},
        {"twenty elements go through the three-way partition",
         {5, 4, 4, 5, 3, 5, 4, 4, 5, 5, 4, 3, 5, 4, 5, 4, 5, 5, 4, 5},
         {11, 4, 1, 2, 6, 7, 10, 13, 15, 18, 16, 0, 12, 17, 3, 5, 14, 19, 8, 9}},
        {"a single element is left alone", {7}, {0}},
        {"two elements in order stay", {1, 1}, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted_symbols(c.lengths), c.expected) << c.why;
}

TEST(LengthOrderSortTest, AllEqualLengthsKeepSymbolOrderAtEverySize) {
    for (std::size_t n : {5u, 15u, 16u, 29u, 30u, 43u, 314u}) {
        std::vector<std::uint16_t> identity(n);
        std::iota(identity.begin(), identity.end(), 0);
        EXPECT_EQ(sorted_symbols(std::vector<std::uint8_t>(n, 9)), identity)
            << "equal keys gather at the left end and must not be reordered, n=" << n;
    }
}

TEST(LengthOrderSortTest, SortsEveryArrayByLength) {
    // Pseudo-random lengths over all sizes: the result must be ordered and a permutation.
    std::uint32_t seed = 12345;
    for (std::size_t n = 1; n <= SYMBOL_COUNT; n += 7) {
        std::vector<std::uint8_t> lengths(n);
        for (auto& l : lengths) {
            seed = seed * 1103515245 + 12345;
            // The high half of the seed gives lengths from 1 to 16, and the fixed start value
            // repeats the same arrays on each run.
            l = static_cast<std::uint8_t>(1 + (seed >> 16) % 16);
        }
        auto symbols = sorted_symbols(lengths);
        std::vector<bool> seen(n);
        for (std::size_t i = 0; i < n; ++i) {
            seen[symbols[i]] = true;
            if (i > 0) {
                ASSERT_LE(lengths[symbols[i - 1]], lengths[symbols[i]]) << "n=" << n;
            }
        }
        // The result has n entries, so n distinct symbols seen means that none is missing or
        // doubled.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(n));
    }
}

}  // namespace
}  // namespace larvo
