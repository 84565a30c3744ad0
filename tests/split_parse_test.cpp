/*
 * Checks that parsing an input on a pool of threads gives the same items as parsing it on one
 * thread. The tests parse the same bytes both ways and compare the lists, on inputs built to reach
 * block ends, window limits and ties between equal matches. The pool's counters then show that the
 * work was really split, because a pool that falls back to the calling thread gives equal items
 * too. Further tests keep the pool busy, let the input fail, and compare the packed stream and its
 * crc.
 */
#include "codec/split_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/codec_harness.h"
#include "support/codec_inputs.h"

namespace larvo {
namespace {

using testing::parse_bytes;
using testing::prose_bytes;
using testing::seeded_random_bytes;
using testing::fuzz_seed_inputs;
using testing::text_bytes;
using testing::tree_shape_inputs;

// Small blocks: a few thousand bytes already cross dozens of block boundaries and rebalancings.
constexpr SplitTuning SMALL_BLOCKS{.block_positions = 128, .min_input = SPLIT_MIN_INPUT};

using SplitCase = testing::NamedInput;

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Ends in `tail`, which occurs twice before: near, followed by the byte 1, and far, followed by
// `behind`, the bytes the window still holds behind the end of the input. Only through those
// does the far copy match longer, so it wins over the nearer one, and the last match (cut to
// the tail) takes its position. A wrong guess at the stale bytes (zeros, say) sorts below the
// far copy, towards the near one (the byte 1 puts it there), and takes the nearer position.
std::vector<std::uint8_t> ends_in_stale_tie(std::size_t size, std::uint32_t seed) {
    const std::vector<std::uint8_t> tail = seeded_random_bytes(12, seed);
    std::vector<std::uint8_t> input = seeded_random_bytes(size, seed + 1);
    std::copy(tail.begin(), tail.end(), input.end() - static_cast<std::ptrdiff_t>(tail.size()));
    // The window behind the end: the byte 4096 positions back, or the initial space.
    std::vector<std::uint8_t> behind(LOOKAHEAD_SIZE);
    // With size 3500, `at` stays below 4096 throughout, so every byte is WINDOW_FILL. With
    // WINDOW_SIZE + 1500, behind[0] is input[1500], behind[1] is input[1501], and so on. Those
    // bytes lie before both copies written below, so they are still the same in the finished
    // input.
    for (std::size_t k = 0; k < behind.size(); ++k) {
        const std::size_t at = size + k;
        behind[k] = at >= WINDOW_SIZE ? input[at - WINDOW_SIZE] : WINDOW_FILL;
    }
    // size must be at least 3000, or this unsigned subtraction wraps and the copy lands outside
    // the vector. Both copies start less than 4096 bytes before the tail, so the window still
    // reaches them there.
    const std::size_t far = size - 3000;
    const std::size_t near = size - 500;
    std::copy(tail.begin(), tail.end(), input.begin() + static_cast<std::ptrdiff_t>(far));
    // With the right stale bytes the far copy matches at least 12 + 40 = 52 bytes, while the near
    // one parts right after the 12 of the tail.
    std::copy(behind.begin(), behind.begin() + 40,
              input.begin() + static_cast<std::ptrdiff_t>(far + tail.size()));
    std::copy(tail.begin(), tail.end(), input.begin() + static_cast<std::ptrdiff_t>(near));
    input[near + tail.size()] = 1;
    return input;
}

// The first two entries must stay the only ones too short to split: the test of the pool's
// counters expects cases.size() - 2 split members.
std::vector<SplitCase> generated_cases() {
    std::vector<SplitCase> cases;
    cases.push_back({"empty: on the calling thread, one literal", {}});
    cases.push_back({"118 bytes: below the smallest input the threads take", prose_bytes(118, 1)});
    cases.push_back({"119 bytes: the smallest input the threads take", prose_bytes(119, 2)});
    cases.push_back({"shorter than the window", prose_bytes(1000, 3)});
    cases.push_back({"exactly the window", prose_bytes(WINDOW_SIZE, 4)});
    cases.push_back({"one past the window", prose_bytes(WINDOW_SIZE + 1, 5)});
    cases.push_back({"text over many blocks", prose_bytes(30000, 6)});
    cases.push_back(
        {"random bytes: shallow trees, almost only literals", seeded_random_bytes(20000, 7)});
    std::vector<std::uint8_t> dominated = seeded_random_bytes(20000, 8);
    // Values 8 to 255 become 0 and 0 stays 0, so 249 of the 256 byte values end as zero.
    for (std::size_t i = 0; i < dominated.size(); ++i) {
        if (dominated[i] >= 8) dominated[i] = 0;  // 97 % zeros, like a one-colour bitmap
    }
    cases.push_back({"one byte carries 97 % of the work", dominated});
    std::vector<std::uint8_t> runs;
    std::vector<std::uint8_t> lengths = seeded_random_bytes(200, 9);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // A length byte of 0 gives a run of 1 and 255 a run of 256. The characters take turns, so
        // two neighbouring runs never merge into one.
        runs.insert(runs.end(), lengths[i] + 1u, static_cast<std::uint8_t>("ab \n"[i % 4]));
    }
    cases.push_back({"runs: 60-byte matches that replace nodes, deep trees", runs});
    std::vector<std::uint8_t> period = seeded_random_bytes(61, 10);
    std::vector<std::uint8_t> periodic;
    while (periodic.size() < 9000 + 17)
        periodic.insert(periodic.end(), period.begin(), period.end());
    // The loop stops at 148 periods, 9028 bytes. The cut to 9017 = 147 * 61 + 50 leaves the last
    // period 50 bytes long.
    periodic.resize(9000 + 17);
    cases.push_back({"one period of 61 bytes over and over, ending inside it", periodic});
    cases.push_back({"starts with spaces: the first items match into the initial space nodes",
                     concat({std::vector<std::uint8_t>(70, ' '), prose_bytes(2000, 11)})});
    cases.push_back({"the end decides between equal matches by the initial spaces behind it",
                     ends_in_stale_tie(3500, 12)});
    cases.push_back({"the end decides between equal matches by the bytes 4096 positions back",
                     ends_in_stale_tie(WINDOW_SIZE + 1500, 13)});
    return cases;
}

// Where two item lists part, for a readable message on long inputs.
std::string first_difference(const std::vector<Item>& expected, const std::vector<Item>& actual) {
    // i stops at the first unequal pair or at the end of the shorter list. If one list is only the
    // beginning of the other, just the longer one has an item left to print.
    std::size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    std::ostringstream out;
    out << "item " << i << " of " << expected.size() << " (split: " << actual.size() << "): ";
    if (i < expected.size()) out << "expected " << expected[i];
    if (i < actual.size()) out << ", split gave " << actual[i];
    return out.str();
}

// Against the single thread's branching walk: the walk the archives were first made with.
void expect_same_items(const std::vector<SplitCase>& cases, ParsePool& pool, const char* setup) {
    for (const SplitCase& c : cases) {
        const std::vector<Item> expected = parse_bytes(c.input, WalkChoice::branching);
        const std::vector<Item> split = parse_bytes(c.input, pool);
        // Comparing inside EXPECT_TRUE makes a failure name the first item that differs instead of
        // printing the lists. The message is built only when the check fails.
        EXPECT_TRUE(split == expected)
            << c.why << " (" << setup << "): " << first_difference(expected, split);
    }
}

TEST(SplitParseTest, GivesExactlyTheItemsOfTheSingleThread) {
    const std::vector<SplitCase> cases = generated_cases();
    ParsePool two(2, SMALL_BLOCKS);
    expect_same_items(cases, two, "2 threads, small blocks");
    // 3 threads with 2 groups each make 6 groups, more than there are threads, so a thread that
    // finishes one group can take another.
    SplitTuning two_groups_each = SMALL_BLOCKS;
    two_groups_each.groups_per_thread = 2;
    ParsePool three(3, two_groups_each);
    expect_same_items(cases, three, "3 threads, 6 groups taken as they come, small blocks");

    const ParseStats stats = two.stats();
    // These counters belong to `two` alone and add up over all the cases it parsed; the work of
    // `three` is not in them.
    EXPECT_EQ(stats.members_split, cases.size() - 2) << "all but the two shortest inputs split";
    // The cases hold about 125,000 bytes, which at 128 positions a block is over 900 blocks, so
    // 500 leaves room for changes to the inputs.
    EXPECT_GT(stats.blocks, 500u);
    EXPECT_GT(stats.trees_moved, 0u) << "the balancing must have moved trees between threads";
}

TEST(SplitParseTest, GivesExactlyTheItemsOfTheSingleThreadOnTheFuzzSeeds) {
    ParsePool pool(2, SMALL_BLOCKS);
    expect_same_items(fuzz_seed_inputs(), pool, "2 threads, small blocks");
}

TEST(SplitParseTest, EveryWalkOfTheGroupsGivesTheItemsOfTheSingleThread) {
    // The groups change walks on their own, each by its own trees: taking one walk throughout,
    // or changing at every few insertions, must give the same items.
    std::vector<SplitCase> cases = generated_cases();
    for (auto& c : tree_shape_inputs()) cases.push_back(std::move(c));
    for (auto& c : fuzz_seed_inputs()) cases.push_back(std::move(c));
    struct Walk {
        const char* setup;
        WalkChoice walk;
        unsigned switch_every;
    };
    const Walk walks[] = {
        {"branching walk", WalkChoice::branching, 1},
        {"masked walk", WalkChoice::masked, 1},
        {"walks changed at every insertion", WalkChoice::alternating, 1},
        {"walks changed every 3 insertions", WalkChoice::alternating, 3},
        {"walks chosen by measure", WalkChoice::measured, 1},
    };
    for (const Walk& w : walks) {
        // The tuning is handed over when a pool is built, so each walk gets a copy of SMALL_BLOCKS
        // and a pool of its own.
        SplitTuning tuning = SMALL_BLOCKS;
        tuning.walk = w.walk;
        tuning.walk_switch_every = w.switch_every;
        ParsePool pool(2, tuning);
        expect_same_items(cases, pool, w.setup);
    }
}

TEST(SplitParseTest, StaleTieFixturesReallyEndInTheFarMatch) {
    // The two fixtures above only guard the bytes behind the end if the last match does come
    // from the far copy.
    for (std::size_t size : {std::size_t{3500}, WINDOW_SIZE + 1500}) {
        // The seeds must be the ones generated_cases() uses for these sizes, or this would check
        // other inputs than the ones the comparison runs on.
        const auto input = ends_in_stale_tie(size, size == 3500 ? 12 : 13);
        const std::vector<Item> items = parse_bytes(input);
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(items.back().is_match) << size;
        EXPECT_EQ(items.back().length, 12u) << size;
        // A position counts from 0 for the byte just before: the tail starts 3000 - 12 = 2988
        // bytes after the far copy, which gives 2987. The near copy would give 500 - 12 - 1 = 487.
        EXPECT_EQ(items.back().position, 3000u - 12 - 1)
            << size << ": the far copy (the tail starts 12 before the end, its copy 3000)";
    }
}

TEST(SplitParseTest, DefaultBlocksOverSeveralBlocksAndThePackedStreamIsTheSame) {
    const std::vector<std::uint8_t> input =
        prose_bytes(3 * SplitTuning{}.block_positions + 1234, 21);
    ParsePool pool(2);
    const std::vector<Item> expected = parse_bytes(input);
    const std::vector<Item> split = parse_bytes(input, pool);
    EXPECT_TRUE(split == expected) << first_difference(expected, split);

    const auto single = testing::pack_bytes(input);
    const auto threaded = testing::pack_bytes(input, {.pool = &pool});
    EXPECT_EQ(threaded.status, EncodeStatus::encoded);
    EXPECT_TRUE(threaded.stream == single.stream) << "the archive bytes must not depend on threads";
    EXPECT_EQ(threaded.crc, single.crc);
    // One split comes from parse_bytes and one from pack_bytes. A lower count would mean that one
    // of the comparisons above set the single thread against itself.
    EXPECT_EQ(pool.stats().members_split, 2u);
}

TEST(SplitParseTest, InputsThatEndAroundTheShortFirstBlock) {
    // The first block is shorter than the others (an eighth, at least min_input): the input can
    // end inside it, just behind it, or inside the 60 bytes it reads ahead.
    const SplitTuning tuning{};
    // The count of 6 at the end needs first to equal min_input, so that first - 1 is too short to
    // split. If an eighth of the default block grew beyond min_input, all seven sizes would be
    // split.
    const std::size_t first = std::max(tuning.min_input, tuning.block_positions / 8);
    ParsePool pool(2);
    for (std::size_t size : {first - 1, first, first + 1, first + LOOKAHEAD_SIZE - 1,
                             first + LOOKAHEAD_SIZE, first + LOOKAHEAD_SIZE + 1, 2 * first}) {
        const std::vector<std::uint8_t> input = prose_bytes(size, 51);
        const std::vector<Item> expected = parse_bytes(input);
        const std::vector<Item> split = parse_bytes(input, pool);
        EXPECT_TRUE(split == expected) << size << " bytes: " << first_difference(expected, split);
    }
    EXPECT_EQ(pool.stats().members_split, 6u) << "all but the one under min_input";
}

TEST(SplitParseTest, ABusyPoolParsesOnTheCallingThread) {
    ParsePool pool(2, SMALL_BLOCKS);
    const std::vector<std::uint8_t> held_input = prose_bytes(5000, 31);
    MemoryInput held_file(held_input.data(), held_input.size());
    ByteSource held_source;
    held_source.input = &held_file;
    // holder stays alive to the end of the test and keeps the pool taken. The pool, the source and
    // the file are declared before it, so they are destroyed after it.
    SplitParse holder(pool, held_source);
    // An ASSERT, because with a free pool the rest of the test would say nothing about a busy one.
    ASSERT_EQ(holder.start(), SplitParse::Start::split);

    const std::vector<std::uint8_t> input = prose_bytes(3000, 32);
    const std::vector<Item> split = parse_bytes(input, pool);
    EXPECT_TRUE(split == parse_bytes(input)) << first_difference(parse_bytes(input), split);
    EXPECT_EQ(pool.stats().members_split, 1u) << "only the member that holds the pool split";
}

// Hands out the data in pieces of at most `block` bytes and fails every read once good_blocks
// pieces are gone. It keeps only a reference to the data, so the vector must outlive it.
class FailingInput final : public BlockInput {
public:
    FailingInput(const std::vector<std::uint8_t>& data, std::size_t good_blocks, std::size_t block)
        : data_(data), good_blocks_(good_blocks), block_(block) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override {
        if (good_blocks_ == 0) return BlockRead{0, true};
        --good_blocks_;
        // At the end of the data the smallest of the three is 0, so the read returns no bytes and
        // no failure, as long as good_blocks_ has not run out.
        const std::size_t count = std::min({capacity, block_, data_.size() - offset_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), count, buffer);
        offset_ += count;
        return BlockRead{count, false};
    }

private:
    const std::vector<std::uint8_t>& data_;
    std::size_t good_blocks_;
    std::size_t block_;
    std::size_t offset_ = 0;
};

TEST(SplitParseTest, AFailedReadEndsTheParseWithFailure) {
    const std::vector<std::uint8_t> input = prose_bytes(20000, 41);
    ParsePool pool(2, SMALL_BLOCKS);
    struct Case {
        const char* why;
        std::size_t good_blocks;
    };
    // 40 reads of 100 bytes deliver 4000 of the 20000 bytes, so the failure comes well before the
    // end of the data, after many small blocks have been filled.
    const Case cases[] = {{"the first read", 0}, {"a read in the middle", 40}};
    for (const Case& c : cases) {
        FailingInput file(input, c.good_blocks, 100);
        ByteSource source;
        source.input = &file;
        auto finder = std::make_unique<MatchFinder>();
        std::size_t items = 0;
        const ParseResult result =
            parse_items_split(pool, *finder, source, [&](const Item&) { ++items; });
        EXPECT_FALSE(result.ok) << c.why;
        // The size is 0 even in the second case, where 4000 bytes were read before the failure.
        EXPECT_EQ(result.input_size, 0u) << c.why;
    }
    EXPECT_EQ(parse_bytes(input, pool), parse_bytes(input)) << "the pool works on after failures";
}

}  // namespace
}  // namespace larvo
