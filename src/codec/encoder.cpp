#include "codec/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/match_finder.h"
#include "codec/shannon_fano.h"
#include "codec/split_parse.h"

namespace larvo {

namespace {

constexpr std::uint8_t RUN_MATCH_BIT = 0x80;
constexpr unsigned MAX_RUN_ITEMS = 127;
constexpr std::uint16_t MAX_SYMBOL_COUNT = 65535;

// The kinds of the items in order, as run bytes: bits 0-6 the number of items (up to 127), bit 7
// set for a run of matches. Full blocks stay in memory up to a budget; beyond it they go to the
// spill, and the one last block is reused.
class RunLog {
public:
    explicit RunLog(ScratchFile* spill) : spill_(spill) {
        blocks_.push_back(std::make_unique<std::uint8_t[]>(STREAM_BLOCK_SIZE));
        if (spill_ != nullptr && !spill_->rewind()) failed_ = true;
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
            if (spilled_ == 0 &&
                (spill_ == nullptr || blocks_.size() < detail::RUN_LOG_MEMORY_BLOCKS)) {
                blocks_.push_back(std::make_unique<std::uint8_t[]>(STREAM_BLOCK_SIZE));
            } else {
                if (!spill_->write_block(blocks_.back().get(), STREAM_BLOCK_SIZE)) failed_ = true;
                ++spilled_;
            }
            fill_ = 0;
        }
        blocks_.back()[fill_++] =
            static_cast<std::uint8_t>(current_count_ | (current_is_match_ ? RUN_MATCH_BIT : 0));
        current_count_ = 0;
    }

    // Calls visit(run_byte) for every run byte, in the order they were logged: the full blocks
    // in memory, then the spilled ones, then the last block. Stops at a spill that fails.
    template <class Visit>
    void replay(std::uint8_t* spill_buffer, Visit&& visit) {
        for (std::size_t b = 0; b + 1 < blocks_.size(); ++b) {
            for (std::size_t i = 0; i < STREAM_BLOCK_SIZE; ++i) visit(blocks_[b][i]);
        }
        if (spilled_ > 0 && !spill_->rewind()) failed_ = true;
        for (std::size_t b = 0; b < spilled_ && !failed_; ++b) {
            const BlockRead got = spill_->read_block(spill_buffer, STREAM_BLOCK_SIZE);
            if (got.failed || got.count < STREAM_BLOCK_SIZE) {
                failed_ = true;
                return;
            }
            for (std::size_t i = 0; i < STREAM_BLOCK_SIZE; ++i) visit(spill_buffer[i]);
        }
        if (failed_) return;
        for (std::size_t i = 0; i < fill_; ++i) visit(blocks_.back()[i]);
    }

    bool failed() const { return failed_; }

private:
    ScratchFile* spill_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t fill_ = 0;
    std::size_t spilled_ = 0;
    bool current_is_match_ = false;
    unsigned current_count_ = 0;
    bool failed_ = false;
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

CompressResult failed_with(EncodeStatus status) {
    CompressResult result;
    result.status = status;
    return result;
}

}  // namespace

bool MemoryScratch::rewind() {
    offset_ = 0;
    return true;
}

bool MemoryScratch::write_block(const std::uint8_t* data, std::size_t count) {
    if (bytes.size() < offset_ + count) bytes.resize(offset_ + count);
    std::memcpy(bytes.data() + offset_, data, count);
    offset_ += count;
    return true;
}

BlockRead MemoryScratch::read_block(std::uint8_t* buffer, std::size_t capacity) {
    const std::size_t count = std::min(capacity, bytes.size() - std::min(offset_, bytes.size()));
    if (count > 0) std::memcpy(buffer, bytes.data() + offset_, count);
    offset_ += count;
    return BlockRead{count, false};
}

EncoderState::EncoderState()
    : finder(std::make_unique<MatchFinder>()), spill_buffer(new std::uint8_t[STREAM_BLOCK_SIZE]) {}
EncoderState::~EncoderState() = default;
EncoderState::EncoderState(EncoderState&&) noexcept = default;
EncoderState& EncoderState::operator=(EncoderState&&) noexcept = default;

CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc, EncoderState& state,
                               const EncodeOptions& options) {
    SymbolCounts counts{};
    RunLog run_log(state.run_spill);

    // First pass: items to the item store (a literal as its byte, a match as length, position
    // >> 6, position & 63), kinds to the run log. The store keeps one block in memory; what
    // does not fit goes to the spill, or to memory when there is none.
    MemoryScratch memory_items;
    ScratchFile& item_spill = state.item_spill != nullptr ? *state.item_spill : memory_items;
    ByteSink items;
    items.output = &item_spill;
    if (!item_spill.rewind()) return failed_with(EncodeStatus::scratch_failed);
    auto record = [&](const Item& item) {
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
    };
    const bool split = options.pool != nullptr && options.pool->threads() > 1;
    const ParseResult parsed = split
                                   ? parse_items_split(*options.pool, *state.finder, source, record)
                                   : parse_items(*state.finder, source, record);
    if (!parsed.ok) return failed_with(EncodeStatus::input_failed);
    run_log.log_flush();
    if (items.status != StreamStatus::stream_ok || run_log.failed()) {
        return failed_with(EncodeStatus::scratch_failed);
    }

    // Between the passes: the code, unless it needs code words over 16 bits or a table over
    // 256 entries (then the fixed codes, which always work).
    CompressResult result;
    const CodeLengths lengths = split_lengths(counts);
    CodeWords words{};
    bool use_code = false;
    if (!options.fixed_codes) {
        use_code = build_code(lengths, words);
        result.code_too_long = !use_code;
    }
    if (result.code_too_long && options.on_code_too_long) options.on_code_too_long();
    std::vector<std::uint8_t> table;
    if (use_code) {
        table = length_table_bytes(lengths);
        use_code = !table.empty();
    }

    BitWriter bits(sink, crc);
    for (std::uint8_t byte : table) bits.emit(byte);

    // Second pass: the items back from the store (straight from the buffer when they never
    // left it).
    const std::uint8_t* item_bytes = items.buffer.get();
    ByteSource item_source;
    const bool items_in_memory = items.flushed == 0;
    if (!items_in_memory) {
        if (sink_write_pending(items) != StreamStatus::stream_ok || !item_spill.rewind()) {
            return failed_with(EncodeStatus::scratch_failed);
        }
        item_source.input = &item_spill;
    }
    std::size_t item_index = 0;
    auto next_item_byte = [&]() -> std::uint8_t {
        return items_in_memory ? item_bytes[item_index++] : source_get_byte(item_source);
    };

    run_log.replay(state.spill_buffer.get(), [&](std::uint8_t run) {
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
    // The items are read exactly to their end, so any status but ok means the spill failed.
    if (run_log.failed() || item_source.status != StreamStatus::stream_ok) {
        return failed_with(EncodeStatus::scratch_failed);
    }
    if (sink.status != StreamStatus::stream_ok) return failed_with(EncodeStatus::output_failed);

    result.ok = true;
    result.status = EncodeStatus::encoded;
    result.method = use_code ? Method::MethodShannonFano : Method::MethodFixed;
    result.packed_size = bits.written();
    result.unpacked_size = parsed.input_size;
    return result;
}

}  // namespace larvo
