#include "codec/match_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/codec_inputs.h"

namespace larvo {
namespace {

using testing::parse_bytes;
using testing::text_bytes;

Item lit(char c) { return Item{false, static_cast<std::uint8_t>(c), 1, 0}; }
Item match(unsigned length, unsigned position) { return Item{true, 0, length, position}; }

struct ParseCase {
    const char* why;
    std::string input;
    std::vector<Item> expected;
};

TEST(MatchFinderTest, ChoosesExactlyTheItemsOfTheFormat) {
    const ParseCase cases[] = {
        {"a file that begins with spaces matches into the initial fill",
         "     x",
         {match(5, 0), lit('x')}},
        {"the shortest match is three bytes", "   abc", {match(3, 0), lit('a'), lit('b'), lit('c')}},
        {"initial insertions replace each other: only node 3976 is left, giving position 59",
         std::string(70, ' ') + "q",
         {match(60, 59), match(10, 0), lit('q')}},
        {"an overlapping match at position 0 repeats the previous byte",
         "aaaaabbcc",
         {lit('a'), match(4, 0), lit('b'), lit('b'), lit('c'), lit('c')}},
        {"an empty file still gives one literal: the zero behind the initial spaces",
         "",
         {Item{false, 0, 1, 0}}},
        {"the last match is cut to the bytes that remain",
         "abcdefabcd",
         {lit('a'), lit('b'), lit('c'), lit('d'), lit('e'), lit('f'), match(4, 5)}},
        {"two bytes never make a match", "abab", {lit('a'), lit('b'), lit('a'), lit('b')}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_bytes(text_bytes(c.input)), c.expected) << c.why;
}

TEST(MatchFinderTest, PrefersTheNearestOfEquallyLongMatches) {
    // "xyz" occurs at distances 8 and 4 before the last copy; both give three bytes.
    auto items = parse_bytes(text_bytes("xyz1xyz2xyz3"));
    ASSERT_GE(items.size(), 2u);
    const Item& last_match = items[items.size() - 2];
    ASSERT_TRUE(last_match.is_match);
    EXPECT_EQ(last_match.length, 3u);
    EXPECT_EQ(last_match.position, 3u) << "distance 4 minus one: the nearer copy wins";
}

}  // namespace
}  // namespace larvo
