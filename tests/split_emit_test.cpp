/*
 * Checks that the second encoding pass gives the same stream whether it is done in one piece, in
 * several, or on a thread pool. Parsed items are recorded as run bytes and item bytes, cut into
 * segments at run boundaries, encoded apart and put together by BitJoin. A plain writer that sets
 * one bit at a time supplies the expected stream for the first test. The second test packs whole
 * inputs with and without a pool and compares the results.
 */
#include "codec/split_emit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/item_bits.h"
#include "codec/shannon_fano.h"
#include "support/codec_harness.h"
#include "support/codec_inputs.h"

namespace larvo {
namespace {

using testing::NamedInput;

// Mixes small shaped inputs with long prose and random bytes, so that the items include literals
// and matches in differing proportions and the cuts fall at many bit offsets.
std::vector<NamedInput> corpus_like_inputs() {
    std::vector<NamedInput> inputs = testing::tree_shape_inputs();
    for (NamedInput& seed : testing::fuzz_seed_inputs()) inputs.push_back(std::move(seed));
    inputs.push_back({"prose", testing::prose_bytes(40000, 31)});
    inputs.push_back(
        {"random bytes: nearly only literals", testing::seeded_random_bytes(20000, 32)});
    return inputs;
}

// The first pass's record of the items: run bytes (an empty literal run first when the first
// item is a match) and the item store's bytes.
struct Recorded {
    // A run byte holds the number of items in the bits of MAX_RUN_ITEMS and their kind in
    // RUN_MATCH_BIT.
    std::vector<std::uint8_t> runs;
    // A literal takes one byte and a match three, so this store can be read only together with the
    // runs.
    std::vector<std::uint8_t> items;
    // Counts for split_lengths: a literal counts under its byte value, a match under the symbol of
    // its length. Positions are not counted, as they have their own prefix codes.
    SymbolCounts counts{};
};

// Does by hand what the first pass leaves behind, so that the encoder can be tested without it.
// The run starts as an empty literal run, which is why a leading match first writes a run byte
// with count 0.
Recorded record(const std::vector<Item>& parsed) {
    Recorded out;
    bool is_match = false;
    unsigned count = 0;
    auto flush = [&] {
        out.runs.push_back(static_cast<std::uint8_t>(count | (is_match ? RUN_MATCH_BIT : 0)));
        count = 0;
    };
    for (const Item& item : parsed) {
        // A full run is closed even if the kind stays the same; the next run byte then repeats the
        // kind.
        if (item.is_match != is_match || count == MAX_RUN_ITEMS) {
            flush();
            is_match = item.is_match;
        }
        ++count;
        if (item.is_match) {
            out.items.push_back(static_cast<std::uint8_t>(item.length));
            // The position is split into the part that selects a prefix code and the low six bits:
            // position 200 is stored as 3 and 8, since 3 * 64 + 8 = 200.
            out.items.push_back(static_cast<std::uint8_t>(item.position >> 6));
            out.items.push_back(static_cast<std::uint8_t>(item.position & 63));
            ++out.counts[match_symbol(item.length)];
        } else {
            out.items.push_back(item.literal);
            ++out.counts[item.literal];
        }
    }
    // The last run is still open when the items end. With no items at all this writes a single
    // empty literal run.
    flush();
    return out;
}

// The stream written bit by bit, straight from the format: the reference for the encoder.
std::vector<std::uint8_t> bit_by_bit(const std::vector<Item>& parsed, const CodeLengths* lengths,
                                     const CodeWords* words) {
    std::vector<std::uint8_t> bytes;
    unsigned filled = 0;
    // Bits go in from the highest to the lowest, and fill each byte from its top bit down. A new
    // zero byte is added only when a bit needs it, so the unused end of the last byte stays 0.
    auto put = [&](unsigned count, unsigned value) {
        for (unsigned bit = count; bit-- > 0;) {
            if (filled % 8 == 0) bytes.push_back(0);
            if ((value >> bit) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (filled % 8));
            ++filled;
        }
    };
    auto put_symbol = [&](unsigned symbol, unsigned fixed_bits, unsigned fixed_value) {
        // A null lengths pointer selects the fixed codes; words is read only when lengths is
        // given.
        if (lengths == nullptr) {
            put(fixed_bits, fixed_value);
        } else {
            // The code word is aligned to the top of 16 bits and has to be brought down first:
            // 0x2000 with length 3 becomes 1, written as 001.
            put((*lengths)[symbol], (*words)[symbol] >> (16 - (*lengths)[symbol]));
        }
    };
    for (const Item& item : parsed) {
        if (item.is_match) {
            // In the fixed coding the first bit tells the kinds apart. A match of length 5 is 64 |
            // 5 in seven bits, 1000101, while a literal in nine bits starts with 0 because its
            // value is below 256.
            put_symbol(match_symbol(item.length), 7, 64 | item.length);
            const PositionPrefix& prefix = POSITION_CODES[item.position >> 6];
            put(prefix.length, prefix.code);
            put(6, item.position & 63);
        } else {
            put_symbol(item.literal, 9, item.literal);
        }
    }
    return bytes;
}

// Cuts out the runs from first_run up to but not including end_run, with their item bytes. Run
// bytes hold no offsets, so the item sizes are summed from the first run on. With a run of 2
// literals and then one of 3 matches, the second run alone covers item bytes 2 to 11, the end
// excluded.
ItemSegment segment_of(const Recorded& recorded, std::size_t first_run, std::size_t end_run) {
    ItemSegment segment;
    std::size_t from = 0;
    std::size_t to = 0;
    for (std::size_t r = 0; r < end_run; ++r) {
        const std::uint8_t run = recorded.runs[r];
        const std::size_t bytes = (run & MAX_RUN_ITEMS) * ((run & RUN_MATCH_BIT) != 0 ? 3u : 1u);
        if (r < first_run) from += bytes;
        to += bytes;
    }
    segment.runs.assign(recorded.runs.begin() + static_cast<std::ptrdiff_t>(first_run),
                        recorded.runs.begin() + static_cast<std::ptrdiff_t>(end_run));
    segment.items.assign(recorded.items.begin() + static_cast<std::ptrdiff_t>(from),
                         recorded.items.begin() + static_cast<std::ptrdiff_t>(to));
    return segment;
}

// The bytes that reached the output and the checksum that BitJoin kept while joining, which the
// test compares with one computed over the expected stream.
struct Joined {
    std::vector<std::uint8_t> stream;
    std::uint32_t crc = 0;
};

// A table-like byte first, then the runs cut at `cuts`, each piece encoded apart and joined.
Joined encode_in_pieces(const Recorded& recorded, const ItemCodes& codes,
                        const std::vector<std::size_t>& cuts) {
    MemoryOutput output;
    ByteSink sink;
    sink.output = &output;
    Crc32 crc;
    BitJoin join(sink, crc);
    const std::uint8_t head = 0xA5;
    // Whole bytes go in ahead of the bits, as a length table would; being 8 bits long, the head
    // does not change the bit offsets of the cuts.
    join.append_bytes(&head, 1);
    std::size_t from = 0;
    // There is one piece more than there are cuts, so an empty list encodes all runs at once.
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : recorded.runs.size();
        ItemSegment segment = segment_of(recorded, from, to);
        // The room has to be made before encode_items writes the segment's bits.
        make_room_for_bits(segment);
        encode_items(codes, segment);
        // Pieces must be appended in run order, as each one continues at the bit where the one
        // before it ended.
        join.append(segment.bits);
        from = to;
    }
    // The join is finished first and the sink's pending bytes are written after that; only then
    // can the output's size be compared with what the join counted.
    join.finish();
    sink_write_pending(sink);
    EXPECT_EQ(join.written(), output.bytes.size());
    return Joined{output.bytes, crc_take(crc)};
}

// For each input and coding, the single piece is compared with the reference, then two pieces cut
// at each bit offset the input offers, then one piece per run.
TEST(SplitEmitTest, PiecesJoinedAtEveryBitOffsetGiveTheBitsOfOneEncoding) {
    std::map<std::string, unsigned> offsets_joined;  // by coding, a bit for each offset seen
    for (const NamedInput& input : corpus_like_inputs()) {
        const std::vector<Item> parsed = testing::parse_bytes(input.input);
        const Recorded recorded = record(parsed);
        const CodeLengths lengths = split_lengths(recorded.counts);
        CodeWords words{};
        struct Coding {
            const char* name;
            ItemCodes codes;
            std::vector<std::uint8_t> expected;
        };
        std::vector<Coding> codings;
        codings.push_back(
            {"fixed codes", fixed_item_codes(), bit_by_bit(parsed, nullptr, nullptr)});
        // Some counts need codes longer than 16 bits; such an input is tested with the fixed codes
        // only.
        if (build_code(lengths, words)) {
            codings.push_back({"Shannon-Fano codes", shannon_fano_item_codes(lengths, words),
                               bit_by_bit(parsed, &lengths, &words)});
        }
        for (Coding& coding : codings) {
            // The same head byte that encode_in_pieces puts in front, so that stream and checksum
            // cover equal bytes.
            coding.expected.insert(coding.expected.begin(), 0xA5);
            const std::string what = input.why + ", " + coding.name;
            const Joined whole = encode_in_pieces(recorded, coding.codes, {});
            EXPECT_TRUE(whole.stream == coding.expected) << what << ": one piece";
            EXPECT_EQ(whole.crc, crc32_of(coding.expected.data(), coding.expected.size())) << what;

            // Bits before each cut, to find a cut that ends on each bit of a byte.
            std::vector<std::uint64_t> bits_before(recorded.runs.size() + 1, 0);
            for (std::size_t r = 0; r < recorded.runs.size(); ++r) {
                ItemSegment one = segment_of(recorded, r, r + 1);
                make_room_for_bits(one);
                encode_items(coding.codes, one);
                // A segment's length is its full bytes plus the bits left over: size 3 with
                // tail_bits 5 is 29 bits, so a cut behind it, if it is the first run, has offset
                // 5.
                bits_before[r + 1] = bits_before[r] + 8 * one.bits.size + one.bits.tail_bits;
            }
            unsigned offsets_seen = 0;
            for (std::size_t cut = 1; cut < recorded.runs.size(); ++cut) {
                const unsigned offset = bits_before[cut] % 8;
                // One cut for each offset is enough, and skipping the others keeps the number of
                // full encodings at eight or fewer per input and coding.
                if ((offsets_seen >> offset) & 1) continue;
                offsets_seen |= 1u << offset;
                const Joined two = encode_in_pieces(recorded, coding.codes, {cut});
                EXPECT_TRUE(two.stream == coding.expected)
                    << what << ": joined at bit offset " << offset << " (run " << cut << ")";
                EXPECT_EQ(two.crc, whole.crc) << what << ", bit offset " << offset;
            }
            // One input need not reach all eight offsets, so they are gathered over all inputs and
            // checked at the end.
            offsets_joined[coding.name] |= offsets_seen;
            // Every run a piece of its own: joins one after another at changing offsets.
            std::vector<std::size_t> every_run;
            for (std::size_t cut = 1; cut < recorded.runs.size(); ++cut) every_run.push_back(cut);
            EXPECT_TRUE(encode_in_pieces(recorded, coding.codes, every_run).stream ==
                        coding.expected)
                << what << ": a piece per run";
        }
    }
    for (const auto& [coding, offsets] : offsets_joined) {
        EXPECT_EQ(offsets, 0xFFu) << coding << ": a join at every bit offset";
    }
}

// Long enough that the item store spills, which is where the pool's threads take the second
// pass.
std::vector<NamedInput> spilling_inputs() {
    std::vector<NamedInput> inputs;
    inputs.push_back({"prose", testing::prose_bytes(50000, 41)});
    inputs.push_back({"random bytes", testing::seeded_random_bytes(24000, 42)});
    std::vector<std::uint8_t> dominated = testing::seeded_random_bytes(60000, 43);
    for (std::uint8_t& byte : dominated) {
        // The values 64 to 255, three quarters of the byte range, all turn into 0, which makes
        // that one byte far more frequent than the 63 others that remain.
        if (byte >= 64) byte = 0;
    }
    inputs.push_back({"one byte carries most of the work", dominated});
    return inputs;
}

// Packs each input without a pool and uses that result as the reference for every thread count and
// segment size, with the fixed codes both off and on.
TEST(SplitEmitTest, TheSecondPassOnThePoolWritesTheStreamOfTheCallingThread) {
    struct Setup {
        unsigned threads;
        std::size_t segment_bytes;
    };
    // One run per segment, a few runs, and the program's size; two threads and three.
    const Setup setups[] = {{2, 1}, {3, 700}, {2, SplitTuning{}.emit_segment_bytes}};
    for (const NamedInput& input : spilling_inputs()) {
        for (const bool fixed : {false, true}) {
            const testing::Packed single = testing::pack_bytes(input.input, {.fixed_codes = fixed});
            for (const Setup& setup : setups) {
                SplitTuning tuning;
                tuning.emit_segment_bytes = setup.segment_bytes;
                // A new pool for each setup keeps its statistics apart, so the count of shared
                // runs below belongs to this one packing.
                ParsePool pool(setup.threads, tuning);
                const testing::Packed threaded =
                    testing::pack_bytes(input.input, {.pool = &pool, .fixed_codes = fixed});
                const std::string what = input.why + (fixed ? ", fixed codes" : "") + ", " +
                                         std::to_string(setup.threads) + " threads, segments of " +
                                         std::to_string(setup.segment_bytes) + " bytes";
                EXPECT_EQ(threaded.status, EncodeStatus::encoded) << what;
                EXPECT_TRUE(threaded.stream == single.stream) << what;
                EXPECT_EQ(threaded.crc, single.crc) << what;
                EXPECT_EQ(threaded.packed_size, single.packed_size) << what;
                // Equal streams alone would not show that the pool was used, since the calling
                // thread gives the same bytes.
                EXPECT_EQ(pool.stats().shared_runs, 1u) << what << ": the pool took the pass";
            }
        }
    }
}

}  // namespace
}  // namespace larvo
