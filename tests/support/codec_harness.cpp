/*
 * Wires the encoder, the decoder and the match finder to in-memory inputs and outputs, and gathers
 * what they produce into plain structs and vectors that tests can compare. Each call builds its
 * own source, sink, checksum and codec state, so nothing carries over from one call to the next.
 * Sinks are flushed with sink_write_pending before their bytes are copied out. The two parse
 * functions share one collector and differ only in the parse they hand to it.
 */
#include "support/codec_harness.h"

#include <memory>

#include "codec/byte_streams.h"

namespace larvo {

// Compares only the field that the item's kind uses: two matches with equal length and position
// are equal whatever their literal fields hold.
bool operator==(const Item& a, const Item& b) {
    return a.is_match == b.is_match && a.length == b.length &&
           (a.is_match ? a.position == b.position : a.literal == b.literal);
}

std::ostream& operator<<(std::ostream& out, const Item& item) {
    if (item.is_match) return out << "match(" << item.length << "," << item.position << ")";
    return out << "lit(" << int{item.literal} << ")";
}

namespace testing {

Packed pack_bytes(const std::vector<std::uint8_t>& input, const PackSetup& setup) {
    MemoryInput file(input.data(), input.size());
    ByteSource source;
    source.input = &file;
    MemoryOutput archive;
    ByteSink sink;
    sink.output = &archive;
    // The encoder keeps plain pointers to these spills, so they must live as long as
    // compress_member runs.
    MemoryScratch items;
    MemoryScratch runs;
    EncoderState encoder;
    encoder.item_spill = &items;
    encoder.run_spill = &runs;
    EncodeOptions options;
    options.pool = setup.pool;
    options.fixed_codes = setup.fixed_codes;
    Crc32 crc;
    const CompressResult result = compress_member(source, sink, crc, encoder, options);
    sink_write_pending(sink);
    Packed packed;
    packed.stream = archive.bytes;
    // packed_size is the encoder's own count, kept apart from stream.size() so that a test can
    // check one against the other.
    packed.status = result.status;
    packed.method = result.method;
    packed.packed_size = result.packed_size;
    packed.code_too_long = result.code_too_long;
    packed.crc = crc_take(crc);
    return packed;
}

Unpacked unpack_bytes(const std::vector<std::uint8_t>& stream, Method method,
                      std::uint32_t unpacked_size, std::uint32_t crc,
                      const std::vector<std::uint8_t>& trailer) {
    std::vector<std::uint8_t> archive = stream;
    archive.insert(archive.end(), trailer.begin(), trailer.end());
    // The input is built on the joined vector's storage, so the trailer has to be appended before
    // this point.
    MemoryInput file(archive.data(), archive.size());
    ByteSource source;
    source.input = &file;
    MemoryOutput output;
    ByteSink sink;
    sink.output = &output;
    Crc32 running;
    auto state = std::make_unique<DecoderState>();
    Unpacked unpacked;
    // The stored size passed on is stream.size(), without the trailer, so a decoder that treats
    // trailer bytes as part of the member can be noticed.
    unpacked.status =
        decode_stream(method, *state, source, sink, running, unpacked_size, stream.size());
    if (unpacked.status == DecodeStatus::decoded) {
        // finish_member has to come before the reads below, which check that the source then
        // stands at the first trailer byte. When decoding fails this block is skipped: crc_ok
        // stays false and next_bytes stays empty, but any output made so far is still returned.
        unpacked.crc_ok = finish_member(*state, source, running, crc);
        for (std::size_t i = 0; i < trailer.size(); ++i) {
            const std::uint8_t byte = source_get_byte(source);
            if (source.status != StreamStatus::stream_ok) break;
            unpacked.next_bytes.push_back(byte);
        }
    }
    sink_write_pending(sink);
    unpacked.output = output.bytes;
    return unpacked;
}

namespace {

// Runs parse with a new finder and returns the items in the order they were recorded. The walk
// settings must be in place before parse starts; the split parse passes none and so gets the
// defaults.
template <class Parse>
std::vector<Item> collect_items(const std::vector<std::uint8_t>& input, Parse&& parse,
                                WalkChoice walk = WalkChoice::measured, unsigned switch_every = 1) {
    MemoryInput file(input.data(), input.size());
    ByteSource source;
    source.input = &file;
    auto finder = std::make_unique<MatchFinder>();
    finder->walk_choice = walk;
    finder->walk_switch_every = switch_every;
    std::vector<Item> items;
    parse(*finder, source, [&](const Item& item) { items.push_back(item); });
    return items;
}

}  // namespace

std::vector<Item> parse_bytes(const std::vector<std::uint8_t>& input, WalkChoice walk,
                              unsigned switch_every) {
    return collect_items(
        input,
        [](MatchFinder& finder, ByteSource& source, auto&& record) {
            parse_items(finder, source, record);
        },
        walk, switch_every);
}

std::vector<Item> parse_bytes(const std::vector<std::uint8_t>& input, ParsePool& pool) {
    return collect_items(input, [&pool](MatchFinder& finder, ByteSource& source, auto&& record) {
        parse_items_split(pool, finder, source, record);
    });
}

}  // namespace testing
}  // namespace larvo
