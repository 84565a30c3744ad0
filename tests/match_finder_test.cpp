/*
 * Checks which literals and matches the match finder chooses for given bytes, and that its ways of
 * walking the search trees agree. Most tests run an input through parse_bytes() and compare the
 * resulting items, first with lists written by hand and then with the result of the branching
 * walk. The last test drives MatchFinder directly, because it reads the walk the finder has
 * settled on, a state that the items don't reveal.
 */
#include "codec/match_finder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/codec_inputs.h"

namespace larvo {
namespace {

using testing::fuzz_seed_inputs;
using testing::parse_bytes;
using testing::tree_shape_inputs;
using testing::text_bytes;

// A literal stands for one byte, so its length is 1 and its position 0. The cast keeps a char
// above 127 from arriving as a negative number.
Item lit(char c) { return Item{false, static_cast<std::uint8_t>(c), 1, 0}; }
// The position is the distance back minus one: 0 refers to the byte just before, and 59 to one 60
// bytes back.
Item match(unsigned length, unsigned position) { return Item{true, 0, length, position}; }

struct ParseCase {
    const char* why;
    std::string input;
    std::vector<Item> expected;
};

TEST(MatchFinderTest, ChoosesExactlyTheItemsOfTheFormat) {
    // Some rows traced: in "aaaaabbcc" the first a is a literal, and the other four copy from
    // distance 1, overlapping their own output. The pairs bb and cc are too short to match. In
    // "abcdefabcd" the second abcd lies 6 bytes after the first, giving length 4 at position 5.
    // The 70 spaces split into 60 and 10, so a longer run takes more than one match.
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
    // Guards the index below: size() is unsigned, so with fewer than two items size() - 2 would
    // wrap to a huge number. The last item is the literal 3, which puts the match just before it.
    ASSERT_GE(items.size(), 2u);
    const Item& last_match = items[items.size() - 2];
    ASSERT_TRUE(last_match.is_match);
    EXPECT_EQ(last_match.length, 3u);
    EXPECT_EQ(last_match.position, 3u) << "distance 4 minus one: the nearer copy wins";
}

TEST(MatchFinderTest, BothWalksAndEverySwitchBetweenThemGiveTheSameItems) {
    // The walks must build the same trees, not only find the same matches: a switch hands one
    // walk's trees to the other, so a tree that differs shows up in the items after it.
    std::vector<testing::NamedInput> inputs = tree_shape_inputs();
    for (auto& seed : fuzz_seed_inputs()) inputs.push_back(std::move(seed));
    // In the alternating rows, switch_every is the number of insertions between changes of walk,
    // so the trees are handed over at different points of the input.
    struct Walk {
        const char* why;
        WalkChoice walk;
        unsigned switch_every;
    };
    const Walk walks[] = {
        {"the masked walk throughout", WalkChoice::masked, 1},
        {"walks changed at every insertion", WalkChoice::alternating, 1},
        {"walks changed every 2 insertions", WalkChoice::alternating, 2},
        {"walks changed every 7 insertions", WalkChoice::alternating, 7},
        {"walks changed every 61 insertions", WalkChoice::alternating, 61},
        {"walks chosen by measure, as packing does", WalkChoice::measured, 1},
    };
    for (const auto& input : inputs) {
        // The branching walk serves as the reference and is parsed once per input. This shows
        // agreement between walks, not correct choices, which the hand-written lists above check.
        const std::vector<Item> expected = parse_bytes(input.input, WalkChoice::branching);
        for (const Walk& w : walks) {
            // The comparison sits inside EXPECT_TRUE, so a failure names the input and the walk
            // without printing two long item lists.
            EXPECT_TRUE(parse_bytes(input.input, w.walk, w.switch_every) == expected)
                << input.why << ": " << w.why;
        }
    }
}

TEST(MatchFinderTest, TheMeasureTakesTheBranchingWalkOnlyWhereFullMatchesDominate) {
    // The choice changes no item, only speed; a measure that never switched, or always did,
    // would leave one of the two kinds of input on the slow walk.
    struct Case {
        const char* why;
        std::vector<std::uint8_t> input;
        bool masked;
    };
    // Repeats 37 random bytes, so past the first period each position has a copy 37 bytes back.
    // Whole periods are appended, and the result may run slightly past 3 * WALK_SAMPLE.
    std::vector<std::uint8_t> periodic;
    const std::vector<std::uint8_t> period = testing::seeded_random_bytes(37, 71);
    while (periodic.size() < 3 * WALK_SAMPLE) {
        periodic.insert(periodic.end(), period.begin(), period.end());
    }
    const Case cases[] = {
        {"prose: the direction of each step is a coin toss", testing::prose_bytes(3 * WALK_SAMPLE, 72),
         true},
        {"a 37-byte period: every walk ends in a full match", periodic, false},
    };
    for (const Case& c : cases) {
        // A new finder for each case keeps one input's measurements from affecting the next. The
        // items are dropped by the empty callback, since only masked_walk after the parse matters.
        // The source holds a pointer to file, which therefore has to outlive the parse.
        auto finder = std::make_unique<MatchFinder>();
        MemoryInput file(c.input.data(), c.input.size());
        ByteSource source;
        source.input = &file;
        parse_items(*finder, source, [](const Item&) {});
        EXPECT_EQ(finder->masked_walk, c.masked) << c.why;
    }
}

}  // namespace
}  // namespace larvo
