#include "codec/encoder.h"

#include <memory>
#include <vector>

#include "codec/match_finder.h"
#include "codec/shannon_fano.h"

namespace larvo {

namespace {

constexpr std::uint8_t RUN_MATCH_BIT = 0x80;
constexpr unsigned MAX_RUN_ITEMS = 127;
constexpr std::uint16_t MAX_SYMBOL_COUNT = 65535;

// The kinds of the items in order, as run bytes: bits 0-6 the number of items (up to 127), bit 7
// set for a run of matches. Full blocks stay in memory up to a budget; beyond it they go to the
// spill file, and the one last block is reused.
class RunLog {
public:
    explicit RunLog(int spill_file) : spill_file_(spill_file) {
        blocks_.push_back(std::make_unique<std::uint8_t[]>(STREAM_BLOCK_SIZE));
        seek_file(spill_file_, 0);
    }

    void log_kind(bool is_match) {
        if (is_match != current_is_match_ || current_count_ == MAX_RUN_ITEMS) {
            log_flush();
            current_is_match_ = is_match;
        }
        ++current_count_;
    }

    void log_flush() {
        if (fill_ == STREAM_BLOCK_SIZE) {
            if (spilled_ == 0 && blocks_.size() < detail::RUN_LOG_MEMORY_BLOCKS) {
                blocks_.push_back(std::make_unique<std::uint8_t[]>(STREAM_BLOCK_SIZE));
            } else {
                write_block(spill_file_, blocks_.back().get(), STREAM_BLOCK_SIZE);
                ++spilled_;
            }
            fill_ = 0;
        }
        blocks_.back()[fill_++] =
            static_cast<std::uint8_t>(current_count_ | (current_is_match_ ? RUN_MATCH_BIT : 0));
        current_count_ = 0;
    }

    // Calls visit(run_byte) for every run byte, in the order they were logged: the full blocks
    // in memory, then the spilled ones, then the last block.
    template <class Visit>
    void replay(std::uint8_t* spill_buffer, Visit&& visit) const {
        for (std::size_t b = 0; b + 1 < blocks_.size(); ++b) {
            for (std::size_t i = 0; i < STREAM_BLOCK_SIZE; ++i) visit(blocks_[b][i]);
        }
        if (spilled_ > 0) seek_file(spill_file_, 0);
        for (std::size_t b = 0; b < spilled_; ++b) {
            read_block(spill_file_, spill_buffer, STREAM_BLOCK_SIZE);
            for (std::size_t i = 0; i < STREAM_BLOCK_SIZE; ++i) visit(spill_buffer[i]);
        }
        for (std::size_t i = 0; i < fill_; ++i) visit(blocks_.back()[i]);
    }

private:
    int spill_file_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t fill_ = 0;
    std::size_t spilled_ = 0;
    bool current_is_match_ = false;
    unsigned current_count_ = 0;
};

// Counts with the format's overflow rule: when a symbol's count is about to pass 65535, every
// count is halved (rounding down, so 1 stays 1) before it grows.
void count_symbol(SymbolCounts& counts, unsigned symbol) {
    if (counts[symbol] == MAX_SYMBOL_COUNT) {
        for (auto& count : counts) count = static_cast<std::uint16_t>((count + 1u) / 2);
    }
    ++counts[symbol];
}

// Writes bits most significant first; at most 7 bits stay pending between calls.
class BitWriter {
public:
    BitWriter(ByteSink& sink, Crc32& crc) : sink_(sink), crc_(crc) {}

    // Writes the low n bits of value (1 <= n <= 16).
    void put_bits(unsigned n, unsigned value) {
        accumulator_ = (accumulator_ << n) | (value & ((1u << n) - 1));
        pending_bits_ += n;
        while (pending_bits_ >= 8) {
            pending_bits_ -= 8;
            emit(static_cast<std::uint8_t>(accumulator_ >> pending_bits_));
        }
    }

    void put_position(unsigned high, unsigned low) {
        const PositionPrefix& prefix = POSITION_CODES[high];
        put_bits(prefix.length, prefix.code);
        put_bits(6, low);
    }

    // Pads the last byte with 0 bits.
    void flush_bits() {
        if (pending_bits_ > 0) put_bits(8 - pending_bits_, 0);
    }

    void emit(std::uint8_t byte) {
        sink_put_byte_crc(sink_, crc_, byte);
        ++written_;
    }

    std::uint64_t written() const { return written_; }

private:
    ByteSink& sink_;
    Crc32& crc_;
    std::uint32_t accumulator_ = 0;
    unsigned pending_bits_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace

EncoderScratch create_encoder_scratch() {
    EncoderScratch scratch;
    scratch.item_file = create_scratch_file();
    scratch.spill_file = create_scratch_file();
    return scratch;
}

CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc,
                               EncoderScratch& scratch, bool quiet) {
    return detail::compress_member(source, sink, crc, scratch, quiet, false);
}

CompressResult detail::compress_member(ByteSource& source, ByteSink& sink, Crc32& crc,
                                       EncoderScratch& scratch, bool quiet, bool fixed_codes) {
    static MatchFinder finder;
    SymbolCounts counts{};
    RunLog run_log(scratch.spill_file.get());

    // First pass: items to the item file (a literal as its byte, a match as length, position
    // >> 6, position & 63), kinds to the run log.
    ByteSink items;
    items.handle = scratch.item_file.get();
    seek_file(items.handle, 0);
    const ParseResult parsed = parse_items(finder, source, [&](const Item& item) {
        if (item.is_match) {
            sink_put_byte(items, static_cast<std::uint8_t>(item.length));
            sink_put_byte(items, static_cast<std::uint8_t>(item.position >> 6));
            sink_put_byte(items, static_cast<std::uint8_t>(item.position & 63));
            run_log.log_kind(true);
            count_symbol(counts, match_symbol(item.length));
        } else {
            sink_put_byte(items, item.literal);
            run_log.log_kind(false);
            count_symbol(counts, item.literal);
        }
    });
    if (!parsed.ok) return CompressResult{};
    run_log.log_flush();

    // Between the passes: the code, unless it needs code words over 16 bits or a table over
    // 256 entries (then the fixed codes, which always work).
    const CodeLengths lengths = split_lengths(counts);
    CodeWords words{};
    bool use_code = !fixed_codes && build_code(lengths, quiet, words);
    std::vector<std::uint8_t> table;
    if (use_code) {
        table = length_table_bytes(lengths);
        use_code = !table.empty();
    }

    BitWriter bits(sink, crc);
    for (std::uint8_t byte : table) bits.emit(byte);

    // Second pass: the items back from the item file (straight from the buffer when they never
    // left it).
    const std::uint8_t* item_bytes = items.buffer.get();
    ByteSource item_source;
    const bool items_in_memory = items.flushed == 0;
    if (!items_in_memory) {
        sink_flush(items);
        item_source.handle = items.handle;
        seek_file(item_source.handle, 0);
    }
    std::size_t item_index = 0;
    auto next_item_byte = [&]() -> std::uint8_t {
        return items_in_memory ? item_bytes[item_index++] : source_get_byte(item_source);
    };

    std::unique_ptr<std::uint8_t[]> spill_buffer(new std::uint8_t[STREAM_BLOCK_SIZE]);
    run_log.replay(spill_buffer.get(), [&](std::uint8_t run) {
        const bool is_match = (run & RUN_MATCH_BIT) != 0;
        for (unsigned n = run & MAX_RUN_ITEMS; n > 0; --n) {
            const unsigned first = next_item_byte();
            if (is_match) {
                const unsigned symbol = match_symbol(first);
                if (use_code) {
                    bits.put_bits(lengths[symbol], words[symbol] >> (16 - lengths[symbol]));
                } else {
                    bits.put_bits(1, 1);
                    bits.put_bits(6, first);
                }
                const unsigned high = next_item_byte();
                const unsigned low = next_item_byte();
                bits.put_position(high, low);
            } else if (use_code) {
                bits.put_bits(lengths[first], words[first] >> (16 - lengths[first]));
            } else {
                bits.put_bits(9, first);  // the flag bit 0, then the 8 bits of the byte
            }
        }
    });
    bits.flush_bits();

    CompressResult result;
    result.ok = true;
    result.method = use_code ? Method::MethodShannonFano : Method::MethodFixed;
    result.packed_size = bits.written();
    result.unpacked_size = parsed.input_size;
    return result;
}

}  // namespace larvo
